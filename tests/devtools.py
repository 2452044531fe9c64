"""A small client of chromium's DevTools protocol, for the page tests."""
import base64
import json
import os
import subprocess
import urllib.request

import websocket

# Headless, quiet, and with nothing of its own on the network.
CHROMIUM_FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                  "--disable-extensions", "--disable-background-networking", "--disable-sync",
                  "--disable-default-apps"]
# The browser keeps the real clock under a shifted one (tools/shifted-clock-tests.sh):
# with libfaketime in chromium's processes, which then share its one semaphore,
# a test took four times as long and once stalled for good. The pages reckon
# by performance.now() and the server's figures, never by the browser's date.
REAL_CLOCK = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "FAKETIME_SHARED")}


def start_chromium(chromium, profile, debug_port, extra=(), env=None):
    """Chromium, headless, its DevTools on loopback at `debug_port`, its profile in `profile`."""
    return subprocess.Popen([chromium] + CHROMIUM_FLAGS + list(extra) +
                            ["--remote-debugging-address=127.0.0.1", "--remote-debugging-port=%d" % debug_port,
                             "--user-data-dir=" + profile, "about:blank"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def first_page(debug_port):
    """The DevTools address of the browser's first page; None while it has none."""
    try:
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % debug_port, timeout=1))
    except OSError:
        return None
    pages = [t for t in targets if t.get("type") == "page"]
    return pages[0]["webSocketDebuggerUrl"] if pages else None


class DevTools:
    """A small client of chromium's DevTools protocol over its WebSocket."""

    def __init__(self, url):
        self.socket = websocket.create_connection(url, timeout=60)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise AssertionError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
