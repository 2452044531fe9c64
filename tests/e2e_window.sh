#!/usr/bin/env bash
# The real program in a real X server (Xvfb): keys typed with xdotool as
# real key events, the board read back from screenshots of the window.
# Usage: e2e_window.sh LAPBOARD READBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1") readboard=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
e2e_setup
mkdir "$work/nolp"  # a PATH without lp: no printer

start_xvfb 1280x1024

program=""
window=""
start_program() {
  PATH="$work/nolp" faked_background "$lapboard" > "$work/output.txt" &
  program=$!
  wait_until "the lapboard window" find_window
  xdotool windowfocus --sync "$window"
}
# The screenshots are read as the board alone: F12 hides the operator's lines.
hide_lines() { xdotool key F12; }
board() {  # the board text (12 lines) of a screenshot of the window
  timeout 10 import -window "$window" "$work/shot.png" && "$readboard" "$work/shot.png" | head -n 12
}
row() { board | sed -n "$1p"; }
row_is() { [ "$(row "$1" | sed 's/ *$//')" == "$2" ]; }
# show ROW TEXT WHAT: waits until a screenshot's row shows the text, then checks it.
show() {
  wait_until "row $1 of the window to show \"$2\"" row_is "$1" "$2"
  check "$3" "$2" "$(row "$1" | sed 's/ *$//')"
}
key() {  # key XDOTOOL-KEYS...: typed, then waits for the save they cause
  local before
  before=$(cat kavrol.dat)
  xdotool key --delay 30 "$@"
  wait_until "the save after $*" file_differs kavrol.dat "$before"
}

printf '36012%%\na%%Red Runners%%0%%99999%%0%%0%%\nb%%Blue Team%%0%%99999%%0%%0%%\n' > kavrol.dat
set_time 10:10:24
start_program
hide_lines
check "the window's first size: the largest multiple of 320 x 240 with room to spare" \
  "960x720" "$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')"
show 2 "Red Runners              000" "page 0 as the file gives it, before any key"

# The road of one lap: key, saved file, board.
key b
check "b: the saved file" $'36012%\nb%Blue Team%1%612%612%612%\na%Red Runners%0%99999%0%0%' "$(cat kavrol.dat)"
show 2 "Blue Team                001 612 612 612" "b: the board from a screenshot"
check "b: the clock line" " 00:10'12\"                     11:49'48\"" "$(row 12)"

# Several keys typed at once are all handled, in order.
set_time 10:20:00
xdotool type --delay 0 "zab"
both_counted() { grep -q '^a%Red Runners%1%' kavrol.dat && grep -q '^b%Blue Team%2%' kavrol.dat; }
wait_until "the saves after z, a, b" both_counted
check "z, a, b typed at once" $'36012%\nb%Blue Team%2%576%612%1188%\na%Red Runners%1%1188%1188%1188%' "$(cat kavrol.dat)"

# F2 shows the empty page, F1 page 0 again.
xdotool key F2
show 2 "" "F2: page 1 is empty"
check "F2: the header stays" "                         ### min max gem" "$(row 1)"
xdotool key F1
show 2 "Blue Team                002 576 612 594" "F1: back to page 0"

# Closing the window ends the program.
python3 "$here/close_window.py" "$window"
wait "$program" && status=0 || status=$?
check "closing the window ends the program with status 0" 0 "$status"
check "closing the window: the journal's last line records the end" $'2026-12-20T10:20:00.000Z\t1188\tclose\t--' \
  "$(tail -n 1 kavrol.log)"

close_program() {
  python3 "$here/close_window.py" "$window"
  wait "$program" || true
}
colors() { timeout 10 import -window "$window" "$work/shot.png" && "$readboard" "$work/shot.png" | sed -n 13,24p; }
# figure_colors ROW: the colours of a team row's figures (columns 26 to 40).
figure_colors() { colors | sed -n "$1p" | cut -c26-40; }
figure_colors_are() { [ "$(figure_colors "$1")" == "$2" ]; }

# Before the start: the countdown, the whole race to go, and the words.
rm -f kavrol.*
printf '72000%%\na%%Red Runners%%0%%99999%%0%%0%%\nb%%Blue Team%%0%%99999%%0%%0%%\n' > kavrol.dat
set_time 19:41:38
start_program
hide_lines
show 12 "-00:18'22\"                     12:00'00\"" "before the start: the time to the start, and 12 hours to go"
show 1 " nog niet gestart        ### min max gem" "before the start: the board says so"
close_program

# After the end: the team whose lap after the end has counted shows its
# figures in white (f), the one still out in cyan (b).
rm -f kavrol.*
printf '36012%%\na%%In%%40%%600%%700%%43250%%\nb%%Still out%%39%%600%%700%%43100%%\n' > kavrol.dat
set_time 22:05:00
start_program
hide_lines
show 1 "                         ### min max gem" "after the end: no countdown words"
wait_until "the finished team's figures in white" figure_colors_are 2 "fff.fff.fff.fff"
check "after the end: the finished team's figures are white" "fff.fff.fff.fff" "$(figure_colors 2)"
check "after the end: the team still out keeps cyan figures" "bbb.bbb.bbb.bbb" "$(figure_colors 3)"
check "after the end: the clock holds" " 12:00'00\"                     00:00'00\"" "$(row 12)"
close_program

# A name longer than its field, as a hand-made file may hold it, stops at
# column 24: the figures read as they are, and nothing of the name shows
# between them.
rm -f kavrol.*
printf '36012%%\na%%Studentenroeivereniging S097 110s558g446%%3%%600%%700%%1900%%\n' > kavrol.dat
set_time 10:40:00
start_program
hide_lines
show 2 "Studentenroeivereniging  003 600 700 633" "a 40-character name: cut at its field, the figures apart"
close_program

# A start-up failure: the message on standard output and in the window until a key.
# No journal either: beside one, a missing kavrol.dat is written anew.
rm -f kavrol.dat kavrol.~dt kavrol.log
start_program
show 1 "Couldnt open kavrol.dat file" "a refused start-up: the message in the window"
check "a refused start-up: under it, what to do next" "Geen race in deze map. Start lapboard" "$(row 3 | sed 's/ *$//')"
xdotool key space
wait "$program" && status=0 || status=$?
check "a refused start-up: status and standard output" "56 Couldnt open kavrol.dat file" "$status $(head -n 1 "$work/output.txt")"

e2e_finish
