#!/usr/bin/env bash
# Traces a real counting station's system calls (strace) while it counts
# one key against a real board on loopback, and checks the promise of
# stations/station_side.h: the press is appended to kavrol.queue and flushed
# (fdatasync) before any of the request that carries it goes over the
# network, so that a press the board may have counted is never only in
# memory. A station that sent first and logged after fails here; the
# tests on the fake network cannot see it. And the board's term, learned
# from its first answer, is on storage (kavrol.term written whole, flushed,
# renamed into place, the directory flushed) before the replica takes any
# byte of that answer, so that a restarted station still knows it. And the
# press leaves at once: its request is sent within the handling of its key,
# with no wait of the station's loop between the flush and the send, also
# on a connection that has to be opened for it (the station's long poll
# holds the one it has).
# Usage: station_syscalls_test.sh LAPBOARD LAPBOARD-ADMIN
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/trace_lib.sh"
lapboard=$(realpath "$1")
admin=$(realpath "$2")
e2e_setup
export LAPBOARD_FRONTEND=headless
race=$PWD
station=$work/station
mkdir "$station"
# A race that starts when the board opens, on the real clock.
printf 'a,Rood\nb,Blauw\n' > teams.txt
"$admin" new teams.txt > /dev/null
code=$("$admin" station add Jury | sed -n 's/^koppelcode: //p')
check "station add prints a pairing code" true "$([ -n "$code" ] && echo true || echo false)"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

mkfifo "$work/board-keys" "$work/station-keys"
"$lapboard" --stations "127.0.0.1:$port" < "$work/board-keys" > /dev/null 2> "$work/board.err" &
board=$!
exec 5> "$work/board-keys"
wait_until "the board's journal" grep -q $'\topen\t' kavrol.log
(cd "$station" && exec strace -f -yy -s 4096 -o "$work/trace" \
  -e trace=openat,read,write,writev,send,sendto,sendmsg,fsync,fdatasync,close,connect,rename,renameat,renameat2,poll,ppoll,epoll_wait,epoll_pwait \
  "$lapboard" --station "http://127.0.0.1:$port" --pair "$code" < "$work/station-keys" > /dev/null 2> "$work/station.err") &
stationPid=$!
exec 6> "$work/station-keys"
# The replica equal to the journal: the station has its board's answer and
# sends a press at once.
wait_until "the station's replica of the journal" cmp -s kavrol.log "$station/kavrol.log"
# Its long poll on its way: that connection is taken, the press needs one of its own.
wait_until "the station's long poll" grep -q -E 'send(to|msg)?\(.*\\"wait\\":5000' "$work/trace"
printf a >&6
wait_until "the station's press in the board's journal" grep -q -E $'\t(lap|guard)\t61\t.*\tJury\t' kavrol.log
exec 6>&-
wait "$stationPid"
exec 5>&-
wait "$board"

syscall='^[0-9]+ +'
queue=$(trace_path "$station/kavrol.queue")
toBoard="[0-9]+<TCP:\[[^]]*->127\.0\.0\.1:$port\]>"
press='\\"key\\":97,\\"seq\\":1[,}]'
key_read=$(trace_line "$work/trace" "${syscall}read\(0<[^>]*station-keys>, \"a\"")
check "the trace holds the key's read" true "$([ -n "$key_read" ] && echo true || echo false)"
tail -n "+${key_read:-1}" "$work/trace" > "$work/key"
steps=(
  "the key is read|${syscall}read\(0<"
  "the press is written to kavrol.queue|${syscall}write\([0-9]+<$queue>, \"1\\\\t97\\\\tlap\\\\t"
  "kavrol.queue is flushed|${syscall}fdatasync\(FD<$queue>\) = 0"
  "the press is sent to the board|${syscall}(send|sendto|sendmsg|write|writev)\($toBoard, .*$press"
)
check "one press at a station, in this order" \
  "$(printf '%s\n' "${steps[@]%%|*}")" "$(trace_in_order "$work/key" "${steps[@]}")"
# The request may go out in parts: none of its socket's sends after the
# key (its headers, a first part of the body) comes before the flush.
sent=$(grep -m 1 -E "${syscall}(send|sendto|sendmsg|write|writev)\($toBoard, .*$press" "$work/key" || true)
socketName=$(sed -E 's/^[0-9]+ +[a-z]+\(([0-9]+<TCP:[^>]*>).*/\1/' <<< "$sent")
flushed=$(trace_line "$work/key" "${syscall}fdatasync\([0-9]+<$queue>\) = 0")
first_send=$(trace_line "$work/key" "${syscall}(send|sendto|sendmsg|write|writev)\($(trace_path "$socketName")")
order="no send of the press"
if [ -n "$sent" ] && [ -n "$flushed" ]; then
  order="at line $first_send, before the flush at line $flushed"
  [ "$first_send" -gt "$flushed" ] && order="after the flush"
fi
check "the request's first send on its socket, after the key" "after the flush" "$order"
# Between the flush and that send: no wait of the loop (a poll or an epoll
# wait with a time-out) and no look for the next key (a poll of standard
# input): the press does not wait for a pass of the loop or of libcurl.
between="no send of the press"
if [ -n "$sent" ] && [ -n "$flushed" ] && [ -n "$first_send" ] && [ "$first_send" -gt "$flushed" ]; then
  between=$(sed -n "$((flushed + 1)),$((first_send - 1))p" "$work/key" |
    grep -E "${syscall}((e|p)?poll(_wait|_pwait)?\(.*, (-1|[1-9][0-9]*)\) +=|poll\(\[\{fd=0[<,])" | cut -c1-160 || true)
  between=${between:-none}
fi
check "waits or looks for the next key between the queue's flush and the press's send" "none" "$between"
term=$(trace_path "$station/kavrol.term")
replica=$(trace_path "$station/kavrol.log")
termSteps=(
  "kavrol.term.~nw is made, before any write to the replica|${syscall}openat\(.*\"kavrol\.term\.~nw\", [^)]*O_CREAT.* = [0-9]+<$term\.~nw>@@${syscall}write\([0-9]+<$replica>, "
  "the board's term is written to it|${syscall}write\(FD<$term\.~nw>, \"lapboard-term\\\\t1\\\\t1\\\\tbord\\\\n\"@@${syscall}close\(FD<"
  "it is flushed|${syscall}fsync\(FD<$term\.~nw>\) = 0"
  "it is renamed over kavrol.term|${syscall}rename(at2?)?\(.*\"kavrol\.term\.~nw\".*\"kavrol\.term\".* = 0"
  "the station's directory is flushed|${syscall}fsync\([0-9]+<$(trace_path "$station")>\) = 0"
  "the replica takes the journal|${syscall}write\([0-9]+<$replica>, "
)
check "the board's term kept before the replica takes its answer, in this order" \
  "$(printf '%s\n' "${termSteps[@]%%|*}")" "$(trace_in_order "$work/trace" "${termSteps[@]}")"
check "kavrol.term holds the first board's term" "$(printf 'lapboard-term\t1\t1\tbord')" "$(cat "$station/kavrol.term")"
if [ "$failures" -ne 0 ]; then
  echo "--- the station's calls on kavrol.term and the replica"
  grep -E "kavrol\.term|kavrol\.log" "$work/trace" | cut -c1-240 | head -n 30 || true
  echo "--- the station's calls after the key, on kavrol.queue and the board's sockets"
  grep -E "kavrol\.queue|TCP:|read\(0<" "$work/key" | cut -c1-240 | head -n 40 || true
  tail -n 5 "$work/board.err" "$work/station.err" || true
fi
e2e_finish
