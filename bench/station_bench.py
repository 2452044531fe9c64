#!/usr/bin/env python3
"""Counting stations on loopback, against the main board alone, in one run.

1. A station's press to the durable journal record on the main board, beside
   the main board's own key to durable, by the same method: from the key
   written to the program's stdin to the record's bytes in the board's
   kavrol.log (the record is flushed before the answer goes back), some
   hundreds of presses each, at varied moments of the pass.
2. Two stations pressing every lap of 30 teams at race pace, plus the
   board's keyboard, against the keyboard alone: the main board's pass time
   (its main thread's CPU per run on a core, from /proc/PID/task/PID/schedstat:
   the loop runs once per pass, key or request) and its CPU (every thread)
   over the stretch, then idle with the stations connected and without.
Goals: the station's median under 3 x the keyboard's, its p99 under 50 ms;
pass time and idle CPU within 10 % of the run without stations.

Usage: station_bench.py LAPBOARD LAPBOARD-ADMIN [PRESSES] [RACE-SECONDS] [IDLE-SECONDS]
"""
import os
import random
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import station_lib as st  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
PRESSES = int(sys.argv[3]) if len(sys.argv) > 3 else 300
RACE_SECONDS = float(sys.argv[4]) if len(sys.argv) > 4 else 30
IDLE_SECONDS = float(sys.argv[5]) if len(sys.argv) > 5 else 20
work = st.work_directory("lapboard-station-bench-")
clock = st.Clock(1, race_seconds_now=120)  # the real speed; the race two minutes old
env = st.program_env(clock)


def setup(name, stations):
    race = os.path.join(work, name)
    st.prepare_race(ADMIN, race, clock)
    codes = {n: st.pair_station(ADMIN, race, clock, n) for n in stations}
    port = st.free_port()
    args = st.board_args(LAPBOARD, port) if stations else [LAPBOARD]
    board = st.Process(args, race, env, os.path.join(work, name + ".err"))
    if stations:
        st.wait_until("the board's port", lambda: st.listening(port))
    else:
        st.wait_until("the board's open line", lambda: any(r[2] == "open" for r in st.journal_records(
            os.path.join(race, "kavrol.log"))))
    procs = {}
    for n in stations:
        d = os.path.join(work, name + "-" + n)
        os.mkdir(d)
        procs[n] = st.Process(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % port, codes[n]), d, env,
                              os.path.join(work, name + "-" + n + ".err"))
        st.wait_until("the station's replica", lambda: os.path.exists(os.path.join(d, "kavrol.log")) and
                      os.path.getsize(os.path.join(d, "kavrol.log")) > 0, 30)
    time.sleep(1.0)  # past start-up and the first rolls
    return race, board, procs


def press_to_record(race, target, count, rng):
    journal = os.path.join(race, "kavrol.log")
    latencies = []
    for i in range(count):
        before = os.path.getsize(journal)
        start = time.perf_counter()
        target.keys(st.KEYS[i % len(st.KEYS)])
        deadline = start + 5
        while os.path.getsize(journal) == before and time.perf_counter() < deadline:
            pass
        latencies.append(time.perf_counter() - start)
        time.sleep(rng.uniform(0.005, 0.035))
    return latencies


def quantile(values, q):
    return 1000 * statistics.quantiles(values, n=100)[q - 1]


def cpu_of(pid):
    """(main thread's CPU ns, its runs on a core, every thread's CPU ns),
    from the scheduler's own nanosecond counts."""
    with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
        ns, _, runs = (int(x) for x in f.read().split())
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended
    return ns, runs, total


def stretch(board, stations, seconds, pressing, rng):
    """Race pace for `seconds`: 30 teams of laps 85 to 125 s, each lap
    pressed on the keyboard and on every station; or idle."""
    laps = []
    for k in st.KEYS:
        pace, t = rng.uniform(85, 125), rng.uniform(0, 125)
        while t < seconds:
            laps.append((t, k))
            t += pace
    laps.sort()
    before, began = cpu_of(board.process.pid), time.time()
    for t, k in (laps if pressing else []):
        wait = began + t - time.time()
        if wait > 0:
            time.sleep(wait)
        board.keys(k)
        for s in stations.values():
            s.keys(k)
    left = began + seconds - time.time()
    if left > 0:
        time.sleep(left)
    after, took = cpu_of(board.process.pid), time.time() - began
    ns, runs, total = (a - b for a, b in zip(after, before))
    return ns / max(runs, 1) / 1000, 100.0 * total / 1e9 / took, len(laps) if pressing else 0


rng = random.Random(23)
print("== a press to its durable journal record on the main board (%d presses each, loopback)" % PRESSES)
race, board, procs = setup("latency", ["Noord"])
keyboard = press_to_record(race, board, PRESSES, rng)
station = press_to_record(race, procs["Noord"], PRESSES, rng)
for p in list(procs.values()) + [board]:
    p.stop()
for what, values in (("the board's own key", keyboard), ("a station's press", station)):
    print("%-20s median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms" % (
        what, 1000 * statistics.median(values), quantile(values, 99), 1000 * min(values), 1000 * max(values)))
ratio = statistics.median(station) / statistics.median(keyboard)
print("station median / keyboard median: %.2f x (goal under 3 x): %s" % (ratio, "met" if ratio < 3 else "NOT MET"))
print("station p99: %.2f ms (goal under 50 ms): %s" % (quantile(station, 99),
                                                      "met" if quantile(station, 99) < 50 else "NOT MET"))

print("== the main board at race pace for %g s, then idle for %g s: alone, and with two stations" % (
    RACE_SECONDS, IDLE_SECONDS))
results = {}
for name, stations in (("alone", []), ("stations", ["Noord", "Zuid"])):
    race, board, procs = setup(name, stations)
    pass_us, cpu, laps = stretch(board, procs, RACE_SECONDS, True, random.Random(5))
    idle_pass_us, idle_cpu, _ = stretch(board, procs, IDLE_SECONDS, False, random.Random(5))
    results[name] = (pass_us, cpu, idle_pass_us, idle_cpu)
    print("%-9s %d laps pressed %s: pass %.1f us, CPU %.2f %% of a core; idle: pass %.1f us, CPU %.2f %%" % (
        name, laps, "on the keyboard" + (" and on both stations" if stations else ""), pass_us, cpu,
        idle_pass_us, idle_cpu))
    for p in list(procs.values()) + [board]:
        p.stop()
a, s = results["alone"], results["stations"]
for what, i in (("pass time at race pace", 0), ("CPU at race pace", 1), ("pass time idle", 2), ("idle CPU", 3)):
    r = s[i] / a[i] if a[i] else float("inf")
    print("%-22s with stations / alone: %.2f x (goal within 10 %%): %s" % (what, r, "met" if r <= 1.10 else "NOT MET"))
shutil.rmtree(work, ignore_errors=True)
