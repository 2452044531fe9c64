#!/usr/bin/env bash
# Makes docs/results.png, the README's picture of the HTML export: a finished
# twelve-hour race of six teams, as headless chromium shows the page at A4
# size (794 x 1123 pixels at 96 dpi). Needs a build in build/ and chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 tests/admin_race_fixture.py "$work" 6 12
(cd "$work" && TZ=UTC "$top/build/lapboard-admin" export html stand.html)
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/profile" \
  --window-size=794,1123 --screenshot="$top/docs/results.png" "file://$work/stand.html" 2>/dev/null
echo "docs/results.png written"
