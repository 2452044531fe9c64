#!/usr/bin/env python3
"""lapboard-web over real sockets on loopback: the event stream and its
reconnection, the fixed routes, bounded and slow requests, the connection
bound, stale standings and a server started before the race exists.
Usage: web_protocol_test.py LAPBOARD-WEB"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

web = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="lapboard-web-test-")
servers = []
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, failures, finish  # noqa: E402
from harness import LIBFAKETIME, get, get_json as standings, journal_line, replace, start_web, stop, wait_until  # noqa: E402
# The first race is dated 2026-12-20, ten in the morning for twelve hours:
# its server takes "now" from libfaketime, a quarter of an hour in.
IN_THAT_RACE = dict(os.environ, TZ="UTC", LD_PRELOAD=LIBFAKETIME,
                    FAKETIME="@2026-12-20 10:15:00", FAKETIME_DONT_FAKE_MONOTONIC="1")


def start(directory, *options, env=None):
    server = start_web(web, work, directory, *options, env=env)
    servers.append(server.process)
    return server.port


class Stream:
    """An event-stream client: HTTP/1.0, so the stream is the raw body."""

    def __init__(self, port, last_event_id=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        extra = "Last-Event-ID: %s\r\n" % last_event_id if last_event_id is not None else ""
        self.sock.sendall(("GET /events HTTP/1.0\r\nHost: 127.0.0.1\r\n%s\r\n" % extra).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.sock.recv(4096)
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        self.head = head.decode()

    def next_event(self, seconds=10.0):
        """The next event's fields; comments are returned as {"comment": ...}."""
        self.sock.settimeout(seconds)
        while b"\n\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the stream ended while waiting for an event")
            self.buffer += chunk
        block, _, self.buffer = self.buffer.partition(b"\n\n")
        fields = {}
        for line in block.decode().split("\n"):
            if line.startswith(":"):
                fields["comment"] = line[1:].strip()
            else:
                name, _, value = line.partition(": ")
                fields[name] = value
        return fields

    def next_data(self, seconds=10.0):
        while True:
            event = self.next_event(seconds)
            if "data" in event:
                return int(event["id"]), json.loads(event["data"])

    def close(self):
        self.sock.close()


try:
    race = os.path.join(work, "race")
    os.mkdir(race)

    # Started before the race directory holds any standings.
    port = start(race, env=IN_THAT_RACE)
    first = standings(port)
    check("no standings yet: the state says so", ("noStandings", True, []),
          (first["state"], first["stale"], first["teams"]))
    stream = Stream(port)
    check("the event stream's type", True, "content-type: text/event-stream" in stream.head.lower())
    event_id, data = stream.next_data()
    check("a new stream gets the current state at once", first["id"], event_id)

    prepared = "36000%\na%Red Runners%0%99999%0%0%\nb%Blue \x81ber%0%99999%0%0%\n"
    replace(race, "kavrol.dat", prepared)
    event_id, data = stream.next_data()
    check("the standings file appears: an event with its teams",
          (["Red Runners", "Blue \u00fcber"], False), ([t["name"] for t in data["teams"]], data["stale"]))

    # A lap: the journal line comes first, then the save.
    with open(os.path.join(race, "kavrol.log"), "a") as log:
        log.write(journal_line("2026-12-20T10:00:00.000Z", 0, "start", "--", 36000, "2026-12-20T10:00:00.000Z"))
        log.write(journal_line("2026-12-20T10:10:12.000Z", 612, "lap", "62", 1, 612))
    replace(race, "kavrol.dat", "36000%\nb%Blue \x81ber%1%612%612%612%\na%Red Runners%0%99999%0%0%\n")
    while True:
        event_id, data = stream.next_data()
        if data["teams"][0]["laps"] == 1:
            break
    blue = data["teams"][0]
    check("after a lap: the figures and the journal's last lap",
          {"place": 1, "key": "62", "name": "Blue \u00fcber", "laps": 1, "lastLap": 612, "fastestLap": 612,
           "slowestLap": 612, "averageLap": 612, "lastLapMark": 612, "category": None, "categoryPlace": None,
           "finished": False, "adjustLaps": 0, "withdrawn": False}, blue)
    check("a race without a table in its journal has no name", None, data["raceName"])
    check("the ticker holds the lap", [("Blue \u00fcber", 1, 612)],
          [(l["name"], l["laps"], l["lapTime"]) for l in data["recentLaps"]])
    check("the start instant comes from the journal", "2026-12-20T10:00:00.000Z", data["startInstant"])
    status, _, body = get(port, "/teams/62")
    team = json.loads(body)
    check("/teams/62: the team's laps from the journal", (200, [1], [612]),
          (status, [l["laps"] for l in team["laps"]], [l["lapTime"] for l in team["laps"]]))
    check("/teams/7A (no such key) is 404", 404, get(port, "/teams/7A")[0])

    # A correction takes the lap back: gone from the ticker and the last lap.
    with open(os.path.join(race, "kavrol.log"), "a") as log:
        log.write(journal_line("2026-12-20T10:21:00.000Z", 1260, "lap", "62", 2, 648))
    replace(race, "kavrol.dat", "36000%\nb%Blue \x81ber%2%612%648%1260%\na%Red Runners%0%99999%0%0%\n")
    while stream.next_data()[1]["teams"][0]["laps"] != 2:
        pass
    with open(os.path.join(race, "kavrol.log"), "a") as log:
        log.write(journal_line("2026-12-20T10:21:30.000Z", 1290, "correction", "--"))
        log.write(journal_line("2026-12-20T10:21:31.000Z", 1291, "undo", "62", 1, 648, 1260))
    replace(race, "kavrol.dat", "36000%\nb%Blue \x81ber%1%612%612%612%\na%Red Runners%0%99999%0%0%\n")
    while True:
        event_id, data = stream.next_data()
        if data["teams"][0]["laps"] == 1 and len(data["recentLaps"]) == 1:
            break
    check("after a correction: the lap taken back is gone, the one before is the last lap",
          (612, [(1, 612)]), (data["teams"][0]["lastLap"], [(l["laps"], l["lapTime"]) for l in data["recentLaps"]]))
    # A torn last line (a kill mid-append) is skipped.
    with open(os.path.join(race, "kavrol.log"), "a") as log:
        log.write("2026-12-20T10:22:00.000Z\t1320\tlap\t62\t2")
    time.sleep(0.5)
    check("a torn last journal line changes nothing", (1, 1),
          (standings(port)["teams"][0]["laps"], len(standings(port)["recentLaps"])))

    # Reconnection with Last-Event-ID: the current state at once.
    stream.close()
    event_id = standings(port)["id"]
    for last in (event_id - 1, event_id, 0):
        again = Stream(port, last_event_id=last)
        got_id, got = again.next_data(seconds=2)
        check("reconnecting with Last-Event-ID %d gives the current state at once" % last,
              (event_id, 1), (got_id, got["teams"][0]["laps"]))
        again.close()

    # Stale: a file that does not load keeps the last good standings.
    stream = Stream(port)
    stream.next_data()
    replace(race, "kavrol.dat", "36000%\nb%Blue%1x%612%612%612%\n")
    _, data = stream.next_data()
    check("a refused file marks the standings stale, with the loader's reason",
          (True, "kavrol.dat regel 2: ronden is geen getal", 1), (data["stale"], data["problem"],
                                                                 data["teams"][0]["laps"]))
    status, _, page = get(port, "/")
    check("the page says it is stale", True, b"Verouderd" in page and b'id="stale" class="stale">' in page)
    replace(race, "kavrol.dat", "36000%\nb%Blue \x81ber%2%612%700%1312%\na%Red Runners%0%99999%0%0%\n")
    _, data = stream.next_data()
    check("a good file again clears the mark", (False, None, 2), (data["stale"], data["problem"],
                                                                  data["teams"][0]["laps"]))
    stream.close()

    # Methods and routes.
    for method in ("POST", "PUT", "DELETE", "OPTIONS", "PATCH"):
        status, headers, _ = get(port, "/", method=method, extra="Content-Length: 0\r\n")
        check("%s is 405 with Allow" % method, (405, "GET, HEAD"), (status, headers.get("allow")))
    status, _, _ = get(port, "/", method="POST", extra="Content-Length: 100000000\r\n")
    check("POST announcing a huge body is refused without waiting for it", 405, status)
    status, headers, body = get(port, "/standings.json", method="HEAD")
    check("HEAD: the headers without the body", (200, "application/json", b""),
          (status, headers.get("content-type"), body))
    for path in ("/kavrol.dat", "/../kavrol.dat", "/teams/../kavrol.dat", "/%2e%2e/kavrol.dat",
                 "/board/../kavrol.dat", "//etc/passwd", "/teams/6", "/teams/622", "/index.html", "/events/x"):
        status, _, body = get(port, path)
        check("%s is 404 and shows no file" % path, (404, False), (status, b"Blue" in body or b"root:" in body))
    for path, kind in (("/", "text/html"), ("/board", "text/html"), ("/live.js", "text/javascript"),
                       ("/qr.svg", "image/svg+xml")):
        status, headers, body = get(port, path)
        check("%s is served as %s" % (path, kind), (200, True), (status, headers.get("content-type", "").startswith(kind)))

    # Bounded requests: huge headers, too many headers; others still served.
    status, _, _ = get(port, "/", extra="X-Big: %s\r\n" % ("a" * 20000))
    # 0: the server closed before its answer could be read back.
    check("an oversized request is refused", True, status in (0, 413, 414, 431))
    status, _, _ = get(port, "/", extra="".join("X-H%d: v\r\n" % i for i in range(100)))
    check("a request with too many headers is refused", 431, status)
    check("and the server goes on", 200, get(port, "/standings.json")[0])

    # Nothing was written in the race directory.
    check("the server wrote nothing in the race directory", ["kavrol.dat", "kavrol.log"], sorted(os.listdir(race)))

    # A slow client: one byte a second is dropped; others are still served.
    slow_port = start(race, "--request-timeout", "3")
    slow = socket.create_connection(("127.0.0.1", slow_port), timeout=1)
    text = b"GET /standings.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 100
    dropped = False
    served_meanwhile = 0
    deadline = time.monotonic() + 15
    for byte in text:
        if time.monotonic() > deadline:
            break
        try:
            slow.sendall(bytes([byte]))
            slow.settimeout(1.0)
            if slow.recv(1024) == b"":
                dropped = True
                break
        except socket.timeout:
            pass
        except OSError:
            dropped = True
            break
        if get(slow_port, "/standings.json")[0] == 200:
            served_meanwhile += 1
    slow.close()
    check("a client sending one byte a second is dropped", True, dropped)
    check("others are served meanwhile", True, served_meanwhile >= 2)

    # The connection bound: beyond it, 503.
    bound_port = start(race, "--max-connections", "4")
    streams = [Stream(bound_port) for _ in range(4)]
    for s in streams:
        s.next_data()
    status, headers, _ = get(bound_port, "/standings.json")
    check("beyond the connection bound: 503", 503, status)
    for s in streams:
        s.close()
    wait_until("the closed streams to be noticed (keep-alive or next request)",
               lambda: get(bound_port, "/standings.json")[0] == 200, seconds=20)
    print("ok: served again once the streams are gone")

    # The fan-out: many streams at once, over HTTP/1.1 and 1.0, each gets
    # every state whole and in order; a reader that stalls until its socket
    # is full later reads whole states only, up to the newest, and holds the
    # others up in nothing.
    fan = os.path.join(work, "fan")
    os.mkdir(fan)
    teams = [(chr(97 + i), "Team %02d met een lange naam" % i) for i in range(26)]

    def fan_standings(round_number):
        return "36000%\n" + "".join("%s%%%s%%%d%%600%%700%%%d%%\n" % (k, n, round_number, 650 * round_number)
                                    for k, n in teams)
    replace(fan, "kavrol.dat", fan_standings(1))
    fan_port = start(fan, "--max-per-address", "0")
    import selectors
    selector = selectors.DefaultSelector()
    readers = {}
    for i in range(600):
        s = socket.create_connection(("127.0.0.1", fan_port), timeout=10)
        s.sendall(("GET /events HTTP/1.%d\r\nHost: 127.0.0.1\r\n\r\n" % (i % 2)).encode())
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ)
        readers[s] = b""
    stalled = socket.socket()
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.connect(("127.0.0.1", fan_port))
    stalled.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")

    def drain(seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for key, _ in selector.select(timeout=0.05):
                try:
                    data = key.fileobj.recv(1 << 20)
                except BlockingIOError:
                    continue
                readers[key.fileobj] += data

    def laps_seen(raw):
        """The laps of Team 00 in each event, in order; None for a torn or foreign one."""
        head, _, body = raw.partition(b"\r\n\r\n")
        events = body.split(b"\n\n")
        seen = []
        for block in events[:-1]:
            lines = [l for l in block.split(b"\n") if l and not l.startswith(b"retry:") and not l.startswith(b":")]
            if not lines:
                continue
            try:
                ids = [int(l[4:]) for l in lines if l.startswith(b"id: ")]
                data = json.loads([l for l in lines if l.startswith(b"data: ")][0][6:])
                seen.append(data["teams"][0]["laps"] if len(lines) == 2 and ids == [data["id"]] else None)
            except (ValueError, IndexError):
                seen.append(None)
        return head.startswith(b"HTTP/1.1 200"), b"chunked" in head.lower(), seen
    def drain_until(what, done, seconds=30.0):
        deadline = time.monotonic() + seconds
        while not all(done(raw) for raw in readers.values()):
            if time.monotonic() > deadline:
                print("gave up after %.0f s waiting for %s" % (seconds, what))
                return
            drain(0.05)
    drain_until("every stream's first state", lambda raw: laps_seen(raw)[2] != [])
    rounds = list(range(2, 42))
    for r in rounds:
        replace(fan, "kavrol.dat", fan_standings(r))
        drain(0.05)
    newest = b'"laps":%d,' % rounds[-1]
    drain_until("the newest state on every stream",
                lambda raw: raw.endswith(b"\n\n") and newest in raw[:-2].rpartition(b"\n\n")[2])
    results = [laps_seen(raw) for raw in readers.values()]
    check("600 streams: every one answered 200, none chunked", (600, 0),
          (sum(1 for ok, _, _ in results if ok), sum(1 for _, chunked, _ in results if chunked)))
    # A loaded machine may fold two saves into one state: then every stream skips it.
    check("600 streams: each had whole states only, in order, from the first to the newest", [True] * 600,
          [None not in seen and seen == sorted(set(seen)) and seen[:1] == [1] and seen[-1:] == [rounds[-1]]
           for _, _, seen in results])
    check("600 streams: all had the same states, most of the saves", (1, True),
          (len(set(tuple(seen) for _, _, seen in results)), len(results[0][2]) > len(rounds) // 2))
    stalled.settimeout(5)
    raw = b""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            chunk = stalled.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        raw += chunk
        if raw.endswith(b"\n\n") and laps_seen(raw)[2][-1:] == [rounds[-1]]:
            break
    ok, chunked, seen = laps_seen(raw)
    check("the stalled reader reads whole states only, in order, up to the newest",
          (True, False, [], True, rounds[-1]),
          (ok, chunked, [x for x in seen if x is None], None not in seen and seen == sorted(seen),
           seen[-1] if seen else None))
    check("and it was held back: it skipped states", True, len(seen) < len(rounds) + 1)
    stalled.close()
    for s in readers:
        s.close()
    wait_until("the closed streams to end", lambda: get(fan_port, "/standings.json")[0] == 200)

    # An address too long for any QR code: an error, not an empty picture.
    long_port = start(race, "--url", "http://" + "x" * 3000 + "/")
    status, _, body = get(long_port, "/qr.svg")
    check("/qr.svg for an address no QR code holds is 500 with the reason", (500, True),
          (status, b"QR-code" in body))

    # After the end: a team whose lap after the end has counted is marked in,
    # one still out is not (the race started 12 hours 10 minutes ago).
    ended = os.path.join(work, "ended")
    os.mkdir(ended)
    start_at = int(time.time()) - (12 * 3600 + 600)
    start_text = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(start_at))
    local = time.localtime(start_at)
    time_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec
    with open(os.path.join(ended, "kavrol.log"), "w") as log:
        log.write(journal_line(start_text, 0, "start", "--", time_of_day, start_text))
    replace(ended, "kavrol.dat", "%d%%\na%%In%%40%%600%%700%%43250%%\nb%%Still out%%39%%600%%700%%43100%%\n" % time_of_day)
    ended_port = start(ended)
    status, _, body = get(ended_port, "/")
    page = body.decode("utf-8")
    check("after the end: the team whose last lap is in is marked, the other not", (200, True, True),
          (status, '<tr class="team binnen" data-key="61">' in page, '<tr class="team" data-key="62">' in page))
    status, _, body = get(ended_port, "/board")
    check("after the end: the board page marks it too", True, '<tr class="team binnen" data-key="61">' in body.decode())
    check("after the end: the JSON says which team is finished", [("In", True), ("Still out", False)],
          [(t["name"], t["finished"]) for t in standings(ended_port)["teams"]])

    # The finish closing is news of its own: no file changes, yet an event
    # says the team still out is finished (the finish closes 5 s from now).
    closing = os.path.join(work, "closing")
    os.mkdir(closing)
    closing_at = int(time.time()) - (12 * 3600 + 3600 - 5)
    closing_text = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(closing_at))
    local = time.localtime(closing_at)
    closing_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec
    with open(os.path.join(closing, "kavrol.log"), "w") as log:
        log.write(journal_line(closing_text, 0, "start", "--", closing_day, closing_text))
    replace(closing, "kavrol.dat",
            "%d%%\na%%In%%40%%600%%700%%43250%%\nb%%Still out%%39%%600%%700%%43100%%\n" % closing_day)
    closing_stream = Stream(start(closing))
    _, data = closing_stream.next_data()
    check("before the finish closes: one team in", [True, False], [t["finished"] for t in data["teams"]])
    finished = None
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        try:
            _, data = closing_stream.next_data(seconds=max(0.1, deadline - time.monotonic()))
        except socket.timeout:
            break
        finished = [t["finished"] for t in data["teams"]]
        if finished == [True, True]:
            break
    check("the finish closes: an event finishes every team, no file touched", [True, True], finished)
    closing_stream.close()

    # Categories and the race's name, from the journal's table: the JSON,
    # the team's route and both pages.
    named = os.path.join(work, "named")
    os.mkdir(named)
    with open(os.path.join(named, "kavrol.log"), "w") as log:
        log.write(journal_line("2026-12-20T08:00:00.000Z", -7200, "table", "--", 4, 36000, "new",
                               "Nacht%20van%20%9atrecht"))
        for number, (key, name, category) in enumerate([("61", "Red", "dames"), ("62", "Blue", "h%81ren"),
                                                        ("63", "Green", "dames"), ("64", "White", None)]):
            log.write(journal_line("2026-12-20T08:00:00.000Z", -7200, "team", key, number + 1, 0, 99999, 0, 0,
                                   *([name] + ([category] if category else []))))
        log.write(journal_line("2026-12-20T08:00:00.000Z", -7200, "start", "--", 36000, "2026-12-20T10:00:00.000Z",
                               "plan"))
        log.write(journal_line("2026-12-20T10:10:00.000Z", 600, "lap", "63", 1, 600, 3))
    replace(named, "kavrol.dat", "36000%\nc%Green%1%600%600%600%\na%Red%0%99999%0%0%\nb%Blue%0%99999%0%0%\n"
                                 "d%White%0%99999%0%0%\n")
    named_port = start(named)
    data = standings(named_port)
    check("the race's name and each team's category and place in it",
          ("Nacht van \u00dctrecht", [("Green", "dames", 1), ("Red", "dames", 2), ("Blue", "h\u00fcren", 1),
                                      ("White", None, None)]),
          (data["raceName"], [(t["name"], t["category"], t["categoryPlace"]) for t in data["teams"]]))
    status, _, body = get(named_port, "/teams/62")
    check("/teams/62 gives the team's category", (200, ["h\u00fcren"]),
          (status, [t["category"] for t in json.loads(body)["teams"]]))
    for path, title in (("/", "Nacht van \u00dctrecht"), ("/board", "Nacht van \u00dctrecht")):
        page = get(named_port, path)[2].decode("utf-8")
        check("%s: the race's name is the title and the heading, the category place beside the name" % path,
              (True, True, True, True),
              ("<title>%s</title>" % title in page, '<h1 id="raceName"' in page and ">%s</h1>" % title in page,
               '<td class="name">Red</td><td class="category">dames 2</td>' in page,
               '<td class="name">White</td><td class="category"></td>' in page))
    page = get(port, "/")[2].decode("utf-8")
    check("a race without categories: no category cells, the heading hidden, the page's own title",
          (False, True, True), ('<td class="category"' in page, '<th class="category" hidden>' in page,
                                "<title>Live stand</title>" in page))

    # --help, --version, unknown options.
    check("--version", True, subprocess.run([web, "--version"], capture_output=True, text=True).stdout
          .startswith("lapboard-web "))
    check("--help", 0, subprocess.run([web, "--help"], capture_output=True).returncode)
    for bad in (["--nonsense"], ["--listen", "nowhere"], ["--listen"], ["--max-connections", "0"]):
        result = subprocess.run([web] + bad, capture_output=True, text=True)
        check("%s is refused with status 2" % " ".join(bad), (2, True), (result.returncode, "lapboard-web" in result.stderr))
except AssertionError as problem:
    failures.append(str(problem))
    print("FAILED: %s" % problem)
finally:
    stop(servers)
    shutil.rmtree(work, ignore_errors=True)

finish("all web protocol checks passed")
