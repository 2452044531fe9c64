#!/usr/bin/env bash
# Traces the real scoreboard's system calls (strace) while it opens a race
# whose journal does not exist yet and counts one key, and checks their
# order on storage: the journal's line is written and flushed (the commit)
# before the standings are written, flushed and renamed into place, and the
# directory is flushed after the renames; a new journal's directory entry is
# flushed before its first line. The key's line is one write and one
# fdatasync on the journal's descriptor, kept open since the opening: no
# open or close of the journal on the key's path. A platform layer that lost one of these
# flushes, or wrote the standings first, fails here: the tests on the fake
# file layer cannot see it.
# Usage: key_syscalls_test.sh LAPBOARD
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/trace_lib.sh"
lapboard=$(realpath "$1")
e2e_setup
export LAPBOARD_FRONTEND=headless
race=$PWD
printf '0%%\na%%Rode Lopers%%0%%99999%%0%%0%%\nb%%Blue Team%%0%%99999%%0%%0%%\n' > kavrol.dat
set_time "10:00:00"

mkfifo "$work/keys"
faked strace -f -tt -y -s 512 -o "$work/trace.tt" \
  -e trace=open,openat,creat,read,write,pwrite64,writev,close,fsync,fdatasync,sync_file_range,rename,renameat,renameat2,link,linkat,unlink \
  "$lapboard" < "$work/keys" > /dev/null 2>&1 &
exec 5> "$work/keys"
wait_until "the journal's open line" grep -q $'\topen\t' kavrol.log
set_time "10:00:30"
printf a >&5
wait_until "the standings with the lap" grep -q '^a%Rode Lopers%1%30%30%30%$' kavrol.dat
exec 5>&-
wait
# The order is checked without the times of day.
sed -E 's/^([0-9]+) +[0-9:.]+ +/\1 /' "$work/trace.tt" > "$work/trace"

# The trace in two parts: the opening, up to the key's read, and the key
# with all that follows it.
key_read=$(grep -n -m 1 -E "^[0-9]+ +read\(0<[^>]*keys>, \"a\"" "$work/trace" | cut -d: -f1)
check "the trace holds the key's read" true "$([ -n "$key_read" ] && echo true || echo false)"
head -n "$((${key_read:-1} - 1))" "$work/trace" > "$work/opening"
tail -n "+${key_read:-1}" "$work/trace" > "$work/key"

log="${race//./\\.}/kavrol\\.log"
new="${race//./\\.}/kavrol\\.~nw"
dir="${race//./\\.}"
syscall='^[0-9]+ +'
# The steps each part must show, in order. The standings' own flush (the
# fsync of kavrol.~nw) is checked while the file layer has one.
opening=(
  "the journal is created|${syscall}openat\([^,]+, \"kavrol\.log\", [^)]*O_CREAT.*= [0-9]+<$log>"
  "its directory is flushed|${syscall}fsync\([0-9]+<$dir>\) = 0"
  "the table is written to it|${syscall}write\([0-9]+<$log>, \"[^\"]*\\\\ttable\\\\t"
  "the journal is flushed|${syscall}f(data)?sync\(FD<$log>\) = 0"
)
key=(
  "the key is read|${syscall}read\(0<"
  "the lap is written to the journal|${syscall}write\([0-9]+<$log>, \"[^\"]*\\\\tlap\\\\t61\\\\t1\\\\t30\\\\t"
  "the journal is flushed|${syscall}f(data)?sync\(FD<$log>\) = 0"
  "the standings are written|${syscall}write\([0-9]+<$new>, \"[^\"]*a%Rode Lopers%1%30%30%30%"
  "the standings are flushed|${syscall}f(data)?sync\(FD<$new>\) = 0"
  "the standings are renamed into place|${syscall}rename(at2?)?\(.*\"kavrol\.~nw\".*\"kavrol\.dat\""
  "the directory is flushed|${syscall}fsync\([0-9]+<$dir>\) = 0"
)
check "the opening of a race without a journal, on storage in this order" \
  "$(printf '%s\n' "${opening[@]%%|*}")" "$(trace_in_order "$work/opening" "${opening[@]}")"
check "one key, on storage in this order" "$(printf '%s\n' "${key[@]%%|*}")" "$(trace_in_order "$work/key" "${key[@]}")"
# Nothing of the standings reaches storage before the journal's flush.
first_flush=$(trace_line "$work/key" "${syscall}f(data)?sync\([0-9]+<$log>\)")
early=$(head -n "${first_flush:-0}" "$work/key" | grep -c -E "<$new>|kavrol\.dat\"" || true)
check "no standings call before the journal's flush" 0 "$early"
# From the key's read to the standings in place, the journal is neither
# opened nor closed, and flushed once.
placed=$(trace_line "$work/key" "${syscall}rename(at2?)?\(.*\"kavrol\.~nw\".*\"kavrol\.dat\"")
head -n "${placed:-0}" "$work/key" > "$work/key-path"
check "the journal's descriptor stays open on the key's path" 0 \
  "$(grep -c -E "${syscall}(openat\(.*\"kavrol\.log\"|close\([0-9]+<$log>)" "$work/key-path" || true)"
check "one flush of the journal for the key" 1 "$(grep -c -E "${syscall}fdatasync\([0-9]+<$log>\)" "$work/key-path" || true)"
if [ "$failures" -ne 0 ]; then
  echo "--- the calls on the race's files"
  grep -E "$dir|kavrol" "$work/trace" | tail -n 60 || true
fi
e2e_finish
