#!/usr/bin/env python3
"""Writes a finished race into a directory, as a scoreboard would have left
it: "kavrol.dat" and its journal "kavrol.log", for the export tests and the
picture of the HTML export. Deterministic; local time is taken as UTC.

With "categories" as the fourth argument, the journal holds the race's
name and each team's category, as lapboard-admin new writes them.

Usage: admin_race_fixture.py DIRECTORY [TEAMS] [HOURS] [categories]"""
import datetime
import sys

directory = sys.argv[1]
team_count = int(sys.argv[2]) if len(sys.argv) > 2 else 6
hours = float(sys.argv[3]) if len(sys.argv) > 3 else 12
with_categories = len(sys.argv) > 4 and sys.argv[4] == "categories"
CATEGORIES = ["heren", "dames", "gemengd"]
names = ["De Snelle Hazen", "Blue Team", "Rood & <Wit>", "Café Zürich", "Atletiek '78", "Nachtuilen",
         "Groen Licht", "De Trage Slakken"]
start = datetime.datetime(2026, 12, 20, 19, 0, 0, tzinfo=datetime.timezone.utc)
length = int(hours * 3600)


def instant(seconds):
    moment = start + datetime.timedelta(seconds=seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000)


teams, events = [], []
for t in range(team_count):
    # a to z, then capitals, for up to 30 teams.
    key = chr(ord("a") + t) if t < 26 else chr(ord("A") + t - 26)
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
        events.append((mark, t, "%s\t%d\tlap\t%02x\t%d\t%d\t%d\n" % (instant(mark), mark, ord(key), laps, lap, t + 1)))
    name = names[t % len(names)] + (" %d" % (t // len(names) + 1) if t >= len(names) else "")
    teams.append((key, name, laps, fastest, slowest, mark))

events.sort()
def escaped(text):
    return "".join(chr(b) if 0x21 <= b <= 0x7e and b != 0x25 else "%%%02x" % b for b in text.encode("cp437"))


with open(directory + "/kavrol.log", "w", encoding="ascii") as log:
    # The prepared table, in key order, then the planned start.
    race_name = "\t" + escaped("12 uur van Zeist") if with_categories else ""
    log.write("%s\t-7200\ttable\t--\t%d\t%d\tnew%s\n" % (instant(-7200), team_count, 19 * 3600, race_name))
    for t, (key, name, *_rest) in enumerate(teams):
        category = "\t" + CATEGORIES[t % len(CATEGORIES)] if with_categories else ""
        log.write("%s\t-7200\tteam\t%02x\t%d\t0\t99999\t0\t0\t%s%s\n" % (instant(-7200), ord(key), t + 1,
                                                                       escaped(name), category))
    log.write("%s\t-7200\tstart\t--\t%d\t%s\tplan\n" % (instant(-7200), 19 * 3600, instant(0)))
    log.write("%s\t-120\topen\t--\n" % instant(-120))
    for _, _, line in events:
        log.write(line)

# The board's order: laps, then who reached the count first.
teams.sort(key=lambda team: (-team[2], team[5]))
with open(directory + "/kavrol.dat", "wb") as standings:
    standings.write(b"%d%%\n" % (19 * 3600))
    for key, name, laps, fastest, slowest, mark in teams:
        standings.write(b"%s%%%s%%%d%%%d%%%d%%%d%%\n" % (key.encode(), name.encode("cp437"), laps, fastest, slowest, mark))
