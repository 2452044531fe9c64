"""Test hosts on a network of the test's own, for the counting stations' LAN
test: each host a network namespace with one veth link onto a bridge that
lives in a further namespace of its own (never the machine's network, and
addresses only inside these namespaces); a host's link cut by nftables in its
own namespace (a silent drop, never a reset); a host's link delayed with
jitter by a vde_switch hub and wirefilter between two taps (the kernel has
no netem).

Where `ip netns add` fails, the hosts are the machine's loopback and each
station reaches another host through a link of this module's own (LoopLink):
a forwarder that delays every chunk with the same jitter, and that for a cut
stops forwarding and holds what it got, so that a cut is silent there too.

Everything made is listed in a clean-up script, run at the end, on a signal,
and by a watcher process when the test itself was killed.

Usage: lan = Lan(work, ["board", "Noord", "Zuid"]); lan.command(host, argv);
lan.url(station, host, port); lan.cut(host) / lan.restore(host);
lan.delay(host, 100, 50) / lan.undelay(host); lan.close().
"""
import atexit
import collections
import os
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time

NET = "10.213.7."  # the hosts' subnet: it exists only inside the test's namespaces
PREFIX = "lblan"   # every namespace is PREFIX + the test's pid + "-" + its role


def run(argv, check=True, **kw):
    if "input" not in kw:
        kw["stdin"] = subprocess.DEVNULL
    r = subprocess.run(argv, capture_output=True, text=True, timeout=30, **kw)
    if check and r.returncode != 0:
        raise RuntimeError("%s: exit %d: %s%s" % (" ".join(argv), r.returncode, r.stdout, r.stderr))
    return r


def namespaces():
    r = run(["ip", "netns", "list"], check=False)
    return [line.split()[0] for line in r.stdout.splitlines() if line.strip()]


def leftover_owner_alive(pid):
    """Whether `pid` is still a test of this module (a pid reused by another program is not)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"station_lan_test" in f.read()
    except OSError:
        return False


def remove_leftovers():
    """Namespaces that a killed run of this test left behind: their processes
    ended and the namespaces deleted. Only this module's own names."""
    for ns in namespaces():
        m = re.match(r"^%s(\d+)-" % PREFIX, ns)
        if m and not leftover_owner_alive(int(m.group(1))):
            kill_namespace(ns)


def kill_namespace(ns):
    r = run(["ip", "netns", "pids", ns], check=False)
    for pid in r.stdout.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (OSError, ValueError):
            pass
    run(["ip", "netns", "del", ns], check=False)


class LoopLink:
    """One station's link to one host on loopback: listens on a port of its
    own and forwards to `target`. Each chunk, both ways, waits `delay` ms
    plus or minus `jitter` (in order, as wirefilter keeps it). While cut,
    nothing moves and nothing is reset. "hold": what waited goes on when
    the link is restored, the connections made meanwhile one after the
    other in the order they came, before any later one (a forwarder that
    stopped forwarding). "drop": a connection whose client gave up
    meanwhile never delivers what it sent (as a silent drop loses the
    packets of a socket that was closed); the others go on late. "deaf":
    what the station sends goes on, the answers are dropped."""

    def __init__(self, target_port):
        self.target = ("127.0.0.1", target_port)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.delay_ms, self.jitter_ms = 0, 0
        self.state = "up"
        self.changed = threading.Condition()
        self.tickets = 0   # connections made while the link was cut
        self.serving = 0   # the first of them not yet through
        self.closed = False
        self.rng = random.Random(self.port)
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def set_state(self, state):
        with self.changed:
            self.state = state
            self.changed.notify_all()

    def _wait(self, condition, seconds=None):
        deadline = None if seconds is None else time.monotonic() + seconds
        with self.changed:
            while not condition() and not self.closed:
                if deadline is not None and time.monotonic() > deadline:
                    return False
                self.changed.wait(0.2)
        return not self.closed

    def _wait_up(self, passing=("up",)):
        return self._wait(lambda: self.state in passing)

    def _accept(self):
        while not self.closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.sockets.append(client)
            connection = {"gave_up": False, "ticket": None}
            with self.changed:
                if self.state not in ("up", "deaf"):
                    connection["ticket"] = self.tickets
                    self.tickets += 1
                else:
                    connection["after"] = self.tickets
            to_board = collections.deque()
            ready = threading.Condition()
            threading.Thread(target=self._read, args=(client, to_board, ready, connection), daemon=True).start()
            threading.Thread(target=self._connect, args=(client, to_board, ready, connection), daemon=True).start()

    def _next_served(self):
        with self.changed:
            self.serving += 1
            self.changed.notify_all()

    def _connect(self, client, to_board, ready, connection):
        if not self._wait_up(("up", "deaf")):
            _close(client)
            return
        ticket = connection["ticket"]
        if ticket is None:
            # Made while the link was up: after what was held before it.
            self._wait(lambda: self.serving >= connection["after"], 10)
        else:
            self._wait(lambda: self.serving >= ticket)
        if connection["gave_up"]:
            _close(client)
            if ticket is not None:
                self._next_served()
            return
        try:
            upstream = socket.create_connection(self.target, timeout=5)
        except OSError:
            _close(client)
            if ticket is not None:
                self._next_served()
            return
        upstream.settimeout(None)
        self.sockets.append(upstream)
        to_station = collections.deque()
        back = threading.Condition()
        threading.Thread(target=self._read, args=(upstream, to_station, back, connection), daemon=True).start()
        threading.Thread(target=self._write, args=(client, to_station, back, connection), daemon=True).start()
        if ticket is not None:
            # What it held goes through before the next connection's.
            self._write(upstream, to_board, ready, connection, ("up", "deaf"), until_empty=True)
            self._next_served()
        self._write(upstream, to_board, ready, connection, ("up", "deaf"))

    def _read(self, a, queue, ready, connection):
        last_due = 0.0
        while not self.closed:
            try:
                data = a.recv(65536)
            except OSError:
                data = b""
            if not data and self.state in ("drop", "deaf"):
                connection["gave_up"] = True
            due = time.monotonic()
            if self.delay_ms:
                due += max(0, self.delay_ms + self.rng.uniform(-self.jitter_ms, self.jitter_ms)) / 1000.0
            last_due = max(last_due, due)
            with ready:
                queue.append((last_due, data))
                ready.notify()
            if not data:
                return

    def _write(self, b, queue, ready, connection, passing=("up",), until_empty=False):
        while not self.closed:
            with ready:
                while not queue and not self.closed:
                    if until_empty:
                        return
                    ready.wait(0.2)
                if self.closed:
                    return
                due, data = queue[0]
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            if not self._wait_up(passing):
                return
            if connection["gave_up"]:
                _close(b, reset=True)
                return
            with ready:
                queue.popleft()
            try:
                if data:
                    b.sendall(data)
                else:
                    b.shutdown(socket.SHUT_WR)
                    return
            except OSError:
                return

    def close(self):
        self.closed = True
        self.set_state("up")
        for s in [self.listener] + self.sockets:
            _close(s)


def _close(s, reset=False):
    try:
        if reset:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    except OSError:
        pass


class Lan:
    def __init__(self, work, hosts, filtered=(), delay=(100, 50), loopback=False):
        """`filtered`: the hosts whose link can be delayed or held, by
        `delay` (ms, jitter) to begin with; their taps, hub and filter are
        made here, so that a kernel without tap devices falls back to
        loopback at once."""
        self.work = work
        self.hosts = list(hosts)
        self.filtered = list(filtered)
        self.filter_delay = delay
        self.filter_now = {h: delay for h in filtered}
        self.tag = "%s%d" % (PREFIX, os.getpid())
        self.ns = {h: "%s-%s" % (self.tag, h.lower()) for h in self.hosts}
        self.net_ns = self.tag + "-net"
        self.made = []          # namespaces made, for the clean-up
        self.links = {}         # loopback: (station, host, port) -> LoopLink
        self.cut_hosts = {}     # host -> "drop" or "hold"
        self.delayed = {}
        self.cleanup_script = os.path.join(work, "cleanup.sh")
        self.pid_file = os.path.join(work, "pids")
        open(self.pid_file, "w").close()
        self._write_cleanup()
        self._start_watcher()
        atexit.register(self.close)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self._on_signal)
        self.netns = False
        self.why = "asked for loopback" if loopback else ""
        if not loopback:
            remove_leftovers()
            try:
                self._make_network()
                self.netns = True
            except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
                self.why = str(e).strip().splitlines()[0] if str(e).strip() else repr(e)
                self._remove_namespaces()
        if self.netns:
            print("hosts: network namespaces %s on a bridge in %s" % (
                ", ".join("%s=%s" % (h, self.address(h)) for h in self.hosts), self.net_ns))
        else:
            print("NO NETWORK NAMESPACES (%s): the hosts run on loopback, each station's link a forwarder "
                  "of the test's own" % self.why)

    # --- clean-up, whatever ends the test ---------------------------------------

    def _write_cleanup(self):
        """The script that ends every process and removes every namespace this
        test made; safe to run twice."""
        lines = ["#!/bin/sh", "# made by the station LAN test; removes what it made"]
        lines.append('for p in $(cat "%s" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done' % self.pid_file)
        for ns in self.made:
            lines.append("for p in $(ip netns pids %s 2>/dev/null); do kill -9 \"$p\" 2>/dev/null; done" % ns)
        for ns in self.made:
            lines.append("ip netns del %s 2>/dev/null" % ns)
        lines.append('[ -S "%s/tmux.sock" ] && tmux -S "%s/tmux.sock" kill-server 2>/dev/null' % (self.work, self.work))
        lines.append("exit 0")
        with open(self.cleanup_script + ".new", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(self.cleanup_script + ".new", self.cleanup_script)

    def _start_watcher(self):
        """A detached shell that runs the clean-up once this process is gone
        (a SIGKILL leaves no handler a chance); it ends by itself then, or
        after an hour at most."""
        script = ('n=0; while kill -0 %d 2>/dev/null && [ $n -lt 3600 ]; do sleep 1; n=$((n+1)); done; '
                  'sh "%s"; [ -e "%s/keep" ] || rm -rf "%s"') % (os.getpid(), self.cleanup_script, self.work,
                                                                 self.work)
        subprocess.Popen(["setsid", "-f", "sh", "-c", script], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)

    def _on_signal(self, signum, frame):
        self.close()
        os._exit(128 + signum)

    def note_pid(self, pid):
        """A program started outside the namespaces (on loopback), ended by the clean-up."""
        with open(self.pid_file, "a") as f:
            f.write("%d\n" % pid)

    def keep(self):
        """The work directory outlives the test (a failure, kept for a look)."""
        open(os.path.join(self.work, "keep"), "w").close()

    def close(self):
        for link in self.links.values():
            link.close()
        self.links = {}
        if os.path.exists(self.cleanup_script):
            subprocess.run(["sh", self.cleanup_script], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        self.made = []

    def _remove_namespaces(self):
        for ns in reversed(self.made):
            kill_namespace(ns)
        self.made = []
        self._write_cleanup()

    # --- the network --------------------------------------------------------------

    def _add_namespace(self, ns):
        run(["ip", "netns", "add", ns])
        self.made.append(ns)
        self._write_cleanup()
        run(["ip", "-n", ns, "link", "set", "lo", "up"])

    def _in_net(self, *argv, **kw):
        return run(["ip", "netns", "exec", self.net_ns] + list(argv), **kw)

    def _make_network(self):
        for tool in ("ip", "nft", "vde_switch", "wirefilter", "setsid"):
            if not shutil.which(tool):
                raise RuntimeError("%s is not installed" % tool)
        self._add_namespace(self.net_ns)
        # A hub, not a learning switch: a host's link moves between the
        # bridge and its delay, and no stale entry may keep its frames away.
        self._in_net("ip", "link", "add", "br0", "type", "bridge", "ageing_time", "0", "stp_state", "0")
        self._in_net("ip", "link", "set", "br0", "up")
        for i, h in enumerate(self.hosts):
            ns = self.ns[h]
            self._add_namespace(ns)
            run(["ip", "link", "add", "eth0", "netns", ns, "type", "veth", "peer", "name", "v%d" % i, "netns",
                 self.net_ns])
            run(["ip", "-n", ns, "addr", "add", "%s%d/24" % (NET, i + 1), "dev", "eth0"])
            run(["ip", "-n", ns, "link", "set", "eth0", "up"])
            self._in_net("ip", "link", "set", "v%d" % i, "master", "br0")
            self._in_net("ip", "link", "set", "v%d" % i, "up")
        # Static neighbours: no ARP on a link that is cut or delayed.
        macs = {}
        for h in self.hosts:
            out = run(["ip", "-n", self.ns[h], "-o", "link", "show", "eth0"]).stdout
            macs[h] = re.search(r"link/ether ([0-9a-f:]+)", out).group(1)
        for h in self.hosts:
            for other in self.hosts:
                if other != h:
                    run(["ip", "-n", self.ns[h], "neigh", "replace", self.address(other), "lladdr", macs[other],
                         "dev", "eth0", "nud", "permanent"])
        for h in self.filtered:
            self._filter_path(h)

    def address(self, host):
        """The host's address: where its programs listen and are reached."""
        return "%s%d" % (NET, self.hosts.index(host) + 1) if self.netns else "127.0.0.1"

    def command(self, host, argv, boot_id_file=None):
        """argv run on `host`. `boot_id_file` stands in for the kernel's boot
        id in the program's mount namespace: the host rebooted."""
        if boot_id_file and (self.netns or os.geteuid() == 0):
            inner = ["sh", "-c", 'mount --bind "$0" /proc/sys/kernel/random/boot_id && exec "$@"', boot_id_file] + argv
        else:
            inner = argv
        if self.netns:
            return ["ip", "netns", "exec", self.ns[host]] + inner
        if boot_id_file and os.geteuid() == 0:
            return ["unshare", "--mount", "--propagation", "private"] + inner
        return argv

    def url(self, station, host, port):
        """The address with which `station` reaches `port` on `host`."""
        if self.netns:
            return "http://%s:%d" % (self.address(host), port)
        key = (station, host, port)
        if key not in self.links:
            link = LoopLink(port)
            link.set_state(self.cut_hosts.get(station, "up"))
            link.delay_ms, link.jitter_ms = self.delayed.get(station, (0, 0))
            self.links[key] = link
        return "http://127.0.0.1:%d" % self.links[key].port

    def _links_of(self, host):
        return [link for (station, _, _), link in self.links.items() if station == host]

    def cut(self, host, answers_only=False):
        """Every packet between `host` and the others dropped, silently;
        with `answers_only`, only those that come to it (what it sends
        arrives, no answer comes back)."""
        state = "deaf" if answers_only else "drop"
        self.cut_hosts[host] = state
        if self.netns:
            output = "" if answers_only else " oifname \"eth0\" drop;"
            rules = ("table inet lancut {\n"
                     "  chain input { type filter hook input priority 0; policy accept; iifname \"eth0\" drop; }\n"
                     "  chain output { type filter hook output priority 0; policy accept;%s }\n"
                     "}\n") % output
            run(["ip", "netns", "exec", self.ns[host], "nft", "-f", "-"], input=rules)
        else:
            for link in self._links_of(host):
                link.set_state(state)

    def restore(self, host):
        self.cut_hosts.pop(host, None)
        if self.netns:
            run(["ip", "netns", "exec", self.ns[host], "nft", "delete", "table", "inet", "lancut"])
        else:
            for link in self._links_of(host):
                link.set_state("up")

    def hold(self, host, ms):
        """The host's link holds every packet, both ways, for `ms` from now
        on (again with a smaller `ms`, to let them all go at one moment): a
        link that stalls without a reset and delivers late. On loopback, the
        link holds until release()."""
        if not self.netns:
            self.cut_hosts[host] = "hold"
            for link in self._links_of(host):
                link.set_state("hold")
            return
        self._set_filter(host, (ms, 0))
        self._onto(host, "bd%d" % self.hosts.index(host))

    def release(self, host):
        """What the link held goes on, and the link is straight again."""
        if not self.netns:
            self.restore(host)
            return
        self._set_filter(host, (0, 0))
        deadline = time.monotonic() + 30
        while "Waiting packets in delay queues 0\n" not in self._manage(host, "showinfo"):
            if time.monotonic() > deadline:
                raise RuntimeError("wirefilter of %s still holds packets" % host)
            time.sleep(0.05)
        self._onto(host, "br0")
        self._set_filter(host, self.filter_delay)

    def delay(self, host, ms, jitter):
        """Both ways of the host's link delayed by `ms` plus or minus `jitter`:
        the link moves from the bridge onto a bridge of its own with tap A;
        vde_switch hubs A, wirefilter carries A's frames to tap B on the
        bridge and back, each delayed."""
        self.delayed[host] = (ms, jitter)
        if not self.netns:
            for link in self._links_of(host):
                link.delay_ms, link.jitter_ms = ms, jitter
            return
        self._set_filter(host, (ms, jitter))
        self._onto(host, "bd%d" % self.hosts.index(host))

    def undelay(self, host):
        """The host's link straight onto the bridge again."""
        self.delayed.pop(host, None)
        if not self.netns:
            for link in self._links_of(host):
                link.delay_ms, link.jitter_ms = 0, 0
            return
        self._onto(host, "br0")

    def _onto(self, host, bridge):
        veth = "v%d" % self.hosts.index(host)
        self._in_net("ip", "link", "set", veth, "nomaster")
        self._in_net("ip", "link", "set", veth, "master", bridge)

    def _filter_path(self, host):
        """The host's taps, hub and filter; the host's link stays on the
        bridge until it is delayed."""
        i = self.hosts.index(host)
        tap_a, tap_b, bridge = "ta%d" % i, "tb%d" % i, "bd%d" % i
        sock = os.path.join(self.work, "vde-%s" % host.lower())
        self._in_net("ip", "tuntap", "add", "dev", tap_a, "mode", "tap")
        self._in_net("ip", "tuntap", "add", "dev", tap_b, "mode", "tap")
        self._in_net("ip", "link", "add", bridge, "type", "bridge", "ageing_time", "0", "stp_state", "0")
        self._in_net("ip", "link", "set", bridge, "up")
        self._in_net("ip", "link", "set", tap_a, "master", bridge)
        self._in_net("ip", "link", "set", tap_a, "up")
        self._in_net("ip", "link", "set", tap_b, "master", "br0")
        self._in_net("ip", "link", "set", tap_b, "up")
        with open(os.path.join(self.work, "vde-%s.log" % host.lower()), "w") as log:
            subprocess.run(["ip", "netns", "exec", self.net_ns, "vde_switch", "--daemon", "--hub", "--tap", tap_a,
                            "--sock", sock], stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=30)
        with open(os.path.join(self.work, "wirefilter-%s.log" % host.lower()), "w") as log:
            subprocess.run(["ip", "netns", "exec", self.net_ns, "setsid", "-f", "sh", "-c",
                            "sleep infinity | wirefilter -v %s:tap://%s -d %d+%d -M %s" % (
                                sock, tap_b, self.filter_delay[0], self.filter_delay[1], self._management(host))],
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=30)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self._management(host)) and
                   "starting" in open(log.name, errors="replace").read()):
            if time.monotonic() > deadline:
                raise RuntimeError("wirefilter did not start: " + open(log.name, errors="replace").read())
            time.sleep(0.05)

    def _set_filter(self, host, delay):
        if self.filter_now.get(host) != delay:
            self._manage(host, "delay %d+%d" % delay)
            self.filter_now[host] = delay

    def _management(self, host):
        return os.path.join(self.work, "wirefilter-%s.ctl" % host.lower())

    def _manage(self, host, command):
        """One command on wirefilter's management socket; what it answered."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(self._management(host))
            answer = b""
            while not answer.endswith(b"$ "):
                answer += s.recv(4096) or b"$ "
            s.sendall(command.encode() + b"\n")
            answer = b""
            while not re.search(rb"(^|\n)1\d\d\d [^\n]*\n", answer):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        text = answer.decode("latin-1")
        if "1000 Success" not in text:
            raise RuntimeError("wirefilter %s: %s" % (command, text.strip()))
        return text
