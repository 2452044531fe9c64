#!/usr/bin/env python3
"""A whole 12-hour race on the real scoreboard, in a few minutes.

The time of day is frozen by libfaketime and moved on key by key: a dozen
teams at their own paces, corrections, presses inside the guard, page
switches, F10 without a printer, SIGKILLs with restarts, and a start at 20:00
so the race crosses midnight; then the last laps after the end, keys after
the finish has closed, and the race opened again the next evening. At the
end the standings file and the journal must equal what a simple model of the
rules computes from the keys sent and their times, the board must show the
held clock, and the program's memory must not have grown.

Usage: soak_race.py LAPBOARD READBOARD
"""
import glob
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

LAPBOARD, READBOARD = (os.path.abspath(p) for p in sys.argv[1:3])
RACE_LENGTH = 43200
START = 20 * 3600  # 20:00:00 on the first day
TEAMS = [(chr(ord('a') + i), name) for i, name in enumerate([
    "De Snelle Hazen", "Blue Team", "Red Runners", "AV Phoenix", "Loopgroep Oost", "De Kameleons",
    "Team Estafette", "Rondje Rotterdam", "Sportief Zeist", "De Doorzetters", "Atletico Utrecht",
    "Nachtlopers"])]

work = tempfile.mkdtemp(prefix="lapboard-soak-")
race_dir = os.path.join(work, "race")
os.mkdir(race_dir)
os.mkdir(os.path.join(work, "nolp"))
clock_file = os.path.join(work, "faketime")
failures = []


def check(what, expected, actual):
    if expected == actual:
        print("ok:", what)
    else:
        failures.append(what)
        print("FAILED:", what)
        print("--- expected\n%s\n--- actual\n%s" % (expected, actual))


def set_clock(seconds_from_first_midnight):
    day, tod = divmod(seconds_from_first_midnight, 86400)
    with open(clock_file + ".new", "w") as f:
        f.write("2026-12-%02d %02d:%02d:%02d\n" % (20 + day, tod // 3600, tod // 60 % 60, tod % 60))
    os.replace(clock_file + ".new", clock_file)


def environment():
    env = dict(os.environ)
    env.update(TZ="UTC", LAPBOARD_FRONTEND="headless", PATH=os.path.join(work, "nolp"),
               LD_PRELOAD=glob.glob("/usr/lib/*/faketime/libfaketime.so.1")[0],
               FAKETIME_TIMESTAMP_FILE=clock_file, FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1")
    return env


def start_program():
    program = subprocess.Popen([LAPBOARD], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=race_dir,
                               env=environment())
    time.sleep(1.2)  # start-up: the register load's fixed waits
    return program


def standings_identity():
    try:
        return os.stat(os.path.join(race_dir, "kavrol.dat")).st_ino
    except FileNotFoundError:
        return None


def send(program, keys, saves):
    """Sends keys; waits for the save they cause, then for the pass to end."""
    before = standings_identity()
    program.stdin.write(keys)
    program.stdin.flush()
    if saves:
        deadline = time.time() + 10
        while standings_identity() == before and time.time() < deadline:
            time.sleep(0.002)
        # The save goes on with the backup's rename; then the pass ends.
        while os.path.exists(os.path.join(race_dir, "kavrol.~bk")) and time.time() < deadline:
            time.sleep(0.002)
    time.sleep(0.06)


def resident_kib(program):
    with open("/proc/%d/status" % program.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


# --- the independent model of the rules --------------------------------------
FINISH_OPEN = 3600


class Team:
    def __init__(self, key, name):
        self.key, self.name = key, name
        self.laps, self.fastest, self.slowest, self.mark = 0, 99999, 0, 0
        self.history = []  # (laps, fastest, slowest, mark) before each counted lap, and the lap's time


model = [Team(k, n) for k, n in TEAMS]
journal = []  # the journal lines the model expects, from the key events


def instant(at):
    day, tod = divmod(at, 86400)
    return "2026-12-%02dT%02d:%02d:%02d.000Z" % (20 + day, tod // 3600, tod // 60 % 60, tod % 60)


def model_line(at, event, key, *details):
    fields = [instant(at), str(at - START), event, "%02x" % key if key is not None else "--"]
    journal.append("\t".join(fields + [str(d) for d in details]))


def model_press(key, at, correction):
    r = at - START  # real race seconds: not held at the end
    matched = False
    for t in model:
        if t.key != key:
            continue
        matched = True
        if r > RACE_LENGTH + FINISH_OPEN or (not correction and r > RACE_LENGTH and t.mark > RACE_LENGTH):
            model_line(at, "over", ord(key))
            continue
        if correction:
            if t.history:
                (t.laps, t.fastest, t.slowest, old_mark), lap = t.history.pop()
                model_line(at, "undo", ord(key), t.laps, lap, t.mark)
                t.mark = old_mark
            else:
                t.laps -= 1
                model_line(at, "undo", ord(key), t.laps, "-", "-")
            continue
        lap = r - t.mark
        if r < 0 or lap < 10:
            model_line(at, "guard", ord(key), lap)
            continue
        t.history.append(((t.laps, t.fastest, t.slowest, t.mark), lap))
        t.laps += 1
        t.mark = r
        t.fastest = min(t.fastest, lap)
        t.slowest = max(t.slowest, lap)
        model_line(at, "lap", ord(key), t.laps, lap)
    if not matched:
        model_line(at, "nokey", ord(key))
    model.sort(key=lambda t: -t.laps)  # Python's sort is stable, as the bubble sort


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
for hour in (3, 7):  # a double press: the second inside the guard
    events.append((START + hour * 3600 + 500, "lap", TEAMS[hour][0]))
    events.append((START + hour * 3600 + 503, "lap", TEAMS[hour][0]))
for hour in (2, 5, 8, 11):
    events.append((START + hour * 3600 + 17, "correction", TEAMS[hour % 12][0]))
for hour in range(1, 12, 3):
    events.append((START + hour * 3600 + 41, "pages", None))
    events.append((START + hour * 3600 + 43, "report", None))
kills = [START + 4 * 3600 + 100, START + 9 * 3600 + 200, START + 86400 + 1000]
events.sort()

with open(os.path.join(race_dir, "kavrol.dat"), "w") as f:
    f.write("0%\n" + "".join("%s%%%s%%0%%99999%%0%%0%%\n" % team for team in TEAMS))
set_clock(START)
program = start_program()
send(program, b"z", True)  # the first save writes the start time taken at the load
model_press("z", START, False)
memory = []
sent = 0
for at, kind, key in events:
    while kills and at >= kills[0]:
        program.kill()  # SIGKILL, between two keys
        program.wait()
        set_clock(kills.pop(0) + 90)
        program = start_program()
        memory = []
    set_clock(at)
    time.sleep(0.04)  # a pass has seen the new time
    if kind == "lap":
        send(program, key.encode(), True)
        model_press(key, at, False)
    elif kind == "correction":
        send(program, b"-" + key.encode(), True)
        model_line(at, "correction", ord("-"))
        model_press(key, at, True)
    elif kind == "pages":
        send(program, b"\0\x3c\0\x3d\0\x3b", False)
        for scan in (0x3c, 0x3d, 0x3b):
            model_line(at, "page", scan)
    elif kind == "report":
        send(program, b"\0\x44", False)
        model_line(at, "print", 0x44)
    sent += 1
    if sent % 50 == 0:
        memory.append(resident_kib(program))

with open(os.path.join(race_dir, "kavrol.dat")) as f:
    saved = f.read()
check("the standings after %d events, against the model of the rules" % sent, model_file(), saved)
check("the race crossed midnight and ended the next morning", True, events[-1][0] > 86400)
with open(os.path.join(race_dir, "kavrol.log")) as f:
    lines = f.read().split("\n")
check("the journal ends in a whole line", "", lines[-1])
fixed = [line for line in lines[:-1] if line.split("\t")[2] in ("open", "start")]
check("one start, at the first opening, and an open per start", ["open", "start"] + ["open"] * 3,
      [line.split("\t")[2] for line in fixed])
check("the start record", "%s\t0\tstart\t--\t%d\t%s" % (instant(START), START, instant(START)), fixed[1])
keyed = [line for line in lines[:-1] if line.split("\t")[2] not in ("open", "start", "close", "savefail")]
check("the journal's %d key events, against the model of the rules" % len(journal), "\n".join(journal),
      "\n".join(keyed))

time.sleep(0.8)
program.send_signal(signal.SIGUSR1)
png = os.path.join(race_dir, "kavrol.png")
for _ in range(100):
    if os.path.exists(png):
        break
    time.sleep(0.05)
time.sleep(0.2)
board = subprocess.run([READBOARD, png], capture_output=True, text=True).stdout.splitlines()
check("the clock held at the end, the next evening too", " 12:00'00\"                     00:00'00\"", board[11] if len(board) > 11 else "")
leader = model[0]
check("the leader on the board", "%-25s%03d" % (leader.name, leader.laps), board[1][:28] if len(board) > 1 else "")
grown = max(memory) - min(memory) if memory else 0
print("resident memory over the last stretch: %s KiB" % memory)
check("memory did not grow", True, grown <= 64)

program.stdin.close()
program.wait(timeout=10)
subprocess.run(["rm", "-rf", work])
print("%d passed, %d failed" % (5 - len(failures), len(failures)))
sys.exit(1 if failures else 0)
