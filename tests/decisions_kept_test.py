#!/usr/bin/env python3
"""Decisions never erase what was counted, and a chain of take-backs settles
alike everywhere. On the real programs:
  - every kind of decision, then revoke it, revoke that revoke, and revoke
    that one again, both through a running board and with lapboard-admin
    deciding itself: after each step kavrol.dat and `export csv` are those
    of the step two before, `verify` says "gelijk" and `jury list` marks
    what the chain settles;
  - a disk that takes no writes (a tmpfs of the test's own, made
    read-only; needs root): the board counts on, a
    decision made meanwhile is not said to be "vastgelegd", a revoke then
    keeps every lap counted during the fault, and once there is room the
    held lines reach the journal in order, at their own instants, and a
    restarted board and `verify` agree with what was counted.

Usage: decisions_kept_test.py LAPBOARD LAPBOARD-ADMIN
"""
import array
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
from harness import faketime_env, journal_lines, set_faketime, wait_until  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
work = tempfile.mkdtemp(prefix="lapboard-kept-")
clock_file = os.path.join(work, "faketime")


def at(clock):
    h, m, s = (int(x) for x in clock.split(":"))
    set_faketime(clock_file, h * 3600 + m * 60 + s)


def env():
    return faketime_env(clock_file, LOGNAME="jury")


def admin(race, *args):
    r = subprocess.run([ADMIN] + list(args), cwd=race, env=env(), capture_output=True, timeout=30,
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


class Board:
    """A headless board reading its keys from a pipe."""

    def __init__(self, race):
        self.race = race
        self.journal = os.path.join(race, "kavrol.log")

    def start(self):
        self.process = subprocess.Popen([LAPBOARD], cwd=self.race, env=env(), stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until("the board's socket", lambda: os.path.exists(os.path.join(self.race, "kavrol.sock")))

    def keys(self, text, journalled=True):
        before = len(journal_lines(self.journal))
        self.process.stdin.write(text.encode("latin-1"))
        self.process.stdin.flush()
        if journalled:
            wait_until("the journal line of %r" % text, lambda: len(journal_lines(self.journal)) > before)
        else:
            wait_until("the board to take %r" % text, self.handled)

    def handled(self):
        """The keys written are read, and the board waits again: a key is
        handled as soon as it is read, with no wait before it."""
        unread = array.array("i", [0])
        fcntl.ioctl(self.process.stdin.fileno(), termios.FIONREAD, unread)
        if unread[0]:
            return False
        with open("/proc/%d/syscall" % self.process.pid) as f:
            return f.read().split()[0] in ("7", "271")  # poll, ppoll

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def new_race(name, directory=None):
    race = directory or os.path.join(work, name)
    os.makedirs(race, exist_ok=True)
    open(os.path.join(race, "teams.csv"), "w").write("a,Alfa\nb,Bravo\nc,Charlie\n")
    at("09:30:00")
    status, out, err = admin(race, "new", "teams.csv", "--start", "10:00")
    assert status == 0, err
    return race


def picture(race):
    """What a reader sees: the standings file and the csv export."""
    status, csv, err = admin(race, "export", "csv")
    return open(os.path.join(race, "kavrol.dat"), encoding="latin-1").read() + "\n" + csv


def decide(race, *args):
    status, out, err = admin(race, "jury", *args, "--yes", "--reason", "test")
    return status == 0 and "vastgelegd" in out, out + err


# --- a chain of take-backs, for every kind --------------------------------

KINDS = [("add", ("add", "a", "10:15:00")),
         ("remove", ("remove", "a", "2")),
         ("move", ("move", "a", "1", "b")),
         ("penalty", ("penalty", "b", "1")),
         ("bonus", ("bonus", "b", "2")),
         ("team", ("team", "x", "Xray")),
         ("rename", ("rename", "a", "Anders")),
         ("withdraw", ("withdraw", "c"))]

for through_board in (True, False):
    how = "through the board" if through_board else "lapboard-admin alone"
    for kind, args in KINDS:
        race = new_race("chain-%s-%s" % (kind, "board" if through_board else "alone"))
        board = Board(race)
        at("10:00:01")
        board.start()
        for clock, k in (("10:10:00", "a"), ("10:12:00", "b"), ("10:20:00", "a"), ("10:21:00", "c")):
            at(clock)
            board.keys(k)
        if not through_board:
            board.stop()
        at("10:30:00")
        pictures = [picture(race)]
        steps = [args, ("revoke", "1"), ("revoke", "2"), ("revoke", "3")]
        for n, step in enumerate(steps):
            made, said = decide(race, *step)
            check("%s, %s: decision %d (%s) recorded" % (kind, how, n + 1, " ".join(step)), (True, ""),
                  (made, "" if made else said))
            pictures.append(picture(race))
        if through_board:
            board.stop()
        check("%s, %s: the decision changes what is seen" % (kind, how), True, pictures[1] != pictures[0])
        check("%s, %s: revoked, it never counted" % (kind, how), pictures[0], pictures[2])
        check("%s, %s: its revoke revoked, it counts again" % (kind, how), pictures[1], pictures[3])
        check("%s, %s: that one revoked, it is taken back again" % (kind, how), pictures[0], pictures[4])
        status, out, err = admin(race, "verify")
        check("%s, %s: verify says gelijk" % (kind, how), (0, True), (status, out.startswith("gelijk")))
        status, out, err = admin(race, "jury", "list")
        marked = [line.split()[0] for line in out.splitlines() if "[teruggenomen]" in line]
        check("%s, %s: jury list marks what the chain took back" % (kind, how), ["1", "3"], marked)


# --- a disk that takes no writes ---------------------------------------------

def journal_out_of_reach():
    if os.geteuid() != 0:
        print("skipped: a disk that takes no writes needs root to mount an image")
        return
    disk = os.path.join(work, "disk")
    os.mkdir(disk)
    image = os.path.join(work, "disk.img")
    # ext4, whose immutable files refuse writes on a descriptor already open:
    # the board keeps the journal open, and a read-only remount is refused
    # while a file is open for writing.
    with open(image, "wb") as f:
        f.truncate(2 << 20)
    made = subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", "-O", "^has_journal", image]).returncode == 0
    if not made or subprocess.run(["mount", "-o", "loop", image, disk]).returncode != 0:
        print("skipped: cannot mount an ext4 image here")
        return
    os.rmdir(os.path.join(disk, "lost+found"))

    def writes(allowed):
        """No writes at all, as on a read-only disk: the directory and every file in it immutable."""
        for root, dirs, files in os.walk(disk):
            for name in [root] + [os.path.join(root, f) for f in files]:
                if os.path.isfile(name) or os.path.isdir(name):
                    subprocess.run(["chattr", "-i" if allowed else "+i", name], check=True)
    board = None
    try:
        race = new_race("disk", disk)
        journal = os.path.join(race, "kavrol.log")
        board = Board(race)
        at("10:00:01")
        board.start()
        at("10:10:00")
        board.keys("a")
        at("10:11:00")
        made, said = decide(race, "bonus", "b", "2")
        check("no writes: a bonus before the fault", True, made)
        on_disk = journal_lines(journal)

        writes(False)
        for clock, k in (("10:15:00", "b"), ("10:20:00", "a"), ("10:25:00", "c")):
            at(clock)
            board.keys(k, journalled=False)
        at("10:26:00")
        status, out, err = admin(race, "jury", "penalty", "c", "1", "--yes")
        check("no writes: a decision the journal lacks is not said to be vastgelegd", (1, False, True),
              (status, "vastgelegd" in out, "nog niet in kavrol.log" in out))
        at("10:27:00")
        status, out, err = admin(race, "jury", "revoke", "1", "--yes")
        check("no writes: nor is a revoke", (1, False), (status, "vastgelegd" in out))
        check("no writes: the journal is as it was", on_disk, journal_lines(journal))
        # The bonus, asked again by its request id: in the journal since before the fault.
        bonus_request = [line.split("\t") for line in on_disk if "\tadjust\t" in line][-1][-1]
        status, out, err = admin(race, "jury", "bonus", "b", "2", "--yes", "--reason", "test",
                                 "--request", bonus_request)
        check("no writes: a decision journalled before the fault, asked again, is said to be vastgelegd",
              (0, True, False), (status, out.startswith("al vastgelegd"), "nog niet in kavrol.log" in out))

        writes(True)
        wait_until("the held lines in the journal", lambda: len(journal_lines(journal)) >= len(on_disk) + 5)
        lines = journal_lines(journal)[len(on_disk):]
        events = [(line.split("\t")[0][11:19], line.split("\t")[2]) for line in lines if
                  line.split("\t")[2] in ("lap", "jury")]
        check("room again: every held record, in order, at its own instant",
              [("10:15:00", "lap"), ("10:20:00", "lap"), ("10:25:00", "lap"), ("10:26:00", "jury"),
               ("10:27:00", "jury")], events)
        at("10:30:00")
        board.keys("z")
        board.stop()
        # a: 10:10 and 10:20; b: 10:15 (its bonus taken back); c: 10:25, a penalty of 1.
        expected = ("36000%\n"
                    "a%Alfa%2%600%600%1200%\n"
                    "b%Bravo%1%900%900%900%\n"
                    "c%Charlie%0%1500%1500%1500%\n")
        check("room again: kavrol.dat holds every lap counted during the fault, the revoke and the penalty",
              expected, open(os.path.join(race, "kavrol.dat"), encoding="latin-1").read())
        at("10:31:00")
        board.start()
        board.stop()
        check("a restarted board keeps them", expected, open(os.path.join(race, "kavrol.dat"),
                                                             encoding="latin-1").read())
        status, out, err = admin(race, "verify")
        check("verify says gelijk", (0, True), (status, out.startswith("gelijk")))
    finally:
        if board and board.process.poll() is None:
            board.process.kill()
            board.process.wait()
        writes(True)
        subprocess.run(["umount", disk])


journal_out_of_reach()
shutil.rmtree(work, ignore_errors=True)
finish("every decision keeps what was counted")
