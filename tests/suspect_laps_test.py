#!/usr/bin/env python3
"""Suspect laps for the jury, on lapboard-admin with a journal written as a
night with counting stations leaves it: `check` and `verify` list each lap
under half its team's median lap, each lap pressed at one place only just
after other places pressed that team, and each press journalled more than a
minute after its instant, with the `jury remove` line that takes it back.
Listing changes nothing: the files stay byte for byte and the statuses are
those of a clean race. The printed command does take the lap back.

Usage: suspect_laps_test.py LAPBOARD-ADMIN
"""
import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
from harness import faketime_env, set_faketime  # noqa: E402

ADMIN = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="lapboard-suspects-")
race = os.path.join(work, "race")
os.mkdir(race)
clock = os.path.join(work, "faketime")
RUN = "00000000000000a1"
DAY = "2026-12-20T"


def admin(*args):
    r = subprocess.run([ADMIN] + list(args), cwd=race, env=faketime_env(clock), capture_output=True, timeout=30,
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def rs(t):
    h, m, s = (int(x) for x in t.split(":"))
    return h * 3600 + m * 60 + s - 36000


def lap(t, key, team, station=None, seq=0):
    line = "%s%s.000Z\t%d\tlap\t%02x\t0\t0\t%d" % (DAY, t, rs(t), ord(key), team)
    return line + ("\t%s\t%s\t%d" % (station, RUN, seq) if station else "")


def dup(t, key, team, lap_time, station, seq):
    return "%s%s.000Z\t%d\tdup\t%02x\t%s%s.000Z\t%d\t%s\t%s\t%d" % (DAY, t, rs(t), ord(key), DAY, lap_time, team,
                                                                 station, RUN, seq)


journal = [
    "2026-12-20T09:30:00.000Z\t-1800\ttable\t--\t4\t36000\tnew",
    "2026-12-20T09:30:00.000Z\t-1800\tteam\t61\t1\t0\t99999\t0\t0\tAlfa",
    "2026-12-20T09:30:00.000Z\t-1800\tteam\t62\t2\t0\t99999\t0\t0\tBravo",
    "2026-12-20T09:30:00.000Z\t-1800\tteam\t63\t3\t0\t99999\t0\t0\tCharlie",
    "2026-12-20T09:30:00.000Z\t-1800\tteam\t64\t4\t0\t99999\t0\t0\tDelta",
    "2026-12-20T09:30:00.000Z\t-1800\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\tplan",
    "2026-12-20T10:00:01.000Z\t1\topen\t--",
    lap("10:10:00", "a", 1),
    lap("10:12:00", "b", 2),
    dup("10:12:02", "b", 2, "10:12:00", "Noord", 1),
    lap("10:20:00", "a", 1),
    # A station's press that reached the board five minutes late.
    lap("10:15:00", "c", 3, "Zuid", 1),
    lap("10:22:00", "b", 2),
    dup("10:22:01", "b", 2, "10:22:00", "Noord", 2),
    # One place only, 40 s after both places saw Bravo pass.
    lap("10:22:40", "b", 2, "Noord", 3),
    lap("10:30:00", "a", 1),
    lap("10:40:00", "a", 1),
    # A lap of 1:30 where Alfa's median is 10:00.
    lap("10:41:30", "a", 1),
    # Two presses of one place alone, 30 s apart: no other place saw Delta
    # (and two laps give no median): nothing to suspect.
    lap("10:42:00", "d", 4, "Zuid", 2),
    lap("10:42:30", "d", 4, "Zuid", 3),
    "2026-12-20T10:45:00.000Z\t2700\tclose\t--",
]
with open(os.path.join(race, "kavrol.log"), "w") as f:
    f.write("\n".join(journal) + "\n")
with open(os.path.join(race, "kavrol.dat"), "w") as f:
    f.write("36000%\na%Alfa%0%99999%0%0%\nb%Bravo%0%99999%0%0%\nc%Charlie%0%99999%0%0%\nd%Delta%0%99999%0%0%\n")
set_faketime(clock, 36000 + 3000)
status, out, err = admin("verify", "--repair")
assert status == 0, (out, err)


def snapshot():
    return {name: open(os.path.join(race, name), "rb").read() for name in ("kavrol.dat", "kavrol.log")}


SUSPECTS = [
    'verdacht: toets "a" (Alfa) ronde 5 om 10:41:30: 1:30, minder dan de helft van de mediaan 10:00; '
    'terugnemen: lapboard-admin jury remove a 5',
    'verdacht: toets "b" (Bravo) ronde 3 om 10:22:40: 0:40, minder dan de helft van de mediaan 10:00; '
    'terugnemen: lapboard-admin jury remove b 3',
    'verdacht: toets "b" (Bravo) ronde 3 om 10:22:40: alleen door Noord gedrukt, 0:40 na een ronde die andere '
    'plaatsen drukten; terugnemen: lapboard-admin jury remove b 3',
    'verdacht: toets "c" (Charlie) ronde 1 om 10:15:00: pas 5:00 na zijn tijd in het logboek; '
    'terugnemen: lapboard-admin jury remove c 1',
    "verdachte ronden: 3 (geteld zoals ze zijn; de jury beslist)",
]


def listed(out):
    return [line for line in out.split("\n") if line.startswith("verdacht")]


before = snapshot()
for command, first in [("check", "teams: 4"), ("verify", "gelijk: ")]:
    status, out, err = admin(command, "--strict")
    check(command + ": a clean race's status, no warning", (0, ""), (status, err))
    check(command + ": its own summary first", True, out.startswith(first))
    check(command + ": every suspect lap, why, and the jury's line", SUSPECTS, listed(out))
check("listing changes nothing", before, snapshot())

# The printed line takes the lap back; the rest stays listed.
command = shlex.split(SUSPECTS[3].split("terugnemen: ")[1])
status, out, err = admin(*command[1:], "--yes", "--reason", "test")
check("the printed jury line takes the lap back", (0, True), (status, "vastgelegd" in out))
status, out, err = admin("check")
check("after it, the others are still listed", SUSPECTS[:3] + ["verdachte ronden: 2 (geteld zoals ze zijn; de jury beslist)"],
      listed(out))

finish("all suspect lap checks passed")
