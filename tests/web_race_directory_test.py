#!/usr/bin/env python3
"""lapboard-web follows the race directory by its path and tells journal
faults: a directory renamed away and made anew, removed and restored; a
journal deleted, cut short, made a link or a FIFO. Spectators see a plain
line; the reason is in the JSON and the server's log.
Usage: web_race_directory_test.py LAPBOARD-WEB"""
import os
import shutil
import sys
import tempfile
import time

web = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="lapboard-web-racedir-")
servers = []

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, failures, finish  # noqa: E402
from harness import get, get_json as standings, journal_line, replace, start_web, stop, wait_until  # noqa: E402


def start(directory, cwd=None):
    server = start_web(web, work, directory, cwd=cwd)
    servers.append(server.process)
    return server.port, server.log


def make_race(directory, name, laps):
    """A race of one team with `laps` laps, journal and standings."""
    os.makedirs(directory, exist_ok=True)
    lines = [journal_line("2026-12-20T10:00:00.000Z", 0, "start", "--", 36000, "2026-12-20T10:00:00.000Z")]
    for n in range(1, laps + 1):
        lines.append(journal_line("2026-12-20T10:%02d:00.000Z" % (n * 10), n * 600, "lap", "61", n, 600))
    with open(os.path.join(directory, "kavrol.log"), "w") as f:
        f.write("".join(lines))
    mark = laps * 600
    replace(directory, "kavrol.dat", "36000%%\na%%%s%%%d%%%d%%%d%%%d%%\n" %
            (name, laps, 600 if laps else 99999, 600 if laps else 0, mark))


def view(port):
    data = standings(port)
    return (data["teams"][0]["name"] if data["teams"] else None, data["stale"], len(data["recentLaps"]))


try:
    race = os.path.join(work, "race")
    make_race(race, "Old Race", 2)
    # Given relative, as an organiser would in the hall.
    port, log = start("race", cwd=work)
    check("the race as started", ("Old Race", False, 2), view(port))

    # Renamed away, a new race made under the name: the new one is live.
    os.rename(race, os.path.join(work, "race-old"))
    wait_until("the page to go stale with the directory gone", lambda: standings(port)["stale"])
    data = standings(port)
    check("a directory renamed away: stale, the reason in the JSON", (True, True),
          (data["stale"], "racemap" in (data["problem"] or "")))
    os.mkdir(race)
    make_race(race, "New Race", 1)
    wait_until("the new race at the path", lambda: view(port) == ("New Race", False, 1))
    print("ok: after mv race race-old; mkdir race; a new race: the new race is served, not stale")
    # Its files are watched: a lap there arrives.
    make_race(race, "New Race", 3)
    wait_until("a lap in the new directory", lambda: view(port) == ("New Race", False, 3))
    print("ok: the new directory's changes are followed")

    # Removed and restored.
    shutil.rmtree(race)
    wait_until("stale with the directory removed", lambda: standings(port)["stale"])
    time.sleep(1.5)
    check("removed: still stale", True, standings(port)["stale"])
    shutil.copytree(os.path.join(work, "race-old"), race)
    wait_until("the restored race", lambda: view(port) == ("Old Race", False, 2))
    print("ok: rm -rf race and a restore: live again, not stale")

    # Removed again and restored, the restored journal shorter and under the
    # removed journal's inode number, which ext4 gives out again: a new
    # directory's journal is not the old one cut short.
    make_race(race, "Old Race", 3)
    wait_until("a third lap", lambda: view(port) == ("Old Race", False, 3))
    removed = os.stat(os.path.join(race, "kavrol.log")).st_ino
    shutil.rmtree(race)
    wait_until("the directory seen gone", lambda: "racemap" in (standings(port)["problem"] or ""))
    # Empty files take the free numbers until the removed one comes back.
    probes = []
    for n in range(5000):
        probe = os.path.join(work, "probe%d" % n)
        open(probe, "w").close()
        probes.append(probe)
        if os.stat(probe).st_ino == removed:
            break
    reused = os.stat(probes[-1]).st_ino == removed
    restored = race + ".new"
    os.mkdir(restored)
    os.rename(probes.pop(), os.path.join(restored, "kavrol.log"))
    for probe in probes:
        os.unlink(probe)
    shutil.copyfile(os.path.join(work, "race-old", "kavrol.log"), os.path.join(restored, "kavrol.log"))
    shutil.copy2(os.path.join(work, "race-old", "kavrol.dat"), restored)
    os.rename(restored, race)
    wait_until("the restored race with a shorter journal", lambda: view(port) == ("Old Race", False, 2))
    print("ok: a restore shorter than the race removed, its journal %s: live again, not stale" %
          ("under the removed journal's inode number" if reused else "under another inode number (none reused here)"))

    # Journal faults: the standings still follow the file, so the page is not
    # stale; it says the latest laps are missing (and shows none rather than
    # wrong ones), with the reason in the JSON; a sound journal clears it.
    journal = os.path.join(race, "kavrol.log")
    with open(journal) as f:
        whole = f.read()
    elsewhere = os.path.join(work, "elsewhere.log")
    with open(elsewhere, "w") as f:
        f.write(whole)
    standings_before = open(os.path.join(race, "kavrol.dat")).read()

    def deleted():
        os.unlink(journal)

    def cut():
        with open(journal, "r+") as f:
            f.truncate(len(whole) - len(whole.splitlines(True)[-1]))

    # A link or a FIFO takes the journal's place in one rename, so that the
    # server never sees the journal missing on the way.
    def linked():
        os.symlink(elsewhere, journal + ".swap")
        os.rename(journal + ".swap", journal)

    def fifo():
        os.mkfifo(journal + ".swap")
        os.rename(journal + ".swap", journal)

    def laps_of(data):
        return data["teams"][0]["laps"] if data["teams"] else None

    for what, fault, reason in (("deleted", deleted, "ontbreekt"), ("cut short", cut, "ingekort"),
                                ("a link", linked, "geen gewoon bestand"), ("a FIFO", fifo, "geen gewoon bestand")):
        fault()
        data = wait_until("the page to say the laps are missing, for a journal " + what,
                          lambda: (lambda d: d if d.get("lapsMissing") else None)(standings(port)))
        check("a journal %s: not stale, the laps missing, none shown, the reason in the JSON" % what,
              (False, True, [], True),
              (data["stale"], data["lapsMissing"], data["recentLaps"], reason in (data["problem"] or "")))
        page = get(port, "/")[2].decode()
        check("a journal %s: the page says the standings follow and the laps are missing, in a plain line" % what,
              (True, False, False, 0),
              ('id="stale" class="stale">De stand wordt nog bijgewerkt, maar de lijst van de laatste ronden '
               'ontbreekt' in page, "Verouderd" in page, data["problem"] in page, page.count("<li>")))
        # The standings file still counts: a lap saved in it is shown.
        replace(race, "kavrol.dat", standings_before.replace("%2%600%600%1200%", "%3%600%600%1800%"))
        wait_until("a journal %s: a lap in the file shown" % what, lambda: laps_of(standings(port)) == 3)
        replace(race, "kavrol.dat", standings_before)
        wait_until("a journal %s: the file again" % what, lambda: laps_of(standings(port)) == 2)
        wait_until("the reason in the server's log", lambda: reason in open(log).read())
        if os.path.lexists(journal):
            os.unlink(journal)
        with open(journal + ".new", "w") as f:
            f.write(whole)
        os.rename(journal + ".new", journal)
        wait_until("the note cleared by a sound journal", lambda: view(port) == ("Old Race", False, 2) and
                   not standings(port)["lapsMissing"])
        print("ok: a journal %s, then restored: the laps back, no note" % what)

    # The scoreboard cuts a torn last line back: that is no fault.
    with open(journal, "a") as f:
        f.write("2026-12-20T10:30:00.000Z\t1800\tlap\t61")
    time.sleep(1.5)
    with open(journal, "r+") as f:
        f.truncate(len(whole))
    time.sleep(1.5)
    check("a torn last line cut back is no fault", ("Old Race", False, 2), view(port))

    # A standings file that does not load: the loader's words stay out of
    # the page, in the JSON and the log.
    replace(race, "kavrol.dat", "36000%\na%Old Race%2x%600%600%1200%\n")
    data = wait_until("stale standings", lambda: (lambda d: d if d["stale"] else None)(standings(port)))
    page = get(port, "/")[2].decode()
    check("refused standings: the reason in the JSON, a plain line on the page", (True, True, False),
          ("ronden is geen getal" in data["problem"], "Verouderd" in page, "ronden is geen getal" in page))
    wait_until("the loader's reason in the server's log", lambda: "ronden is geen getal" in open(log).read())
    print("ok: the loader's reason is in the server's log")
except AssertionError as problem:
    failures.append(str(problem))
    print("FAILED: %s" % problem)
finally:
    stop(servers)
    shutil.rmtree(work, ignore_errors=True)

finish("all race directory checks passed")
