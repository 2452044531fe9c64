"""Strangers flooding a main board's station port, for the flood test and
its benchmark: from each of many loopback addresses (127.0.0.2 on, the
client socket bound to each), requests the board must refuse, back to
back (unsigned, and signed with a made-up signature in a paired station's
name) over one kept connection and over a new connection each, and slow
connections that trickle a request a byte at a time, its
headers or its body. Each source connects again whenever the board closes
or turns away its connection, until stop(). Only loopback is a target.
Imported by tests/station_flood_test.py and bench/station_flood_bench.py."""
import secrets
import socket
import threading
import time

FAST_PER_ADDRESS = 2  # sources of refused requests back to back: over one connection, and a new one each
SLOW_PER_ADDRESS = 2  # connections trickling a request (with the fast ones: the board's 4 an address)
TRICKLE_SECONDS = 0.2


def addresses(count):
    """127.0.0.2 .. 127.0.0.(count + 1)."""
    assert 0 < count <= 250
    return ["127.0.0.%d" % (2 + i) for i in range(count)]


def unsigned_request():
    return b"POST /sync HTTP/1.1\r\nHost: board\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"


def forged_request(station):
    """Signed in `station`'s name by one who lacks its secret."""
    headers = ("X-Lapboard-Station: %s\r\nX-Lapboard-Time: %d\r\nX-Lapboard-Nonce: %s\r\n"
               "X-Lapboard-Signature: %s\r\n" % (station, int(time.time() * 1000), secrets.token_hex(16),
                                                 secrets.token_hex(32)))
    return ("POST /sync HTTP/1.1\r\nHost: board\r\n%sContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"
            % headers).encode()


def read_answer(s):
    """(status, body) of one answer; None when the connection ended first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = s.recv(4096)
        if not chunk:
            return None
        body += chunk
    words = lines[0].split()
    return (int(words[1]) if len(words) > 1 else 0), body[:length]


class Flood:
    """The flood on the board at 127.0.0.1:`port` from `count` addresses.
    `sent` counts the refused requests that went out whole, `refusals` the
    refusals answered by reason, per address too; `slow` the slow connections
    opened, `cut` those the board closed before their request was whole (at
    accept, or at its deadline), and `longest` the most seconds one of them
    stayed open."""

    def __init__(self, port, count, station):
        self.port, self.station = port, station
        self.sources = addresses(count)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.sent = 0
        self.refusals = {}
        self.by_address = {a: {} for a in self.sources}
        self.slow = self.cut = self.answered_slow = 0
        self.longest = 0.0
        self.threads = []

    def start(self):
        for address in self.sources:
            for i in range(FAST_PER_ADDRESS):
                self.threads.append(threading.Thread(target=self._fast, args=(address, i), daemon=True))
            for i in range(SLOW_PER_ADDRESS):
                self.threads.append(threading.Thread(target=self._slow, args=(address, i), daemon=True))
        for t in self.threads:
            t.start()

    def stop(self):
        """Ends every source, each after the answer to its request under way."""
        self.stopping.set()
        for t in self.threads:
            t.join(timeout=30)
        return not any(t.is_alive() for t in self.threads)

    def _connect(self, address):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5)
        s.bind((address, 0))
        s.connect(("127.0.0.1", self.port))
        return s

    def _fast(self, address, which):
        # One source keeps its connection from request to request; the other
        # opens a new one for each, as a client without keep-alive does.
        forged = which % 2 == 1
        one_each = which % 2 == 1
        while not self.stopping.is_set():
            try:
                s = self._connect(address)
            except OSError:
                time.sleep(0.01)
                continue
            try:
                while not self.stopping.is_set():
                    s.sendall(forged_request(self.station) if forged else unsigned_request())
                    with self.lock:
                        self.sent += 1
                    answer = read_answer(s)
                    if answer is None:
                        break
                    why = "?"
                    if b'"refused"' in answer[1]:
                        why = answer[1].split(b'"refused":"', 1)[-1].split(b'"', 1)[0].decode()
                    with self.lock:
                        self.refusals[why] = self.refusals.get(why, 0) + 1
                        mine = self.by_address[address]
                        mine[why] = mine.get(why, 0) + 1
                    forged = not forged
                    if one_each:
                        break
            except OSError:
                pass
            finally:
                s.close()

    def _slow(self, address, which):
        body = b'{"run":"0000000000000001","presses":[]}' * 20
        while not self.stopping.is_set():
            try:
                s = self._connect(address)
            except OSError:
                time.sleep(0.01)
                continue
            with self.lock:
                self.slow += 1
            # Headers trickled; or whole headers and the body trickled.
            if which % 2 == 0:
                text = b"POST /sync HTTP/1.1\r\nHost: board\r\nX-Slow: " + b"z" * 400 + b"\r\n\r\n"
                at = 0
            else:
                text = (b"POST /sync HTTP/1.1\r\nHost: board\r\nContent-Length: %d\r\n\r\n" % len(body)) + body
                at = text.index(b"\r\n\r\n") + 4
            outcome = None
            opened = time.monotonic()
            try:
                s.sendall(text[:at])
                s.settimeout(TRICKLE_SECONDS)
                while not self.stopping.is_set():
                    try:
                        data = s.recv(4096)
                    except socket.timeout:
                        data = None
                    if data == b"":
                        outcome = "cut"
                        break
                    if data:
                        outcome = "answered"
                        break
                    if at < len(text):
                        s.sendall(text[at:at + 1])
                        at += 1
            except OSError:
                outcome = "cut"
            finally:
                s.close()
            with self.lock:
                self.longest = max(self.longest, time.monotonic() - opened)
                if outcome == "cut":
                    self.cut += 1
                elif outcome == "answered":
                    self.answered_slow += 1
