#!/usr/bin/env bash
# The window shows exactly the board: at several window sizes and in full
# screen, in an X server without a window manager, after rolls made at that
# size, the window equals "kavrol.png" scaled by the window's rule. F12
# hides the operator's lines; shown, they lie under the board, never on it.
# Usage: window_pixels_test.sh LAPBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
e2e_setup
mkdir "$work/nolp"

start_xvfb 1920x1080

# Lap counts far apart, so a lap changes its own row only.
printf '36012%%\na%%Team a%%40%%61%%95%%3000%%\nb%%Team b with a long name%%30%%70%%99%%2900%%\nc%%Team c%%20%%80%%140%%2800%%\nd%%Team d%%10%%200%%300%%2700%%\n' > kavrol.dat
set_time 10:10:24
PATH="$work/nolp" faked_background "$lapboard" > "$work/output.txt" &
program=$!
window=""
wait_until "the lapboard window" find_window

geometry() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p'; }
geometry_is() { [ "$(geometry)" == "$1" ]; }
# The same picture twice in a row, and kavrol.png then: the board at rest.
at_rest() {
  import -window "$window" "$work/a.png" && sleep 0.1 && import -window "$window" "$work/b.png" &&
    cmp -s <(convert "$work/a.png" rgb:-) <(convert "$work/b.png" rgb:-) || return 1
  rm -f kavrol.png
  kill -USR1 "$program"
  wait_for_file kavrol.png || return 1
  import -window "$window" "$work/c.png" && cmp -s <(convert "$work/a.png" rgb:-) <(convert "$work/c.png" rgb:-)
}
minute=10
# A row whose roll starts while the row above is mid-roll, and ends first:
# the window must leave no line of the upper row's roll behind.
rolls() {
  minute=$((minute + 1))
  set_time "11:$minute:00"
  local before
  before=$(cat kavrol.dat)
  xdotool key --delay 200 c b
  wait_until "the saves after c, b" file_differs kavrol.dat "$before"
}
compare() {  # WHAT [--strip]
  wait_until "the board at rest ($1)" at_rest
  local result
  result=$(python3 "$here/window_pixels.py" ${2:-} kavrol.png "$work/c.png" 2>&1) && status=0 || status=1
  check "$1: the window shows kavrol.png scaled, pixel for pixel" "0" "$status"
  echo "$result"
}

xdotool windowfocus --sync "$window"
rolls
compare "the first size, with the operator's lines" --strip
xdotool key F12
for size in 960x720 1280x960 1000x700; do
  xdotool windowsize "$window" "${size%x*}" "${size#*x}"
  wait_until "the window at $size" geometry_is "$size"
  rolls
  compare "$size"
done
xdotool windowfocus --sync "$window"
xdotool key F11
wait_until "the window in full screen (at $(geometry))" geometry_is 1920x1080
rolls
compare "full screen 1920x1080"
xdotool key F11
wait_until "the window out of full screen" geometry_is 1000x700
compare "after full screen, back at 1000x700"
rolls
compare "rolls after full screen at 1000x700"
xdotool key F12
compare "F12 again: the operator's lines under the board at 1000x700" --strip

kill "$program" 2>/dev/null || true
e2e_finish
