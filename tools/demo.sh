#!/usr/bin/env bash
# Installs what the scoreboard needs, builds it, and starts it on a demo race
# in demo-race/. The race directory is made from tools/demo/kavrol.dat only
# when it does not exist yet, so a second run goes on where the first stood.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
tools/install-packages.sh "${BUILD_PACKAGES[@]}"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target lapboard
if [ ! -e demo-race/kavrol.dat ]; then
  mkdir -p demo-race
  cp tools/demo/kavrol.dat demo-race/kavrol.dat
  echo "New demo race in demo-race/: teams on the keys a to l."
fi
cd demo-race
# "bash tools/demo.sh web": the live results for the same race, beside the scoreboard.
if [ "${1:-}" = web ]; then
  cmake --build ../build -j "$(nproc)" --target lapboard-web
  exec ../build/lapboard-web
fi
exec ../build/lapboard
