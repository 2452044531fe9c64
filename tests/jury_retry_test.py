#!/usr/bin/env python3
"""A decision is made once, whatever happens to the board meanwhile. On the
real board and lapboard-admin, each decision carrying the request id that
lapboard-admin chose:
  - a board stalled during a decision (SIGSTOP): lapboard-admin tries twice,
    gives up by its deadline and prints the command that repeats the same
    request; once the board runs again it makes the decision whose client
    has gone, answers lapboard-admin's second try with that decision, and
    the printed command then finds it: the lap is added once;
  - a board killed after such a decision, and started again: a retry of
    the request, straight on its socket or through lapboard-admin, is
    answered with the decision in the journal, made again by no one;
  - a board that answers only lapboard-admin's second try: the first is
    made, the second answered with it, and the user sees the decision made;
  - a board killed before it read the request: the printed command, run
    on the restarted board, makes the decision, and run again finds it;
  - with no board running, lapboard-admin itself finds the request in the
    journal;
  - a --request that is no request id is refused, and nothing changes.

Usage: jury_retry_test.py LAPBOARD LAPBOARD-ADMIN
"""
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, check_that, finish  # noqa: E402
from harness import faketime_env, journal_lines, set_faketime, wait_until  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
work = tempfile.mkdtemp(prefix="lapboard-retry-")
clock_file = os.path.join(work, "faketime")
NO_ANSWER = "geweigerd: kavrol.sock: het scorebord antwoordde niet; niets zeker vastgelegd"


def env():
    return faketime_env(clock_file, LOGNAME="jury")


def admin(race, *args, timeout=60):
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


def opens(race):
    return sum("\topen\t" in line for line in journal_lines(os.path.join(race, "kavrol.log")))


def start_board(race):
    before = opens(race)
    board = subprocess.Popen([LAPBOARD], cwd=race, env=env(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    wait_until("the board's open line", lambda: opens(race) > before)
    return board


def kill_board(board):
    board.kill()
    board.wait(timeout=10)


def jury_lines(race):
    return [line for line in journal_lines(os.path.join(race, "kavrol.log")) if "\tjury\t" in line]


def alfa_laps(race):
    """Alfa's laps as `export csv` gives them."""
    status, out, err = admin(race, "export", "csv")
    assert status in (0, 1), err
    for line in out.splitlines():
        fields = line.split(",")
        if fields[1:2] == ["Alfa"]:
            return int(fields[2])
    return None


def repeat_command(err):
    """The command lapboard-admin printed to repeat the request, as arguments, and its request id."""
    match = re.search(r"^\s+(lapboard-admin jury .* --request ([0-9a-f]{16}))$", err, re.M)
    if not match:
        return None, None
    return shlex.split(match.group(1))[1:], match.group(2)


def ask_board(race, request):
    """One request on the board's socket, as lapboard-admin sends it; its answer."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(os.path.join(race, "kavrol.sock"))
        s.sendall(request.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            got = s.recv(4096)
            if not got:
                break
            reply += got
    return json.loads(reply.decode() or "{}")


def stalled_decision(race, board):
    """A bonus (a decision that a second making would repeat) while the board
    is stopped: lapboard-admin's result, then the board goes on."""
    os.kill(board.pid, signal.SIGSTOP)
    try:
        result = admin(race, "jury", "bonus", "a", "1", "--reason", "gemist bij de wissel", "--yes")
    finally:
        os.kill(board.pid, signal.SIGCONT)
    return result


# --- a board stalled during a decision -----------------------------------------

race = new_race("stalled")
before = alfa_laps(race)
board = start_board(race)
status, out, err = stalled_decision(race, board)
command, request = repeat_command(err)
check("a stalled board: lapboard-admin gives up, says nothing is sure, and gives the command to repeat",
      (2, NO_ANSWER, True), (status, err.split("\n")[0], command is not None))
check_that("a stalled board: the message says the command can be repeated safely",
           "veilig herhaald" in err and "nooit twee keer" in err, err)
# Once it runs again, the board makes the decision whose client has gone, and
# answers the second try (still queued on its socket) with that one.
wait_until("the decision in the journal", lambda: jury_lines(race))
# The board takes its clients in turn: once it answers one sent after them, it has served both tries.
check("a stalled board, resumed: it serves the clients queued before", "onleesbaar verzoek",
      ask_board(race, "{}").get("text"))
status, out, err = admin(race, *command)
check("a stalled board, resumed: the printed command finds the decision made, and exits 0",
      (0, "al vastgelegd: beslissing 1, op verzoek %s (zie jury list)\n" % request), (status, out))
lines = jury_lines(race)
check("a stalled board: one decision in the journal, with its request id at the end",
      (1, request), (len(lines), lines[0].split("\t")[-1] if lines else None))
after = alfa_laps(race)
check("a stalled board: the lap is added once", (0, 1), (before, after))

# --- that board killed, and started again ----------------------------------------

kill_board(board)
board = start_board(race)
# Straight on the socket, as lapboard-admin's retry reaches it: the request of the journal's line.
answer = ask_board(race, json.dumps({"decision": lines[0], "force": False}))
check("a restarted board: a retry on its socket is answered with the decision of the journal",
      (True, 1, True), (answer.get("ok"), answer.get("id"), answer.get("repeated")))
status, out, err = admin(race, *command)
check("a restarted board: the printed command finds the decision", (0, True), (status, "al vastgelegd" in out))
check("a restarted board: still one decision, and Alfa's one lap", (1, 1),
      (len(jury_lines(race)), alfa_laps(race)))

# --- with no board running, lapboard-admin itself ---------------------------------

kill_board(board)
status, out, err = admin(race, *command)
check("no board: lapboard-admin finds the request in the journal", (0, True), (status, "al vastgelegd" in out))
check("no board: still one decision", 1, len(jury_lines(race)))

# --- a board that answers only the second try -------------------------------------

def admin_sockets(pid):
    """The sockets lapboard-admin has open now, by inode."""
    found = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:"):
                found.add(target)
    except OSError:
        pass
    return found


race = new_race("slow")
board = start_board(race)
os.kill(board.pid, signal.SIGSTOP)
slow = subprocess.Popen([ADMIN, "jury", "bonus", "a", "1", "--yes"], cwd=race, env=env(), stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
seen = set()
try:
    # The first try given up and the second one sent: two sockets of its own, one after the other.
    wait_until("lapboard-admin's second try", lambda: seen.update(admin_sockets(slow.pid)) or len(seen) >= 2)
finally:
    os.kill(board.pid, signal.SIGCONT)
out, err = (b.decode("utf-8", "replace") for b in slow.communicate(timeout=60))
check("a board that answers the second try: lapboard-admin says the decision was made, as on a first try",
      (0, True, ""), (slow.returncode, out.endswith("\nvastgelegd door het scorebord: beslissing 1: bonus +1 ronde voor Alfa\n"),
                      err.strip()))
check("a board that answers the second try: one decision, one lap", (1, 1), (len(jury_lines(race)), alfa_laps(race)))
kill_board(board)

# --- a board killed before it read the request -------------------------------------

race = new_race("killed")
before = alfa_laps(race)
board = start_board(race)
os.kill(board.pid, signal.SIGSTOP)
status, out, err = admin(race, "jury", "add", "a", "10:00:30", "--yes")
command, request = repeat_command(err)
board.kill()  # stopped, it never read what was sent
board.wait(timeout=10)
check("a board killed during a decision: refused, with the command to repeat, and nothing in the journal",
      (2, True, []), (status, command is not None, jury_lines(race)))
board = start_board(race)
status, out, err = admin(race, *command)
check("the printed command on the restarted board: the decision is made", (0, True),
      (status, "\nvastgelegd door het scorebord: beslissing 1: ronde erbij voor Alfa om 10:00:30\n" in out))
status, out, err = admin(race, *command)
check("the printed command once more: found, not made again", (0, True), (status, "al vastgelegd" in out))
lines = jury_lines(race)
check("a board killed during a decision: one decision, with the request id", (1, request),
      (len(lines), lines[0].split("\t")[-1] if lines else None))
check("a board killed during a decision: the lap is added once", (0, 1), (before, alfa_laps(race)))

# --- a --request that is no request id -----------------------------------------------

journal = journal_lines(os.path.join(race, "kavrol.log"))
for bad in ("0000000000000000", "C0FFEE0000000001", "c0ffee", "x" * 16):
    status, out, err = admin(race, "jury", "bonus", "a", "1", "--yes", "--request", bad)
    check("--request %s: refused, nothing changed" % bad,
          (2, "geweigerd: --request: geen verzoeknummer (16 tekens 0-9 a-f, zoals lapboard-admin het gaf)", journal),
          (status, err.split("\n")[0], journal_lines(os.path.join(race, "kavrol.log"))))
kill_board(board)

shutil.rmtree(work, ignore_errors=True)
finish("a decision is made once, retried or not")
