#!/usr/bin/python3
"""The spectators' page in a real browser: Debian's chromium, headless, driven
through its DevTools protocol. A key pressed on the headless scoreboard shows
on the page without a reload, and by polling when the event stream is
blocked, and through the shipped nginx with nchan; a team named like a
script shows as text; a tapped team's laps stay open; the countdown's
clocks; the QR code reads back; screenshots at phone and TV size.
Usage: web_browser_test.py LAPBOARD LAPBOARD-WEB [SCREENSHOT-DIRECTORY]
Runs with Debian's python3 (python3-websocket), everything on loopback."""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request


lapboard = os.path.abspath(sys.argv[1])
web = os.path.abspath(sys.argv[2])
shots = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
chromium = shutil.which("chromium") or "/usr/bin/chromium"
work = tempfile.mkdtemp(prefix="lapboard-browser-")
race = os.path.join(work, "race")
os.mkdir(race)
processes = []

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, failures, finish  # noqa: E402
from harness import free_port, get, listening, start_web, stop, wait_until  # noqa: E402
from devtools import REAL_CLOCK, DevTools, first_page, start_chromium  # noqa: E402


def iso(instant):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(instant)) + ".%03dZ" % int(round((instant % 1) * 1000))


# An hour into a race of twelve teams, with a journal of every lap.
TEAMS = [("a", "De Snelle Hazen"), ("b", "Blue Team"), ("c", "Red Runners"), ("d", "AV Phoenix"),
         ("e", "<script>alert(1)</script>"), ("f", "Loopgroep Oost"), ("g", "Team Zuiderpark"),
         ("h", "De Kilometervreters"), ("i", "Atletiek \x9atrecht"), ("j", "Groen-Wit"),
         ("k", "Hardloopclub Noord"), ("l", "Vrienden van de Baan")]
random.seed(20261220)
now = time.time()
start = int(now) - 3725
local = time.localtime(start)
start_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec
groups = []
journal = [(start, 0, "start", "--", [start_of_day, iso(start)])]
for key, name in TEAMS:
    laps, mark, fastest, slowest = 0, 0, 99999, 0
    pace = random.randint(300, 420)
    while True:
        lap = max(240, int(random.gauss(pace, 25)))
        # Blue Team's next lap is the one the test presses: a lap of a usual length.
        if mark + lap > int(now) - start - (pace if key == "b" else 20):
            break
        laps += 1
        mark += lap
        fastest, slowest = min(fastest, lap), max(slowest, lap)
        journal.append((start + mark, mark, "lap", "%02x" % ord(key), [laps, lap]))
    groups.append([key, name, laps, fastest, slowest, mark])
groups.sort(key=lambda g: -g[2])
with open(os.path.join(race, "kavrol.dat"), "w", encoding="latin-1") as f:
    f.write("%d%%\n" % start_of_day + "".join("%s%%%s%%%d%%%d%%%d%%%d%%\n" % tuple(g) for g in groups))
journal.sort(key=lambda r: r[0])
with open(os.path.join(race, "kavrol.log"), "w") as f:
    for instant, seconds, event, key, details in journal:
        f.write("\t".join([iso(instant), str(seconds), event, key] + [str(d) for d in details]) + "\n")


try:
    server = start_web(web, work, race, "--url", "http://lapboard.test:8080/")
    processes.append(server.process)
    page_url = "http://127.0.0.1:%d" % server.port

    # The scoreboard, headless, its keys from a pipe held open.
    board = subprocess.Popen([lapboard], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=race,
                             env=dict(os.environ, LAPBOARD_FRONTEND="headless"))
    processes.append(board)

    debug_port = free_port()
    browser = start_chromium(chromium, os.path.join(work, "profile"), debug_port, extra=["--hide-scrollbars"],
                             env=REAL_CLOCK)
    processes.append(browser)
    tools = DevTools(wait_until("chromium's DevTools", lambda: first_page(debug_port), seconds=30))
    tools.call("Page.enable")
    tools.call("Runtime.enable")

    # Phone size.
    tools.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=2, mobile=True)
    tools.call("Page.navigate", url=page_url + "/")
    wait_until("the page to be live", lambda: tools.evaluate("document.getElementById('link') && "
                                                             "document.getElementById('link').textContent") == "Live")
    laps_of = "Number(document.querySelector('tr.team[data-key=\"62\"] td.laps').textContent)"
    before = tools.evaluate(laps_of)
    check("the page shows Blue Team's laps from the file", [g[2] for g in groups if g[0] == "b"][0], before)
    check("a team named like a script shows as text", "<script>alert(1)</script>",
          tools.evaluate("document.querySelector('tr.team[data-key=\"65\"] td.name').textContent"))
    check("and no script of its own runs", (1, False),
          (tools.evaluate("document.scripts.length"),
           any(e.get("method") == "Page.javascriptDialogOpening" for e in tools.events)))
    check("names come in UTF-8 from code page 437", "Atletiek \u00dctrecht",
          tools.evaluate("document.querySelector('tr.team[data-key=\"69\"] td.name').textContent"))
    tools.evaluate("window.stillTheSamePage = true")

    # A tapped team's laps stay open when another team's lap comes in.
    tools.evaluate("document.querySelector('tr.team[data-key=\"61\"] td.name').click()")
    detail_of_a = "(function () { var d = document.querySelector('tr.team[data-key=\"61\"] + tr.detail');" \
                  " return d ? d.textContent : null; })()"
    opened = wait_until("the tapped team's laps", lambda: tools.evaluate(detail_of_a))
    check("a tap shows the team's laps", True, opened.startswith("1: "))
    check("the latest laps are not numbered, so they do not read as places", ("UL", "none"),
          (tools.evaluate("document.getElementById('ticker').tagName"),
           tools.evaluate("getComputedStyle(document.getElementById('ticker')).listStyleType")))
    check("the page names its icon", page_url + "/favicon.svg",
          tools.evaluate("document.querySelector('link[rel=icon]').href"))
    for icon in ("/favicon.svg", "/favicon.ico"):
        answer = urllib.request.urlopen(page_url + icon, timeout=30)
        check("%s is an SVG icon" % icon, (200, "image/svg+xml", True),
              (answer.status, answer.headers.get("Content-Type"), answer.read().startswith(b"<svg")))

    standings = os.path.join(race, "kavrol.dat")
    saved_before = os.stat(standings).st_ino
    board.stdin.write(b"b")
    board.stdin.flush()
    wait_until("the scoreboard's save", lambda: os.stat(standings).st_ino != saved_before)
    shown = wait_until("the new lap count on the page", lambda: tools.evaluate(laps_of) == before + 1)
    check("the key's lap shows without a reload", (True, True), (shown, tools.evaluate("window.stillTheSamePage")))
    time.sleep(0.5)
    check("the tapped team's laps are still open after another team's lap", opened, tools.evaluate(detail_of_a))
    tools.evaluate("document.querySelector('tr.team[data-key=\"61\"] td.name').click()")
    check("a second tap closes them", None, tools.evaluate(detail_of_a))
    time.sleep(0.3)
    if shots:
        tools.screenshot(os.path.join(shots, "web-phone.png"))

    # TV size: the board.
    tools.call("Emulation.setDeviceMetricsOverride", width=1920, height=1080, deviceScaleFactor=1, mobile=False)
    tools.call("Page.navigate", url=page_url + "/board")
    wait_until("the board to be drawn", lambda: tools.evaluate("document.body && document.body.dataset.view") == "board"
               and tools.evaluate("document.querySelectorAll('tr.team').length") == len(TEAMS))
    check("the board shows the script-like name as text", "<script>alert(1)</script>",
          tools.evaluate("document.querySelector('tr.team[data-key=\"65\"] td.name').textContent"))
    check("the board fits the screen", True,
          tools.evaluate("document.documentElement.scrollHeight <= window.innerHeight"))
    time.sleep(0.5)
    if shots:
        tools.screenshot(os.path.join(shots, "web-tv.png"))
    # Behind a proxy that drops the event stream: the page polls instead.
    tools.call("Network.enable")
    tools.call("Network.setBlockedURLs", urls=["*/events*"])
    tools.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=1, mobile=True)
    tools.call("Page.navigate", url=page_url + "/")
    wait_until("the page to fall back to polling", lambda: tools.evaluate(
        "document.getElementById('link') && document.getElementById('link').textContent") == "Ververst elke 5 s",
        seconds=20)
    # Red Runners: Blue Team's next key would fall in the 10-second guard.
    laps_of = laps_of.replace("62", "63")
    before = tools.evaluate(laps_of)
    saved_before = os.stat(standings).st_ino
    board.stdin.write(b"c")
    board.stdin.flush()
    wait_until("the scoreboard's save", lambda: os.stat(standings).st_ino != saved_before)
    wait_until("the new lap count by polling (every 5 s)", lambda: tools.evaluate(laps_of) != before)
    check("without the event stream the page still follows the race", before + 1, tools.evaluate(laps_of))
    tools.call("Network.setBlockedURLs", urls=[])

    # A countdown: the time to the start and the start's time of day, for a
    # start 40 minutes from now on this day. Within an hour of a summer-time
    # change the local clock is no measure of the wait (a time of day it shows
    # twice counts from its first time), so there is no countdown check then.
    asked_at = int(time.time())
    starts_at = (asked_at + 2400) // 60 * 60
    local_now, local_start = time.localtime(asked_at), time.localtime(starts_at)
    start_of_countdown = local_start.tm_hour * 3600 + local_start.tm_min * 60
    if (local_start.tm_year, local_start.tm_yday) == (local_now.tm_year, local_now.tm_yday) and \
            len({time.localtime(t).tm_gmtoff for t in (asked_at - 3600, asked_at, starts_at)}) == 1:
        soon = os.path.join(work, "soon")
        os.mkdir(soon)
        with open(os.path.join(soon, "kavrol.dat"), "w") as f:
            f.write("%d%%\na%%Blue Team%%0%%99999%%0%%0%%\n" % start_of_countdown)
        countdown = start_web(web, work, soon)
        processes.append(countdown.process)
        soon_url = "http://127.0.0.1:%d" % countdown.port
        expected_start = "%d:%02d" % (start_of_countdown // 3600, start_of_countdown // 60 % 60)
        for path in ("/", "/board"):
            tools.call("Page.navigate", url=soon_url + path)
            wait_until("the countdown page", lambda: tools.evaluate("document.body && document.body.dataset.state")
                       == "countdown")

            def countdown_drawn():
                parts = tools.evaluate("['elapsedLabel', 'elapsed', 'remainingLabel', 'remaining'].map(function (id) {"
                                       " var e = document.getElementById(id); return e ? e.textContent : null; })")
                return parts if " ".join(p for p in parts if p).startswith("Start over ") else None
            parts = wait_until("the countdown's clocks", countdown_drawn)
            first = " ".join(p for p in parts[:2] if p)
            second = " ".join(p for p in parts[2:] if p)
            check("%s in a countdown: 'Start over 0:mm:ss' and 'Start om %s'" % (path, expected_start),
                  (True, "Start om " + expected_start),
                  (re.match(r"Start over 0:[0-5]\d:[0-5]\d$", first) is not None, second))

    # Through the shipped nginx with nchan: the same page, live by nchan's
    # stream, from a second lapboard-web that publishes each state.
    tools.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=1, mobile=True)
    shipped = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "nginx-lapboard.conf")
    nginx_dir = os.path.join(work, "nginx")
    os.makedirs(os.path.join(nginx_dir, "cache"))
    os.makedirs(os.path.join(nginx_dir, "logs"))
    nginx_port, publisher_port, published_port = free_port(), free_port(), free_port()
    text = open(shipped).read()
    for old, new in (("listen 80;", "listen 127.0.0.1:%d;" % nginx_port), ("listen [::]:80;", ""),
                     ("listen 127.0.0.1:8081;", "listen 127.0.0.1:%d;" % publisher_port),
                     ("server 127.0.0.1:8080;", "server 127.0.0.1:%d;" % published_port),
                     ("/var/cache/nginx/lapboard", os.path.join(nginx_dir, "cache"))):
        text = text.replace(old, new)
    with open(os.path.join(nginx_dir, "lapboard.conf"), "w") as f:
        f.write(text)
    with open(os.path.join(nginx_dir, "nginx.conf"), "w") as f:
        f.write("load_module /usr/lib/nginx/modules/ngx_nchan_module.so;\n%sdaemon off; worker_processes 2;\n"
                "pid %s/nginx.pid; error_log %s/logs/error.log;\nevents { worker_connections 256; }\n"
                "http { access_log off; include /etc/nginx/mime.types; client_body_temp_path %s/b;\n"
                "  proxy_temp_path %s/p; fastcgi_temp_path %s/f; uwsgi_temp_path %s/u; scgi_temp_path %s/s;\n"
                "  include %s/lapboard.conf; }\n" % (("user root; " if os.geteuid() == 0 else "",) + (nginx_dir,) * 8))
    processes.append(subprocess.Popen(["nginx", "-p", nginx_dir, "-e", os.path.join(nginx_dir, "logs/error.log"),
                                       "-c", os.path.join(nginx_dir, "nginx.conf")]))

    wait_until("nginx", lambda: listening(publisher_port))
    processes.append(start_web(web, work, race, "--publish", "http://127.0.0.1:%d/pub" % publisher_port,
                               port=published_port).process)
    nginx_url = "http://127.0.0.1:%d" % nginx_port
    wait_until("the page through nginx", lambda: get(nginx_port, "/standings.json")[0] == 200)
    tools.call("Network.setBlockedURLs", urls=[])
    tools.call("Page.navigate", url=nginx_url + "/")
    wait_until("the page through nginx to be live by nchan", lambda: tools.evaluate(
        "document.getElementById('link') && document.getElementById('link').textContent") == "Live", seconds=15)
    laps_of_d = laps_of.replace("63", "64")
    before = tools.evaluate(laps_of_d)
    saved_before = os.stat(standings).st_ino
    board.stdin.write(b"d")
    board.stdin.flush()
    wait_until("the scoreboard's save", lambda: os.stat(standings).st_ino != saved_before)
    wait_until("the lap through nchan on the page", lambda: tools.evaluate(laps_of_d) == before + 1)
    check("through nginx and nchan the page follows the race the same way", before + 1, tools.evaluate(laps_of_d))
    check("through nginx the clocks tick", True, tools.evaluate(
        "/^\\d+:\\d\\d:\\d\\d$/.test(document.getElementById('elapsed').textContent)"))

    # The QR code for the poster, drawn by the browser and read back by zbar.
    tools.call("Emulation.setDeviceMetricsOverride", width=400, height=400, deviceScaleFactor=1, mobile=False)
    tools.call("Page.navigate", url=page_url + "/qr.svg")
    wait_until("the QR code", lambda: tools.evaluate("document.documentElement.tagName") == "svg")

    def read_back():
        """What zbar reads in a screenshot of the page; nothing until it is drawn."""
        tools.screenshot(os.path.join(work, "qr.png"))
        return subprocess.run(["zbarimg", "-q", "--raw", os.path.join(work, "qr.png")], capture_output=True,
                              text=True).stdout.strip()
    decoded = wait_until("a QR code zbar reads in the screenshot", read_back)
    check("the QR code holds the page's address", "http://lapboard.test:8080/", decoded)
    # After the end: the page marks the team whose last lap is in, as drawn
    # by the page's own script from the event stream.
    ended = os.path.join(work, "ended")
    os.mkdir(ended)
    ended_start = int(time.time()) - (12 * 3600 + 600)
    local = time.localtime(ended_start)
    ended_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec
    with open(os.path.join(ended, "kavrol.log"), "w") as f:
        f.write("\t".join([iso(ended_start), "0", "start", "--", str(ended_day), iso(ended_start)]) + "\n")
    with open(os.path.join(ended, "kavrol.dat"), "w") as f:
        f.write("%d%%\na%%In%%40%%600%%700%%43250%%\nb%%Still out%%39%%600%%700%%43100%%\n" % ended_day)
    ended_server = start_web(web, work, ended)
    processes.append(ended_server.process)
    ended_port = ended_server.port
    tools.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=1, mobile=True)
    # A browser whose clock is far off (1970): the mark is the server's
    # word, by the race's rule, not a reckoning of the browser's own.
    tools.call("Page.addScriptToEvaluateOnNewDocument", source="Date.now = function () { return 0; };")
    tools.call("Page.navigate", url="http://127.0.0.1:%d/" % ended_port)
    wait_until("the ended race's page to be live", lambda: tools.evaluate(
        "document.getElementById('link') && document.getElementById('link').textContent") == "Live")
    # "Live" is shown once the first event is drawn: the rows are the script's.
    check("after the end, the phone page marks the team that is in, by its script", ["team binnen", "team"],
          tools.evaluate("[...document.querySelectorAll('tr.team')].map(r => r.className)"))
    check("the mark is a tick after its laps", "\" \u2713\"",
          tools.evaluate("getComputedStyle(document.querySelector('tr.binnen td.laps'), '::after').content"))
    check("no category column where the race has none", (True, 0),
          (tools.evaluate("document.querySelector('th.category').hidden"),
           tools.evaluate("document.querySelectorAll('td.category').length")))
    # The organisers take the teams over with a name and categories: the
    # page's script draws them from the event, no reload.
    with open(os.path.join(ended, "kavrol.log"), "a") as f:
        moment = iso(time.time())
        seconds = str(int(time.time()) - ended_start)
        f.write("\t".join([moment, seconds, "table", "--", "2", str(ended_day), "edit", "Nacht%20van%20%3cOost%3e"]) +
                "\n")
        f.write("\t".join([moment, seconds, "team", "61", "1", "40", "600", "700", "43250", "In", "dames"]) + "\n")
        f.write("\t".join([moment, seconds, "team", "62", "2", "39", "600", "700", "43100", "Still%20out",
                           "dames"]) + "\n")
    tools.evaluate("window.stillTheSamePage = true")
    wait_until("the race's name on the page", lambda: tools.evaluate("document.title") == "Nacht van <Oost>")
    check("the race's name is the heading, drawn as text", "Nacht van <Oost>",
          tools.evaluate("document.getElementById('raceName').textContent"))
    check("each team's category and place in it beside its name, without a reload", (["dames 1", "dames 2"], False,
                                                                                       True),
          (tools.evaluate("[...document.querySelectorAll('tr.team td.category')].map(c => c.textContent)"),
           tools.evaluate("document.querySelector('th.category').hidden"), tools.evaluate("window.stillTheSamePage")))
    tools.call("Page.navigate", url="http://127.0.0.1:%d/board" % ended_port)
    wait_until("the ended race's board", lambda: tools.evaluate("document.body && document.body.dataset.view") == "board"
               and tools.evaluate("document.querySelectorAll('tr.team').length") == 2)
    check("on /board its figures are white, the other team's not", [True, False], tools.evaluate(
        "[...document.querySelectorAll('tr.team td.laps')].map(c => getComputedStyle(c).color == 'rgb(255, 255, 255)')"))
    check("/board: the race's name heads it, the category places beside the names",
          ("Nacht van <Oost>", False, ["dames 1", "dames 2"]),
          (tools.evaluate("document.getElementById('raceName').textContent"),
           tools.evaluate("document.getElementById('raceName').hidden"),
           tools.evaluate("[...document.querySelectorAll('tr.team td.category')].map(c => c.textContent)")))
    check("no dialog was ever opened", False,
          any(e.get("method") == "Page.javascriptDialogOpening" for e in tools.events))
except AssertionError as problem:
    failures.append(str(problem))
    print("FAILED: %s" % problem)
finally:
    stop(processes)
    shutil.rmtree(work, ignore_errors=True)

finish("all browser checks passed")
