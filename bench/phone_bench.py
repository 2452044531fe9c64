#!/usr/bin/env python3
"""Phones as counting stations, on loopback, in Debian's chromium, headless.

1. A phone's tap to the durable journal record on the main board, beside a
   station laptop's press in the same run, by the same method: from the tap
   (DevTools mouse events on the team's button; for the station, its key
   written to its stdin) to the record's bytes in the board's kavrol.log.
   The tap is stored in IndexedDB, signed and sent; the press is appended
   to the station's kavrol.queue, flushed, signed and sent.
2. The page's weight: the bytes of its first load, and every request made
   after it that is not the protocol's own /hello or /sync.
3. The main board's idle CPU with 10 phones paired, their pages open and
   idle (each holding its long poll), against the board with none.
Goals: the tap's median within 1.5 x the press's; the page under 60 KB,
nothing fetched after the first load; idle CPU within 10 % of none.

Usage: phone_bench.py LAPBOARD LAPBOARD-ADMIN [TAPS] [IDLE-SECONDS]
"""
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import station_lib as st  # noqa: E402
from devtools import DevTools  # noqa: E402
from fault_proxy import FaultProxy  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
TAPS = int(sys.argv[3]) if len(sys.argv) > 3 else 200
IDLE_SECONDS = float(sys.argv[4]) if len(sys.argv) > 4 else 20
work = st.work_directory("lapboard-phone-bench-")
clock = st.Clock(1, race_seconds_now=120)
env = st.program_env(clock)
chromium = shutil.which("chromium") or "/usr/bin/chromium"
URL = re.compile(r"^  http://\S+?(/telefoon#\S+)$", re.M)


def setup(name, stations, phones):
    race = os.path.join(work, name)
    st.prepare_race(ADMIN, race, clock)
    codes = {n: st.pair_station(ADMIN, race, clock, n) for n in stations}
    port = st.free_port()
    paths = {}
    for n in phones:
        _, out, _ = st.admin(ADMIN, race, clock, "station", "add", n, "--phone", "--port", str(port))
        paths[n] = URL.search(out).group(1)
    board = st.Process(st.board_args(LAPBOARD, port), race, env, os.path.join(work, name + ".err"))
    st.wait_until("the board's port", lambda: st.listening(port))
    procs = {}
    for n in stations:
        d = os.path.join(work, name + "-" + n)
        os.mkdir(d)
        procs[n] = st.Process(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % port, codes[n]), d, env,
                              os.path.join(work, name + "-" + n + ".err"))
        st.wait_until("the station's replica", lambda: os.path.exists(os.path.join(d, "kavrol.log")) and
                      os.path.getsize(os.path.join(d, "kavrol.log")) > 0, 30)
    return race, port, board, procs, paths


class Browser:
    def __init__(self):
        self.port = st.free_port()
        self.process = subprocess.Popen(
            [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-extensions", "--disable-background-networking", "--disable-sync",
             "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=%d" % self.port,
             "--user-data-dir=" + os.path.join(work, "profile-%d" % self.port), "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env={k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "FAKETIME_SHARED")})

        def socket():
            try:
                return json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/version" % self.port,
                                                        timeout=1))["webSocketDebuggerUrl"]
            except OSError:
                return None
        self.root = DevTools(st.wait_until("chromium's DevTools", socket, 30))

    def phone(self, url):
        context = self.root.call("Target.createBrowserContext")["browserContextId"]
        target = self.root.call("Target.createTarget", url="about:blank", browserContextId=context)["targetId"]
        tools = DevTools("ws://127.0.0.1:%d/devtools/page/%s" % (self.port, target))
        tools.call("Network.enable")
        tools.call("Emulation.setDeviceMetricsOverride", width=360, height=740, deviceScaleFactor=2, mobile=True)
        tools.call("Page.navigate", url=url)
        st.wait_until("the page's buttons", lambda: tools.evaluate(
            "document.querySelectorAll('button.ploeg').length") == len(st.KEYS), 30)
        st.wait_until("the page connected", lambda: tools.evaluate(
            "document.getElementById('lijn').textContent") == "verbonden", 30)
        tools.loaded = len(tools.events)
        return tools

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def tap(tools, key):
    where = tools.evaluate(
        "(() => { const b = document.querySelector('button.ploeg[data-key=\"%d\"]');"
        " b.scrollIntoView({block: 'center'}); const r = b.getBoundingClientRect();"
        " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % ord(key))

    def press():
        for kind in ("mousePressed", "mouseReleased"):
            tools.call("Input.dispatchMouseEvent", type=kind, x=where[0], y=where[1], button="left", clickCount=1)
    return press


def to_record(journal, send):
    before = os.path.getsize(journal)
    start = time.perf_counter()
    send()
    deadline = start + 5
    while os.path.getsize(journal) == before and time.perf_counter() < deadline:
        pass
    to_record.at = time.time()
    return time.perf_counter() - start


def quantile(values, q):
    return 1000 * statistics.quantiles(values, n=100)[q - 1]


def cpu_seconds(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


rng = random.Random(35)
print("== a tap, a scripted click and a press to their durable journal record on the main board (%d each, "
      "loopback)" % TAPS)
race, port, board, procs, paths = setup("latency", ["Noord"], ["Kapitein"])
# Its weight, asked before the phone holds its connections (the board takes 4 an address).
weight = 0
for path in ("/telefoon", "/telefoon.js", "/telefoon.css"):
    weight += len(urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=5).read())
browser = Browser()
phone = browser.phone("http://127.0.0.1:%d%s" % (port, paths["Kapitein"]))
journal = os.path.join(race, "kavrol.log")
# The moment the page's own handler has the tap: the browser's input path
# (its frames) comes before it, and a phone's touch screen has one too.
phone.evaluate("document.addEventListener('click', () => { window.tappedAt = performance.timeOrigin + "
               "performance.now(); }, true)")
tapped, pressed, handled, scripted = [], [], [], []
for i in range(3 * TAPS):
    # The sources in turn, each press a guard refusal or a lap: a record either way.
    key = st.KEYS[i % len(st.KEYS)]
    if i % 3 == 1:
        pressed.append(to_record(journal, lambda: procs["Noord"].keys(key)))
    elif i % 3 == 2:
        # The page's own path alone: the button's click() from a script, no input events.
        scripted.append(to_record(journal, lambda: phone.evaluate(
            "document.querySelector('button.ploeg[data-key=\"%d\"]').click()" % ord(key))))
    else:
        tapped.append(to_record(journal, tap(phone, key)))
        handled.append(to_record.at - phone.evaluate("window.tappedAt") / 1000)
    time.sleep(rng.uniform(0.005, 0.035))
# Nothing fetched after the first load but the protocol's own requests.
later = sorted({e["params"]["request"]["url"].split("127.0.0.1:%d" % port)[-1].split("#")[0]
                for e in phone.events[phone.loaded:] if e.get("method") == "Network.requestWillBeSent"}
               - {"/hello", "/sync"})
browser.stop()
for p in list(procs.values()) + [board]:
    p.stop()
for what, values in (("a station's press", pressed), ("a phone's tap", tapped),
                     ("  from its handler", handled), ("a scripted click()", scripted)):
    print("%-18s median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms" % (
        what, 1000 * statistics.median(values), quantile(values, 99), 1000 * min(values), 1000 * max(values)))
ratio = statistics.median(tapped) / statistics.median(pressed)
print("tap median / press median: %.2f x (goal within 1.5 x): %s" % (ratio, "met" if ratio <= 1.5 else "NOT MET"))
ratio = statistics.median(handled) / statistics.median(pressed)
print("from the page's handler: %.2f x: %s" % (ratio, "met" if ratio <= 1.5 else "NOT MET"))
ratio = statistics.median(scripted) / statistics.median(pressed)
print("a scripted click(): %.2f x: %s" % (ratio, "met" if ratio <= 1.5 else "NOT MET"))
print("== the page: %d bytes on its first load (goal under 60 KB): %s" % (weight, "met" if weight < 61440 else
                                                                        "NOT MET"))
print("   fetched after it, besides the protocol's /hello and /sync: %s" % (later or "nothing"))

print("== the main board idle for %g s: with 10 phones open and idle, and with none" % IDLE_SECONDS)
results = {}
for name, phones in (("none", []), ("10 phones", ["t%d" % i for i in range(10)])):
    race, port, board, procs, paths = setup(name.replace(" ", "-"), [], phones)
    browser = Browser() if phones else None
    # Each phone from an address of its own, as in a hall: through a forwarder on loopback.
    proxies = [FaultProxy(port, source="127.0.0.%d" % (20 + i)) for i in range(len(phones))]
    for n, proxy in zip(phones, proxies):
        browser.phone("http://127.0.0.1:%d%s" % (proxy.port, paths[n]))
    time.sleep(2.0)  # past the pages' first exchanges
    before, began = cpu_seconds(board.process.pid), time.time()
    time.sleep(IDLE_SECONDS)
    results[name] = 100.0 * (cpu_seconds(board.process.pid) - before) / (time.time() - began)
    print("%-10s the board's CPU %.3f %% of a core" % (name, results[name]))
    if browser:
        browser.stop()
    for proxy in proxies:
        proxy.close()
    board.stop()
r = results["10 phones"] / results["none"] if results["none"] else float("inf")
print("idle CPU with 10 phones / none: %.2f x (goal within 10 %%): %s" % (r, "met" if r <= 1.10 else "NOT MET"))
shutil.rmtree(work, ignore_errors=True)
