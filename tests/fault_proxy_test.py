#!/usr/bin/env python3
"""The fault proxy the stations' tests cut links with: it forwards requests
both ways; a cut resets a connection held open (a long poll) at once and
refuses new ones for its time; then the link works again by itself; run on
its own it takes "cut" on stdin.

Usage: fault_proxy_test.py
"""
import http.server
import os
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check_that as check, finish  # noqa: E402
from fault_proxy import FaultProxy  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/hold":
            time.sleep(3)
        body = b"hello from " + self.path.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.handle_error = lambda *args: None  # a dropped request's reset is the point
threading.Thread(target=server.serve_forever, daemon=True).start()
proxy = FaultProxy(server.server_address[1])
url = "http://127.0.0.1:%d" % proxy.port


def get(path, timeout=5):
    try:
        return urllib.request.urlopen(url + path, timeout=timeout).read()
    except OSError as e:
        return e


check("a request passes through", get("/a") == b"hello from /a")
held = {}
holder = threading.Thread(target=lambda: held.update(answer=get("/hold")))
holder.start()
time.sleep(0.3)
began = time.time()
proxy.cut(0.8)
holder.join()
check("a cut resets a connection held open, at once", isinstance(held["answer"], Exception) and time.time() - began < 1)
check("during the cut a new connection is refused", isinstance(get("/b"), Exception) and proxy.refused >= 1)
time.sleep(0.9)
check("after its time the link works again", get("/c") == b"hello from /c")

# A hold: the first marked request waits on the path, the others marked meanwhile are lost.
proxy.hold(1.0, mark=b"/slow")
held = {}
holder = threading.Thread(target=lambda: held.update(answer=get("/slow-1"), at=time.time()))
began = time.time()
holder.start()
time.sleep(0.3)
check("while one is held, another marked request is dropped", isinstance(get("/slow-2"), Exception))
check("and an unmarked one passes at once", get("/quick") == b"hello from /quick" and time.time() - began < 0.9)
holder.join()
check("the held request arrives after its hold", held["answer"] == b"hello from /slow-1" and held["at"] - began >= 1.0)
time.sleep(1.1)  # retries are dropped for a second after the held one went on
check("after the hold, marked requests pass again", get("/slow-3") == b"hello from /slow-3")
check("the proxy counts what it held and dropped", (proxy.held, proxy.dropped) == (1, 1))

alone = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_proxy.py"),
                          str(server.server_address[1])], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
port = int(alone.stdout.readline().split()[1])
url = "http://127.0.0.1:%d" % port
check("on its own: it forwards", get("/d") == b"hello from /d")
alone.stdin.write("cut 30\n")
alone.stdin.flush()
alone.stdout.readline()
check("on its own: \"cut\" on stdin refuses", isinstance(get("/e"), Exception))
alone.stdin.write("restore\n")
alone.stdin.flush()
alone.stdout.readline()
check("on its own: \"restore\" ends the cut", get("/f") == b"hello from /f")
alone.stdin.close()
alone.wait(timeout=5)
proxy.close()
finish("all fault proxy checks passed")
