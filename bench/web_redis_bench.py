#!/usr/bin/env python3
"""The crowd spread over three nginx through one Redis (the Redis variant of
the shipped configuration), each a machine of its own as network namespaces
on a bridge (tests/nchan_hosts.py): SUBSCRIBERS subscribers of /events on
each nginx; from a key on the headless scoreboard to the last of all the
subscribers' event of it. lapboard-web publishes to the first nginx alone.
The three nginx (WORKERS worker processes each), Redis, lapboard-web and the
subscribers share this one machine's cores.
Usage: web_redis_bench.py LAPBOARD LAPBOARD-WEB NGINX-CONF NGINX-REDIS-CONF [SUBSCRIBERS] [KEYS] [WORKERS]"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

lapboard, web, shipped, shipped_redis = (os.path.abspath(a) for a in sys.argv[1:5])
per_server = int(sys.argv[5]) if len(sys.argv) > 5 else 10000
key_count = int(sys.argv[6]) if len(sys.argv) > 6 else 30
workers = int(sys.argv[7]) if len(sys.argv) > 7 else 4
processes_per_server = 5
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
import nchan_hosts  # noqa: E402
from nchan_hosts import NGINX_ADDRESSES, REDIS_ADDRESS, Hosts  # noqa: E402

work = tempfile.mkdtemp(prefix="lapboard-redis-bench-")
os.chmod(work, 0o755)
race = os.path.join(work, "race")
os.mkdir(race)


def wait_until(what, condition, seconds=60.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


# Thirty teams an hour into the race, each on its own key.
local = time.localtime(int(time.time()) - 3600)
start_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec
keys = [chr(97 + i) for i in range(26)] + list("0123")
with open(os.path.join(race, "kavrol.dat"), "w") as f:
    f.write("%d%%\n" % start_of_day + "".join("%s%%Team %s%%10%%%d%%%d%%%d%%\n" % (k, k, 300 + i, 400 + i, 3000 + i)
                                           for i, k in enumerate(keys)))

hosts = None
try:
    hosts = Hosts()
    nchan_hosts.start_redis(hosts, os.path.join(work, "redis"))
    wait_until("redis-server", lambda: nchan_hosts.reachable(hosts, "clients", REDIS_ADDRESS, 6379))
    for n in range(3):
        conf = nchan_hosts.write_nginx(os.path.join(work, "nginx%d" % (n + 1)), shipped, shipped_redis, workers=workers,
                                       connections=per_server + 1000, access_log=False)
        nchan_hosts.start_nginx(hosts, "nginx%d" % (n + 1), conf)
    for address in NGINX_ADDRESSES:
        wait_until("nginx on " + address, lambda: nchan_hosts.reachable(hosts, "clients", address, 80))
    web_log = os.path.join(work, "web.txt")
    hosts.run("nginx1", [web, "--listen", "%s:%d" % (NGINX_ADDRESSES[0], nchan_hosts.WEB_PORT), "--dir", race,
                         "--publish", "http://127.0.0.1:8081/pub"], stdout=open(web_log, "w"), stderr=subprocess.STDOUT)
    id_url = "http://%s:%d/standings.json" % (NGINX_ADDRESSES[0], nchan_hosts.WEB_PORT)

    def state_id():
        out = hosts.call("clients", ["curl", "-s", id_url]).stdout
        return json.loads(out)["id"] if out else None

    wait_until("lapboard-web", state_id)
    clients = []
    for address in NGINX_ADDRESSES:
        for i in range(processes_per_server):
            share = per_server // processes_per_server + (1 if i < per_server % processes_per_server else 0)
            clients.append(hosts.run("clients", [sys.executable, os.path.join(here, "..", "tests", "nchan_hosts.py"),
                                                 "summary", "%s:80:%d" % (address, share)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True))
    for client in clients:
        line = client.stdout.readline()
        if line.strip() != "ready":
            raise SystemExit("the subscribers did not all open: " + line)

    board = subprocess.Popen([lapboard], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=race,
                             env=dict(os.environ, LAPBOARD_FRONTEND="headless"))
    time.sleep(1.5)
    pressed = {}  # (the state before a key, the state after) -> the key's moment
    for i in range(key_count):
        before = state_id()
        moment = time.monotonic()
        board.stdin.write(keys[i % len(keys)].encode())
        board.stdin.flush()
        # Asked after the key's states are out, so that asking adds no load.
        time.sleep(0.6)
        after = state_id()
        if after == before:
            raise SystemExit("no new state within 0.6 s of a key")
        pressed[(before, after)] = moment
    board.stdin.close()
    board.wait(timeout=10)
    time.sleep(1)
    counts, lasts_of = {}, {}
    for client in clients:
        client.stdin.close()
        for line in client.stdout:
            if not line.startswith("state "):
                continue
            _, state, count, last = line.split()
            counts[int(state)] = counts.get(int(state), 0) + int(count)
            lasts_of[int(state)] = max(lasts_of.get(int(state), 0.0), float(last))
    # A key's event: the first of its states that was published.
    lasts, missing = [], 0
    for (before, after), moment in pressed.items():
        published = [state for state in range(before + 1, after + 1) if state in counts]
        if not published:
            missing += 3 * per_server
            continue
        lasts.append(1000 * (lasts_of[published[0]] - moment))
        missing += 3 * per_server - counts[published[0]]
    print("three nginx through Redis, 3 x %d subscribers (%d workers each): key to the last subscriber's event: "
          "median %.1f ms, p99 %.1f ms, max %.1f ms (%d keys, %d deliveries missing)" %
          (per_server, workers, statistics.median(lasts), quantile(lasts, 0.99), max(lasts), len(lasts), missing))
finally:
    if hosts:
        hosts.remove()
    shutil.rmtree(work, ignore_errors=True)
