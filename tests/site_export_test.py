#!/usr/bin/python3
"""lapboard-admin export site DIR, served by Debian's nginx under a sub-path
on loopback and opened in Debian's headless chromium through its DevTools
protocol: the phone page, the board and the HTML results load with every
link relative (resolving under the sub-path), no script, and nothing asked
of anywhere else; each team's laps and the JSON are there. A directory that
is the race's own, a file, or one whose parent is missing is refused with a
clear message and nothing written.
Usage: site_export_test.py LAPBOARD-ADMIN (lapboard-web beside it)
Runs with Debian's python3 (python3-websocket)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, check_that, failures, finish  # noqa: E402
from devtools import DevTools, first_page, start_chromium  # noqa: E402
from harness import free_port, listening, stop, wait_until  # noqa: E402

admin = os.path.abspath(sys.argv[1])
here = os.path.dirname(os.path.abspath(__file__))
chromium = shutil.which("chromium") or "/usr/bin/chromium"
work = tempfile.mkdtemp(prefix="lapboard-site-")
race = os.path.join(work, "race")
site = os.path.join(work, "www", "uitslag")
os.makedirs(race)
os.makedirs(os.path.dirname(site))
processes = []
TEAMS = 8


def run_admin(*args):
    result = subprocess.run([admin] + list(args), cwd=race, capture_output=True, text=True,
                            env=dict(os.environ, TZ="UTC"))
    return result.returncode, result.stdout, result.stderr


try:
    # A finished race (December 2026) of eight teams in three categories, one withdrawn.
    subprocess.run([sys.executable, os.path.join(here, "admin_race_fixture.py"), race, str(TEAMS), "12", "categories"],
                   check=True)
    status, out, err = run_admin("jury", "withdraw", "c", "--force", "--yes")
    check("the jury withdraws a team", 0, status)

    # Refused, with the reason and nothing written.
    with open(os.path.join(work, "a-file"), "w") as f:
        f.write("keep me\n")
    before = sorted(os.listdir(race))
    refusals = [
        ("the race's own directory", ".", "geweigerd: .: is de map van de race; kies een map voor de website; "
                                          "niets geschreven"),
        ("a file", os.path.join(work, "a-file"), "geweigerd: %s: is geen map; niets geschreven"
         % os.path.join(work, "a-file")),
        ("a missing parent", os.path.join(work, "nope", "site"), "geweigerd: %s: de map erboven bestaat niet of is "
                                                                  "niet leesbaar; niets geschreven"
         % os.path.join(work, "nope", "site")),
    ]
    for what, target, message in refusals:
        status, out, err = run_admin("export", "site", target)
        check("export site refuses %s" % what, (2, message), (status, err.strip()))
    check("the refusals wrote nothing", (before, "keep me\n", False),
          (sorted(os.listdir(race)), open(os.path.join(work, "a-file")).read(), os.path.exists(os.path.join(work, "nope"))))

    # A lapboard-web beside a copy of lapboard-admin that gives no site, or
    # one with a name leading out of the folder: refused, nothing written.
    fake_bin = os.path.join(work, "bin")
    os.mkdir(fake_bin)
    shutil.copy(admin, os.path.join(fake_bin, "lapboard-admin"))
    bad_sites = [
        ("a name out of the folder", "printf 'lapboard-site ../evil.html 2\\nhi'", "gaf geen leesbare site"),
        ("an absolute name", "printf 'lapboard-site /tmp/evil.html 2\\nhi'", "gaf geen leesbare site"),
        ("a file cut short", "printf 'lapboard-site index.html 99\\nhi'", "gaf geen leesbare site"),
        ("no site at all", "printf 'hello\\n'", "gaf geen leesbare site"),
        ("a failure", "exit 3", "eindigde met status 3"),
    ]
    for number, (what, script, reason) in enumerate(bad_sites):
        target = os.path.join(work, "refused-site-%d" % number)
        with open(os.path.join(fake_bin, "lapboard-web"), "w") as f:
            f.write("#!/bin/sh\n%s\n" % script)
        os.chmod(os.path.join(fake_bin, "lapboard-web"), 0o755)
        result = subprocess.run([os.path.join(fake_bin, "lapboard-admin"), "export", "site", target], cwd=race,
                                capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
        check("export site refuses lapboard-web's output: %s" % what,
              (2, "geweigerd: lapboard-web --site: %s; niets geschreven" % reason, False, False),
              (result.returncode, result.stderr.strip(), os.path.exists(target),
               os.path.exists(os.path.join(work, "evil.html"))))
    os.remove(os.path.join(fake_bin, "lapboard-web"))
    target = os.path.join(work, "refused-site")
    result = subprocess.run([os.path.join(fake_bin, "lapboard-admin"), "export", "site", target], cwd=race,
                            capture_output=True, text=True)
    check("export site without lapboard-web beside it is refused",
          (2, "geweigerd: lapboard-web: ontbreekt naast lapboard-admin; niets geschreven", False),
          (result.returncode, result.stderr.strip(), os.path.exists(target)))

    status, out, err = run_admin("export", "site", site)
    files = sorted(os.path.relpath(os.path.join(d, f), site) for d, _, fs in os.walk(site) for f in fs)
    teams = ["teams/%02x.json" % ord(chr(ord("a") + t)) for t in range(TEAMS)]
    check("export site writes the pages, the JSON, each team's laps and the results",
          (0, "", sorted(["board.html", "favicon.svg", "index.html", "standings.json", "uitslag.html"] + teams)),
          (status, err, files))
    check("export site says what it wrote", "website geschreven in %s: %d bestanden; index.html voor telefoons, "
          "board.html voor een groot scherm, uitslag.html, standings.json en teams/\n" % (site, 5 + TEAMS), out)

    # nginx serves the folder as it is under /uitslag/; anything else is a 404
    # and in the log, so that a request outside the sub-path shows.
    port = free_port()
    conf = os.path.join(work, "nginx")
    os.makedirs(os.path.join(conf, "logs"))
    user = "user root;" if os.getuid() == 0 else ""
    with open(os.path.join(conf, "nginx.conf"), "w") as f:
        f.write("""%s
daemon off;
worker_processes 1;
pid %s/nginx.pid;
error_log %s/logs/error.log;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    access_log %s/logs/access.log;
    client_body_temp_path %s/client_body;
    proxy_temp_path %s/proxy;
    fastcgi_temp_path %s/fastcgi;
    uwsgi_temp_path %s/uwsgi;
    scgi_temp_path %s/scgi;
    server {
        listen 127.0.0.1:%d;
        location /uitslag/ { alias %s/; }
        location / { return 404; }
    }
}
""" % (user, conf, conf, conf, conf, conf, conf, conf, conf, port, site))
    nginx = subprocess.Popen(["nginx", "-p", conf, "-e", os.path.join(conf, "logs", "error.log"), "-c",
                              os.path.join(conf, "nginx.conf")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(nginx)
    wait_until("nginx to listen", lambda: listening(port))
    base = "http://127.0.0.1:%d/uitslag/" % port

    debug_port = free_port()
    browser = start_chromium(chromium, os.path.join(work, "profile"), debug_port)
    processes.append(browser)
    tools = DevTools(wait_until("chromium's DevTools", lambda: first_page(debug_port), seconds=30))
    tools.call("Page.enable")
    tools.call("Network.enable")

    def open_page(url):
        tools.call("Page.navigate", url=url)
        wait_until("%s to load" % url, lambda: tools.evaluate("location.href === %s && document.readyState === "
                                                              "'complete'" % json.dumps(url)))

    # Every link and every resource of a page, as the browser resolves them.
    LINKS = "Array.from(document.querySelectorAll('a[href], link[href], [src]')).map(e => e.href || e.src)"

    open_page(base)
    check("the phone page: the race's name and every team, as lapboard-web shows them at the end",
          ("12 uur van Zeist", TEAMS, "De Snelle Hazen", "Afgelopen"),
          tuple(tools.evaluate(expression) for expression in (
              "document.getElementById('raceName').textContent", "document.querySelectorAll('tr.team').length",
              "document.querySelector('tr.team td.name').textContent",
              "document.getElementById('state').textContent")))
    check("the phone page: the withdrawn team keeps its mark, and no category place",
          "Rood & <Wit> (teruggetrokken)|gemengd",
          tools.evaluate("(r => r.querySelector('td.name').textContent + '|' + r.querySelector('td.category')"
                         ".textContent)(document.querySelector('tr.team[data-key=\"63\"]'))"))
    links = tools.evaluate(LINKS)
    check("the phone page links the board, the results, the JSON, each team's laps and its icon, all under the "
          "sub-path", sorted([base + name for name in ["board.html", "uitslag.html", "standings.json", "favicon.svg"]
                              + teams]), sorted(links))
    check("the phone page has no script", 0, tools.evaluate("document.scripts.length"))
    visited = {}
    for link in links:
        with urllib.request.urlopen(link, timeout=10) as answer:
            visited[link] = (answer.status, answer.read())
    standings = json.loads(visited[base + "standings.json"][1])
    check("the JSON: every team, the race over", (TEAMS, "over"), (len(standings["teams"]), standings["state"]))
    # Each team's file holds its counted laps, numbered 1 on, as many as the standings give it.
    counted = {}
    for team in standings["teams"]:
        own = json.loads(visited[base + "teams/%s.json" % team["key"]][1])
        counted[team["key"]] = [lap["laps"] for lap in own["laps"]] == list(range(1, len(own["laps"]) + 1)) and \
            len(own["laps"]) == team["laps"] - team["adjustLaps"]
    check("each team's laps: every counted lap, numbered", {team["key"]: True for team in standings["teams"]}, counted)

    open_page(base + "board.html")
    check("the board: every team, no script, links under the sub-path", (TEAMS, 0, [base + "favicon.svg"]),
          (tools.evaluate("document.querySelectorAll('tr.team').length"), tools.evaluate("document.scripts.length"),
           tools.evaluate(LINKS)))
    open_page(base + "uitslag.html")
    check("the HTML results: Uitslag, with the prizes, and the site's icon", (True, True, [base + "favicon.svg"]),
          (tools.evaluate("document.querySelector('h1').textContent.startsWith('12 uur van Zeist – Uitslag')"),
           tools.evaluate("document.querySelector('section.prijzen') !== null"), tools.evaluate(LINKS)))

    # What the browser asked for: only files of the site, each served.
    tools.evaluate("1")
    requested = sorted({e["params"]["request"]["url"] for e in tools.events
                        if e.get("method") == "Network.requestWillBeSent"})
    elsewhere = [url for url in requested if not url.startswith(base)]
    check("the browser asked nothing outside the site's sub-path", [], elsewhere)
    statuses = sorted({e["params"]["response"]["status"] for e in tools.events
                       if e.get("method") == "Network.responseReceived"})
    check("every answer the browser got was 200", [200], statuses)
    failed = [e["params"] for e in tools.events if e.get("method") == "Network.loadingFailed"]
    check("no load failed", [], failed)
    with open(os.path.join(conf, "logs", "access.log")) as log:
        misses = [line for line in log if '" 404 ' in line]
    check("nginx served no 404", [], misses)
finally:
    stop(processes)
    shutil.rmtree(work, ignore_errors=True)

finish("export site: every check passed")
