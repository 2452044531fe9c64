#!/usr/bin/env bash
# Traces the real scoreboard's system calls (strace) with --mirror DIR.
# The promise (race/race_journal.h, lapboard(1)): every append that reached
# the journal's storage goes to DIR/kavrol.log too, written and flushed
# after the journal's own flush. Checked on each of the mirror's three ways:
# - at the opening, with no mirror yet, it is written anew: a temporary
#   beside it, written and flushed before it is closed, renamed over it,
#   and the stick's directory flushed;
# - a key while it is level: the key's line appended to it and flushed
#   (fdatasync on the mirror's own descriptor) before that is closed;
# - a key after the stick was out for one: what it lacks, the missed line
#   and the new one, appended and flushed before it is closed.
# A mirror whose flush is lost on any of these fails here; the tests on
# the fake file layer cannot see it. The mirror is written from a thread
# of its own (strace -f follows it): each step waits for it to be done.
# Usage: mirror_syscalls_test.sh LAPBOARD
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/trace_lib.sh"
lapboard=$(realpath "$1")
e2e_setup
export LAPBOARD_FRONTEND=headless
race=$PWD
stick=$work/stick
mkdir "$stick"
printf '0%%\na%%Rode Lopers%%0%%99999%%0%%0%%\nb%%Blue Team%%0%%99999%%0%%0%%\n' > kavrol.dat
set_time "10:00:00"

mkfifo "$work/keys"
faked strace -f -y -s 4096 -o "$work/trace" \
  -e trace=open,openat,creat,read,write,pwrite64,writev,close,fsync,fdatasync,sync_file_range,rename,renameat,renameat2,unlink \
  "$lapboard" --mirror "$stick" < "$work/keys" > /dev/null 2> "$work/stderr" &
exec 5> "$work/keys"
wait_until "the mirror's opening" grep -q $'\topen\t' "$stick/kavrol.log"
set_time "10:00:30"
printf a >&5
wait_until "a's lap in the standings" grep -q '^a%Rode Lopers%1%30%30%30%$' kavrol.dat
wait_until "a's lap in the mirror" grep -q $'\tlap\t61\t1\t' "$stick/kavrol.log"
# The stick out for one key: that key counts, the mirror misses it.
mv "$stick" "$work/pulled"
set_time "10:00:40"
printf b >&5
wait_until "b's lap in the standings" grep -q '^b%Blue Team%1%40%40%40%$' kavrol.dat
wait_until "the mirror's failure said" grep -q "^lapboard: spiegel $stick: schrijven mislukt$" "$work/stderr"
mv "$work/pulled" "$stick"
set_time "10:01:30"
printf a >&5
wait_until "a's second lap in the standings" grep -q '^a%Rode Lopers%2%' kavrol.dat
exec 5>&-
wait
check "at the end the mirror holds the journal" "$(cat kavrol.log)" "$(cat "$stick/kavrol.log")"

# The trace in parts, at each key's read; the calls of the two threads
# each on a line of their own.
trace_joined "$work/trace" > "$work/calls"
syscall='^[0-9]+ +'
reads=$(grep -n -E "${syscall}read\(0<[^>]*keys>, \"[ab]\"" "$work/calls" | cut -d: -f1 | tr '\n' ' ' || true)
read -r first second third _ <<< "$reads"
check "the trace holds the three keys' reads" true "$([ -n "${third:-}" ] && echo true || echo false)"
head -n "$((${first:-1} - 1))" "$work/calls" > "$work/opening"
sed -n "${first:-1},$((${second:-1} - 1))p" "$work/calls" > "$work/level"
tail -n "+${third:-1}" "$work/calls" > "$work/back"

log=$(trace_path "$race/kavrol.log")
mirror=$(trace_path "$stick/kavrol.log")
temporary=$(trace_path "$stick/kavrol.log.~nw")
stickdir=$(trace_path "$stick")
line_of() { printf '[^"]*\\\\t%s\\\\t%s\\\\t%s\\\\t' "$@"; }  # a journal line: its event, key, laps after
opening=(
  "the journal is flushed|${syscall}f(data)?sync\([0-9]+<$log>\) = 0"
  "a temporary is made beside the mirror|${syscall}openat\([^,]+, \"$temporary\", [^)]*O_CREAT.*= [0-9]+<$temporary>"
  "the journal's lines are written to it|${syscall}write\(FD<$temporary>, \"[^\"]*\\\\topen\\\\t"
  "the temporary is flushed before it is closed|${syscall}f(data)?sync\(FD<$temporary>\) = 0@@${syscall}close\(FD<"
  "it is renamed over the mirror|${syscall}rename(at2?)?\(.*\"$temporary\".*\"$mirror\""
  "the stick's directory is flushed|${syscall}fsync\([0-9]+<$stickdir>\) = 0"
)
level=(
  "the lap is written to the journal|${syscall}write\([0-9]+<$log>, \"$(line_of lap 61 1)"
  "the journal is flushed|${syscall}f(data)?sync\(FD<$log>\) = 0"
  "the lap is written to the mirror|${syscall}write\([0-9]+<$mirror>, \"$(line_of lap 61 1)"
  "the mirror is flushed before it is closed|${syscall}f(data)?sync\(FD<$mirror>\) = 0@@${syscall}close\(FD<"
)
back=(
  "the lap is written to the journal|${syscall}write\([0-9]+<$log>, \"$(line_of lap 61 2)"
  "the journal is flushed|${syscall}f(data)?sync\(FD<$log>\) = 0"
  "the missed lap and this one are appended to the mirror|${syscall}write\([0-9]+<$mirror>, \"$(line_of lap 62 1)$(line_of lap 61 2)"
  "the mirror is flushed before it is closed|${syscall}f(data)?sync\(FD<$mirror>\) = 0@@${syscall}close\(FD<"
)
check "the opening, the mirror written anew, in this order" \
  "$(printf '%s\n' "${opening[@]%%|*}")" "$(trace_in_order "$work/opening" "${opening[@]}")"
check "a key, the mirror level, in this order" \
  "$(printf '%s\n' "${level[@]%%|*}")" "$(trace_in_order "$work/level" "${level[@]}")"
check "a key after the stick was out, the mirror brought level, in this order" \
  "$(printf '%s\n' "${back[@]%%|*}")" "$(trace_in_order "$work/back" "${back[@]}")"
# Nothing reaches the mirror before the journal's flush.
for part in opening level back; do
  flush=$(trace_line "$work/$part" "${syscall}f(data)?sync\([0-9]+<$log>\)")
  early=$(head -n "${flush:-0}" "$work/$part" | grep -c -E "<$stickdir/" || true)
  check "$part: no write to the mirror before the journal's flush" 0 "$early"
done
if [ "$failures" -ne 0 ]; then
  echo "--- the calls on the journal and its mirror"
  grep -E "kavrol\.log|$stickdir" "$work/calls" | cut -c1-240 | tail -n 60 || true
fi
e2e_finish
