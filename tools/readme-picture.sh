#!/usr/bin/env bash
# Makes docs/board.png, the README's picture: the demo race an hour in, as the
# program's own window shows it under Xvfb. Needs a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -n 1)
cp tools/demo/kavrol.dat "$work/"
cd "$work"
clock() { echo "2026-12-20 $1" > "$work/time"; }
clock 19:00:00
exec 4> "$work/display"
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")" TZ=UTC
LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE=$work/time FAKETIME_NO_CACHE=1 "$top/build/lapboard" &
window=$(xdotool search --sync --name '^lapboard$' | head -n 1)
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 1.5
for lap in $(seq 1 7); do
  index=0
  for team in a b c d e f g h i j k l; do
    index=$((index + 1))
    # Each team runs at its own pace: some miss a round.
    case "$team$lap" in c7|f6|f7|j7|l5|l6|l7|h7) continue ;; esac
    t=$((lap * (430 + index * 17 + (lap * index) % 23) + index * 3))
    clock "$(printf '%02d:%02d:%02d' $((19 + t / 3600)) $((t / 60 % 60)) $((t % 60)))"
    sleep 0.05
    xdotool key "$team"
    sleep 0.05
  done
done
clock 20:15:07
sleep 1.2
import -window "$window" "$top/docs/board.png"
echo "wrote docs/board.png"
