#!/usr/bin/env bash
# The operator's lines as the real window shows them, in a real X server
# (Xvfb): keys typed with xdotool, the clock frozen and moved with
# libfaketime, the board and the lines under it read back from screenshots.
# One session of fifteen groups, step by step: a start still ahead, a lap,
# the guard, keys no group has (Caps Lock), a correction taken and one
# cancelled, F10 without a printer, a save that fails and the next that
# succeeds, F12, a window taller than board and lines, and F4's automatic
# paging, kept across a restart.
# Usage: window_feedback_test.sh LAPBOARD READBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1") readboard=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
e2e_setup
mkdir "$work/nolp"  # a PATH without lp: no printer

start_xvfb 1280x1024

# Fifteen groups on the keys a to o: page 1 holds ten, page 2 five. The
# start at 10:00:00 lies ahead when the board opens.
names=(Alfa Bravo Charlie Delta Echo Foxtrot Golf Hotel India Juliett Kilo Lima Mike November Oscar)
{
  echo '36000%'
  for i in "${!names[@]}"; do
    printf '%s%%%s%%0%%99999%%0%%0%%\n' "$(printf "\\x$(printf %x $((97 + i)))")" "${names[$i]}"
  done
} > kavrol.dat

# read_window [--strip]: a screenshot of the window, read back into read.txt:
# lines 1-12 the board, 13-24 its colours; with --strip, 25-28 the status line
# and the three newest events, 29-32 their colours (rrggbb).
read_window() {
  timeout 10 import -window "$window" "$work/shot.png" && "$readboard" "$@" "$work/shot.png" > "$work/read.txt"
}
strip_text() { sed -n 25,28p "$work/read.txt" | sed 's/ *$//'; }
strip_colors() { sed -n 29,32p "$work/read.txt"; }
board_text() { sed -n 1,12p "$work/read.txt" | sed 's/ *$//'; }
board_row() { sed -n "$1p" "$work/read.txt" | sed 's/ *$//'; }
strip_is() { read_window --strip && [ "$(strip_text)" == "$1" ]; }
# lines WHAT TEXT: waits until the strip shows exactly TEXT (the status line
# first, the newest event under it), then checks it.
lines() {
  wait_until "the strip to show \"$2\"" strip_is "$2"
  check "$1" "$2" "$(strip_text)"
}
row_is() { read_window --strip && [ "$(board_row "$1")" == "$2" ]; }
# row N TEXT WHAT: waits until board row N, above the strip, shows TEXT.
row() {
  wait_until "board row $1 to show \"$2\"" row_is "$1" "$2"
  check "$3" "$2" "$(board_row "$1")"
}
press() { xdotool key --delay 30 "$@"; }
# A failed test shows what the window showed last.
extra_cleanup() {
  [ "$failures" -eq 0 ] || {
    echo "--- the window's last reading:"; cat "$work/read.txt" 2>/dev/null
    echo "--- the program's output:"; cat "$work/output.txt" 2>/dev/null
    echo "--- the X server's:"; cat "$work/xvfb.log" 2>/dev/null
    # A program that never showed its window: where each of its threads waits.
    if [ -n "${program:-}" ] && kill -0 "$program" 2>/dev/null && command -v gdb > /dev/null; then
      echo "--- the program's threads:"
      timeout 30 gdb -p "$program" -batch -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)' | head -80
    fi
  }
}

set_time 09:59:40
PATH="$work/nolp" faked_background "$lapboard" > "$work/output.txt" &
program=$!
window=""
wait_until "the lapboard window" find_window
xdotool windowfocus --sync "$window"

lines "before any key: the status line alone, two pages of groups" "pagina 1/2"

press a
lines "a key before the start" $'pagina 1/2\nAlfa: race nog niet begonnen'
row 2 "Alfa                     000" "the start ahead: no lap"

set_time 10:05:00
press a
lines "a counted lap: the group, its lap number and the lap time in m:ss" \
  $'pagina 1/2\nAlfa: ronde 1 in 5:00\nAlfa: race nog niet begonnen'
row 2 "Alfa                     001 300 300 300" "the lap on the board above the strip"

set_time 10:05:06
press a
lines "a press inside the guard: genegeerd, with the seconds since the lap" \
  $'pagina 1/2\nAlfa: genegeerd, 6 s na vorige\nAlfa: ronde 1 in 5:00\nAlfa: race nog niet begonnen'
check "the newest line in its own colour, older lines darker" \
  $'aaaaaa\nffff55\n3fbf3f\n7f7f2a' "$(strip_colors)"

press z
lines "a key no group has" \
  $'pagina 1/2\ngeen team op toets z\nAlfa: genegeerd, 6 s na vorige\nAlfa: ronde 1 in 5:00'
press Caps_Lock a Caps_Lock
lines "a with Caps Lock on: the hint that a has a team" \
  $'pagina 1/2\nA is geen team; bedoel je a?\n(Caps Lock of Shift)\ngeen team op toets z'

press minus
lines "- arms a correction" \
  $'pagina 1/2\ncorrectie: druk de toets van het team\nA is geen team; bedoel je a?\n(Caps Lock of Shift)'
press a
lines "a then takes the lap back, with its lap time" \
  $'pagina 1/2\nAlfa: ronde 1 geschrapt (5:00)\ncorrectie: druk de toets van het team\nA is geen team; bedoel je a?'
row 2 "Alfa                     000" "the lap taken back: the board"
press minus z
lines "- then a key no group has: the correction cancelled, saying why" \
  $'pagina 1/2\ngeen team op toets z\ncorrectie geannuleerd\ncorrectie: druk de toets van het team'

press F10
lines "F10 with no printer" \
  $'pagina 1/2\nF10: geen printer, niets afgedrukt\ngeen team op toets z\ncorrectie geannuleerd'

# A directory in the way of the new standings file: the save fails.
mkdir -p kavrol.~nw/kept
before=$(cat kavrol.dat)
set_time 10:06:00
press b
lines "a lap whose save fails: the lap, then the warning above it" \
  $'pagina 1/2\nOPSLAAN MISLUKT: kavrol.dat (stand)\nBravo: ronde 1 in 6:00\nF10: geen printer, niets afgedrukt'
row 1 "!                        ### min max gem" "the failed save: a ! in the board's corner"
check "the ! in red" "c" "$(sed -n 13p "$work/read.txt" | cut -c1)"
check "the failed save left the file as it was" "$before" "$(cat kavrol.dat)"
rm -r kavrol.~nw
set_time 10:06:30
press c
lines "the next key saves again: no warning" \
  $'pagina 1/2\nCharlie: ronde 1 in 6:30\nOPSLAAN MISLUKT: kavrol.dat (stand)\nBravo: ronde 1 in 6:00'
check "the next save holds the lap whose save failed" $'b%Bravo%1%360%360%360%\nc%Charlie%1%390%390%390%' \
  "$(grep -E '^[bc]%' kavrol.dat)"
row 1 "                         ### min max gem" "the ! is gone with the good save"

# F12 hides the strip: the board alone fills the window, exactly as
# kavrol.png scaled; F12 again brings the same lines back.
row 3 "Charlie                  001 390 390 390" "the lap after the failed save on the board"
settled() { read_window --strip && ! board_text | grep -q '[~?]'; }
wait_until "no cell of the board mid-roll" settled
board_with_strip=$(board_text) strip_before=$(strip_text)
# The same picture twice in a row, and kavrol.png then: the board at rest.
at_rest() {
  import -window "$window" "$work/a.png" && sleep 0.1 && import -window "$window" "$work/b.png" &&
    cmp -s <(convert "$work/a.png" rgb:-) <(convert "$work/b.png" rgb:-) || return 1
  rm -f kavrol.png
  kill -USR1 "$program"
  wait_for_file kavrol.png || return 1
  import -window "$window" "$work/c.png" && cmp -s <(convert "$work/a.png" rgb:-) <(convert "$work/c.png" rgb:-)
}
press F12
board_alone() { read_window && [ "$(board_text)" == "$board_with_strip" ]; }
wait_until "the board alone in the window after F12" board_alone
check "F12: the board shows the same" "$board_with_strip" "$(board_text)"
wait_until "the window at rest after F12" at_rest
python3 "$here/window_pixels.py" kavrol.png "$work/c.png" && status=0 || status=$?
check "F12: the strip is gone, the window is the board alone, pixel for pixel" 0 "$status"
press F12
lines "F12 again: the same lines under the board" "$strip_before"
check "F12 again: the board shows the same" "$board_with_strip" "$(board_text)"

# A window taller than board and strip: the lines at the board's own scale,
# board and strip centred together, nothing lit under the strip.
geometry_is() { [ "$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')" == "$1" ]; }
xdotool windowmove "$window" 0 0 windowsize "$window" 640 900  # all of it on the screen, for import
wait_until "the window at 640x900" geometry_is 640x900
lines "640x900: the same lines" "$strip_before"
check "640x900: the same board" "$board_with_strip" "$(board_text)"
wait_until "the window at rest at 640x900" at_rest
python3 "$here/window_pixels.py" --strip kavrol.png "$work/c.png" && status=0 || status=$?
check "640x900: the board as kavrol.png scaled, the strip under it and nothing below" 0 "$status"
xdotool windowsize "$window" 960 720
wait_until "the window at 960x720 again" geometry_is 960x720

# Automatic paging: ten groups with a lap each on page 1, five on page 2.
set_time 10:10:00
xdotool type --delay 30 "adefghij"
lines "eight keys typed at once: the newest three lines" \
  $'pagina 1/2\nJuliett: ronde 1 in 10:00\nIndia: ronde 1 in 10:00\nHotel: ronde 1 in 10:00'
row 11 "Juliett                  001 600 600 600" "page 1: the tenth group"
press F4
lines "F4: automatic paging on" \
  $'pagina 1/2  automatisch (F4)\nJuliett: ronde 1 in 10:00\nIndia: ronde 1 in 10:00\nHotel: ronde 1 in 10:00'
set_time 10:10:10
row 2 "Kilo                     000" "10 s later page 2 rolls in"
lines "the status line follows the page" \
  $'pagina 2/2  automatisch (F4)\nJuliett: ronde 1 in 10:00\nIndia: ronde 1 in 10:00\nHotel: ronde 1 in 10:00'
set_time 10:10:20
row 2 "Bravo                    001 360 360 360" "10 s after that page 1 again"
# The clock stands still from here: only the key can turn the page.
press m
row 2 "Mike                     001 620 620 620" "a lap on page 2 while page 1 shows: page 2 at once"
lines "the lap's line, and page 2 in the status line" \
  $'pagina 2/2  automatisch (F4)\nMike: ronde 1 in 10:20\nJuliett: ronde 1 in 10:00\nIndia: ronde 1 in 10:00'
set_time 10:10:30
row 2 "Bravo                    001 360 360 360" "the rotation goes on 10 s after the key"
press F1
lines "F1 ends automatic paging" \
  $'pagina 1/2\nMike: ronde 1 in 10:20\nJuliett: ronde 1 in 10:00\nIndia: ronde 1 in 10:00'

# A restart (a power cut, the window closed) brings the board back as it was
# left: F4's turning pages, or the page F1 to F3 chose.
restart() {
  python3 "$here/close_window.py" "$window"
  wait "$program" || true
  PATH="$work/nolp" faked_background "$lapboard" > "$work/output.txt" &
  program=$!
  window=""
  wait_until "the lapboard window again" find_window
  xdotool windowfocus --sync "$window"
}
status_is() { read_window --strip && [ "$(strip_text | head -n 1)" == "$1" ]; }
status_line() {
  wait_until "the status line to show \"$2\"" status_is "$2"
  check "$1" "$2" "$(strip_text | head -n 1)"
}
press F4
status_line "F4 on before a restart" "pagina 1/2  automatisch (F4)"
restart
status_line "after the restart the pages still turn" "pagina 1/2  automatisch (F4)"
set_time 10:10:45
row 2 "Mike                     001 620 620 620" "after the restart: 10 s later page 2 rolls in"
press F4
status_line "F4 off on page 2" "pagina 2/2"
restart
status_line "after the restart page 2 stays, without turning" "pagina 2/2"
row 2 "Mike                     001 620 620 620" "after the restart: page 2 shown"
set_time 10:11:30
press F1
status_line "F1 before a restart" "pagina 1/2"
restart
row 2 "Bravo                    001 360 360 360" "after the restart: page 1, as F1 left it"
check "after the restart: no automatic paging" "pagina 1/2" "$(strip_text | head -n 1)"

python3 "$here/close_window.py" "$window"
wait "$program" && status=0 || status=$?
check "closing the window ends the program with status 0" 0 "$status"
e2e_finish
