#!/usr/bin/env python3
"""A station takes over from a dead main board: a main board and the stations
Noord and Zuid on the scaled clock, both stations pressing the laps of 30
teams (each missing some). Mid-race the main board is killed (SIGKILL); the
stations go on pressing into their queues; Noord's operator stops the station
and, after pressing on into its queue for 40 s, runs `lapboard --takeover --stations ADDR:PORT2` in its directory, then
presses on it as the main board's keyboard; Zuid is restarted pointing at
Noord. Noord's link was cut 30 s before the board died, so its replica
lacks presses of Zuid that the board acknowledged. At the end nothing
acknowledged is lost: every press the dead board
journalled (each one a station was told counted) is in the new journal once,
every press queued meanwhile is counted once, and the new kavrol.dat holds
each lap pressed by anyone once (instants within 3 s, as in
station_e2e_test.py). The new board signs its answers with Noord's own key,
which Zuid knows from the table it keeps: Zuid's replica follows the new
journal. And neither station's directory ever held the other's secret or
the board's.

The takeover begins term 2 of Noord. Then the dead board is restarted and
Zuid, pointed at it by mistake, refuses it: it takes none of its journal,
and its presses meanwhile wait. The restarted board learns term 2 from
Zuid's requests, says "overgenomen door Noord; dit bord telt niet meer",
and journals its own keys apart ("superseded"): none of them reaches the
race's journal, and none of Zuid's presses counts there. Pointed at Noord
again, Zuid's presses count once.

The seed is fixed and printed; LAPBOARD_SEED=N replays another.
Usage: station_takeover_test.py LAPBOARD_SCALED LAPBOARD-ADMIN
"""
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_lib as st  # noqa: E402
from fault_proxy import FaultProxy  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
SEED = int(os.environ.get("LAPBOARD_SEED", "2324"))
RATE = float(os.environ.get("LAPBOARD_E2E_RATE", "60"))
LAPS, KILL_AT, TOLERANCE = 360, 600, 3
print("seed %d (LAPBOARD_SEED=%d replays it), rate %g" % (SEED, SEED, RATE))
rng = random.Random(SEED)
failures = st.failures
check = st.check


real_laps = []
for key in st.KEYS:
    pace, t = rng.uniform(85, 125), rng.uniform(40, 140)
    while t < 3000:
        real_laps.append((t, key))
        t += pace * rng.uniform(0.85, 1.12)
real_laps.sort()
real_laps = real_laps[:LAPS]
presses = []
for index, (t, key) in enumerate(real_laps):
    who = [o for o in ("Noord", "Zuid") if rng.random() > 0.2] or [rng.choice(("Noord", "Zuid"))]
    for o in who:
        presses.append((t + rng.uniform(0, 2.0), o, key, index))
presses.sort()

work = st.work_directory("lapboard-stations-takeover-", in_memory=True)
race = os.path.join(work, "race")
clock = st.Clock(RATE)
st.prepare_race(ADMIN, race, clock)
codes = {n: st.pair_station(ADMIN, race, clock, n) for n in ("Noord", "Zuid")}
port, port2 = st.free_port(), st.free_port()
env = st.program_env(clock)
board = st.Process(st.board_args(LAPBOARD, port), race, env, os.path.join(work, "board.err"))
st.wait_until("the board's station port", lambda: st.listening(port))
# Noord reaches the board through the fault proxy: its link is cut 30 s
# before the board dies, so the presses of Zuid that the board acknowledged
# meanwhile are missing from the replica that takes over.
proxy = FaultProxy(port)
stations, dirs = {}, {}
for n in ("Noord", "Zuid"):
    dirs[n] = os.path.join(work, n)
    os.mkdir(dirs[n])
    url = "http://127.0.0.1:%d" % (proxy.port if n == "Noord" else port)
    stations[n] = st.Process(st.station_args(LAPBOARD, url, codes[n]), dirs[n], env, os.path.join(work, n + ".err"))
st.wait_until("the stations' replicas", lambda: all(
    os.path.exists(os.path.join(d, "kavrol.log")) and os.path.getsize(os.path.join(d, "kavrol.log")) > 0
    for d in dirs.values()), 30)

made = []
state = {"Noord": "station", "Zuid": "station"}
takeover = None
killed_at = None
zuid_back = None
for at, who, key, index in presses:
    clock.sleep_until(at)
    now = clock.race_seconds()
    if not proxy.cuts and now >= KILL_AT - 30:
        proxy.cut(3600)
    if killed_at is None and now >= KILL_AT:
        board.kill()
        killed_at = now
        print("the main board killed at race second %.0f" % now)
        noord_away_at, noord_stop_at = now + 40, now + 45
    # Noord's operator presses on into its queue for 40 s, then leaves the
    # station to take over.
    if state["Noord"] == "station" and killed_at is not None and now >= noord_away_at:
        state["Noord"] = "away"
    if state["Noord"] == "away" and now >= noord_stop_at:
        stations["Noord"].stop()
        replica = st.journal_records(os.path.join(dirs["Noord"], "kavrol.log"))
        in_replica = set(st.press_source(r) for r in replica if r[2] in st.PRESS_EVENTS)
        dead = st.journal_records(os.path.join(race, "kavrol.log"))
        lacking = [st.press_source(r) for r in dead if r[2] in st.PRESS_EVENTS and st.press_source(r)
                   and st.press_source(r)[0] == "Zuid" and st.press_source(r) not in in_replica]
        takeover = st.Process([LAPBOARD, "--takeover", "--stations", "127.0.0.1:%d" % port2], dirs["Noord"], env,
                              os.path.join(work, "takeover.err"))
        try:
            st.wait_until("the takeover's station port", lambda: st.listening(port2), 30)
        except AssertionError as e:
            print(e)
            break
        print("Noord took over at race second %.0f" % clock.race_seconds())
        state["Noord"] = "board"
        stations["Zuid"].kill()
        stations["Zuid"].start(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % port2))
        state["Zuid"], zuid_back = "starting", time.time() + 1.0
    if state["Zuid"] == "starting" and time.time() >= zuid_back:
        state["Zuid"] = "station"
    if state[who] in ("away", "starting"):
        continue
    target = takeover if state[who] == "board" else stations[who]
    written = clock.race_seconds()
    target.keys(key)
    made.append((written, who if state[who] == "station" else "bord", key, index))
print("%d presses sent" % len(made))
in_queue = [m for m in made if m[1] == "Noord" and killed_at is not None and m[0] >= killed_at]
check("Noord pressed into its queue with the board dead (%d presses)" % len(in_queue), True, len(in_queue) > 0)
check("the takeover ran", True, takeover is not None and takeover.alive())
check("Zuid's presses acknowledged by the dead board but not in Noord's replica (%d)" % len(lacking), True,
      len(lacking) > 0)

old = st.journal_records(os.path.join(race, "kavrol.log"))
old_ids = [st.press_source(r) for r in old if r[2] in st.PRESS_EVENTS and st.press_source(r)]
new_journal = os.path.join(dirs["Noord"], "kavrol.log")
sent = {"bord": 0, "Noord": 0, "Zuid": 0}
for _, w, _, _ in made:
    sent[w] += 1


def counted():
    ids, keyboard = [], 0
    for r in st.journal_records(new_journal):
        if r[2] not in st.PRESS_EVENTS:
            continue
        source = st.press_source(r)
        if source is None:
            keyboard += 1
        else:
            ids.append(source)
    return ids, keyboard


def settled():
    ids, keyboard = counted()
    per = {"Noord": len(set(i for i in ids if i[0] == "Noord")), "Zuid": len(set(i for i in ids if i[0] == "Zuid"))}
    return per == {"Noord": sent["Noord"], "Zuid": sent["Zuid"]} and keyboard == sent["bord"]


try:
    st.wait_until("every press in the new journal", settled, 60, 0.1)
except AssertionError as e:
    print(e)
ids, keyboard = counted()
check("every press the dead board journalled is in the new journal", [], [i for i in old_ids if i not in ids][:20])
check("each once", [], sorted(set(i for i in ids if ids.count(i) > 1))[:20])
check("every station press of the whole race counted once", {"Noord": sent["Noord"], "Zuid": sent["Zuid"]},
      {n: len(set(i for i in ids if i[0] == n)) for n in ("Noord", "Zuid")})
check("the takeover's own keyboard presses", sent["bord"], keyboard)

first = {}
for written, _, _, index in made:
    first[index] = min(first.get(index, written), written)
model = {k: sorted(t for i, t in first.items() if real_laps[i][1] == k) for k in st.KEYS}
time.sleep(0.3)
teams, _ = st.standings(dirs["Noord"])
check("the new kavrol.dat: every team's laps", {k: len(v) for k, v in model.items()}, {k: teams[k][1] for k in st.KEYS})
check("the new kavrol.dat: each team's last lap within %d s" % TOLERANCE, [],
      [(k, round(v[-1]), teams[k][4]) for k, v in model.items() if v and abs(v[-1] - teams[k][4]) > TOLERANCE])
status, out, err = st.admin(ADMIN, dirs["Noord"], clock, "verify", check=False)
check("lapboard-admin verify in the station's directory: gelijk", True, out.startswith("gelijk"))

# Zuid takes the new board's answers, signed with Noord's key: its replica
# becomes the new journal.
zuid_replica = os.path.join(dirs["Zuid"], "kavrol.log")
try:
    st.wait_until("Zuid's replica of the new journal", lambda: open(zuid_replica, "rb").read()
                  == open(new_journal, "rb").read(), 30, 0.1)
except AssertionError as e:
    print(e)
check("Zuid's replica is the new board's journal", True,
      open(zuid_replica, "rb").read() == open(new_journal, "rb").read())
secrets_of = {n: st.secret_from_code(c)[1] for n, c in codes.items()}
secrets_of["the board"] = st.board_seed(race)
held = []
for n, d in dirs.items():
    for entry in sorted(os.listdir(d)):
        path = os.path.join(d, entry)
        data = open(path, "rb").read() if os.path.isfile(path) else b""
        held += ["%s's secret in %s/%s" % (who, n, entry) for who, seed in secrets_of.items()
                 if who != n and seed and (seed in data or seed.hex().encode() in data)]
check("no station's directory holds another's secret or the board's", [], held)


# --- the dead board restarted -------------------------------------------------
TERM_LINE = ["term", "--", "2", "Noord"]
HELD = "lapboard-term\t1\t2\tNoord\n"
check("the takeover journals term 2 of Noord", [TERM_LINE],
      [r[2:] for r in st.journal_records(new_journal) if r[2] == "term"])
check("Noord keeps its term", HELD, st.read_text(os.path.join(dirs["Noord"], "kavrol.term")))
check("Zuid, following Noord, holds its term", HELD, st.read_text(os.path.join(dirs["Zuid"], "kavrol.term")))
old_journal = os.path.join(race, "kavrol.log")
zuid_replica = os.path.join(dirs["Zuid"], "kavrol.log")
board.start()
st.wait_until("the restarted board's station port", lambda: st.listening(port), 30)
opened = len(st.journal_lines(old_journal))
replica_before = st.read_text(zuid_replica)
aside_before = sorted(n for n in os.listdir(dirs["Zuid"]) if n.startswith("kavrol-replica-"))
stations["Zuid"].stop()
stations["Zuid"].start(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % port))
told = "lapboard: overgenomen door Noord; dit bord telt niet meer"
try:
    st.wait_until("the restarted board's line that it counts no more",
                  lambda: told in st.read_text(os.path.join(work, "board.err")), 30)
except AssertionError as e:
    print(e)
check("the restarted board says it counts no more", True, told in st.read_text(os.path.join(work, "board.err")))
check("the restarted board journals the term it learned", [TERM_LINE],
      [r[2:] for r in st.journal_records(old_journal)[opened:] if r[2] == "term"])
# Both operators press on: the old board's keys and Zuid's presses.
late_keys, late_zuid = "abcde", "fghij"
standings_before = st.read_text(os.path.join(race, "kavrol.dat"))
for k, z in zip(late_keys, late_zuid):
    board.keys(k)
    stations["Zuid"].keys(z)
try:
    st.wait_until("the old board's keys journalled apart", lambda: len(
        [r for r in st.journal_records(old_journal)[opened:] if r[2] == "superseded"]) == len(late_keys), 30)
except AssertionError as e:
    print(e)
after = st.journal_records(old_journal)[opened:]
check("the old board's keys, each kept for the jury as a key of a superseded board",
      [["superseded", "%02x" % ord(k), "2", "Noord"] for k in late_keys],
      [r[2:] for r in after if r[2] == "superseded"])
check("nothing counted at the restarted board", [],
      [r[2:] for r in after if r[2] in st.PRESS_EVENTS])
check("the restarted board's kavrol.dat as it was", standings_before, st.read_text(os.path.join(race, "kavrol.dat")))
check("Zuid took nothing from the restarted board", replica_before, st.read_text(zuid_replica))
check("Zuid set no replica aside for it", aside_before,
      sorted(n for n in os.listdir(dirs["Zuid"]) if n.startswith("kavrol-replica-")))
check("Zuid still holds term 2 of Noord", HELD, st.read_text(os.path.join(dirs["Zuid"], "kavrol.term")))
# The jury's decision, through the restarted board, is refused there.
status, out, err = st.admin(ADMIN, race, clock, "jury", "penalty", "a", "1", "--yes", "--reason", "test", check=False)
check("the restarted board refuses the jury's decision", (2, True),
      (status, "overgenomen door Noord; dit bord telt niet meer" in err))
check("no decision in the restarted board's journal", [],
      [r[2:] for r in st.journal_records(old_journal)[opened:] if r[2] == "jury"])
# Pointed at Noord again, Zuid's presses count there once.
stations["Zuid"].stop()
zuid_seqs = set(i[2] for i in counted()[0] if i[0] == "Zuid")
stations["Zuid"].start(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % port2))
try:
    st.wait_until("Zuid's late presses in Noord's journal",
                  lambda: len(set(i for i in counted()[0] if i[0] == "Zuid")) == sent["Zuid"] + len(late_zuid), 60, 0.1)
except AssertionError as e:
    print(e)
ids, keyboard = counted()
late = sorted(i for i in ids if i[0] == "Zuid" and i[2] not in zuid_seqs)
check("Zuid's presses made at the restarted board count at Noord, each once", len(late_zuid), len(late))
check("each once, still", [], sorted(set(i for i in ids if ids.count(i) > 1))[:20])
check("none of the restarted board's keys in the race's journal", sent["bord"], keyboard)
check("the race's journal names no other term", [TERM_LINE],
      [r[2:] for r in st.journal_records(new_journal) if r[2] == "term"])

for p in [stations["Zuid"], takeover, board]:
    if p:
        p.stop()
proxy.close()
st.finish(work, ("board", "Noord", "Zuid", "takeover"), SEED)
