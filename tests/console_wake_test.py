#!/usr/bin/env python3
"""The board's wait wakes for a descriptor in each front end, and the
stations' link lines show in the window and the terminal.

Each front end runs the console probe: it waits a minute for a key, also
watching a pipe's read end. The test writes a byte and expects the wait to
end well before the minute (it gives it 5 s: a time-out, not a measure),
twice, so the window's watcher is armed again; and the probe must not spin
meanwhile. The window runs in a private Xvfb, the terminal in tmux and in a
pseudo-terminal.
Usage: console_wake_test.py CONSOLE_PROBE READBOARD"""
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check_that as check, finish  # noqa: E402
from harness import read_text as read, wait_for  # noqa: E402

probe, readboard = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="lapboard-wake.")
started = []


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (with the threads)


def start_xvfb():
    reader, writer = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                            pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(xvfb)
    os.close(writer)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(reader, 16)
        if not chunk:
            break
        number += chunk
    os.close(reader)
    return ":" + number.decode().strip()


def run_wake(name, env, stdin, stdout):
    """Two wakes of the probe's wait; its report tells each step."""
    report = os.path.join(work, f"report-{name}")
    reader, writer = os.pipe()
    process = subprocess.Popen([probe, "wake", str(reader), report], pass_fds=[reader], env=env, stdin=stdin,
                               stdout=stdout, stderr=subprocess.DEVNULL)
    started.append(process)
    os.close(reader)
    for round in (1, 2):
        if not wait_for(lambda: f"waiting {round}" in read(report), 15):
            check(f"{name}: the wait {round} begins", False, read(report))
            break
        before = cpu_ticks(process.pid)
        time.sleep(1.0)
        idle = cpu_ticks(process.pid) - before
        check(f"{name}: the wait {round} waits (no wake before the byte)", f"woke {round}" not in read(report),
              read(report))
        # A spinning wait would take a whole second of processor time.
        check(f"{name}: the wait {round} does not spin", idle < 30, f"{idle} ticks in a second")
        os.write(writer, b"x")
        woke = wait_for(lambda: f"woke {round}" in read(report), 5)
        check(f"{name}: the wait {round} wakes for the descriptor", woke, read(report))
        if not woke:
            break
    for line in read(report).splitlines():
        print("   ", line)
    try:
        status = process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        status = None
    check(f"{name}: the probe ends with 0", status == 0, str(status))
    os.close(writer)


def base_env(frontend):
    env = dict(os.environ)
    env["LAPBOARD_FRONTEND"] = frontend
    env.pop("WAYLAND_DISPLAY", None)
    return env


LINES = ["pagina 1/1", "station Noord: verbonden", "station Kant: 295 s stil / 3 in wachtrij", "ronde 3 voor Alfa"]

try:
    # Headless, with input open and with input ended.
    keys = subprocess.Popen(["sleep", "120"], stdout=subprocess.PIPE)
    started.append(keys)
    run_wake("headless", base_env("headless"), keys.stdout, subprocess.DEVNULL)
    with open(os.devnull) as ended:
        run_wake("headless, input ended", base_env("headless"), ended, subprocess.DEVNULL)

    # The terminal in a pseudo-terminal of its own.
    leader, follower = pty.openpty()
    env = base_env("terminal")
    env["TERM"] = "xterm"
    run_wake("terminal", env, follower, follower)
    os.close(follower)
    os.close(leader)

    # The window in a private X server.
    display = start_xvfb()
    env = base_env("window")
    env["DISPLAY"] = display
    run_wake("window", env, subprocess.DEVNULL, subprocess.DEVNULL)

    # The link lines under the status line, in the window's strip.
    shown = subprocess.Popen([probe, "links"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    started.append(shown)
    shot = os.path.join(work, "shot.png")

    def strip_lines():
        window = subprocess.run(["xdotool", "search", "--name", "^lapboard$"], env=env, capture_output=True,
                                text=True).stdout.split()
        if not window or subprocess.run(["import", "-window", window[0], shot], env=env,
                                        capture_output=True).returncode != 0:
            return []
        out = subprocess.run([readboard, "--strip", shot], capture_output=True, text=True).stdout.splitlines()
        return [line.rstrip() for line in out[24:32]]

    wait_for(lambda: strip_lines()[:4] == LINES, 15)
    got = strip_lines()
    check("window: the status line, both links and the newest event", got[:4] == LINES, repr(got))
    # Each link in the colour of its state: cyan, and yellow for one silent too long.
    check("window: each link line in its own colour", got[5:7] == ["55ffff", "ffff55"], repr(got[5:7]))
    shown.send_signal(signal.SIGTERM)
    shown.wait(timeout=10)

    # The link lines in the terminal, under the status line, events after them.
    socket = os.path.join(work, "tmux.sock")
    subprocess.run(["tmux", "-S", socket, "new-session", "-d", "-x", "60", "-y", "24",
                    f"env LAPBOARD_FRONTEND=terminal TERM=xterm {probe} links"], check=True)

    def pane():
        return [line.strip() for line in subprocess.run(["tmux", "-S", socket, "capture-pane", "-p"],
                                                        capture_output=True, text=True).stdout.splitlines()]

    want = LINES + ["ronde 2 voor Alfa"]

    def shows_lines():
        rows = pane()
        return any(rows[i:i + len(want)] == want for i in range(len(rows)))

    wait_for(shows_lines, 10)
    check("terminal: the status line, both links, then the events", shows_lines(), "\n".join(pane()))
    subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)
finally:
    for process in started:
        if process.poll() is None:
            process.kill()
            process.wait()
    shutil.rmtree(work, ignore_errors=True)

finish("all console wake checks passed")
