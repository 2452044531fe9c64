#!/usr/bin/env bash
# The HTTP libraries are loaded only where stations or publishing are used:
# the real scoreboard without stations maps neither libcurl nor
# libmicrohttpd, nor the TLS libraries behind them; a board with --stations
# maps libmicrohttpd, a station libcurl, and a station's press still reaches
# the board's journal; lapboard-web without --publish maps no libcurl.
# Usage: network_libraries_test.sh LAPBOARD LAPBOARD-ADMIN LAPBOARD-WEB
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1")
admin=$(realpath "$2")
web=$(realpath "$3")
e2e_setup
export LAPBOARD_FRONTEND=headless
station=$work/station
mkdir "$station"
printf 'a,Rood\nb,Blauw\n' > teams.txt
"$admin" new teams.txt > /dev/null

# The libraries of the process: "curl microhttpd ..." of those it maps, in this order.
mapped() {
  local pid=$1 found="" name
  for name in libcurl libmicrohttpd libgnutls libssl libcrypto; do
    grep -q "/$name[.-]" "/proc/$pid/maps" && found+="$name "
  done
  printf '%s' "${found% }"
}

mkfifo "$work/board-keys" "$work/station-keys"
"$lapboard" < "$work/board-keys" > /dev/null 2> "$work/board.err" &
board=$!
exec 5> "$work/board-keys"
wait_until "the board's journal" grep -q $'\topen\t' kavrol.log
check "a board without stations maps none of the HTTP and TLS libraries" "" "$(mapped "$board")"
exec 5>&-
wait "$board"

opened=$(grep -c $'\topen\t' kavrol.log)
code=$("$admin" station add Jury | sed -n 's/^koppelcode: //p')
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$lapboard" --stations "127.0.0.1:$port" < "$work/board-keys" > /dev/null 2> "$work/board.err" &
board=$!
exec 5> "$work/board-keys"
wait_until "the board's journal, opened again" sh -c "[ \$(grep -c '	open	' kavrol.log) -gt $opened ]"
(cd "$station" && exec "$lapboard" --station "http://127.0.0.1:$port" --pair "$code" < "$work/station-keys" \
  > /dev/null 2> "$work/station.err") &
stationPid=$!
exec 6> "$work/station-keys"
wait_until "the station's replica of the journal" cmp -s kavrol.log "$station/kavrol.log"
printf a >&6
wait_until "the station's press in the board's journal" grep -q -E $'\t(lap|guard)\t61\t.*\tJury\t' kavrol.log
check "the board with --stations maps libmicrohttpd" true "$(grep -q /libmicrohttpd "/proc/$board/maps" && echo true || echo false)"
check "the station maps libcurl" true "$(grep -q /libcurl "/proc/$stationPid/maps" && echo true || echo false)"
exec 6>&-
wait "$stationPid" || true
exec 5>&-
wait "$board" || true

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$web" --listen "127.0.0.1:$port" > "$work/web.out" 2>&1 &
webPid=$!
wait_until "lapboard-web's start-up lines" grep -q "nice" "$work/web.out"
check "lapboard-web without --publish maps no libcurl" "" "$(grep -o '/libcurl[^ ]*' "/proc/$webPid/maps" | head -n 1)"
kill "$webPid"
wait "$webPid" || true
e2e_finish
