#!/usr/bin/env python3
"""The README, the manual pages, lapboard --help and the Dutch guide agree.

The README's tables are the reference: every exit status in its exit-status
table is in lapboard(1) and in --help, and those two list the same statuses;
every key of its key table, every file of its file table and every LAPBOARD_ variable is in
lapboard(1), in --help and (keys) in docs/handleiding.md. The pages and the
help may say more than the README, never less.

Usage: package_docs_test.py SOURCE-DIR LAPBOARD
"""
import re
import subprocess
import sys
from pathlib import Path

source = Path(sys.argv[1])
lapboard = sys.argv[2]
failures = []


def fail(text):
    failures.append(text)
    print("FAILED: " + text)


def markdown_table(text, first_header):
    """The first cells of the rows of the table whose header starts with first_header."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and cells[0] == first_header:
            rows = []
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                rows.append(row.strip().strip("|").split("|")[0].strip())
            return rows
    fail(f"README.md has no table headed '| {first_header} |'")
    return []


def scdoc_section(path, name):
    text = path.read_text(encoding="utf-8")
    match = re.search(r"^# " + re.escape(name) + r"\n(.*?)(?=^# |\Z)", text, re.M | re.S)
    if not match:
        fail(f"{path.name} has no section '# {name}'")
        return ""
    return match.group(1)


def help_section(text, title):
    match = re.search(r"^" + re.escape(title) + r"\n(.*?)(?=\n\n|\Z)", text, re.M | re.S)
    if not match:
        fail(f"lapboard --help has no section '{title}'")
        return ""
    return match.group(1)


def key_tokens(cell):
    tokens = re.findall(r"F\d+|Alt\+Enter|Ctrl\+[A-Za-z]+", cell)
    if re.search(r"`-`", cell):
        tokens.append("-")
    return tokens


def mentions(text, token):
    return re.search(r"(?<![\w+])" + re.escape(token) + r"(?![\w+])", text) is not None


readme = (source / "README.md").read_text(encoding="utf-8")
page = source / "man" / "lapboard.1.scd"
guide = (source / "docs" / "handleiding.md").read_text(encoding="utf-8")
help_text = subprocess.run([lapboard, "--help"], capture_output=True, text=True, check=True).stdout

# Exit statuses: the same set in all three.
readme_statuses = set()
for cell in markdown_table(readme, "Status"):
    readme_statuses.update(int(n) for n in re.findall(r"\d+", cell))
page_statuses = {int(n) for n in re.findall(r"^\*(\d+)\*$", scdoc_section(page, "EXIT STATUS"), re.M)}
help_statuses = {int(n) for n in re.findall(r"^\s+(\d+)\s", help_section(help_text, "Status:"), re.M)}
page_name, help_name = "lapboard(1) (man/lapboard.1.scd)", "lapboard --help (app/main.cpp)"
for name, statuses in ((page_name, page_statuses), (help_name, help_statuses)):
    for status in sorted(readme_statuses - statuses):
        fail(f"exit status {status} is in the README's table but not in {name}")
    for status in sorted(statuses - readme_statuses):
        print(f"note: exit status {status} is in {name} but not yet in the README's table")
for status in sorted(page_statuses ^ help_statuses):
    fail(f"exit status {status} is in only one of {page_name} and {help_name}")
if not readme_statuses:
    fail("the README's exit-status table lists no status")

# Keys: every key of the README's table is documented everywhere else.
keys = [t for cell in markdown_table(readme, "Key") for t in key_tokens(cell)]
page_keys = scdoc_section(page, "KEYS")
help_keys = help_section(help_text, "Toetsen:")
for key in keys:
    if key == "-":
        present = [re.search(r"^\*-\*", page_keys, re.M), re.search(r"^\s+-[ ,]", help_keys, re.M),
                   re.search(r"`-`", guide)]
    else:
        present = [mentions(page_keys, key), mentions(help_keys, key), mentions(guide, key)]
    for where, found in zip(("lapboard(1) KEYS", "lapboard --help", "docs/handleiding.md"), present):
        if not found:
            fail(f"the key {key} is in the README's key table but not in {where}")
if len(keys) < 5:
    fail(f"the README's key table gave too few keys: {keys}")

# Files and the environment.
files = [f for cell in markdown_table(readme, "File") for f in re.findall(r"kavrol[\w.~-]*\w", cell)]
page_files = scdoc_section(page, "FILES")
help_files = help_section(help_text, "Bestanden, in de huidige map:")
for name in files:
    for where, text in (("lapboard(1) FILES", page_files), ("lapboard --help", help_files),
                        ("docs/handleiding.md", guide)):
        if name not in text:
            fail(f"the file {name} is in the README's file table but not in {where}")
if "kavrol.dat" not in files:
    fail(f"the README's file table gave no kavrol.dat: {files}")
page_environment = scdoc_section(page, "ENVIRONMENT")
# Build options (-DLAPBOARD_...) are CMake's, not the environment's.
for variable in sorted(set(re.findall(r"(?<!-D)LAPBOARD_[A-Z_]+", readme))):
    if variable not in page_environment:
        fail(f"{variable} is in the README but not in lapboard(1) ENVIRONMENT")
    if variable not in help_text:
        fail(f"{variable} is in the README but not in lapboard --help")

if "docs/handleiding.md" not in readme:
    fail("the README does not link docs/handleiding.md")

print(f"{len(readme_statuses)} statuses, {len(keys)} keys, {len(files)} files checked; "
      f"{len(failures)} failed")
sys.exit(1 if failures else 0)
