#!/usr/bin/env python3
"""lapboard-admin's statuses and messages as its manual gives them, on the
real programs, each race in a directory of its own: verify on a key two
teams share, a race opened without a planned start and closed with no key,
the jury's list and confirmations after two renames, and a withdrawn team's
keys in `laps`.

Usage: admin_statuses_test.py LAPBOARD LAPBOARD-ADMIN
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
from harness import faketime_env, journal_lines, set_faketime, wait_until  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
work = tempfile.mkdtemp(prefix="lapboard-statuses-")


def seconds(clock):
    h, m, s = (int(x) for x in clock.split(":"))
    return h * 3600 + m * 60 + s


class Race:
    def __init__(self, name, teams, start="10:00"):
        self.dir = os.path.join(work, name)
        os.mkdir(self.dir)
        self.clock = os.path.join(work, name + ".faketime")
        self.journal = os.path.join(self.dir, "kavrol.log")
        self.at("09:30:00")
        with open(os.path.join(self.dir, "teams.csv"), "w") as f:
            f.write(teams)
        status, out, err = self.admin("new", "teams.csv", *(("--start", start) if start else ()))
        assert status == 0, err
        self.board = None

    def at(self, clock):
        set_faketime(self.clock, seconds(clock))

    def admin(self, *args):
        r = subprocess.run([ADMIN] + list(args), cwd=self.dir, env=faketime_env(self.clock, LOGNAME="jury"),
                           capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def open_board(self, clock):
        self.at(clock)
        self.board = subprocess.Popen([LAPBOARD], cwd=self.dir, env=faketime_env(self.clock), stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until("the board's socket", lambda: os.path.exists(os.path.join(self.dir, "kavrol.sock")))

    def key(self, clock, k):
        self.at(clock)
        before = len(journal_lines(self.journal))
        self.board.stdin.write(k.encode("latin-1"))
        self.board.stdin.flush()
        wait_until("the journal line of %r" % k, lambda: len(journal_lines(self.journal)) > before)

    def close_board(self):
        self.board.stdin.close()
        self.board.wait(timeout=10)
        self.board.stderr.close()


# A key two teams share: both count, and verify can tell them apart by name.
race = Race("shared", "s,Sierra\ns,Tango\nb,Bravo\n")
race.open_board("10:00:01")
for clock, k in [("10:10:00", "s"), ("10:12:00", "b"), ("10:20:00", "s")]:
    race.key(clock, k)
race.close_board()
status, out, err = race.admin("verify")
check("verify on a key two teams share: gelijk, status 0", (0, True, ""), (status, out.startswith("gelijk"), err))

# Opened without a planned start, closed before any key: kavrol.dat keeps
# its "0%" until the first key, and that is the board's own file.
race = Race("no start", "a,Alfa\nb,Bravo\n", start=None)
race.open_board("10:00:00")
race.close_board()
race.at("10:05:00")
status, out, err = race.admin("check")
check("check after an opening without keys: no warning", (0, ""), (status, err))
status, out, err = race.admin("verify")
check("verify after an opening without keys: gelijk, status 0", (0, True, ""), (status, out.startswith("gelijk"), err))

# Two renames: each decision says the name it gave, in its confirmation and in the list.
race = Race("renames", "a,Alfa\nb,Bravo\n")
race.at("10:10:00")
answers = []
for name in ("Eerste", "Tweede"):
    status, out, err = race.admin("jury", "rename", "a", name, "--yes", "--reason", "test")
    answers.append((status, out.strip().split("\n")[-1]))
check("each rename's confirmation gives its own name",
      [(0, "vastgelegd: beslissing 1: team 1 heet nu Eerste"), (0, "vastgelegd: beslissing 2: team 1 heet nu Tweede")],
      answers)
status, out, err = race.admin("jury", "list")
check("jury list gives each rename's own name", (0, True, True),
      (status, "beslissing: team 1 heet nu Eerste (door " in out, "beslissing: team 1 heet nu Tweede (door " in out))

# A withdrawn team's key counts nothing, and laps says why: not "after the finish".
race = Race("withdrawn", "a,Alfa\nb,Bravo\n")
race.open_board("10:00:01")
race.key("10:10:00", "a")
race.at("10:15:00")
status, out, err = race.admin("jury", "withdraw", "a", "--yes", "--reason", "test")
assert status == 0, err
race.key("10:20:00", "a")
race.close_board()
status, out, err = race.admin("laps", "a")
lines = [line for line in out.split("\n") if "10:20:00" in line]
check("laps: a withdrawn team's key is listed as such", (0, 1, True, False),
      (status, len(lines), "teruggetrokken, niet geteld" in "".join(lines), "na de finish" in out))

finish("all status checks passed")
