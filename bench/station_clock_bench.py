#!/usr/bin/env python3
"""The uncertainty of a station's clock offset on loopback, in one run: the
main board and the station Noord on this machine, Noord pressing a key every
PERIOD seconds for SECONDS. Each press's journal line carries the offset's
uncertainty (half the round trip of the quickest recent exchange, see
kavrol.log(5)); printed are its median, p90 and largest over the presses,
and how many were measured (not estimated).

Usage: station_clock_bench.py LAPBOARD LAPBOARD-ADMIN [SECONDS] [PERIOD]
"""
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import station_lib as st  # noqa: E402
from harness import wait_for  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 30
PERIOD = float(sys.argv[4]) if len(sys.argv) > 4 else 0.25
work = st.work_directory("lapboard-station-clock-bench-")
clock = st.Clock(1, race_seconds_now=120)
env = st.program_env(clock)
race = os.path.join(work, "race")
st.prepare_race(ADMIN, race, clock)
code = st.pair_station(ADMIN, race, clock, "Noord")
port = st.free_port()
board = st.Process(st.board_args(LAPBOARD, port), race, env, os.path.join(work, "board.err"))
st.wait_until("the board's station port", lambda: st.listening(port))
noord_dir = os.path.join(work, "noord")
os.makedirs(noord_dir)
station = st.Process(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % port, code), noord_dir, env,
                     os.path.join(work, "noord.err"))
st.wait_until("Noord's replica", lambda: st.journal_lines(os.path.join(noord_dir, "kavrol.log")), 30)
journal = os.path.join(race, "kavrol.log")
end = time.time() + SECONDS
sent = 0
while time.time() < end:
    station.keys(st.KEYS[sent % len(st.KEYS)])
    sent += 1
    time.sleep(PERIOD)


def timed():
    """(uncertainty, how) of each of Noord's journalled presses."""
    out = []
    for r in st.journal_records(journal):
        source = st.press_source(r) if r[2] in st.PRESS_EVENTS else None
        if r[2] == "nokey" and len(r) >= 7:
            source = (r[4], r[5], int(r[6]))
        if source and source[0] == "Noord" and r[-1] in ("measured", "estimated"):
            out.append((int(r[-2]), r[-1]))
    return out


wait_for(lambda: len(timed()) >= sent, 30)
station.stop()
board.stop()
figures = timed()
uncertainties = sorted(u for u, _ in figures)
if not uncertainties:
    print("no timed press journalled; kept %s" % work)
    sys.exit(1)
p90 = uncertainties[min(len(uncertainties) - 1, int(0.9 * len(uncertainties)))]
print("offset uncertainty on loopback over %d presses (%d measured): median %g ms, p90 %d ms, max %d ms" %
      (len(uncertainties), sum(1 for _, how in figures if how == "measured"), statistics.median(uncertainties), p90,
       uncertainties[-1]))
shutil.rmtree(work, ignore_errors=True)
