#!/usr/bin/env bash
# Makes docs/results.png, the README's picture of the HTML export as it
# prints: a finished twelve-hour race of twelve teams in three categories
# (the standings, the category tables and the prizes show), printed to PDF on A4 by
# headless chromium with the page's print stylesheet, first page at 96 dpi
# (794 x 1123 pixels). Needs a build in build/, chromium and pdftoppm.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 tests/admin_race_fixture.py "$work" 12 12 categories
(cd "$work" && TZ=UTC "$top/build/lapboard-admin" export html stand.html)
chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" --no-pdf-header-footer \
  --print-to-pdf="$work/stand.pdf" "file://$work/stand.html" 2>/dev/null
pdftoppm -png -r 96 -f 1 -l 1 -singlefile "$work/stand.pdf" "$work/page"
cp "$work/page.png" "$top/docs/results.png"
echo "docs/results.png written"
