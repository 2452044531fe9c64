#!/usr/bin/env python3
"""lapboard-admin over a journal of more than 200,000 records: a race whose
keys were held down after every lap (a guard line every tenth of a second)
and whose jury decided once more at the end. Every command reads the whole
journal: `laps` lists the last laps, `export laps` exports them, `jury list`
lists the last decision, and `verify` answers "gelijk" only over the whole
of it (a kavrol.dat that lacks the last lap is "verschillend").

Usage: admin_long_journal_test.py LAPBOARD-ADMIN
"""
import atexit
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402

ADMIN = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="lapboard-long-journal-")
atexit.register(shutil.rmtree, work, True)
start = datetime.datetime(2026, 12, 20, 19, 0, 0, tzinfo=datetime.timezone.utc)


def instant(millis):
    moment = start + datetime.timedelta(milliseconds=millis)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000)


LAPS, HELD = 1440, 145  # laps a team, guard lines after each of team a's laps
lines = ["%s\t-7200\ttable\t--\t2\t%d\tnew\n" % (instant(-7200000), 19 * 3600),
         "%s\t-7200\tteam\t61\t1\t0\t99999\t0\t0\tAlfa\n" % instant(-7200000),
         "%s\t-7200\tteam\t62\t2\t0\t99999\t0\t0\tBravo\n" % instant(-7200000),
         "%s\t-7200\tstart\t--\t%d\t%s\tplan\n" % (instant(-7200000), 19 * 3600, instant(0)),
         "%s\t-120\topen\t--\n" % instant(-120000)]
for n in range(1, LAPS + 1):
    mark = 30 * n
    lines.append("%s\t%d\tlap\t61\t%d\t30\t1\n" % (instant(mark * 1000), mark, n))
    for h in range(1, HELD + 1):
        lines.append("%s\t%d\tguard\t61\t0\t1\n" % (instant(mark * 1000 + 50 * h), mark))
    b = mark + 15
    lines.append("%s\t%d\tlap\t62\t%d\t%d\t2\n" % (instant(b * 1000), b, n, 45 if n == 1 else 30))
# The jury's last decision, a bonus of one lap for Bravo.
lines.append("%s\t43230\tjury\t--\t1\tadjust\tjury\tlaatste%%20ronde\t2\t1\n" % instant(43230000))
records = len(lines)
assert records > 200000 + 1000, records
journal = "".join(lines)
last_a = (start + datetime.timedelta(seconds=30 * LAPS)).strftime("%H:%M:%S")
last_a_dated = (start + datetime.timedelta(seconds=30 * LAPS)).strftime("%Y-%m-%d %H:%M:%S")  # export laps dates a lap


def race(name, bravo_laps):
    directory = os.path.join(work, name)
    os.mkdir(directory)
    with open(os.path.join(directory, "kavrol.log"), "w", encoding="ascii") as f:
        f.write(journal)
    with open(os.path.join(directory, "kavrol.dat"), "w", encoding="ascii") as f:
        f.write("%d%%\n" % (19 * 3600))
        f.write("b%%Bravo%%%d%%30%%45%%%d%%\n" % (bravo_laps, 30 * LAPS + 15))
        f.write("a%%Alfa%%%d%%30%%30%%%d%%\n" % (LAPS, 30 * LAPS))
    return directory


def admin(directory, *args):
    r = subprocess.run([ADMIN] + list(args), cwd=directory, env=dict(os.environ, TZ="UTC", LOGNAME="jury"),
                       capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


whole = race("whole", LAPS + 1)
status, out, err = admin(whole, "laps", "a")
check("laps: read to its end, no warning", (0, ""), (status, err))
check("laps: Alfa's last lap, after record 200,000, is listed",
      True, re.search(r"ronde +%d +%s" % (LAPS, last_a), out) is not None)
check("laps: and counted", True, "%d ronden geteld in het logboek" % LAPS in out)
status, out, err = admin(whole, "laps", "b")
check("laps: the jury's last decision is listed at its place", True, "bonus +1" in out)
status, out, err = admin(whole, "jury", "list")
check("jury list: the last decision is listed", (0, True), (status, "laatste ronde" in out))
status, out, err = admin(whole, "export", "laps")
check("export laps: every lap of both teams, the last ones included",
      (0, 2 * LAPS, True),
      (status, sum(1 for line in out.splitlines() if line.startswith(("a,Alfa,", "b,Bravo,"))),
       "a,Alfa,%d,%s," % (LAPS, last_a_dated) in out))
status, out, err = admin(whole, "verify")
check("verify over the whole journal: gelijk", (0, True), (status, out.startswith("gelijk")))

# A kavrol.dat without the jury's last decision: only the whole journal tells.
behind = race("behind", LAPS)
status, out, err = admin(behind, "verify")
check("verify: a file without the journal's last record is not gelijk", (3, False),
      (status, out.startswith("gelijk")))
finish("lapboard-admin reads a journal of %d records whole" % records)
