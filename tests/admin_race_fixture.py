#!/usr/bin/env python3
"""Writes a finished race into a directory, as a scoreboard would have left
it: "kavrol.dat" and its journal "kavrol.log", for the export tests and the
picture of the HTML export. Deterministic; local time is taken as UTC.

Usage: admin_race_fixture.py DIRECTORY [TEAMS] [HOURS]"""
import datetime
import sys

directory = sys.argv[1]
team_count = int(sys.argv[2]) if len(sys.argv) > 2 else 6
hours = float(sys.argv[3]) if len(sys.argv) > 3 else 12
names = ["De Snelle Hazen", "Blue Team", "Rood & <Wit>", "Café Zürich", "Atletiek '78", "Nachtuilen",
         "Groen Licht", "De Trage Slakken"]
start = datetime.datetime(2026, 12, 20, 19, 0, 0, tzinfo=datetime.timezone.utc)
length = int(hours * 3600)


def instant(seconds):
    moment = start + datetime.timedelta(seconds=seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000)


teams, events = [], []
for t in range(team_count):
    key = chr(ord("a") + t)
    base = 330 + 25 * t
    mark, laps, fastest, slowest = 0, 0, 99999, 0
    while True:
        # A slower lap now and then, and tiredness after midnight.
        lap = base + (37 * (laps + 3 * t)) % 61 + (45 if laps % 9 == 8 else 0) + mark // 1800
        if mark + lap > length:
            break
        mark += lap
        laps += 1
        fastest, slowest = min(fastest, lap), max(slowest, lap)
        events.append((mark, t, "%s\t%d\tlap\t%02x\t%d\t%d\n" % (instant(mark), mark, ord(key), laps, lap)))
    teams.append((key, names[t % len(names)], laps, fastest, slowest, mark))

events.sort()
with open(directory + "/kavrol.log", "w", encoding="ascii") as log:
    log.write("%s\t-120\topen\t--\n" % instant(-120))
    log.write("%s\t0\tstart\t--\t%d\t%s\n" % (instant(0), 19 * 3600, instant(0)))
    for _, _, line in events:
        log.write(line)

# The board's order: laps, then who reached the count first.
teams.sort(key=lambda team: (-team[2], team[5]))
with open(directory + "/kavrol.dat", "wb") as standings:
    standings.write(b"%d%%\n" % (19 * 3600))
    for key, name, laps, fastest, slowest, mark in teams:
        standings.write(b"%s%%%s%%%d%%%d%%%d%%%d%%\n" % (key.encode(), name.encode("cp437"), laps, fastest, slowest, mark))
