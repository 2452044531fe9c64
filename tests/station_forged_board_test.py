#!/usr/bin/env python3
"""A station takes journal bytes only from its own board: a stand-in board on
loopback answers every sync with a journal and the table of public keys,
once signed with the key of the board the station was paired with, over the
request's nonce (the replica takes it), once signed over another nonce,
once unsigned, once by another board with a table naming its own key, and
once with the station's own key (the replica stays empty, and the press
stays queued).
And a press is done only once its line is in the replica: a stand-in that
acknowledges it before its journal holds it sees it again, until the journal
it sends holds the press.

Usage: station_forged_board_test.py LAPBOARD"""
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
import station_lib as st  # noqa: E402

LAPBOARD = os.path.abspath(sys.argv[1])
SECRET = bytes(range(32))  # the station's seed
BOARD = bytes([7] * 32)    # the seed of its board's key
OTHER = bytes([9] * 32)    # another board's
CHALLENGE = "00" * 16
JOURNAL = ("2026-12-20T10:00:00.000Z\t0\ttable\t--\t1\t0\tnew\n"
           "2026-12-20T10:00:00.000Z\t0\tteam\t61\t1\t0\t99999\t0\t0\tRed\n")


def pairing_code(name, secret):
    return st.pairing_code(name, secret, st.board_pin(st.public_key(BOARD)))


def table(board=BOARD):
    """The table of public keys a board hands on: its own and the station's."""
    return ("kavrol.stations 2\nboard\t%s\t2026-12-20T09:00:00.000Z\nstation\tNoord\t%s\t2026-12-20T09:00:00.000Z\n"
            % (st.public_key(board).hex(), st.public_key(SECRET).hex()))


def with_table(answer, request, board=BOARD):
    """The answer with the table, when the station holds another."""
    text = table(board)
    if request.get("keys") != hashlib.sha256(text.encode()).hexdigest():
        answer["keys"] = text
    return answer


def answer_signature(nonce, status, body, seed=BOARD, signer=""):
    return st.sign(seed, st.answer_text(signer, nonce, status, body))


class StandIn(http.server.BaseHTTPRequestHandler):
    """A stand-in board's quiet log, its answers and its challenge."""

    def log_message(self, *args):
        pass

    def reply(self, body, signature=None):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        if signature:
            self.send_header("X-Lapboard-Signature", signature)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.reply(json.dumps({"challenge": CHALLENGE}).encode())


def stand_in(mode):
    class Board(StandIn):
        def do_POST(self):
            request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            acked = max([p["seq"] for p in request["presses"]], default=0)
            answer = {"acked": acked, "outcomes": [], "offset": 0, "restart": False,
                      "journal": JOURNAL if request["from"] == 0 else "", "size": len(JOURNAL),
                      "time": int(time.time() * 1000)}
            if mode == "own key":
                answer["signer"] = "Noord"
            body = json.dumps(with_table(answer, request, OTHER if mode == "another board" else BOARD)).encode()
            nonce = self.headers["X-Lapboard-Nonce"]
            signature = {"signed": answer_signature(nonce, 200, body),
                         "wrongly": answer_signature("ff" * 16, 200, body), "unsigned": None,
                         "another board": answer_signature(nonce, 200, body, OTHER),
                         "own key": answer_signature(nonce, 200, body, SECRET, "Noord")}[mode]
            self.reply(body, signature)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Board)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


for mode in ("signed", "wrongly", "unsigned", "another board", "own key"):
    server = stand_in(mode)
    work = tempfile.mkdtemp(prefix="lapboard-forged-")
    try:
        env = dict(os.environ, LAPBOARD_FRONTEND="headless")
        station = subprocess.Popen([LAPBOARD, "--station", "http://127.0.0.1:%d" % server.server_port, "--pair",
                                    pairing_code("Noord", SECRET)], cwd=work, env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        station.stdin.write(b"a-a" if mode == "signed" else b"a")
        station.stdin.flush()
        time.sleep(1.5)
        station.stdin.close()
        station.wait(timeout=10)
        replica = open(os.path.join(work, "kavrol.log")).read()
        check("%s: the replica holds %s" % (mode, "the board's journal" if mode == "signed" else "nothing"),
              JOURNAL if mode == "signed" else "", replica)
        queue = open(os.path.join(work, "kavrol.queue")).read()
        check("%s: the press was logged before it was sent" % mode, 1, queue.count("\tlap\t"))
        if mode == "signed":
            check("\"-\" and a key make one undo press", 1, queue.count("\tundo\t"))
        kept = os.path.join(work, "kavrol.stations")
        check("%s: the station keeps %s" % (mode, "the board's table" if mode == "signed" else "no table"),
              table() if mode == "signed" else None, open(kept).read() if os.path.exists(kept) else None)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


# The board's journal with the race started, and the line of the station's
# first press, as the board journals it.
STARTED = JOURNAL + "2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\topen\n"
PRESS_LINE = "2026-12-20T10:01:00.000Z\t60\tlap\t61\t1\t60\t1\tNoord\t%s\t1\n"


class Ahead:
    """A stand-in that acknowledges every seq it was sent, signed, while its
    journal (sent from the station's offset) holds only what the test put in."""

    def __init__(self):
        self.journal = STARTED
        self.acked = 0
        self.syncs = []  # each sync's body as the station sent it
        self.changed = threading.Condition()
        ahead = self

        class Board(StandIn):
            def do_POST(self):
                request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                with ahead.changed:
                    ahead.acked = max([ahead.acked] + [p["seq"] for p in request["presses"]])
                    journal = ahead.journal
                    answer = with_table({"acked": ahead.acked, "outcomes": [], "offset": request["from"],
                                         "restart": False, "journal": journal[request["from"]:], "size": len(journal),
                                         "time": int(time.time() * 1000)}, request)
                    ahead.syncs.append(request)
                    ahead.changed.notify_all()
                body = json.dumps(answer).encode()
                self.reply(body, answer_signature(self.headers["X-Lapboard-Nonce"], 200, body))

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Board)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_for(self, condition, seconds=10):
        """Until condition(syncs) holds, or `seconds` have passed: whether it held."""
        with self.changed:
            return self.changed.wait_for(lambda: condition(self.syncs), timeout=seconds)


def sent_seq_one(syncs):
    return [s for s in syncs if any(p["seq"] == 1 for p in s["presses"])]


ahead = Ahead()
work = tempfile.mkdtemp(prefix="lapboard-ahead-")
try:
    env = dict(os.environ, LAPBOARD_FRONTEND="headless")
    station = subprocess.Popen([LAPBOARD, "--station", "http://127.0.0.1:%d" % ahead.server.server_port, "--pair",
                                pairing_code("Noord", SECRET)], cwd=work, env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Its first sync fetched the journal: a press goes out from now on.
    check("ahead: the station synced", True, ahead.wait_for(lambda syncs: len(syncs) >= 2))
    station.stdin.write(b"a")
    station.stdin.flush()
    resent = ahead.wait_for(lambda syncs: len(sent_seq_one(syncs)) >= 3)
    check("ahead: a press acknowledged before the journal held it went again", True, resent)
    with ahead.changed:
        first = ahead.syncs.index(sent_seq_one(ahead.syncs)[0])
        queues = sorted({s["queue"] for s in ahead.syncs[first:]})
        run = ahead.syncs[first]["run"]
        ahead.journal += PRESS_LINE % run
        grown = len(ahead.syncs)
    check("ahead: meanwhile the station said it had one press queued", [1], queues)
    done = ahead.wait_for(lambda syncs: any(s["queue"] == 0 for s in syncs[grown:]))
    check("ahead: once the journal held the press, the queue was empty", True, done)
    station.stdin.close()
    station.wait(timeout=10)
    with ahead.changed:
        emptied = next((i for i in range(grown, len(ahead.syncs)) if ahead.syncs[i]["queue"] == 0), len(ahead.syncs))
        again = [s for s in ahead.syncs[emptied:] if s["presses"]]
    check("ahead: and the press did not go again", [], again)
    replica = open(os.path.join(work, "kavrol.log")).read()
    check("ahead: the replica holds the press's line", STARTED + PRESS_LINE % run, replica)
finally:
    ahead.server.shutdown()
    shutil.rmtree(work, ignore_errors=True)

finish("all forged board checks passed")
