#!/usr/bin/env python3
"""Two phones counting beside the main board's keyboard, in Debian's
chromium, headless, through its DevTools protocol, each phone a browser
context of its own (its own storage) on a 360 x 740 viewport: paired from
the URLs lapboard-admin station add NAME --phone prints, each taps the laps
of a 20-team race (misses and doubles) by mouse events on its buttons,
while the headless board's own keys press them too.

One phone goes offline for 60 s (faked) mid-race (DevTools network
emulation) and keeps counting; the other goes offline for a moment, taps,
has its tab closed with those taps in its queue, and is opened again from
its stored pairing. At the end kavrol.dat, `lapboard-admin laps` and
lapboard-web's /standings.json must equal an independent model: every lap
pressed once counts once, at its first press's instant, and each phone's tap
is timed within its journalled uncertainty (plus the test's own dispatch,
SLACK) of the moment the test tapped. A phone removed at the end has its
taps refused and journalled as refused.

The board runs on the shared scaled clock (RATE times the real one); the
page's performance.now() and Date.now() are scaled by the same rate from a
script the test puts before the page's own, so that both clocks keep one
pace, as a real phone's and a real board's do.

The seed is fixed and printed; LAPBOARD_SEED=N replays another.
PHONE_SHOTS=DIR keeps a picture of the page.
Usage: phone_browser_test.py LAPBOARD_SCALED LAPBOARD-ADMIN LAPBOARD-WEB
"""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_lib as st  # noqa: E402
from devtools import DevTools  # noqa: E402
from harness import get_json, start_web, stop, wait_for  # noqa: E402

LAPBOARD, ADMIN, WEB = (os.path.abspath(p) for p in sys.argv[1:4])
SEED = int(os.environ.get("LAPBOARD_SEED", "3535"))
RATE = 6.0
KEYS = "abcdefghijklmnopqrst"  # 20 teams
LAPS = 215
MISS, DOUBLE, BOARD_MISS = 0.08, 0.05, 0.35
TOLERANCE = 3.0          # faked s, of the files' whole seconds and the clocks
SLACK = 1.2              # faked s: the test's tap reaching the page's handler (0.2 s real)
OFFLINE_AT, OFFLINE_FOR = 70, 60      # Kapitein, race seconds (faked)
CLOSE_AT, CLOSE_QUEUE = 120, 12       # Jury offline at 120 s, its tab closed 12 s later
PHONES = ("Kapitein", "Jury")
chromium = shutil.which("chromium") or "/usr/bin/chromium"
print("seed %d (LAPBOARD_SEED=%d replays it), rate %g" % (SEED, SEED, RATE))
rng = random.Random(SEED)
check = st.check

# --- the race: real laps and who presses them ------------------------------------
real_laps = []
for key in KEYS:
    pace = rng.uniform(13, 19)
    t = rng.uniform(12, 30)
    while t < 400:
        real_laps.append((t, key))
        t += pace * rng.uniform(0.9, 1.1)
real_laps.sort()
real_laps = real_laps[:LAPS]
presses = []  # (race seconds planned, operator, key, lap index)
for index, (t, key) in enumerate(real_laps):
    for who in ("bord",) + PHONES:
        if rng.random() < (BOARD_MISS if who == "bord" else MISS):
            continue
        at = t + rng.uniform(0, 1.5)
        presses.append((at, who, key, index))
        if who != "bord" and rng.random() < DOUBLE:
            presses.append((at + rng.uniform(1.0, 3.0), who, key, index))
presses.sort()

work = st.work_directory("lapboard-phone-browser-", in_memory=True)
race = os.path.join(work, "race")
clock = st.Clock(RATE, race_seconds_now=-8)
with open(os.path.join(work, "teams.csv"), "w") as f:
    for i, k in enumerate(KEYS):
        f.write("%s,Ploeg %02d\n" % (k, i + 1))
os.makedirs(race)
st.admin(ADMIN, race, clock, "new", os.path.join(work, "teams.csv"), "--start", "10:00", "--date", "2026-12-20",
         "--force")
port = st.free_port()
fragments = {}
for name in PHONES:
    _, out, _ = st.admin(ADMIN, race, clock, "station", "add", name, "--phone", "--port", str(port))
    found = re.search(r"^  http://\S+:%d(/telefoon#%s:[0-9a-f]{64})$" % (port, name), out, re.M)
    if not found:
        raise SystemExit("FAILED: no URL from station add %s --phone:\n%s" % (name, out))
    fragments[name] = found.group(1)  # the printed path and fragment, on this test's loopback
board = st.Process(st.board_args(LAPBOARD, port), race, st.program_env(clock), os.path.join(work, "board.err"))
st.wait_until("the board's station port", lambda: st.listening(port))
base = "http://127.0.0.1:%d" % port

debug_port = st.free_port()
REAL_CLOCK = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "FAKETIME_SHARED")}
browser = subprocess.Popen([chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                            "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
                            "--disable-sync", "--disable-default-apps", "--disable-background-timer-throttling",
                            "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
                            "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=%d" % debug_port,
                            "--user-data-dir=" + os.path.join(work, "profile"), "about:blank"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=REAL_CLOCK)


def browser_socket():
    try:
        return json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/version" % debug_port,
                                                timeout=1))["webSocketDebuggerUrl"]
    except OSError:
        return None


root = DevTools(st.wait_until("chromium's DevTools", browser_socket, 30))
# The phone's clocks at the board's pace, from one origin for every tab.
CLOCK = """(() => {
  const rate = %g, origin = %f;
  const mono = performance.now.bind(performance), wall = Date.now;
  performance.now = () => mono() * rate;
  Date.now = () => origin + (wall() - origin) * rate;
  navigator.vibrate = (pattern) => { (window.buzzes = window.buzzes || []).push(pattern); return true; };
})();""" % (RATE, time.time() * 1000)


class Phone:
    def __init__(self, name):
        self.name = name
        self.context = root.call("Target.createBrowserContext")["browserContextId"]
        self.open(base + fragments[name])

    def open(self, url):
        self.target = root.call("Target.createTarget", url="about:blank", browserContextId=self.context)["targetId"]
        self.tools = DevTools("ws://127.0.0.1:%d/devtools/page/%s" % (debug_port, self.target))
        self.tools.call("Page.enable")
        self.tools.call("Network.enable")
        self.tools.call("Emulation.setDeviceMetricsOverride", width=360, height=740, deviceScaleFactor=2, mobile=True)
        self.tools.call("Page.addScriptToEvaluateOnNewDocument", source=CLOCK)
        self.tools.call("Page.navigate", url=url)
        st.wait_until(self.name + "'s buttons", lambda: self.tools.evaluate(
            "document.querySelectorAll('button.ploeg').length") == len(KEYS), 30)

    def close(self):
        self.tools.socket.close()
        root.call("Target.closeTarget", targetId=self.target)

    def offline(self, off):
        self.tools.call("Network.emulateNetworkConditions", offline=off, latency=0, downloadThroughput=-1,
                        uploadThroughput=-1)

    def tap(self, key):
        """A tap at the middle of the team's button, scrolled into view as a thumb would."""
        where = self.tools.evaluate(
            "(() => { const b = document.querySelector('button.ploeg[data-key=\"%d\"]');"
            " b.scrollIntoView({block: 'center'}); const r = b.getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % ord(key))
        for kind in ("mousePressed", "mouseReleased"):
            self.tools.call("Input.dispatchMouseEvent", type=kind, x=where[0], y=where[1], button="left", clickCount=1)

    def text(self, element):
        return self.tools.evaluate("document.getElementById('%s').textContent" % element)


phones = {}
web = None
try:
    phones = {name: Phone(name) for name in PHONES}
    st.wait_until("both phones connected", lambda: all(p.text("lijn") == "verbonden" for p in phones.values()), 30)
    layout = phones["Kapitein"].tools.evaluate(
        "(() => { const b = [...document.querySelectorAll('button.ploeg')];"
        " return {names: b.map(x => x.firstChild.textContent), wide: document.documentElement.scrollWidth,"
        " smallest: Math.min(...b.map(x => x.getBoundingClientRect().height))}; })()")
    check("the buttons: every team in the table's order", ["Ploeg %02d" % (i + 1) for i in range(len(KEYS))],
          layout["names"])
    check("at 360 px: nothing wider than the screen, every button a thumb's height", (360, True),
          (layout["wide"], layout["smallest"] >= 48))
    # The filter box, typed into as a thumb would.
    kapitein = phones["Kapitein"].tools
    kapitein.evaluate("document.getElementById('zoek').focus()")
    kapitein.call("Input.insertText", text="ploeg 1")
    shown = kapitein.evaluate("[...document.querySelectorAll('button.ploeg')].filter(b => !b.hidden)"
                              ".map(b => b.firstChild.textContent)")
    check("the filter box shows the teams whose name holds what was typed", ["Ploeg %02d" % i for i in range(10, 20)],
          shown)
    kapitein.evaluate("(() => { const z = document.getElementById('zoek'); z.value = '';"
                      " z.dispatchEvent(new Event('input')); })()")

    # --- the race, tap by tap on the shared clock ------------------------------------
    made = []  # (race seconds as tapped, operator, key, lap index)
    sent = {"bord": 0, "Kapitein": 0, "Jury": 0}
    kapitein_off = jury_state = None
    queued_at_close = 0
    began = time.time()
    for at, who, key, index in presses:
        clock.sleep_until(at)
        now = clock.race_seconds()
        if kapitein_off is None and now >= OFFLINE_AT:
            phones["Kapitein"].offline(True)
            kapitein_off = True
        if kapitein_off and now >= OFFLINE_AT + OFFLINE_FOR:
            phones["Kapitein"].offline(False)
            kapitein_off = False
        if jury_state is None and now >= CLOSE_AT:
            phones["Jury"].offline(True)
            jury_state = "offline"
        if jury_state == "offline" and now >= CLOSE_AT + CLOSE_QUEUE:
            shown = phones["Jury"].text("lijn")
            queued_at_close = int(re.search(r"(\d+) in wachtrij", shown).group(1)) if "wachtrij" in shown else 0
            if os.environ.get("PHONE_SHOTS"):
                phones["Jury"].tools.screenshot(os.path.join(os.environ["PHONE_SHOTS"], "phone-page.png"))
            phones["Jury"].close()
            phones["Jury"].open(base + "/telefoon")  # no fragment: the pairing kept on the phone
            jury_state = "reopened"
            continue  # the tab was away meanwhile: a miss
        written = clock.race_seconds()
        if who == "bord":
            board.keys(key)
        else:
            phones[who].tap(key)
        made.append((written, who, key, index))
        sent[who] += 1
    print("%d presses over %.1f s real: %s" % (len(made), time.time() - began, sent))
    check("each phone tapped at least 190 laps' taps", True, min(sent["Kapitein"], sent["Jury"]) >= 190)
    check("Kapitein went offline and came back", False, kapitein_off)
    check("the Jury's tab was closed with taps in its queue (%d)" % queued_at_close, True, queued_at_close >= 3)

    # --- every tap journalled, once -------------------------------------------------------
    journal = os.path.join(race, "kavrol.log")

    def journalled():
        counts = {"bord": 0, "Kapitein": 0, "Jury": 0}
        seen = set()
        for r in st.journal_records(journal):
            if r[2] not in st.PRESS_EVENTS or float(r[1]) <= 0:
                continue
            source = st.press_source(r)
            if source is None:
                counts["bord"] += 1
            elif source not in seen:
                seen.add(source)
                counts[source[0]] = counts.get(source[0], 0) + 1
        return counts
    try:
        st.wait_until("a journal record for every tap", lambda: journalled() == sent, 60, 0.2)
    except AssertionError as e:
        print(e, journalled())
    check("one journal record for each tap and key", sent, journalled())
    st.wait_until("both phones' queues empty", lambda: all(
        "wachtrij" not in p.text("lijn") for p in phones.values()), 30)
    records = st.journal_records(journal)
    check("no request of a paired phone refused", [], [r for r in records if r[2] == "refused"])

    # Each phone's tap timed at its own instant, within the uncertainty journalled with it.
    import datetime

    def seconds_of(text):
        moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
        return moment.timestamp() - st.RACE_START_MS / 1000
    off = []
    uncertainties = []
    for name in PHONES:
        taps = [m[0] for m in made if m[1] == name]
        timed = sorted((int(st.press_source(r)[2]), seconds_of(r[0]), int(r[-2]) / 1000.0, r[-1])
                       for r in records if r[2] in st.PRESS_EVENTS and st.press_source(r)
                       and st.press_source(r)[0] == name)
        for tapped, (seq, instant, uncertainty, how) in zip(taps, timed):
            uncertainties.append(uncertainty)
            if abs(instant - tapped) > uncertainty + SLACK:
                off.append((name, seq, round(tapped, 2), round(instant, 2), uncertainty, how))
    print("uncertainty journalled with the phones' taps: at most %.3f s faked" % max(uncertainties))
    check("every phone's tap timed within its uncertainty of the tap", [], off[:8])

    # --- the independent model -------------------------------------------------------------
    first = {}
    for written, who, key, index in made:
        first[index] = min(first.get(index, written), written)
    model = {k: [] for k in KEYS}
    for index, t in first.items():
        model[real_laps[index][1]].append(t)
    for k in model:
        model[k].sort()
    print("the model: %d laps counted of %d real laps" % (sum(len(v) for v in model.values()), len(real_laps)))

    def compare_laps(what, got):
        check(what + ": every team's lap count", {k: len(v) for k, v in model.items()},
              {k: len(got.get(k, [])) for k in KEYS})
        wrong = [(k, n + 1, round(m, 1), g) for k in KEYS for n, (m, g) in enumerate(zip(model[k], got.get(k, [])))
                 if abs(m - g) > TOLERANCE]
        check(what + ": every lap within %g s of its first press" % TOLERANCE, [], wrong[:10])

    teams, order = st.standings(race)
    check("kavrol.dat: every team's laps", {k: len(v) for k, v in model.items()}, {k: teams[k][1] for k in KEYS})
    check("kavrol.dat: every team's last lap's mark", [],
          [(k, round(model[k][-1]), teams[k][4]) for k in KEYS if model[k] and abs(teams[k][4] - model[k][-1]) > TOLERANCE])
    status, out, err = st.admin(ADMIN, race, clock, "laps")
    compare_laps("lapboard-admin laps", st.admin_laps(out))
    web = start_web(WEB, work, race, env=dict(os.environ, TZ="UTC"), cwd=race)
    standings = get_json(web.port, "/standings.json")
    check("lapboard-web /standings.json: every team's laps", {k: len(v) for k, v in model.items()},
          {chr(int(t["key"], 16)): t["laps"] for t in standings["teams"]})

    # --- what each phone is told, one team within a guard -----------------------------------
    def verdict(phone, pattern):
        return wait_for(lambda: re.fullmatch(pattern, phones[phone].text("oordeel")), 10)
    laps_of_t = teams["t"][1]
    phones["Kapitein"].tap("t")
    check("a tap that counts: \"geteld, ronde N\"", True,
          bool(verdict("Kapitein", r"Ploeg 20: geteld, ronde %d" % (laps_of_t + 1))))
    phones["Jury"].tap("t")
    check("the same lap on the other phone: \"al geteld door Kapitein (+N s)\"", True,
          bool(verdict("Jury", r"Ploeg 20: al geteld door Kapitein \(\+\d+ s\)")))
    phones["Kapitein"].tap("t")
    check("a second tap within the guard: \"genegeerd, N s na vorige\"", True,
          bool(verdict("Kapitein", r"Ploeg 20: genegeerd, \d+ s na vorige")))
    herstel = phones["Jury"].tools.evaluate(
        "(() => { const b = document.getElementById('herstel'); const r = b.getBoundingClientRect();"
        " return [b.disabled, r.left + r.width / 2, r.top + r.height / 2]; })()")
    for kind in ("mousePressed", "mouseReleased"):
        phones["Jury"].tools.call("Input.dispatchMouseEvent", type=kind, x=herstel[1], y=herstel[2], button="left",
                                  clickCount=1)
    check("the undo takes back the phone's own tap; the lap stays, Kapitein's", (False, True),
          (herstel[0], bool(verdict("Jury", r"Ploeg 20: jouw tik teruggenomen; de ronde blijft \(Kapitein\)"))))
    check("each tap buzzed, a refusal twice", True, phones["Kapitein"].tools.evaluate(
        "window.buzzes.length > 200 && window.buzzes.some(p => Array.isArray(p))"))

    # --- a phone removed: its taps refused and journalled ----------------------------------
    st.admin(ADMIN, race, clock, "station", "remove", "Jury")
    st.wait_until("the removed phone told so", lambda: phones["Jury"].text("lijn").startswith("ontkoppeld"), 30)
    def jury_presses():
        return len({st.press_source(r) for r in st.journal_records(journal)
                    if r[2] in st.PRESS_EVENTS and st.press_source(r) and st.press_source(r)[0] == "Jury"})
    before = jury_presses()
    phones["Jury"].tap("a")
    st.wait_until("its tap refused and journalled", lambda: any(
        r[2] == "refused" and r[4:6] == ["Jury", "unknown"] for r in st.journal_records(journal)), 30)
    st.wait_until("the tap tried and refused", lambda: phones["Jury"].text("lijn") == "ontkoppeld · 1 in wachtrij", 30)
    check("the removed phone's tap counted nothing, and stays on the phone", (before, "ontkoppeld · 1 in wachtrij"),
          (jury_presses(), phones["Jury"].text("lijn")))
finally:
    for p in phones.values():
        try:
            p.tools.socket.close()
        except Exception:
            pass
    if web:
        stop([web.process])
    stop([browser])
    board.stop()
st.finish(work, ["board"], SEED)
