# Helpers for the end-to-end tests that drive the real lapboard binary.
# Sourced by the tests/e2e_*.sh scripts; each runs in a temporary directory.
set -euo pipefail

LIBFAKETIME=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1 || true)
failures=0
checks=0

e2e_setup() {
  work=$(mktemp -d /tmp/lapboard-e2e.XXXXXX)
  trap e2e_cleanup EXIT
  mkdir "$work/race"
  cd "$work/race"
  echo "2026-12-20 10:00:12" > "$work/faketime"
}

# A test with more to undo defines extra_cleanup; it runs first, and the
# test's own exit status is kept whatever it does.
e2e_cleanup() {
  local status=$?
  if declare -F extra_cleanup > /dev/null; then extra_cleanup || true; fi
  jobs -p | xargs -r kill 2>/dev/null || true
  cd /
  rm -rf "$work"
  exit "$status"
}

# Sets the frozen time of day every program started with `faked` sees.
set_time() { echo "2026-12-20 $1" > "$work/faketime"; }

# Runs a command under the frozen clock of $work/faketime, in UTC.
faked() {
  TZ=UTC LD_PRELOAD="$LIBFAKETIME" FAKETIME_TIMESTAMP_FILE="$work/faketime" FAKETIME_NO_CACHE=1 \
    FAKETIME_DONT_FAKE_MONOTONIC=1 "$@"
}
# The same for a program started with &: it replaces the background
# subshell, so that $! is the program itself.
faked_background() {
  export TZ=UTC LD_PRELOAD="$LIBFAKETIME" FAKETIME_TIMESTAMP_FILE="$work/faketime" FAKETIME_NO_CACHE=1 \
    FAKETIME_DONT_FAKE_MONOTONIC=1
  exec "$@"
}

check() {  # check WHAT EXPECTED ACTUAL
  checks=$((checks + 1))
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    failures=$((failures + 1))
    echo "FAILED: $1"
    echo "--- expected"; printf '%s\n' "$2"
    echo "--- actual"; printf '%s\n' "$3"
  fi
}

# How long a wait goes on before the test gives up: long enough for a
# machine loaded by the whole suite, since a wait ends at its event anyway.
E2E_WAIT_SECONDS=60

# Waits until FILE's contents differ from TEXT.
wait_for_change() {
  local file=$1 before=$2 deadline=$((SECONDS + E2E_WAIT_SECONDS))
  until [ "$(cat "$file" 2>/dev/null)" != "$before" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

wait_for_file() {
  local deadline=$((SECONDS + E2E_WAIT_SECONDS))
  until [ -e "$1" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# wait_until WHAT COMMAND...: polls COMMAND until it succeeds; when it never
# does, the test fails there, saying what it waited for.
wait_until() {
  local what=$1 deadline=$((SECONDS + E2E_WAIT_SECONDS))
  shift
  until "$@" > /dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "FAILED: gave up waiting for $what"
      checks=$((checks + 1))
      failures=$((failures + 1))
      e2e_finish
      exit 1
    fi
    sleep 0.05
  done
}
# start_xvfb WIDTHxHEIGHT: a private X server without a window manager, as
# DISPLAY for the rest of the test; it ends with the test. Without -noreset
# the server resets whenever its last client leaves (each xdotool call is a
# client of its own) and drops a connection that comes in meanwhile: the
# board's window then never opens.
start_xvfb() {
  exec 4> "$work/display-number"
  Xvfb -displayfd 4 -screen 0 "$1x24" -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
  wait_until "Xvfb's display number" test -s "$work/display-number"
  export DISPLAY=":$(cat "$work/display-number")"
  unset LAPBOARD_FRONTEND WAYLAND_DISPLAY
}
# Sets `window` to the scoreboard's window, when there is one.
find_window() { window=$(xdotool search --name '^lapboard$' | head -n 1); [ -n "$window" ]; }
file_differs() { [ "$(cat "$1" 2>/dev/null)" != "$2" ]; }

e2e_finish() {
  echo "$((checks - failures)) passed, $failures failed"
  [ "$failures" -eq 0 ]
}
