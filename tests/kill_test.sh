#!/usr/bin/env bash
# Kills the scoreboard with SIGKILL at random moments while keys stream in,
# again and again; every round starts it again on what the last kill left.
# After every kill "kavrol.dat" must load and hold every save that had been
# seen, and "kavrol.~dt" must be a complete earlier version. The journal
# "kavrol.log" must hold the line of every save that survived, a torn last
# line must not stop the next start, and the next start must keep every
# whole line the journal had: the history it rebuilds is the one before.
# Usage: kill_test.sh LAPBOARD LAPBOARD-ADMIN [ROUNDS] [LANES] [SEED]
# A failing run is replayed with the seed it printed.
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1") admin=$(realpath "$2")
rounds=${3:-200} lanes=${4:-4} seed=${5:-$(( $(date +%s) % 100000 ))}
echo "seed $seed (replay: $0 $1 $2 $rounds $lanes $seed)"
e2e_setup
export LAPBOARD_FRONTEND=headless

# Each "-" and "a" pair is a correction: one lap less and one save, with no
# 10-second guard, so the laps count the saves.
laps_in() { sed -n 2p "$1" | cut -d% -f3; }

lane() {
  local dir=$work/lane$1 problems=0 seen=0
  RANDOM=$((seed * 100 + $1))
  mkdir -p "$dir"
  cd "$dir"
  printf '100%%\na%%A%%0%%99999%%0%%0%%\n' > kavrol.dat
  for round in $(seq "$2"); do
    rm -f keys; mkfifo keys
    "$lapboard" < keys > /dev/null 2>&1 &
    local program=$!
    exec 5> keys
    sleep "0.$((RANDOM % 5 + 3))$((RANDOM % 10))"  # sometimes still in start-up
    local pairs=$((RANDOM % 40 + 1))
    for _ in $(seq "$pairs"); do printf -- '-a' >&5 2>/dev/null || break; done
    sleep "0.0$((RANDOM % 10))"
    # What a reader saw just before the kill must survive it.
    local before; before=$(laps_in kavrol.dat 2>/dev/null || echo 0)
    [ -n "$before" ] && [ $((-before)) -gt "$seen" ] && seen=$((-before))
    kill -KILL "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    exec 5>&-
    if ! "$admin" check > /dev/null 2> check.err; then
      echo "round $round: the standings file does not load: $(cat check.err)"; problems=$((problems + 1)); break
    fi
    local now; now=$(laps_in kavrol.dat)
    if [ $((-now)) -lt "$seen" ]; then
      echo "round $round: a save was lost: $now laps after $((-seen)) had been saved"; problems=$((problems + 1))
    fi
    seen=$((-now))
    # The save's journal line went to storage before the save.
    if [ "$now" -ne 0 ] && ! grep -q "$(printf '\tundo\t61\t%s\t' "$now")" kavrol.log; then
      echo "round $round: the save of $now laps has no journal line"; problems=$((problems + 1))
    fi
    # The whole lines so far, which every later start must keep as they are.
    if [ -n "${whole:-}" ] && ! cmp -s -n "$(stat -c %s "$whole")" "$whole" kavrol.log; then
      echo "round $round: the journal lost or changed lines it had"; problems=$((problems + 1))
    fi
    whole=$dir/whole.log
    python3 -c 'import sys; d=open("kavrol.log","rb").read(); open(sys.argv[1],"wb").write(d[:d.rfind(b"\n")+1])' "$whole"
    # Now and then the kill tears a line: the next start must go on over it.
    if [ $((RANDOM % 5)) -eq 0 ]; then printf '2026-12-20T10:00:00.000Z\t5\tund' >> kavrol.log; fi
    if [ -e kavrol.~dt ]; then
      local backup; backup=$(laps_in kavrol.~dt)
      if ! grep -qx '100%' <(head -n 1 kavrol.~dt) || [ "$(wc -l < kavrol.~dt)" -ne 2 ] || [ "$backup" -lt "$now" ]; then
        echo "round $round: the backup is no complete earlier version: $(od -c kavrol.~dt | head -n 3)"
        problems=$((problems + 1))
      fi
    fi
  done
  echo "$problems" > "$dir/problems"
}

for l in $(seq "$lanes"); do lane "$l" $(( (rounds + lanes - 1) / lanes )) & done
wait
total=0
for l in $(seq "$lanes"); do total=$((total + $(cat "$work/lane$l/problems"))); done
saves=0
for l in $(seq "$lanes"); do saves=$((saves - $(laps_in "$work/lane$l/kavrol.dat"))); done
torn=0
for l in $(seq "$lanes"); do [ -n "$(tail -c 1 "$work/lane$l/kavrol.log")" ] && torn=$((torn + 1)); done
echo "$rounds kills, $saves saves survived, $torn journals end in a torn line"
check "every kill left loadable standings with every seen save, its journal line and a complete backup" 0 "$total"
e2e_finish
