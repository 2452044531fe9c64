#!/usr/bin/env python3
"""lapboard-web --publish against a publisher on loopback that takes each
POST and answers only when the test says so: the direct streams get every
state while a POST hangs, and the publisher, once it answers, gets the
newest state alone, not those it missed meanwhile.
Usage: web_publisher_test.py LAPBOARD-WEB"""
import json
import os
import selectors
import shutil
import socket
import sys
import tempfile

web = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="lapboard-web-publisher-test-")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, check_that, finish  # noqa: E402
from harness import read_text, replace, start_web, stop, wait_until  # noqa: E402

ANSWER = b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"


class HeldPublisher:
    """Accepts connections and reads whole POSTs; answers none by itself."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ)
        self.buffers = {}

    def next_post(self, seconds=10.0):
        """The next whole POST: (its connection, the state's id)."""
        for conn, buffer in self.buffers.items():
            post = self._take(conn)
            if post:
                return post
        deadline_left = seconds
        while deadline_left > 0:
            events = self.selector.select(timeout=0.05)
            deadline_left -= 0.05
            for key, _ in events:
                if key.fileobj is self.listener:
                    conn, _ = self.listener.accept()
                    self.buffers[conn] = b""
                    self.selector.register(conn, selectors.EVENT_READ)
                    continue
                conn = key.fileobj
                chunk = conn.recv(65536)
                if not chunk:
                    self.selector.unregister(conn)
                    continue
                self.buffers[conn] += chunk
                post = self._take(conn)
                if post:
                    return post
        raise AssertionError("timed out after %g s waiting for a POST" % seconds)

    def _take(self, conn):
        buffer = self.buffers[conn]
        head, found, rest = buffer.partition(b"\r\n\r\n")
        if not found:
            return None
        length = 0
        for line in head.decode("latin-1").split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value)
        if len(rest) < length:
            return None
        self.buffers[conn] = rest[length:]
        return conn, json.loads(rest[:length])["id"]


def still_open(conn):
    """Whether the client has not closed the connection (nothing unread waits)."""
    conn.setblocking(False)
    try:
        return conn.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        conn.setblocking(True)


class Stream:
    """lapboard-web's own event stream, read directly."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.sendall(b"GET /events HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        self.buffer = b""

    def next_id(self):
        while True:
            while b"\n\n" not in self.buffer:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise AssertionError("the stream ended")
                self.buffer += chunk
            block, _, self.buffer = self.buffer.partition(b"\n\n")
            fields = dict(line.split(": ", 1) for line in block.decode().split("\n") if ": " in line)
            if "data" in fields:
                return int(fields["id"])


processes = []
try:
    race = os.path.join(work, "race")
    os.mkdir(race)
    replace(race, "kavrol.dat", "0%\na%Red 0%0%99999%0%0%\n")
    publisher = HeldPublisher()
    server = start_web(web, work, race, "--publish", "http://127.0.0.1:%d/pub" % publisher.port)
    processes.append(server.process)
    stream = Stream(server.port)
    first_id = stream.next_id()

    # The first state's POST is held unanswered.
    held, posted_id = publisher.next_post()
    check("the publisher gets the state at the start", first_id, posted_id)

    # Three more states while it hangs: each reaches the direct stream at
    # once, before lapboard-web gives up on the held POST.
    ids = []
    for n in (1, 2, 3):
        replace(race, "kavrol.dat", "0%%\na%%Red %d%%0%%99999%%0%%0%%\n" % n)
        ids.append(stream.next_id())
        check_that("state %d reaches the direct stream while the publisher holds a POST unanswered" % n,
                   still_open(held), "the held POST was given up first")
    check_that("every state is new", ids == sorted(set(ids)) and ids[0] > first_id, repr(ids))

    # Answered: the next POST is the newest state, not the ones missed.
    held.sendall(ANSWER)
    conn, posted_id = publisher.next_post()
    check("after the answer, the publisher gets the newest state alone", ids[-1], posted_id)
    conn.sendall(ANSWER)
    replace(race, "kavrol.dat", "0%\na%Red 4%0%99999%0%0%\n")
    newest = stream.next_id()
    conn, posted_id = publisher.next_post()
    check("a state after that goes to the publisher as it comes", newest, posted_id)
    conn.sendall(ANSWER)
    check_that("lapboard-web is still running", server.process.poll() is None, read_text(server.log))
finally:
    stop(processes)
    shutil.rmtree(work, ignore_errors=True)
finish("the publisher never holds up the direct streams, and gets the newest state")
