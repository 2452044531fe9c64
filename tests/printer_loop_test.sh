#!/usr/bin/env bash
# F10 with a spooler that never answers, through the real program (headless
# front end): a lap key pressed right after it is counted and saved while the
# spooler still hangs, and the loop later abandons and reaps the spooler.
# Usage: printer_loop_test.sh LAPBOARD
set -euo pipefail
lapboard=$(realpath "$1")
work=$(mktemp -d /tmp/lapboard-printer-loop.XXXXXX)
program=""
cleanup() {
  local status=$?
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  [ -s "$work/lp.pid" ] && kill -9 "$(cat "$work/lp.pid")" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
mkdir "$work/bin" "$work/race"
printf '#!/bin/sh\necho $$ > "%s/lp.pid"\nexec sleep 60\n' "$work" > "$work/bin/lp"
chmod 755 "$work/bin/lp"
cd "$work/race"
# The race started ten minutes ago, so the lap counts at any hour.
start=$(( ($(date -u +%s) - 600) % 86400 ))
printf '%s%%\na%%Red Runners%%0%%99999%%0%%0%%\n' "$start" > kavrol.dat
before=$(cat kavrol.dat)

mkfifo keys
TZ=UTC PATH="$work/bin:$PATH" LAPBOARD_FRONTEND=headless "$lapboard" < keys > output.txt &
program=$!
exec 3> keys
printf '\0D' >&3  # F10: 0, then scan code 68
for _ in $(seq 150); do [ -s "$work/lp.pid" ] && break; sleep 0.1; done
if [ ! -s "$work/lp.pid" ]; then echo "FAIL: F10 did not start lp within 15 s"; exit 1; fi
spooler=$(cat "$work/lp.pid")
printf 'a' >&3
for _ in $(seq 150); do [ "$(cat kavrol.dat)" != "$before" ] && break; sleep 0.1; done
if [ "$(cat kavrol.dat)" == "$before" ]; then echo "FAIL: the lap key after F10 was not saved within 15 s"; exit 1; fi
case "$(cat kavrol.dat)" in
  *$'\na%Red Runners%1%'*) ;;
  *) echo "FAIL: the lap after F10 was not counted:"; cat kavrol.dat; exit 1 ;;
esac
if ! kill -0 "$spooler" 2>/dev/null; then
  echo "FAIL: the spooler was gone before the lap was saved: F10 held up the loop"; exit 1
fi
echo "ok: the lap after F10 was saved while the spooler still hung"
for _ in $(seq 150); do kill -0 "$spooler" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$spooler" 2>/dev/null; then
  echo "FAIL: the hung spooler was neither abandoned nor reaped within 15 s"; exit 1
fi
kill -0 "$program" || { echo "FAIL: the scoreboard ended"; exit 1; }
echo "ok: the hung spooler was abandoned and reaped; the scoreboard runs on"
