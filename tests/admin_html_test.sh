#!/usr/bin/env bash
# The HTML export in Debian's headless chromium: the page's DOM has the title,
# the standings and one lap-chart path a team.
# Usage: admin_html_test.sh LAPBOARD-ADMIN
source "$(dirname "$0")/e2e_lib.sh"
admin=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
command -v chromium > /dev/null || { echo "FAILED: chromium is not installed (tools/packages.sh)"; exit 1; }
e2e_setup

python3 "$here/admin_race_fixture.py" . 5 2 categories
TZ=UTC "$admin" export html stand.html
verify_out=$(TZ=UTC "$admin" verify) && status=0 || status=$?
check "the fixture is a race its journal vouches for" "0 gelijk: kavrol.dat is de stand die het logboek geeft (5 teams)" "$status $verify_out"

timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
  --dump-dom "file://$work/race/stand.html" > dom.html 2> chromium.err \
  || { echo "FAILED: chromium could not load the page"; cat chromium.err; exit 1; }

read_dom() {  # prints what the browser's DOM holds
  python3 - dom.html <<'PY'
import sys
from html.parser import HTMLParser

class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.title, self.in_title, self.in_head = "", False, False
        self.rows, self.cell, self.in_standings = [], None, False
        self.chart, self.paths, self.ends, self.heading, self.in_h2 = False, 0, [], [], False
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "head": self.in_head = True
        if tag == "title" and self.in_head: self.in_title = True
        if tag == "table" and attrs.get("class") == "stand": self.in_standings = True
        if self.in_standings and tag == "tr": self.rows.append([])
        if self.in_standings and tag == "td": self.cell = ""
        if tag == "svg" and attrs.get("class") == "rondegrafiek": self.chart = True
        if self.chart and tag == "path" and attrs.get("class") == "team" and attrs.get("d", "").startswith("M"):
            self.paths += 1
            self.ends.append(attrs["d"].split(" ")[-1])  # the y of the line's last point
        if tag in ("h2", "h3"): self.in_h2 = True
    def handle_endtag(self, tag):
        if tag == "head": self.in_head = False
        if tag == "title": self.in_title = False
        if tag == "td" and self.cell is not None: self.rows[-1].append(self.cell); self.cell = None
        if tag == "table": self.in_standings = False
        if tag == "svg": self.chart = False
        if tag in ("h2", "h3"): self.in_h2 = False
    def handle_data(self, data):
        if self.in_title: self.title += data
        if self.cell is not None: self.cell += data
        if self.in_h2: self.heading.append(data)

page = Page()
page.feed(open(sys.argv[1], encoding="utf-8").read())
print(page.title)
for row in page.rows:
    if row: print("|".join(row[:3]))
print("paths:", page.paths)
print("headings:", " | ".join(page.heading))
# The winner ends level with the leader (y 12.0, the top); the last is behind.
print("winner ends on top:", page.ends[0] == "12.0", "last ends below:", float(page.ends[-1]) > 12.0)
PY
}
check "the DOM: title, standings in order with a place each, one path a team" \
'12 uur van Zeist – Stand 20 december 2026, 19:00 – 21 december 07:00
1|De Snelle Hazen|19
2|Blue Team|18
3|Rood & <Wit>|17
4|Café Zürich|16
5|Atletiek '"'"'78|15
paths: 5
headings: Per categorie | heren | dames | gemengd | Achterstand op de leider | Rondetijden per team | De Snelle Hazen | Blue Team | Rood & <Wit> | Café Zürich | Atletiek '"'"'78
winner ends on top: True last ends below: True' "$(read_dom)"

# The A4 print: the browser's own print to PDF, on A4 paper, on at most two pages.
timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" --no-pdf-header-footer \
  --print-to-pdf="$work/race/stand.pdf" "file://$work/race/stand.html" > /dev/null 2>> chromium.err \
  || { echo "FAILED: chromium could not print the page"; cat chromium.err; exit 1; }
check "printed on A4" "(A4)" "$(pdfinfo stand.pdf | grep -o "(A4)")"
check "five teams print on at most two pages" "yes" "$([ "$(pdfinfo stand.pdf | sed -n 's/^Pages: *//p')" -le 2 ] && echo yes || echo no)"
check "the page asks for nothing from elsewhere" "0" "$(grep -cE '<script|<link|<img|@import|url\(' stand.html || true)"

e2e_finish
