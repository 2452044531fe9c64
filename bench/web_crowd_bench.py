#!/usr/bin/env python3
"""lapboard-web for a hall and for a crowd online, on loopback, in one run:
  - direct: --max-connections streams (2,000 by default) from 40 loopback
    addresses; from a key on the headless scoreboard to the last stream's
    event; the server's memory;
  - through nginx with nchan (packaging/nginx-lapboard.conf itself, ports
    and cache moved): SUBSCRIBERS subscribers of /events; from a key to the
    last subscriber's event; lapboard-web's CPU per event at 100 subscribers
    and at SUBSCRIBERS;
  - /standings.json with wrk at 2 and at 8 threads, the same settings on both
    sides: through the shipped configuration against nginx serving the same
    bytes as a static file, and lapboard-web direct against one nginx worker.
Everything stops by itself; the clients are bounded in count and time.
With --direct-only, the first part alone.
Usage: web_crowd_bench.py [--direct-only] LAPBOARD LAPBOARD-WEB NGINX-CONF [SUBSCRIBERS] [KEYS]"""
import multiprocessing
import os
import re
import resource
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

direct_only = "--direct-only" in sys.argv
if direct_only:
    sys.argv.remove("--direct-only")
lapboard = os.path.abspath(sys.argv[1])
web = os.path.abspath(sys.argv[2])
shipped = os.path.abspath(sys.argv[3])
subscriber_count = int(sys.argv[4]) if len(sys.argv) > 4 else 10000
key_count = int(sys.argv[5]) if len(sys.argv) > 5 else 30
stream_count = 2000  # lapboard-web's default --max-connections
client_processes = 12
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
work = tempfile.mkdtemp(prefix="lapboard-crowd-")
race = os.path.join(work, "race")
os.mkdir(race)
processes = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, condition, seconds=30.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def answers(url):
    try:
        return urllib.request.urlopen(url, timeout=1).status == 200
    except OSError:
        return False


# Thirty teams an hour into the race, each on its own key.
local = time.localtime(int(time.time()) - 3600)
start_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec
keys = [chr(97 + i) for i in range(26)] + list("0123")
with open(os.path.join(race, "kavrol.dat"), "w") as f:
    f.write("%d%%\n" % start_of_day + "".join("%s%%Team %s%%10%%%d%%%d%%%d%%\n" % (k, k, 300 + i, 400 + i, 3000 + i)
                                           for i, k in enumerate(keys)))


def subscriber(port, count, sources, path, ready, control, results):
    """Opens `count` streams and notes when each receives each state (the
    JSON's own "id", the same through either path)."""
    selector = selectors.DefaultSelector()
    buffers = {}
    index = {}
    for i in range(count):
        s = socket.socket()
        s.bind((sources[i % len(sources)], 0))
        s.connect(("127.0.0.1", port))
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n" % path).encode())
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ)
        buffers[s] = b""
        index[s] = i
    seen = set()
    received = []  # (state id, monotonic time, stream)
    pattern = re.compile(rb'data: \{"format":1,"id":(\d+)')
    while True:
        if control.poll() and control.recv() == "stop":
            break
        for key, _ in selector.select(timeout=0.05):
            s = key.fileobj
            try:
                data = s.recv(262144)
            except BlockingIOError:
                continue
            if not data:
                selector.unregister(s)
                continue
            moment = time.monotonic()
            text = buffers[s] + data
            cut = text.rfind(b"\n\n")
            if cut >= 0:
                for match in pattern.finditer(text[:cut]):
                    received.append((int(match.group(1)), moment, index[s]))
                    seen.add(s)
                text = text[cut + 2:]
            buffers[s] = text
        if ready is not None and len(seen) == count:
            ready.send("ready")
            ready = None
    results.send(received)


def open_subscribers(port, count, path, sources):
    clients = []
    for i in range(client_processes):
        share = count // client_processes + (1 if i < count % client_processes else 0)
        if share == 0:
            continue
        pipes = [multiprocessing.Pipe() for _ in range(3)]
        p = multiprocessing.Process(target=subscriber, args=(port, share, sources, path, pipes[0][1], pipes[1][1],
                                                             pipes[2][1]))
        p.daemon = True
        p.start()
        clients.append((p, pipes[0][0], pipes[1][0], pipes[2][0]))
    for _, ready, _, _ in clients:
        if not ready.poll(120):
            raise SystemExit("the streams did not all open")
        ready.recv()
    return clients


def close_subscribers(clients):
    received = []
    for n, (p, _, control, results) in enumerate(clients):
        control.send("stop")
        received.extend((state, moment, (n, i)) for state, moment, i in results.recv())
        p.join(timeout=20)
    return received


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def state_id(url):
    import json
    return json.load(urllib.request.urlopen(url, timeout=5))["id"]


server = None
keys_pressed = 0  # across rounds: a team's key again only after the guard


def press_keys(count, id_url):
    """Keys on the headless scoreboard, each team again only after the
    10-second guard. Returns {state id: moment of its key}."""
    board = subprocess.Popen([lapboard], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=race,
                             env=dict(os.environ, LAPBOARD_FRONTEND="headless"))
    time.sleep(1.5)
    pressed = {}
    global keys_pressed
    for _ in range(count):
        i = keys_pressed
        keys_pressed += 1
        before = state_id(id_url)
        moment = time.monotonic()
        board.stdin.write(keys[i % len(keys)].encode())
        board.stdin.flush()
        # Asked after the key's states are out, so that asking adds no load.
        time.sleep(0.4)
        now_id = state_id(id_url)
        if now_id == before:
            raise SystemExit("no new state within 0.4 s of a key")
        # The key's own state, and any made with it (the journal's line first).
        for n in range(before + 1, now_id + 1):
            pressed[n] = moment
    board.stdin.close()
    board.wait(timeout=10)
    return pressed


def last_delivery(pressed, received, count):
    """Per key: when the last stream had a state of that key (its first to
    arrive there), in ms after the key; and the streams that had none."""
    first = {}  # (key moment, stream) -> first arrival
    for state, moment, stream in received:
        if state in pressed:
            slot = (pressed[state], stream)
            if slot not in first or moment < first[slot]:
                first[slot] = moment
    lasts, missing = [], 0
    for key_moment in sorted(set(pressed.values())):
        moments = [m for (k, _), m in first.items() if k == key_moment]
        missing += count - len(moments)
        if moments:
            lasts.append(1000 * (max(moments) - key_moment))
    return lasts, missing


def wrk(url, threads, connections=64):
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d3s", url], capture_output=True, text=True,
                         timeout=60).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def best_of(urls, threads, runs=5, connections=64):
    """Each URL's best of `runs` wrk runs, taken in turn, so that other work
    on the machine slows both sides alike and a slowed run does not count."""
    best = [0.0] * len(urls)
    for _ in range(runs):
        for i, url in enumerate(urls):
            best[i] = max(best[i], wrk(url, threads, connections))
    return best


def nginx_conf(prefix, workers, body):
    os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(("load_module /usr/lib/nginx/modules/ngx_nchan_module.so;\n%sdaemon off; worker_processes %s;\n"
                 "worker_rlimit_nofile 40000; pid %s/nginx.pid; error_log %s/logs/error.log;\n"
                 "events { worker_connections 20000; }\n"
                 "http { access_log off; include /etc/nginx/mime.types;\n"
                 "  client_body_temp_path %s/b; proxy_temp_path %s/p; fastcgi_temp_path %s/f;\n"
                 "  uwsgi_temp_path %s/u; scgi_temp_path %s/s;\n%s}\n") %
                ("user root; " if os.geteuid() == 0 else "", workers, prefix, prefix, prefix, prefix, prefix, prefix,
                 prefix, body))
    p = subprocess.Popen(["nginx", "-p", prefix, "-e", os.path.join(prefix, "logs/error.log"), "-c", conf])
    processes.append(p)
    return p


try:
    sources = ["127.0.0.%d" % (10 + n) for n in range(40)]
    # Direct: the default bound of streams.
    port = free_port()
    server = subprocess.Popen([web, "--listen", "127.0.0.1:%d" % port, "--dir", race],
                              stdout=open(os.path.join(work, "web-direct.txt"), "w"), stderr=subprocess.STDOUT)
    processes.append(server)
    wait_until("lapboard-web", lambda: answers("http://127.0.0.1:%d/standings.json" % port))
    idle_rss = int(re.search(r"VmRSS:\s+(\d+)", open("/proc/%d/status" % server.pid).read()).group(1))
    # One connection stays free for the ids the keys make.
    clients = open_subscribers(port, stream_count - 1, "/events", sources)
    pressed = press_keys(key_count, "http://127.0.0.1:%d/standings.json" % port)
    time.sleep(1)
    peak = int(re.search(r"VmHWM:\s+(\d+)", open("/proc/%d/status" % server.pid).read()).group(1))
    lasts, missing = last_delivery(pressed, close_subscribers(clients), stream_count - 1)
    print("direct, %d streams (the bound, less the one asking for ids): key to the last stream's event: "
          "median %.1f ms, p99 %.1f ms, max %.1f ms (%d keys, %d missing)" %
          (stream_count - 1, statistics.median(lasts), quantile(lasts, 0.99), max(lasts), len(lasts), missing))
    print("direct, server memory: %.1f MiB idle, peak %.1f MiB with the streams" % (idle_rss / 1024, peak / 1024))
    if direct_only:
        raise SystemExit(0)

    # The shipped configuration, its ports and cache moved, with nchan.
    nginx_port, publisher_port = free_port(), free_port()
    shipped_prefix = os.path.join(work, "nginx-shipped")
    os.makedirs(os.path.join(shipped_prefix, "cache"))
    text = open(shipped).read()
    for old, new in (("listen 80;", "listen 127.0.0.1:%d;" % nginx_port), ("listen [::]:80;", ""),
                     ("listen 127.0.0.1:8081;", "listen 127.0.0.1:%d;" % publisher_port),
                     ("server 127.0.0.1:8080;", "server 127.0.0.1:%d;" % port),
                     ("/var/cache/nginx/lapboard", os.path.join(shipped_prefix, "cache"))):
        text = text.replace(old, new)
    with open(os.path.join(shipped_prefix, "lapboard.conf"), "w") as f:
        f.write(text)
    server.terminate()
    server.wait()
    nginx = nginx_conf(shipped_prefix, "auto", "include %s/lapboard.conf;\n" % shipped_prefix)
    wait_until("nginx", lambda: subprocess.run(["curl", "-s", "-o", "/dev/null", "http://127.0.0.1:%d/" %
                                                publisher_port]).returncode == 0)
    server = subprocess.Popen([web, "--listen", "127.0.0.1:%d" % port, "--dir", race, "--publish",
                               "http://127.0.0.1:%d/pub" % publisher_port],
                              stdout=open(os.path.join(work, "web-published.txt"), "w"), stderr=subprocess.STDOUT)
    processes.append(server)
    wait_until("lapboard-web", lambda: answers("http://127.0.0.1:%d/standings.json" % port))
    direct_url = "http://127.0.0.1:%d/standings.json" % port
    cpu = {}
    for count in (100, subscriber_count):
        clients = open_subscribers(nginx_port, count, "/events", sources)
        before = cpu_seconds(server.pid)
        pressed = press_keys(key_count, direct_url)
        used = cpu_seconds(server.pid) - before
        time.sleep(1)
        lasts, missing = last_delivery(pressed, close_subscribers(clients), count)
        cpu[count] = 1000 * used / len(pressed)
        print("through nginx+nchan, %d subscribers: key to the last subscriber's event: median %.1f ms, p99 %.1f ms, "
              "max %.1f ms (%d keys, %d missing); lapboard-web CPU %.2f ms per state" %
              (count, statistics.median(lasts), quantile(lasts, 0.99), max(lasts), len(lasts), missing, cpu[count]))
    print("lapboard-web CPU per state: %.2f ms at 100 subscribers, %.2f ms at %d (the states include the keys' "
          "requests for ids)" % (cpu[100], cpu[subscriber_count], subscriber_count))

    # /standings.json: through the shipped file against nginx's static file;
    # direct against one nginx worker. The same wrk settings on both sides.
    body = urllib.request.urlopen(direct_url).read()
    static = os.path.join(work, "static")
    os.mkdir(static)
    with open(os.path.join(static, "standings.json"), "wb") as f:
        f.write(body)
    statics = {}
    for workers in ("1", "auto"):
        static_port = free_port()
        prefix = os.path.join(work, "nginx-static-" + workers)
        p = nginx_conf(prefix, workers, "  server { listen 127.0.0.1:%d; root %s; }\n" % (static_port, static))
        url = "http://127.0.0.1:%d/standings.json" % static_port
        wait_until("nginx", lambda: answers(url))
        statics[workers] = url
    for threads in (2, 8):
        through, static_auto, direct, static_one = best_of(["http://127.0.0.1:%d/standings.json" % nginx_port,
                                                           statics["auto"], direct_url, statics["1"]], threads)
        print("/standings.json (%d bytes), wrk -t%d -c64 -d3s, best of 5 in turn: through the shipped nginx %.0f/s, nginx static "
              "(auto, %d cores) %.0f/s: %.2f x; lapboard-web direct %.0f/s, nginx static (1 worker) %.0f/s: %.2f x" %
              (len(body), threads, through, os.cpu_count(), static_auto, through / static_auto, direct, static_one,
               direct / static_one))
    # 256 connections from one address: lapboard-web with no bound per
    # address, since wrk's connections all come from 127.0.0.1.
    unbound_port = free_port()
    unbound = subprocess.Popen([web, "--listen", "127.0.0.1:%d" % unbound_port, "--dir", race, "--max-per-address",
                                "0"], stdout=open(os.path.join(work, "web-unbound.txt"), "w"), stderr=subprocess.STDOUT)
    processes.append(unbound)
    unbound_url = "http://127.0.0.1:%d/standings.json" % unbound_port
    wait_until("lapboard-web", lambda: answers(unbound_url))
    for threads in (2, 8):
        through, static_auto, direct, static_one = best_of(["http://127.0.0.1:%d/standings.json" % nginx_port,
                                                           statics["auto"], unbound_url, statics["1"]], threads,
                                                          connections=256)
        print("/standings.json (%d bytes), wrk -t%d -c256 -d3s, lapboard-web --max-per-address 0, best of 5 in turn: "
              "through the shipped nginx %.0f/s, nginx static (auto, %d cores) %.0f/s: %.2f x; lapboard-web direct "
              "%.0f/s, nginx static (1 worker) %.0f/s: %.2f x" %
              (len(body), threads, through, os.cpu_count(), static_auto, through / static_auto, direct, static_one,
               direct / static_one))
finally:
    for name in ("web-direct.txt", "web-published.txt"):
        if os.path.exists(os.path.join(work, name)) and server.poll() is not None:
            print("-- %s:\n%s" % (name, open(os.path.join(work, name)).read()[-2000:]))
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            process.wait()
    shutil.rmtree(work, ignore_errors=True)
