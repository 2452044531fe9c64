#!/usr/bin/env python3
"""A night's mix, step by step, on the real programs: keys on the board, a
paired counting station's presses, "-" on the board, F5 fixes, the jury's
decisions of every kind (revokes of revokes too), a disk that takes no
writes for a while, and a restart. Every step says what it must do; at the
end kavrol.dat, `laps`, `verify`, `export csv`, `export laps`, `jury list`
and lapboard-web's /teams/KK must equal the independent model
(race_model.py) fed with what was pressed and decided.

The board and the station share one scaled clock (lapboard_scaled, RATE
times the real one); a press is timed when its program reads it, so the
model takes each press's instant from its journal line and works out from
the rules alone whether it is a lap, a duplicate or a guard. Steps near the
guard keep several seconds (faked) from its bound.

Needs root, to make a tmpfs of the test's own read-only.
Usage: night_mix_test.py LAPBOARD_SCALED LAPBOARD-ADMIN LAPBOARD-WEB
"""
import array
import datetime
import fcntl
import os
import subprocess
import sys
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_lib as st  # noqa: E402
from checks import check  # noqa: E402
from harness import get_json, start_web, stop  # noqa: E402
from race_model import Model, at, read_csv, read_jury_list, read_numbered, time_of_day  # noqa: E402

LAPBOARD, ADMIN, WEB = (os.path.abspath(p) for p in sys.argv[1:4])
RATE = 25
if os.geteuid() != 0:
    print("SKIP: a disk that takes no writes needs root to mount an image")
    sys.exit(77)
work = st.work_directory("lapboard-night-")
disk = os.path.join(work, "disk")
os.mkdir(disk)
# ext4, whose immutable files refuse writes on a descriptor already open: the
# board keeps the journal open, and a read-only remount is refused while a
# file is open for writing.
image = os.path.join(work, "disk.img")
with open(image, "wb") as f:
    f.truncate(4 << 20)
made = subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", "-O", "^has_journal", image]).returncode == 0
if not made or subprocess.run(["mount", "-o", "loop", image, disk]).returncode != 0:
    print("SKIP: cannot mount an ext4 image here")
    sys.exit(77)
os.rmdir(os.path.join(disk, "lost+found"))


def writes(allowed):
    """No writes at all, as on a full or read-only disk: the folder and every file in it immutable."""
    for root, dirs, files in os.walk(disk):
        for name in [root] + [os.path.join(root, f) for f in files]:
            if os.path.isfile(name) or os.path.isdir(name):
                subprocess.run(["chattr", "-i" if allowed else "+i", name], check=True)


race = os.path.join(disk, "race")
journal = os.path.join(race, "kavrol.log")
clock = st.Clock(RATE, race_seconds_now=-5)
TEAMS = [("a", "Alfa"), ("b", "Bravo"), ("h", "Hotel"), ("j", "Juliet"), ("k", "Kilo")]
START = at(10 * 3600)


# The board and the station as started, so that a failed run still ends them
# before the disk is unmounted.
started = []


def admin(*args):
    return st.admin(ADMIN, race, clock, *args, check=False)


# --- the night --------------------------------------------------------------
# (race second, what, arguments, what it must do). What: "key" (the board's
# keyboard), "noord" (the station's), "minus" ("-" and the key on the
# board), "f5" (F5, the key pressed, the key meant), "jury" (lapboard-admin
# jury ... --yes), "disk" ("full" or "back"), "restart". For a press, what it
# must do is its journal event; for the jury, the exit status and a word of
# its answer. "@K+N" in a jury time is N s after team K's latest lap. The
# decisions are numbered as they come: F5 makes one too.
NIGHT = [
    (30, "key", "a", "lap"),
    (60, "noord", "b", "lap"),
    (63, "key", "b", "dup"),                      # "al geteld door Noord"
    (90, "noord", "h", "lap"),
    (93, "key", "h", "dup"),
    (97, "minus", "h", "undo -"),                 # the board's press goes, Noord's keeps the lap
    (130, "noord", "h", "lap"),
    (131, "key", "j", "lap"),                     # meant for Hotel
    (135, "f5", "jh", "jury"),                    # 1: within the guard of Noord's lap: one lap for h
    (160, "key", "j", "lap"),
    (200, "key", "k", "lap"),
    (203, "key", "k", "guard"),
    (240, "jury", ("add", "a", "+00:02:00"), (0, "vastgelegd")),     # 2
    (250, "jury", ("add", "b", "@b+4"), (0, "al geteld")),           # 3: a press of b's lap
    (260, "jury", ("remove", "a", "1"), (0, "vastgelegd")),          # 4: the key's lap at 30
    (270, "jury", ("move", "k", "1", "j"), (0, "vastgelegd")),       # 5
    (280, "jury", ("penalty", "h", "1"), (0, "vastgelegd")),         # 6
    (290, "jury", ("bonus", "b", "2"), (0, "vastgelegd")),           # 7
    (300, "jury", ("team", "x", "Xray"), (0, "vastgelegd")),         # 8
    (330, "key", "x", "lap"),
    (340, "jury", ("rename", "j", "Juliet Twee"), (0, "vastgelegd")),  # 9
    (350, "jury", ("withdraw", "k"), (0, "vastgelegd")),             # 10
    (360, "key", "k", "over"),
    (370, "jury", ("revoke", "4"), (0, "vastgelegd")),               # 11: a's lap at 30 back
    (380, "jury", ("revoke", "11"), (0, "vastgelegd")),              # 12: and gone again
    (390, "jury", ("revoke", "12"), (0, "vastgelegd")),              # 13: and back again
    (395, "jury", ("revoke", "12"), (2, "")),                        # taken back already, by 13
    (400, "jury", ("revoke", "3"), (0, "vastgelegd")),               # 14
    (410, "jury", ("revoke", "7"), (0, "vastgelegd")),               # 15: no bonus
    (420, "jury", ("revoke", "15"), (0, "vastgelegd")),              # 16: the bonus back
    (430, "jury", ("remove", "a", "9"), (2, "")),                    # no lap 9
    (440, "disk", "full", None),
    (450, "key", "a", "lap"),
    (480, "key", "b", "lap"),
    (500, "jury", ("penalty", "j", "1"), (1, "nog niet in kavrol.log")),  # 17
    (510, "jury", ("revoke", "6"), (1, "nog niet in kavrol.log")),        # 18: h's penalty gone
    (530, "key", "h", "lap"),
    (540, "disk", "back", None),
    (545, "key", "h", "lap"),                     # timed from the held lap's own instant
    (600, "restart", None, None),
    (640, "noord", "a", "lap"),
    (643, "key", "a", "dup"),
    (670, "jury", ("revoke", "10"), (0, "vastgelegd")),              # 19: k counts again
    (680, "key", "k", "lap"),
    (700, "jury", ("remove", "h", "2"), (0, "vastgelegd")),          # 20
]


class Board:
    def __init__(self, port):
        self.port = port
        self.process = None

    def start(self):
        opens = sum(1 for r in st.journal_records(journal) if r[2] == "open")
        self.process = st.Process(st.board_args(LAPBOARD, self.port), race, st.program_env(clock),
                                  os.path.join(work, "board.err"))
        started.append(self.process)
        st.wait_until("the board's open line", lambda: sum(
            1 for r in st.journal_records(journal) if r[2] == "open") > opens or not self.process.alive())
        st.wait_until("the board's station port", lambda: st.listening(self.port))

    def handled(self):
        """Every key written is read and the board waits again."""
        unread = array.array("i", [0])
        fcntl.ioctl(self.process.process.stdin.fileno(), termios.FIONREAD, unread)
        if unread[0]:
            return False
        with open("/proc/%d/syscall" % self.process.process.pid) as f:
            return f.read().split()[0] in ("7", "271", "232", "281")  # poll, ppoll, epoll_wait, epoll_pwait


def new_records(before):
    return st.journal_records(journal)[before:]


def main():
    os.makedirs(race)
    with open(os.path.join(race, "teams.csv"), "w") as f:
        f.write("".join("%s,%s\n" % t for t in TEAMS))
    status, out, err = admin("new", "teams.csv", "--start", "10:00", "--date", "2026-12-20")
    assert status == 0, err
    code = st.pair_station(ADMIN, race, clock, "Noord")
    board = Board(st.free_port())
    board.start()
    noord_dir = os.path.join(work, "noord")
    os.makedirs(noord_dir)
    noord = st.Process(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % board.port, code), noord_dir,
                       st.program_env(clock), os.path.join(work, "noord.err"))
    started.append(noord)
    st.wait_until("Noord's replica", lambda: st.journal_lines(os.path.join(noord_dir, "kavrol.log")))
    model = Model(START, TEAMS)
    held = []  # what was done while the disk takes no writes: fed to the model once journalled
    disk_full = False

    def team_latest(k):
        return model.latest_lap(model.on_key(k)[0])

    for second, what, args, must in NIGHT:
        clock.sleep_until(second)
        before = len(st.journal_records(journal))
        step = "%d s: %s %s" % (second, what, " ".join(args) if isinstance(args, tuple) else args or "")
        if what in ("key", "noord") and disk_full:
            board.process.keys(args)
            st.wait_until("the board to take %s" % args, board.handled)
            held.append((what, args, must))
        elif what in ("key", "noord"):
            (board.process if what == "key" else noord).keys(args)
            place = "bord" if what == "key" else "Noord"

            def pressed():
                return [r for r in new_records(before) if r[2] in st.PRESS_EVENTS and r[3] == "%02x" % ord(args)
                        and (st.press_source(r) or ("bord",))[0] == place]
            record = st.wait_until("the journal line of %s" % step, pressed)[0]
            check(step, [must], model.press(args, clock_instant(record[0]), place))
            check(step + ": journalled", must, record[2])
        elif what == "minus":
            board.process.keys("-" + args)
            undo = st.wait_until("the undo line of %s" % step,
                                 lambda: [r for r in new_records(before) if r[2] == "undo"])[0]
            model.take_back(args)
            check(step, must, "undo " + ("-" if undo[5] == "-" else "lap"))
        elif what == "f5":
            wrong, meant = args
            lap = team_latest(wrong)
            board.process.keys("\0\x3f" + args)
            record = st.wait_until("the decision of %s" % step,
                                   lambda: [r for r in new_records(before) if r[2] == "jury"])[0]
            model.decide("movelap", clock_instant(record[0]), model.on_key(wrong)[0].position, at=lap,
                         to=model.on_key(meant)[0].position)
            check(step + ": a move by the board", ("movelap", "bord"), (record[5], record[6]))
        elif what == "jury":
            jury_args = list(args)
            for i, a in enumerate(jury_args):
                if a.startswith("@"):
                    k, seconds = a[1:].split("+")
                    jury_args[i] = time_of_day(team_latest(k) + int(seconds) * 1000)
            status, out, err = admin("jury", *jury_args, "--yes", "--reason", "nacht")
            check(step, must, (status, must[1] if must[1] and must[1] in out else ""))
            if status == 1:
                check(step + ": not said to be vastgelegd", False, "vastgelegd" in out)
                held.append((what, jury_args, must))
            elif status == 0:
                record = [r for r in new_records(before) if r[2] == "jury"][-1]
                decide(model, jury_args, clock_instant(record[0]))
        elif what == "disk":
            disk_full = args == "full"
            writes(not disk_full)
            if not disk_full:
                # The held lines reach the journal in order, each at its own instant.
                st.wait_until("the held lines", lambda: len([r for r in st.journal_records(journal)[start_of_fault:]
                                                             if r[2] in ("jury", "lap", "guard")]) >= len(held))
                feed_held(model, held, start_of_fault)
                held = []
            else:
                start_of_fault = len(st.journal_records(journal))
        elif what == "restart":
            board.process.stop()
            check(step + ": the board ends with status 0", 0, board.process.process.returncode)
            board.start()
    clock.sleep_until(NIGHT[-1][0] + 20)
    noord.stop()
    board.process.stop()
    compare(model)


def clock_instant(text):
    """An instant of field 1 in ms since 1970."""
    return int(datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp() * 1000 + 0.5)


def decide(model, args, instant):
    """The decision in the model's terms; the lap a number names is the
    model's lap of that number."""
    kind, key = args[0], args[1]
    team = model.on_key(key)[0] if kind not in ("team", "revoke") else None
    if kind == "add":
        clock_text = args[2]
        if clock_text.startswith("+"):
            h, m, s = (int(x) for x in clock_text[1:].split(":"))
            lap = START + (h * 3600 + m * 60 + s) * 1000
        else:
            h, m, s = (int(x) for x in clock_text.split(":"))
            lap = at(h * 3600 + m * 60 + s)
        model.decide("addlap", instant, team.position, at=lap)
    elif kind in ("remove", "move"):
        lap = model.counted()[0][team.position][int(args[2]) - 1]
        if kind == "remove":
            model.decide("removelap", instant, team.position, at=lap)
        else:
            model.decide("movelap", instant, team.position, at=lap, to=model.on_key(args[3])[0].position)
    elif kind in ("penalty", "bonus"):
        model.decide("adjust", instant, team.position, laps=int(args[2]) * (-1 if kind == "penalty" else 1))
    elif kind == "team":
        model.decide("addteam", instant, None, key=args[1], name=args[2])
    elif kind == "rename":
        model.decide("rename", instant, team.position, name=args[2])
    elif kind == "withdraw":
        model.decide("withdraw", instant, team.position)
    elif kind == "revoke":
        model.decide("revoke", instant, None, target=int(args[1]))


def feed_held(model, held, since):
    """What was done during the fault, now journalled: each press and
    decision in the order and at the instant of its line."""
    records = [r for r in st.journal_records(journal)[since:] if r[2] in ("lap", "guard", "dup", "over", "jury")]
    check("the held lines journalled in order",
          [("jury" if what == "jury" else "%02x" % ord(args)) for what, args, _ in held],
          [("jury" if r[2] == "jury" else r[3]) for r in records])
    for (what, args, must), record in zip(held, records):
        if what == "jury":
            check("held decision %s: its number" % " ".join(args), len(model.decisions) + 1, int(record[4]))
            decide(model, args, clock_instant(record[0]))
        else:
            check("held key %s at %s" % (args, record[0][11:19]), [must], model.press(args, clock_instant(record[0])))
            check("held key %s journalled" % args, must, record[2])


def compare(model):
    check("kavrol.dat", model.standings_file(), open(os.path.join(race, "kavrol.dat"), encoding="latin-1").read())
    status, out, err = admin("verify")
    check("verify", (0, True), (status, out.startswith("gelijk")))
    status, out, err = admin("export", "csv")
    check("export csv", model.csv(), read_csv(out))
    status, out, err = admin("export", "laps")
    check("export laps", model.lap_rows(), sorted(read_csv(out, header=False)))
    figures = model.figures()
    for t in model.teams:
        status, out, err = admin("laps", t.key)
        check("laps %s" % t.key, model.numbered(t.position), read_numbered(out))
    status, out, err = admin("jury", "list")
    check("jury list", model.jury_list(), read_jury_list(out))
    server = start_web(WEB, work, race, env=st.admin_env(clock))
    try:
        for t in model.teams:
            got = get_json(server.port, "/teams/%02x" % ord(t.key))
            f = figures[t.position]
            marks = [(i - START) // 1000 for i in f.laps]
            check("lapboard-web /teams/%02x" % ord(t.key),
                  [(n + 1, m, s) for n, (m, s) in enumerate(zip(marks, f.times))],
                  [(lap["laps"], lap["raceSeconds"], lap["lapTime"]) for lap in got["laps"]])
    finally:
        stop([server.process])


try:
    main()
finally:
    for process in started:
        if process.alive():
            process.kill()
    if subprocess.run(["umount", disk]).returncode != 0:
        subprocess.run(["umount", "-l", disk])
st.finish(work, ["board", "noord"])
