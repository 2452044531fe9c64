#!/usr/bin/env python3
"""A new race beside yesterday's journal: a running lapboard-web shows what
`check` and a freshly started lapboard-web show. Yesterday's race is run on
the real board (start 10:00, laps counted); the next day a running
lapboard-web shows it over, then a new kavrol.dat with the same start time
and no laps ("36000%") takes its place, the journal left as it was. The
running lapboard-web must then show the new race's clock, as `check` and a
lapboard-web started after the change do, at each time of the day below.

Usage: web_new_race_test.py LAPBOARD LAPBOARD-ADMIN LAPBOARD-WEB
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
from harness import faketime_env, get_json, journal_lines, set_faketime, start_web, stop
from harness import wait_until  # noqa: E402

LAPBOARD, ADMIN, WEB = (os.path.abspath(p) for p in sys.argv[1:4])
work = tempfile.mkdtemp(prefix="lapboard-newrace-")
clock_file = os.path.join(work, "faketime")
DAY = 86400


def env():
    return faketime_env(clock_file, LOGNAME="jury")


def admin(race, *args):
    r = subprocess.run([ADMIN] + list(args), cwd=race, env=env(), capture_output=True, timeout=30,
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def prepared(directory):
    """A race prepared with `new`, starting at 10:00 on the clock's day."""
    os.makedirs(directory)
    open(os.path.join(directory, "teams.csv"), "w").write("a,Alfa\nb,Bravo\n")
    status, out, err = admin(directory, "new", "teams.csv", "--start", "10:00")
    assert status == 0, err
    return directory


def yesterdays_race(race):
    """Run on the real board: laps for Alfa and Bravo, then the board closed."""
    set_faketime(clock_file, 9 * 3600)
    prepared(race)
    set_faketime(clock_file, 10 * 3600 + 60)
    board = subprocess.Popen([LAPBOARD], cwd=race, env=env(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    journal = os.path.join(race, "kavrol.log")
    for at, key in ((10 * 3600 + 600, "a"), (10 * 3600 + 660, "b"), (10 * 3600 + 1200, "a")):
        set_faketime(clock_file, at)
        before = sum("\tlap\t" in line for line in journal_lines(journal))
        board.stdin.write(key.encode())
        board.stdin.flush()
        wait_until("the lap of %r" % key, lambda: sum("\tlap\t" in line for line in journal_lines(journal)) > before)
    board.stdin.close()
    board.wait(timeout=10)


def shown(web):
    """What a page shows of the race: its clock, and each team's figures."""
    j = get_json(web.port)
    return {"state": j["state"], "startTime": j["startTime"], "startInstant": j["startInstant"],
            "elapsed": j["elapsed"], "remaining": j["remaining"],
            "teams": [(t["name"], t["laps"], t["finished"]) for t in j["teams"]], "recentLaps": j["recentLaps"]}


def check_line(race):
    status, out, err = admin(race, "check")
    return [line for line in out.splitlines() if line.startswith("status:")]


def clock_text(seconds):
    return "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


# The next day, before the new race's start and while it would run.
for label, today, state, line in (
        ("09:00, the countdown", DAY + 9 * 3600, "countdown", "nog niet gestart (begint over 01:00:00)"),
        ("11:30, running", DAY + 11 * 3600 + 1800, "running", "bezig, 01:30:00 verstreken")):
    race = os.path.join(work, "race-" + state)
    yesterdays_race(race)
    # Today's file, as `new` makes it elsewhere before the start.
    set_faketime(clock_file, DAY + 9 * 3600)
    fresh = prepared(os.path.join(work, "new-" + state))
    set_faketime(clock_file, today)
    running = start_web(WEB, work, race, env=env())
    try:
        check("%s: yesterday's race, over, on the running lapboard-web" % label, ("over", 43200),
              (shown(running)["state"], shown(running)["elapsed"]))
        # Put in place in one rename; the journal stays.
        os.rename(os.path.join(fresh, "kavrol.dat"), os.path.join(race, "kavrol.dat"))
        check("%s: the new kavrol.dat holds the start and no laps" % label, "36000%",
              open(os.path.join(race, "kavrol.dat"), encoding="latin-1").readline().strip())
        wait_until("the running lapboard-web to load the new file",
                   lambda: [t[:2] for t in shown(running)["teams"]] == [("Alfa", 0), ("Bravo", 0)])
        after = shown(running)
        started_after = start_web(WEB, work, race, env=env())
        try:
            check("%s: the running lapboard-web shows what one started after the change shows" % label,
                  shown(started_after), after)
        finally:
            stop([started_after.process])
        check("%s: the new race's clock" % label, (state, 0), (after["state"], len(after["recentLaps"])))
        check("%s: `check` says the same" % label, ["status: " + line], check_line(race))
        expected = -after["elapsed"] if state == "countdown" else after["elapsed"]
        check("%s: and the same time as the page" % label, True, clock_text(expected) in line)
    finally:
        stop([running.process])

shutil.rmtree(work, ignore_errors=True)
finish("a running lapboard-web follows a new race beside yesterday's journal")
