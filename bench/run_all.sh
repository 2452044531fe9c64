#!/usr/bin/env bash
# Measures every performance figure of docs/performance.md side by side in
# one run, on a build in build/ (made by tools/test.sh); installs what it needs.
# Usage: bench/run_all.sh [IDLE-SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
b=$top/build
idle=${1:-60}
source "$top/tools/packages.sh"
"$top/tools/install-packages.sh" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
work=$(mktemp -d)
trap 'tmux -S "$work/tmux" kill-server 2>/dev/null || true; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
min_time=--benchmark_min_time=0.5

echo "== race bookkeeping (load, sort, format, durable save by groups, bare write+fsync+rename,"
echo "   key to durable record, journal replay at start-up, peak memory after 10,000 events)"
"$b/race_bench" $min_time 2>/dev/null | grep -E '^[A-Z]'
echo "== lapboard-admin (the gap chart of a full race, a 30-team Dutch Excel list)"
"$b/export_bench" $min_time 2>/dev/null | grep -E '^[A-Z]'
echo "== display (refreshGrid; page redraw by groups)"
"$b/display_bench" $min_time 2>/dev/null | grep -E '^[A-Z]'
"$b/layout_bench" $min_time 2>/dev/null | grep -E '^[A-Z]'

echo "== an operator's cue queued on the audio device (SDL's dummy driver)"
SDL_AUDIODRIVER=dummy "$b/sound_bench" $min_time 2>/dev/null | grep -E '^[A-Z]'
echo "== the operator's feedback of a key, and of a pass without keys"
"$b/feedback_bench" $min_time 2>/dev/null | grep -E '^[A-Z]'

echo "== random races against the model of the documented rules (kills, restarts, every decision)"
python3 "$top/bench/model_races.py" "$b/lapboard" "$b/lapboard-admin" 300

echo "== key to durable save, end to end"
python3 "$top/bench/key_to_save.py" "$b/lapboard" 300 "$work"

echo "== counting stations: a press to durable on the main board, and the board's passes and CPU with two stations"
python3 "$top/bench/station_bench.py" "$b/lapboard" "$b/lapboard-admin" 300 30 "$idle"

echo "== counting stations: the uncertainty of a station's clock offset on loopback"
python3 "$top/bench/station_clock_bench.py" "$b/lapboard" "$b/lapboard-admin" 30 0.25
echo "== counting stations: the main board under a flood from 40 addresses for 60 s (journal growth, keys' lateness)"
python3 "$top/bench/station_flood_bench.py" "$b/lapboard_scaled" "$b/lapboard-admin" 60 40
echo "== phones as counting stations: a tap to durable beside a station's press, the page's weight, idle CPU with 10 phones"
python3 "$top/bench/phone_bench.py" "$b/lapboard_scaled" "$b/lapboard-admin" 200 60

echo "== the commit on this disk, keys spaced as typed, beside a bare append + fdatasync at the same moments"
LAPBOARD_BENCH_DIR="$work" LAPBOARD_FRONTEND=headless "$b/pass_bench" --benchmark_filter='^Commit' < <(sleep 600) \
  2>/dev/null | grep -E "^Commit"

echo "== one pass without its pause, per front end"
echo "-- headless"
LAPBOARD_FRONTEND=headless "$b/pass_bench" --benchmark_filter='^Pass' $min_time < <(sleep 600) 2>/dev/null | grep -E "^Pass"
echo "-- terminal (tmux, 80 x 24)"
tmux -S "$work/tmux" -f /dev/null new-session -d -x 80 -y 24 \
  "LANG=C.UTF-8 TERM=xterm-256color LAPBOARD_FRONTEND=terminal $b/pass_bench --benchmark_filter=^Pass $min_time --benchmark_out=$work/terminal.txt --benchmark_out_format=console; sleep 1"
for _ in $(seq 600); do grep -q PassWholeBoard "$work/terminal.txt" 2>/dev/null && break; sleep 0.1; done
grep -E '^Pass' "$work/terminal.txt"
tmux -S "$work/tmux" kill-server 2>/dev/null || true
echo "-- window (Xvfb, 960 x 720)"
exec 4> "$work/display"
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
LAPBOARD_FRONTEND=window "$b/pass_bench" --benchmark_filter='^Pass' $min_time < /dev/null 2>/dev/null | grep -E '^Pass'

echo "== start-up to the first board (headless: start-up, one pass, end of input; the sound device is"
echo "   looked for only after the first board, so none of this is SDL's search for one)"
cp "$top/tools/demo/kavrol.dat" "$work/kavrol.dat"
first=$(hyperfine --warmup 1 --runs 10 -N --style basic "env LAPBOARD_FRONTEND=headless $b/lapboard" --input /dev/null 2>/dev/null \
  | grep -E 'Time|Range' || hyperfine --warmup 1 --runs 10 --style basic "LAPBOARD_FRONTEND=headless $b/lapboard < /dev/null" \
  | grep -E 'Time|Range')
echo "$first"
# The register load's fixed waits, stated apart from the rest.
awk '/Time \(mean/ { m = $5; if ($6 == "s") m *= 1000; printf "   the register load'"'"'s fixed waits: 63 x 1 ms + 500 ms = 563 ms; the rest: %.1f ms\n", m - 563 }' <<< "$first"

echo "== idle CPU over $idle s and peak memory"
"$top/bench/idle_cpu.sh" "$idle" 2>/dev/null | grep idle

echo "== lapboard-web: fan-out to 1000 streams, memory, the scoreboard under load, JSON against nginx"
python3 "$top/bench/web_bench.py" "$b/lapboard" "$b/lapboard-web" 1000 30
"$b/web_threads_bench" 1000
echo "== lapboard-web: one key at 5,000 and at 500,000 journal lines (its line, a team's laps, the save, the JSON)"
"$b/web_follow_bench" 2>/dev/null | grep -E '^[A-Z]'
echo "== lapboard-web for a crowd: 2,000 streams direct, 10,000 subscribers through nginx with nchan, the JSON"
python3 "$top/bench/web_crowd_bench.py" "$b/lapboard" "$b/lapboard-web" "$top/packaging/nginx-lapboard.conf" 10000 30
echo "== lapboard-web for a crowd over three nginx through Redis: 3 x 10,000 subscribers, network namespaces"
python3 "$top/bench/web_redis_bench.py" "$b/lapboard" "$b/lapboard-web" "$top/packaging/nginx-lapboard.conf" \
  "$top/packaging/nginx-lapboard-redis.conf" 10000 30 4
