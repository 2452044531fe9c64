#!/usr/bin/env bash
# Kills the scoreboard with SIGKILL at random moments while keys stream in
# (laps, presses inside the guard, corrections, Esc, keys of no team), again
# and again, in parallel lanes of their own race directory and clock; some
# kills land in the start-up, before the journal exists or while it restores.
# Every kill is checked:
#   - "kavrol.dat" is a point of the journal: the last key or an earlier one,
#     never a key the journal lacks;
#   - once the next start has opened (for the last kill, a start without
#     keys), "kavrol.dat" is exactly the standings that a model of the rules
#     in this test computes from the journal's lines alone, the start
#     recorded a restore where the kill had left it behind, and
#     `lapboard-admin verify` says "gelijk";
#   - every whole journal line is kept as it was, a torn last line does not
#     stop the start, no line was written twice (no key has more lines than
#     it was sent), and every lap and correction in it was the rules' answer
#     to its key at its instant;
#   - "kavrol.~dt" is a whole earlier version.
# The test counts its kills, and fails when a lane stops early.
# Usage: kill_test.sh LAPBOARD LAPBOARD-ADMIN [KILLS] [LANES] [SEED]
# A failing run is replayed with the seed it printed.
# The embedded Python takes its helpers from tests/harness.py beside this script.
PYTHONPATH="$(cd "$(dirname "$0")" && pwd)${PYTHONPATH:+:$PYTHONPATH}" exec python3 - "$@" <<'EOF'
import calendar
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

from harness import faketime_env, read_bytes, set_faketime

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
KILLS = int(sys.argv[3]) if len(sys.argv) > 3 else 200
LANES = int(sys.argv[4]) if len(sys.argv) > 4 else 4
SEED = int(sys.argv[5]) if len(sys.argv) > 5 else int(time.time()) % 100000
print("seed %d (replay: kill_test.sh %s %s %d %d %d)" % (SEED, sys.argv[1], sys.argv[2], KILLS, LANES, SEED),
      flush=True)

RACE_LENGTH = 43200
FINISH_OPEN = 3600
GUARD_MILLIS = 10000
LAPSE_MILLIS = 5000
NAMES = ["Rode Lopers", "Blue Team", "AV Phoenix", "De Kameleons", "Nachtlopers", "Caf\xe9 Noord"]
KEYS = [chr(ord("a") + i) for i in range(len(NAMES))]
work = tempfile.mkdtemp(prefix="lapboard-kill-")
TORN = b"2000-01-01T00:00:00.000Z\t5\tund"  # a line a kill cut off


def instant_millis(text):
    """2026-12-20T10:00:12.345Z as milliseconds since 1970 (UTC)."""
    seconds = calendar.timegm(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S"))
    return seconds * 1000 + int(text[20:23])


def decode_name(text):
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] == "%":
            out.append(int(text[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(ord(text[i]))
            i += 1
    return out.decode("latin-1")


class Problem(Exception):
    pass


class Team:
    def __init__(self, number, key, name, laps, fastest, slowest, mark):
        self.number, self.key, self.name = number, key, name
        self.base = (laps, fastest, slowest, mark)
        self.counted = []  # (instant, mark, lap time), oldest first

    def figures(self):
        laps, fastest, slowest, mark = self.base
        times = [lap for _, _, lap in self.counted]
        return (laps + len(self.counted), min([fastest] + times), max([slowest] + times),
                self.counted[-1][1] if self.counted else mark)


class Model:
    """The race as this test reads it from the journal, line by line.

    It decides every key line again by the rules (guard, corrections and
    their lapse, the end and the finish's close) and refuses a line that
    says otherwise; the standings follow from the lap and undo lines."""

    def __init__(self):
        self.teams = None
        self.table_millis = 0
        self.start_millis = None
        self.start_time = None
        self.armed = None
        self.line = 0
        self.lines_per_key = {}
        self.counts = {}
        self.pending_teams = 0

    def standings(self):
        if self.teams is None:
            return None
        order = sorted(self.teams, key=lambda t: (-t.figures()[0], t.counted[-1][0] if t.counted else
                                                  self.table_millis, t.number))
        return "%d%%\n" % self.start_time + "".join(
            "%s%%%s%%%d%%%d%%%d%%%d%%\n" % ((t.key, t.name) + t.figures()) for t in order)

    def team(self, fields, key):
        number = int(fields[-1])
        for t in self.teams:
            if t.number == number:
                if ord(t.key) != key:
                    raise Problem("team %d has key %s, not %02x" % (number, t.key, key))
                return t
        raise Problem("no team %d" % number)

    def feed(self, line):
        """Applies one whole line; returns True when the standings changed."""
        self.line += 1
        fields = line.split("\t")
        millis, race_seconds, event, key = instant_millis(fields[0]), int(fields[1]), fields[2], fields[3]
        key = -1 if key == "--" else int(key, 16)
        self.counts[event] = self.counts.get(event, 0) + 1
        if event == "table":
            if self.teams is not None:
                raise Problem("a second table (%s): kavrol.dat was taken over as an edit by hand" % fields[6])
            self.teams, self.table_millis, self.start_time = [], millis, int(fields[5])
            self.pending_teams = int(fields[4])
            return False
        if event == "team":
            if self.pending_teams <= 0:
                raise Problem("a team line outside a table")
            self.pending_teams -= 1
            self.teams.append(Team(int(fields[4]), chr(key), decode_name(fields[9]),
                                   *(int(f) for f in fields[5:9])))
            return self.pending_teams == 0
        if self.pending_teams:
            raise Problem("the table lacks %d team lines" % self.pending_teams)
        if event == "start":
            if self.start_millis is not None:
                raise Problem("a second start: a later opening did not keep the first")
            self.start_millis, self.start_time = instant_millis(fields[5]), int(fields[4])
            return True
        if event == "savefail":
            raise Problem("a save failed")
        if event in ("open", "close", "restored", "page", "print"):
            if event == "open":
                self.armed = None  # a new process has no correction armed
            return False
        if self.start_millis is None:
            raise Problem("a key before the start record")
        if race_seconds != (millis - self.start_millis) // 1000:
            raise Problem("race seconds %d at %s, %d after the start" %
                          (race_seconds, fields[0], (millis - self.start_millis) // 1000))
        self.lines_per_key[key] = self.lines_per_key.get(key, 0) + 1
        armed = self.armed is not None and 0 <= millis - self.armed < LAPSE_MILLIS
        if event == "correction":
            if key == 0x2d:
                self.armed = None if armed else millis
            elif key == 0x1b and armed:
                self.armed = None
            else:
                raise Problem("a correction line for key %02x" % key)
            return False
        self.armed = None
        if event == "nokey":
            if any(ord(t.key) == key for t in self.teams):
                raise Problem("nokey for a team's key")
            return False
        t = self.team(fields, key)
        laps, _, _, mark = t.figures()
        r = race_seconds
        if r > RACE_LENGTH + FINISH_OPEN or (not armed and r > RACE_LENGTH and mark > RACE_LENGTH):
            expected = ["over"]
        elif armed and (r < 0 or not t.counted):
            expected = ["undo", str(laps), "-", "-"]
        elif armed:
            expected = ["undo", str(laps - 1), str(t.counted[-1][2]), str(t.counted[-1][1])]
        elif r < 0 or millis - (t.counted[-1][0] if t.counted else self.start_millis + mark * 1000) < GUARD_MILLIS:
            expected = ["guard", str(r - mark)]
        else:
            expected = ["lap", str(laps + 1), str(r - mark)]
        if [event] + fields[4:-1] != expected:
            raise Problem("for %s of team %s the rules give %s" % (fields[0], t.key, " ".join(expected)))
        if event == "lap":
            t.counted.append((millis, r, r - mark))
        elif event == "undo" and expected[2] != "-":
            t.counted.pop()
        return event in ("lap", "undo")


def lane(number, kills, result):
    rng = random.Random(SEED * 100 + number)
    folder = os.path.join(work, "lane%d" % number)
    os.mkdir(folder)
    clock_file = os.path.join(folder, "faketime")
    env = faketime_env(clock_file)
    # The last lane's race is near its end, from a file with laps: it runs
    # into the last laps after the end and past the finish's close.
    late = number == LANES and LANES > 1
    now = (21 * 3600 + 50 * 60) if late else 10 * 3600

    def path(name):
        return os.path.join(folder, name)

    def read(name):
        return read_bytes(path(name))

    if late:
        teams = "".join("%s%%%s%%%d%%%d%%%d%%%d%%\n" % (k, n, 95 - i, 400 + i, 500 + i, 42600 - 60 * i)
                        for i, (k, n) in enumerate(zip(KEYS, NAMES)))
        first = "36000%\n" + teams
    else:
        first = "35700%\n" + "".join("%s%%%s%%0%%99999%%0%%0%%\n" % kn for kn in zip(KEYS, NAMES))
    with open(path("kavrol.dat"), "w", encoding="latin-1") as f:
        f.write(first)
    set_faketime(clock_file, now)

    model = result["model"] = Model()
    points = [None]    # the journal's standings since the last opening checked
    whole = b""        # the journal's whole lines so far
    seen = {first}     # every standings the race has had
    sent = {}
    behind = False     # the last kill left kavrol.dat behind the journal
    stats = result["stats"]

    def take_lines(journal):
        """Feeds the journal's new whole lines to the model; their events."""
        nonlocal whole
        if not journal.startswith(whole):
            raise Problem("the journal lost or changed lines it had")
        complete = journal[:journal.rfind(b"\n") + 1]
        events = []
        for line in complete[len(whole):].decode("ascii").splitlines():
            events.append(line.split("\t")[2])
            if model.feed(line):
                points.append(model.standings())
        whole = complete
        seen.update(points)
        return events

    def check_opening(program):
        """After a start: its lines, the standings it leaves, and verify."""
        deadline = time.time() + 10
        # The start cuts a torn line off before it writes: the lines are read
        # once its open line is there, when it no longer writes the journal.
        while b"\topen\t--\n" not in (read("kavrol.log") or b"")[len(whole):]:
            if time.time() > deadline or (program is not None and program.poll() is not None):
                raise Problem("the start after the kill wrote no open line (status %s)"
                              % (program and program.returncode))
            time.sleep(0.005)
        events = take_lines(read("kavrol.log"))
        if TORN in whole:
            raise Problem("the start after the kill kept a torn line")
        if program is None and events[-1:] == ["close"]:
            events.pop()  # the start without keys has ended
        if events[-1] != "open" or not set(events) <= {"table", "team", "start", "restored", "open"}:
            raise Problem("the start without keys wrote %s" % events)
        if behind != ("restored" in events):
            raise Problem("kavrol.dat was %s the journal, and the start recorded %s"
                          % (("behind", "no restore") if behind else ("the journal's standings", "a restore")))
        while read("kavrol.dat").decode("latin-1") != model.standings():  # the opening's save
            if time.time() > deadline:
                raise Problem("after the restart kavrol.dat is not the journal's standings:\n%s--- journal gives\n%s"
                              % (read("kavrol.dat").decode("latin-1"), model.standings()))
            time.sleep(0.005)
        verify = subprocess.run([ADMIN, "verify"], cwd=folder, env=env, capture_output=True, text=True)
        if verify.returncode != 0 or not verify.stdout.startswith("gelijk"):
            raise Problem("lapboard-admin verify after the restart, status %d: %s%s"
                          % (verify.returncode, verify.stdout, verify.stderr))
        for key, count in model.lines_per_key.items():
            if count > sent.get(key, 0):
                raise Problem("the journal has %d lines of key %02x, which was sent %d times"
                              % (count, key, sent.get(key, 0)))
        stats["checked"] += 1
        points[:] = [model.standings()]  # kavrol.dat is the journal's standings

    def send(program, keys):
        program.stdin.write(keys.encode())
        program.stdin.flush()
        for k in keys:
            sent[ord(k)] = sent.get(ord(k), 0) + 1

    def random_keys():
        return "".join(rng.choice(KEYS * 6 + ["-"] * 4 + ["\x1b", "z"]) for _ in range(rng.randint(1, 40)))

    for round_ in range(1, kills + 1):
        result["round"] = round_
        now += 1
        set_faketime(clock_file, now)
        program = subprocess.Popen([LAPBOARD], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, cwd=folder, env=env)
        try:
            if rng.random() < 0.15:
                # A kill in the start-up: the journal's opening, the restore,
                # keys that came early.
                if rng.random() < 0.5:
                    send(program, random_keys())
                time.sleep(rng.uniform(0, 0.8))
            else:
                check_opening(program)
                bursts = rng.randint(1, 6)
                for burst in range(bursts):
                    now += rng.choice([0, 1, 11, 30, 60, 120] if late else [0, 0, 1, 2, 4, 6, 11, 15])
                    set_faketime(clock_file, now)
                    keys = random_keys()
                    send(program, keys)
                    # The board takes a key in about 2.5 ms: the kill comes
                    # while it works through the last burst, or after it.
                    time.sleep(rng.uniform(0, 0.003 * len(keys) + 0.02) if burst == bursts - 1
                               else rng.uniform(0.001, 0.003) * len(keys))
        except BrokenPipeError:
            pass
        if program.poll() is not None:
            raise Problem("the board ended by itself, status %s, before the kill" % program.returncode)
        program.kill()
        program.wait()
        try:
            program.stdin.close()
        except BrokenPipeError:
            pass
        if program.returncode != -signal.SIGKILL:
            raise Problem("the board ended with status %s, not by the kill" % program.returncode)
        result["kills"] += 1

        # What the kill left: the journal keeps its lines, kavrol.dat is a
        # point of it, and the backup an earlier version.
        journal = read("kavrol.log")
        if journal is None and whole:
            raise Problem("the journal is gone")
        take_lines(journal or b"")
        standings = read("kavrol.dat").decode("latin-1")
        behind = points[-1] is not None and standings != points[-1]
        if behind:
            if standings not in points:
                raise Problem("after the kill kavrol.dat is no point of the journal:\n%s--- journal gives\n%s"
                              % (standings, points[-1]))
            stats["behind"] += 1
        backup = read("kavrol.~dt")
        if backup is not None and backup.decode("latin-1") not in seen:
            raise Problem("kavrol.~dt is no whole earlier version: %r" % backup)
        if rng.random() < 0.2:  # now and then the kill tore a line
            with open(path("kavrol.log"), "ab") as f:
                f.write(TORN)
            stats["torn"] += 1

    # The last kill too: a start without keys brings kavrol.dat up.
    now += 1
    set_faketime(clock_file, now)
    opened = subprocess.run([LAPBOARD], stdin=subprocess.DEVNULL, cwd=folder, env=env, capture_output=True)
    if opened.returncode != 0:
        raise Problem("the start after the last kill failed, status %d: %s" % (opened.returncode, opened.stderr))
    check_opening(None)


results = []
threads = []
for number in range(1, LANES + 1):
    kills = KILLS // LANES + (1 if number <= KILLS % LANES else 0)
    result = {"number": number, "kills": 0, "round": 0, "problem": None,
              "stats": dict.fromkeys(("checked", "behind", "torn", "lap", "undo", "guard", "over", "restored"), 0)}

    def run(number=number, kills=kills, result=result):
        try:
            lane(number, kills, result)
        except Problem as problem:
            result["problem"] = str(problem)
        except Exception:
            result["problem"] = traceback.format_exc()

    results.append(result)
    threads.append(threading.Thread(target=run))
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()

failed = 0
for result in results:
    if not result["problem"]:
        print("ok: lane %d, %d kills" % (result["number"], result["kills"]))
    else:
        failed += 1
        print("FAILED: lane %d, kill %d: %s" % (result["number"], result["round"], result["problem"]))
for result in results:
    for event in ("lap", "undo", "guard", "over", "restored"):
        result["stats"][event] = result["model"].counts.get(event, 0) if "model" in result else 0
totals = {name: sum(r["stats"][name] for r in results) for name in results[0]["stats"]}
made = sum(r["kills"] for r in results)
print("%d kills, %d restarts checked; %d left kavrol.dat behind the journal, %d restores journalled; %d torn lines; "
      "%d laps, %d corrections that took a lap back, %d guards, %d keys after the finish"
      % (made, totals["checked"], totals["behind"], totals["restored"], totals["torn"], totals["lap"], totals["undo"],
         totals["guard"], totals["over"]))
if made != KILLS:
    failed += 1
    print("FAILED: %d kills of %d made" % (made, KILLS))
if not failed:
    subprocess.run(["rm", "-rf", work])
    print("ok: every restart gave the journal's standings, after %d kills" % made)
else:
    print("the race directories are kept in %s" % work)
print("%d passed, %d failed" % (LANES + 1 - failed, failed))
sys.exit(1 if failed else 0)
EOF
