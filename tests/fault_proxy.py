#!/usr/bin/env python3
"""A test-only fault proxy on loopback: forwards TCP from a port of its own to
a target port, and on command cuts the link for a while.

"cut SECONDS": every open connection is reset at once, and for SECONDS every
new one is accepted and reset (a pulled cable as the station's HTTP client
sees it: requests fail and are tried again); then the link is restored.
"restore" ends a cut early. "hold SECONDS": the next whole HTTP request a
client sends that holds MARK (by default a station's request with presses)
is held back for SECONDS and then delivered, whole, on a connection of its
own (a request delayed on the path; its answer goes back if the client still
waits), and every other such request until a second after the held one went
on is dropped with its connection reset (its retries lost, none overtaking
it); everything else passes. The commands come from the program
that imports it (FaultProxy.cut, FaultProxy.hold) or, run on its own, from
lines on stdin or SIGUSR1 (a cut of the default length). Only 127.0.0.0/8
is listened on and forwarded to.

Usage: fault_proxy.py TARGET_PORT [LISTEN_PORT] [CUT_SECONDS]
       (prints "listening PORT"; then reads commands from stdin)
"""
import select
import signal
import socket
import struct
import sys
import threading
import time


def _reset(sock):
    """Closes with a reset, not a polite FIN: the peer learns at once."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


class HeldAway(Exception):
    """The client's connection now belongs to a held request's delivery."""


def split_requests(buffer):
    """Whole HTTP requests (headers and Content-Length body) off the front
    of `buffer`: (the requests, what is left)."""
    whole = []
    while True:
        end = buffer.find(b"\r\n\r\n")
        if end < 0:
            break
        length = 0
        for line in buffer[:end].split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                try:
                    length = int(value.strip())
                except ValueError:
                    length = 0
        total = end + 4 + length
        if len(buffer) < total:
            break
        whole.append(buffer[:total])
        buffer = buffer[total:]
    return whole, buffer


class FaultProxy:
    def __init__(self, target_port, listen_port=0, host="127.0.0.1", source=None):
        """`source`: the loopback address the forwarded connections come
        from, so that clients behind one proxy each are told apart."""
        assert host.startswith("127."), "loopback only"
        assert source is None or source.startswith("127."), "loopback only"
        self.target = (host, target_port)
        self.source = (source, 0) if source else None
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, listen_port))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.pairs = []
        self.cut_until = 0.0
        self.cuts = 0
        self.refused = 0
        self.forwarded = 0
        self.closed = False
        self.hold_for = 0.0        # seconds the next marked chunk is held; 0 for none armed
        self.hold_mark = b""
        self.holding_until = 0.0   # while a chunk is held, other marked chunks are dropped
        self.held = 0
        self.dropped = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def cutting(self):
        return time.monotonic() < self.cut_until

    def cut(self, seconds):
        """Resets every connection now and refuses new ones for `seconds`."""
        with self.lock:
            self.cut_until = time.monotonic() + seconds
            self.cuts += 1
            pairs, self.pairs = self.pairs, []
        for a, b in pairs:
            _reset(a)
            _reset(b)

    def hold(self, seconds, mark=b'"presses":[{'):
        """Holds the next client chunk that contains `mark` for `seconds`,
        dropping every other one meanwhile."""
        with self.lock:
            self.hold_for = seconds
            self.hold_mark = mark

    def _held(self, data):
        """What to do with a client's whole request: "pass", "hold" (for how long) or "drop"."""
        with self.lock:
            if not self.hold_mark or self.hold_mark not in data:
                return "pass", 0
            if self.hold_for > 0:
                seconds, self.hold_for = self.hold_for, 0.0
                self.holding_until = float("inf")  # until the held one is on
                self.held += 1
                return "hold", seconds
            if time.monotonic() < self.holding_until:
                self.dropped += 1
                return "drop", 0
            return "pass", 0

    def restore(self):
        with self.lock:
            self.cut_until = 0.0

    def retarget(self, target_port):
        """Forwards new connections elsewhere (a board restarted on another port)."""
        self.target = (self.target[0], target_port)

    def close(self):
        self.closed = True
        self.cut(0)
        _reset(self.listener)

    def _accept(self):
        while not self.closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            if self.cutting():
                self.refused += 1
                _reset(client)
                continue
            try:
                upstream = socket.create_connection(self.target, timeout=5, source_address=self.source)
            except OSError:
                _reset(client)
                continue
            upstream.settimeout(None)
            with self.lock:
                self.pairs.append((client, upstream))
            self.forwarded += 1
            threading.Thread(target=self._pump, args=(client, upstream), daemon=True).start()

    def _deliver_later(self, request, seconds, client):
        """The held request, whole, on a connection of its own after `seconds`."""
        time.sleep(seconds)
        try:
            with socket.create_connection(self.target, timeout=10) as upstream:
                upstream.sendall(request)
                with self.lock:
                    self.holding_until = time.monotonic() + 1.0
                while True:
                    data = upstream.recv(65536)
                    if not data:
                        break
                    try:
                        client.sendall(data)
                    except OSError:
                        pass
        except OSError:
            pass
        finally:
            with self.lock:
                self.holding_until = min(self.holding_until, time.monotonic() + 1.0)
            _reset(client)

    def _pump(self, a, b):
        peers = {a: b, b: a}
        pending = b""  # the client's bytes short of a whole request
        held_away = False
        try:
            while True:
                ready, _, _ = select.select([a, b], [], [], 1.0)
                if self.closed:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        raise OSError("closed")
                    if s is b:
                        a.sendall(data)
                        continue
                    pending += data
                    requests, pending = split_requests(pending)
                    if len(pending) > 1 << 20:  # no HTTP: as it comes
                        requests, pending = requests + [pending], b""
                    for request in requests:
                        what, seconds = self._held(request)
                        if what == "drop":
                            _reset(a)
                            _reset(b)
                            raise OSError("dropped")
                        if what == "hold":
                            # Only this request waits; the other connections go on.
                            held_away = True
                            threading.Thread(target=self._deliver_later, args=(request, seconds, a),
                                             daemon=True).start()
                            raise HeldAway()
                        b.sendall(request)
        except (OSError, ValueError, HeldAway):
            pass
        if held_away:
            with self.lock:
                if (a, b) in self.pairs:
                    self.pairs.remove((a, b))
            _reset(b)
            return
        with self.lock:
            cut = (a, b) not in self.pairs
            if not cut:
                self.pairs.remove((a, b))
        if not cut:  # an end closed: pass the close on as it came
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                    s.close()
                except OSError:
                    pass


def main():
    target = int(sys.argv[1])
    listen = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    default_cut = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    proxy = FaultProxy(target, listen)
    signal.signal(signal.SIGUSR1, lambda *_: proxy.cut(default_cut))
    print("listening %d" % proxy.port, flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "cut":
            proxy.cut(float(words[1]) if len(words) > 1 else default_cut)
        elif words[0] == "restore":
            proxy.restore()
        elif words[0] == "hold":
            proxy.hold(float(words[1]) if len(words) > 1 else default_cut)
        elif words[0] == "quit":
            break
        print("ok %s" % words[0], flush=True)
    proxy.close()


if __name__ == "__main__":
    main()
