#!/usr/bin/env python3
"""Random races on the real programs, checked against an independent model
of the documented rules (race_model.py).

Each race is drawn from its own seed: a headless board on a frozen wall
clock (libfaketime, set before each event) counts keys, guard presses,
corrections and F5 fixes; the jury decides every kind of thing through
lapboard-admin, through the running board or with no board running,
revokes included, and revokes of revokes; the board is killed (SIGKILL)
while idle, right after a key, or while a decision is on its way, and
started again. A key or a decision whose fate a kill decided counts when
its line reached the journal, as the journal's rules say. After every key
the journal's event must be the model's; at the end kavrol.dat, `laps`,
`verify`, `export csv`, `export laps` and `jury list` must equal the model.

A failing race prints its seed; --seed S --races 1 replays it alone.

Usage: model_races_test.py LAPBOARD LAPBOARD-ADMIN [--races N] [--seed S]
"""
import argparse
import collections
import concurrent.futures
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checks  # noqa: E402


def check(what, expected, actual):
    """A check printed only when it fails: a race makes hundreds."""
    if expected == actual:
        checks.passes.append(what)
    else:
        checks.check(what, expected, actual)
from harness import faketime_env, journal_lines, replace, wait_for, wait_until  # noqa: E402
from race_model import (GUARD_MS, Model, at, read_csv, read_jury_list, read_numbered, time_of_day)  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("lapboard")
parser.add_argument("admin")
parser.add_argument("--races", type=int, default=50)
parser.add_argument("--seed", type=int, default=None)
parser.add_argument("--steps", type=int, default=40)
parser.add_argument("--jobs", type=int, default=3)
options = parser.parse_args()
LAPBOARD, ADMIN = os.path.abspath(options.lapboard), os.path.abspath(options.admin)
seed = options.seed if options.seed is not None else int.from_bytes(os.urandom(4), "little")
work = tempfile.mkdtemp(prefix="lapboard-model-")
START = at(10 * 3600)
# What the races did, summed over all of them: the seed's coverage.
tally = collections.Counter()
PREPARED_KEYS = "abcdef"
ADDED_KEYS = "xyz"


class Race:
    """One race's directory, clock and board."""

    def __init__(self, name):
        self.dir = os.path.join(work, name)
        os.mkdir(self.dir)
        self.clock = os.path.join(work, name + ".faketime")
        self.journal = os.path.join(self.dir, "kavrol.log")
        self.socket = os.path.join(self.dir, "kavrol.sock")
        self.board = None
        self.now = None

    def set_clock(self, instant):
        self.now = instant
        moment = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(instant // 1000))
        replace(os.path.dirname(self.clock), os.path.basename(self.clock), moment + "\n")

    def env(self):
        return faketime_env(self.clock, LOGNAME="jury")

    def admin(self, *args):
        r = subprocess.run([ADMIN] + list(args), cwd=self.dir, env=self.env(), capture_output=True, timeout=30,
                           stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def jury_args(self, *args):
        return [ADMIN, "jury"] + list(args) + ["--yes", "--reason", "model"]

    def opens(self):
        return sum(1 for line in journal_lines(self.journal) if line.split("\t")[2] == "open")

    def start_board(self):
        """Starts the board and waits for its open line and a socket of its own."""
        opens = self.opens()
        journal = os.stat(self.journal).st_ino
        self.stderr = open(self.dir + ".err", "ab")
        self.board = subprocess.Popen([LAPBOARD], cwd=self.dir, env=self.env(), stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=self.stderr)

        def ready():
            if self.board.poll() is not None:
                raise AssertionError("the board ended at its start, status %d" % self.board.returncode)
            # Its open line: one more in the journal, or the first of a new
            # one (a journal set aside as another race's).
            try:
                if self.opens() <= (opens if os.stat(self.journal).st_ino == journal else 0):
                    return False
            except FileNotFoundError:
                return False
            # A killed board's socket is left behind: it refuses connections.
            with socket.socket(socket.AF_UNIX) as s:
                try:
                    s.connect(self.socket)
                    return True
                except OSError:
                    return False
        wait_until("the board's open line and socket", ready)

    def send(self, text):
        self.board.stdin.write(text.encode("latin-1"))
        self.board.stdin.flush()

    def keys(self, text, lines=1):
        """Sends keys and waits for `lines` more journal lines: the new ones."""
        before = len(journal_lines(self.journal))
        self.send(text)
        wait_until("the journal lines of %r" % text, lambda: len(journal_lines(self.journal)) >= before + lines)
        return journal_lines(self.journal)[before:]

    def kill(self):
        self.board.send_signal(signal.SIGKILL)
        self.board.wait(timeout=10)
        self.board = None

    def stop(self):
        self.board.stdin.close()
        self.board.wait(timeout=10)
        check("the board ends with status 0", 0, self.board.returncode)
        self.board = None


def standings_after_start(race, expected):
    """kavrol.dat once the start-up has saved what it gave back: the save may
    come after the open line, so this waits for the file to be `expected`,
    and gives what it holds after a deadline."""
    def text():
        return open(os.path.join(race.dir, "kavrol.dat"), encoding="latin-1").read()
    wait_for(lambda: text() == expected, 10)
    return text()


class KnownFault(Exception):
    """A disagreement with the documented rules that is known and left to its
    own change: the race stops there, reported, without failing the test."""




def hand_edits(race):
    return sum(1 for line in journal_lines(race.journal) if line.split("\t")[2] == "table"
               and line.split("\t")[6] == "edit")


def jury_line(race, number):
    for line in journal_lines(race.journal):
        f = line.split("\t")
        if f[2] == "jury" and f[4] == str(number):
            return f
    return None


def key_events(lines):
    return [line.split("\t")[2] for line in lines if line.split("\t")[2] in ("lap", "guard", "over", "nokey")]


# --- one race ---------------------------------------------------------------

def run_race(number, race_seed):
    """Runs one race; a program that hangs or ends fails it, with its seed."""
    race = Race("race%03d" % number)
    history = []
    label = "race %d (seed %d)" % (number, race_seed)
    try:
        play(race, race_seed, label, history)
    except KnownFault as e:
        print("%s: expected failure, a known fault: %s" % (label, e))
        tally["races stopped by the known fault: " + str(e)] += 1
        if race.board:
            race.kill()
    except (AssertionError, OSError, subprocess.SubprocessError) as e:
        check("%s: ran to its end" % label, "", str(e))
        if race.board:
            race.kill()
    if [f for f in checks.failures if f.startswith(label + ":")]:
        print("%s failed; its steps:\n  %s" % (label, "\n  ".join(history)))
        print("replay it: %s %s %s --seed %d --races 1 --steps %d" % (sys.argv[0], LAPBOARD, ADMIN, race_seed,
                                                                      options.steps))
        return False
    shutil.rmtree(race.dir, ignore_errors=True)
    return True


def play(race, race_seed, label, history):
    rng = random.Random(race_seed)
    team_count = rng.randint(3, 5)
    teams = [(PREPARED_KEYS[i], "Team %s" % PREPARED_KEYS[i].upper()) for i in range(team_count)]
    with open(os.path.join(race.dir, "teams.csv"), "w") as f:
        f.write("".join("%s,%s\n" % t for t in teams))
    race.set_clock(at(9 * 3600 + 30 * 60))
    # Mostly a planned start; now and then none, and the race starts when
    # the board first opens.
    planned = rng.random() < 0.75
    status, out, err = race.admin("new", "teams.csv", *(["--start", "10:00"] if planned else []))
    assert status == 0, err
    start = START if planned else START + rng.randint(0, 600) * 1000
    model = Model(start, teams)
    race.set_clock(start + (1000 if planned else 0))
    race.start_board()
    if not planned:
        history.append("%s opened, no start planned" % time_of_day(race.now))
        # Its first lap's save fails (a directory where the save's temporary
        # goes) and the board is killed after the lap's journal line: the
        # lap is committed, and the next start gives it back.
        race.set_clock(race.now + rng.randint(15, 400) * 1000)
        blocker = os.path.join(race.dir, "kavrol.~nw")
        os.mkdir(blocker)
        open(os.path.join(blocker, "x"), "w").close()
        k = rng.choice(teams)[0]
        check("%s: the first key %s, its save failing" % (label, k), model.press(k, race.now),
              key_events(race.keys(k)))
        history.append("%s key %s, its save failing; kill" % (time_of_day(race.now), k))
        race.kill()
        shutil.rmtree(blocker)
        race.set_clock(race.now + 20000)
        race.start_board()
        check("%s: the first lap given back at the restart" % label, model.standings_file(),
              standings_after_start(race, model.standings_file()))
        tally["first laps given back"] += 1
    instants = []  # every instant something happened at, to keep jury laps clear of them

    def step(ms):
        race.set_clock(race.now + ms)
        instants.append(race.now)

    def existing():
        return [t for t in model.teams if model.exists(t)]

    def free_instant():
        """An instant for a jury lap at least 12 s from everything else."""
        for _ in range(20):
            if race.now - model.start <= 30000:
                return None
            instant = rng.randrange(model.start + 12000, race.now - 12000, 1000)
            if all(abs(instant - i) >= 12000 for i in instants):
                return instant
        return None

    def press(key):
        tally["keys"] += 1
        lines = race.keys(key)
        expected = model.press(key, race.now)
        history.append("%s key %s: %s" % (time_of_day(race.now), key, expected))
        check("%s: key %s at %s" % (label, key, time_of_day(race.now)), expected, key_events(lines))

    def decision():
        """Draws a decision the model can state: (arguments, model change or
        None for a refusal)."""
        teams_now = existing()
        laps, adjust, names, withdrawn = model.counted()
        kind = rng.choice(["add", "remove", "move", "penalty", "bonus", "team", "rename", "withdraw", "revoke",
                           "revoke"])
        team = rng.choice(teams_now)
        if kind == "add" and team.position not in withdrawn:
            if rng.random() < 0.1:
                # Within the guard of the start: no lap is that short.
                return ("add", team.key, time_of_day(model.start + rng.randrange(0, GUARD_MS, 1000))), None
            if laps[team.position] and rng.random() < 0.2:
                # Within the guard of a lap the team counted: a press of that lap.
                lap = rng.choice(laps[team.position])
                instant = lap + rng.randint(-9, 9) * 1000
                others = [i for i in laps[team.position] if i != lap]
                after_addition = team.added is None or instant >= team.added + GUARD_MS
                if (model.start + GUARD_MS <= instant <= race.now and after_addition
                        and all(abs(instant - i) >= GUARD_MS for i in others)):
                    instants.append(instant)
                    return ("add", team.key, time_of_day(instant)), ("addlap", team.position, {"at": instant})
            instant = free_instant()
            if instant is not None and team.added is not None and instant < team.added + GUARD_MS:
                return ("add", team.key, time_of_day(instant)), None
            if instant is not None:
                instants.append(instant)
                return ("add", team.key, time_of_day(instant)), ("addlap", team.position, {"at": instant})
        if kind in ("remove", "move") and laps[team.position]:
            n = rng.randrange(len(laps[team.position]))
            instant = laps[team.position][n]
            if kind == "remove":
                return ("remove", team.key, str(n + 1)), ("removelap", team.position, {"at": instant})
            others = [t for t in teams_now if t is not team and t.position not in withdrawn]
            if others:
                to = rng.choice(others)
                if to.added is not None and to.added > instant - GUARD_MS:
                    return ("move", team.key, str(n + 1), to.key), None
                return ("move", team.key, str(n + 1), to.key), ("movelap", team.position,
                                                                 {"at": instant, "to": to.position})
        if kind in ("penalty", "bonus"):
            n = rng.randint(1, 3)
            return (kind, team.key, str(n)), ("adjust", team.position, {"laps": -n if kind == "penalty" else n})
        if kind == "team":
            used = {t.key for t in model.teams}
            free = [k for k in ADDED_KEYS if k not in used]
            if free:
                k = free[0]
                return ("team", k, "Laat %s" % k.upper()), ("addteam", None, {"key": k, "name": "Laat %s" % k.upper()})
        if kind == "rename":
            name = "Naam %d" % rng.randint(1, 99)
            return ("rename", team.key, name), ("rename", team.position, {"name": name})
        if kind == "withdraw" and team.position not in withdrawn:
            return ("withdraw", team.key), ("withdraw", team.position, {})
        if kind == "revoke" and model.decisions:
            revokes = [d for d in model.decisions if d.kind == "revoke"]
            d = rng.choice(revokes if revokes and rng.random() < 0.5 else model.decisions)
            if d.number in model.in_force():
                return ("revoke", str(d.number)), ("revoke", None, {"target": d.number})
            return ("revoke", str(d.number)), None
        return None, None

    def record(change):
        kind, team, args = change
        model.decide(kind, race.now, team, **args)

    def count(args, change, how):
        kind = args[0]
        if kind == "revoke" and change is not None:
            target = model.decisions[change[2]["target"] - 1]
            kind = "revoke of a revoke" if target.kind == "revoke" else "revoke"
        tally["jury %s%s (%s)" % (kind, "" if change else ", refused", how)] += 1

    def merges(change):
        """Whether the model takes the decision's lap as a press of one counted."""
        if change is None or change[0] not in ("addlap", "movelap"):
            return False
        team = change[2].get("to", change[1])
        return any(abs(i - change[2]["at"]) < GUARD_MS for i in model.counted()[0][team]
                   if change[0] == "addlap" or i != change[2]["at"])

    def decide(args, change):
        count(args, change, "board" if race.board else "admin alone")
        merged = merges(change)
        if merged:
            tally["jury laps merged with a counted one"] += 1
        status, out, err = race.admin("jury", *args, "--yes", "--reason", "model")
        if change is not None and status == 0:
            check("%s: jury %s says al geteld where it merges" % (label, " ".join(args)), merged, "al geteld" in out)
        history.append("%s jury %s: %s" % (time_of_day(race.now), " ".join(args), status))
        if change is None:
            check("%s: jury %s refused" % (label, " ".join(args)), 2, status)
        else:
            check("%s: jury %s recorded" % (label, " ".join(args)), (0, True), (status, "vastgelegd" in out))
            if status == 0:
                record(change)

    for _ in range(options.steps):
        what = rng.random()
        step(rng.randint(15, 90) * 1000)
        keys_now = [t.key for t in existing()]
        if what < 0.40:
            press(rng.choice(keys_now + ["q"]) if rng.random() < 0.95 else "q")
        elif what < 0.45:
            # Two teams a moment apart, and now and then the first one's lap
            # moved to the second: within its guard, a press of its lap.
            k1, k2 = rng.sample(keys_now, 2) if len(keys_now) > 1 else (keys_now[0], keys_now[0])
            press(k1)
            step(2000)
            press(k2)
            first, second = model.on_key(k1)[0], model.on_key(k2)[0]
            lap = model.latest_lap(first)
            withdrawn = model.counted()[3]
            if (lap == race.now - 2000 and first is not second and second.position not in withdrawn
                    and rng.random() < 0.6 and (second.added is None or second.added <= lap - GUARD_MS)):
                step(3000)
                decide(("move", k1, str(model.lap_number(first, lap)), k2),
                       ("movelap", first.position, {"at": lap, "to": second.position}))
        elif what < 0.50:
            k = rng.choice(keys_now)
            press(k)
            step(3000)
            press(k)
        elif what < 0.52:
            # "-" where the team's latest lap is the jury's: no place's own press, nothing goes.
            laps = model.replay()[0]
            jury_only = [t for t in existing()
                         if laps[t.position] and all(p == "jury" for p, _ in laps[t.position][-1])]
            if jury_only:
                k = rng.choice(jury_only).key
                lines = race.keys("-" + k, lines=2)
                check("%s: -%s after a jury lap takes nothing" % (label, k), (False, "-"),
                      (model.take_back(k), [line.split("\t") for line in lines][-1][5]))
                tally["- on a jury lap"] += 1
        elif what < 0.55:
            k = rng.choice(keys_now)
            lines = race.keys(k)
            counted = model.press(k, race.now) == ["lap"]
            check("%s: key %s before a correction" % (label, k), ["lap"] if counted else key_events(lines),
                  key_events(lines))
            if counted:
                step(4000)
                lines = race.keys("-" + k, lines=2)
                model.take_back(k)
                tally["corrections"] += 1
                history.append("%s correction %s" % (time_of_day(race.now), k))
                undo = [line.split("\t") for line in lines if line.split("\t")[2] == "undo"]
                check("%s: -%s takes the press back" % (label, k), True, bool(undo) and undo[0][5] != "-")
        elif what < 0.60:
            k = rng.choice(keys_now)
            lines = race.keys(k)
            counted = model.press(k, race.now) == ["lap"]
            targets = [t for t in existing() if t.key != k and t.position not in model.counted()[3]]
            if counted and targets:
                to = rng.choice(targets)
                lap = model.latest_lap(model.on_key(k)[0])
                step(5000)
                race.keys("\0\x3f" + k + to.key)
                tally["F5"] += 1
                model.decide("movelap", race.now, model.on_key(k)[0].position, at=lap, to=to.position)
                history.append("%s F5 %s %s" % (time_of_day(race.now), k, to.key))
        elif what < 0.85:
            args, change = decision()
            if args:
                decide(args, change)
        elif what < 0.90:
            # A kill: idle, right after a key, or while a decision is on its way.
            how = rng.choice(["idle", "key", "decision", "decision"])
            edits = hand_edits(race)
            tally["kills (%s)" % how] += 1
            history.append("%s kill (%s)" % (time_of_day(race.now), how))
            if how == "idle":
                race.kill()
            elif how == "key":
                k = rng.choice(keys_now)
                before = len(journal_lines(race.journal))
                race.send(k)
                time.sleep(rng.random() * 0.004)  # a random moment, not a wait for an event
                race.kill()
                if [line for line in journal_lines(race.journal)[before:] if line.split("\t")[3] == "%02x" % ord(k)]:
                    model.press(k, race.now)
            else:
                args, change = decision()
                if args:
                    count(args, change, "killed")
                    number = len(model.decisions) + 1
                    admin = subprocess.Popen(race.jury_args(*args), cwd=race.dir, env=race.env(),
                                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE)
                    time.sleep(rng.random() * 0.06)  # a random moment, not a wait for an event
                    race.kill()
                    out, err = admin.communicate(timeout=30)
                    out = out.decode("utf-8", "replace")
                    journalled = jury_line(race, number) is not None
                    check("%s: jury %s, killed: a documented exit status" % (label, " ".join(args)), True,
                          admin.returncode in (0, 1, 2))
                    if change is None:
                        check("%s: jury %s refused, killed" % (label, " ".join(args)), False, journalled)
                    else:
                        if admin.returncode == 0 and "vastgelegd" in out:
                            check("%s: jury %s said vastgelegd is in the journal" % (label, " ".join(args)),
                                  True, journalled)
                        if journalled:
                            record(change)
                        tally["decisions a kill left %s" % ("journalled" if journalled else "out")] += 1
                    history.append("  decision %s: status %d, journalled %s" % (" ".join(args), admin.returncode,
                                                                                 journalled))
                else:
                    race.kill()
            # Now and then a decision while no board runs.
            if rng.random() < 0.5:
                step(rng.randint(15, 60) * 1000)
                args, change = decision()
                if args:
                    decide(args, change)
            step(rng.randint(5, 30) * 1000)
            race.start_board()
            check("%s: no hand edit taken over by the restart at %s" % (label, time_of_day(race.now)), edits,
                  hand_edits(race))
            # The start-up brings kavrol.dat up to the journal at once.
            check("%s: kavrol.dat after the restart at %s" % (label, time_of_day(race.now)), model.standings_file(),
                  standings_after_start(race, model.standings_file()))
    step(20000)
    race.stop()
    compare(race, model, label)


def compare(race, model, label):
    check("%s: kavrol.dat" % label, model.standings_file(),
          open(os.path.join(race.dir, "kavrol.dat"), encoding="latin-1").read())
    status, out, err = race.admin("verify")
    check("%s: verify" % label, (0, True), (status, out.startswith("gelijk")))
    status, out, err = race.admin("export", "csv")
    check("%s: export csv" % label, model.csv(), read_csv(out))
    status, out, err = race.admin("export", "laps")
    check("%s: export laps" % label, model.lap_rows(), sorted(read_csv(out, header=False)))
    figures = model.figures()
    for t in model.teams:
        if t.position in figures:
            status, out, err = race.admin("laps", t.key)
            check("%s: laps %s" % (label, t.key), model.numbered(t.position), read_numbered(out))
    status, out, err = race.admin("jury", "list")
    check("%s: jury list" % label, model.jury_list(), read_jury_list(out))


def revoke_before_save():
    """A revoke journalled, its save failing (a directory where the save's
    temporary goes), the board killed, started again: the board's own file,
    saved before the revoke's line, is this race's file behind, never a hand
    edit, and the revoke counts."""
    race = Race("revoke-before-save")
    with open(os.path.join(race.dir, "teams.csv"), "w") as f:
        f.write("a,Alfa\nb,Bravo\n")
    race.set_clock(at(9 * 3600 + 30 * 60))
    status, out, err = race.admin("new", "teams.csv", "--start", "10:00")
    assert status == 0, err
    model = Model(START, [("a", "Alfa"), ("b", "Bravo")])
    race.set_clock(START + 1000)
    race.start_board()
    race.set_clock(START + 600000)
    race.keys("a")
    model.press("a", race.now)
    race.set_clock(START + 660000)
    status, out, err = race.admin("jury", "penalty", "a", "1", "--yes")
    model.decide("adjust", race.now, 0, laps=-1)
    blocker = os.path.join(race.dir, "kavrol.~nw")
    os.mkdir(blocker)
    open(os.path.join(blocker, "x"), "w").close()
    race.set_clock(START + 720000)
    status, out, err = race.admin("jury", "revoke", "1", "--yes")
    model.decide("revoke", race.now, None, target=1)
    race.kill()
    shutil.rmtree(blocker)
    race.set_clock(START + 780000)
    race.start_board()
    after = standings_after_start(race, model.standings_file())
    race.stop()
    after += "(%d hand edits taken over)\n" % hand_edits(race)
    check("a revoke whose save was lost counts after the restart, and no hand edit is taken over",
          model.standings_file() + "(0 hand edits taken over)\n", after)


print("seed %d, %d races" % (seed, options.races))
revoke_before_save()
# Races are independent: a few at once, each in its own directory and clock.
with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
    results = list(pool.map(lambda n: run_race(n, seed + n), range(options.races)))
failed = [seed + n for n, ok in enumerate(results) if not ok]
print("done: " + ", ".join("%s %d" % (what, n) for what, n in sorted(tally.items())))
if failed:
    print("failed races, by seed: %s" % " ".join(str(s) for s in failed))
    print("kept for a look: %s" % work)
    checks.finish("")
shutil.rmtree(work, ignore_errors=True)
checks.finish("%d random races equal the model (seed %d)" % (options.races, seed))
