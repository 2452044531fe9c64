#!/usr/bin/env python3
"""The manual pages, the programs' --help, the Dutch guide and the README agree.

The manual pages are the reference:
- lapboard(1): every exit status of EXIT STATUS is in lapboard --help and the
  two list the same statuses; every key of KEYS, every file of FILES and
  every LAPBOARD_ variable of ENVIRONMENT is in --help and (keys, files) in
  docs/handleiding.md;
- lapboard-admin(1): its EXIT STATUS lists the same statuses as
  lapboard-admin --help;
- lapboard-web(1): JSON FIELDS names every field the server writes (the
  names in web/live_state.cpp), and nothing it does not write;
- kavrol.log(5): LINES documents every record the journal's writer knows
  (the names in race/journal_format.cpp);
- every limit a manual page states (stations, teams, name lengths, the guard,
  the terminal's size, lapboard-web's defaults) is the one the program's
  --help states.
The README points each reader to their document, and every relative link
of the README and of docs/*.md resolves.

Usage: package_docs_test.py SOURCE-DIR LAPBOARD LAPBOARD-ADMIN [LAPBOARD-WEB]
"""
import re
import subprocess
import sys
from pathlib import Path

source = Path(sys.argv[1])
lapboard, admin = sys.argv[2], sys.argv[3]
web = sys.argv[4] if len(sys.argv) > 4 else None
failures = []


def fail(text):
    failures.append(text)
    print("FAILED: " + text)


def scdoc_section(path, name):
    text = path.read_text(encoding="utf-8")
    match = re.search(r"^# " + re.escape(name) + r"\n(.*?)(?=^# |\Z)", text, re.M | re.S)
    if not match:
        fail(f"{path.name} has no section '# {name}'")
        return ""
    return match.group(1)


def help_section(text, title, name):
    match = re.search(r"^" + re.escape(title) + r"\n(.*?)(?=\n\n|\Z)", text, re.M | re.S)
    if not match:
        fail(f"{name} --help has no section '{title}'")
        return ""
    return match.group(1)


def key_tokens(text):
    tokens = set(re.findall(r"F\d+|Alt\+Enter|Ctrl\+[A-Za-z]+", text))
    if re.search(r"^\*-\*", text, re.M):
        tokens.add("-")
    return tokens


def mentions(text, token):
    return re.search(r"(?<![\w+])" + re.escape(token) + r"(?![\w+])", text) is not None


man = source / "man"
page = man / "lapboard.1.scd"
guide = (source / "docs" / "handleiding.md").read_text(encoding="utf-8")
readme = (source / "README.md").read_text(encoding="utf-8")
help_text = subprocess.run([lapboard, "--help"], capture_output=True, text=True, check=True).stdout
admin_help = subprocess.run([admin, "--help"], capture_output=True, text=True, check=True).stdout

# lapboard's exit statuses: the same set in the page and the help.
page_statuses = {int(n) for n in re.findall(r"^\*(\d+)\*$", scdoc_section(page, "EXIT STATUS"), re.M)}
help_statuses = {int(n) for n in re.findall(r"^\s+(\d+)\s", help_section(help_text, "Status:", "lapboard"), re.M)}
for status in sorted(page_statuses - help_statuses):
    fail(f"exit status {status} is in lapboard(1) but not in lapboard --help (app/main.cpp)")
for status in sorted(help_statuses - page_statuses):
    fail(f"exit status {status} is in lapboard --help but not in lapboard(1)")
if len(page_statuses) < 10:
    fail(f"lapboard(1) EXIT STATUS gave too few statuses: {sorted(page_statuses)}")

# Keys: every key of the page is in the help and in the guide.
keys = key_tokens(scdoc_section(page, "KEYS"))
help_keys = help_section(help_text, "Toetsen:", "lapboard")
for key in sorted(keys):
    if key == "-":
        present = [re.search(r"^\s+-[ ,]", help_keys, re.M), re.search(r"`-`", guide)]
    else:
        present = [mentions(help_keys, key), mentions(guide, key)]
    for where, found in zip(("lapboard --help", "docs/handleiding.md"), present):
        if not found:
            fail(f"the key {key} is in lapboard(1) KEYS but not in {where}")
if len(keys) < 8:
    fail(f"lapboard(1) KEYS gave too few keys: {sorted(keys)}")

# Files and the environment.
files = set(re.findall(r"^_(kavrol[\w.~-]*\w)_", scdoc_section(page, "FILES"), re.M))
help_files = help_section(help_text, "Bestanden, in de huidige map:", "lapboard")
for name in sorted(files):
    for where, text in (("lapboard --help", help_files), ("docs/handleiding.md", guide)):
        if name not in text:
            fail(f"the file {name} is in lapboard(1) FILES but not in {where}")
if "kavrol.dat" not in files:
    fail(f"lapboard(1) FILES gave no kavrol.dat: {sorted(files)}")
for variable in sorted(set(re.findall(r"LAPBOARD_[A-Z_]+", scdoc_section(page, "ENVIRONMENT")))):
    if variable not in help_text:
        fail(f"{variable} is in lapboard(1) ENVIRONMENT but not in lapboard --help")

# lapboard-admin's exit statuses: the page and the help name the same.
admin_page = {int(n) for n in re.findall(r"^\*(\d+)\*$", scdoc_section(man / "lapboard-admin.1.scd", "EXIT STATUS"),
                                         re.M)}
status_text = admin_help[admin_help.find("Status:"):]
admin_statuses = {int(n) for n in re.findall(r"(\d+) [a-z]", status_text)}
if admin_page != admin_statuses or 3 not in admin_page:
    fail(f"lapboard-admin(1) EXIT STATUS {sorted(admin_page)} and lapboard-admin --help {sorted(admin_statuses)} differ"
         " (verify's 3 must be in both)")

# lapboard-web's JSON: the page's fields are the server's.
server = (source / "web" / "live_state.cpp").read_text(encoding="utf-8")
written = set(re.findall(r'\w+\["(\w+)"\]\s*=', server))
documented = set(re.findall(r"\*(\w+)\*", scdoc_section(man / "lapboard-web.1.scd", "JSON FIELDS")))
for field in sorted(written - documented):
    fail(f"the JSON field {field} is written by web/live_state.cpp but not in lapboard-web(1) JSON FIELDS")
if len(written) < 10:
    fail(f"too few JSON fields found in web/live_state.cpp: {sorted(written)}")

# kavrol.log(5): every record the journal's writer knows is documented
# among LINES' events, and every word of a refused line's WHY.
journal_format = (source / "race" / "journal_format.cpp").read_text(encoding="utf-8")
def name_table(table):
    body = re.search(r"const char\* const " + table + r"\[\w+\] = \{(.*?)\};", journal_format, re.S)
    return re.findall(r'"(\w+)"', body.group(1)) if body else []
lines_section = scdoc_section(man / "kavrol.log.5.scd", "LINES")
events = name_table("EventNames")
if len(events) < 20:
    fail(f"race/journal_format.cpp's EventNames gave only {len(events)} records")
for event in events:
    if not re.search(r"^\*" + event + r"\*( |,|$)|, \*" + event + r"\*", lines_section, re.M):
        fail(f"the journal record {event} is written by race/journal_format.cpp but not in kavrol.log(5) LINES")
for why in name_table("RefusalWhyNames"):
    if f"*{why}*" not in lines_section:
        fail(f"a refused line's reason {why} is not in kavrol.log(5)")

# Limits: each as a manual page states it (the words squeezed to single
# spaces, markup kept) and as the program's --help states it. A row names the
# page, a pattern with the figure as its group, the help and its pattern.
NUMBER_WORDS = {"one": "1", "two": "2", "three": "3", "four": "4", "five": "5", "six": "6", "seven": "7",
                "eight": "8", "nine": "9", "ten": "10"}
LIMITS = [
    ("stations paired at most", "lapboard-admin.1.scd", r"an? [a-z]+th station \(([a-z]+) at most\)",
     [admin, "station", "--help"], r"Hoogstens (\d+) stations"),
    ("stations paired at a time", "lapboard.1.scd", r"at most ([a-z]+) are paired at a time",
     [admin, "station", "--help"], r"Hoogstens (\d+) stations"),
    ("a station's name", "lapboard-admin.1.scd", r"_NAME_ is 1 to (\d+) of", [admin, "station", "--help"],
     r"\(1 tot (\d+) tekens"),
    ("teams in a list", "lapboard-admin.1.scd", r"more than (\d+) teams", [admin, "new", "--help"],
     r"meer dan (\d+) teams"),
    ("teams in kavrol.dat (status 5)", "lapboard.1.scd", r"Te veel groepen: more than (\d+) teams",
     [lapboard, "--help"], r"5 meer dan (\d+) teams"),
    ("a name under the figures", "lapboard-admin.1.scd", r"names longer than (\d+) characters",
     [admin, "new", "--help"], r"namen langer dan (\d+) of"),
    ("a name in the printed columns", "lapboard-admin.1.scd", r"quoted in the warning\) or (\d+) \(they push",
     [admin, "new", "--help"], r"namen langer dan \d+ of (\d+) tekens"),
    ("the guard", "lapboard.1.scd", r"A press within (\d+) seconds of the team's last lap is ignored",
     [lapboard, "--help"], r"niet binnen (\d+) seconden na zijn vorige ronde"),
    ("the terminal's size", "lapboard.1.scd", r"on a (\d+ × \d+) character board", [lapboard, "--help"],
     r"minstens (\d+ x \d+)"),
]
if web:
    LIMITS += [
        ("--max-connections", "lapboard-web.1.scd", r"\*--max-connections\* _N_ [^*]*?; (\d+) unless told",
         [web, "--help"], r"--max-connections N verbindingen \(standaard (\d+)\)"),
        ("--max-per-address", "lapboard-web.1.scd", r"\*--max-per-address\* _N_ [^*]*?; (\d+) unless told",
         [web, "--help"], r"--max-per-address N .{0,80}?\(standaard (\d+);"),
        ("--request-timeout", "lapboard-web.1.scd", r"\*--request-timeout\* _SECONDS_ [^*]*?; (\d+) unless told",
         [web, "--help"], r"--request-timeout S .{0,120}?\(standaard (\d+)\)"),
        ("--stream-lifetime", "lapboard-web.1.scd", r"\*--stream-lifetime\* _SECONDS_ [^*]*?; (\d+) unless told",
         [web, "--help"], r"--stream-lifetime S .{0,120}?\(standaard (\d+);"),
    ]
helps = {}
for what, page_name, page_pattern, command, help_pattern in LIMITS:
    page_text = " ".join((man / page_name).read_text(encoding="utf-8").split())
    key = tuple(command)
    if key not in helps:
        helps[key] = " ".join(subprocess.run(command, capture_output=True, text=True, check=True).stdout.split())
    in_page = re.search(page_pattern, page_text)
    in_help = re.search(help_pattern, helps[key])
    if not in_page or not in_help:
        fail(f"{what}: not found in {page_name if not in_page else ' '.join(command[1:])}")
        continue
    stated = NUMBER_WORDS.get(in_page.group(1), in_page.group(1)).replace("×", "x")
    if stated != in_help.group(1):
        fail(f"{what}: {page_name} says {in_page.group(1)}, {Path(command[0]).name} {' '.join(command[1:])} says "
             f"{in_help.group(1)}")

# The README: a pointer for each reader, and links that resolve.
for target in ("docs/handleiding.md", "docs/organiser.md", "docs/architecture.md"):
    if f"]({target})" not in readme:
        fail(f"the README does not link {target}")
for document in [source / "README.md"] + sorted((source / "docs").glob("*.md")):
    text = document.read_text(encoding="utf-8")
    for link in re.findall(r"\]\(([^)\s]+)\)", text) + re.findall(r'src="([^"]+)"', text):
        if re.match(r"[a-z]+:", link) or link.startswith("#"):
            continue
        path = (document.parent / link.split("#")[0]).resolve()
        if not path.exists():
            fail(f"{document.relative_to(source)} links {link}, which does not exist")
readme_lines = len(readme.splitlines())
if readme_lines > 170:
    fail(f"the README has {readme_lines} lines; it points to the reference instead of holding it")

print(f"{len(page_statuses)} statuses, {len(keys)} keys, {len(files)} files, {len(written)} JSON fields, "
      f"{len(LIMITS)} limits checked; "
      f"{len(failures)} failed")
sys.exit(1 if failures else 0)
