#!/usr/bin/python3
"""lapboard --mirror DIR on a stick whose writes never return: the real
program in a terminal (tmux, keys by send-keys) under libfaketime, its
mirror on a FUSE directory (tests/hanging_fs.py) that is told to hang.

- While the mirror hangs, every key is journalled at the instant it was
  typed and kavrol.dat is rewritten for it: nothing waits for the stick.
- The operator's line and standard error say "spiegel DIR hangt"; once
  the stick answers again the mirror catches up, holds the journal byte
  for byte, and "spiegel DIR: weer bij" says so: not before, also when the
  stick answers one write and hangs on the next.
- Closed while the mirror hangs, the board records its close in the
  journal and waits a while for the mirror: a stick that answers then gets
  the close record too; one that does not is said to be not level, and the
  race directory's lock is free although the stuck write still holds the
  process.
- The next start brings the mirror level again.

Skipped (77) where a FUSE directory cannot be mounted. Every wait is on
its event, with a deadline; whatever happens, the directory is unmounted
(the file system unmounts itself when this test's end closes its input).

Usage: mirror_hang_test.py LAPBOARD
"""
import fcntl
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, check_that, finish  # noqa: E402
from harness import LIBFAKETIME, read_bytes, read_text, set_faketime, wait_for  # noqa: E402


def skip(why):
    print("SKIP:", why)
    sys.exit(77)


LAPBOARD = os.path.abspath(sys.argv[1])
FILESYSTEM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hanging_fs.py")
WAIT = 30  # seconds before a wait gives up: an event that never comes
try:
    import fusepy  # noqa: F401
except ImportError:
    skip("no python3-fusepy")
if not os.access("/dev/fuse", os.R_OK | os.W_OK):
    skip("no /dev/fuse")
if os.geteuid() != 0:
    skip("mounting a FUSE directory without fusermount needs root")
if not LIBFAKETIME:
    skip("no libfaketime")

work = tempfile.mkdtemp(prefix="lapboard-mirror-hang-")
race, stick, backing = (os.path.join(work, name) for name in ("race", "usb", "usb-backing"))
clock, fs_log, fs_errors, errors = (os.path.join(work, name) for name in ("faketime", "fs.log", "fs.err", "stderr.txt"))
tmux_sockets = [os.path.join(work, "tmux.0.sock")]  # a server of its own for each start
MIRROR = "../usb"  # as given on the command line, and so in the messages
filesystem = None


def tmux(*args):
    return subprocess.run(["tmux", "-S", tmux_sockets[-1]] + list(args), capture_output=True, text=True, timeout=30)


def screen():
    return tmux("capture-pane", "-p").stdout


def journal():
    return read_bytes(os.path.join(race, "kavrol.log")) or b""


def mirror():
    """The mirror as the stick holds it, read beside the FUSE directory so
    that a hung stick never holds up the test."""
    return read_bytes(os.path.join(backing, "kavrol.log")) or b""


def journal_line(event, key, laps):
    """The journal's line of a key: its instant (None when there is none)."""
    for line in journal().decode("latin-1").splitlines():
        fields = line.split("\t")
        if fields[2:5] == [event, key, str(laps)]:
            return fields[0]
    return None


def standings_line(key):
    for line in read_text(os.path.join(race, "kavrol.dat")).splitlines():
        if line.startswith(key + "%"):
            return line
    return None


def tell(command):
    filesystem.stdin.write(command + "\n")
    filesystem.stdin.flush()


def typed(seconds_of_day, key):
    set_faketime(clock, seconds_of_day)
    tmux("send-keys", key)


def start_board():
    environment = {"LANG": "C.UTF-8", "TERM": "xterm-256color", "TZ": "UTC", "LAPBOARD_FRONTEND": "terminal",
                   "LD_PRELOAD": LIBFAKETIME, "FAKETIME_TIMESTAMP_FILE": clock, "FAKETIME_NO_CACHE": "1",
                   "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    # Bounded, also when the test is gone before it.
    command = "env -u DISPLAY -u WAYLAND_DISPLAY %s timeout --foreground -k 30 -s INT 600 %s --mirror %s 2>>%s; " \
        "echo EXIT=$?; sleep 120" % (" ".join("%s=%s" % (k, shlex.quote(v)) for k, v in environment.items()),
                                     shlex.quote(LAPBOARD), MIRROR, shlex.quote(errors))
    tmux("kill-server")
    tmux_sockets.append(os.path.join(work, "tmux.%d.sock" % len(tmux_sockets)))
    created = tmux("-f", "/dev/null", "new-session", "-d", "-x", "60", "-y", "30", "-c", race, command)
    assert created.returncode == 0, created.stderr


def lock_free():
    """Whether the race directory's lock (held by a running board) can be taken."""
    fd = os.open(race, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def at(hours, minutes, seconds):
    return hours * 3600 + minutes * 60 + seconds


try:
    for directory in (race, stick, backing):
        os.mkdir(directory)
    open(fs_log, "w").close()
    with open(fs_errors, "w") as out:
        # In a session of its own: whatever ends this test, the end of its
        # input reaches the file system, which then unmounts itself.
        filesystem = subprocess.Popen(["/usr/bin/python3", FILESYSTEM, stick, backing, fs_log], stdin=subprocess.PIPE,
                                      stdout=out, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    if not wait_for(lambda: "mounted" in read_text(fs_log) or filesystem.poll() is not None, WAIT) or \
            filesystem.poll() is not None:
        skip("the FUSE directory cannot be mounted here: " + (read_text(fs_errors) or "no answer"))
    with open(os.path.join(race, "kavrol.dat"), "w") as f:
        f.write("0%\na%Rode Lopers%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\n")

    set_faketime(clock, at(10, 0, 0))
    start_board()
    check_that("the mirror is level at the opening",
               wait_for(lambda: b"\topen\t" in journal() and mirror() == journal(), WAIT))

    # The stick stops answering; the board counts on.
    tell("hang")
    wait_for(lambda: "hanging" in read_text(fs_log), WAIT)
    typed(at(10, 0, 30), "a")
    check_that("the mirror's write reached the stick and is held there",
               wait_for(lambda: "held " in read_text(fs_log), WAIT), read_text(fs_log))
    check("a key while the mirror hangs: journalled at the instant it was typed", "2026-12-20T10:00:30.000Z",
          wait_for(lambda: journal_line("lap", "61", 1), WAIT))
    check("... and kavrol.dat rewritten for it", "a%Rode Lopers%1%30%30%30%",
          wait_for(lambda: standings_line("a") if standings_line("a") != "a%Rode Lopers%0%99999%0%0%" else None,
                   WAIT))
    check_that("the operator's line says that the mirror hangs",
               wait_for(lambda: "spiegel %s hangt" % MIRROR in screen(), WAIT), screen())
    check_that("standard error says so too",
               wait_for(lambda: "lapboard: spiegel %s hangt\n" % MIRROR in read_text(errors), WAIT),
               read_text(errors))
    typed(at(10, 0, 40), "b")
    check("a second key, the mirror still hung: journalled at its instant", "2026-12-20T10:00:40.000Z",
          wait_for(lambda: journal_line("lap", "62", 1), WAIT))
    check("... and in kavrol.dat", "b%Blue Team%1%40%40%40%",
          wait_for(lambda: standings_line("b") if "%1%" in (standings_line("b") or "") else None, WAIT))
    check_that("the hung mirror lacks both keys", b"\tlap\t" not in mirror())
    check("the hang was said once", 1, read_text(errors).count("spiegel %s hangt" % MIRROR))

    # The stick answers again: the mirror catches up at once, without a key.
    set_faketime(clock, at(10, 0, 50))
    tell("release")
    check_that("released: standard error says that the mirror is level again",
               wait_for(lambda: "lapboard: spiegel %s: weer bij\n" % MIRROR in read_text(errors), WAIT),
               read_text(errors))
    check_that("... when it has caught up, byte for byte", mirror() == journal() and b"\tlap\t62\t1\t" in mirror())
    check_that("and the operator's line",
               wait_for(lambda: "spiegel %s: weer bij" % MIRROR in screen(), WAIT), screen())
    typed(at(10, 1, 30), "a")
    check_that("the next key reaches the mirror as before",
               wait_for(lambda: b"\tlap\t61\t2\t" in journal() and mirror() == journal(), WAIT))

    # A stick that answers one write and hangs on the next: "weer bij" only
    # once it has everything.
    def said(text):
        return read_text(errors).count("lapboard: spiegel %s%s\n" % (MIRROR, text))

    open(fs_log, "w").close()
    tell("hang write")
    wait_for(lambda: "hanging" in read_text(fs_log), WAIT)
    typed(at(10, 1, 40), "b")
    wait_for(lambda: read_text(fs_log).count("held write") == 1, WAIT)
    check_that("a write held: the hang is said again", wait_for(lambda: said(" hangt") == 2, WAIT),
               read_text(errors))
    typed(at(10, 1, 50), "a")
    wait_for(lambda: b"\tlap\t61\t3\t" in journal(), WAIT)
    tell("pass")
    check_that("(that write answered, the next one held)",
               wait_for(lambda: read_text(fs_log).count("held write") == 2, WAIT), read_text(fs_log))
    typed(at(10, 2, 0), "b")
    # The pass that shows this key's line has looked at the mirror after the
    # first write answered.
    check_that("(a key's line after it)", wait_for(lambda: "Blue Team: ronde 3" in screen(), WAIT), screen())
    check("a mirror still behind is not said to be level", 1, said(": weer bij"))
    tell("release")
    check_that("released: level again", wait_for(lambda: said(": weer bij") == 2, WAIT), read_text(errors))
    check_that("... with every key", mirror() == journal() and b"\tlap\t62\t3\t" in mirror())
    # Closed while it hangs, and it answers while the close waits for it
    # (the test releases it as soon as the close's copy is held, well within
    # the wait).
    open(fs_log, "w").close()
    tell("hang")
    wait_for(lambda: "hanging" in read_text(fs_log), WAIT)
    tmux("send-keys", "C-c")
    check_that("closed: the close record ends the journal",
               wait_for(lambda: journal().decode().splitlines()[-1].split("\t")[2] == "close", WAIT))
    check_that("(its copy is held on the stick)", wait_for(lambda: "held " in read_text(fs_log), WAIT))
    tell("release")
    check_that("the board ends", wait_for(lambda: "EXIT=" in screen(), WAIT), screen())
    check_that("the close waited for the mirror: it holds the close record", mirror() == journal())
    check_that("... and nothing was said of a mirror behind", "niet bij" not in read_text(errors), read_text(errors))

    # Closed while the mirror hangs.
    set_faketime(clock, at(10, 10, 0))
    start_board()
    wait_for(lambda: journal().count(b"\topen\t") == 2 and mirror() == journal(), WAIT)
    open(fs_log, "w").close()
    tell("hang")
    wait_for(lambda: "hanging" in read_text(fs_log), WAIT)
    typed(at(10, 10, 10), "b")
    check_that("(the mirror is held again)", wait_for(lambda: "held " in read_text(fs_log), WAIT))
    check("a key journalled", "2026-12-20T10:10:10.000Z", wait_for(lambda: journal_line("lap", "62", 4), WAIT))
    set_faketime(clock, at(10, 10, 20))
    tmux("send-keys", "C-c")
    behind = "lapboard: spiegel %s is niet bij: de laatste regels van kavrol.log ontbreken daar\n" % MIRROR
    check_that("closed while it hangs: the board says that the mirror is not level",
               wait_for(lambda: behind in read_text(errors), WAIT), read_text(errors))
    check("the journal's last line is the close", ["2026-12-20T10:10:20.000Z", "close"],
          journal().decode().splitlines()[-1].split("\t")[0:3:2])
    check_that("the race directory's lock is free although the stuck write still holds the process",
               wait_for(lock_free, WAIT))
    check_that("(the process is still held by the stuck write)", "EXIT=" not in screen(), screen())
    tell("release")
    check_that("released: the program is gone", wait_for(lambda: "EXIT=" in screen(), WAIT), screen())

    # The next start brings the mirror level.
    set_faketime(clock, at(10, 11, 0))
    start_board()
    check_that("the next opening brings the mirror level",
               wait_for(lambda: journal().count(b"\topen\t") == 3 and mirror() == journal(), WAIT))
    tmux("send-keys", "C-c")
    wait_for(lambda: "EXIT=" in screen(), WAIT)
    check_that("the board's standard error has nothing else to say",
               all(line.startswith("lapboard: spiegel %s" % MIRROR) for line in read_text(errors).splitlines()),
               read_text(errors))
finally:
    for tmux_socket in tmux_sockets:
        subprocess.run(["tmux", "-S", tmux_socket, "kill-server"], capture_output=True, timeout=30)
    if filesystem is not None:
        # The end of its input releases every held call and unmounts.
        try:
            filesystem.stdin.close()
        except OSError:
            pass
        try:
            filesystem.wait(timeout=20)
        except subprocess.TimeoutExpired:
            filesystem.kill()
            filesystem.wait(timeout=20)
        subprocess.run(["umount", "-l", stick], capture_output=True)
    shutil.rmtree(work, ignore_errors=True)

finish("all checks of a hung mirror passed")
