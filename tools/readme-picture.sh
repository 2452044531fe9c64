#!/usr/bin/env bash
# Makes docs/board.png, the README's picture: the demo race an hour in, as the
# program's own window shows it under Xvfb at its first size, with the
# operator's lines under the board (a lap, then a press the guard ignored).
# Needs a build in build/ (lapboard and readboard).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -n 1)
cp tools/demo/kavrol.dat "$work/"
cd "$work"
clock() { echo "2026-12-20 $1" > "$work/time"; }
# wait_for WHAT COMMAND...: up to 10 seconds, then gives up saying what for.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 200); do
    "$@" > /dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "readme-picture: gave up waiting for $what" >&2
  exit 1
}
clock 19:00:00
exec 4> "$work/display"
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
wait_for "Xvfb" test -s "$work/display"
export DISPLAY=":$(cat "$work/display")" TZ=UTC
unset LAPBOARD_FRONTEND WAYLAND_DISPLAY
LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE=$work/time FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1 \
  "$top/build/lapboard" > /dev/null &
find_window() { window=$(xdotool search --name '^lapboard$' | head -n 1) && [ -n "$window" ]; }
wait_for "the lapboard window" find_window
xdotool windowfocus --sync "$window"
shot() { import -window "$window" "$work/shot.png" && "$top/build/readboard" --strip "$work/shot.png" > "$work/read.txt"; }
# The race starts when the board has read the file, at 19:00:00.
loaded() { shot && grep -q "pagina 1/2" "$work/read.txt"; }
wait_for "the board after the load" loaded
changed() { [ "$(cat kavrol.dat)" != "$1" ]; }
# lap KEY TIME: the key at that time of day, once its save is done.
lap() {
  local before
  before=$(cat kavrol.dat)
  clock "$2"
  xdotool key "$1"
  wait_for "the save after $1 at $2" changed "$before"
}
# Each team runs at its own pace, and some miss a round; the keys are
# pressed in the order of their times, as an operator would.
for lap in $(seq 1 7); do
  index=0
  for team in a b c d e f g h i j k l; do
    index=$((index + 1))
    case "$team$lap" in c7|f6|f7|j7|k7|l5|l6|l7|h7) continue ;; esac
    echo "$((lap * (430 + index * 17 + (lap * index) % 23) + index * 3)) $team"
  done
done | sort -n > "$work/laps"
while read -r t team; do
  lap "$team" "$(printf '%02d:%02d:%02d' $((19 + t / 3600)) $((t / 60 % 60)) $((t % 60)))"
done < "$work/laps"
# The last lap's key (Sportief Zeist's, at 20:10:27) pressed again seven
# seconds later: the guard ignores it.
clock 20:10:34
xdotool key i
# The guard's line under the board, and no cell mid-roll.
ready() { shot && grep -q "genegeerd, 7 s na vorige" "$work/read.txt" && ! head -n 12 "$work/read.txt" | grep -q '[~?]'; }
wait_for "the board at rest with the guard's line" ready
cp "$work/shot.png" "$top/docs/board.png"
sed -n '1,12p;25,28p' "$work/read.txt"
echo "wrote docs/board.png"
