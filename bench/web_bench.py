#!/usr/bin/env python3
"""lapboard-web under load, on loopback, side by side in one run:
  - fan-out: STREAMS open event streams; from the rename of a new
    "kavrol.dat" to each client's event, and to the last client's;
  - peak memory of the server with those streams open;
  - the scoreboard's key to durable save, alone and while the server has the
    streams open and wrk drives /standings.json;
  - /standings.json requests per second against Debian's nginx serving a
    static file of the same size (wrk drives both, the same way).
Usage: web_bench.py LAPBOARD LAPBOARD-WEB [STREAMS] [ROUNDS]"""
import json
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

lapboard = os.path.abspath(sys.argv[1])
web = os.path.abspath(sys.argv[2])
stream_count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 30
client_processes = int(os.environ.get("CLIENTS", "12"))
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, stream_count + 512), hard))

work = tempfile.mkdtemp(prefix="lapboard-webbench-")
race = os.path.join(work, "race")
os.mkdir(race)
processes = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, condition, seconds=20.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise SystemExit("timed out waiting for " + what)


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


# Thirty teams an hour into the race.
now = time.time()
local = time.localtime(int(now) - 3600)
start_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec
teams = [(chr(97 + i), "Team %02d" % (i + 1)) for i in range(26)] + [(c, "Team " + c) for c in "0123"]


def standings_text(bump=0):
    lines = ["%d%%" % start_of_day]
    for i, (key, name) in enumerate(teams):
        laps = 10 + (bump if i == 0 else 0)
        lines.append("%s%%%s%%%d%%%d%%%d%%%d%%" % (key, name, laps, 300 + i, 400 + i, 3000 + i))
    return "\n".join(lines) + "\n"


standings = os.path.join(race, "kavrol.dat")
with open(standings, "w") as f:
    f.write(standings_text())


def key_to_save(count, label):
    """Team keys on the headless scoreboard, each team again only after the
    10-second guard; from the key written to the new file in place."""
    program = subprocess.Popen([lapboard], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=race,
                               env=dict(os.environ, LAPBOARD_FRONTEND="headless"))
    time.sleep(1.5)
    latencies = []
    for i in range(count):
        before = os.stat(standings).st_ino
        start = time.perf_counter()
        program.stdin.write(teams[i % len(teams)][0].encode())
        program.stdin.flush()
        deadline = start + 5
        while os.stat(standings).st_ino == before:
            if time.perf_counter() > deadline:
                raise SystemExit("no save within 5 s of a key")
        latencies.append(time.perf_counter() - start)
        time.sleep(0.35 + (i % 7) * 0.01)
    program.stdin.close()
    program.wait(timeout=10)
    print("key to durable save, %s: min %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms (%d keys)" %
          (label, 1000 * min(latencies), 1000 * statistics.median(latencies), 1000 * quantile(latencies, 0.95),
           1000 * max(latencies), count))
    return statistics.median(latencies)


def stream_client(port, count, ready, control, results):
    """Opens `count` event streams and notes when each receives each event id."""
    selector = selectors.DefaultSelector()
    buffers = {}
    received = []  # (event id, monotonic time)
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /events HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ)
        buffers[s] = b""
    seen_first = set()
    pattern = re.compile(rb"\nid: (\d+)\n")
    while True:
        if control.poll():
            if control.recv() == "stop":
                break
        for key, _ in selector.select(timeout=0.05):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            if not data:
                selector.unregister(s)
                continue
            moment = time.monotonic()
            text = buffers[s] + data
            cut = text.rfind(b"\n\n")
            if cut >= 0:
                for match in pattern.finditer(b"\n" + text[:cut + 2]):
                    received.append((int(match.group(1)), moment))
                    seen_first.add(s)
                text = text[cut + 2:]
            buffers[s] = text
        if len(seen_first) == count and ready is not None:
            ready.send("ready")
            ready = None
    results.send(received)


try:
    alone = key_to_save(int(os.environ.get("KEYS", "120")), "no web server")

    port = free_port()
    # Every stream here comes from 127.0.0.1: no bound per address.
    server = subprocess.Popen([web, "--listen", "127.0.0.1:%d" % port, "--dir", race, "--max-connections",
                               str(stream_count + 200), "--max-per-address", "0"], stdout=subprocess.DEVNULL)
    processes.append(server)

    def answers():
        try:
            return urllib.request.urlopen("http://127.0.0.1:%d/standings.json" % port, timeout=1).status == 200
        except OSError:
            return False
    wait_until("lapboard-web", answers)

    idle_status = open("/proc/%d/status" % server.pid).read()
    idle_rss = int(re.search(r"VmRSS:\s+(\d+)", idle_status).group(1))
    clients = []
    for i in range(client_processes):
        share = stream_count // client_processes + (1 if i < stream_count % client_processes else 0)
        ready_parent, ready_child = multiprocessing.Pipe()
        control_parent, control_child = multiprocessing.Pipe()
        results_parent, results_child = multiprocessing.Pipe()
        p = multiprocessing.Process(target=stream_client, args=(port, share, ready_child, control_child, results_child))
        p.start()
        clients.append((p, ready_parent, control_parent, results_parent))
    for _, ready, _, _ in clients:
        if not ready.poll(60):
            raise SystemExit("the streams did not all open")
        ready.recv()
    print("== %d event streams open" % stream_count)

    base = json.load(urllib.request.urlopen("http://127.0.0.1:%d/standings.json" % port))["id"]
    renamed = {}
    for r in range(1, rounds + 1):
        with open(standings + ".new", "w") as f:
            f.write(standings_text(bump=r))
        renamed[base + r] = time.monotonic()
        os.rename(standings + ".new", standings)
        time.sleep(0.3)
    time.sleep(0.5)

    status = open("/proc/%d/status" % server.pid).read()
    peak = int(re.search(r"VmHWM:\s+(\d+)", status).group(1))
    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))

    # The scoreboard while the streams are open and wrk drives the JSON. wrk
    # stands in for phones, not for anything on the race's machine: it runs
    # at the lowest priority.
    wrk_load = subprocess.Popen(["nice", "-n", "19", "wrk", "-t2", "-c32", "-d60s", "http://127.0.0.1:%d/standings.json" % port],
                                stdout=subprocess.PIPE, text=True)
    processes.append(wrk_load)
    time.sleep(1)
    loaded = key_to_save(int(os.environ.get("KEYS", "120")), "%d streams open and wrk on /standings.json" % stream_count)
    wrk_load.terminate()
    wrk_load.wait()
    status = open("/proc/%d/status" % server.pid).read()
    peak_loaded = int(re.search(r"VmHWM:\s+(\d+)", status).group(1))

    deliveries = []
    last_client = {i: 0.0 for i in renamed}
    counted = {i: 0 for i in renamed}
    for p, _, control, results in clients:
        control.send("stop")
        for event_id, moment in results.recv():
            if event_id in renamed:
                latency = moment - renamed[event_id]
                deliveries.append(latency)
                counted[event_id] += 1
                last_client[event_id] = max(last_client[event_id], latency)
        p.join(timeout=10)
    missing = sum(stream_count - counted[i] for i in renamed)
    ms = [1000 * v for v in deliveries]
    lasts = [1000 * v for v in last_client.values()]
    print("fan-out, rename to each client's event: median %.1f ms, p99 %.1f ms, max %.1f ms (%d events x %d streams, %d missing)" %
          (statistics.median(ms), quantile(ms, 0.99), max(ms), rounds, stream_count, missing))
    print("fan-out, rename to the last client's event: median %.1f ms, p99 %.1f ms, max %.1f ms (%d events)" %
          (statistics.median(lasts), quantile(lasts, 0.99), max(lasts), rounds))
    print("server memory: %d KiB before the streams; with %d streams peak %d KiB (%.1f MiB), now %d KiB; "
          "peak after the load %d KiB (%.1f MiB)" %
          (idle_rss, stream_count, peak, peak / 1024, rss, peak_loaded, peak_loaded / 1024))
    print("key to durable save: %.2f ms alone, %.2f ms under load (%.2f x)" % (1000 * alone, 1000 * loaded, loaded / alone))

    # Throughput: the JSON against nginx's static file of the same size.
    body = urllib.request.urlopen("http://127.0.0.1:%d/standings.json" % port).read()
    static = os.path.join(work, "static")
    os.mkdir(static)
    with open(os.path.join(static, "standings.json"), "wb") as f:
        f.write(body)

    def wrk(url):
        out = subprocess.run(["wrk", "-t2", "-c64", "-d8s", url], capture_output=True, text=True, timeout=60).stdout
        return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

    web_rps = wrk("http://127.0.0.1:%d/standings.json" % port)
    figures = {}
    for workers in ("1", "auto"):
        nginx_port = free_port()
        prefix = os.path.join(work, "nginx-" + workers)
        os.makedirs(os.path.join(prefix, "logs"))
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            f.write(("%sdaemon off; worker_processes %s; pid %s/nginx.pid; error_log %s/logs/error.log;\n"
                     "events { worker_connections 1024; }\n"
                     "http { access_log off; include /etc/nginx/mime.types;\n"
                     "  client_body_temp_path %s/b; proxy_temp_path %s/p; fastcgi_temp_path %s/f;\n"
                     "  uwsgi_temp_path %s/u; scgi_temp_path %s/s;\n"
                     "  server { listen 127.0.0.1:%d; root %s; } }\n") %
                    ("user root; " if os.geteuid() == 0 else "", workers, prefix, prefix, prefix, prefix, prefix,
                     prefix, prefix, nginx_port, static))
        nginx = subprocess.Popen(["nginx", "-p", prefix, "-e", os.path.join(prefix, "logs/error.log"), "-c", conf])
        processes.append(nginx)
        wait_until("nginx", lambda: subprocess.run(["curl", "-sf", "-o", "/dev/null",
                                                    "http://127.0.0.1:%d/standings.json" % nginx_port]).returncode == 0)
        figures[workers] = wrk("http://127.0.0.1:%d/standings.json" % nginx_port)
        nginx.terminate()
        nginx.wait()
    print("/standings.json (%d bytes): lapboard-web %.0f requests/s (one thread)" % (len(body), web_rps))
    print("nginx, the same bytes as a static file: %.0f requests/s with 1 worker, %.0f with worker_processes auto (%d cores)" %
          (figures["1"], figures["auto"], os.cpu_count()))
    print("lapboard-web against nginx: %.0f %% of 1 worker, %.0f %% of auto" %
          (100 * web_rps / figures["1"], 100 * web_rps / figures["auto"]))
finally:
    for process in processes:
        if process.poll() is None:
            process.terminate()
            process.wait()
    shutil.rmtree(work, ignore_errors=True)
