#!/usr/bin/env python3
"""Counting stations on loopback, against the main board alone, in one run.

1. A station's press to its journal line durable on the main board, beside
   the main board's own key, side by side in one run: the keys and the
   presses in a shuffled order, spaced as typed (0.1 to 0.5 s apart, so
   that each lands at its own moment of the passes and polls). Each is
   timed from the key written to the program's stdin to the return of the
   board's fdatasync of kavrol.log that follows it, traced with strace
   (seccomp-filtered to that one call, so the board stops for nothing
   else), and to the line's bytes in kavrol.log as before.
2. Where a station's press spends that time, in a second run with the
   station traced too: the key to the queue's flush, the flush, the flush
   to the request's send, the send to the board's receive, the receive to
   the journal's write, the write to its flush's return.
3. Two stations pressing every lap of 30 teams at race pace, plus the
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
import re
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import station_lib as st  # noqa: E402

if not shutil.which("strace"):
    raise SystemExit("station_bench.py: strace is needed to time the journal's flushes (tools/packages.sh)")
LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
PRESSES = int(sys.argv[3]) if len(sys.argv) > 3 else 300
RACE_SECONDS = float(sys.argv[4]) if len(sys.argv) > 4 else 30
IDLE_SECONDS = float(sys.argv[5]) if len(sys.argv) > 5 else 20
work = st.work_directory("lapboard-station-bench-")
clock = st.Clock(1, race_seconds_now=120)  # the real speed; the race two minutes old
env = st.program_env(clock)


# strace for the figures of a press: only the calls named stop the program
# (seccomp), each line with its start to the microsecond and its duration.
def traced(args, trace, calls):
    return ["strace", "-f", "--seccomp-bpf", "-qq", "-e", "signal=none", "-ttt", "-T", "-y", "-s", "4096",
            "-e", "trace=" + calls, "-o", trace] + args


def setup(name, stations, board_calls=None, station_calls=None):
    """A prepared race, its board and its stations; with `board_calls` or
    `station_calls`, that program runs under strace, its trace in
    work/NAME.trace or work/NAME-STATION.trace."""
    race = os.path.join(work, name)
    st.prepare_race(ADMIN, race, clock)
    codes = {n: st.pair_station(ADMIN, race, clock, n) for n in stations}
    port = st.free_port()
    args = st.board_args(LAPBOARD, port) if stations else [LAPBOARD]
    if board_calls:
        args = traced(args, os.path.join(work, name + ".trace"), board_calls)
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
        args = st.station_args(LAPBOARD, "http://127.0.0.1:%d" % port, codes[n])
        if station_calls:
            args = traced(args, os.path.join(work, name + "-" + n + ".trace"), station_calls)
        procs[n] = st.Process(args, d, env, os.path.join(work, name + "-" + n + ".err"))
        st.wait_until("the station's replica", lambda: os.path.exists(os.path.join(d, "kavrol.log")) and
                      os.path.getsize(os.path.join(d, "kavrol.log")) > 0, 30)
    time.sleep(1.0)  # past start-up and the first rolls
    return race, board, procs


def read_trace(path):
    """strace -f -ttt -T -y's lines as (call, start, end, path, text), in
    order of their start; a call another thread's split is joined again."""
    calls, begun = [], {}
    line_of = re.compile(r"^(\d+) +(\d+\.\d+) (\w+)\((.*)\) += (-?\d+).*<(\d+\.\d+)>$")
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            words = line.split(" ", 1)
            if line.endswith("<unfinished ...>"):
                begun[words[0]] = line[:-len(" <unfinished ...>")]
                continue
            resumed = re.match(r"^(\d+) +\d+\.\d+ <\.\.\. \w+ resumed>(.*)$", line)
            if resumed and resumed.group(1) in begun:
                line = begun.pop(resumed.group(1)) + resumed.group(2)
            m = line_of.match(line)
            if not m:
                continue
            start = float(m.group(2))
            args = m.group(4)
            target = re.match(r"^-?\d+<([^>]*)>", args)
            calls.append((m.group(3), start, start + float(m.group(6)), target.group(1) if target else "",
                          args, int(m.group(5))))
    calls.sort(key=lambda c: c[1])
    return calls


def first(calls, after, name, path_end, containing=None):
    """The first call `name` on a file whose path ends in `path_end` that
    began at or after `after`, or None."""
    for c in calls:
        if c[1] >= after and c[0] == name and c[3].endswith(path_end) and c[5] >= 0 and (
                containing is None or containing in c[4]):
            return c
    return None


def type_keys(race, targets, order, rng, gaps=(0.1, 0.5)):
    """Types a key into `targets[who]` for each `who` of `order`, each once
    the journal has its line and then a gap later (a typist's, unless
    `gaps` gives another range, in seconds). The real times
    the keys were written, and the seconds to their lines' bytes in the
    journal, as the bench saw them."""
    journal = os.path.join(race, "kavrol.log")
    written, to_append = [], []
    for i, who in enumerate(order):
        before = os.path.getsize(journal)
        written.append(time.time())
        start = time.perf_counter()
        targets[who].keys(st.KEYS[i % len(st.KEYS)])
        deadline = start + 5
        while os.path.getsize(journal) == before and time.perf_counter() < deadline:
            pass
        to_append.append(time.perf_counter() - start)
        time.sleep(rng.uniform(*gaps))
    return written, to_append


def to_durable(calls, written):
    """For each key written, the seconds to the return of the first
    fdatasync of kavrol.log that began after it (None when none did before
    the next key)."""
    durable = []
    for i, t in enumerate(written):
        flush = first(calls, t, "fdatasync", "/kavrol.log")
        late = i + 1 < len(written) and (flush is None or flush[1] >= written[i + 1])
        durable.append(None if flush is None or late else flush[2] - t)
    return durable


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


def summary(values):
    return "median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms" % (
        1000 * statistics.median(values), quantile(values, 99), 1000 * min(values), 1000 * max(values))


rng = random.Random(23)
print("== a press to its journal line durable on the main board (%d presses each, shuffled, 0.1-0.5 s apart, "
      "loopback)" % PRESSES)
order = ["board"] * PRESSES + ["Noord"] * PRESSES
rng.shuffle(order)
race, board, procs = setup("latency", ["Noord"], board_calls="fdatasync")
written, appended = type_keys(race, dict(procs, board=board), order, rng)
for p in list(procs.values()) + [board]:
    p.stop()
durable = to_durable(read_trace(os.path.join(work, "latency.trace")), written)
lost = sum(1 for d in durable if d is None)
figures = {}
for who, what in (("board", "the board's own key"), ("Noord", "a station's press")):
    kept = [d for w, d in zip(order, durable) if w == who and d is not None]
    seen = [a for w, a in zip(order, appended) if w == who]
    figures[who] = kept
    print("%-20s to durable: %s" % (what, summary(kept)))
    print("%-20s to the append: %s" % ("", summary(seen)))
if lost:
    print("(%d keys without a flush of kavrol.log of their own before the next key: left out)" % lost)
ratio = statistics.median(figures["Noord"]) / statistics.median(figures["board"])
print("station median / keyboard median, to durable: %.2f x (goal under 3 x): %s" % (
    ratio, "met" if ratio < 3 else "NOT MET"))
p99 = quantile(figures["Noord"], 99)
print("station p99 to durable: %.2f ms (goal under 50 ms): %s" % (p99, "met" if p99 < 50 else "NOT MET"))

BREAKDOWN = max(PRESSES // 3, 20)
IDLE_PRESSES = 6
print("== where a station's press spends its time (%d presses typed, then %d each after 5.5-6.5 s, when the "
      "board has closed the idle connection; the station traced too)" % (BREAKDOWN, IDLE_PRESSES))
race, board, procs = setup("steps", ["Noord"], board_calls="recvfrom,write,fdatasync",
                           station_calls="fdatasync,sendto")
typed, _ = type_keys(race, procs, ["Noord"] * BREAKDOWN, rng)
after_idle, _ = type_keys(race, procs, ["Noord"] * IDLE_PRESSES, rng, gaps=(5.5, 6.5))
for p in list(procs.values()) + [board]:
    p.stop()
on_board = read_trace(os.path.join(work, "steps.trace"))
on_station = read_trace(os.path.join(work, "steps-Noord.trace"))
for what, written in (("typed", typed), ("after 5.5-6.5 s idle", after_idle)):
    steps = {name: [] for name in ("key to the queue's flush", "the queue's flush", "flush to the request's send",
                                   "send to the board's receive", "receive to the journal's write",
                                   "write to its flush's return", "in all")}
    for i, t in enumerate(written):
        flush = first(on_station, t, "fdatasync", "/kavrol.queue")
        send = flush and first(on_station, flush[2], "sendto", "", '\\"presses\\":[{')
        receive = send and first(on_board, send[1], "recvfrom", "", '\\"presses\\":[{')
        append = receive and first(on_board, receive[2], "write", "/kavrol.log")
        synced = append and first(on_board, append[2], "fdatasync", "/kavrol.log")
        if not synced or (i + 1 < len(written) and synced[2] > written[i + 1]):
            continue
        for name, (a, b) in zip(steps, ((t, flush[1]), (flush[1], flush[2]), (flush[2], send[1]),
                                         (send[1], receive[2]), (receive[2], append[1]), (append[1], synced[2]),
                                         (t, synced[2]))):
            steps[name].append(b - a)
    print("-- %s" % what)
    for name, values in steps.items():
        if len(values) >= 20:
            print("%-31s median %.3f ms, p90 %.3f ms, max %.3f ms (%d)" % (
                name, 1000 * statistics.median(values), quantile(values, 90), 1000 * max(values), len(values)))
        elif values:  # too few for a p90
            print("%-31s median %.3f ms, max %.3f ms (%d)" % (
                name, 1000 * statistics.median(values), 1000 * max(values), len(values)))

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
