#!/usr/bin/env python3
"""Two counting stations and the main board, end to end: three separate
headless processes on loopback sharing one scaled clock (lapboard_scaled,
LAPBOARD_TEST_CLOCK), a race of 30 teams and over 1,000 laps at a track
relay's pace (75 to 135 s a lap, faked), run 50 times faster than real.

Three operators (the board's keyboard and the stations Noord and Zuid) each
miss laps at random and press some twice. Noord's link is cut through the
fault proxy for 60 s (faked) mid-race; Zuid is cut off for a while, pressed,
killed with SIGKILL with those presses still queued, and restarted. At the
end kavrol.dat, `lapboard-admin laps`, and lapboard-web's /standings.json and
/teams/KK must equal an independent model: every real lap that anyone pressed
counts once, timed at its first press. Both stations' replicas and the
board's --mirror must equal its journal byte for byte.

Lap counts must agree exactly. Instants agree within TOLERANCE seconds
(faked): a press is timed when its program reads the key, and a station's
press at its stamp plus the offset of the station's clock to the board's
(within half the quickest exchange's round trip), so the error is the real
time from the test writing the key to the program reading it, plus (for a
station) that uncertainty; at RATE 50, 3 s faked is 60 ms real, which covers
both on a loaded machine with the whole-second rounding of the files (< 1 s)
on top.

The seed is fixed and printed; LAPBOARD_SEED=N replays another.
Usage: station_e2e_test.py LAPBOARD_SCALED LAPBOARD-ADMIN LAPBOARD-WEB
"""
import datetime
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_lib as st  # noqa: E402
from fault_proxy import FaultProxy  # noqa: E402
from harness import get_json, start_web, stop  # noqa: E402

LAPBOARD, ADMIN, WEB = (os.path.abspath(p) for p in sys.argv[1:4])
SEED = int(os.environ.get("LAPBOARD_SEED", "2323"))
RATE = float(os.environ.get("LAPBOARD_E2E_RATE", "50"))
LAPS = 1040
TOLERANCE = 3
MISS = 0.2
DOUBLE = 0.07
CUT_AT, CUT_FOR = 1500, 60            # Noord's link, race seconds (faked)
ZUID_CUT_AT, ZUID_CUT_FOR = 2290, 100  # Zuid cut off, then killed while cut
ZUID_KILL_AT, ZUID_QUIET = 2370, 4    # no press in the last 4 s before the kill
ZUID_BACK_AFTER = 1.0                 # real seconds a restarted station gets to start
print("seed %d (LAPBOARD_SEED=%d replays it), rate %g" % (SEED, SEED, RATE))
rng = random.Random(SEED)
failures = st.failures
check = st.check


def near(a, b, slack):
    return abs(a - b) <= slack


# --- the race the test runs: real laps, and who presses them --------------
real_laps = []
for key in st.KEYS:
    pace = rng.uniform(85, 125)
    t = rng.uniform(40, 140)
    while t < 5000:
        real_laps.append((t, key))
        t += pace * rng.uniform(0.85, 1.12)
real_laps.sort()
real_laps = real_laps[:LAPS]
OPERATORS = ("bord", "Noord", "Zuid")
presses = []  # (race seconds planned, operator, key, lap index)
for index, (t, key) in enumerate(real_laps):
    who = [o for o in OPERATORS if rng.random() > MISS] or [rng.choice(OPERATORS)]
    for o in who:
        at = t + rng.uniform(0, 2.0)
        presses.append((at, o, key, index))
        if rng.random() < DOUBLE:
            presses.append((at + rng.uniform(1.0, 3.0), o, key, index))
presses.sort()
end_of_race = real_laps[-1][0] + 10

work = st.work_directory("lapboard-stations-e2e-", in_memory=True)
race = os.path.join(work, "race")
clock = st.Clock(RATE)
st.prepare_race(ADMIN, race, clock)
codes = {name: st.pair_station(ADMIN, race, clock, name) for name in ("Noord", "Zuid")}
board_port = st.free_port()
mirror = os.path.join(work, "usb-stick")
os.mkdir(mirror)
board = st.Process(st.board_args(LAPBOARD, board_port, mirror), race, st.program_env(clock),
                   os.path.join(work, "board.err"))
st.wait_until("the board's station port", lambda: st.listening(board_port))
proxies = {name: FaultProxy(board_port) for name in ("Noord", "Zuid")}
stations = {}
for name in ("Noord", "Zuid"):
    directory = os.path.join(work, name)
    os.mkdir(directory)
    url = "http://127.0.0.1:%d" % proxies[name].port
    stations[name] = st.Process(st.station_args(LAPBOARD, url, codes[name]), directory, st.program_env(clock),
                                os.path.join(work, name + ".err"))
st.wait_until("both stations' replicas", lambda: all(
    os.path.exists(os.path.join(work, n, "kavrol.log")) and os.path.getsize(os.path.join(work, n, "kavrol.log")) > 0
    for n in stations), 30)

# --- the race, press by press on the shared clock --------------------------
made = []  # (race seconds as written, operator, key, lap index)
sent = {"bord": 0, "Noord": 0, "Zuid": 0}
zuid_state, zuid_back = "up", None
cut_done = zuid_cut_done = False
began = time.time()
for at, who, key, index in presses:
    clock.sleep_until(at)
    now = clock.race_seconds()
    if not cut_done and now >= CUT_AT:
        proxies["Noord"].cut(CUT_FOR / RATE)
        cut_done = True
        print("Noord's link cut at race second %.0f for %d s" % (now, CUT_FOR))
    if not zuid_cut_done and now >= ZUID_CUT_AT:
        proxies["Zuid"].cut(ZUID_CUT_FOR / RATE)
        zuid_cut_done = True
    if zuid_state == "up" and zuid_back is None and now >= ZUID_KILL_AT:
        queue = os.path.join(work, "Zuid", "kavrol.queue")
        print("Zuid killed at race second %.0f, its queue %d bytes" % (now, os.path.getsize(queue)
                                                                      if os.path.exists(queue) else -1))
        stations["Zuid"].kill()
        stations["Zuid"].start(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % proxies["Zuid"].port))
        zuid_state, zuid_back = "starting", time.time() + ZUID_BACK_AFTER
    if zuid_state == "starting" and time.time() >= zuid_back:
        zuid_state = "up"
    if who == "Zuid" and (zuid_state != "up" or ZUID_KILL_AT - ZUID_QUIET <= now < ZUID_KILL_AT):
        continue  # the station is down, or its operator away: a miss
    target = board if who == "bord" else stations[who]
    written = clock.race_seconds()
    target.keys(key)
    made.append((written, who, key, index))
    sent[who] += 1
queued_at_kill = [m for m in made if m[1] == "Zuid" and ZUID_CUT_AT <= m[0] < ZUID_KILL_AT]
check("Zuid had presses queued when it was killed (%d pressed while its link was cut)" % len(queued_at_kill), True,
      len(queued_at_kill) > 5)
print("%d presses sent over %.1f s real: %s; the proxies refused %s connections" % (
    len(made), time.time() - began, sent, {n: p.refused for n, p in proxies.items()}))
check("Noord's link was cut and connections refused meanwhile", True, proxies["Noord"].refused > 0)

# --- every press journalled: one record for each ---------------------------
journal = os.path.join(race, "kavrol.log")


def journalled():
    counts = {"bord": 0, "Noord": 0, "Zuid": 0}
    seen = set()
    for r in st.journal_records(journal):
        if r[2] not in st.PRESS_EVENTS:
            continue
        source = st.press_source(r)
        if source is None:
            if r[1] and float(r[1]) > 0:
                counts["bord"] += 1
        elif source not in seen:
            seen.add(source)
            counts[source[0]] = counts.get(source[0], 0) + 1
    return counts


try:
    st.wait_until("a journal record for every press", lambda: journalled() == sent, 60, 0.1)
except AssertionError as e:
    print(e, journalled())
check("one journal record for each press, from each operator", sent, journalled())
records = st.journal_records(journal)
check("no press was refused as a request", [], [r for r in records if r[2] == "refused"])
events = [r[2] for r in records]
print("journal: %d lap, %d dup, %d guard records" % (events.count("lap"), events.count("dup"), events.count("guard")))
check("the presses of one lap by two operators merged as duplicates", True, events.count("dup") > 200)

# How late each press was timed, against the moment the test wrote its key:
# the journal's instant of its record (a station's: the board's clock minus
# the press's age). A program whose loop stalls times its keys late, and at
# RATE times the real speed a stall of 0.2 s real is 10 s faked, a guard.
def instant_seconds(text):
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return moment.timestamp() - st.RACE_START_MS / 1000


timed = {"bord": [], "Noord": [], "Zuid": []}
runs = []
for r in records:
    if r[2] not in st.PRESS_EVENTS or float(r[1]) <= 0:
        continue
    source = st.press_source(r)
    if source is None:
        timed["bord"].append((0, 0, instant_seconds(r[0])))
    else:
        if source[:2] not in runs:
            runs.append(source[:2])
        timed[source[0]].append((runs.index(source[:2]), source[2], instant_seconds(r[0])))
late = {}
for who in timed:
    written = [m[0] for m in made if m[1] == who]
    got = [t for _, _, t in (timed[who] if who == "bord" else sorted(timed[who]))]
    late[who] = max((g - w for w, g in zip(written, got)), default=0), min((g - w for w, g in zip(written, got)),
                                                                            default=0)
print("each press timed against its writing, latest and earliest, faked s: %s" % {
    w: "%+.2f / %+.2f" % v for w, v in late.items()})
check("every press timed within %d s of its key's writing (a stall of the loop shows here)" % TOLERANCE, [],
      [(w, round(v[0], 2)) for w, v in late.items() if v[0] > TOLERANCE or v[1] < -TOLERANCE])

# --- the independent model: each lap pressed counts once, at its first press -
first = {}
for written, who, key, index in made:
    first[index] = min(first.get(index, written), written)
spread = max(max(w for w, _, _, i in made if i == index) - first[index] for index in first)
check("the test kept its premise: the presses of one lap within the guard (%.1f s)" % spread, True, spread < 9)
model = {k: [] for k in st.KEYS}
for index, t in first.items():
    model[real_laps[index][1]].append(t)
for k in model:
    model[k].sort()
total = sum(len(v) for v in model.values())
print("the model: %d laps counted of %d real laps" % (total, len(real_laps)))
check("a race of at least 1,000 laps", True, total >= 1000)


def compare_laps(what, got):
    """got: {key: [race seconds]}; counts exact, each within the tolerance."""
    counts = {k: len(got.get(k, [])) for k in st.KEYS}
    check(what + ": every team's lap count", {k: len(v) for k, v in model.items()}, counts)
    off = [(k, n + 1, round(m), g) for k in st.KEYS for n, (m, g) in enumerate(zip(model[k], got.get(k, [])))
           if not near(m, g, TOLERANCE)]
    check(what + ": every lap's time within %d s of its first press" % TOLERANCE, [], off[:10])


def settle(path):
    """Waits until a file stops changing (the board's last save)."""
    last = None
    for _ in range(100):
        now = open(path, "rb").read()
        if now == last:
            return
        last = now
        time.sleep(0.05)


settle(os.path.join(race, "kavrol.dat"))
teams, order = st.standings(race)
check("kavrol.dat: every team's laps", {k: len(v) for k, v in model.items()}, {k: teams[k][1] for k in st.KEYS})
bad = []
for k in st.KEYS:
    laps = model[k]
    if not laps:
        continue
    times = [b - a for a, b in zip([0] + laps, laps)]
    name, count, fastest, slowest, mark = teams[k]
    if not (near(mark, laps[-1], TOLERANCE) and near(fastest, min(times), 2 * TOLERANCE)
            and near(slowest, max(times), 2 * TOLERANCE)):
        bad.append((k, (round(min(times)), round(max(times)), round(laps[-1])), (fastest, slowest, mark)))
check("kavrol.dat: fastest, slowest lap and mark within the tolerance", [], bad)
check("kavrol.dat: ordered by laps", sorted(order, key=lambda k: -teams[k][1]) == order, True)

# Every station is a replica, and the mirror a copy, of the board's journal.
journal_bytes = open(journal, "rb").read()
for name in ("Noord", "Zuid"):
    replica = os.path.join(work, name, "kavrol.log")
    try:
        st.wait_until("%s's replica" % name, lambda: open(replica, "rb").read() == journal_bytes, 15, 0.1)
    except AssertionError as e:
        print(e)
    check("%s's replica (kavrol.log) is the board's journal, byte for byte" % name, True,
          open(replica, "rb").read() == journal_bytes)
check("the mirror (--mirror) is the board's journal, byte for byte", True,
      open(os.path.join(mirror, "kavrol.log"), "rb").read() == journal_bytes)

status, out, err = st.admin(ADMIN, race, clock, "laps")
# The listing's "ronde" line keeps the lap's first journalled instant when an
# earlier press of another operator came later; its "dubbel" line shows that
# press. LAPBOARD_STRICT_LAPS=1 reads the "ronde" lines alone.
strict = os.environ.get("LAPBOARD_STRICT_LAPS") == "1"
compare_laps("lapboard-admin laps" + (" (the ronde lines alone)" if strict else ""), st.admin_laps(out, not strict))

web = start_web(WEB, work, race, env=dict(os.environ, TZ="UTC"), cwd=race)
try:
    get = lambda path: get_json(web.port, path)
    standings = get("/standings.json")
    check("lapboard-web /standings.json: every team's laps", {k: len(v) for k, v in model.items()},
          {chr(int(t["key"], 16)): t["laps"] for t in standings["teams"]})
    compare_laps("lapboard-web /teams/KK", {k: [l["raceSeconds"] for l in get("/teams/%02x" % ord(k))["laps"]]
                                            for k in st.KEYS})
finally:
    stop([web.process])

for p in list(stations.values()) + [board]:
    p.stop()
for p in proxies.values():
    p.close()
st.finish(work, ("board", "Noord", "Zuid"), SEED)
