#!/usr/bin/env python3
"""The jury's socket against other users, on the real board run by an
unprivileged user of its own in a race folder others may enter. Two guards
stand between another user of the laptop and the race, and each is tested
with the other still in place:
- the socket's mode (0600): another unprivileged user, even one of the
  board user's group, cannot connect at all;
- the peer check (the peer's uid against the board's): root, whom the mode
  does not stop, is answered nothing, by lapboard-admin or by a raw
  request, and the journal stays as it was.
The board user's own lapboard-admin makes its decision, so that the
refusals are of the user and not of the request. Needs root to make the
throwaway users (removed at the end); skips without.

Usage: jury_socket_users_test.py LAPBOARD LAPBOARD-ADMIN
"""
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, check_that, failures, finish  # noqa: E402
from harness import wait_until  # noqa: E402

SKIP = 77
PREFIX = "lbjury"  # the throwaway users and group: PREFIX + kind + the test's pid

if os.geteuid() != 0:
    print("SKIPPED: the jury socket's users test runs as root: it makes two users and runs the board as one")
    sys.exit(SKIP)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL, **kw)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def remove_accounts(pid):
    for kind in ("o", "b"):  # the members before the group
        run(["userdel", "%s%s%d" % (PREFIX, kind, pid)])
    run(["groupdel", "%sg%d" % (PREFIX, pid)])


def leftovers():
    """The pids of earlier runs that were killed before removing their accounts."""
    pids = set()
    for line in run(["getent", "passwd"]).stdout.splitlines() + run(["getent", "group"]).stdout.splitlines():
        name = line.split(":", 1)[0]
        if name.startswith(PREFIX) and len(name) > len(PREFIX) + 1 and name[len(PREFIX) + 1:].isdigit():
            pid = int(name[len(PREFIX) + 1:])
            if pid != os.getpid() and not alive(pid):
                pids.add(pid)
    return pids


# A test stopped from outside still removes its users (the finally below).
signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAILED: stopped from outside"))
for stale in leftovers():
    remove_accounts(stale)

me = os.getpid()
group, owner, other = ("%s%s%d" % (PREFIX, kind, me) for kind in ("g", "b", "o"))
work = tempfile.mkdtemp(prefix="lapboard-jury-users-")
race = os.path.join(work, "race")
board = None


def as_user(name, args):
    """ARGS run as the user NAME, with its groups."""
    return ["setpriv", "--reuid", name, "--regid", group, "--init-groups", "--"] + args


def env():
    # The system's own programs: root's PATH may lead where the users cannot go.
    return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "TZ": "UTC", "LAPBOARD_FRONTEND": "headless",
            "HOME": race, "LOGNAME": "jury"}


def journal():
    with open(os.path.join(race, "kavrol.log"), "rb") as f:
        return f.read()


def connect_as(name):
    """A connection to the socket by the user NAME: "connected" or the error's name."""
    probe = ("import errno, socket\n"
             "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
             "try:\n"
             "    s.connect('kavrol.sock')\n"
             "    print('connected')\n"
             "except OSError as e:\n"
             "    print(errno.errorcode.get(e.errno, e.errno))\n")
    return run(as_user(name, ["python3", "-c", probe]), cwd=race, env=env()).stdout.strip()


def raw_request(line):
    """This process's (root's) request line, and what came back before the board closed: b"" for nothing."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(os.path.join(race, "kavrol.sock"))
        s.sendall(line)
        answer = b""
        while b"\n" not in answer:
            try:
                got = s.recv(4096)
            except socket.timeout:
                return b"(no answer and no close in 10 s)"
            except ConnectionResetError:  # closed with the request unread
                break
            if not got:
                break
            answer += got
        return answer


try:
    for args in (["groupadd", group],
                 ["useradd", "-M", "-N", "-g", group, "-d", "/nonexistent", "-s", "/usr/sbin/nologin", owner],
                 ["useradd", "-M", "-N", "-g", group, "-d", "/nonexistent", "-s", "/usr/sbin/nologin", other]):
        made = run(args)
        if made.returncode != 0:
            raise SystemExit("FAILED: %s: %s" % (" ".join(args), made.stderr.strip()))
    # The programs where the users may run them; a race folder others may enter.
    os.chmod(work, 0o755)
    binaries = os.path.join(work, "bin")
    os.mkdir(binaries)
    lapboard, admin = (shutil.copy(p, binaries) for p in sys.argv[1:3])
    os.mkdir(race)
    with open(os.path.join(race, "teams.txt"), "w") as f:
        f.write("a,Rood\nb,Blauw\n")
    shutil.chown(race, owner, group)
    os.chmod(race, 0o755)
    made = run(as_user(owner, [admin, "new", "teams.txt"]), cwd=race, env=env())
    check("the board user prepares the race", 0, made.returncode)

    board = subprocess.Popen(as_user(owner, [lapboard]), cwd=race, env=env(), stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    sock = os.path.join(race, "kavrol.sock")
    wait_until("the board's socket", lambda: os.path.exists(sock) and b"\topen\t" in journal())

    status = os.lstat(sock)
    check("kavrol.sock: a socket of the board user, mode 0600",
          (True, owner, "0o600"),
          (stat.S_ISSOCK(status.st_mode), run(["id", "-nu", str(status.st_uid)]).stdout.strip(),
           oct(stat.S_IMODE(status.st_mode))))

    # The mode: another user of the board user's own group.
    check("another user of the group cannot connect", "EACCES", connect_as(other))

    # The peer check: root is not stopped by the mode, and must get nothing.
    before = journal()
    refused = run([admin, "jury", "penalty", "a", "1", "--yes", "--reason", "root"], cwd=race, env=env())
    check("root's lapboard-admin: refused, the socket is not its own user's, and nothing is sent",
          (2, "geweigerd: kavrol.sock: is niet de socket van het scorebord (een link, een bestand of een ander "
              "proces); niets verstuurd"),
          (refused.returncode, refused.stderr.strip()))
    check("root's raw request: closed without an answer", b"",
          raw_request(b'{"decision":"jury\\tadjust","force":false}\n'))
    after = journal()
    check("root's attempts left the journal as it was: no line added", (True, []),
          (after.startswith(before), after[len(before):].decode("utf-8", "replace").splitlines()))

    # The board user's own request is taken: the refusals above were of the user.
    taken = run(as_user(owner, [admin, "jury", "penalty", "a", "1", "--yes", "--reason", "owner"]),
                cwd=race, env=env())
    check_that("the board user's lapboard-admin is answered and decides",
               taken.returncode == 0 and "vastgelegd door het scorebord" in taken.stdout,
               taken.stdout + taken.stderr)
    decisions = [line for line in journal().split(b"\n") if b"\tjury\t" in line]
    check("one decision in the journal, the board user's", (1, True),
          (len(decisions), all(b"owner" in line for line in decisions)))
    board.stdin.close()
    board.wait(timeout=10)
    check("the board ends normally", 0, board.returncode)
finally:
    if board and board.poll() is None:
        board.kill()
        board.wait(timeout=10)
    if board and board.returncode not in (0, None):
        print("the board said:", board.stderr.read().decode("utf-8", "replace")[-1500:])
    remove_accounts(me)
    shutil.rmtree(work, ignore_errors=True)

check("the throwaway users and group are gone", "",
      "".join(run(["getent", kind, name]).stdout for kind, name in
              (("passwd", owner), ("passwd", other), ("group", group))))
finish("all passed")
