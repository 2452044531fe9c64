#!/usr/bin/env python3
"""The main board and two counting stations as a LAN: each real program on a
host of its own (a network namespace, tests/lan_hosts.py), the hosts on a
bridge, the presses typed into the programs' terminals (tmux send-keys), and
the test keeping the true instant of every press. All hosts share this
machine's clock, which is the truth; libfaketime moves that shared clock
(FAKETIME_TIMESTAMP_FILE, wall and monotonic together) to the race's day, and
forward in steps where the race's time must pass faster than the real one.

The scenarios, one after the other in one race:
  delay     both stations' links delayed 100 +- 50 ms each way (vde_switch,
            wirefilter);
  partition Noord's link dropped silently (nftables) for 9 s, presses queued;
            meanwhile for 5 s only what comes to Zuid is dropped: its
            presses arrive, their answers do not, and it sends them again;
  stall     Zuid's link dropped silently while 10 minutes of race time pass
            (the shared clock stepped 50 s at a time, a second apart), both
            stations pressing the same laps, Noord's counted in time;
  hold      the same, but the link holds every packet and delivers it when
            it comes back (wirefilter's delay lowered step by step to the
            stall's end): a stalled link without a reset;
  clock     Zuid killed with presses queued and rebooted (a new boot id) with
            its wall clock an hour ahead; later again, an hour behind;
  takeover  the board killed, Noord's operator stops Noord and runs `lapboard
            --takeover`, Zuid follows it; then the dead board restarted and
            Zuid, by mistake, pointed at it: Zuid must refuse it, it must stop
            counting ("overgenomen door Noord"), and Zuid's presses meanwhile
            count on the new board once Zuid is pointed back.

At the end an independent model, from the documented rules (a team's press
within 10 s of its last counted lap counts nothing; the same lap pressed at
several places counts once, at its earliest press; kavrol.log(5)), must agree
with the race's journal: every press journalled once, each at its own instant
within the journal's uncertainty for it plus 50 ms (a station's press line
may carry its stamp, offset and uncertainty, in ms, after its source, run
and seq: the third of them is read; 0 where the line has none), no lap
missing and none added. Each scenario's checks stand apart. The numbers
the test gives a station's presses are first checked against the station's
press log: the model is only as good as them.

Where network namespaces cannot be made the same runs on loopback, and says
so (LAPBOARD_LAN_LOOPBACK=1 asks for it). The seed is fixed and printed;
LAPBOARD_SEED=N replays another.
Usage: station_lan_test.py LAPBOARD LAPBOARD-ADMIN
"""
import calendar
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_lib as st  # noqa: E402
from harness import LIBFAKETIME, read_text, replace, wait_for  # noqa: E402
from lan_hosts import Lan  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
SEED = int(os.environ.get("LAPBOARD_SEED", "3030"))
TEAMS = "abcdefghijkl"
GUARD_MS = 10000
SLACK_MS = 50
DELAY_MS, JITTER_MS = 100, 50
STALL_STEPS, STALL_STEP_S = 12, 50       # 10 minutes of race time
PORT, TAKEOVER_PORT = 7311, 7312
print("seed %d (LAPBOARD_SEED=%d replays it)" % (SEED, SEED))
started = time.time()
rng = random.Random(SEED)
check = st.check

if not LIBFAKETIME:
    print("FAILED: libfaketime is not installed (Debian's faketime)")
    sys.exit(1)
if not os.path.exists("/usr/bin/tmux"):
    print("FAILED: tmux is not installed")
    sys.exit(1)

work = st.work_directory("lapboard-stations-lan-", in_memory=True)
lan = Lan(work, ["board", "Noord", "Zuid"], filtered=["Noord", "Zuid"], delay=(DELAY_MS, JITTER_MS),
          loopback=os.environ.get("LAPBOARD_LAN_LOOPBACK") == "1")
port = PORT if lan.netns else st.free_port()
takeover_port = TAKEOVER_PORT if lan.netns else st.free_port()


# --- the shared clock -----------------------------------------------------------

class SharedClock:
    """The faked time: the real one plus `offset` seconds, the same on every
    host (one file each, so that a host's wall clock can be set apart)."""

    def __init__(self, race_seconds_now):
        self.offset = st.RACE_START_MS / 1000.0 + race_seconds_now - time.time()
        self.apart = {}  # host -> seconds its clock is off

    def file(self, host):
        return os.path.join(work, "clock-%s" % host.lower())

    def write(self):
        for host in ("board", "Noord", "Zuid"):
            replace(work, os.path.basename(self.file(host)), "%+.3f\n" % (self.offset + self.apart.get(host, 0)))

    def step(self, seconds):
        self.offset += seconds
        self.write()

    def now_ms(self):
        return (time.time() + self.offset) * 1000.0

    def race_seconds(self):
        return (self.now_ms() - st.RACE_START_MS) / 1000.0

    def faked_stamp(self):
        """For lapboard-admin (station_lib.admin)."""
        return time.strftime("@%Y-%m-%d %H:%M:%S", time.gmtime(self.now_ms() / 1000))


clock = SharedClock(race_seconds_now=6)
clock.write()


# --- the programs, each in a terminal of tmux on its host -------------------------

TMUX = ["tmux", "-S", os.path.join(work, "tmux.sock")]


def last_queued(path):
    """The highest seq of a press log's whole press lines: its offset lines
    are no presses, nor is a line still being written."""
    text = read_text(path)
    seqs = [int(line.split("\t")[0]) for line in text[:text.rfind("\n") + 1].splitlines()
            if line.split("\t")[0].isdigit()]
    return max(seqs, default=0)


class Control:
    """One tmux client in control mode: a key reaches a pane in a command on
    its pipe, with no process started for it, so that the instant the test
    takes for a press is the instant the key was written."""

    def __init__(self):
        subprocess.run(TMUX + ["-f", "/dev/null", "new-session", "-d", "-s", "control", "sleep 3600"], check=True,
                       timeout=30)
        subprocess.run(TMUX + ["set-option", "-g", "remain-on-exit", "on"], check=True, timeout=30)
        self.process = subprocess.Popen(TMUX + ["-C", "attach-session", "-t", "control"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)

    def command(self, text):
        """Runs one tmux command; its output lines."""
        self.process.stdin.write((text + "\n").encode())
        out, inside = [], False
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError("tmux's control client ended")
            line = line.decode("utf-8", "replace").rstrip("\n")
            if line.startswith("%begin"):
                inside = True
            elif inside and (line.startswith("%end") or line.startswith("%error")):
                if line.startswith("%error"):
                    raise AssertionError("tmux: %s: %s" % (text, out))
                return out
            elif inside:
                out.append(line)

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()


control = Control()
sessions = 0


class Program:
    """lapboard on `host` in `directory`, in a tmux window of its own, its
    standard error in NAME.err, its wall and monotonic clocks the host's."""

    def __init__(self, name, host, args, directory, boot_id=None):
        global sessions
        sessions += 1
        self.name, self.host = name, host
        self.session = "%s-%d" % (name.lower(), sessions)
        env = ["env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "LAPBOARD_FRONTEND", "TZ=UTC",
               "LANG=C.UTF-8", "TERM=xterm-256color", "LD_PRELOAD=" + LIBFAKETIME,
               "FAKETIME_TIMESTAMP_FILE=" + clock.file(host), "FAKETIME_NO_CACHE=1"]
        argv = lan.command(host, env + [LAPBOARD] + args, boot_id_file=boot_id)
        line = "exec %s 2>>%s" % (shlex.join(argv), shlex.quote(os.path.join(work, name + ".err")))
        out = subprocess.run(TMUX + ["new-session", "-d", "-s", self.session, "-x", "100", "-y", "30", "-c", directory,
                                     "-P", "-F", "#{pane_pid}", line], capture_output=True, text=True, check=True,
                             timeout=30)
        self.pid = int(out.stdout.strip())
        lan.note_pid(self.pid)

    def keys(self, text):
        """Types `text`; the instant of the typing (the shared clock's ms)."""
        before = time.time()
        control.command("send-keys -t %s -l %s" % (self.session, text))
        after = time.time()
        return ((before + after) / 2 + clock.offset) * 1000.0, after - before

    def screen(self):
        return subprocess.run(TMUX + ["capture-pane", "-p", "-t", self.session], capture_output=True, text=True,
                              timeout=30).stdout

    def alive(self):
        out = subprocess.run(TMUX + ["display-message", "-p", "-t", self.session, "#{pane_dead}"],
                             capture_output=True, text=True, timeout=30).stdout.strip()
        return out == "0"

    def taken(self):
        """Waits until a station has every key typed into it in its press
        log: a key still in the terminal's input is lost to a kill, and
        Ctrl+C overtakes it."""
        if self.name in seqs:
            queue = os.path.join(directories[self.name], "kavrol.queue")
            st.wait_until("%s's press log to hold press %d" % (self.name, seqs[self.name]),
                          lambda: last_queued(queue) >= seqs[self.name], 10, 0.02)

    def kill(self):
        self.taken()
        try:
            os.kill(self.pid, signal.SIGKILL)
        except OSError:
            pass
        st.wait_until("%s to die" % self.name, lambda: not self.alive(), 10)

    def stop(self):
        """As the operator ends it: Ctrl+C."""
        if self.alive():
            self.taken()
            control.command("send-keys -t %s C-c" % self.session)
            if not wait_for(lambda: not self.alive(), 10, 0.05):
                self.kill()


directories = {"board": os.path.join(work, "race"), "Noord": os.path.join(work, "Noord"),
               "Zuid": os.path.join(work, "Zuid")}
st.prepare_race(ADMIN, directories["board"], clock, keys=TEAMS)
codes = {name: st.pair_station(ADMIN, directories["board"], clock, name) for name in ("Noord", "Zuid")}
for name in ("Noord", "Zuid"):
    os.mkdir(directories[name])
journal = os.path.join(directories["board"], "kavrol.log")
boots = {"Noord": None, "Zuid": None}  # a file standing in for the kernel's boot id, None: the machine's own


def start_board():
    return Program("board", "board", ["--stations", "%s:%d" % (lan.address("board"), port)], directories["board"])


def start_station(name, target_host, target_port, pair=False):
    args = ["--station", lan.url(name, target_host, target_port)] + (["--pair", codes[name]] if pair else [])
    return Program(name, name, args, directories[name], boot_id=boots[name])


def reboot(name, clock_apart):
    """The station's machine comes back from a reboot: a boot id of its own,
    its wall clock `clock_apart` seconds off the truth."""
    boots[name] = os.path.join(work, "boot-id-%s-%d" % (name.lower(), sessions))
    with open(boots[name], "w") as f:
        f.write(str(uuid.UUID(int=rng.getrandbits(128))) + "\n")
    clock.apart[name] = clock_apart
    clock.write()


board = start_board()
stations = {name: start_station(name, "board", port, pair=True) for name in ("Noord", "Zuid")}


def replica(name):
    return os.path.join(directories[name], "kavrol.log")


st.wait_until("both stations' replicas", lambda: all(os.path.getsize(replica(n)) > 0 if os.path.exists(replica(n))
                                                     else False for n in stations), 30, 0.05)
runs = {}
for name in stations:
    with open(os.path.join(directories[name], "kavrol.queue")) as f:
        runs[name] = f.readline().split("\t")[3].strip()
print("the race's clock at race second %.1f; the stations' runs %s" % (clock.race_seconds(), runs))


# --- presses ---------------------------------------------------------------------

class Press:
    def __init__(self, scenario, who, key, at_ms, ident, counts=True):
        self.scenario, self.who, self.key, self.at, self.ident, self.counts = scenario, who, key, at_ms, ident, counts


presses = []   # every press typed, in order
seqs = {"Noord": 0, "Zuid": 0}
keyboard = {"count": 0}  # the race's keyboard presses so far (the main board's, then the new board's)
spreads = []   # how long each send-keys took, ms
targets = {}   # who -> the program that takes an operator's keys now


def press(scenario, who, key, counts=True):
    """Types a team's key for `who` on the program it presses on now."""
    program = targets[who]
    at, spread = program.keys(key)
    spreads.append(spread * 1000)
    if program.name in ("Noord", "Zuid"):
        seqs[program.name] += 1
        ident = (program.name, runs[program.name], seqs[program.name])
    elif counts:
        keyboard["count"] += 1
        ident = ("bord", keyboard["count"])
    else:
        ident = ("superseded", len(presses))
    p = Press(scenario, who, key, at, ident, counts)
    presses.append(p)
    return p


def plan_laps(start, seconds, who_weights, teams=TEAMS, pace=(13.0, 17.0)):
    """Real laps of each team from `start` (time.time()) for `seconds`, and
    who presses each: [(real time, who, key)], in order. Each operator
    presses a lap within 1.5 s of the others; a lap is pressed by at least
    one of them."""
    plan = []
    for key in teams:
        t = start + rng.uniform(0.5, 6.0)
        while t < start + seconds:
            who = [w for w, p in who_weights.items() if rng.random() < p] or [rng.choice(list(who_weights))]
            for w in who:
                plan.append((t + rng.uniform(0, 1.5), w, key))
            t += rng.uniform(*pace)
    return sorted(plan)


def run_plan(scenario, plan, events=()):
    """Presses the plan on the real clock; `events` are (real time, function)
    done on the way."""
    events = sorted(events, key=lambda e: e[0])
    for at, who, key in plan:
        while events and events[0][0] <= at:
            when, what = events.pop(0)
            if when > time.time():
                time.sleep(when - time.time())
            what()
        if at > time.time():
            time.sleep(at - time.time())
        if who in targets:
            press(scenario, who, key)
    for when, what in events:
        if when > time.time():
            time.sleep(when - time.time())
        what()


# --- the journal, read back ---------------------------------------------------------

TAIL = {"lap": 7, "guard": 6, "over": 5, "undo": 8, "dup": 6, "nokey": 4, "notstarted": 4, "withdrawn": 4}


def instant_ms(text):
    m = re.match(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z$", text)
    if not m:
        return None
    y, mo, d, h, mi, s, ms = (int(x) for x in m.groups())
    return calendar.timegm((y, mo, d, h, mi, s)) * 1000 + ms


def press_records(path, from_byte=0):
    """Every press's record of a journal: [(ident, event, instant ms,
    uncertainty ms, record)], the keyboard's numbered in their order."""
    text = read_text(path)[from_byte:]
    out, board_count = [], 0
    for line in text[:text.rfind("\n") + 1].splitlines():
        r = line.split("\t")
        if len(r) < 4 or r[2] not in st.PRESS_EVENTS:
            continue
        tail = TAIL.get(r[2], 4)
        uncertainty = 0
        if len(r) >= tail + 3 and r[tail] not in ("", "-") and re.match(r"^[0-9a-f]{16}$", r[tail + 1]):
            ident = (r[tail], r[tail + 1], int(r[tail + 2]))
            # stamp, offset, uncertainty after the seq, where the line has them
            if len(r) >= tail + 6 and re.match(r"^[0-9]+$", r[tail + 5]):
                uncertainty = int(r[tail + 5])
        else:
            board_count += 1
            ident = ("bord", board_count)
        out.append((ident, r[2], instant_ms(r[0]), uncertainty, r))
    return out


def journalled(path, wanted):
    """Whether every ident in `wanted` has a record in the journal."""
    have = set(rec[0] for rec in press_records(path))
    return all(w in have for w in wanted)


def wait_journalled(what, path, scenario_presses, seconds=30):
    wanted = [p.ident for p in scenario_presses if p.counts]
    ok = wait_for(lambda: journalled(path, wanted), seconds, 0.1)
    have = set(rec[0] for rec in press_records(path))
    missing = [p.ident for p in scenario_presses if p.counts and p.ident not in have]
    check("%s: every press journalled within %d s of the scenario's end" % (what, seconds), [], missing[:12])
    return ok


def replicated(name):
    return lambda: read_text(replica(name)) == read_text(journal)


# --- the scenarios -------------------------------------------------------------------

targets.update({"bord": board, "Noord": stations["Noord"], "Zuid": stations["Zuid"]})
everyone = {"Noord": 0.9, "Zuid": 0.9, "bord": 0.25}


def delay_scenario():
    lan.delay("Noord", DELAY_MS, JITTER_MS)
    lan.delay("Zuid", DELAY_MS, JITTER_MS)
    plan = plan_laps(time.time() + 0.2, 16, everyone)
    run_plan("delay", plan)
    wait_journalled("delay", journal, [p for p in presses if p.scenario == "delay"])
    lan.undelay("Noord")
    lan.undelay("Zuid")


def partition_scenario():
    start = time.time()
    plan = plan_laps(start + 0.2, 12, everyone)
    # Noord cut off both ways; Zuid's presses arrive but no answer comes
    # back, so that it sends again what the board has journalled.
    run_plan("partition", plan, events=[(start + 1.5, lambda: lan.cut("Noord")),
                                        (start + 3, lambda: lan.cut("Zuid", answers_only=True)),
                                        (start + 8, lambda: lan.restore("Zuid")),
                                        (start + 10.5, lambda: lan.restore("Noord"))])
    wait_journalled("partition", journal, [p for p in presses if p.scenario == "partition"])


def stall_scenario(scenario, how):
    """Zuid's link stalls while the shared clock is stepped 50 s a second:
    10 minutes of the race pass in 12 s, each lap pressed in the middle of
    its step, never across one. "stall": every packet dropped; "hold":
    every packet held and delivered when the link comes back."""
    steps = STALL_STEPS
    if how == "drop":
        lan.cut("Zuid")
    teams = list(TEAMS)
    for step in range(steps):
        if how == "hold":
            lan.hold("Zuid", (steps - step) * 1000)
        clock.step(STALL_STEP_S)
        begin = time.time()
        chosen = teams[(step * 6) % len(teams):][:6] or teams[:6]
        lap_plan = []
        for key in chosen:
            t = begin + rng.uniform(0.25, 0.55)
            for who in ("Noord", "Zuid") + (("bord",) if rng.random() < 0.25 else ()):
                lap_plan.append((t + rng.uniform(0, 0.2), who, key))
        run_plan(scenario, sorted(lap_plan))
        time.sleep(max(0, begin + 1.0 - time.time()))
    if how == "drop":
        lan.restore("Zuid")
    else:
        lan.release("Zuid")
    wait_journalled(scenario, journal, [p for p in presses if p.scenario == scenario], 45)


def clock_scenario():
    """Zuid killed with presses queued, rebooted an hour ahead; later killed
    again and rebooted an hour behind. It presses again only once the board
    has its queue: a press of a boot that has had no exchange yet is timed
    by the wall clock alone, and flagged; that is not what this checks."""
    for name, apart in (("ahead", 3600), ("behind", -3600)):
        scenario = "clock " + name
        start = time.time()
        lan.cut("Zuid")
        plan = plan_laps(start + 0.2, 5, everyone)
        run_plan(scenario, plan)
        stations["Zuid"].kill()
        reboot("Zuid", apart)
        stations["Zuid"] = start_station("Zuid", "board", port)
        targets["Zuid"] = stations["Zuid"]
        lan.restore("Zuid")
        queued = [p for p in presses if p.scenario == scenario and p.who == "Zuid"]
        wait_for(lambda: journalled(journal, [p.ident for p in queued]), 15, 0.1)
        run_plan(scenario, plan_laps(time.time() + 0.2, 6, everyone))
        wait_journalled(scenario, journal, [p for p in presses if p.scenario == scenario], 20)


superseded = {}


def takeover_scenario():
    global board
    keys = [p.ident for p in presses if p.ident[0] == "bord"]
    st.wait_until("the board's journal to hold its keys", lambda: journalled(journal, keys), 10, 0.05)
    st.wait_until("Noord's replica to hold the whole journal", replicated("Noord"), 20, 0.05)
    board.kill()
    print("the board killed at race second %.0f" % clock.race_seconds())
    del targets["bord"]
    start = time.time()
    run_plan("takeover", plan_laps(start + 0.2, 5, {"Noord": 0.9, "Zuid": 0.9}))
    # Noord's operator stops the station and makes it the main board.
    stations["Noord"].stop()
    new_board = Program("takeover", "Noord", ["--takeover", "--stations", "%s:%d" % (lan.address("Noord"),
                                                                                     takeover_port)],
                        directories["Noord"])
    # Noord's operator presses on it as the main board's keyboard.
    del targets["Noord"]
    targets["bord"] = new_board
    stations["Zuid"].stop()
    stations["Zuid"] = start_station("Zuid", "Noord", takeover_port)
    targets["Zuid"] = stations["Zuid"]
    print("Noord took over at race second %.0f" % clock.race_seconds())
    run_plan("takeover", plan_laps(time.time() + 0.2, 6, {"bord": 0.9, "Zuid": 0.9}))
    # The dead board comes back, and Zuid is started again with the old address.
    before = os.path.getsize(journal)
    superseded["from"] = before
    old = start_board()
    superseded["board"] = old
    stations["Zuid"].stop()
    replica_before = read_text(replica("Zuid"))
    stations["Zuid"] = start_station("Zuid", "board", port)
    targets["Zuid"] = stations["Zuid"]
    seen = wait_for(lambda: "overgenomen door Noord" in old.screen(), 20, 0.1)
    check("takeover: the restarted dead board says it was taken over (\"overgenomen door Noord\")", True, bool(seen))
    if not seen:
        print("its screen:\n" + old.screen().rstrip())
    mistaken = []
    plan = plan_laps(time.time() + 0.2, 5, {"bord": 0.9, "Zuid": 0.9})
    for at, who, key in plan:
        if at > time.time():
            time.sleep(at - time.time())
        if who == "bord":
            press("takeover", "bord", key)
            # The superseded board's operator presses the same lap.
            targets["old"] = old
            mistaken.append(press("takeover", "old", key, counts=False))
        else:
            press("takeover", "Zuid", key)
    superseded["presses"] = mistaken
    # Whatever it makes of them, each key leaves a line in its own journal.
    wait_for(lambda: read_text(journal)[before:].count("\n") > len(mistaken), 10, 0.1)
    aside = [n for n in os.listdir(directories["Zuid"]) if n.startswith("kavrol-") and n.endswith(".log")]
    check("takeover: Zuid, pointed at the dead board, kept the new board's journal (none set aside)", [], aside)
    now_replica = read_text(replica("Zuid"))
    check("takeover: Zuid's replica still continues the new board's journal", True,
          now_replica.startswith(replica_before) and
          read_text(os.path.join(directories["Noord"], "kavrol.log")).startswith(now_replica))
    # Zuid's operator learns the new address.
    stations["Zuid"].stop()
    stations["Zuid"] = start_station("Zuid", "Noord", takeover_port)
    targets["Zuid"] = stations["Zuid"]
    run_plan("takeover", plan_laps(time.time() + 0.2, 5, {"bord": 0.9, "Zuid": 0.9}))
    board = new_board


# A team's first lap comes 10 s after the start at the earliest.
time.sleep(max(0.0, 12 - clock.race_seconds()))
began = time.time()
scenarios = [("delay", delay_scenario), ("partition", partition_scenario),
             ("stall", lambda: stall_scenario("stall", "drop")), ("hold", lambda: stall_scenario("hold", "hold")),
             ("clock", clock_scenario), ("takeover", takeover_scenario)]
for name, scenario in scenarios:
    t = time.time()
    try:
        scenario()
    except (AssertionError, OSError, RuntimeError, subprocess.SubprocessError) as e:
        check("%s: the scenario ran to its end" % name, "", "%s: %s" % (type(e).__name__, e))
    print("-- %s done in %.1f s (race second %.0f)" % (name, time.time() - t, clock.race_seconds()))

race_journal = os.path.join(directories["Noord"], "kavrol.log")
counted = [p for p in presses if p.counts]
wait_for(lambda: journalled(race_journal, [p.ident for p in counted]), 30, 0.1)
print("%d presses typed in %.0f s; send-keys took %.2f ms at most" % (len(presses), time.time() - began,
                                                                      max(spreads)))

# --- the independent model ------------------------------------------------------------
# Per team, by true instant: a press 10 s or more after the team's last
# counted lap (or the start) counts a lap at its instant; any other press
# counts nothing. The start is the race's; no press of this test comes
# within 10 s of it.
model = {k: [] for k in TEAMS}        # key -> [(instant, first press)]
for p in sorted(counted, key=lambda p: p.at):
    laps = model[p.key]
    if p.at - st.RACE_START_MS >= GUARD_MS and (not laps or p.at - laps[-1][0] >= GUARD_MS):
        laps.append((p.at, p))

records = press_records(race_journal)
# Kept for a look: every press typed, with its true instant.
with open(os.path.join(work, "presses.tsv"), "w") as f:
    for p in presses:
        f.write("%s\t%s\t%s\t%s\t%.1f\t%s\n" % (p.scenario, p.who, p.key, p.ident, p.at, p.counts))

# The model's numbers are the stations' own: each key typed into a station
# is in its press log under the number the test gave it. A key lost in the
# terminal would shift every later number, and the model with it.
for name in ("Noord", "Zuid"):
    logged = {}
    for line in read_text(os.path.join(directories[name], "kavrol.queue")).splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and fields[0].isdigit() and fields[1].isdigit():
            logged[int(fields[0])] = chr(int(fields[1]))
    typed = [(p.ident[2], p.key) for p in presses if p.ident[0] == name]
    check("%s's press log: every key typed into it, under the test's number (%d keys)" % (name, len(typed)), [],
          [(seq, key, logged.get(seq)) for seq, key in typed if logged.get(seq) != key][:12])

by_ident = {}
for rec in records:
    by_ident.setdefault(rec[0], []).append(rec)


def scenario_checks(name):
    mine = [p for p in counted if p.scenario.startswith(name)]
    if not mine:
        check("%s: presses were made" % name, True, False)
        return
    check("%s: every press journalled once (%d presses)" % (name, len(mine)), [],
          [(p.ident, len(by_ident.get(p.ident, []))) for p in mine if len(by_ident.get(p.ident, [])) != 1][:12])
    off = []
    for p in mine:
        for ident, event, at, uncertainty, _ in by_ident.get(p.ident, [])[:1]:
            if at is None or abs(at - p.at) > uncertainty + SLACK_MS:
                off.append((p.who, p.key, event, "%+.0f ms" % (at - p.at) if at is not None else "no instant",
                            "uncertainty %d" % uncertainty))
    check("%s: every press at its own instant within its uncertainty + %d ms" % (name, SLACK_MS), [], off[:12])


for name, _ in scenarios:
    scenario_checks(name)


# The laps: the journal's lap records, each re-timed by an earlier press
# journalled as its duplicate, against the model's.
def journal_laps():
    laps = {k: [] for k in TEAMS}   # key -> [[instant, ident of its lap record]]
    for ident, event, at, _, r in records:
        key = chr(int(r[3], 16)) if re.match(r"^[0-9a-f]{2}$", r[3]) else None
        if key not in laps:
            continue
        if event == "lap":
            laps[key].append([at, ident])
        elif event == "dup":
            lap_at = instant_ms(r[4])
            for lap in laps[key]:
                if lap[0] == lap_at and at < lap_at:
                    lap[0] = at
        elif event == "undo" and laps[key] and r[5] != "-":
            laps[key].pop()
    return laps


got = journal_laps()
owner = {p.ident: p for p in counted}
missing, added = {}, {}
for key in TEAMS:
    unmatched = list(got[key])
    for at, first in model[key]:
        near = [lap for lap in unmatched if abs(lap[0] - at) < GUARD_MS / 2]
        if near:
            unmatched.remove(min(near, key=lambda lap: abs(lap[0] - at)))
        else:
            missing.setdefault(first.scenario.split()[0], []).append((key, round((at - st.RACE_START_MS) / 1000, 1)))
    for at, ident in unmatched:
        p = owner.get(ident)
        added.setdefault(p.scenario.split()[0] if p else "?", []).append(
            (key, round((at - st.RACE_START_MS) / 1000, 1), ident[0]))
for name, _ in scenarios:
    check("%s: no lap missing" % name, [], missing.get(name, []))
    check("%s: no lap added (a press counted late as a new lap)" % name, [], added.get(name, []))
if "?" in added:
    check("laps from presses the test did not make", [], added["?"])
teams, _ = st.standings(directories["Noord"])
check("the new board's kavrol.dat: every team's laps", {k: len(v) for k, v in model.items()},
      {k: teams[k][1] for k in TEAMS})

# The superseded board: its keys after the takeover are kept, never as laps.
old_records = press_records(journal, superseded.get("from", 0))
old_laps = [r for r in old_records if r[1] == "lap"]
old_lines = [line.split("\t") for line in read_text(journal)[superseded.get("from", 0):].splitlines()]
unkept = []
for key in sorted(set(p.key for p in superseded.get("presses", []))):
    lines = [r for r in old_lines if len(r) > 3 and r[3] == "%02x" % ord(key) and "Zuid" not in r]
    pressed = len([p for p in superseded.get("presses", []) if p.key == key])
    if len(lines) < pressed:
        unkept.append((key, pressed, len(lines)))
check("takeover: the restarted dead board kept each of its keys in its own journal, for the jury", [], unkept)
check("takeover: the restarted dead board counted nothing as a lap, its own %d keys nor Zuid's" % len(
    superseded.get("presses", [])), [], [(r[0][0], r[4][0], r[4][3]) for r in old_laps][:12])

# The offset's uncertainty with 100 +- 50 ms of delay, for docs/performance.md.
delayed = sorted(rec[3] for p in counted if p.scenario == "delay" and p.who != "bord"
                 for rec in by_ident.get(p.ident, [])[:1])
with_field = [r for p in counted if p.scenario == "delay" and p.who != "bord"
              for r in by_ident.get(p.ident, [])[:1] if len(r[4]) >= TAIL.get(r[1], 4) + 6]
if with_field and delayed:
    print("the offset's uncertainty with %d +- %d ms of delay each way: median %d ms, 90th percentile %d ms, "
          "largest %d ms (%d station presses)" % (DELAY_MS, JITTER_MS, delayed[len(delayed) // 2],
                                                  delayed[int(len(delayed) * 0.9)], delayed[-1], len(delayed)))
else:
    print("the offset's uncertainty with %d +- %d ms of delay: the journal has no uncertainty field yet" % (
        DELAY_MS, JITTER_MS))
errors = sorted(abs(by_ident[p.ident][0][2] - p.at) for p in counted if p.scenario == "delay" and p.who != "bord"
                and by_ident.get(p.ident))
if errors:
    print("the delayed stations' presses against their true instants: median %.0f ms, largest %.0f ms" % (
        errors[len(errors) // 2], errors[-1]))

for program in [superseded.get("board"), stations.get("Zuid"), board]:
    if program:
        program.stop()
control.close()
if st.failures:
    lan.keep()
print("the whole run took %.0f s" % (time.time() - started))
print("on %s" % ("network namespaces" if lan.netns else "loopback (%s)" % lan.why))
lan.close()
st.finish(work, ("board", "Noord", "Zuid", "takeover"), SEED)
