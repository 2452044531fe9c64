#!/usr/bin/env python3
"""lapboard-web's bounds against many clients, in a network namespace of the
test's own with addresses of its own: the bound per client counts an IPv4
address or an IPv6 /64 (an IPv4 client of a dual-stack socket by its own
address); a full server makes room for a new client by closing the
connection that waited longest, or the oldest stream; and a stream's
lifetime ends it, its client reopening it with Last-Event-ID gets the newest
state at once.
Usage: web_crowd_test.py LAPBOARD-WEB"""
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# Into a namespace of its own, with its own loopback and addresses.
if os.environ.get("LAPBOARD_CROWD_NETNS") != "1":
    if not shutil.which("unshare"):
        print("FAILED: unshare is missing (util-linux)")
        sys.exit(1)
    result = subprocess.run(["unshare", "--net", "--", sys.executable] + sys.argv,
                            env=dict(os.environ, LAPBOARD_CROWD_NETNS="1"))
    sys.exit(result.returncode)

web = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="lapboard-web-crowd-")
servers = []

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, failures, finish  # noqa: E402
from harness import connect, exchange, start_web, stop, wait_until  # noqa: E402

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

ONE_HOST = ["2001:db8:5::%x" % n for n in range(1, 8)]  # one /64, as one host may hold
OTHER_HOST = "2001:db8:6::1"
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
for address in ONE_HOST + [OTHER_HOST]:
    subprocess.run(["ip", "-6", "addr", "add", address + "/64", "dev", "lo", "nodad"], check=True)


def start(options):
    server = start_web(web, work, race, *options, host="::")
    servers.append(server.process)
    return server.port


def status_of(answer):
    return int(answer[9:12]) if answer.startswith(b"HTTP/1.") else 0


def get_status(port, source, host="::1"):
    if ":" not in source:
        host = "127.0.0.1"
    try:
        return status_of(exchange(port, b"GET /standings.json HTTP/1.0\r\n\r\n", host=host, timeout=3, source=source))
    except OSError:
        return 0


def hold(port, source, kind):
    """A connection that holds a slot: an idle one, a request still coming
    (slowloris), or an event stream (read up to its first event)."""
    s = connect("::1" if ":" in source else "127.0.0.1", port, timeout=5, source=source)
    if kind == "slowloris":
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-a: b\r\n")
    elif kind == "stream":
        s.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
        data = b""
        while b"\ndata: " not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        if status_of(data) != 200:
            raise AssertionError("a stream to hold a slot was answered %r" % data[:40])
    return s


def closed_by_server(s, seconds=15):
    """Whether the server closes `s` within `seconds` (reads to the close;
    keep-alive texts on a stream do not count)."""
    deadline = time.monotonic() + seconds
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            s.settimeout(left)
            if not s.recv(65536):
                return True
    except socket.timeout:
        return False
    except OSError:
        return True


try:
    race = os.path.join(work, "race")
    os.mkdir(race)
    with open(os.path.join(race, "kavrol.dat"), "w") as f:
        f.write("0%\na%Red Runners%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\n")

    # The bound per client: 3 held, a fourth from the same client refused at
    # accept (no answer), another client served.
    port = start(["--max-per-address", "3", "--request-timeout", "60"])
    cases = [
        ("one IPv6 /64, three of its addresses held", ONE_HOST[0:3], ONE_HOST[3], 0),
        ("one IPv6 /64 held, another /64", ONE_HOST[0:3], OTHER_HOST, 200),
        ("one IPv6 /64 held, an IPv4 client", ONE_HOST[0:3], "127.0.0.9", 200),
        ("one IPv4 address held", ["127.0.0.5"] * 3, "127.0.0.5", 0),
        ("one IPv4 address held, the next address", ["127.0.0.5"] * 3, "127.0.0.6", 200),
        ("one IPv4 address held, an IPv6 client", ["127.0.0.5"] * 3, OTHER_HOST, 200),
    ]
    for what, held_from, probe_from, expected in cases:
        held = [hold(port, source, "idle") for source in held_from]
        check("per client: %s: %s" % (what, "refused" if expected == 0 else "served"), expected,
              get_status(port, probe_from))
        for s in held:
            s.close()
        wait_until("the held connections to be let go", lambda: get_status(port, held_from[0]) == 200)

    # A full server: a newcomer is served once a connection is old enough to
    # go (a request awaited 2 s, a stream open a tenth of its lifetime), and
    # the one closed for it is the one that waited longest for a request,
    # else the oldest stream. Until then, 503.
    for kind in ("stream", "slowloris", "idle"):
        port = start(["--max-connections", "10", "--max-per-address", "0", "--request-timeout", "60",
                      "--stream-lifetime", "20"])
        held = [hold(port, "127.0.1.%d" % (n + 1), kind) for n in range(10)]
        check("full of young %s connections: a newcomer is answered 503" % kind, 503, get_status(port, "127.0.2.1"))
        served = wait_until("full of %s connections: a newcomer served" % kind,
                            lambda: get_status(port, "127.0.2.1") == 200, seconds=15, step=0.2)
        check("full of %s connections: a new client is served" % kind, True, served)
        check("full of %s connections: the oldest was closed for it" % kind, True, closed_by_server(held[0]))
        for s in held[1:]:
            s.setblocking(False)
            try:
                gone = s.recv(1, socket.MSG_PEEK) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            if gone:
                check("full of %s connections: only the oldest was closed" % kind, None, held.index(s))
        for s in held:
            s.close()
    # Streams and slow requests together: a slow request goes before a stream.
    port = start(["--max-connections", "4", "--max-per-address", "0", "--request-timeout", "60",
                  "--stream-lifetime", "20"])
    held = [hold(port, "127.0.3.1", "stream"), hold(port, "127.0.3.2", "stream"),
            hold(port, "127.0.3.3", "slowloris"), hold(port, "127.0.3.4", "stream")]
    check("full of streams and a slow request: a new client is served", True, wait_until(
        "a newcomer served", lambda: get_status(port, "127.0.2.1") == 200, seconds=15, step=0.2))
    check("full of streams and a slow request: the slow request was closed, not the oldest stream", True,
          closed_by_server(held[2]))
    for s in held:
        s.close()

    # Many addresses, as a crowd attacks: 42 of them, each below its bound,
    # fill the server with slow requests; every probe is still served.
    port = start(["--max-connections", "200", "--request-timeout", "60"])
    attack = []
    for n in range(420):
        try:
            attack.append(hold(port, "127.0.%d.%d" % (10 + n % 42, 1 + n // 42), "slowloris"))
        except OSError:
            pass
    wait_until("a first probe served", lambda: get_status(port, "127.0.99.100") == 200, seconds=15, step=0.2)
    probes = [get_status(port, "127.0.99.%d" % (n + 1)) for n in range(20)]
    check("42 addresses of slow requests over the bound: every probe served", [200] * 20, probes)
    for s in attack:
        s.close()

    # A stream's lifetime: closed by the server, and reopened with
    # Last-Event-ID it gets the newest state at once.
    port = start(["--stream-lifetime", "2"])
    s = connect("127.0.0.1", port, timeout=5)
    s.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
    first = b""
    while b"\ndata: " not in first or not first.endswith(b"\n\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        first += chunk
    last_id = first.split(b"\nid: ")[1].split(b"\n")[0].decode() if b"\nid: " in first else ""
    check("a stream past its lifetime is closed by the server", True, closed_by_server(s, seconds=20))
    s.close()
    again = exchange(port, ("GET /events HTTP/1.1\r\nHost: x\r\nLast-Event-ID: %s\r\n\r\n" % last_id).encode(),
                     timeout=1)
    check("reopened with Last-Event-ID, the newest state at once", (200, True),
          (status_of(again), b"\ndata: {" in again))
    port = start(["--stream-lifetime", "0"])
    s = hold(port, "127.0.0.1", "stream")
    check("with no lifetime a stream stays open", False, closed_by_server(s, seconds=4))
    s.close()
except AssertionError as problem:
    failures.append(str(problem))
    print("FAILED: %s" % problem)
finally:
    stop(servers)
    shutil.rmtree(work, ignore_errors=True)

finish("all crowd checks passed")
