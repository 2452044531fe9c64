#!/usr/bin/env bash
# The real program in a real X server (Xvfb): keys typed with xdotool as
# real key events, the board read back from screenshots of the window.
# Usage: e2e_window.sh LAPBOARD READBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1") readboard=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
e2e_setup
mkdir "$work/nolp"  # a PATH without lp: no printer

exec 4> "$work/display-number"
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display-number" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display-number")"
unset LAPBOARD_FRONTEND WAYLAND_DISPLAY

program=""
start_program() {
  PATH="$work/nolp" faked_background "$lapboard" > "$work/output.txt" &
  program=$!
  window=$(timeout 10 xdotool search --sync --name '^lapboard$' | head -n 1 || true)
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  sleep 1.5  # start-up: the register load's fixed waits, then the first rolls
}
board() {  # the board text (12 lines) of a screenshot of the window
  timeout 10 import -window "$window" "$work/shot.png" || true
  "$readboard" "$work/shot.png" | head -n 12
}
row() { board | sed -n "$1p"; }
key() {  # key XDOTOOL-KEYS...: typed, then waits for the save they cause
  local before
  before=$(cat kavrol.dat)
  xdotool key --delay 30 "$@"
  wait_for_change kavrol.dat "$before" || true
  sleep 0.7
}

printf '0%%\na%%Red Runners%%0%%99999%%0%%0%%\nb%%Blue Team%%0%%99999%%0%%0%%\n' > kavrol.dat
set_time 10:00:12
start_program
check "the window's first size: the largest multiple of 320 x 240 with room to spare" \
  "960x720" "$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')"
check "page 0 as the file gives it, before any key" "Red Runners              000" "$(row 2 | sed 's/ *$//')"

# The road of one lap: key, saved file, board.
set_time 10:10:24
key b
check "b: the saved file" $'36012%\nb%Blue Team%1%612%612%612%\na%Red Runners%0%99999%0%0%' "$(cat kavrol.dat)"
check "b: the board from a screenshot" \
"                         ### min max gem
Blue Team                001 612 612 612
Red Runners              000            " "$(board | head -n 3)"
check "b: the clock line" " 00:10'12\"                     11:49'48\"" "$(row 12)"

# Several keys typed at once are all handled, in order.
set_time 10:20:00
before=$(cat kavrol.dat)
xdotool type --delay 0 "zab"
for _ in $(seq 3); do wait_for_change kavrol.dat "$before" || true; before=$(cat kavrol.dat); sleep 0.1; done
sleep 0.7
check "z, a, b typed at once" $'36012%\nb%Blue Team%2%576%612%1188%\na%Red Runners%1%1188%1188%1188%' "$(cat kavrol.dat)"

# "-", F1, then a group key: the correction still applies.
key minus F1 a
check "'-', F1, a takes Red Runners' lap back, with its times" "Red Runners              000            " "$(row 3)"

# F2 and F3 show the empty pages; the header and clock stay.
xdotool key F2; sleep 0.8
check "F2: rows 1 to 10 blank" "" "$(board | sed -n 2,11p | tr -d ' \n')"
check "F2: the header stays" "                         ### min max gem" "$(row 1)"
xdotool key F3; sleep 0.8
check "F3: rows 1 to 10 blank" "" "$(board | sed -n 2,11p | tr -d ' \n')"
xdotool key F1; sleep 0.8
check "F1: back to page 0" "Blue Team                002 576 612 594" "$(row 2)"

# F10 without a printer: nothing happens and the program goes on.
xdotool key F10
set_time 10:30:00
key a
check "F10 with no printer, then a key still counts" "a%Red Runners%1%1788%1788%1788%" "$(grep '^a' kavrol.dat)"

# A restart goes on where it stood.
kill "$program"; wait "$program" 2>/dev/null || true
start_program
check "a restart shows the standings where they stood" "Blue Team                002 576 612 594" "$(row 2)"

# Closing the window ends the program.
python3 "$here/close_window.py" "$window"
wait "$program" && status=0 || status=$?
check "closing the window ends the program with status 0" 0 "$status"

# Start-up failures: message on standard output and in the window until a key.
failure() {  # failure EXPECTED-STATUS EXPECTED-MESSAGE
  start_program
  check "$2: in the window" "$2" "$(row 1 | sed 's/ *$//')"
  xdotool key space
  wait "$program" && status=0 || status=$?
  check "$2: status and standard output" "$1 $2" "$status $(cat "$work/output.txt")"
}
rm kavrol.dat kavrol.~dt
failure 56 "Couldnt open kavrol.dat file"
printf '0%%\n' > kavrol.dat
for i in $(seq 31); do printf 'x%%N%%0%%99999%%0%%0%%\n' >> kavrol.dat; done
failure 5 "Te veel groepen"

kill "$xvfb" 2>/dev/null || true
e2e_finish
