"""What the Python tests share besides their checks (checks.py): a free port
on loopback and waits on an event with a deadline; files read as the
programs leave them and replaced as the scoreboard saves them; a wall clock
faked by libfaketime from a file; lapboard-web started, asked over HTTP and
stopped."""
import collections
import glob
import json
import os
import re
import resource
import socket
import subprocess
import time

# --- ports and waits ---------------------------------------------------------


def free_port():
    """A port of 127.0.0.1 that nothing listens on now (another program may
    still take it before it is used)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port, host="127.0.0.1"):
    """Whether a connection to the port is accepted."""
    try:
        socket.create_connection((host, port), timeout=0.2).close()
        return True
    except OSError:
        return False


def wait_for(condition, seconds=30.0, step=0.01):
    """Calls `condition` every `step` seconds until it gives a true value,
    and returns that value; after `seconds`, the false value it gave last.
    The deadline is for a program that never gets there: a test waits on
    the event itself, never on the time it usually takes."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def wait_until(what, condition, seconds=30.0, step=0.01):
    """As wait_for, but a deadline passed is an AssertionError naming `what`."""
    value = wait_for(condition, seconds, step)
    if not value:
        raise AssertionError("timed out after %g s waiting for %s" % (seconds, what))
    return value


# --- files -------------------------------------------------------------------


def read_bytes(path):
    """The file's bytes, or None while it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def read_text(path):
    """The file's text (Latin-1: any byte reads), or "" while it does not exist."""
    return (read_bytes(path) or b"").decode("latin-1")


def journal_lines(path):
    """The journal's whole lines: a torn last line, still being written or
    cut off by a kill, is left out; none while there is no journal."""
    text = read_text(path)
    return text[:text.rfind("\n") + 1].splitlines()


def journal_line(instant, race_seconds, event, key, *details):
    """One journal line, as the scoreboard writes it."""
    return "\t".join([instant, str(race_seconds), event, key] + [str(d) for d in details]) + "\n"


def replace(directory, name, text, encoding="latin-1"):
    """As the scoreboard saves: a new file renamed over the old one, so that
    a reader sees the old file or the new one, never half of one."""
    path = os.path.join(directory, name)
    with open(path + ".new", "w", encoding=encoding) as f:
        f.write(text)
    os.rename(path + ".new", path)


# --- the faked clock ---------------------------------------------------------

LIBFAKETIME = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") or [None])[0]


def faketime_env(clock_file, **extra):
    """The environment of a headless program in UTC whose wall clock
    libfaketime reads from `clock_file` at every call (set_faketime); its
    monotonic clock stays the real one. `extra` adds or overrides variables."""
    assert LIBFAKETIME, "libfaketime is not installed (Debian's faketime)"
    env = dict(os.environ)
    env.update(TZ="UTC", LAPBOARD_FRONTEND="headless", LD_PRELOAD=LIBFAKETIME, FAKETIME_TIMESTAMP_FILE=clock_file,
               FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1")
    env.update(extra)
    return env


def set_faketime(clock_file, seconds):
    """Puts the faked clock `seconds` after midnight (UTC) of 2026-12-20 (a
    larger value is a later day), in one rename."""
    day, tod = divmod(seconds, 86400)
    replace(os.path.dirname(clock_file), os.path.basename(clock_file),
            "2026-12-%02d %02d:%02d:%02d\n" % (20 + day, tod // 3600, tod // 60 % 60, tod % 60))


# --- lapboard-web ------------------------------------------------------------

# A started lapboard-web: its process, its port and the file of its output.
Web = collections.namedtuple("Web", "process port log")


def start_web(web, logs, directory, *options, host="127.0.0.1", port=None, env=None, cwd=None, file_limit=None):
    """Starts lapboard-web (the program `web`) for the race in `directory`
    on a free port of `host`, its output in LOGS/lapboard-web-PORT.txt, and
    waits for its last start-up line: it listens by then. A port that
    another program took meanwhile is given up for a new one, unless `port`
    was chosen beforehand (another program's settings name it). `file_limit`
    lowers its limit on open files. The caller stops it (stop())."""
    chosen = port
    for _ in range(1 if chosen else 5):
        port = chosen or free_port()
        listen = "[%s]:%d" % (host, port) if ":" in host else "%s:%d" % (host, port)
        log = os.path.join(logs, "lapboard-web-%d.txt" % port)
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (file_limit, file_limit))) if file_limit else None
        with open(log, "w") as out:
            process = subprocess.Popen([web, "--listen", listen, "--dir", directory] + list(options), stdout=out,
                                       stderr=subprocess.STDOUT, env=env, cwd=cwd, preexec_fn=limit)
        wait_until("lapboard-web's start-up lines or its end", lambda: re.search(
            r"^  nice -?\d+: ", read_text(log), re.M) or process.poll() is not None)
        if process.poll() is None:
            return Web(process, port, log)
    raise AssertionError("lapboard-web did not start: " + read_text(log))


def stop(processes):
    """Ends each process, the last started first: SIGTERM, and SIGKILL for
    one that is still running 10 s later."""
    for process in reversed(processes):
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def connect(host, port, timeout=2.0, source=None):
    """A TCP connection to host:port (IPv4 or IPv6), from the address `source` if given."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect((host, port))
    return s


def exchange(port, raw, host="127.0.0.1", timeout=3.0, source=None):
    """Sends raw bytes; returns every byte the server sends until it closes,
    resets, or stays silent for `timeout` seconds."""
    s = connect(host, port, timeout=timeout, source=source)
    data = b""
    try:
        s.sendall(raw)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError, BrokenPipeError):
        # The server refused and closed before reading all that was sent.
        pass
    finally:
        s.close()
    return data


def get(port, path, method="GET", extra="", host="127.0.0.1", timeout=5.0):
    """An HTTP/1.0 request (read to the close): (status, headers by their
    lower-case name, body); status 0 when no answer came. `extra` holds
    more header lines, each ending in CRLF."""
    data = exchange(port, ("%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\n%s\r\n" % (method, path, extra)).encode(),
                    host=host, timeout=timeout)
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def get_json(port, path="/standings.json"):
    """A route's JSON; any status other than 200 is an AssertionError."""
    status, _, body = get(port, path)
    assert status == 200, "%s: status %d" % (path, status)
    return json.loads(body)
