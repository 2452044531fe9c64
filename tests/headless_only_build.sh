#!/usr/bin/env bash
# The scoreboard configured with the headless front end alone builds without
# SDL2 or ncurses, links neither, and runs.
# Usage: headless_only_build.sh SOURCE-DIRECTORY BUILD-DIRECTORY
set -euo pipefail
source_dir=$(realpath "$1")
build=$2
work=$(mktemp -d /tmp/lapboard-headless-only.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cmake -S "$source_dir" -B "$build" -DLAPBOARD_HEADLESS_ONLY=ON > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure with LAPBOARD_HEADLESS_ONLY=ON"; exit 1; }
if grep -qiE '^(SDL2|NCURSESW)_FOUND' "$build/CMakeCache.txt"; then fail "the configure looked for SDL2 or ncurses"; fi
cmake --build "$build" --target lapboard -j 6 > "$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; fail "build lapboard"; exit 1; }
libraries=$(ldd "$build/lapboard")
if grep -qiE 'libSDL2|libncurses|libtinfo' <<<"$libraries"; then fail "lapboard links SDL2 or ncurses:"; echo "$libraries"; fi

# Even when the window is asked for, the headless front end runs; a key
# saves the standings with the start time taken.
cd "$work"
printf '0%%\na%%Red Runners%%0%%99999%%0%%0%%\n' > kavrol.dat
status=0
printf 'z' | LAPBOARD_FRONTEND=window DISPLAY=:0 "$build/lapboard" > output.txt || status=$?
[ "$status" -eq 0 ] || fail "lapboard ended with $status: $(cat output.txt)"
[ "$(head -n 1 kavrol.dat)" != "0%" ] || fail "the key saved nothing: $(cat kavrol.dat)"
[ "$failures" -eq 0 ] && echo "ok: headless only: configured, built without SDL2 or ncurses, and ran"
[ "$failures" -eq 0 ]
