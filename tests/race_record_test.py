#!/usr/bin/env python3
"""One race record, many readers: a table of journal scenarios on the real
programs, each under libfaketime in a directory of its own.

For each scenario the race is run key by key on the real scoreboard (every
run a restart), then disturbed as a race night disturbs it: a torn line, a
stop between a key's journal line and its save, a backup put back, a hand
edit, another race's journal, a "0%" file beside an earlier race's journal,
a kill at a first lap's save.
Before the board opens the race again, lapboard-admin (check, verify, laps,
export csv, export laps) and lapboard-web (/standings.json, /teams/KK) must
show what an independent model of the rules computes from the keys; after
the board has opened it, kavrol.dat must be the model's standings and
verify must say "gelijk".

Usage: race_record_test.py LAPBOARD LAPBOARD-ADMIN LAPBOARD-WEB
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
from harness import faketime_env, get_json, set_faketime, start_web, stop  # noqa: E402

LAPBOARD, ADMIN, WEB = (os.path.abspath(p) for p in sys.argv[1:4])
RACE_LENGTH, FINISH_OPEN, GUARD_MS, CORRECTION_MS = 43200, 3600, 10000, 5000
work = tempfile.mkdtemp(prefix="lapboard-record-")


def seconds(clock):
    day, _, tod = clock.rpartition(" ")
    h, m, s = (int(x) for x in tod.split(":"))
    return (int(day) if day else 0) * 86400 + h * 3600 + m * 60 + s


class Clock:
    def __init__(self, directory):
        self.file = os.path.join(directory, "..", os.path.basename(directory) + ".faketime")

    def set(self, clock):
        set_faketime(self.file, seconds(clock))

    def env(self):
        return faketime_env(self.file, LOGNAME="jury")


# --- the model: the rules, computed from the keys alone ---------------------

class Team:
    def __init__(self, key, name, laps=0, fastest=99999, slowest=0, mark=0, position=0):
        self.key, self.name, self.position = key, name, position
        self.base = (laps, fastest, slowest, mark)
        self.counted = []   # (instant ms, mark) since the base
        self.history = []   # laps before a hand edit: they count no more
        self.at_table = 0   # counted laps it had when its table was made

    def figures(self):
        laps, fastest, slowest, mark = self.base
        for _, m in self.counted:
            t = m - mark
            fastest, slowest, mark, laps = min(fastest, t), max(slowest, t), m, laps + 1
        return laps, fastest, slowest, mark

    def listed(self):
        """The team's numbered laps: (number, mark, lap time). Laps from
        before a hand edit of its figures count no more: they are not listed."""
        rows = []
        laps, _, _, mark = self.base
        for _, m in self.counted:
            laps += 1
            rows.append((laps, m, m - mark))
            mark = m
        return rows


class Model:
    def __init__(self, start_clock, teams):
        self.start = seconds(start_clock) * 1000 if start_clock else None
        self.start_time = seconds(start_clock) % 86400 if start_clock else 0
        self.teams = [Team(k, n, position=i) for i, (k, n) in enumerate(teams)]
        for t in self.teams:
            t.history_base = t.base
        self.armed = None

    def order(self):
        def rank(t):
            # The instant it reached its count: its last lap since the table, or the table.
            reached = t.counted[-1][0] if len(t.counted) > t.at_table else -1
            return (-t.figures()[0], reached, t.position)
        return sorted(self.teams, key=rank)

    def run(self, clock, keys):
        """One run of the board: a restart, then the keys at one instant."""
        now = seconds(clock) * 1000
        if self.start is None:  # a race that had not started starts when the board opens
            self.start = now
            self.start_time = (now // 1000) % 86400
        self.armed = None
        for key in keys:
            r = (now - self.start) // 1000
            armed = self.armed is not None and now - self.armed < CORRECTION_MS
            if key == "-":
                self.armed = None if armed else now
                continue
            for t in [t for t in self.order() if t.key == key]:
                laps, _, _, mark = t.figures()
                if armed:
                    if r <= RACE_LENGTH + FINISH_OPEN and r >= 0 and t.counted:
                        t.counted.pop()
                        t.at_table = min(t.at_table, len(t.counted))
                    continue
                if r > RACE_LENGTH + FINISH_OPEN or (r > RACE_LENGTH and mark > RACE_LENGTH) or r < 0:
                    continue
                last = t.counted[-1][0] if t.counted else self.start + t.base[3] * 1000
                if now - last < GUARD_MS:
                    continue
                t.counted.append((now, r))
            self.armed = None

    def standings(self):
        text = "%d%%\n" % self.start_time
        for t in self.order():
            text += "%s%%%s%%%d%%%d%%%d%%%d%%\n" % ((t.key, t.name) + t.figures())
        return text

    def take_over(self, text):
        """A hand edit: the file's teams, in its order; a team whose figures
        stayed keeps its laps, one whose figures changed starts from them."""
        lines = text.strip("\n").split("\n")
        teams = []
        for i, line in enumerate(lines[1:]):
            key, name, laps, fastest, slowest, mark = line[0], *line[2:].split("%")[:5]
            figures = (int(laps), int(fastest), int(slowest), int(mark))
            old = next((t for t in self.teams if t.key == key and t.figures() == figures), None) or \
                next((t for t in self.teams if t.key == key and t.name == name), None)
            team = Team(key, name, *figures, position=i)
            team.history_base = team.base
            if old is not None and old.figures() == figures:
                team.base, team.counted, team.history, team.history_base = old.base, old.counted, old.history, old.history_base
            elif old is not None:
                team.history, team.history_base = old.history + old.counted, old.history_base
            team.at_table = len(team.counted)
            teams.append(team)
        self.teams = teams


# --- the programs ----------------------------------------------------------

def board(directory, clock, keys=""):
    result = subprocess.run([LAPBOARD], input=keys.encode("latin-1"), cwd=directory, env=clock.env(),
                            capture_output=True, timeout=30)
    return result.returncode, result.stderr.decode("utf-8", "replace")


def admin(directory, clock, *args):
    result = subprocess.run([ADMIN] + list(args), cwd=directory, env=clock.env(), capture_output=True, timeout=30)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def web_view(directory, clock, keys):
    server = start_web(WEB, work, directory, env=clock.env())
    try:
        get = lambda path: get_json(server.port, path)
        standings = get("/standings.json")
        teams = [(t["key"], t["name"], t["laps"], t["fastestLap"] if t["fastestLap"] is not None else 99999,
                  t["slowestLap"] or 0, t["lastLapMark"]) for t in standings["teams"]]
        laps = {}
        for key in keys:
            laps[key] = [(l["laps"], l["raceSeconds"], l["lapTime"]) for l in get("/teams/%02x" % ord(key))["laps"]]
        return teams, laps
    finally:
        stop([server.process])


def model_view(model):
    teams = [("%02x" % ord(t.key), t.name) + t.figures() for t in model.order()]
    return teams, {t.key: t.listed() for t in model.teams}


def export_laps_rows(text):
    rows = {}
    for line in text.strip("\n").split("\n")[1:]:
        key, _, number, _, race_time, lap_time = line.split(",")
        h, m, s = (int(x) for x in race_time.split(":"))
        lm, ls = (int(x) for x in lap_time.split(":"))
        rows.setdefault(key, []).append((int(number), h * 3600 + m * 60 + s, lm * 60 + ls))
    return rows


def all_readers_agree(name, directory, clock, model, expect_warning=None):
    """What every reader shows before the board opens the race again."""
    keys = [t.key for t in model.teams]
    expected_teams, expected_laps = model_view(model)
    status, out, err = admin(directory, clock, "export", "csv")
    places = [tuple(line.split(",")[:3]) for line in out.strip("\n").split("\n")[1:]]
    check(name + ": export csv", [(str(i + 1), t[1], str(t[2])) for i, t in enumerate(expected_teams)], places)
    if expect_warning is not None:
        check(name + ": lapboard-admin says what the board will do", True, expect_warning in err)
    status, out, err = admin(directory, clock, "export", "laps")
    rows = export_laps_rows(out)
    check(name + ": export laps", {k: v for k, v in expected_laps.items() if v}, rows)
    status, out, err = admin(directory, clock, "laps")
    counts = [line.strip() for line in out.split("\n") if "geteld in het logboek" in line]
    check(name + ": laps counts each team's laps", ["%d %s geteld in het logboek" % (len(expected_laps[k]), "ronde" if len(expected_laps[k]) == 1 else "ronden")
                                                    for k in [t.key for t in model.order()]], counts)
    web_teams, web_laps = web_view(directory, clock, keys)
    check(name + ": lapboard-web standings", expected_teams, web_teams)
    check(name + ": lapboard-web team laps", expected_laps, web_laps)


def after_opening(name, directory, clock, model):
    status, err = board(directory, clock)
    check(name + ": the board opens it", 0, status)
    check(name + ": kavrol.dat is the model's standings", model.standings(),
          open(os.path.join(directory, "kavrol.dat"), encoding="latin-1").read())
    status, out, verify_err = admin(directory, clock, "verify")
    check(name + ": verify", (0, True), (status, out.startswith("gelijk")))
    return err


TEAMS = [("a", "Alfa"), ("b", "Bravo"), ("c", "Charlie")]
KEYS = [("10:10:00", "a"), ("10:11:00", "b"), ("10:20:00", "ab"), ("10:20:03", "a"), ("10:21:00", "-a"),
        ("10:22:00", "-c"), ("10:30:00", "a"), ("10:31:00", "-"), ("10:31:06", "b"), ("10:40:00", "abc")]


def prepared(name, start="10:00", teams=TEAMS):
    directory = os.path.join(work, name)
    os.mkdir(directory)
    clock = Clock(directory)
    clock.set("09:30:00")
    with open(os.path.join(directory, "teams.csv"), "w") as f:
        f.write("".join("%s,%s\n" % t for t in teams))
    status, out, err = admin(directory, clock, "new", "teams.csv", *(["--start", start] if start else []))
    assert status == 0, err
    return directory, clock, Model(start and start + ":00", teams)


def run_keys(directory, clock, model, keys, keep=None):
    saved = {}
    for i, (at, pressed) in enumerate(keys):
        clock.set(at)
        status, err = board(directory, clock, pressed)
        assert status == 0, err
        model.run(at, pressed)
        saved[i] = open(os.path.join(directory, "kavrol.dat"), "rb").read()
    return saved


def scenario_clean():
    directory, clock, model = prepared("clean")
    run_keys(directory, clock, model, KEYS)
    clock.set("10:45:00")
    all_readers_agree("clean", directory, clock, model)
    after_opening("clean", directory, clock, model)


def scenario_torn():
    directory, clock, model = prepared("torn")
    run_keys(directory, clock, model, KEYS)
    with open(os.path.join(directory, "kavrol.log"), "a") as f:
        f.write("2026-12-20T10:41:00.000Z\t2460\tlap\t6")
    clock.set("10:45:00")
    all_readers_agree("torn", directory, clock, model)
    after_opening("torn", directory, clock, model)


def scenario_behind(name, keys_back):
    """A stop between a key's journal line and its save (1 back), or a backup put back."""
    directory, clock, model = prepared(name)
    saved = run_keys(directory, clock, model, KEYS)
    with open(os.path.join(directory, "kavrol.dat"), "wb") as f:
        f.write(saved[len(KEYS) - 1 - keys_back])
    clock.set("10:45:00")
    all_readers_agree(name, directory, clock, model, "achter op het logboek")
    err = after_opening(name, directory, clock, model)
    check(name + ": the board says it restored keys, in the documented words", True,
          re.search(r"^lapboard: hersteld uit kavrol\.log: [1-9][0-9]* toets(en)?$", err, re.M) is not None)


def scenario_hand_edit():
    directory, clock, model = prepared("hand edit")
    run_keys(directory, clock, model, KEYS)
    path = os.path.join(directory, "kavrol.dat")
    text = open(path, encoding="latin-1").read()
    text = text.replace("%Bravo%", "%Bravo-Wit%")  # a rename: the laps stay
    lines = text.split("\n")
    c = next(i for i, l in enumerate(lines) if l.startswith("c%"))
    lines[c] = "c%Charlie%5%300%900%2300%"  # changed laps
    text = "\n".join(lines)
    open(path, "w", encoding="latin-1").write(text)
    model.take_over(text)
    clock.set("10:45:00")
    all_readers_agree("hand edit", directory, clock, model, "met de hand gewijzigd")
    err = after_opening("hand edit", directory, clock, model)
    check("hand edit: the board says it took the edit over", True, "handmatige wijziging overgenomen" in err)
    # The edit is part of the race: a correction takes back the renamed team's lap.
    run_keys(directory, clock, model, [("10:50:00", "-b"), ("10:51:00", "c")])
    clock.set("10:55:00")
    all_readers_agree("hand edit, then keys", directory, clock, model)
    after_opening("hand edit, then keys", directory, clock, model)


def scenario_ties():
    teams = [("a", "Alfa"), ("b", "Bravo")]
    directory, clock, model = prepared("ties", teams=teams)
    run_keys(directory, clock, model, [("10:05:00", "b"), ("10:05:30", "a"), ("10:06:40", "a"), ("10:06:45", "-a")])
    clock.set("10:10:00")
    check("ties: Bravo reached 1 lap first", "b", model.order()[0].key)
    all_readers_agree("ties", directory, clock, model)
    after_opening("ties", directory, clock, model)


def earlier_race_journal(directory):
    """Yesterday's race, kept in its journal: it counted laps and is long over."""
    lines = ["2026-12-19T08:00:00.000Z\t-7200\ttable\t--\t1\t36000\tnew",
             "2026-12-19T08:00:00.000Z\t-7200\tteam\t61\t1\t0\t99999\t0\t0\tAlfa",
             "2026-12-19T08:00:00.000Z\t-7200\tstart\t--\t36000\t2026-12-19T10:00:00.000Z\tplan",
             "2026-12-19T10:10:00.000Z\t600\tlap\t61\t1\t600\t1",
             "2026-12-19T10:20:00.000Z\t1200\tlap\t61\t2\t600\t1"]
    with open(os.path.join(directory, "kavrol.log"), "w") as f:
        f.write("\n".join(lines) + "\n")


def scenario_another_race(name, first_line, start):
    directory = os.path.join(work, name)
    os.mkdir(directory)
    clock = Clock(directory)
    earlier_race_journal(directory)
    # Prepared by hand for today, beside the journal: the board has not opened it.
    open(os.path.join(directory, "kavrol.dat"), "w").write(first_line + "a%Alfa%0%99999%0%0%\nb%Bravo%0%99999%0%0%\n")
    clock.set("09:50:00")
    model = Model(start, [("a", "Alfa"), ("b", "Bravo")])
    status, out, err = admin(directory, clock, "check")
    check(name + ": check sees a race that has not started", True, "nog niet gestart" in out)
    check(name + ": check says the journal is another race's", True, "andere race" in err)
    status, out, err = admin(directory, clock, "verify", "--repair")
    check(name + ": verify --repair writes no earlier lap into today's race", (0, "a%Alfa%0%99999%0%0%"),
          (status, open(os.path.join(directory, "kavrol.dat")).read().split("\n")[1]))
    if start is None:
        model.start, model.start_time = None, 0
    clock.set("10:00:30")
    all_readers_agree(name, directory, clock, model)
    status, err = board(directory, clock)
    model.run("10:00:30", "")
    run_keys(directory, clock, model, [("10:10:00", "a"), ("10:11:00", "-a"), ("10:20:00", "b")])
    clock.set("10:25:00")
    all_readers_agree(name + ", counting", directory, clock, model)
    after_opening(name + ", counting", directory, clock, model)
    check(name + ": the earlier race's journal is kept aside", 1,
          len(glob.glob(os.path.join(directory, "kavrol-*.log"))))


def scenario_other_start_time():
    """A journal from another race with a different start time."""
    directory, clock, model = prepared("other start time", start="11:00")
    earlier = os.path.join(directory, "kavrol.log")
    lines = ["2026-12-20T08:00:00.000Z\t-7200\ttable\t--\t3\t36000\tnew"] + \
        ["2026-12-20T08:00:00.000Z\t-7200\tteam\t%02x\t%d\t0\t99999\t0\t0\t%s" % (ord(k), i + 1, n)
         for i, (k, n) in enumerate(TEAMS)] + \
        ["2026-12-20T08:00:00.000Z\t-7200\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\tplan",
         "2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1"]
    open(earlier, "w").write("\n".join(lines) + "\n")
    run_keys(directory, clock, model, [("11:10:00", "a"), ("11:20:00", "-a"), ("11:21:00", "-a"), ("11:30:00", "a")])
    clock.set("11:35:00")
    all_readers_agree("other start time", directory, clock, model)
    after_opening("other start time", directory, clock, model)


def board_killed_at_save(directory, clock, keys):
    """The board killed by strace at its first rename: after the keys' journal
    lines, before kavrol.dat has them."""
    result = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=rename,renameat,renameat2",
                             "-e", "inject=rename,renameat,renameat2:signal=SIGKILL:when=1", LAPBOARD],
                            input=keys.encode("latin-1"), cwd=directory, env=clock.env(), capture_output=True,
                            timeout=30)
    return result.returncode


def scenario_first_lap_killed():
    """A race without a start opened at +300 s, its first lap at +400 s, the
    board killed at that lap's save: kavrol.dat is still the prepared "0%",
    the journal's opening point. It is this race's file lagging behind: the
    lap and the opening's start stay."""
    name = "first lap, killed at its save"
    directory, clock, model = prepared(name, start=None)
    run_keys(directory, clock, model, [("09:35:00", "")])
    check(name + ": the opening left kavrol.dat unstarted", "0%",
          open(os.path.join(directory, "kavrol.dat")).read().split("\n")[0])
    clock.set("09:36:40")
    check(name + ": the board was killed", -9, board_killed_at_save(directory, clock, "a"))
    model.run("09:36:40", "a")
    check(name + ": kavrol.dat lacks the lap", "a%Alfa%0%99999%0%0%",
          open(os.path.join(directory, "kavrol.dat")).read().split("\n")[1])
    clock.set("09:40:00")
    all_readers_agree(name, directory, clock, model, "achter op het logboek")
    err = after_opening(name, directory, clock, model)
    check(name + ": the board says it restored the key", True, "hersteld" in err)
    check(name + ": no journal set aside", [], glob.glob(os.path.join(directory, "kavrol-*.log")))


def scenario_categories_on_a_shared_key():
    """Two teams on one key, one with a category: a hand edit of either, or
    of both, taken over by the board, leaves each team its own category."""
    for name, edit, expected in [
            ("Sierra's laps edited", lambda t: t.replace("s%Sierra%1%", "s%Sierra%5%"),
             {"Sierra": "dames", "Tango": "", "Alfa": "heren"}),
            ("Tango's laps edited", lambda t: t.replace("s%Tango%1%", "s%Tango%4%"),
             {"Sierra": "dames", "Tango": "", "Alfa": "heren"}),
            ("the two lines swapped", lambda t: t.replace("s%Sierra%1%600%600%600%\ns%Tango%1%600%600%600%",
                                                          "s%Tango%1%600%600%600%\ns%Sierra%1%600%600%600%"),
             {"Sierra": "dames", "Tango": "", "Alfa": "heren"}),
            ("both renamed at their places", lambda t: t.replace("%Sierra%", "%Sierra B%").replace("%Tango%", "%Tango B%"),
             {"Sierra B": "dames", "Tango B": "", "Alfa": "heren"}),
            # The swap taken over puts Tango first; then both are renamed where they stand.
            ("swapped, taken over, then both renamed",
             [lambda t: t.replace("s%Sierra%1%600%600%600%\ns%Tango%1%600%600%600%",
                                  "s%Tango%1%600%600%600%\ns%Sierra%1%600%600%600%"),
              lambda t: t.replace("%Sierra%", "%Sierra B%").replace("%Tango%", "%Tango B%")],
             {"Sierra B": "dames", "Tango B": "", "Alfa": "heren"})]:
        name = "categories on a shared key, " + name
        directory = os.path.join(work, name)
        os.mkdir(directory)
        clock = Clock(directory)
        clock.set("09:30:00")
        with open(os.path.join(directory, "teams.csv"), "w") as f:
            f.write("toets;naam;categorie\ns;Sierra;dames\ns;Tango;\na;Alfa;heren\n")
        status, out, err = admin(directory, clock, "new", "teams.csv", "--start", "10:00")
        assert status == 0, err
        clock.set("10:10:00")
        board(directory, clock, "s")
        path = os.path.join(directory, "kavrol.dat")
        for i, step in enumerate(edit if isinstance(edit, list) else [edit]):
            if i > 0:
                clock.set("10:15:%02d" % i)
                board(directory, clock)  # the edit before taken over
            text = open(path, encoding="latin-1").read()
            edited = step(text)
            assert edited != text, name
            open(path, "w", encoding="latin-1").write(edited)
        clock.set("10:20:00")
        for when in ("before the board takes the edit over", "after"):
            status, out, err = admin(directory, clock, "export", "csv")
            rows = [line.split(",") for line in out.strip("\n").split("\n")[1:]]
            check(name + ": export csv, " + when, expected, {r[1]: r[2] for r in rows})
            server = start_web(WEB, work, directory, env=clock.env())
            try:
                teams = get_json(server.port, "/standings.json")["teams"]
            finally:
                stop([server.process])
            check(name + ": lapboard-web, " + when, expected, {t["name"]: t["category"] or "" for t in teams})
            status, err = board(directory, clock)
        check(name + ": verify", 0, admin(directory, clock, "verify")[0])


for scenario in [scenario_categories_on_a_shared_key, scenario_first_lap_killed, scenario_clean, scenario_torn, lambda: scenario_behind("stop between line and save", 1),
                 lambda: scenario_behind("a backup put back", 4), scenario_hand_edit, scenario_ties,
                 lambda: scenario_another_race("yesterday's journal, a new file", "36000%\n", "10:00:00"),
                 lambda: scenario_another_race("a 0% file, an earlier race's journal", "0%\n", None),
                 scenario_other_start_time]:
    scenario()

shutil.rmtree(work, ignore_errors=True)
finish("all race record checks passed")
