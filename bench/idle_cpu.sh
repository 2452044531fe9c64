#!/usr/bin/env bash
# Idle CPU of the running scoreboard over a number of seconds (default 10),
# and its peak memory, in each front end: headless, terminal (in tmux) and
# window (in Xvfb). Beside the peak resident size, the memory at the end of
# the idle time: resident (RSS), its proportional share (PSS: a page shared
# with other processes counts for its share) and the anonymous memory (the
# program's own: heap, stacks, static tables touched), from smaps_rollup.
# Usage: bench/idle_cpu.sh [SECONDS]
set -euo pipefail
seconds=${1:-10}
top=$(cd "$(dirname "$0")/.." && pwd)
lapboard=${LAPBOARD:-$top/build/lapboard}  # another build's, to compare
work=$(mktemp -d)
trap 'tmux -S "$work/tmux" kill-server 2>/dev/null || true; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$top/tools/demo/kavrol.dat" "$work/"
cd "$work"
ticks=$(getconf CLK_TCK)

measure() {  # NAME PID
  local pid=$2 before after
  sleep 2  # past start-up and the first rolls
  before=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep "$seconds"
  after=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  local peak rss pss anon
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  rss=$(awk '$1 == "Rss:" {print $2}' "/proc/$pid/smaps_rollup")
  pss=$(awk '$1 == "Pss:" {print $2}' "/proc/$pid/smaps_rollup")
  anon=$(awk '$1 == "Anonymous:" {print $2}' "/proc/$pid/smaps_rollup")
  awk -v n="$1" -v d=$((after - before)) -v t="$ticks" -v s="$seconds" -v m="$peak" -v r="$rss" -v p="$pss" \
    -v a="$anon" 'BEGIN { printf "%-9s idle CPU %.2f %% of a core over %d s, peak memory %d KiB; now RSS %d KiB, PSS %d KiB, anonymous %d KiB\n", n, 100 * d / t / s, s, m, r, p, a }'
}

mkfifo keys
LAPBOARD_FRONTEND=headless "$lapboard" < keys > /dev/null &
pid=$!
exec 3> keys
measure headless "$pid"
exec 3>&-
wait "$pid" || true

tmux -S "$work/tmux" -f /dev/null new-session -d -x 80 -y 24 "LANG=C.UTF-8 LAPBOARD_FRONTEND=terminal $lapboard"
sleep 0.5
pane=$(tmux -S "$work/tmux" display -p "#{pane_pid}")
pid=$(pgrep -P "$pane" || echo "$pane")  # the pane's shell may have become the program
measure terminal "$pid"
tmux -S "$work/tmux" kill-server

exec 4> "$work/display"
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
DISPLAY=":$(cat "$work/display")" LAPBOARD_FRONTEND=window "$lapboard" > /dev/null &
measure window "$!"
