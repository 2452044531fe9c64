#!/usr/bin/env python3
"""What someone with write access to the race folder may plant at
kavrol.sock, on the real board and lapboard-admin:
  - before the board starts (a link, a file, an empty directory): the board
    replaces it with its own socket, and a decision reaches it;
  - while the board runs (a link to a socket of the test's, a file, a socket
    of the test's own): lapboard-admin sends nothing to it, says so, exits
    2, and the journal stays as it was;
  - a board that takes no connection, its backlog full of clients that
    never send: lapboard-admin gives up by its own deadline instead of
    hanging in connect().

Usage: jury_socket_planted_test.py LAPBOARD LAPBOARD-ADMIN
"""
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
from harness import faketime_env, journal_lines, set_faketime, wait_until  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
work = tempfile.mkdtemp(prefix="lapboard-planted-")
clock_file = os.path.join(work, "faketime")
set_faketime(clock_file, 9 * 3600 + 30 * 60)  # before the start, for `new`; then 10:01
NOT_THE_BOARD = "geweigerd: kavrol.sock: is niet de socket van het scorebord (een link, een bestand of een ander " \
                "proces); niets verstuurd"


def env():
    return faketime_env(clock_file, LOGNAME="jury")


def admin(race, *args, timeout=30):
    r = subprocess.run([ADMIN] + list(args), cwd=race, env=env(), capture_output=True, timeout=timeout,
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace").strip()


def new_race(name):
    race = os.path.join(work, name)
    os.mkdir(race)
    open(os.path.join(race, "teams.csv"), "w").write("a,Alfa\nb,Bravo\n")
    set_faketime(clock_file, 9 * 3600 + 30 * 60)
    status, out, err = admin(race, "new", "teams.csv", "--start", "10:00")
    assert status == 0, err
    set_faketime(clock_file, 10 * 3600 + 60)
    return race


def start_board(race):
    board = subprocess.Popen([LAPBOARD], cwd=race, env=env(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    wait_until("the board's open line", lambda: any("\topen\t" in line for line in
                                                    journal_lines(os.path.join(race, "kavrol.log"))))
    return board


def stop_board(board):
    board.stdin.close()
    board.wait(timeout=10)


class FakeBoard:
    """A socket of the test's that answers every request as a board would, and counts what it got."""

    def __init__(self, path):
        self.path, self.connections, self.received = path, 0, b""
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                client, _ = self.listener.accept()
            except OSError:
                continue
            self.connections += 1
            client.settimeout(2)
            try:
                got = client.recv(65536)
                self.received += got
                if got:
                    client.sendall(b'{"ok":true,"id":1,"journalled":true,"text":"nep"}\n')
            except OSError:
                pass
            client.close()

    def stop(self):
        self.running = False
        self.thread.join()
        self.listener.close()


def plant(path, what, target=None):
    if what == "link":
        os.symlink(target or "/dev/null", path)
    elif what == "file":
        open(path, "w").write("geen socket\n")
    elif what == "directory":
        os.mkdir(path)


# --- planted before the board starts: replaced ------------------------------

for what in ("link", "file", "directory"):
    race = new_race("before-" + what)
    sock = os.path.join(race, "kavrol.sock")
    plant(sock, what, os.path.join(work, "elsewhere.sock"))
    board = start_board(race)
    check("a %s planted before the start: the board's own socket is there" % what, True,
          stat.S_ISSOCK(os.lstat(sock).st_mode))
    status, out, err = admin(race, "jury", "bonus", "a", "1", "--yes")
    check("a %s planted before the start: the decision reaches the board" % what, (0, True),
          (status, "vastgelegd door het scorebord" in out))
    stop_board(board)

# --- planted while the board runs: nothing is sent ----------------------------

for what in ("link", "file", "socket"):
    race = new_race("running-" + what)
    sock = os.path.join(race, "kavrol.sock")
    board = start_board(race)
    os.remove(sock)
    fake = None
    if what == "link":
        fake = FakeBoard(os.path.join(work, "fake-%s.sock" % what))
        plant(sock, "link", fake.path)
    elif what == "socket":
        fake = FakeBoard(sock)
    else:
        plant(sock, "file")
    before = journal_lines(os.path.join(race, "kavrol.log"))
    status, out, err = admin(race, "jury", "bonus", "a", "1", "--yes")
    check("a %s at kavrol.sock while the board runs: refused, said so" % what, (2, NOT_THE_BOARD, False),
          (status, err.split("\n")[0], "vastgelegd" in out))
    if fake:
        fake.stop()
        check("a %s at kavrol.sock: the request never reached it" % what,
              (0 if what == "link" else 1, b""), (fake.connections, fake.received))
    check("a %s at kavrol.sock: the journal is as it was" % what, before,
          journal_lines(os.path.join(race, "kavrol.log")))
    stop_board(board)

# --- silent clients ahead: lapboard-admin keeps its deadline --------------------

race = new_race("silent")
board = start_board(race)
sock = os.path.join(race, "kavrol.sock")
# A board that takes no connection (stopped), its backlog full of clients that never send.
os.kill(board.pid, signal.SIGSTOP)
hogs = []
while len(hogs) < 64:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(sock)
    except BlockingIOError:
        s.close()
        break
    hogs.append(s)
try:
    status, out, err = admin(race, "jury", "bonus", "a", "1", "--yes", timeout=60)
    check("a full backlog of silent clients: lapboard-admin ends by its own deadline, saying the board did not answer",
          (2, "geweigerd: kavrol.sock: het scorebord antwoordde niet; niets zeker vastgelegd"),
          (status, err.split("\n")[0]))
except subprocess.TimeoutExpired:
    check("a full backlog of silent clients: lapboard-admin ends by its own deadline", "ended",
          "still waiting after 60 s")
finally:
    for s in hogs:
        s.close()
    os.kill(board.pid, signal.SIGCONT)
stop_board(board)

shutil.rmtree(work, ignore_errors=True)
finish("nothing planted at kavrol.sock is taken for the board")
