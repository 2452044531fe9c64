#!/usr/bin/env bash
# Race time on the real scoreboard under libfaketime: the race journal and
# real time since the start instant, over the cases a race night meets:
# a mistaken press taken back, the last lap after 12 hours, a test press
# hours before the start, the race opened again the next evening, and both
# summer-time changes in Europe/Amsterdam.
# Usage: race_time_test.sh LAPBOARD READBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1") readboard=$(realpath "$2")
[ -n "$LIBFAKETIME" ] || { echo "FAILED: libfaketime is not installed (Debian package faketime)"; exit 1; }
[ -e /usr/share/zoneinfo/Europe/Amsterdam ] || { echo "FAILED: no zoneinfo for Europe/Amsterdam (tzdata)"; exit 1; }
e2e_setup
export LAPBOARD_FRONTEND=headless

utc() { date -u -d "$1" +%s; }  # seconds since 1970 of a UTC date and time
at() { echo "$1" > "$work/faketime"; }

# start_board ZONE: the scoreboard in the current directory, its keys from
# the pipe on descriptor 3; returns once its journal says it has opened.
start_board() {
  rm -f keys; mkfifo keys
  TZ=$1 LD_PRELOAD="$LIBFAKETIME" FAKETIME_TIMESTAMP_FILE="$work/faketime" FAKETIME_FMT=%s FAKETIME_NO_CACHE=1 \
    FAKETIME_DONT_FAKE_MONOTONIC=1 "$lapboard" < keys > output.txt &
  program=$!
  exec 3> keys
  local opens=0
  [ -e kavrol.log ] && opens=$(grep -c $'\topen\t' kavrol.log || true)
  for _ in $(seq 200); do
    [ "$(grep -c $'\topen\t' kavrol.log 2>/dev/null || echo 0)" -gt "$opens" ] && return 0
    sleep 0.05
  done
  echo "FAILED: the scoreboard did not open its journal within 10 s"; exit 1
}
stop_board() {
  exec 3>&-
  wait "$program" && status=0 || status=$?
  [ "$status" -eq 0 ] || check "the scoreboard ends at the end of its input" 0 "$status"
}
# press EPOCH KEYS: at that instant the keys; waits for their journal lines.
press() {
  at "$1"
  local before; before=$(cat kavrol.log)
  printf -- '%s' "$2" >&3
  wait_for_change kavrol.log "$before" || { echo "FAILED: no journal line for '$2'"; exit 1; }
  sleep 0.1  # a second key of the same write, and the save
}
# The journal's events from field 2 on, without open, start and close.
events() { grep -v -P '\t(open|start|close|table|team)\t' kavrol.log | cut -f2- | tr '\t' ' '; }
board_row() {  # board_row N: row N of the board as the screen shows it
  rm -f kavrol.png
  sleep 1  # every roll has ended
  kill -USR1 "$program"
  wait_for_file kavrol.png || { echo "FAILED: no screenshot"; exit 1; }
  sleep 0.2
  "$readboard" kavrol.png | sed -n "$1p"
}
new_race() {  # new_race NAME FILE-TEXT
  mkdir "$work/$1"; cd "$work/$1"
  printf '%s' "$2" > kavrol.dat
}

# 1. A mistaken press, "-", then the team's real lap.
new_race mistaken $'0%\na%A%0%99999%0%0%\n'
t0=$(utc "2026-12-20 19:00:00")
at "$t0"; start_board UTC
press $((t0 + 600)) a
press $((t0 + 690)) a       # the mistaken press, 90 s later
press $((t0 + 700)) -a
press $((t0 + 1230)) a      # the real lap
stop_board
check "a mistaken press taken back: the real lap is timed from the lap before" \
  "a%A%2%600%630%1230%" "$(sed -n 2p kavrol.dat)"
check "and the journal shows each step" \
  "600 lap 61 1 600 1
690 lap 61 2 90 1
700 correction 2d
700 undo 61 1 90 690 1
1230 lap 61 2 630 1" "$(events)"

# 2. The last lap after 12:00'00 is timed by the real clock, once.
new_race lastlap $'0%\na%A%0%99999%0%0%\nb%B%0%99999%0%0%\n'
at "$t0"; start_board UTC
press $((t0 + 43195)) b     # five seconds before the end
press $((t0 + 43195 + 400)) b   # a lap of 6 min 40 s
press $((t0 + 43200 + 420)) a
press $((t0 + 43200 + 900)) b   # a second lap after the end counts nothing
check "after the end the clock holds" " 12:00'00\"                     00:00'00\"" "$(board_row 12)"
stop_board
check "the last lap after the end: its real time, and a mark beyond 12 hours" \
  "b%B%2%400%43195%43595%" "$(grep '^b' kavrol.dat)"
check "a team whose lap fell just before the end still gets its last lap; the first to reach 1 stays ahead" \
  $'b%B%2%400%43195%43595%\na%A%1%43620%43620%43620%' "$(sed -n 2,3p kavrol.dat)"
check "a second key after the end is journalled as over" "44100 over 62 2" "$(events | tail -n 1)"

# 3. Start 20:00 in the file, a test press at 08:00 that morning.
new_race early $'72000%\na%A%0%99999%0%0%\n'
morning=$(utc "2026-12-20 08:00:00")
at "$morning"; start_board UTC
press "$morning" a
check "twelve hours ahead, the board counts down" "-12:00'00\"" "$(board_row 12 | cut -c1-10)"
press $((morning + 12 * 3600 + 600)) a
stop_board
check "the test press counts nothing; the first lap of the race is timed from 20:00" \
  "a%A%1%600%600%600%" "$(sed -n 2p kavrol.dat)"
check "the test press is refused with the race seconds to go" "-43200 guard 61 -43200 1" "$(events | head -n 1)"

# 4. The finished race opened again the next evening for the prize-giving.
new_race reopened $'0%\na%A%0%99999%0%0%\n'
t1=$(utc "2026-12-20 20:00:00")
at "$t1"; start_board UTC
press $((t1 + 3000)) a
stop_board
finished=$(cat kavrol.dat)
at $((t1 + 86400 + 1800)); start_board UTC
check "the next evening the clock still holds at the end" " 12:00'00\"                     00:00'00\"" "$(board_row 12)"
press $((t1 + 86400 + 1900)) a
press $((t1 + 86400 + 1910)) -a
stop_board
check "keys the next evening count nothing" "$finished" "$(cat kavrol.dat)"
check "they are journalled as over" $'88300 over 61 1\n88310 correction 2d\n88310 over 61 1' "$(events | tail -n 3)"

# 5. Across the October change: 03:00 summer time becomes 02:00 winter time.
new_race october $'0%\na%A%0%99999%0%0%\n'
t2=$(utc "2026-10-24 18:00:00")  # 20:00 summer time
at "$t2"; start_board Europe/Amsterdam
press "$(utc "2026-10-25 00:50:00")" a   # 02:50 summer time
press "$(utc "2026-10-25 01:05:00")" a   # 02:05 winter time, 15 minutes later
press "$(utc "2026-10-25 01:40:00")" a   # 02:40 winter time
stop_board
check "October: laps count through the repeated hour, timed in real time" \
  "a%A%3%900%24600%27600%" "$(sed -n 2p kavrol.dat)"
check "October: line 1 keeps the local start time" "72000%" "$(head -n 1 kavrol.dat)"

# ... and the March change: 02:00 winter time becomes 03:00 summer time.
new_race march $'0%\na%A%0%99999%0%0%\n'
t3=$(utc "2027-03-27 19:00:00")  # 20:00 winter time
at "$t3"; start_board Europe/Amsterdam
press "$(utc "2027-03-28 00:55:00")" a   # 01:55 winter time
press "$(utc "2027-03-28 01:05:00")" a   # 03:05 summer time, ten minutes later
stop_board
check "March: a ten-minute lap across the change is 600 s" "a%A%2%600%21300%21900%" "$(sed -n 2p kavrol.dat)"
# Opened again after the change, the start stays the recorded instant.
at "$(utc "2027-03-28 02:00:00")"; start_board Europe/Amsterdam
press "$(utc "2027-03-28 02:00:00")" z
stop_board
check "March: after a restart the race seconds still count from the start instant" "25200 nokey 7a" \
  "$(events | tail -n 1)"

e2e_finish
