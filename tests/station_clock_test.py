#!/usr/bin/env python3
"""A counting station's presses are timed on its own clock, on the real
programs: the main board and the station Noord, each under libfaketime with
a wall clock of its own (their monotonic clocks stay the real ones), the
station reaching the board through the fault proxy.

The board's operator and Noord's press each team's key at the same moment,
so Noord's press must confirm the board's lap (a `dup` within 1 s of it),
never count a lap of its own. Noord is restarted with its wall clock a day
ahead, then a day and an hour back (an hour behind the board), then a day
ahead again: after each restart it must count on, never be refused as stale.
Last, the proxy holds Noord's next signed press for 12 s on the path and
drops its retries meanwhile: the press is still timed where it was made, a
confirmation, not a lap 12 s later.

Usage: station_clock_test.py LAPBOARD LAPBOARD-ADMIN
"""
import calendar
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_lib as st  # noqa: E402
from fault_proxy import FaultProxy  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
failures = st.failures
check = st.check
HOLD = 12.0  # seconds the proxy holds a press: more than the guard's 10 s

if not st.LIBFAKETIME:
    print("skipped: libfaketime is not installed (Debian's faketime)")
    sys.exit(0)

work = st.work_directory("lapboard-stations-clock-")
race = os.path.join(work, "race")
noord_dir = os.path.join(work, "noord")
os.makedirs(noord_dir)
clock = st.Clock(1, race_seconds_now=300)  # lapboard-admin's, at the board's time
st.prepare_race(ADMIN, race, clock)
code = st.pair_station(ADMIN, race, clock, "Noord")


def wall_clock_env(start):
    """A headless program whose wall clock starts at `start` (UTC) and runs
    on; its monotonic clock is the real one."""
    env = dict(os.environ, TZ="UTC", LAPBOARD_FRONTEND="headless", LD_PRELOAD=st.LIBFAKETIME,
               FAKETIME="@" + start, FAKETIME_DONT_FAKE_MONOTONIC="1")
    env.pop("LAPBOARD_TEST_CLOCK", None)
    return env


port = st.free_port()
board = st.Process(st.board_args(LAPBOARD, port), race, wall_clock_env("2026-12-20 10:05:00"),
                   os.path.join(work, "board.err"))
st.wait_until("the board's station port", lambda: st.listening(port))
proxy = FaultProxy(port)
url = "http://127.0.0.1:%d" % proxy.port
journal = os.path.join(race, "kavrol.log")
queue = os.path.join(noord_dir, "kavrol.queue")


def records():
    return st.journal_records(journal)


def noord_press(seq):
    """The journal's record of Noord's press `seq`; None while there is none."""
    for r in records():
        source = st.press_source(r)
        if source and source[0] == "Noord" and source[2] == seq:
            return r
    return None


def millis(instant):
    """A journal instant (2026-12-20T10:05:00.123Z) as ms since 1970."""
    return calendar.timegm(time.strptime(instant[:19], "%Y-%m-%dT%H:%M:%S")) * 1000 + int(instant[20:23])


def offset_told():
    try:
        return "\noffset\t" in open(queue).read()
    except OSError:
        return False


def press_both(key, seq, station, seconds=30):
    """The board's operator and Noord press `key` at once; Noord's press
    `seq` must confirm the board's lap within 1 s."""
    board.keys(key)
    station.keys(key)
    record = st.wait_until("Noord's press %d in the board's journal" % seq, lambda: noord_press(seq), seconds)
    return record


def confirmed(what, record, key):
    check("%s: a confirmation of the board's lap, not a lap of its own" % what, "dup", record[2])
    if record[2] == "dup":
        apart = millis(record[0]) - millis(record[4])
        check("%s: within 1 s of the board's press" % what, True, abs(apart) <= 1000)
    check("%s: journalled with how Noord's clock timed it" % what, "measured", record[-1])
    laps = [r for r in records() if r[2] == "lap" and r[3] == "%02x" % ord(key)]
    check("%s: one lap for team %s" % (what, key), 1, len(laps))


steps = [
    ("started with its wall clock a day ahead", "2026-12-21 10:05:00", "a"),
    ("restarted a day and an hour back, an hour behind the board", "2026-12-20 09:05:00", "b"),
    ("restarted a day ahead again", "2026-12-21 12:00:00", "c"),
]
station = None
for seq, (what, wall, key) in enumerate(steps, 1):
    if station:
        station.stop()
    first = station is None
    station = st.Process(st.station_args(LAPBOARD, url, code if first else None), noord_dir, wall_clock_env(wall),
                         os.path.join(work, "noord.err"))
    refused_before = len([r for r in records() if r[2] == "refused"])
    if first:
        st.wait_until("Noord's replica of the race", lambda: st.journal_lines(os.path.join(noord_dir, "kavrol.log")),
                      30)
    record = press_both(key, seq, station)
    if first:
        check("Noord's press log keeps the offset the board told of its boot", True, offset_told())
    confirmed("Noord %s" % what, record, key)
    check("Noord %s: never refused" % what, refused_before, len([r for r in records() if r[2] == "refused"]))
    print("ok: Noord %s counts on" % what)

# A signed press held on the path, its retries dropped.
proxy.hold(HOLD)
began = time.time()
record = press_both("d", 4, station, seconds=HOLD + 30)
check("the proxy held the press and dropped retries", (1, True), (proxy.held, proxy.dropped >= 1))
check("the held press reached the board after its hold", True, time.time() - began >= HOLD - 1)
confirmed("a press held %g s on the path" % HOLD, record, "d")

station.stop()
board.stop()
proxy.close()
st.finish(work, ("board", "noord"))
