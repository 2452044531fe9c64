#!/usr/bin/env python3
"""A test-only fault proxy on loopback: forwards TCP from a port of its own to
a target port, and on command cuts the link for a while.

"cut SECONDS": every open connection is reset at once, and for SECONDS every
new one is accepted and reset (a pulled cable as the station's HTTP client
sees it: requests fail and are tried again); then the link is restored.
"restore" ends a cut early. The commands come from the program that imports
it (FaultProxy.cut) or, run on its own, from lines on stdin or SIGUSR1 (a
cut of the default length). Only 127.0.0.0/8 is listened on and forwarded to.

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


class FaultProxy:
    def __init__(self, target_port, listen_port=0, host="127.0.0.1"):
        assert host.startswith("127."), "loopback only"
        self.target = (host, target_port)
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
                upstream = socket.create_connection(self.target, timeout=5)
            except OSError:
                _reset(client)
                continue
            upstream.settimeout(None)
            with self.lock:
                self.pairs.append((client, upstream))
            self.forwarded += 1
            threading.Thread(target=self._pump, args=(client, upstream), daemon=True).start()

    def _pump(self, a, b):
        peers = {a: b, b: a}
        try:
            while True:
                ready, _, _ = select.select([a, b], [], [], 1.0)
                if self.closed:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        raise OSError("closed")
                    peers[s].sendall(data)
        except (OSError, ValueError):
            pass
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
        elif words[0] == "quit":
            break
        print("ok %s" % words[0], flush=True)
    proxy.close()


if __name__ == "__main__":
    main()
