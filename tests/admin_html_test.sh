#!/usr/bin/env bash
# The HTML exports in Debian's headless chromium: the page's DOM has the title,
# the standings and one lap-chart path a team; a 30-team race with the jury's
# marks gives "Stand" while it runs and "Uitslag" after, category tables with
# the marks, prizes, the laps per hour, and prints on two A4 pages; the start
# list prints on one.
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
'12 uur van Zeist – Uitslag 20 december 2026, 19:00 – 21 december 07:00
1|De Snelle Hazen|19
2|Blue Team|18
3|Rood & <Wit>|17
4|Café Zürich|16
5|Atletiek '"'"'78|15
paths: 5
headings: Per categorie | heren | dames | gemengd | Prijzen | Totaal | heren | dames | gemengd | Achterstand op de leider | Ronden per uur | Rondetijden per team | De Snelle Hazen | Blue Team | Rood & <Wit> | Café Zürich | Atletiek '"'"'78
winner ends on top: True last ends below: True' "$(read_dom)"

# The A4 print: the browser's own print to PDF, on A4 paper, on at most two pages.
timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" --no-pdf-header-footer \
  --print-to-pdf="$work/race/stand.pdf" "file://$work/race/stand.html" > /dev/null 2>> chromium.err \
  || { echo "FAILED: chromium could not print the page"; cat chromium.err; exit 1; }
check "printed on A4" "(A4)" "$(pdfinfo stand.pdf | grep -o "(A4)")"
check "five teams print on at most two pages" "yes" "$([ "$(pdfinfo stand.pdf | sed -n 's/^Pages: *//p')" -le 2 ] && echo yes || echo no)"
check "the page asks for nothing from elsewhere" "0" "$(grep -cE '<script|<link|<img|@import|url\(' stand.html || true)"

# A race of 30 teams, the most a race has, with categories and the jury's marks.
mkdir "$work/thirty" && cd "$work/thirty"
python3 "$here/admin_race_fixture.py" . 30 12 categories
pdf_pages() {  # HTML PDF: chromium's own A4 print of the page; prints its page count
  timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" --no-pdf-header-footer \
    --print-to-pdf="$2" "file://$1" > /dev/null 2>> chromium.err \
    || { echo "FAILED: chromium could not print $1" >&2; cat chromium.err >&2; exit 1; }
  pdfinfo "$2" | sed -n 's/^Pages: *//p'
}
dump_dom() {  # HTML: the DOM chromium makes of the page
  timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
    --dump-dom "file://$1" 2>> chromium.err || { echo "FAILED: chromium could not load $1" >&2; exit 1; }
}
# read_tables DOM: the page's h1 and, per table class, each row's cells.
read_tables() {
  python3 - "$1" <<'PY'
import sys
from html.parser import HTMLParser

class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.h1, self.in_h1, self.tables, self.row, self.cell, self.heading, self.in_h3 = "", False, [], None, None, "", False
        self.prizes, self.in_li = {}, False
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "h1": self.in_h1 = True
        if tag == "h3": self.in_h3, self.heading = True, ""
        if tag == "table": self.tables.append((attrs.get("class"), self.heading, []))
        if tag == "tr": self.row = []
        if tag in ("td", "th") and self.row is not None: self.cell = ""
        if tag == "li": self.in_li = True; self.prizes.setdefault(self.heading, []).append("")
    def handle_endtag(self, tag):
        if tag == "h1": self.in_h1 = False
        if tag == "h3": self.in_h3 = False
        if tag in ("td", "th") and self.cell is not None: self.row.append(self.cell.strip()); self.cell = None
        if tag == "tr" and self.row is not None: self.tables[-1][2].append(self.row); self.row = None
        if tag == "li": self.in_li = False
    def handle_data(self, data):
        if self.in_h1: self.h1 += data
        if self.in_h3: self.heading += data
        if self.cell is not None: self.cell += data
        if self.in_li: self.prizes[self.heading][-1] += data

page = Page()
page.feed(open(sys.argv[1], encoding="utf-8").read())
print("h1:", page.h1)
for kind, heading, rows in page.tables:
    for row in rows: print("%s %s: %s" % (kind, heading, "|".join(row)))
for heading, names in page.prizes.items(): print("prijs %s: %s" % (heading, " / ".join(names)))
PY
}

# While the race runs the page is a standing; after the end, the results.
echo "2026-12-20 23:00:00" > "$work/faketime"
faked "$admin" export html running.html
dump_dom "$work/thirty/running.html" > running.dom
read_tables running.dom > running.txt
check "during the race: the heading says Stand, and no prizes yet" \
  "h1: 12 uur van Zeist – Stand 20 december 2026, 19:00 – 21 december 07:00 0" \
  "$(head -n 1 running.txt) $(grep -c '^prijs' running.txt || true)"
echo "2026-12-21 08:00:00" > "$work/faketime"
faked "$admin" jury penalty a 1 --force --yes > /dev/null
faked "$admin" jury withdraw c --force --yes > /dev/null
faked "$admin" jury withdraw j --force --yes > /dev/null
faked "$admin" export html results.html
dump_dom "$work/thirty/results.html" > results.dom
read_tables results.dom > tables.txt
check "after the end: the heading says Uitslag" "h1: 12 uur van Zeist – Uitslag 20 december 2026, 19:00 – 21 december 07:00" \
  "$(head -n 1 tables.txt)"
# Rood & <Wit> (first of gemengd) and Blue Team 2 (fourth of heren) are
# withdrawn: no place in their category, the next team takes it.
check "the category tables: the jury's marks, no category place for a withdrawn team" \
'categorie heren: 1|De Snelle Hazen|113 (straf -1)|1
categorie heren: |Blue Team 2|71 (teruggetrokken)|10
categorie heren: 4|Atletiek '"'"'78 2|63|13
categorie gemengd: |Rood & <Wit>|101 (teruggetrokken)|3
categorie gemengd: 1|Nachtuilen|86|6
categorie gemengd: 2|De Snelle Hazen 2|74|9' \
  "$(grep -E '^categorie (heren: (1|4)?\||gemengd: (\||1\||2\|))' tables.txt)"
check "the prizes: the first three overall and of each category, passing over the withdrawn team" \
'prijs Totaal: De Snelle Hazen 113 ronden / Blue Team 107 ronden / Café Zürich 95 ronden
prijs heren: De Snelle Hazen 113 ronden / Café Zürich 95 ronden / Groen Licht 82 ronden
prijs dames: Blue Team 107 ronden / Atletiek '"'"'78 90 ronden / De Trage Slakken 78 ronden
prijs gemengd: Nachtuilen 86 ronden / De Snelle Hazen 2 74 ronden / Café Zürich 2 66 ronden' \
  "$(grep '^prijs' tables.txt)"
# The laps per hour: a row a team, and each team's hours add up to the laps it ran.
faked "$admin" export laps laps.csv
faked "$admin" export hours hours.csv
check "the laps per hour in the page and in the CSV: each team's hours add up to its counted laps" "30 30 same" \
  "$(python3 - tables.txt hours.csv laps.csv <<'PY'
import collections, csv, sys
page = [line.rstrip("\n").split(": ", 1)[1].split("|") for line in open(sys.argv[1]) if line.startswith("per-uur ") and "|Naam|" not in line]
hours = list(csv.reader(open(sys.argv[2], encoding="utf-8")))
laps = collections.Counter(row[1] for row in list(csv.reader(open(sys.argv[3], encoding="utf-8")))[1:])
assert hours[0] == ["plaats", "naam"] + ["uur %d" % h for h in range(1, 13)], hours[0]
agree = all(sum(int(n) for n in row[2:]) == laps[row[1]] and len(row) == 14 for row in page)
agree = agree and [row for row in page] == hours[1:]
print(len(page), len(hours) - 1, "same" if agree else "different")
PY
)"
check "export laps: each lap's date and time sort as its race time does" "yes 2026-12-20 19:05:30 2026-12-21 06:59:30" \
  "$(python3 - laps.csv <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding="utf-8")))[1:]
race = lambda row: [int(x) for x in row[4].split(":")]
same = sorted(rows, key=lambda row: row[3]) == sorted(rows, key=race)
print("yes" if same else "no", min(row[3] for row in rows), max(row[3] for row in rows))
PY
)"
check "30 teams with categories print on at most two A4 pages" "2" "$(pdf_pages "$work/thirty/results.html" results.pdf)"
check "the results print on A4" "(A4)" "$(pdfinfo results.pdf | grep -o "(A4)")"

# The start list for the volunteer at the keyboard: each key with its team and category, on one page.
faked "$admin" export start start.html
dump_dom "$work/thirty/start.html" > start.dom
read_tables start.dom > start.txt
check "the start list: every key in key order with its team and category" \
'startlijst : Toets|Team|Categorie
startlijst : A|Rood & <Wit> 4|gemengd
startlijst : a|De Snelle Hazen|heren
startlijst : c|Rood & <Wit>|gemengd
~ 31' "$(sed -n '2,3p;7p;9p' start.txt; echo "~ $(grep -c '^startlijst' start.txt)")"
check "the start list prints on one A4 page" "1 (A4)" "$(pdf_pages "$work/thirty/start.html" start.pdf) $(pdfinfo start.pdf | grep -o "(A4)")"
# Large enough to read beside the keyboard: on paper every key is over 20 pt
# tall and every team's first word over 15 pt (this text's 10 pt is about 14).
check "the start list: the keys and the names large on paper" "30 keys over 20 pt, 30 names over 15 pt" \
  "$(pdftotext -bbox start.pdf - | python3 -c '
import re, sys
words = [(float(x1), float(y2) - float(y1), (float(y1) + float(y2)) / 2, w) for x1, y1, y2, w in
         re.findall(r"<word xMin=\"([\d.]+)\" yMin=\"([\d.]+)\" xMax=\"[\d.]+\" yMax=\"([\d.]+)\">([^<]*)</word>", sys.stdin.read())]
# The columns: the keys where key "a" is, the names where the first word right of it on its line is.
key_x, _, key_y, _ = [word for word in words if word[3] == "a"][0]
name_x = min(x for x, _, y, _ in words if x > key_x + 5 and abs(y - key_y) < 3)
keys = [h for x, h, _, _ in words if x == key_x]
names = [h for x, h, _, _ in words if x == name_x]
print("%d keys over 20 pt, %d names over 15 pt" % (sum(h > 20 for h in keys), sum(h > 15 for h in names)))
')"
check "the pages ask for nothing from elsewhere" "0" "$(cat results.html start.html | grep -cE '<script|<link|<img|@import|url\(' || true)"

e2e_finish
