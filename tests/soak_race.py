#!/usr/bin/env python3
"""A whole 12-hour race on the real scoreboard, in seconds.

The time of day is frozen by libfaketime and moved on key by key: a dozen
teams at their own paces, corrections (taken back, lapsed after 5 s,
cancelled by Esc or a second "-", on a team with nothing to take back),
presses inside the guard, page switches, F10 without a printer, SIGKILLs with
restarts, and a start at 20:00 so the race crosses midnight; then the last
laps after the end, keys after the finish has closed, and the race opened
again the next evening. Each key waits for its line in the journal, not for
a fixed time. After every restart the standings file, and at the end the
standings file and the journal, must equal what a simple model of the rules
computes from the keys sent and their times; the
board, as readboard reads its picture, must show the race clock past
midnight and the held clock the next evening; the journal's race seconds
must run on across midnight; and the program's resident memory, sampled
through the longest stretch between restarts, must not have grown.

Usage: soak_race.py LAPBOARD READBOARD
"""
import calendar
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish, passes  # noqa: E402
from harness import faketime_env, journal_lines, set_faketime, wait_for, wait_until  # noqa: E402

LAPBOARD, READBOARD = (os.path.abspath(p) for p in sys.argv[1:3])
RACE_LENGTH = 43200
FINISH_OPEN = 3600
LAPSE = 5  # seconds after which an armed correction lapses
START = 20 * 3600  # 20:00:00 on the first day
TEAMS = [(chr(ord('a') + i), name) for i, name in enumerate([
    "De Snelle Hazen", "Blue Team", "Red Runners", "AV Phoenix", "Loopgroep Oost", "De Kameleons",
    "Team Estafette", "Rondje Rotterdam", "Sportief Zeist", "De Doorzetters", "Atletico Utrecht",
    "Nachtlopers"])]
# Lines that no key writes: the opening's, the end's, a restore.
UNKEYED = ("open", "start", "close", "savefail", "table", "team", "restored")
# Growth of the resident memory allowed over a stretch: the pages of the
# static tables that the race's laps reach for the first time.
MEMORY_SLACK_KIB = 64

work = tempfile.mkdtemp(prefix="lapboard-soak-")
race_dir = os.path.join(work, "race")
os.mkdir(race_dir)
os.mkdir(os.path.join(work, "nolp"))
clock_file = os.path.join(work, "faketime")
journal_file = os.path.join(race_dir, "kavrol.log")


def start_program():
    opened = sum(1 for line in journal_lines(journal_file) if line.split("\t")[2] == "open")
    with open(os.path.join(work, "board.err"), "ab") as errors:
        program = subprocess.Popen([LAPBOARD], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=errors,
                                   cwd=race_dir, env=faketime_env(clock_file, PATH=os.path.join(work, "nolp")))
    wait_until("the board's open line",
               lambda: sum(1 for line in journal_lines(journal_file) if line.split("\t")[2] == "open") > opened)
    return program


def read_standings():
    with open(os.path.join(race_dir, "kavrol.dat")) as f:
        return f.read()


def keyed_lines():
    return [line for line in journal_lines(journal_file) if line.split("\t")[2] not in UNKEYED]


def send(program, keys):
    """Sends keys and waits until the journal holds the lines the model
    expects of them (a key the program drops times out, and the comparison
    of the journal at the end shows it)."""
    program.stdin.write(keys)
    program.stdin.flush()
    wait_for(lambda: len(keyed_lines()) >= len(journal), 10, step=0.002)


def resident_kib(program):
    with open("/proc/%d/status" % program.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def board_text(program):
    """The board as readboard reads the picture SIGUSR1 asks for, once two
    pictures in a row agree and no character is still rolling ("?")."""
    png = os.path.join(race_dir, "kavrol.png")
    previous = None
    for _ in range(50):
        if os.path.exists(png):
            os.remove(png)
        program.send_signal(signal.SIGUSR1)
        wait_until("kavrol.png", lambda: os.path.exists(png))
        board = subprocess.run([READBOARD, png], capture_output=True, text=True).stdout.splitlines()
        if board == previous and not any("?" in line for line in board):
            return board
        previous = board
        time.sleep(0.1)
    return previous


def clock_line(elapsed):
    remaining = max(RACE_LENGTH - elapsed, 0)
    elapsed = min(elapsed, RACE_LENGTH)
    return " %02d:%02d'%02d\"                     %02d:%02d'%02d\"" % (
        elapsed // 3600, elapsed // 60 % 60, elapsed % 60, remaining // 3600, remaining // 60 % 60, remaining % 60)


# --- the independent model of the rules --------------------------------------


class Team:
    def __init__(self, number, key, name):
        self.number, self.key, self.name = number, key, name
        self.laps, self.fastest, self.slowest, self.mark = 0, 99999, 0, 0
        self.history = []  # (laps, fastest, slowest, mark) before each counted lap, the lap's time, and its instant

    def reached(self):
        """When it reached its count: its last counted lap, or the table."""
        return self.history[-1][2] if self.history else 0


model = [Team(i + 1, k, n) for i, (k, n) in enumerate(TEAMS)]
journal = []  # the journal lines the model expects, from the key events
armed_at = None  # when "-" armed a correction


def instant(at):
    day, tod = divmod(at, 86400)
    return "2026-12-%02dT%02d:%02d:%02d.000Z" % (20 + day, tod // 3600, tod // 60 % 60, tod % 60)


def model_line(at, event, key, *details):
    fields = [instant(at), str(at - START), event, "%02x" % key if key is not None else "--"]
    journal.append("\t".join(fields + [str(d) for d in details]))


def model_correction(at, key):
    """"-" or Esc: arms a correction, or cancels the one armed."""
    global armed_at
    armed = armed_at is not None and at - armed_at < LAPSE
    if key == "-":
        armed_at = None if armed else at
    elif armed:
        armed_at = None
    else:
        model_press(key, at)
        return
    model_line(at, "correction", ord(key))


def model_press(key, at):
    global armed_at
    correction = armed_at is not None and at - armed_at < LAPSE
    armed_at = None
    r = at - START  # real race seconds: not held at the end
    matched = False
    for t in model:
        if t.key != key:
            continue
        matched = True
        if r > RACE_LENGTH + FINISH_OPEN or (not correction and r > RACE_LENGTH and t.mark > RACE_LENGTH):
            model_line(at, "over", ord(key), t.number)
            continue
        if correction:
            if t.history:
                (t.laps, t.fastest, t.slowest, old_mark), lap, _ = t.history.pop()
                model_line(at, "undo", ord(key), t.laps, lap, t.mark, t.number)
                t.mark = old_mark
            else:  # nothing of this race to take back: nothing changes
                model_line(at, "undo", ord(key), t.laps, "-", "-", t.number)
            continue
        lap = r - t.mark
        if r < 0 or lap < 10:
            model_line(at, "guard", ord(key), lap, t.number)
            continue
        t.history.append(((t.laps, t.fastest, t.slowest, t.mark), lap, at))
        t.laps += 1
        t.mark = r
        t.fastest = min(t.fastest, lap)
        t.slowest = max(t.slowest, lap)
        model_line(at, "lap", ord(key), t.laps, lap, t.number)
    if not matched:
        model_line(at, "nokey", ord(key))
    # Of two teams with the same laps, the one that reached them first is ahead.
    model.sort(key=lambda t: (-t.laps, t.reached(), t.number))


def model_file():
    return "%d%%\n" % START + "".join(
        "%s%%%s%%%d%%%d%%%d%%%d%%\n" % (t.key, t.name, t.laps, t.fastest, t.slowest, t.mark) for t in model)


# --- the race ------------------------------------------------------------------
rng = random.Random(12)
events = []  # (seconds from the first midnight, kind, key)
for index, (key, _) in enumerate(TEAMS):
    pace = 600 + index * 37
    t = START + rng.randint(30, 200)
    while t < START + RACE_LENGTH - 60:
        events.append((t, "lap", key))
        t += int(pace * rng.uniform(0.85, 1.2))
    events.append((START + RACE_LENGTH + 300 + index, "lap", key))  # the last lap, after the end
events.append((START + RACE_LENGTH + 900, "lap", "a"))  # a second lap after the end counts nothing
events.append((START + RACE_LENGTH + FINISH_OPEN + 60, "lap", "b"))  # the finish has closed
events.append((START + 86400 + 1800, "lap", "c"))  # opened again the next evening
events.append((START + 86400 + 1830, "correction", "c"))
events.append((START + 10, "correction", "l"))  # before its first lap: nothing to take back
for hour in (3, 7):  # a double press: the second inside the guard
    events.append((START + hour * 3600 + 500, "lap", TEAMS[hour][0]))
    events.append((START + hour * 3600 + 503, "lap", TEAMS[hour][0]))
for hour in (2, 5, 8, 11):
    events.append((START + hour * 3600 + 17, "correction", TEAMS[hour % 12][0]))
for hour, kind in ((1, "lapsed"), (4, "escape"), (6, "twice"), (9, "lapsed"), (10, "twice")):
    events.append((START + hour * 3600 + 29, kind, TEAMS[(hour + 3) % 12][0]))
for hour in range(1, 12, 3):
    events.append((START + hour * 3600 + 41, "pages", None))
    events.append((START + hour * 3600 + 43, "report", None))
events.append((START + 4 * 3600 + 61, "board", None))  # past midnight: what the board shows
kills = [START + 4 * 3600 + 100, START + 9 * 3600 + 200, START + 86400 + 1000]
events.sort()

with open(os.path.join(race_dir, "kavrol.dat"), "w") as f:
    f.write("0%\n" + "".join("%s%%%s%%0%%99999%%0%%0%%\n" % team for team in TEAMS))
began = time.time()
set_faketime(clock_file, START)
program = start_program()
model_press("z", START)
send(program, b"z")
stretches = [[]]  # resident memory every few keys, one list per run of the program
after_midnight = None
sent = 0
for at, kind, key in events:
    while kills and at >= kills[0]:
        program.kill()  # SIGKILL, between two keys
        program.wait()
        restart = kills.pop(0) + 90
        set_faketime(clock_file, restart)
        armed_at = None
        program = start_program()
        stretches.append([])
        # After a restart the standings are the journal's, in the order of
        # the rules: teams of equal laps by the instant they reached them.
        wait_for(lambda: read_standings() == model_file(), 5)
        check("the standings after the restart at race time %d" % (restart - START), model_file(), read_standings())
    set_faketime(clock_file, at)
    if kind == "lap":
        model_press(key, at)
        send(program, key.encode())
    elif kind in ("correction", "escape", "twice"):
        model_correction(at, "-")
        if kind != "correction":
            model_correction(at, "-" if kind == "twice" else "\x1b")
        model_press(key, at)
        send(program, {"correction": b"-", "escape": b"-\x1b", "twice": b"--"}[kind] + key.encode())
    elif kind == "lapsed":  # the team's key comes too late: a lap as ever
        model_correction(at, "-")
        send(program, b"-")
        set_faketime(clock_file, at + LAPSE + 1)
        model_press(key, at + LAPSE + 1)
        send(program, key.encode())
    elif kind == "pages":
        for scan in (0x3c, 0x3d, 0x3b):
            model_line(at, "page", scan)
        send(program, b"\0\x3c\0\x3d\0\x3b")
    elif kind == "report":
        model_line(at, "print", 0x44)
        send(program, b"\0\x44")
    elif kind == "board":
        after_midnight = (at - START, board_text(program))
    sent += 1
    if sent % 5 == 0:
        stretches[-1].append(resident_kib(program))

wait_for(lambda: read_standings() == model_file(), 5)
check("the standings after %d events, against the model of the rules" % sent, model_file(), read_standings())
lines = journal_lines(journal_file)
check("the journal ends in a whole line", True, open(journal_file).read().endswith("\n"))
fixed = [line.split("\t")[2] for line in lines if line.split("\t")[2] in ("open", "start", "table")]
check("one table and one start, at the first opening, and an open per start", ["table", "start"] + ["open"] * 4,
      fixed)
starts = [line for line in lines if line.split("\t")[2] == "start"]
check("the start record", ["%s\t0\tstart\t--\t%d\t%s\topen" % (instant(START), START, instant(START))], starts)
keyed = [line for line in lines if line.split("\t")[2] not in UNKEYED]
check("the journal's %d key events, against the model of the rules" % len(journal), "\n".join(journal),
      "\n".join(keyed))

# Midnight, as the program has it: the journal's race seconds run on from the
# start instant, and the board's clock an hour past midnight.
start_instant = calendar.timegm(time.strptime(instant(START)[:19], "%Y-%m-%dT%H:%M:%S"))
past_midnight = [line for line in keyed if line.startswith("2026-12-21T0")]
check("the journal's key lines past midnight run on in race seconds", True,
      len(past_midnight) > 100 and all(
          int(line.split("\t")[1]) == calendar.timegm(time.strptime(line[:19], "%Y-%m-%dT%H:%M:%S")) - start_instant
          for line in past_midnight))
elapsed, board = after_midnight
check("the board's clock at 00:01'01 at night", clock_line(elapsed), board[11] if len(board) > 11 else "")

board = board_text(program)
check("the clock held at the end, the next evening too", clock_line(RACE_LENGTH), board[11] if len(board) > 11 else "")
leader = model[0]
check("the leader on the board", "%-25s%03d" % (leader.name, leader.laps), board[1][:28] if len(board) > 1 else "")

longest = max(stretches, key=len)
print("resident memory through the longest stretch between restarts (KiB): %s" % longest)
check("at least 40 samples of the resident memory in one run of the program", True, len(longest) >= 40)
# The first samples of a run still see the first laps touch their tables.
grown = max(longest[5:]) - longest[5] if len(longest) > 5 else None
check("memory did not grow over %d keys (%s KiB)" % (5 * (len(longest) - 5), grown), True,
      grown is not None and grown <= MEMORY_SLACK_KIB)

program.stdin.close()
program.wait(timeout=10)
with open(os.path.join(work, "board.err")) as f:
    print("the board said:\n" + f.read().rstrip("\n"))
subprocess.run(["rm", "-rf", work])
print("the race took %.1f s" % (time.time() - began))
finish("%d passed, 0 failed" % len(passes))
