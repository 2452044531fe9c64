#!/usr/bin/env python3
"""The jury's table on the real programs: every kind of decision, made with
lapboard-admin through the running board's socket while a headless board
counts keys, and with no board running; the two night scenarios (a key of
the wrong team put right with F5 on the board, laps written on paper during
a power cut entered at their real times); and bad input refused with
nothing changed. Between them: one numbering of each team's laps in `laps`
and the jury's lap numbers after every kind of decision; F5 and the jury's
add and move within the guard of a counted lap merged with it; a "-" after
a jury add taking nothing back. At the end kavrol.dat, verify, laps, export
laps and lapboard-web's /teams/KK must equal an independent model.

Usage: jury_test.py LAPBOARD LAPBOARD-ADMIN LAPBOARD-WEB
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
from harness import faketime_env, get, get_json, journal_lines, set_faketime, start_web, stop, wait_until  # noqa: E402

LAPBOARD, ADMIN, WEB = (os.path.abspath(p) for p in sys.argv[1:4])
work = tempfile.mkdtemp(prefix="lapboard-jury-")
race = os.path.join(work, "race")
os.mkdir(race)
journal = os.path.join(race, "kavrol.log")
clock_file = os.path.join(work, "faketime")
START = 10 * 3600


def seconds(clock):
    h, m, s = (int(x) for x in clock.split(":"))
    return h * 3600 + m * 60 + s


def set_clock(clock):
    set_faketime(clock_file, seconds(clock))


def env():
    return faketime_env(clock_file, LOGNAME="jury")


def admin(*args):
    r = subprocess.run([ADMIN] + list(args), cwd=race, env=env(), capture_output=True, timeout=30,
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


class Board:
    """A headless board reading its keys from a pipe."""

    def start(self):
        self.process = subprocess.Popen([LAPBOARD], cwd=race, env=env(), stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until("the board's socket", lambda: os.path.exists(os.path.join(race, "kavrol.sock")))

    def keys(self, text):
        before = len(journal_lines(journal))
        self.process.stdin.write(text.encode("latin-1"))
        self.process.stdin.flush()
        wait_until("the journal line of %r" % text, lambda: len(journal_lines(journal)) > before)

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


# --- the model: the race's figures from what was counted and decided ---------

class Team:
    def __init__(self, key, name, position, table_instant, base_mark=0):
        self.key, self.name, self.position, self.table_instant = key, name, position, table_instant
        self.base_mark, self.laps, self.adjust, self.withdrawn = base_mark, [], 0, False

    def figures(self):
        laps, fastest, slowest, mark = 0, 99999, 0, self.base_mark
        for instant in sorted(self.laps):
            t = (instant - START * 1000) // 1000 - mark
            fastest, slowest, mark, laps = min(fastest, t), max(slowest, t), (instant - START * 1000) // 1000, laps + 1
        return laps + self.adjust, fastest, slowest, mark

    def listed(self):
        rows, mark = [], self.base_mark
        for n, instant in enumerate(sorted(self.laps)):
            m = (instant - START * 1000) // 1000
            rows.append((n + 1, m, m - mark))
            mark = m
        return rows


class Model:
    def __init__(self, teams):
        self.teams = [Team(k, n, i, -1) for i, (k, n) in enumerate(teams)]

    def team(self, key):
        return next(t for t in self.teams if t.key == key)

    def order(self):
        return sorted(self.teams, key=lambda t: (-t.figures()[0], max(t.laps) if t.laps else t.table_instant,
                                                 t.position))

    def press(self, clock, key):
        now = seconds(clock) * 1000
        for t in [t for t in self.teams if t.key == key]:
            last = max(t.laps) if t.laps else START * 1000 + t.base_mark * 1000
            if not t.withdrawn and now - last >= 10000 and now >= START * 1000:
                t.laps.append(now)

    def standings(self):
        text = "%d%%\n" % START
        for t in self.order():
            text += "%s%%%s%%%d%%%d%%%d%%%d%%\n" % ((t.key, t.name) + t.figures())
        return text


def decide(*args):
    status, out, err = admin("jury", *args, "--yes", "--reason", "test")
    ok = status == 0 and "vastgelegd" in out
    if not ok:
        print(out, err)
    return ok


def numbered_laps(k):
    """The numbered lines of `laps K`: (number, race seconds), as listed."""
    status, out, err = admin("laps", k)
    rows = []
    for line in out.split("\n"):
        words = line.split()
        if len(words) >= 4 and words[0] == "ronde" and words[1].lstrip("-").isdigit():
            h, m, s = (int(x) for x in words[3].split(":"))
            rows.append((int(words[1]), h * 3600 + m * 60 + s))
    return rows


# --- the race ---------------------------------------------------------------

set_clock("09:30:00")
open(os.path.join(race, "teams.csv"), "w").write("a,Alfa\nb,Bravo\nj,Juliet\nh,Hotel\n")
status, out, err = admin("new", "teams.csv", "--start", "10:00")
assert status == 0, err
model = Model([("a", "Alfa"), ("b", "Bravo"), ("j", "Juliet"), ("h", "Hotel")])
board = Board()
set_clock("10:00:01")
board.start()


def key(clock, k):
    set_clock(clock)
    board.keys(k)
    model.press(clock, k)


key("10:10:00", "a")
key("10:11:00", "b")
key("10:20:00", "a")

# The first night scenario: j pressed for Hotel's lap, h pressed 16 s later.
key("10:21:00", "j")
key("10:21:16", "h")
set_clock("10:21:30")
board.keys("\0\x3fjh")  # F5, the wrong team's key, the right team's key
model.team("j").laps.remove(seconds("10:21:00") * 1000)
model.team("h").laps.append(seconds("10:21:00") * 1000)
check("F5 j h: the lap moved in the journal", True,
      "\tmovelap\tbord\tverkeerde%20toets\t3\t2026-12-20T10:21:00.000Z\t4" in open(os.path.join(race, "kavrol.log")).read())
check("and the late press taken out by the jury, through the running board", True, decide("remove", "h", "2"))
model.team("h").laps.remove(seconds("10:21:16") * 1000)
check("Hotel's lap keeps its real time", (1, 1260, 1260, 1260), model.team("h").figures())

# Every other kind of decision while the board counts.
set_clock("10:25:00")
check("a missed lap at its time of day", True, decide("add", "b", "10:18:00"))
model.team("b").laps.append(seconds("10:18:00") * 1000)
check("a missed lap at its race time", True, decide("add", "a", "+00:15:00"))
model.team("a").laps.append(seconds("10:15:00") * 1000)
check("a lap moved to another team", True, decide("move", "a", "1", "j"))
model.team("j").laps.append(model.team("a").laps.pop(model.team("a").laps.index(min(model.team("a").laps))))
check("a penalty lap", True, decide("penalty", "b", "1"))
model.team("b").adjust -= 1
check("a bonus of two laps", True, decide("bonus", "h", "2"))
model.team("h").adjust += 2
bonus_id = 7  # F5's move was decision 1, the removal 2, then these five
status, out, err = admin("jury", "team", "x", "Xray Laat", "--category", "gemengd", "--yes", "--reason", "test")
check("a team added mid-race, in a category: the board's answer names it", (0, True),
      (status, "vastgelegd door het scorebord: beslissing 8: team Xray Laat erbij" in out))
model.teams.append(Team("x", "Xray Laat", 4, seconds("10:25:00") * 1000, base_mark=1500))
status, out, err = admin("export", "csv")
check("the late team is in its category", True, ",Xray Laat,gemengd," in out)
check("a team renamed", True, decide("rename", "b", "Bravo Boys"))
model.team("b").name = "Bravo Boys"
before = open(os.path.join(race, "kavrol.log")).read()
status, out, err = admin("jury", "rename", "b", "Bravo Boys", "--yes")
check("a rename to the name it has is refused, and nothing journalled",
      (2, 'geweigerd: naam: is al "Bravo Boys"', before), (status, err.split("\n")[0], open(os.path.join(race, "kavrol.log")).read()))
key("10:31:00", "x")
key("10:32:00", "a")

# F5 obeys the guard: j pressed for Hotel, h pressed 1 s later. The moved lap
# falls within the guard of h's: it is a press of that lap, the earlier one
# times it, and Juliet's lap is still taken away.
key("10:33:00", "j")
key("10:33:01", "h")
set_clock("10:33:10")
board.keys("\0\x3fjh")
model.team("j").laps.remove(seconds("10:33:00") * 1000)
model.team("h").laps.remove(seconds("10:33:01") * 1000)
model.team("h").laps.append(seconds("10:33:00") * 1000)
check("F5 j h within the guard of h's lap: one lap for h, at the earlier press", [(1, 1260), (2, 1980)],
      numbered_laps("h"))
check("and Juliet's lap taken away", [(n, m) for n, m, _ in model.team("j").listed()], numbered_laps("j"))
check("a team withdrawn", True, decide("withdraw", "j"))
model.team("j").withdrawn = True
key("10:40:00", "j")
check("an earlier decision taken back", True, decide("revoke", str(bonus_id)))
model.team("h").adjust -= 2

# Bad input: a Dutch message, status 2, nothing changed.
before = open(os.path.join(race, "kavrol.log")).read()
for args, words in [(("add", "z", "10:30:00"), "geen team op deze toets"),
                    (("remove", "a", "99"), "heeft geen ronde 99"),
                    (("add", "a", "09:00:00"), "buiten de race"),
                    (("add", "a", "10:50:00"), "buiten de race"),
                    (("rename", "a", "\u540d\u524d"), "geweigerd"),
                    (("revoke", "99"), "geen beslissing met dat nummer"),
                    (("move", "a", "1", "a"), "al bij dat team"),
                    (("frobnicate", "a"), "gebruik"),
                    (("add", "a", "25:00"), "geen tijd")]:
    status, out, err = admin("jury", *args, "--yes")
    check("refused: jury %s" % " ".join(args), (2, True), (status, words in err))
check("a refusal changes nothing", before, open(os.path.join(race, "kavrol.log")).read())
status, out, err = admin("jury", "penalty", "a", "1")
check("no terminal: a question cannot be asked, --yes is needed", (2, True), (status, "--yes" in err))
board.stop()

# The second night scenario: a power cut, laps written on paper, entered at
# their real times once the board is back.
set_clock("10:58:00")
check("with no board running, lapboard-admin decides itself", True, decide("add", "a", "10:44:00"))
check("a second lap from the paper", True, decide("add", "a", "10:52:30"))
for t in ("10:44:00", "10:52:30"):
    model.team("a").laps.append(seconds(t) * 1000)
board.start()
key("11:01:00", "a")
board.stop()


# One numbering of a team's laps everywhere: `laps` lists every counted lap,
# the jury's and the moved ones included, once, in order of instants, numbered
# 1, 2, ...; a decision never numbers one; the jury names a lap by that number.
for t in model.teams:
    check("laps %s: the numbered list after every kind of decision" % t.key,
          [(n, m) for n, m, _ in t.listed()], numbered_laps(t.key))
set_clock("11:02:00")
for k, number in [("a", 2), ("a", 2), ("b", 1)]:
    listed = numbered_laps(k)
    check("jury remove %s %d: the lap `laps` shows as %d" % (k, number, number), True, decide("remove", k, str(number)))
    model.team(k).laps.remove(sorted(model.team(k).laps)[number - 1])
    check("after it, laps %s numbers the rest 1, 2, ..." % k,
          [(n, m) for n, m, _ in model.team(k).listed()], numbered_laps(k))
    check("and the lap removed was the one listed as %d" % number,
          [m for _, m in listed[:number - 1] + listed[number:]], [m for _, m in numbered_laps(k)])
# The jury's add and move obey the guard too: a lap within 10 s of one the
# team has counted is a press of it (an earlier one times it); 10 s apart is
# a lap of its own.
board.start()
key("11:03:00", "b")
key("11:03:04", "a")
board.stop()
set_clock("11:04:00")
b_lap = seconds("11:03:00") * 1000
for args, change, merged in [
        (("add", "b", "11:03:05"), lambda: None, True),
        (("add", "b", "11:02:56"), lambda: model.team("b").laps.__setitem__(model.team("b").laps.index(b_lap),
                                                                           b_lap - 4000), True),
        (("move", "a", str(len(model.team("a").laps)), "b"),
         lambda: model.team("a").laps.remove(seconds("11:03:04") * 1000), True),
        (("add", "b", "11:03:06"), lambda: model.team("b").laps.append(seconds("11:03:06") * 1000), False)]:
    status, out, err = admin("jury", *args, "--yes", "--reason", "test")
    check("jury %s: recorded, %s" % (" ".join(args), "merged" if merged else "a lap of its own"),
          (0, merged), (status, "al geteld door bord" in out))
    change()
    check("jury %s: b's laps after it" % " ".join(args), [(n, m) for n, m, _ in model.team("b").listed()],
          numbered_laps("b"))

# A place's "-" takes back only its own press: a lap the jury added is no
# press of the board's keyboard, and stays; the board's own lap before it
# is not its latest lap, so nothing is taken back.
set_clock("11:04:20")
check("the jury adds b's latest lap", True, decide("add", "b", "11:04:10"))
model.team("b").laps.append(seconds("11:04:10") * 1000)
board.start()
key("11:04:30", "-b")
board.stop()
check('"-b" after a jury add: the jury\'s lap stays', [(n, m) for n, m, _ in model.team("b").listed()],
      numbered_laps("b"))
undo = [l for l in journal_lines(journal) if "\tundo\t62\t" in l][-1]
check('"-b" after a jury add: journalled as taking nothing back', True, "\t-\t-" in undo)
set_clock("11:04:40")
check("the jury takes its own lap back", True, decide("remove", "b", str(len(model.team("b").laps))))
model.team("b").laps.remove(seconds("11:04:10") * 1000)

# A penalty larger than the laps run numbers no lap below 1: Xray's next lap is its 2nd.
check("a penalty of 3 on a team with one lap", True, decide("penalty", "x", "3"))
model.team("x").adjust -= 3
board.start()
key("11:05:00", "x")
board.stop()
check("laps x: the lap after the penalty is numbered 2", [(1, 1860), (2, 3900)], numbered_laps("x"))
set_clock("11:06:00")
check("and the jury names it as 2", True, decide("move", "x", "2", "h"))
model.team("h").laps.append(model.team("x").laps.pop())

# In the finish hour the race is still on: a lap after the end from the
# paper needs no --force.
set_clock("22:40:00")
check("the finish hour: a lap after the end, without --force", True, decide("add", "h", "22:30:00"))
model.team("h").laps.append(seconds("22:30:00") * 1000)

# After the race: a decision needs --force.
set_clock("23:30:00")
status, out, err = admin("jury", "penalty", "a", "1", "--yes")
check("a finished race: refused without --force", (2, True), (status, "--force" in err))
check("with --force it is recorded", True, decide("penalty", "a", "1", "--force"))
model.team("a").adjust -= 1

# Every reader agrees with the model.
set_clock("23:31:00")
board.start()
board.stop()
check("kavrol.dat is the model's standings", model.standings(),
      open(os.path.join(race, "kavrol.dat"), encoding="latin-1").read())
status, out, err = admin("verify")
check("verify: gelijk", (0, True), (status, out.startswith("gelijk")))
status, out, err = admin("export", "laps")
rows = {}
for line in out.strip().split("\n")[1:]:
    k, _, number, _, race_time, _ = line.split(",")
    h, m, s = (int(x) for x in race_time.split(":"))
    rows.setdefault(k, []).append((int(number), h * 3600 + m * 60 + s))
expected = {t.key: [(n, m) for n, m, _ in t.listed()] for t in model.teams if t.laps}
check("export laps: every lap at its place, numbered", expected, {k: sorted(v, key=lambda r: r[1]) for k, v in rows.items()})
status, out, err = admin("laps", "b")
check("laps shows the decisions", True, "beslissing" in out and "straf -1 ronde" in out)
status, out, err = admin("export", "csv")
check("export csv marks the penalty and the withdrawal", True, ",-1," in out and "teruggetrokken" in out)
status, out, err = admin("jury", "list")
check("jury list: every decision, the one taken back marked", True,
      out.count("\n") == 27 and out.count("[teruggenomen]") == 1)

# lapboard-web's /teams/KK.
server = start_web(WEB, work, race, env=env())
port = server.port
try:
    standings = get_json(port, "/standings.json")
    marks = {chr(int(t["key"], 16)): (t["adjustLaps"], t["withdrawn"]) for t in standings["teams"]}
    check("lapboard-web: the penalty and the withdrawal", {"a": (-1, False), "b": (-1, False), "j": (0, True),
                                                           "h": (0, False), "x": (-3, False)}, marks)
    page = get(port, "/")[2].decode()
    check("the page shows them beside the name", True, "Bravo Boys (straf -1)" in page and "(teruggetrokken)" in page)
    for t in model.teams:
        got = get_json(port, "/teams/%02x" % ord(t.key))
        check("lapboard-web /teams/%02x" % ord(t.key), [(n, m, lt) for n, m, lt in t.listed()],
              [(l["laps"], l["raceSeconds"], l["lapTime"]) for l in got["laps"]])
finally:
    stop([server.process])

finish("all jury checks passed")
