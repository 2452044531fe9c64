#!/usr/bin/python3
"""The spectators' page on a phone, in Debian's chromium, headless, through
its DevTools protocol: laid out at 360 x 740 and 390 x 844 with categories
(names whole, their column wide enough, every column of /board on screen);
and a server that is full and then free again: the page, refused, keeps
trying, says so, and shows a key pressed on the scoreboard once it is free;
and after a journal fault it says that the latest laps are missing.
Usage: web_phone_test.py LAPBOARD LAPBOARD-WEB
Runs with Debian's python3 (python3-websocket), everything on loopback."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


lapboard = os.path.abspath(sys.argv[1])
web = os.path.abspath(sys.argv[2])
chromium = shutil.which("chromium") or "/usr/bin/chromium"
work = tempfile.mkdtemp(prefix="lapboard-phone-")
race = os.path.join(work, "race")
os.mkdir(race)
processes = []

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, failures, finish  # noqa: E402
from harness import connect, free_port, journal_line, start_web, stop, wait_until  # noqa: E402
from devtools import REAL_CLOCK, DevTools, first_page, start_chromium  # noqa: E402


def iso(instant):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(instant)) + ".%03dZ" % int(round((instant % 1) * 1000))


# An hour into a race with categories, named as clubs are, from the real clock.
TEAMS = [("a", "AV Zutphen", "heren"), ("b", "Loopgroep Zutphen-Zuid", "gemengd"),
         ("c", "De Kilometervreters", "dames"), ("d", "Hardloopclub Noord", "heren"),
         ("e", "Vrienden van de Baan", "gemengd"), ("f", "Atletiek Apeldoorn", "dames"),
         ("g", "Team Zuiderpark", "heren"), ("h", "Groen-Wit", "dames")]
now = int(time.time())
start = now - 3600
local = time.localtime(start)
start_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec


def text_of(t):
    return "".join(c if "!" <= c <= "~" and c != "%" else "%%%02x" % ord(c) for c in t)


lines = [journal_line(iso(start - 600), -600, "table", "--", len(TEAMS), start_of_day, "new", text_of("Nachtloop"))]
for number, (letter, name, category) in enumerate(TEAMS):
    lines.append(journal_line(iso(start - 600), -600, "team", "%02x" % ord(letter), number + 1, 0, 99999, 0, 0,
                              text_of(name), text_of(category)))
lines.append(journal_line(iso(start), 0, "start", "--", start_of_day, iso(start)))
groups = []
laps_by_time = []
for index, (letter, name, _) in enumerate(TEAMS):
    # Blue-ish pace per team, no lap in the last minute: the test's key
    # for team "b" is then a lap of usual length.
    pace = 400 if letter == "b" else 400 + index * 15
    laps = (3600 - 120) // pace
    for n in range(1, laps + 1):
        laps_by_time.append((n * pace, letter, n, pace))
    groups.append([letter, name, laps, pace if laps else 99999, pace if laps else 0, laps * pace])
for mark, letter, n, pace in sorted(laps_by_time):
    lines.append(journal_line(iso(start + mark), mark, "lap", "%02x" % ord(letter), n, pace))
with open(os.path.join(race, "kavrol.log"), "w") as f:
    f.write("".join(lines))
groups.sort(key=lambda g: -g[2])
with open(os.path.join(race, "kavrol.dat"), "w", encoding="latin-1") as f:
    f.write("%d%%\n" % start_of_day + "".join("%s%%%s%%%d%%%d%%%d%%%d%%\n" % tuple(g) for g in groups))


# In the page: the cells that reach past the phone's width, or are cut short.
CUT = r"""function cut(width) {
  var out = [];
  document.querySelectorAll('#standings tr').forEach(function (row) {
    Array.prototype.forEach.call(row.children, function (c) {
      if (c.hidden || getComputedStyle(c).display === 'none' || c.classList.contains('name')) return;
      var r = c.getBoundingClientRect();
      if (r.right > width + 0.5 || r.left < -0.5 || c.scrollWidth > c.clientWidth + 1)
        out.push(c.className + ':' + c.textContent);
    });
  });
  return out;
}
"""

# In the page: the layout of the standings, as the phone shows them.
LAYOUT = CUT + r"""(function () {
  var cells = Array.prototype.slice.call(document.querySelectorAll('tr.team td.name'));
  function wordsSplit(cell) {
    // A word runs between spaces and hyphens; it must sit on one line.
    var split = [], text = cell.firstChild;
    if (!text) return split;
    var re = /[^\s-]+/g, m;
    while ((m = re.exec(text.data))) {
      var range = document.createRange();
      range.setStart(text, m.index); range.setEnd(text, m.index + m[0].length);
      var tops = {};
      Array.prototype.forEach.call(range.getClientRects(), function (r) { if (r.width > 0) tops[Math.round(r.top)] = 1; });
      if (Object.keys(tops).length > 1) split.push(m[0]);
    }
    return split;
  }
  var probe = document.createElement('span');
  var cell = cells[0], style = getComputedStyle(cell);
  probe.style.font = style.font; probe.style.whiteSpace = 'pre'; probe.style.position = 'absolute';
  probe.textContent = 'Hardloopclub';
  document.body.appendChild(probe);
  var twelve = probe.getBoundingClientRect().width;
  probe.remove();
  var content = cell.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  // Shown or not (a phone has the category under the name): each the same size.
  var heads = Array.prototype.slice.call(document.querySelectorAll('#standings th'));
  var sizes = {};
  heads.forEach(function (h) { if (h.textContent) sizes[getComputedStyle(h).fontSize] = 1; });
  return { twelve: twelve, content: content, split: [].concat.apply([], cells.map(wordsSplit)),
           headSizes: Object.keys(sizes), wide: cut(WIDTH) };
})()"""

# In the page: every column of /board on screen, its text whole.
BOARD = CUT + r"""(function () {
  var names = Array.prototype.slice.call(document.querySelectorAll('tr.team td.name'));
  return { cut: cut(WIDTH), namesShown: names.every(function (n) { return n.getBoundingClientRect().width > 40; }) };
})()"""

try:
    server = start_web(web, work, race, "--max-connections", "8", "--request-timeout", "60")
    processes.append(server.process)
    page_url = "http://127.0.0.1:%d" % server.port

    debug_port = free_port()
    browser = start_chromium(chromium, os.path.join(work, "profile"), debug_port, extra=["--hide-scrollbars"],
                             env=REAL_CLOCK)
    processes.append(browser)
    tools = DevTools(wait_until("chromium's DevTools", lambda: first_page(debug_port), seconds=30))
    tools.call("Page.enable")
    tools.call("Runtime.enable")

    def link_text():
        return tools.evaluate("document.getElementById('link') && document.getElementById('link').textContent")

    # The phone page laid out for 360 px first.
    for width, height in ((360, 740), (390, 844)):
        tools.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=2, mobile=True)
        tools.call("Page.navigate", url=page_url + "/")
        wait_until("the page to be live", lambda: link_text() == "Live")
        wait_until("the categories", lambda: tools.evaluate(
            "document.querySelectorAll('tr.team').length === %d && !document.querySelector('th.category').hidden"
            % len(TEAMS)))
        layout = tools.evaluate(LAYOUT.replace("WIDTH", str(width)))
        if os.environ.get("PHONE_SHOTS"):
            import base64
            with open(os.path.join(os.environ["PHONE_SHOTS"], "phone-%d.png" % width), "wb") as f:
                f.write(base64.b64decode(tools.call("Page.captureScreenshot", format="png")["data"]))
        check("%dx%d: the name column holds 12 characters" % (width, height), True,
              layout["content"] >= layout["twelve"] or layout)
        check("%dx%d: no name breaks mid-word" % (width, height), [], layout["split"])
        check("%dx%d: every heading is the same size" % (width, height), 1, len(layout["headSizes"]) or layout)
        check("%dx%d: every column of the standings on screen, whole" % (width, height), [], layout["wide"][:6])
        shown = tools.evaluate(
            "Array.prototype.map.call(document.querySelectorAll('tr.team'), function (r) {"
            " var c = Array.prototype.filter.call(r.querySelectorAll('.category'), function (e) {"
            " return e.getBoundingClientRect().width > 0; });"
            " return [r.querySelector('td.name').firstChild.data, c.map(function (e) { return e.textContent; })]; })")
        categories = dict((name, category) for _, name, category in TEAMS)
        check("%dx%d: each team's category and place in it on screen, once" % (width, height), [],
              [s for s in shown if len(s[1]) != 1 or not s[1][0].startswith(categories.get(s[0], "?") + " ")])
        tools.call("Page.navigate", url=page_url + "/board")
        wait_until("the board", lambda: tools.evaluate(
            "document.body && document.body.dataset.view === 'board' && "
            "document.querySelectorAll('tr.team').length === %d" % len(TEAMS)))
        board = tools.evaluate(BOARD.replace("WIDTH", str(width)))
        if os.environ.get("PHONE_SHOTS"):
            import base64
            with open(os.path.join(os.environ["PHONE_SHOTS"], "board-%d.png" % width), "wb") as f:
                f.write(base64.b64decode(tools.call("Page.captureScreenshot", format="png")["data"]))
        check("%dx%d: /board shows every column whole" % (width, height), ([], True),
              (board["cut"][:6], board["namesShown"]))
    # Full, then free: lapboard-web restarted while the hall's phones hold
    # every connection. The page is kept offline (in the browser alone) while
    # the test fills the new server, so that it is refused, not served.
    def refused(path):
        """The page's requests for `path` answered 503 so far."""
        tools.call("Runtime.evaluate", expression="0")
        return len({e["params"]["requestId"] for e in tools.events if e.get("method") == "Network.responseReceived"
                    and e["params"]["response"]["url"].endswith(path) and e["params"]["response"]["status"] == 503})

    tools.call("Emulation.setDeviceMetricsOverride", width=360, height=740, deviceScaleFactor=2, mobile=True)
    tools.call("Page.navigate", url=page_url + "/")
    wait_until("the page to be live", lambda: link_text() == "Live")
    tools.call("Network.enable")
    board = subprocess.Popen([lapboard], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=race,
                             env=dict(os.environ, LAPBOARD_FRONTEND="headless"))
    processes.append(board)
    tools.call("Network.emulateNetworkConditions", offline=True, latency=0, downloadThroughput=-1,
               uploadThroughput=-1)
    stop([server.process])
    processes.remove(server.process)
    server = start_web(web, work, race, "--max-connections", "8", "--request-timeout", "60", port=server.port)
    processes.append(server.process)
    held = []
    for _ in range(40):
        s = connect("127.0.0.1", server.port, timeout=5)
        s.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = s.recv(64)
        if not answer.startswith(b"HTTP/1.1 200"):
            s.close()
            break
        held.append(s)
    check("the server is full: the test holds every slot", 8, len(held))
    tools.call("Network.emulateNetworkConditions", offline=False, latency=0, downloadThroughput=-1,
               uploadThroughput=-1)
    wait_until("the page's stream refused (503)", lambda: refused("/events") >= 1)
    wait_until("the page to try the stream again after a 503, and to poll", lambda: refused("/events") >= 2 and
               refused("/standings.json") >= 1)
    check("while full the page says it has no connection", "Geen verbinding; probeert het zo weer",
          wait_until("the page to say so", lambda: (lambda t: t if t.startswith("Geen") else None)(link_text())))

    laps_of_b = "Number(document.querySelector('tr.team[data-key=\"62\"] td.laps').textContent)"
    before = tools.evaluate(laps_of_b)
    for s in held:
        s.close()
    standings = os.path.join(race, "kavrol.dat")
    saved_before = os.stat(standings).st_ino
    board.stdin.write(b"b")
    board.stdin.flush()
    wait_until("the scoreboard's save", lambda: os.stat(standings).st_ino != saved_before)
    wait_until("the key on the page within 10 s of the server freed", lambda: tools.evaluate(laps_of_b) == before + 1,
               seconds=10)
    check("once free, the page shows the key without a reload", before + 1, tools.evaluate(laps_of_b))
    wait_until("the page live again by its stream", lambda: link_text() == "Live", seconds=60)

    # The journal replaced by a FIFO: the page, live, says the standings still
    # follow and the latest laps are missing, and shows none of them.
    stop([board])
    processes.remove(board)
    journal = os.path.join(race, "kavrol.log")
    os.mkfifo(journal + ".swap")
    os.rename(journal + ".swap", journal)
    note = "De stand wordt nog bijgewerkt, maar de lijst van de laatste ronden ontbreekt nu."
    shown_note = wait_until("the note of the missing laps on the live page", lambda: tools.evaluate(
        "(function () { var s = document.getElementById('stale');"
        " return s && !s.hidden && s.textContent === %s ? s.textContent : null; })()" % json.dumps(note)))
    check("a journal fault: the live page says what is true, and lists no laps", (note, 0),
          (shown_note, tools.evaluate("document.querySelectorAll('#ticker li').length")))
except AssertionError as problem:
    failures.append(str(problem))
    print("FAILED: %s" % problem)
finally:
    stop(processes)
    shutil.rmtree(work, ignore_errors=True)

finish("all phone checks passed")
