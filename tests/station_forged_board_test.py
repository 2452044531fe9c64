#!/usr/bin/env python3
"""A station takes journal bytes only from its own board: a stand-in board on
loopback answers every sync with a journal, once signed under the station's
secret over the request's nonce (the replica takes it), once signed wrongly
and once unsigned (the replica stays empty, and the press stays queued).

Usage: station_forged_board_test.py LAPBOARD"""
import base64
import hashlib
import hmac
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

LAPBOARD = os.path.abspath(sys.argv[1])
SECRET = bytes(range(32))
CHALLENGE = "00" * 16
JOURNAL = ("2026-12-20T10:00:00.000Z\t0\ttable\t--\t1\t0\tnew\n"
           "2026-12-20T10:00:00.000Z\t0\tteam\t61\t1\t0\t99999\t0\t0\tRed\n")


def pairing_code(name, secret):
    letters = base64.b32encode(secret).decode().rstrip("=")
    return name + ":" + "-".join(letters[i:i + 4] for i in range(0, len(letters), 4))


def answer_signature(nonce, status, body):
    text = "lapboard-station-1 answer\n%s\n%d\n%s" % (nonce, status, hashlib.sha256(body).hexdigest())
    return hmac.new(SECRET, text.encode(), hashlib.sha256).hexdigest()


def stand_in(mode):
    class Board(http.server.BaseHTTPRequestHandler):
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

        def do_POST(self):
            request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            acked = max([p["seq"] for p in request["presses"]], default=0)
            body = json.dumps({"acked": acked, "outcomes": [], "offset": 0, "restart": False,
                               "journal": JOURNAL if request["from"] == 0 else "", "size": len(JOURNAL),
                               "time": int(time.time() * 1000)}).encode()
            nonce = self.headers["X-Lapboard-Nonce"]
            signature = {"signed": answer_signature(nonce, 200, body),
                         "wrongly": answer_signature("ff" * 16, 200, body), "unsigned": None}[mode]
            self.reply(body, signature)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Board)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


for mode in ("signed", "wrongly", "unsigned"):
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
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

finish("all forged board checks passed")
