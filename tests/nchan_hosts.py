"""Machines for the Redis variant of the nginx configuration, as network
namespaces of the caller's own on a bridge (10.77.0.0/24), all made and
removed here: "redis" (10.77.0.2) runs Debian's redis-server, "nginx1" to
"nginx3" (10.77.0.11 to .13) nginx with the shipped files, nginx1 also
lapboard-web, and "clients" (10.77.0.100) the subscribers. Each namespace
has its own loopback, so the shipped ports stay as they are.

Run as a program inside "clients", it is the subscribers:
    nchan_hosts.py subscribe [--reconnect] ADDR:PORT:COUNT...
opens COUNT streams of /events on each ADDR:PORT and writes a line for
each thing that happens: "ready" once every stream has a state, "data
SERVER STREAM ID MONOTONIC" for each state (the JSON's own id), "end SERVER
STREAM" when a stream ends, and, with --reconnect, "open SERVER STREAM"
when it is open again (with Last-Event-ID, as a browser's EventSource). It
stops at the end of its standard input. With "summary" in place of
"subscribe", no line a state but, at the end of input, "state ID STREAMS
LAST-MONOTONIC" for each state: for many streams."""
import os
import re
import selectors
import socket
import subprocess
import sys
import time

NCHAN = "/usr/lib/nginx/modules/ngx_nchan_module.so"
NGINX_ADDRESSES = ["10.77.0.11", "10.77.0.12", "10.77.0.13"]
REDIS_ADDRESS = "10.77.0.2"
CLIENTS_ADDRESS = "10.77.0.100"
WEB_PORT = 8080


class Hosts:
    """The namespaces and the bridge; remove() takes them all away."""

    def __init__(self):
        tag = "lbr%d" % os.getpid()
        self.names = {"hub": tag + "-hub"}
        self.addresses = {"redis": REDIS_ADDRESS, "clients": CLIENTS_ADDRESS}
        for n, address in enumerate(NGINX_ADDRESSES):
            self.addresses["nginx%d" % (n + 1)] = address
        for host in self.addresses:
            self.names[host] = "%s-%s" % (tag, host)
        self.processes = []
        try:
            for name in self.names.values():
                ip("netns", "add", name)
            hub = self.names["hub"]
            ip("-n", hub, "link", "add", "br0", "type", "bridge")
            ip("-n", hub, "link", "set", "br0", "up")
            for n, (host, address) in enumerate(self.addresses.items()):
                ns = self.names[host]
                ip("-n", hub, "link", "add", "v%d" % n, "type", "veth", "peer", "name", "eth0", "netns", ns)
                ip("-n", hub, "link", "set", "v%d" % n, "master", "br0", "up")
                ip("-n", ns, "addr", "add", address + "/24", "dev", "eth0")
                ip("-n", ns, "link", "set", "eth0", "up")
                ip("-n", ns, "link", "set", "lo", "up")
        except Exception:
            self.remove()
            raise

    def run(self, host, command, **options):
        """Starts `command` inside `host`'s namespace; remove() ends it."""
        p = subprocess.Popen(["ip", "netns", "exec", self.names[host]] + command, **options)
        self.processes.append(p)
        return p

    def call(self, host, command, seconds=30):
        return subprocess.run(["ip", "netns", "exec", self.names[host]] + command, capture_output=True, text=True,
                              timeout=seconds)

    def remove(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for name in self.names.values():
            subprocess.run(["ip", "netns", "del", name], capture_output=True)


def ip(*arguments):
    subprocess.run(["ip"] + list(arguments), check=True, capture_output=True, timeout=30)


def reachable(hosts, host, address, port):
    """Whether a connection from `host` to address:port is accepted."""
    probe = "import socket; socket.create_connection((%r, %d), timeout=0.5).close()" % (address, port)
    return hosts.call(host, [sys.executable, "-c", probe]).returncode == 0


def start_redis(hosts, directory):
    """redis-server on the redis host, keeping its data as the shipped file
    says (appendonly), so that a restart still has the newest state."""
    os.makedirs(directory, exist_ok=True)
    return hosts.run("redis", ["redis-server", "--bind", REDIS_ADDRESS, "--port", "6379", "--protected-mode", "no",
                               "--appendonly", "yes", "--appendfsync", "always", "--save", "", "--dir", directory,
                               "--daemonize", "no", "--logfile", os.path.join(directory, "redis.log")],
                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)


def write_nginx(prefix, shipped, shipped_redis, workers=1, connections=1024, access_log=True):
    """An nginx prefix holding the two shipped files, moved only where a
    test must: the cache's directory, lapboard-web's address (on nginx1)
    and the Redis server's. Returns the path of its nginx.conf."""
    os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
    os.makedirs(os.path.join(prefix, "cache"), exist_ok=True)
    text = open(shipped).read()
    moved = text.replace("/var/cache/nginx/lapboard", os.path.join(prefix, "cache")) \
                .replace("server 127.0.0.1:%d;" % WEB_PORT, "server %s:%d;" % (NGINX_ADDRESSES[0], WEB_PORT))
    assert moved.count(prefix) == 1 and moved.count(NGINX_ADDRESSES[0]) == 1, "the shipped file changed its form"
    redis = open(shipped_redis).read()
    moved_redis = re.sub(r"redis://[0-9.]+:6379", "redis://%s:6379" % REDIS_ADDRESS, redis)
    assert moved_redis != redis, "the shipped Redis file names no redis:// address"
    with open(os.path.join(prefix, "lapboard.conf"), "w") as f:
        f.write(moved)
    with open(os.path.join(prefix, "lapboard-redis.conf"), "w") as f:
        f.write(moved_redis)
    conf = os.path.join(prefix, "nginx.conf")
    log = ("log_format calls '$request_method $uri $status'; access_log %s/logs/access.log calls;" % prefix
           if access_log else "access_log off;")
    with open(conf, "w") as f:
        f.write("load_module %s;\n%sdaemon off; worker_processes %d; worker_rlimit_nofile %d;\n"
                "pid %s/nginx.pid; error_log %s/logs/error.log;\n"
                "events { worker_connections %d; }\n"
                "http { %s\n"
                "  client_body_temp_path %s/b; proxy_temp_path %s/p; fastcgi_temp_path %s/f;\n"
                "  uwsgi_temp_path %s/u; scgi_temp_path %s/s;\n"
                "  include %s/lapboard-redis.conf;\n  include %s/lapboard.conf;\n}\n" %
                (NCHAN, "user root; " if os.geteuid() == 0 else "", workers, 2 * connections + 100, prefix, prefix,
                 connections, log, prefix, prefix, prefix, prefix, prefix, prefix, prefix))
    return conf


def start_nginx(hosts, host, conf):
    prefix = os.path.dirname(conf)
    return hosts.run(host, ["nginx", "-p", prefix, "-e", os.path.join(prefix, "logs/error.log"), "-c", conf])


# --- the subscribers, run inside "clients" ------------------------------------

STATE = re.compile(rb'data: \{"format":1,"id":(\d+)')


def subscribe_main(arguments):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    summary = arguments[0] == "summary"
    reconnect = "--reconnect" in arguments
    targets = []
    for item in arguments[1:]:
        if item.startswith("--"):
            continue
        address, port, count = item.split(":")
        targets.append((address, int(port), int(count)))
    selector = selectors.DefaultSelector()
    selector.register(sys.stdin, selectors.EVENT_READ)
    streams = {}  # socket -> [server, stream, buffer, last id, before the status line]
    out = sys.stdout

    def open_stream(server, stream, last_id):
        address, port, _ = targets[server]
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.connect((address, port))
        except OSError:
            s.close()
            return False
        extra = "Last-Event-ID: %s\r\n" % last_id if last_id else ""
        s.sendall(("GET /events HTTP/1.1\r\nHost: %s\r\nAccept: text/event-stream\r\n%s\r\n" %
                   (address, extra)).encode())
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ)
        streams[s] = [server, stream, b"", last_id, True]  # the last, until the status line is in
        return True

    for server, (_, _, count) in enumerate(targets):
        for stream in range(count):
            open_stream(server, stream, "")
    total = sum(count for _, _, count in targets)
    having = set()
    states = {}  # id -> [streams, last moment]
    waiting = []  # (server, stream, last id) to open again
    ready = False
    while True:
        if waiting:
            still = []
            for server, stream, last_id in waiting:
                if open_stream(server, stream, last_id):
                    out.write("open %d %d\n" % (server, stream))
                else:
                    still.append((server, stream, last_id))
            waiting = still
            out.flush()
        for key, _ in selector.select(timeout=0.2 if waiting else 1.0):
            if key.fileobj is sys.stdin:
                if not sys.stdin.readline():
                    for state, (count, moment) in sorted(states.items()):
                        out.write("state %d %d %.6f\n" % (state, count, moment))
                    out.flush()
                    return
                continue
            s = key.fileobj
            entry = streams[s]
            try:
                data = s.recv(262144)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                selector.unregister(s)
                s.close()
                del streams[s]
                out.write("end %d %d\n" % (entry[0], entry[1]))
                if reconnect:
                    waiting.append((entry[0], entry[1], entry[3]))
                continue
            moment = time.monotonic()
            text = entry[2] + data
            if entry[4]:
                # The answer's status line: anything but 200 (nchan's 503
                # while it has no Redis) ends the stream, as for a browser.
                if b"\r\n" not in text:
                    entry[2] = text
                    continue
                if not text.startswith(b"HTTP/1.1 200"):
                    text = b""
                    data = b""
                entry[4] = False
            if not data:
                selector.unregister(s)
                s.close()
                del streams[s]
                out.write("end %d %d\n" % (entry[0], entry[1]))
                if reconnect:
                    waiting.append((entry[0], entry[1], entry[3]))
                continue
            cut = text.rfind(b"\n\n")
            if cut >= 0:
                block = text[:cut]
                for event_id in re.findall(rb"^id: (.*)$", block, re.M):
                    entry[3] = event_id.decode().strip()
                for match in STATE.finditer(block):
                    state = int(match.group(1))
                    having.add((entry[0], entry[1]))
                    if summary:
                        slot = states.setdefault(state, [0, 0.0])
                        slot[0] += 1
                        slot[1] = max(slot[1], moment)
                    else:
                        out.write("data %d %d %d %.6f\n" % (entry[0], entry[1], state, moment))
                text = text[cut + 2:]
            entry[2] = text
        if not ready and len(having) == total:
            out.write("ready\n")
            ready = True
        out.flush()


if __name__ == "__main__":
    subscribe_main(sys.argv[1:])
