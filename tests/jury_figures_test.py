#!/usr/bin/env python3
"""Averages, ties and the guard for every kind of lap, on the real programs.

A table of races, each in a directory of its own: keys counted by a headless
board and the jury's decisions made through its socket. For each race,
kavrol.dat (figures and order), `export csv`'s average and lapboard-web's
averageLap must say what the rules say: the jury's penalty and bonus laps
count for the order, never as timed laps; the average is the timed laps'
time over their number, from the start or from the team's addition; a
penalty or bonus gives a team its count at the decision's instant; no lap is
shorter than the guard, whoever adds it. A decision that would break the
guard is refused with a clear message and leaves the journal as it was.

Usage: jury_figures_test.py LAPBOARD LAPBOARD-ADMIN LAPBOARD-WEB
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
from harness import faketime_env, get_json, journal_lines, replace, start_web, stop, wait_until  # noqa: E402

LAPBOARD, ADMIN, WEB = (os.path.abspath(p) for p in sys.argv[1:4])
work = tempfile.mkdtemp(prefix="lapboard-jury-figures-")
TEAMS = "a,Alfa\nb,Bravo\nc,Charlie\n"


def set_clock(clock_file, clock):
    """`clock` as "UU:MM:SS" or "UU:MM:SS.mmm" on 2026-12-20, UTC."""
    replace(os.path.dirname(clock_file), os.path.basename(clock_file), "2026-12-20 %s\n" % clock)


class Race:
    def __init__(self, name):
        self.dir = os.path.join(work, name)
        os.mkdir(self.dir)
        self.clock = os.path.join(work, name + ".faketime")
        self.journal = os.path.join(self.dir, "kavrol.log")
        self.board = None

    def env(self):
        return faketime_env(self.clock, LOGNAME="jury")

    def admin(self, *args):
        r = subprocess.run([ADMIN] + list(args), cwd=self.dir, env=self.env(), capture_output=True, timeout=30,
                           stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def prepare(self):
        set_clock(self.clock, "09:30:00")
        with open(os.path.join(self.dir, "teams.csv"), "w") as f:
            f.write(TEAMS)
        status, out, err = self.admin("new", "teams.csv", "--start", "10:00")
        assert status == 0, err
        set_clock(self.clock, "10:00:01")
        self.board = subprocess.Popen([LAPBOARD], cwd=self.dir, env=self.env(), stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until("the board's socket", lambda: os.path.exists(os.path.join(self.dir, "kavrol.sock")))

    def key(self, clock, k):
        set_clock(self.clock, clock)
        before = len(journal_lines(self.journal))
        self.board.stdin.write(k.encode("latin-1"))
        self.board.stdin.flush()
        wait_until("the journal line of %r" % k, lambda: len(journal_lines(self.journal)) > before)

    def jury(self, clock, *args):
        set_clock(self.clock, clock)
        return self.admin("jury", *args, "--yes", "--reason", "test")

    def stop(self):
        self.board.stdin.close()
        self.board.wait(timeout=10)


def standings(race):
    """kavrol.dat's teams in order: (key, laps, fastest, slowest, mark)."""
    rows = []
    for line in open(os.path.join(race.dir, "kavrol.dat"), encoding="latin-1").read().split("\n")[1:]:
        if line:
            k, _, laps, fastest, slowest, mark, _ = line.split("%")
            rows.append((k, int(laps), int(fastest), int(slowest), int(mark)))
    return rows


def csv_averages(race):
    status, out, err = race.admin("export", "csv")
    assert status == 0, err
    lines = out.strip().split("\n")
    header = lines[0].split(",")
    rows = [line.split(",") for line in lines[1:]]
    # Each team's name begins with its key, in capitals.
    return {r[header.index("naam")][0].lower(): r[header.index("gemiddeld")] for r in rows}


def mss(seconds):
    return "%d:%02d" % (seconds // 60, seconds % 60)


# Each race: its steps, then kavrol.dat's order and figures, and each team's
# average in seconds (None: no average), and where it matters the records of
# its keys (time of day, event). A step is ("key", clock, key) or
# ("jury", clock, args...) that must be recorded.
N = 99999
RACES = [
    ("a team added mid-race is averaged from its addition",
     [("jury", "10:25:00", "team", "x", "Xray"), ("key", "10:32:00", "x"), ("key", "10:39:00", "x")],
     [("x", 2, 420, 420, 2340), ("a", 0, N, 0, 0), ("b", 0, N, 0, 0), ("c", 0, N, 0, 0)],
     {"x": 420, "a": None}),
    ("a team added mid-race has no lap mark before its first lap",
     [("jury", "10:25:00", "team", "x", "Xray")],
     [("a", 0, N, 0, 0), ("b", 0, N, 0, 0), ("c", 0, N, 0, 0), ("x", 0, N, 0, 0)],
     {"x": None}),
    ("a team added after an addition taken back keeps its number, its laps and its name",
     [("jury", "10:20:00", "team", "x", "Xray"), ("jury", "10:25:00", "team", "y", "Yankee"),
      ("key", "10:32:00", "y"), ("jury", "10:33:00", "revoke", "1"), ("jury", "10:34:00", "rename", "y", "Yoyo"),
      ("key", "10:39:00", "y")],
     [("y", 2, 420, 420, 2340), ("a", 0, N, 0, 0), ("b", 0, N, 0, 0), ("c", 0, N, 0, 0)],
     {"y": 420}),
    ("an addition brought back by a revoke of its revoke, and one added meanwhile, both count",
     [("jury", "10:20:00", "team", "x", "Xray"), ("jury", "10:21:00", "revoke", "1"),
      ("jury", "10:22:00", "team", "y", "Yankee"), ("jury", "10:23:00", "revoke", "2"), ("key", "10:30:00", "x"),
      ("key", "10:31:00", "y")],
     [("x", 1, 600, 600, 1800), ("y", 1, 540, 540, 1860), ("a", 0, N, 0, 0), ("b", 0, N, 0, 0), ("c", 0, N, 0, 0)],
     {"x": 600, "y": 540}),
    ("a bonus is no timed lap",
     [("key", "10:30:00", "a"), ("jury", "10:31:00", "bonus", "a", "3")],
     [("a", 4, 1800, 1800, 1800), ("b", 0, N, 0, 0), ("c", 0, N, 0, 0)],
     {"a": 1800}),
    ("a penalty is no timed lap",
     [("key", "10:30:00", "a"), ("jury", "10:31:00", "penalty", "a", "1")],
     [("b", 0, N, 0, 0), ("c", 0, N, 0, 0), ("a", 0, 1800, 1800, 1800)],
     {"a": 1800}),
    ("below 0 laps the average is still the timed laps'",
     [("key", "10:10:00", "a"), ("jury", "10:11:00", "penalty", "a", "3")],
     [("b", 0, N, 0, 0), ("c", 0, N, 0, 0), ("a", -2, 600, 600, 600)],
     {"a": 600}),
    ("only bonus laps: no average",
     [("jury", "10:11:00", "bonus", "a", "2")],
     [("a", 2, N, 0, 0), ("b", 0, N, 0, 0), ("c", 0, N, 0, 0)],
     {"a": None}),
    ("a bonus gives the count at the decision's instant",
     [("key", "10:10:00", "c"), ("key", "10:20:00", "c"), ("jury", "10:25:00", "bonus", "b", "2"),
      ("key", "10:26:00", "a"), ("key", "10:30:00", "a")],
     [("c", 2, 600, 600, 1200), ("b", 2, N, 0, 0), ("a", 2, 240, 1560, 1800)],
     {"c": 600, "b": None, "a": 900}),
    ("a penalty gives the count at the decision's instant",
     [("key", "10:05:00", "b"), ("key", "10:08:00", "b"), ("key", "10:10:00", "a"), ("key", "10:12:00", "b"),
      ("key", "10:20:00", "a"), ("jury", "10:40:00", "penalty", "b", "1")],
     [("a", 2, 600, 600, 1200), ("b", 2, 180, 300, 720), ("c", 0, N, 0, 0)],
     {"a": 600, "b": 240}),
    ("an added team's guard counts from its addition's own instant",
     [("jury", "10:04:20.549", "team", "x", "Xray"), ("key", "10:04:30.076", "x"), ("key", "10:04:30.600", "x")],
     [("x", 1, 10, 10, 270), ("a", 0, N, 0, 0), ("b", 0, N, 0, 0), ("c", 0, N, 0, 0)],
     {"x": 10}, [("10:04:30.076", "guard"), ("10:04:30.600", "lap")]),
]

# Decisions that would give a lap shorter than the guard: refused, the journal unchanged.
REFUSED = [
    ("a jury lap at the start", [], ("add", "a", "+00:00:00")),
    ("a jury lap 9 s after the start", [], ("add", "a", "10:00:09")),
    ("a jury lap before an added team's addition", [("jury", "10:20:00", "team", "x", "Xray")],
     ("add", "x", "10:15:00")),
    ("a lap moved to a team added after it",
     [("key", "10:10:00", "a"), ("jury", "10:20:00", "team", "x", "Xray")], ("move", "a", "1", "x")),
]

# Within the guard of a lap the team has counted, a jury lap is no lap of its
# own: it is recorded as a press of that lap, as a second place's press is,
# and the team keeps one lap.
MERGED = [
    ("a jury lap at a press's own second", [("key", "10:10:00", "a")], ("add", "a", "10:10:00")),
    ("a jury lap 9 s before a press", [("key", "10:10:00", "a")], ("add", "a", "10:09:51")),
    ("a jury lap 9 s after a press", [("key", "10:10:00", "a")], ("add", "a", "10:10:09")),
]

# And their neighbours just outside the guard are recorded.
ACCEPTED = [
    ("a jury lap 10 s after the start", [], ("add", "a", "10:00:10")),
    ("a jury lap 10 s before a press", [("key", "10:10:00", "a")], ("add", "a", "10:09:50")),
    ("a jury lap 10 s after a press", [("key", "10:10:00", "a")], ("add", "a", "10:10:10")),
    ("a lap moved to a team added before it",
     [("jury", "10:05:00", "team", "x", "Xray"), ("key", "10:10:00", "a")], ("move", "a", "1", "x")),
]


def run_steps(race, steps):
    for step in steps:
        if step[0] == "key":
            race.key(step[1], step[2])
        else:
            status, out, err = race.jury(step[1], *step[2:])
            assert status == 0 and "vastgelegd" in out, (step, out, err)


def key_records(race):
    """The journal's records of keys: (time of day, event)."""
    return [(line.split("\t")[0][11:23], line.split("\t")[2]) for line in journal_lines(race.journal)
            if line.split("\t")[2] in ("lap", "guard")]


for number, (what, steps, expected, averages, *keys) in enumerate(RACES):
    race = Race("race%d" % number)
    race.prepare()
    try:
        run_steps(race, steps)
    finally:
        race.stop()
    check(what + ": kavrol.dat", expected, standings(race))
    if keys:
        check(what + ": the keys' records", keys[0], key_records(race))
    got = csv_averages(race)
    check(what + ": export csv's average", {k: mss(v) if v is not None else "" for k, v in averages.items()},
          {k: got.get(k) for k in averages})
    server = start_web(WEB, work, race.dir, env=race.env())
    try:
        teams = get_json(server.port, "/standings.json")["teams"]
        web = {chr(int(t["key"], 16)): t["averageLap"] for t in teams}
        check(what + ": lapboard-web's averageLap", averages, {k: web.get(k) for k in averages})
    finally:
        stop([server.process])

for number, (what, steps, decision) in enumerate(REFUSED + ACCEPTED):
    refused = number < len(REFUSED)
    race = Race("guard%d" % number)
    race.prepare()
    try:
        run_steps(race, steps)
        before = open(race.journal, "rb").read()
        status, out, err = race.jury("10:50:00", *decision)
        after = open(race.journal, "rb").read()
    finally:
        race.stop()
    if refused:
        check(what + ": refused, saying why", (2, True), (status, "korter dan 10 s" in err))
        check(what + ": the journal unchanged", before, after)
    else:
        check(what + ": recorded", (0, True), (status, "vastgelegd" in out))

for number, (what, steps, decision) in enumerate(MERGED):
    race = Race("merged%d" % number)
    race.prepare()
    try:
        run_steps(race, steps)
        status, out, err = race.jury("10:50:00", *decision)
    finally:
        race.stop()
    check(what + ": recorded as a press of the lap counted", (0, True, True),
          (status, "vastgelegd" in out, "al geteld" in out))
    check(what + ": the team keeps one lap", [1], [laps for k, laps, *_ in standings(race) if k == "a"])

finish("all jury figure checks passed")
