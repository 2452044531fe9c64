#!/usr/bin/env python3
"""lapboard --mirror DIR, the real program headless on real files: the
mirror equals the journal from the opening to the close, a stick pulled
mid-race loses no key and catches up when it is back, and --mirror without
a folder is wrong use.

Usage: journal_mirror_cli_test.py LAPBOARD LAPBOARD-ADMIN
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
from harness import read_bytes as read, wait_for  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
work = tempfile.mkdtemp(prefix="lapboard-mirror-")
race, stick, pulled = (os.path.join(work, name) for name in ("race", "stick", "pulled"))
env = dict(os.environ, LAPBOARD_FRONTEND="headless")


def journal():
    return read(os.path.join(race, "kavrol.log"))


def keys_in(text):
    """Key records: laps, or keys in the guard of the start."""
    return (text or b"").count(b"\tlap\t") + (text or b"").count(b"\tguard\t")


def laps_in_journal():
    return keys_in(journal())


try:
    os.mkdir(race)
    os.mkdir(stick)
    with open(os.path.join(race, "teams.txt"), "w") as f:
        f.write("a,Rood\nb,Blauw\nc,Groen\n")
    subprocess.run([ADMIN, "new", "teams.txt"], cwd=race, check=True, capture_output=True)

    done = subprocess.run([LAPBOARD, "--mirror"], cwd=race, env=env, capture_output=True, text=True, timeout=30)
    check("--mirror without a folder is wrong use", (2, "lapboard: --mirror mist een map (of de naam is te lang)\n"),
          (done.returncode, done.stderr))

    board = subprocess.Popen([LAPBOARD, "--mirror", stick], cwd=race, env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check("the mirror is level at the opening", True,
          wait_for(lambda: journal() is not None and b"\topen\t" in journal() and read(stick + "/kavrol.log") == journal()))
    board.stdin.write(b"a")
    board.stdin.flush()
    # The mirror is written just after the journal's own flush: wait for both.
    wait_for(lambda: laps_in_journal() == 1 and read(stick + "/kavrol.log") == journal())
    check("a key: in the journal and its mirror", (1, True), (laps_in_journal(), read(stick + "/kavrol.log") == journal()))

    os.rename(stick, pulled)
    board.stdin.write(b"b")
    board.stdin.flush()
    check("the stick pulled: the key still counts", True, wait_for(lambda: laps_in_journal() == 2))
    check("the pulled mirror lacks it", 1, keys_in(read(pulled + "/kavrol.log")))

    os.rename(pulled, stick)
    board.stdin.write(b"c")
    board.stdin.flush()
    check("back in: the mirror caught up", True,
          wait_for(lambda: laps_in_journal() == 3 and read(stick + "/kavrol.log") == journal()))
    board.stdin.close()
    board.wait(timeout=30)
    check("the close record is mirrored too", (True, True),
          (journal().rstrip(b"\n").split(b"\n")[-1].split(b"\t")[2] == b"close", read(stick + "/kavrol.log") == journal()))
finally:
    shutil.rmtree(work, ignore_errors=True)

finish("all mirror checks passed")
