#!/usr/bin/env python3
"""A station's press log "kavrol.queue" against its own disk, with the real
main board and the real station as headless processes on loopback.

torn: the log ends in a torn line (the station stopped, its log cut in the
      middle of its last press, as a full disk or a kill leaves it) while
      the board already holds that press. Restarted, the station says on
      standard error that it cut the tail, its log ends in its last whole
      line, and its new presses are numbered above the board's: each is
      counted, none is taken for a resend.
full: the station's directory on a small tmpfs made for the test (needs
      root), filled up. Presses go on until one is refused: each press is
      then either counted once or refused with "wachtrij vol: druk telt
      niet", never sent; the log holds whole lines only. With room again,
      the next press counts, numbered on from the last one kept.

Usage: station_queue_test.py torn|full LAPBOARD_SCALED LAPBOARD-ADMIN
"""
import errno
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_lib as st  # noqa: E402
from harness import read_bytes, read_text, wait_for  # noqa: E402

MODE = sys.argv[1]
LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[2:4])
KEYS = "abcdefghij"
REFUSED = "lapboard: wachtrij vol: druk telt niet"
check = st.check

if MODE == "full" and os.geteuid() != 0:
    print("SKIP: needs root to mount a tmpfs")
    sys.exit(77)

work = st.work_directory("lapboard-stations-queue-")
race = os.path.join(work, "race")
clock = st.Clock(1, race_seconds_now=600)  # real speed, ten minutes into the race
st.prepare_race(ADMIN, race, clock, KEYS)
code = st.pair_station(ADMIN, race, clock, "Noord")
port = st.free_port()
env = st.program_env(clock)
board = st.Process(st.board_args(LAPBOARD, port), race, env, os.path.join(work, "board.err"))
st.wait_until("the board's station port", lambda: st.listening(port))
url = "http://127.0.0.1:%d" % port
station_dir = os.path.join(work, "Noord")
os.mkdir(station_dir)
disk = None
if MODE == "full":
    disk = station_dir
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk]).returncode != 0:
        print("SKIP: cannot mount a tmpfs here")
        board.stop()
        sys.exit(77)
queue_path = os.path.join(station_dir, "kavrol.queue")
station_err = os.path.join(work, "Noord.err")


def start_station(with_code):
    station = st.Process(st.station_args(LAPBOARD, url, code if with_code else None), station_dir, env, station_err)
    st.wait_until("the station's replica", lambda: read_bytes(os.path.join(station_dir, "kavrol.log")), 30)
    return station


def noord_records():
    """{seq: [key, ...]} of Noord's presses in the board's journal."""
    seqs = {}
    for r in st.journal_records(os.path.join(race, "kavrol.log")):
        source = st.press_source(r) if r[2] in st.PRESS_EVENTS else None
        if source and source[0] == "Noord":
            seqs.setdefault(source[2], []).append(chr(int(r[3], 16)))
    return seqs


def said_refused():
    return read_text(station_err).count(REFUSED)


def press(station, key):
    """A key at the station, and its end: the seq the board journalled it
    as, or None for a press the station refused."""
    seen, refused = set(noord_records()), said_refused()
    station.keys(key)
    st.wait_until("the press journalled or refused", lambda: set(noord_records()) - seen or said_refused() > refused)
    new = sorted(set(noord_records()) - seen)
    return new[0] if new else None


def queue_lines():
    """The log's presses as (seq, key), and whatever follows its last line feed.
    The board's word on the clock ("offset" lines) is no press."""
    text = read_text(queue_path)
    whole, tail = text[:text.rfind("\n") + 1], text[text.rfind("\n") + 1:]
    lines = (line.split("\t") for line in whole.splitlines()[1:])
    return [(int(f[0]), chr(int(f[1]))) for f in lines if f[0] != "offset"], tail


try:
    station = start_station(True)
    if MODE == "torn":
        made = [(press(station, k), k) for k in "abc"]
        check("three presses journalled as 1, 2, 3", [(1, "a"), (2, "b"), (3, "c")], made)
        station.stop()
        # The log loses the end of its last press: the board holds seq 3, the log's whole lines end at 2.
        text = read_bytes(queue_path)
        cut = text.rstrip(b"\n").rfind(b"\n") + 1
        with open(queue_path, "wb") as f:
            f.write(text[:cut + 6])
        torn = len(text[cut:cut + 6])
        station = start_station(False)
        said = "lapboard: kavrol.queue: afgebroken laatste regel (%d bytes) weggeknipt" % torn
        wait_for(lambda: said in read_text(station_err).splitlines(), 10)
        check("restarted: the torn tail is cut, and said so on standard error", (True, [(1, "a"), (2, "b")], ""),
              (said in read_text(station_err).splitlines(), *queue_lines()))
        made = [(press(station, k), k) for k in "de"]
        check("the new presses are numbered above the board's 3, and counted", [(4, "d"), (5, "e")], made)
        check("the log: whole lines, numbered on above the board's", ([(1, "a"), (2, "b"), (4, "d"), (5, "e")], ""),
              queue_lines())
    else:
        # Fill the station's disk: the log's last block may still take a few lines.
        try:
            with open(os.path.join(disk, "filler"), "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
        made, refused = [], None
        for i in range(400):
            key = KEYS[i % len(KEYS)]
            seq = press(station, key)
            if seq is None:
                refused = key
                break
            made.append((seq, key))
        check("on the full disk a press was refused, after %d counted" % len(made), True, refused is not None)
        check("the refusal said once", 1, said_refused())
        check("each press before it counted once, numbered 1, 2, ...",
              [(n + 1, k) for n, (_, k) in enumerate(made)], made)
        check("the log: whole lines, the refused press not among them", (made, ""), queue_lines())
        os.remove(os.path.join(disk, "filler"))
        after = press(station, KEYS[-1])
        check("room again: the next press counts, numbered on from the last one kept", len(made) + 1, after)
        records = noord_records()
        check("every journalled press once, and none for the refused one",
              {seq: [k] for seq, k in made + [(after, KEYS[-1])]}, records)
        check("the log holds them all as whole lines", (made + [(after, KEYS[-1])], ""), queue_lines())
    station.stop()
except (AssertionError, OSError) as e:
    check("the test ran to its end", "", "%s (the station: %s)" % (e, station.process.poll()))
finally:
    board.stop()
    if disk:
        subprocess.run(["umount", "-l", disk])
st.finish(work, ("board", "Noord"))
