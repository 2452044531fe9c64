#!/usr/bin/env python3
"""The main board under a flood from 40 addresses that are no station: the
real board and a real paired station, as headless processes on loopback,
and from each of 127.0.0.2 .. 127.0.0.41 (the client socket bound to each)
unsigned requests and requests signed in the station's name by one who
lacks its secret, back to back, beside slow connections that trickle their
headers or their body a byte at a time (flood_sources.py).

Meanwhile the board's own keys (written to its stdin, the key path of the
other station tests) and the station's presses must each count once, and
be timed within LATE_MS of the moment the test wrote the key: the
journal's instant of its record against the shared clock. The flood must
cost the journal at most one `refused` line a reason while it lasts (one a
minute), and the board's slow connections are closed, never served. At the
board's end, the refused lines count every refusal the flood was answered
(and no more than it sent), and the addresses they came from.

The flood lasts FLOOD_LEAST seconds, longer until the presses are in and
refusals of both reasons were answered from half the addresses (the board
has room for 12 strangers at a time), at most FLOOD_LIMIT seconds; the
figures for a minute of it are bench/station_flood_bench.py's.

Usage: station_flood_test.py LAPBOARD_SCALED LAPBOARD-ADMIN
"""
import datetime
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_lib as st  # noqa: E402
from checks import check_that  # noqa: E402
from flood_sources import Flood  # noqa: E402
from harness import wait_for  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
ADDRESSES = 40
PRESSES = 6      # on the board's keyboard, and as many at the station, each on a team of its own
LATE_MS = 50
FLOOD_LEAST = 8   # seconds: each stranger's slow connection closed several times over
FLOOD_LIMIT = 50  # under a minute: one refused line a reason while it lasts
check = st.check


def instant_ms(text):
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return round(moment.timestamp() * 1000)


# The journal, and the tmpfs where there is one: the flood is under test, not the disk's flushes.
work = st.work_directory("lapboard-stations-flood-", in_memory=True)
race = os.path.join(work, "race")
clock = st.Clock(1, race_seconds_now=600)  # the real speed, ten minutes into the race
st.prepare_race(ADMIN, race, clock)
code = st.pair_station(ADMIN, race, clock, "Noord")
port = st.free_port()
board = st.Process(st.board_args(LAPBOARD, port), race, st.program_env(clock), os.path.join(work, "board.err"))
st.wait_until("the board's station port", lambda: st.listening(port))
station_dir = os.path.join(work, "Noord")
os.mkdir(station_dir)
station = st.Process(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % port, code), station_dir,
                     st.program_env(clock), os.path.join(work, "Noord.err"))
# Its replica is written from an accepted request: from then on its address is the board's known one.
st.wait_until("the station's replica", lambda: os.path.getsize(os.path.join(station_dir, "kavrol.log"))
              if os.path.exists(os.path.join(station_dir, "kavrol.log")) else 0, 30)
journal = os.path.join(race, "kavrol.log")
before = len(st.journal_lines(journal))

flood = Flood(port, ADDRESSES, "Noord")
flood.start()
began = time.time()
st.wait_until("the flood under way: refusals answered and slow connections closed",
              lambda: flood.refusals.get("unsigned", 0) > 0 and flood.refusals.get("signature", 0) > 0 and
              flood.cut > 0, FLOOD_LIMIT)

# The presses, each on a team of its own: every one a lap.
written = {}  # key -> (place, ms of the shared clock when the test wrote it)
for i in range(PRESSES):
    for place, target, key in (("bord", board, st.KEYS[i]), ("Noord", station, st.KEYS[PRESSES + i])):
        written[key] = (place, clock.now())
        target.keys(key)
        time.sleep(0.25)


def laps_of_presses():
    laps = {}
    for r in st.journal_lines(journal)[before:]:
        f = r.split("\t")
        if f[2] == "lap" and chr(int(f[3], 16)) in written:
            source = st.press_source(f)
            laps.setdefault(chr(int(f[3], 16)), []).append((source[0] if source else "bord", instant_ms(f[0])))
    return laps


def answered_from(why):
    """The addresses the flood was answered a refusal of `why` from."""
    return [a for a in flood.sources if flood.by_address[a].get(why, 0) > 0]


# Strangers take turns at the port: none of them holds a slot for long.
turns = "refusals of both reasons answered from half the addresses: strangers take turns at the port"
for what, condition in (("a lap for every press", lambda: len(laps_of_presses()) == len(written)),
                        (turns, lambda: all(len(answered_from(why)) >= ADDRESSES // 2
                                            for why in ("unsigned", "signature"))),
                        ("%d s of flood" % FLOOD_LEAST, lambda: time.time() - began >= FLOOD_LEAST)):
    check_that(what, wait_for(condition, max(1, began + FLOOD_LIMIT - time.time()), 0.05))
during = st.journal_lines(journal)[before:]
check_that("the flood's sources all ended", flood.stop())
lasted = time.time() - began
print("the flood: %.1f s, %d refused requests sent, refusals answered %s; %d slow connections, %d closed by the "
      "board, %d answered, the longest open %.1f s" % (lasted, flood.sent, flood.refusals, flood.slow, flood.cut,
                                                     flood.answered_slow, flood.longest))

laps = laps_of_presses()
late = {}
for key, (place, at) in sorted(written.items()):
    got = laps.get(key, [])
    check("%s's press of %s: counted once, as its own" % (place, key), [place], [p for p, _ in got])
    if got:
        late[key] = got[0][1] - at
print("lateness (ms) of each press, against when its key was written: %s" % (
    ", ".join("%s %s %+.0f" % (written[k][0], k, v) for k, v in sorted(late.items()))))
for place in ("bord", "Noord"):
    mine = [v for k, v in late.items() if written[k][0] == place]
    check_that("%s's presses timed within %d ms of their keys under the flood" % (place, LATE_MS),
               len(mine) == PRESSES and all(-LATE_MS <= v <= LATE_MS for v in mine), "%s" % mine)

refused = [line.split("\t") for line in during if line.split("\t")[2] == "refused"]
whys = [r[5] for r in refused]
check("while the flood lasted: at most one refused line a reason, of the flood's two reasons", True,
      set(whys) <= {"unsigned", "signature"} and all(whys.count(w) <= 1 for w in whys))
flood_bytes = sum(len(line) + 1 for line in during if line.split("\t")[2] not in st.PRESS_EVENTS)
print("the journal grew by %d bytes besides the presses' lines in %.1f s of flood (%d refused lines)" % (
    flood_bytes, lasted, len(refused)))
check_that("the journal's growth from the flood stays under 10 KB", flood_bytes < 10 * 1024, "%d bytes" % flood_bytes)
check("the slow connections: closed by the board, none served", (True, 0), (flood.cut > 0, flood.answered_slow))
check("no refused line names the station's own address", [], [r for r in refused if r[6] == "127.0.0.1"])

station.stop()
board.stop()
# At its end the board journals what it counted since each reason's last line.
ended = [line.split("\t") for line in st.journal_lines(journal)[before:] if line.split("\t")[2] == "refused"]
for why in ("unsigned", "signature"):
    # REFUSALS and ADDRESSES; a line without them stands for one refusal.
    lines = [r[:7] + (r[7:9] if len(r) >= 9 else ["1", "1"]) for r in ended if r[5] == why]
    counted = sum(int(r[7]) for r in lines)
    check_that("%s: the refused lines count every refusal answered, and no more than were sent" % why,
               flood.refusals.get(why, 0) <= counted <= flood.sent,
               "%d counted, %d answered, %d sent" % (counted, flood.refusals.get(why, 0), flood.sent))
    # The first line stands for the first refusal alone; the last for the
    # rest, from every address answered (its first one's again or not).
    answered = len(answered_from(why))
    got = (len(lines), int(lines[0][7]) if lines else None, int(lines[-1][8]) if lines else None)
    check_that("%s: a line for the first refusal, and one at the end from the %d addresses answered" % (why, answered),
               len(lines) == 2 and got[1] == 1 and answered - 1 <= got[2] <= ADDRESSES, "%s" % (got,))
st.finish(work, ("board", "Noord"))
