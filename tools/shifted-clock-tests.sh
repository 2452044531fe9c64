#!/usr/bin/env bash
# Runs ctest again at three other dates, under libfaketime: a year ahead, the
# night summer time ends in Europe (in Amsterdam's local time, the change
# half a minute in), and 29 February of a leap year. The faked clock runs on
# from there at one offset for every process, so that a test's own "now"
# and its programs' agree; a test that gives its programs a clock of its own
# (LD_PRELOAD with FAKETIME or FAKETIME_TIMESTAMP_FILE, LAPBOARD_TEST_CLOCK)
# keeps it.
# Usage: tools/shifted-clock-tests.sh BUILD-DIRECTORY [CTEST-ARGUMENTS...]
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
ctest_arguments=("$@")
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1 || true)
[ -n "$libfaketime" ] || { echo "libfaketime is not installed (Debian package faketime)"; exit 1; }
settings=$(mktemp -d /tmp/lapboard-shifted.XXXXXX)
trap 'rm -rf "$settings"' EXIT

status=0
began=$SECONDS
run_at() {  # run_at NAME TZ "UTC DATE AND TIME"
  local offset=$(( $(date -u -d "$3" +%s) - $(date -u +%s) ))
  # The offset in a file, not in FAKETIME: the variable would win over the
  # file of a test that keeps its own clock.
  printf '%+d\n' "$offset" > "$settings/$1"
  echo "=== the tests at $3 UTC, TZ=$2 ($1)"
  # The monotonic clock stays real: deadlines and waits keep their length.
  # ctest keeps the real clock (under libfaketime it stopped reaping the
  # tests that ended), and tests/shifted_clock mends what libfaketime gets
  # wrong in Python and bash (see its sitecustomize.py).
  (cd "$build" && TZ=$2 LD_PRELOAD="$libfaketime" FAKETIME_TIMESTAMP_FILE="$settings/$1" \
     FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_SKIP_CMDS=ctest \
     PYTHONPATH="$source/tests/shifted_clock${PYTHONPATH:+:$PYTHONPATH}" BASH_ENV="$source/tests/shifted_clock/bash_env.sh" \
     ctest --output-on-failure "${ctest_arguments[@]}") || status=1
}
run_at year-ahead UTC "$(date -u -d '+1 year' '+%Y-%m-%d %H:%M:%S')"
run_at summer-time-ends Europe/Amsterdam "2027-10-31 00:59:30"
run_at leap-day UTC "2028-02-29 20:00:00"
echo "=== the three dates took $((SECONDS - began)) s"
exit "$status"
