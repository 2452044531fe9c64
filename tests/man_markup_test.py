#!/usr/bin/env python3
"""The manual pages as a reader sees them carry no markup left over.

Each built page is rendered by groff as man(1) would, left-aligned so that
the only runs of spaces are the ones the text holds. scdoc's markup is
"_" and "*" around words; a lone "_" or "*" in the source opens a span that
swallows the character and shifts every later pair, so that the reader sees
"0-9  -" and "kavrol.stations_". Both show in the rendering:
- a word that begins or ends with "_" or "*" (a literal "_" or "*" standing
  alone is text, as in "letters, digits, _ or -");
- two spaces inside a line of running text, where a character went missing
  (after a sentence's end, a bullet or the indentation they are groff's own,
  and inside quotes they are the quoted text's).
The examples set as they are typed (scdoc's ``` blocks, groff's .nf) hold
no markup and are left out.

Usage: man_markup_test.py MAN-DIR (the build's man/, holding the *.gz pages)
"""
import gzip
import re
import subprocess
import sys
from pathlib import Path

pages = sorted(Path(sys.argv[1]).glob("*.[0-9].gz"))
failures = []

# What each check looks for in a line of the rendered text.
CHECKS = [
    ("a word with markup at its edge", re.compile(r"(?:^|[\s(\"'])[_*]+[^\s_*]|[^\s_*][_*]+(?=$|[\s).,;:\"'])"),
     lambda line: line),
    ("a character swallowed between two spaces", re.compile(r"[^\s.?!:•]  +(?=\S)"),
     lambda line: re.sub(r'"[^"]*"', '""', line)),
]


def rendered(page):
    roff = gzip.decompress(page.read_bytes()).decode("utf-8")
    source = re.sub(r"^\.nf$.*?^\.fi$", "", roff, flags=re.M | re.S).encode("utf-8")
    result = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-dAD=l", "-rLL=100n", "-P-cbou"], input=source,
                            capture_output=True, check=True)
    return result.stdout.decode("utf-8").splitlines()


if len(pages) < 5:
    failures.append(f"only {len(pages)} manual pages in {sys.argv[1]}")
for page in pages:
    lines = rendered(page)
    if len(lines) < 50:
        failures.append(f"{page.name}: only {len(lines)} lines rendered")
    # The first and last lines are groff's header and footer, spaced out on purpose.
    for number, line in enumerate(lines[1:-1], start=2):
        for what, pattern, looked_at in CHECKS:
            if pattern.search(looked_at(line.strip())):
                failures.append(f"{page.name} line {number}: {what}: {line.strip()}")

for failure in failures:
    print("FAILED: " + failure)
print(f"{len(pages)} pages read; {len(failures)} failed")
sys.exit(1 if failures else 0)
