#!/usr/bin/env python3
"""lapboard-web against clients that mean harm, on loopback: requests that
smuggle or bend the protocol, slow bodies and reconnecting slowloris from
several addresses while a probe is answered within a second, the bound on
connections answered at accept, the bound per address, the file limit, and
listening on the addresses it prints.
Usage: web_hardening_test.py LAPBOARD-WEB"""
import html.parser
import json
import os
import random
import re
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import time

web = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="lapboard-web-hardening-")
servers = []

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, failures, finish  # noqa: E402
from harness import connect, exchange, read_text, start_web, stop, wait_until  # noqa: E402

# Thousands of client sockets below.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def start(directory, listen_host="127.0.0.1", options=(), file_limit=None):
    """Starts the server; returns (port, its output so far once listening)."""
    server = start_web(web, work, directory, *options, host=listen_host, file_limit=file_limit)
    servers.append(server.process)
    return server.port, read_text(server.log)


def statuses(data):
    return [int(m) for m in re.findall(rb"HTTP/1\.[01] (\d{3}) ", data)]


def picture_of_svg(svg, path, scale=8):
    """The QR code's modules (rectangles "Mx yhWv1h-Wz") as a PGM picture
    with a quiet border, for zbar."""
    size = int(re.search(r'viewBox="0 0 (\d+) ', svg).group(1))
    dark = [[False] * size for _ in range(size)]
    for x, y, w in re.findall(r"M(\d+) (\d+)h(\d+)v1h-\d+z", svg):
        for column in range(int(x), int(x) + int(w)):
            dark[int(y)][column] = True
    rows = []
    for row in dark:
        line = bytes(0 if d else 255 for d in row for _ in range(scale))
        rows.extend([line] * scale)
    with open(path, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (size * scale, size * scale) + b"".join(rows))


class Markup(html.parser.HTMLParser):
    """Every tag and attribute of a page, and the text of each table cell
    (by its class), list item, title and heading, as a browser would read them."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []
        self.texts = {}
        self.open = []

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        if tag in ("td", "li", "title", "h1"):
            self.open.append((tag, (dict(attrs).get("class") if tag == "td" else None) or tag, []))

    def handle_endtag(self, tag):
        if self.open and self.open[-1][0] == tag:
            _, name, parts = self.open.pop()
            self.texts.setdefault(name, []).append("".join(parts))

    def handle_data(self, data):
        if self.open:
            self.open[-1][2].append(data)


def get_status(port, path="/standings.json", host="127.0.0.1", timeout=1.0, source=None):
    request = ("GET %s HTTP/1.0\r\nHost: x\r\n\r\n" % path).encode()
    try:
        found = statuses(exchange(port, request, host=host, timeout=timeout, source=source))
    except OSError:
        return 0
    return found[0] if found else 0


try:
    race = os.path.join(work, "race")
    os.mkdir(race)
    with open(os.path.join(race, "kavrol.dat"), "w") as f:
        f.write("0%\na%Red Runners%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\n")
    port, _ = start(race)

    # Requests that bend the protocol: 400, the connection closed, and no
    # leftover byte answered as a second request.
    smuggled = b"GET /teams/61 HTTP/1.1\r\nHost: x\r\n\r\n"
    bent = [
        ("two differing Content-Lengths",
         b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 40\r\n\r\n" + smuggled),
        ("two differing Content-Lengths on a GET",
         b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 36\r\n\r\n" + smuggled),
        ("Content-Length beside Transfer-Encoding",
         b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled),
        ("HTTP/1.1 without Host", b"GET / HTTP/1.1\r\n\r\n" + smuggled),
        ("HTTP/1.1 with two Hosts", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + smuggled),
        ("HTTP/1.0 with two Hosts", b"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n"),
        ("a NUL in the path", b"GET /teams/61%00 HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled),
        ("a NUL further on", b"GET /standings.json%00.html HTTP/1.0\r\n\r\n"),
        ("a GET that announces a body", b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 36\r\n\r\n" + smuggled),
        ("a HEAD that announces a chunked body",
         b"HEAD / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled),
        ("a raw NUL byte in the path", b"GET /teams/61\x00.html HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled),
        ("a raw NUL byte in the query", b"GET /standings.json?a\x00b HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled),
        ("a space before a header's colon",
         b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length : 36\r\n\r\n" + smuggled),
        ("a space before the colon on a GET",
         b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length : 36\r\n\r\n" + smuggled),
        ("a tab before a header's colon", b"GET / HTTP/1.1\r\nHost\t: x\r\n\r\n" + smuggled),
        ("a bare CR ending a header",
         b"GET / HTTP/1.1\r\nHost: x\rContent-Length: 36\r\n\r\n" + smuggled),
        ("a bare CR inside a header's value", b"GET / HTTP/1.1\r\nHost: x\rx\r\n\r\n" + smuggled),
        ("a bare CR ending the request line", b"GET / HTTP/1.1\rHost: x\r\n\r\n" + smuggled),
    ]
    for what, raw in bent:
        check(what + ": 400 and closed, nothing more answered", [400], statuses(exchange(port, raw)))
    good = [
        ("HTTP/1.0 without Host", b"GET /standings.json HTTP/1.0\r\n\r\n", [200]),
        ("a GET with Content-Length 0", b"GET /standings.json HTTP/1.0\r\nContent-Length: 0\r\n\r\n", [200]),
        ("two equal Content-Lengths on a GET",
         b"GET /standings.json HTTP/1.0\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", [200]),
        ("two requests kept alive",
         b"GET /standings.json HTTP/1.1\r\nHost: x\r\n\r\nGET /teams/61 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         [200, 200]),
    ]
    for what, raw, expected in good:
        check(what + " is served", expected, statuses(exchange(port, raw)))

    # A GET announcing a body is refused before any of it arrives.
    s = connect("127.0.0.1", port)
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nx")
    began = time.monotonic()
    answer = s.recv(4096)
    check("a GET announcing a million bytes is answered 400 at once, unread", (True, True),
          (answer.startswith(b"HTTP/1.1 400"), time.monotonic() - began < 1.0))
    s.close()

    # Hostile names, categories and a race's name, escaped in everything
    # served: no markup of theirs reaches a page, and each reads back as itself.
    hostile = ['<a href="//evil.test/">Win</a><form action="//evil.test/">', "Tom & 'Jerry' <b>\"x\""]
    hostile_categories = ['<b class="evil">dames</b>', "x' onmouseover='evil()"]
    hostile_race = '</title><form action="//evil.test/"><b>Nacht & "Oost"'

    def journal_text(text):
        return "".join(c if "!" <= c <= "~" and c != "%" else "%%%02x" % ord(c) for c in text)
    names_race = os.path.join(work, "names")
    os.mkdir(names_race)
    with open(os.path.join(names_race, "kavrol.log"), "w") as f:
        f.write("2026-12-20T09:00:00.000Z\t-3600\ttable\t--\t2\t36000\tnew\t%s\n" % journal_text(hostile_race))
        for number, (key, name, category) in enumerate(zip(("61", "62"), hostile, hostile_categories)):
            f.write("2026-12-20T09:00:00.000Z\t-3600\tteam\t%s\t%d\t0\t99999\t0\t0\t%s\t%s\n" %
                    (key, number + 1, journal_text(name), journal_text(category)))
        f.write("2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n"
                "2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\n"
                "2026-12-20T10:11:00.000Z\t660\tlap\t62\t1\t660\n")
    with open(os.path.join(names_race, "kavrol.dat"), "w") as f:
        f.write("36000%%\na%%%s%%1%%600%%600%%600%%\nb%%%s%%1%%660%%660%%660%%\n" % tuple(hostile))
    names_port, _ = start(names_race)
    for path in ("/", "/board"):
        page = exchange(names_port, ("GET %s HTTP/1.0\r\n\r\n" % path).encode()).partition(b"\r\n\r\n")[2]
        markup = Markup()
        markup.feed(page.decode())
        injected = [t for t in markup.tags if t[0] in ("form", "b") or
                    any("evil" in (v or "") for v in t[1].values())]
        check("%s: no markup from a name" % path, [], injected)
        check("%s: the standings show each name as itself" % path, hostile,
              markup.texts.get("name"))
        check("%s: each category as itself, with the place in it" % path, [c + " 1" for c in hostile_categories],
              markup.texts.get("category"))
        check("%s: the race's name as itself in the title" % path, [hostile_race], markup.texts.get("title"))
        check("%s: and in the heading" % path, [hostile_race], markup.texts.get("h1"))
        if path == "/":
            ticker = "".join(markup.texts.get("li", []))
            check("/: the latest laps show each name as itself", [True, True], [n in ticker for n in hostile])
    data = json.loads(exchange(names_port, b"GET /standings.json HTTP/1.0\r\n\r\n").partition(b"\r\n\r\n")[2])
    team = json.loads(exchange(names_port, b"GET /teams/61 HTTP/1.0\r\n\r\n").partition(b"\r\n\r\n")[2])
    check("the JSON holds the names as they are", (hostile, hostile[::-1], [hostile[0]]),
          ([t["name"] for t in data["teams"]], [l["name"] for l in data["recentLaps"]],
           [t["name"] for t in team["teams"]]))
    check("the JSON holds the categories and the race's name as they are",
          (hostile_categories, [hostile_categories[0]], hostile_race),
          ([t["category"] for t in data["teams"]], [t["category"] for t in team["teams"]], data["raceName"]))

    # The bound: a connection beyond it is told 503 as soon as it is
    # accepted, before it sends a byte.
    bound_port, _ = start(race, options=["--max-connections", "3", "--request-timeout", "20"])
    held = [connect("127.0.0.1", bound_port) for _ in range(3)]
    time.sleep(0.3)
    late = connect("127.0.0.1", bound_port, timeout=1.0)
    try:
        answer = late.recv(4096)
    except socket.timeout:
        answer = b""
    check("beyond the bound: 503 at accept, before a byte is sent", [503], statuses(answer))
    late.close()
    for s in held:
        s.close()
    wait_until("the bound to free up", lambda: get_status(bound_port) == 200)

    # The bound per address: the fourth connection from one address is
    # refused at accept; another address is still served.
    per_port, _ = start(race, options=["--max-per-address", "3", "--request-timeout", "20"])
    held = [connect("127.0.0.1", per_port, source="127.0.0.2") for _ in range(3)]
    time.sleep(0.3)
    fourth = get_status(per_port, source="127.0.0.2")
    other = get_status(per_port, source="127.0.0.3")
    check("per address: the fourth is refused, another address served", (0, 200), (fourth, other))
    for s in held:
        s.close()

    # Slow bodies and reconnecting slowloris from several addresses, 2,100
    # of each, while a probe from another address is answered within 1 s.
    load_port, _ = start(race, options=["--request-timeout", "3"])
    body_sources = ["127.0.0.%d" % n for n in (11, 12, 13)]
    loris_sources = ["127.0.0.%d" % n for n in (21, 22, 23)]
    selector = selectors.DefaultSelector()
    pending = []  # (when, kind, source) of connections to open
    now = time.monotonic()
    for i in range(2100):
        pending.append((now + i * 0.0005, "body", body_sources[i % 3]))
        pending.append((now + i * 0.0005, "loris", loris_sources[i % 3]))
    attack = {}  # socket -> [kind, source, next byte time]
    opened = 0
    probes = []
    next_probe = now + 1.0
    end = now + 12.0
    while time.monotonic() < end:
        now = time.monotonic()
        pending.sort()
        while pending and pending[0][0] <= now and len(attack) < 4200:
            _, kind, source = pending.pop(0)
            s = socket.socket()
            s.setblocking(False)
            s.bind((source, 0))
            try:
                s.connect(("127.0.0.1", load_port))
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                pending.append((now + 1.0, kind, source))
                continue
            attack[s] = [kind, source, now, 0]
            selector.register(s, selectors.EVENT_READ)
            opened += 1
        for key, _ in selector.select(timeout=0.02):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                kind, source = attack[s][0], attack[s][1]
                selector.unregister(s)
                s.close()
                del attack[s]
                # Reconnects after a pause, bounded by the test's end.
                pending.append((now + random.uniform(1.0, 2.0), kind, source))
        for s, state in list(attack.items()):
            kind, _, due, sent = state
            if due > now:
                continue
            if sent == 0:
                text = (b"GET /standings.json HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n"
                        if kind == "body" else b"GET / HTTP/1.1\r\nHost: x\r\n")
            else:
                text = b"x" if kind == "body" else b"X-a: b\r\n"[sent % 8:sent % 8 + 1]
            try:
                s.send(text)
            except OSError:
                pass
            state[2] = now + 1.0
            state[3] = sent + 1
        if now >= next_probe:
            began = time.monotonic()
            status = get_status(load_port, timeout=1.0)
            probes.append((status, time.monotonic() - began))
            next_probe = time.monotonic() + 0.5
    for s in list(attack):
        selector.unregister(s)
        s.close()
    answered = [p for p in probes if p[0] == 200 and p[1] < 1.0]
    print("  %d attacking connections opened; probes: %s" %
          (opened, " ".join("%d/%.0fms" % (p[0], p[1] * 1000) for p in probes)))
    check("under slow bodies and slowloris every probe is answered within 1 s", (True, len(probes)),
          (len(probes) >= 15, len(answered)))

    # At the file limit the bound is lowered to fit and said in one line;
    # every client then gets an answer instead of hanging.
    limit_port, lines = start(race, options=["--request-timeout", "20"], file_limit=200)
    said = re.findall(r"hoogstens (\d+) verbindingen in plaats van 2000.*\(ulimit -n\)", lines)
    check("the file limit lowers the bound, in one line", True, len(said) == 1 and 0 < int(said[0]) < 200)
    clients = []
    hung = 0
    for i in range(220):
        try:
            s = connect("127.0.0.1", limit_port, timeout=1.0)
            s.sendall(b"GET /events HTTP/1.0\r\n\r\n")
            answer = s.recv(64)
            if not answer.startswith(b"HTTP/1.1 200") and not answer.startswith(b"HTTP/1.1 503") and answer:
                hung += 1
            clients.append(s)
        except socket.timeout:
            hung += 1
        except OSError:
            pass  # refused at accept: told at once
    check("at the file limit no client hangs without an answer", 0, hung)
    for s in clients:
        s.close()

    # Listening where it says: every printed address, and the QR code's,
    # is served; a loopback listen says phones cannot reach it.
    for listen_host, served, unserved in (("::", ["127.0.0.1", "::1"], []),
                                          ("0.0.0.0", ["127.0.0.1"], ["::1"]),
                                          ("127.0.0.1", ["127.0.0.1"], ["::1"]),
                                          ("::1", ["::1"], ["127.0.0.1"])):
        p, lines = start(race, listen_host=listen_host)
        check("listening on %s: served on %s, not on %s" % (listen_host, served, unserved),
              ([200] * len(served), [0] * len(unserved)),
              ([get_status(p, host=h) for h in served], [get_status(p, host=h) for h in unserved]))
        printed = re.findall(r"http://(\[[^\]]+\]|[0-9.]+):(\d+)/", lines)
        reached = [get_status(int(port_text), host=host.strip("[]")) for host, port_text in printed]
        check("listening on %s: every printed address answers" % listen_host, (True, [200] * len(printed)),
              (len(printed) > 0, reached))
        if shutil.which("zbarimg"):
            svg = exchange(p, b"GET /qr.svg HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", host=served[0]).partition(b"\r\n\r\n")[2]
            picture_of_svg(svg.decode(), os.path.join(work, "qr.pgm"))
            decoded = subprocess.run(["zbarimg", "-q", "--raw", os.path.join(work, "qr.pgm")], capture_output=True,
                                     text=True).stdout.strip()
            found = re.match(r"http://(\[[^\]]+\]|[0-9.]+):(\d+)/$", decoded)
            check("listening on %s: the QR code's address answers" % listen_host, 200,
                  get_status(int(found.group(2)), host=found.group(1).strip("[]")) if found else decoded)
        loopback = listen_host in ("127.0.0.1", "::1")
        check("listening on %s: %s that phones cannot reach it" % (listen_host, "says" if loopback else "does not say"),
              loopback, "telefoons kunnen hier niet bij" in lines)
    # A connection kept alive closes when the organiser guide says it does.
    readme = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "organiser.md")).read()
    said = re.search(r"connection kept\s+alive is closed after (\d+) s", readme)
    idle_port, _ = start(race)
    s = connect("127.0.0.1", idle_port, timeout=60)
    s.sendall(b"GET /standings.json HTTP/1.1\r\nHost: x\r\n\r\n")
    answer = s.recv(65536)
    began = time.monotonic()
    while s.recv(65536):
        pass
    idle = time.monotonic() - began
    s.close()
    check("a connection kept alive closes after the organiser guide's figure", (True, True),
          (answer.startswith(b"HTTP/1.1 200"), said is not None and abs(idle - int(said.group(1))) < 1.5))
except AssertionError as problem:
    failures.append(str(problem))
    print("FAILED: %s" % problem)
finally:
    stop(servers)
    shutil.rmtree(work, ignore_errors=True)

finish("all web hardening checks passed")
