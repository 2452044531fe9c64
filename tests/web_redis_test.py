#!/usr/bin/env python3
"""The Redis variant of the nginx configuration, on machines of the test's
own (network namespaces on a bridge, tests/nchan_hosts.py): Debian's
redis-server, and three nginx with the shipped nginx-lapboard.conf and
nginx-lapboard-redis.conf. lapboard-web publishes each state once, to the
first nginx; subscribers of all three get every state; an nginx stopped
takes none of the others' subscribers with it; Redis stopped and started
again is survived: the subscribers get the next state, and a new one the
current state at once.
Usage: web_redis_test.py LAPBOARD-WEB NGINX-CONF NGINX-REDIS-CONF"""
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

web = os.path.abspath(sys.argv[1])
shipped = os.path.abspath(sys.argv[2])
shipped_redis = os.path.abspath(sys.argv[3])
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from checks import check, check_that, finish  # noqa: E402
from harness import read_text, replace, wait_for, wait_until  # noqa: E402
import nchan_hosts  # noqa: E402
from nchan_hosts import NGINX_ADDRESSES, REDIS_ADDRESS, Hosts  # noqa: E402

for tool, package in (("nginx", "nginx"), ("redis-server", "redis-server"), ("ip", "iproute2")):
    if not shutil.which(tool):
        sys.exit("%s is missing (tools/packages.sh installs %s)" % (tool, package))
if not os.path.exists(nchan_hosts.NCHAN):
    sys.exit("nginx's nchan is missing (tools/packages.sh installs libnginx-mod-nchan)")

PER_SERVER = 5
work = tempfile.mkdtemp(prefix="lapboard-redis-test-")
os.chmod(work, 0o755)
hosts = None


class Subscribers:
    """The subscriber program inside "clients", its lines read as they come."""

    def __init__(self, hosts, counts, reconnect=True):
        targets = ["%s:80:%d" % (address, count) for address, count in zip(NGINX_ADDRESSES, counts)]
        self.process = hosts.run("clients", [sys.executable, os.path.join(here, "nchan_hosts.py"), "subscribe"] +
                                 (["--reconnect"] if reconnect else []) + targets,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.states = {}   # (server, stream) -> the ids it got
        self.ended = set()
        self.reopened = set()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.split())
        self.lines.put(None)

    def take(self):
        """Takes in every line there is now; False once the program has ended."""
        while True:
            try:
                line = self.lines.get(timeout=0.01)
            except queue.Empty:
                return True
            if line is None:
                return False
            stream = tuple(int(n) for n in line[1:3]) if len(line) >= 3 else None
            if line[0] == "data":
                self.states.setdefault(stream, set()).add(int(line[3]))
            elif line[0] == "end":
                self.ended.add(stream)
            elif line[0] == "open":
                self.reopened.add(stream)

    def wait(self, what, condition, seconds=30):
        wait_until(what, lambda: (self.take() or True) and condition(), seconds=seconds)

    def streams_of(self, servers):
        return [(s, n) for s in servers for n in range(PER_SERVER)]

    def all_have(self, servers, state):
        return all(state in self.states.get(stream, ()) for stream in self.streams_of(servers))

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def post_count(n):
    log = os.path.join(work, "nginx%d" % n, "logs", "access.log")
    return len(re.findall(r"^POST /pub 20\d$", read_text(log), re.M)) if os.path.exists(log) else 0


def web_state(hosts):
    out = hosts.call("clients", ["curl", "-s", "http://%s:%d/standings.json" % (NGINX_ADDRESSES[0],
                                                                              nchan_hosts.WEB_PORT)])
    found = re.search(r'"id":(\d+)', out.stdout)
    return int(found.group(1)) if found else None


def new_state(hosts, race, n):
    """A save of the standings, and the state lapboard-web makes of it."""
    before = web_state(hosts)
    replace(race, "kavrol.dat", "0%%\na%%Red %d%%0%%99999%%0%%0%%\nb%%Blue%%0%%99999%%0%%0%%\n" % n)
    return wait_until("lapboard-web's state of save %d" % n, lambda: (lambda s: s if s and s != before else None)(
        web_state(hosts)))


try:
    hosts = Hosts()
    redis = nchan_hosts.start_redis(hosts, os.path.join(work, "redis"))
    wait_until("redis-server", lambda: nchan_hosts.reachable(hosts, "clients", REDIS_ADDRESS, 6379))
    confs = [nchan_hosts.write_nginx(os.path.join(work, "nginx%d" % (n + 1)), shipped, shipped_redis)
             for n in range(3)]
    for conf in confs:
        test = subprocess.run(["nginx", "-t", "-q", "-p", os.path.dirname(conf), "-e", "/dev/null", "-c", conf],
                              capture_output=True, text=True)
        check("nginx takes the shipped files with the Redis variant: " + os.path.basename(os.path.dirname(conf)),
              "", test.stderr.strip())
    nginx = [nchan_hosts.start_nginx(hosts, "nginx%d" % (n + 1), conf) for n, conf in enumerate(confs)]
    for address in NGINX_ADDRESSES:
        wait_until("nginx on " + address, lambda: nchan_hosts.reachable(hosts, "clients", address, 80))

    race = os.path.join(work, "race")
    os.mkdir(race)
    replace(race, "kavrol.dat", "0%\na%Red 0%0%99999%0%0%\nb%Blue%0%99999%0%0%\n")
    web_log = os.path.join(work, "web.txt")
    # As the shipped file says, on the first nginx's machine: its publisher on loopback.
    server = hosts.run("nginx1", [web, "--listen", "%s:%d" % (NGINX_ADDRESSES[0], nchan_hosts.WEB_PORT), "--dir",
                                  race, "--publish", "http://127.0.0.1:8081/pub"],
                       stdout=open(web_log, "w"), stderr=subprocess.STDOUT)
    wait_until("lapboard-web's start-up", lambda: re.search(r"^  nice -?\d+: ", read_text(web_log), re.M))
    first = wait_until("lapboard-web's first state", lambda: web_state(hosts))

    subscribers = Subscribers(hosts, [PER_SERVER] * 3)
    subscribers.wait("every subscriber's first state", lambda: subscribers.all_have(range(3), first))
    check_that("a subscriber of each nginx gets the state at once", True)
    states = [first]
    for n in (1, 2, 3):
        states.append(new_state(hosts, race, n))
        subscribers.wait("state %d on every nginx" % n, lambda: subscribers.all_have(range(3), states[-1]))
    check("the subscribers of all three nginx get each state",
          {stream: set(states) for stream in subscribers.streams_of(range(3))},
          {stream: subscribers.states.get(stream, set()) & set(states) for stream in subscribers.streams_of(range(3))})
    wait_for(lambda: post_count(1) >= len(states), seconds=10)
    check("lapboard-web publishes each state once, to the first nginx alone",
          [len(states), 0, 0], [post_count(1), post_count(2), post_count(3)])

    # The second nginx stops: its subscribers' streams end, no other's.
    nginx[1].send_signal(signal.SIGTERM)
    nginx[1].wait(timeout=20)
    subscribers.wait("the streams of the stopped nginx to end",
                     lambda: set(subscribers.streams_of([1])) <= subscribers.ended)
    states.append(new_state(hosts, race, 4))
    subscribers.wait("state 4 on the two nginx left", lambda: subscribers.all_have([0, 2], states[-1]))
    check("an nginx stopped: no stream of the others ended",
          [], sorted(subscribers.ended - set(subscribers.streams_of([1]))))
    check_that("an nginx stopped: the others' subscribers get the next state", True)

    # Redis stops and comes back, with its data.
    redis.send_signal(signal.SIGKILL)
    redis.wait(timeout=20)
    redis = nchan_hosts.start_redis(hosts, os.path.join(work, "redis"))
    wait_until("redis-server again", lambda: nchan_hosts.reachable(hosts, "clients", REDIS_ADDRESS, 6379))
    fresh = Subscribers(hosts, [PER_SERVER, 0, PER_SERVER])
    fresh.wait("a new subscriber's current state after Redis came back",
               lambda: fresh.all_have([0, 2], states[-1]), seconds=60)
    check_that("Redis restarted: a new subscriber of each nginx gets the current state at once", True)
    fresh.stop()
    states.append(new_state(hosts, race, 5))
    subscribers.wait("state 5 on the two nginx left, after Redis came back",
                     lambda: subscribers.all_have([0, 2], states[-1]), seconds=60)
    check_that("Redis restarted: every subscriber of the nginx left gets the next state", True)
    subscribers.stop()
    check_that("lapboard-web is still running", server.poll() is None, read_text(web_log))
except BaseException:
    # What the servers said, for the failure's reader.
    for name in ("nginx1/logs/error.log", "nginx2/logs/error.log", "nginx1/logs/access.log", "redis/redis.log",
                 "web.txt"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            print("--- %s\n%s" % (name, "\n".join(read_text(path).splitlines()[-15:])))
    raise
finally:
    if hosts:
        hosts.remove()
    shutil.rmtree(work, ignore_errors=True)
finish("three nginx share each state through Redis, and lose none to another's fault")
