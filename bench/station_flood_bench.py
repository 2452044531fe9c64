#!/usr/bin/env python3
"""The main board under a flood from 40 addresses that are no station, for a
minute: the real board (its journal on the ordinary disk) and a real paired
station on loopback, and from each of 127.0.0.2 .. 127.0.0.41 unsigned and
wrongly signed requests back to back beside slow connections
(tests/flood_sources.py). Meanwhile the board's keyboard presses a key every
0.2 s and the station every 0.5 s, and each is timed against the moment its
key was written: the journal's instant of its record on the shared clock.

Prints the journal's growth over the flood (besides the presses' own lines),
the lateness of the board's keys and of the station's presses (median, p99,
max), the same for a stretch without the flood, and what the flood got.
Goals: growth under 10 KB in 60 s; the board's keys within 50 ms.

Usage: station_flood_bench.py LAPBOARD_SCALED LAPBOARD-ADMIN [SECONDS] [ADDRESSES]
"""
import datetime
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import station_lib as st  # noqa: E402
from flood_sources import Flood  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 60
ADDRESSES = int(sys.argv[4]) if len(sys.argv) > 4 else 40
QUIET_SECONDS = 15
BOARD_KEYS, STATION_KEYS = st.KEYS[:15], st.KEYS[15:]  # teams of their own: no press is another's duplicate
work = st.work_directory("lapboard-station-flood-bench-")
clock = st.Clock(1, race_seconds_now=600)


def instant_ms(text):
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return moment.timestamp() * 1000


def quantile(values, q):
    return statistics.quantiles(values, n=100, method="inclusive")[q - 1] if len(values) > 1 else values[0]


race = os.path.join(work, "race")
st.prepare_race(ADMIN, race, clock)
code = st.pair_station(ADMIN, race, clock, "Noord")
port = st.free_port()
board = st.Process(st.board_args(LAPBOARD, port), race, st.program_env(clock), os.path.join(work, "board.err"))
st.wait_until("the board's station port", lambda: st.listening(port))
station_dir = os.path.join(work, "Noord")
os.mkdir(station_dir)
station = st.Process(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % port, code), station_dir,
                     st.program_env(clock), os.path.join(work, "Noord.err"))
st.wait_until("the station's replica", lambda: os.path.exists(os.path.join(station_dir, "kavrol.log")) and
              os.path.getsize(os.path.join(station_dir, "kavrol.log")) > 0, 30)
journal = os.path.join(race, "kavrol.log")
board_written, station_written = [], []  # ms on the shared clock when each key was written, in order


def press_for(seconds):
    """The board's keyboard every 0.2 s, the station every 0.5 s."""
    start = time.time()
    next_board, next_station = start, start + 0.1
    while time.time() - start < seconds:
        now = time.time()
        if now >= next_board:
            board_written.append(clock.now())
            board.keys(BOARD_KEYS[len(board_written) % len(BOARD_KEYS)])
            next_board += 0.2
        if now >= next_station:
            station_written.append(clock.now())
            station.keys(STATION_KEYS[len(station_written) % len(STATION_KEYS)])
            next_station += 0.5
        time.sleep(max(0.0, min(next_board, next_station) - time.time()))


def press_records():
    """The board keyboard's and the station's press records: their instants, in order."""
    mine, theirs = [], {}
    for line in st.journal_lines(journal):
        f = line.split("\t")
        if f[2] not in st.PRESS_EVENTS:
            continue
        source = st.press_source(f)
        if source is None:
            mine.append(instant_ms(f[0]))
        else:
            theirs.setdefault(source[2], instant_ms(f[0]))
    return mine, [theirs[s] for s in sorted(theirs)]


def lateness(written, got):
    return [g - w for w, g in zip(written, got)]


def figures(what, values):
    if not values:
        return "%-26s none" % what
    return "%-26s median %6.1f ms, p99 %6.1f ms, max %6.1f ms (%d)" % (
        what, statistics.median(values), quantile(values, 99), max(values), len(values))


def run(seconds, flood):
    b0, s0 = len(board_written), len(station_written)
    size = os.path.getsize(journal)
    lines = len(st.journal_lines(journal))
    if flood:
        flood.start()
    began = time.time()
    press_for(seconds)
    lasted = time.time() - began
    st.wait_until("a record for every press", lambda: [len(x) for x in press_records()] ==
                  [len(board_written), len(station_written)], 60, 0.05)
    added = st.journal_lines(journal)[lines:]
    if flood:
        flood.stop()
    grown = os.path.getsize(journal) - size
    besides = sum(len(line) + 1 for line in added if line.split("\t")[2] not in st.PRESS_EVENTS)
    refused = [line for line in added if line.split("\t")[2] == "refused"]
    mine, theirs = press_records()
    return lasted, grown, besides, len(refused), lateness(board_written[b0:], mine[b0:]), \
        lateness(station_written[s0:], theirs[s0:])


time.sleep(1.0)  # past start-up
print("== the main board without a flood, %g s" % QUIET_SECONDS)
_, grown, besides, refused, keys, presses = run(QUIET_SECONDS, None)
print(figures("the board's keys", keys))
print(figures("the station's presses", presses))
print("== the main board under a flood from %d addresses, %g s" % (ADDRESSES, SECONDS))
flood = Flood(port, ADDRESSES, "Noord")
lasted, grown, besides, refused, keys, presses = run(SECONDS, flood)
print("the flood: %d refused requests sent, refusals answered %s; %d slow connections, %d closed by the board, "
      "%d answered, the longest open %.1f s" % (flood.sent, flood.refusals, flood.slow, flood.cut,
                                               flood.answered_slow, flood.longest))
print("journal: grew %d bytes in %.1f s, %d of them besides the presses' lines (%d refused lines); goal under "
      "10 KB in 60 s: %s" % (grown, lasted, besides, refused, "met" if besides < 10240 * max(lasted, 60) / 60
                              else "NOT MET"))
print(figures("the board's keys", keys))
print(figures("the station's presses", presses))
print("the board's keys within 50 ms of their instants: %s" % ("met" if keys and max(abs(v) for v in keys) <= 50
                                                                else "NOT MET"))
station.stop()
board.stop()
shutil.rmtree(work, ignore_errors=True)
