#!/usr/bin/env bash
# Traces the real main board's system calls (strace -f -tt) while a key of
# its own keyboard and two counting stations' presses of the same lap reach
# it together: the board is stopped, the key typed and both stations'
# requests sent, then it goes on. The three presses are handled in one
# pass: their journal lines go out in one write and one fdatasync (the
# group commit), each station's answer is sent only after that flush, and
# kavrol.dat is saved after the answers. A board that flushed each press,
# answered a station before the flush, or saved the picture on the
# presses' path fails here.
# Usage: pass_syscalls_test.sh LAPBOARD LAPBOARD-ADMIN
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/trace_lib.sh"
lapboard=$(realpath "$1")
admin=$(realpath "$2")
e2e_setup
export LAPBOARD_FRONTEND=headless
race=$PWD
extra_cleanup() { [ -n "${board:-}" ] && kill -CONT "$board" 2>/dev/null; true; }
# A race that starts when the board opens, on the real clock.
printf 'a,Rood\nb,Blauw\n' > teams.txt
"$admin" new teams.txt > /dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkfifo "$work/board-keys"
for name in Noord Zuid; do
  code=$("$admin" station add "$name" | sed -n 's/^koppelcode: //p')
  check "station add $name prints a pairing code" true "$([ -n "$code" ] && echo true || echo false)"
  echo "$code" > "$work/$name.code"
  mkdir "$work/$name"
  mkfifo "$work/$name-keys"
done

strace -f -tt -y -s 4096 -o "$work/trace.tt" \
  -e trace=openat,read,readv,recvfrom,recvmsg,write,writev,send,sendto,sendmsg,close,fsync,fdatasync,rename,renameat,renameat2 \
  "$lapboard" --stations "127.0.0.1:$port" < "$work/board-keys" > /dev/null 2> "$work/board.err" &
tracer=$!
exec 5> "$work/board-keys"
wait_until "the board's journal" grep -q $'\topen\t' kavrol.log
board=$(pgrep -P "$tracer" -x lapboard)
(cd "$work/Noord" && exec "$lapboard" --station "http://127.0.0.1:$port" --pair "$(cat "$work/Noord.code")" \
  < "$work/Noord-keys" > /dev/null 2> "$work/Noord.err") &
noord=$!
exec 6> "$work/Noord-keys"
(cd "$work/Zuid" && exec "$lapboard" --station "http://127.0.0.1:$port" --pair "$(cat "$work/Zuid.code")" \
  < "$work/Zuid-keys" > /dev/null 2> "$work/Zuid.err") &
zuid=$!
exec 7> "$work/Zuid-keys"
wait_until "both stations' replicas of the journal" \
  bash -c "cmp -s kavrol.log '$work/Noord/kavrol.log' && cmp -s kavrol.log '$work/Zuid/kavrol.log'"
# The lap: past the guard after the board's opening.
opened=$(date +%s)
wait_until "the guard after the start passed" bash -c "[ \$((\$(date +%s) - $opened)) -ge 11 ]"

# The board stopped; the key typed and both requests in its sockets before it goes on.
kill -STOP "$board"
printf a >&5
printf a >&6
printf a >&7
waiting_requests() {
  ss -tnH state established "( sport = :$port )" | awk '$1 > 0 { n++ } END { print n + 0 }'
}
wait_until "both stations' requests waiting at the stopped board" bash -c "[ \$($(declare -f waiting_requests); port=$port; waiting_requests) -ge 2 ]"
kill -CONT "$board"
wait_until "the three presses in the journal" \
  bash -c "[ \$(grep -c -E \$'\\t(lap|dup)\\t61\\t' kavrol.log) -ge 3 ]"
exec 6>&- 7>&-
wait "$noord" "$zuid" || true
exec 5>&-
wait "$tracer" || true
board=""
sed -E 's/^([0-9]+) +[0-9:.]+ +/\1 /' "$work/trace.tt" > "$work/trace"

syscall='^[0-9]+ +'
log="$(trace_path "$race")/kavrol\\.log"
new="$(trace_path "$race")/kavrol\\.~nw"
station_socket="[0-9]+<(socket|TCP):[^>]*>"
answer="${syscall}(send|sendto|sendmsg|write|writev)\\($station_socket, .*HTTP/1\\.1 200 .*outcomes"
continued=$(trace_line "$work/trace" "${syscall}--- SIGCONT")
check "the trace holds the board's going on" true "$([ -n "$continued" ] && echo true || echo false)"
tail -n "+${continued:-1}" "$work/trace" > "$work/pass"
# The write that holds the three lines, and what comes after it.
three=$(trace_line "$work/pass" "${syscall}write\\([0-9]+<$log>, \"[^\"]*\\\\tlap\\\\t61\\\\t.*\\\\tdup\\\\t61\\\\t.*\\\\tdup\\\\t61\\\\t|${syscall}write\\([0-9]+<$log>, \"[^\"]*\\\\tdup\\\\t61\\\\t.*\\\\t(lap|dup)\\\\t61\\\\t.*\\\\t(lap|dup)\\\\t61\\\\t")
check "the three presses' lines in one write to the journal" true "$([ -n "$three" ] && echo true || echo false)"
steps=(
  "the key is read|${syscall}read\\(0<[^>]*board-keys>, \"a\""
  "the three lines are written to the journal, no station answered before|${syscall}write\\([0-9]+<$log>, \"[^\"]*\\\\t(lap|dup)\\\\t61\\\\t.*\\\\t(lap|dup)\\\\t61\\\\t.*\\\\t(lap|dup)\\\\t61\\\\t@@$answer"
  "the journal is flushed, before any station is answered|${syscall}fdatasync\\(FD<$log>\\) = 0@@$answer"
  "a station is answered|$answer"
  "the other station is answered|$answer"
  "then kavrol.dat is written|${syscall}write\\([0-9]+<$new>, "
)
check "a key and two stations' presses in one pass, in this order" \
  "$(printf '%s\n' "${steps[@]%%|*}")" "$(trace_in_order "$work/pass" "${steps[@]}")"
last_answer=$(grep -n -E "$answer" "$work/pass" | sed -n 2p | cut -d: -f1 || true)
check "one flush of the journal for the three presses" 1 \
  "$(head -n "${last_answer:-0}" "$work/pass" | grep -c -E "${syscall}fdatasync\\([0-9]+<$log>\\)" || true)"
check "the journal's lines of the pass, one write" 1 \
  "$(head -n "${last_answer:-0}" "$work/pass" | grep -c -E "${syscall}write\\([0-9]+<$log>," || true)"
# The times, from the first read of the pass to the flush's return and the answers.
flush_line=$(trace_line "$work/pass" "${syscall}fdatasync\\([0-9]+<$log>\\) = 0")
if [ -n "$flush_line" ] && [ -n "$last_answer" ]; then
  tail -n "+$continued" "$work/trace.tt" | sed -n "1p;${flush_line}p;${last_answer}p" | awk '{ print "    " $2, $3 }' | cut -c1-90
fi
if [ "$failures" -ne 0 ]; then
  echo "--- the board's calls after it went on"
  grep -E "kavrol|TCP:|read\\(0<" "$work/pass" | cut -c1-200 | head -n 60 || true
  tail -n 5 "$work/board.err" "$work/Noord.err" "$work/Zuid.err" || true
fi
e2e_finish
