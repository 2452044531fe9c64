"""An independent model of a race, from the documented rules alone
(kavrol.log(5), lapboard-admin(1), lapboard(1)), for the tests that run
random or scripted races on the real programs and compare what they leave
with it: kavrol.dat, `laps`, `export csv`, `export laps` and `jury list`.

Every instant is in ms since 1970. The model keeps what was pressed and what
the jury decided, and works every figure out again from them, so it shares
no state or shortcut with the programs:
  - a press (of the board's keyboard or a station) counts a lap unless its
    team was withdrawn, the race has not started, or it comes within 10 s
    of the team's latest counted lap (or of the start, or of the team's
    addition): of a lap another place pressed it is a press of that lap
    (a dup), else a guard; "-" takes the place's own press off the team's
    latest lap, and the lap with it when no other place pressed it;
  - a lap the jury adds or moves within 10 s of one the team counted is a
    press of that lap; the earliest press times a lap;
  - a decision counts unless a revocation in force names it; revocations
    settle from the latest back, so a revoke of a revoke brings its decision
    back;
  - a team's laps are its counted laps in order of instants, each timed from
    the one before (the first from the start or from its addition); penalty
    and bonus laps are in its count, in no lap time, and the team reached
    its count at the latest of its laps and adjustments;
  - the average is the timed laps' time over their number, towards zero."""
import datetime

GUARD_MS = 10000
NO_FASTEST = 99999
DAY_START = datetime.datetime(2026, 12, 20, tzinfo=datetime.timezone.utc)


def at(seconds_of_day):
    """The instant of a time of day (UTC) on 2026-12-20, in ms."""
    return int((DAY_START.timestamp() + seconds_of_day) * 1000)


def time_of_day(instant):
    return datetime.datetime.fromtimestamp(instant // 1000, datetime.timezone.utc).strftime("%H:%M:%S")


def date_and_time(instant):
    """`export laps`' moment of a lap: its date too, so that laps after midnight sort after the evening's."""
    return datetime.datetime.fromtimestamp(instant // 1000, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")


def mss(seconds):
    sign = "-" if seconds < 0 else ""
    return "%s%d:%02d" % (sign, abs(seconds) // 60, abs(seconds) % 60)


def hmmss(seconds):
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


class Team:
    def __init__(self, key, name, position, added=None, added_by=None):
        self.key, self.name, self.position = key, name, position
        self.added, self.added_by = added, added_by  # instant and decision of a team the jury added


class Decision:
    def __init__(self, number, kind, instant, team=None, **args):
        self.number, self.kind, self.instant, self.team, self.args = number, kind, instant, team, args


class Figures:
    """A team's figures as the rules give them."""

    def __init__(self, laps, count, fastest, slowest, mark, average, adjusted, reached, name, withdrawn, times):
        self.laps, self.count, self.fastest, self.slowest, self.mark = laps, count, fastest, slowest, mark
        self.average, self.adjusted, self.reached = average, adjusted, reached
        self.name, self.withdrawn = name, withdrawn
        self.times = times


class Model:
    def __init__(self, start, teams):
        self.start = start
        self.teams = [Team(k, n, i) for i, (k, n) in enumerate(teams)]
        self.log = []  # presses, take-backs and decisions, in journal order
        self.decisions = []

    # --- what happened -------------------------------------------------------

    def in_force(self):
        """The numbers of the decisions that count: from the latest back, a
        revocation that itself counts takes its decision back."""
        taken = set()
        for d in reversed(self.decisions):
            if d.number not in taken and d.kind == "revoke":
                taken.add(d.args["target"])
        return {d.number for d in self.decisions if d.number not in taken}

    def exists(self, team, force=None):
        force = self.in_force() if force is None else force
        return team.added_by is None or team.added_by in force

    def on_key(self, key):
        force = self.in_force()
        return [t for t in self.teams if t.key == key and self.exists(t, force)]

    def replay(self):
        """Each team's counted laps, in journal order as every reader replays
        them: {position: [lap]}, a lap being a list of [place, instant]
        presses, timed by its earliest; a "lap" line adds a lap, a "dup"
        joins the lap it names, an undo takes the place's press off the
        team's latest lap (and the lap with it when it was the only one);
        the jury's laps join a lap within the guard, else stand alone."""
        force = self.in_force()
        gone = {t.position for t in self.teams if not self.exists(t, force)}
        laps = {t.position: [] for t in self.teams}
        adjust = {t.position: [] for t in self.teams}
        names = {t.position: t.name for t in self.teams}
        withdrawn = set()

        def timed(lap):
            return min(i for _, i in lap)

        def near(position, instant):
            return [lap for lap in laps[position] if abs(timed(lap) - instant) < GUARD_MS]

        def at(position, instant):
            return [lap for lap in laps[position] if timed(lap) == instant]

        for event in self.log:
            if event[0] == "lap":
                laps[event[1]].append([[event[3], event[2]]])
            elif event[0] == "dup":
                for lap in at(event[1], event[4])[:1]:
                    lap.append([event[3], event[2]])
            elif event[0] == "undo":
                if laps[event[1]]:
                    latest = max(laps[event[1]], key=timed)
                    mine = [press for press in latest if press[0] == event[2]]
                    if mine:
                        latest.remove(mine[0])
                        if not latest:
                            laps[event[1]].remove(latest)
            elif event[0] == "decision":
                d = self.decisions[event[1] - 1]
                # A team whose addition never counted has no laps, and no
                # decision about it counts.
                if d.number not in force or d.team in gone or d.args.get("to") in gone:
                    continue
                if d.kind == "addlap":
                    joined = near(d.team, d.args["at"])
                    if joined:
                        joined[0].append(["jury", d.args["at"]])
                    else:
                        laps[d.team].append([["jury", d.args["at"]]])
                elif d.kind in ("removelap", "movelap"):
                    for lap in at(d.team, d.args["at"])[:1]:
                        laps[d.team].remove(lap)
                        if d.kind == "movelap":
                            joined = near(d.args["to"], d.args["at"])
                            if joined:
                                joined[0].extend(lap)
                            else:
                                laps[d.args["to"]].append(lap)
                elif d.kind == "adjust":
                    adjust[d.team].append((d.instant, d.args["laps"]))
                elif d.kind == "rename":
                    names[d.team] = d.args["name"]
                elif d.kind == "withdraw":
                    withdrawn.add(d.team)
        for p in gone:
            laps[p] = []
        return {p: sorted(v, key=timed) for p, v in laps.items()}, adjust, names, withdrawn

    def counted(self):
        """As replay(), each lap as its instant."""
        laps, adjust, names, withdrawn = self.replay()
        return {p: [min(i for _, i in lap) for lap in v] for p, v in laps.items()}, adjust, names, withdrawn

    def figures(self):
        """{position: Figures} of every team that exists."""
        laps, adjust, names, withdrawn = self.counted()
        force = self.in_force()
        result = {}
        for t in self.teams:
            if not self.exists(t, force):
                continue
            base = (t.added - self.start) // 1000 if t.added is not None else 0
            previous, times, marks = base, [], []
            for instant in laps[t.position]:
                mark = (instant - self.start) // 1000
                times.append(mark - previous)
                marks.append(mark)
                previous = mark
            adjusted = sum(n for _, n in adjust[t.position])
            events = laps[t.position] + [i for i, _ in adjust[t.position]]
            if events:
                reached = max(events)
            else:
                reached = t.added if t.added is not None else -1
            average = (marks[-1] - base) // len(times) if times else None
            result[t.position] = Figures(laps[t.position], len(times) + adjusted, min(times) if times else NO_FASTEST,
                                         max(times) if times else 0, marks[-1] if marks else 0, average, adjusted,
                                         reached, names[t.position], t.position in withdrawn, times)
        return result

    def order(self):
        figures = self.figures()
        return sorted(figures, key=lambda p: (-figures[p].count, figures[p].reached, p)), figures

    def latest_lap(self, team):
        laps = self.counted()[0][team.position]
        return max(laps) if laps else None

    def since(self, team):
        """The instant a key of the team is guarded from."""
        latest = self.latest_lap(team)
        if latest is not None:
            return latest
        return team.added if team.added is not None else self.start

    # --- events ------------------------------------------------------------

    def press(self, key, now, place="bord"):
        """A press of a place (the board's keyboard or a station): the event
        each team on the key gets. Within the guard of a lap another place
        pressed it is a dup of that lap; of one this place pressed, or of
        the start or the team's addition, a guard."""
        teams = self.on_key(key)
        if not teams:
            return ["nokey"]
        laps, _, _, withdrawn = self.replay()
        events = []
        for t in teams:
            near = [lap for lap in laps[t.position] if abs(min(i for _, i in lap) - now) < GUARD_MS]
            if t.position in withdrawn:
                events.append("over")
            elif near and not any(p == place for p, _ in near[-1]) and any(p != "jury" for p, _ in near[-1]):
                self.log.append(("dup", t.position, now, place, min(i for _, i in near[-1])))
                events.append("dup")
            elif now < self.start or now - self.since(t) < GUARD_MS:
                events.append("guard")
            else:
                self.log.append(("lap", t.position, now, place))
                events.append("lap")
        return events

    def take_back(self, key, place="bord"):
        """"-" and the key at a place: that place's press on the team's latest
        lap goes; the lap with it when no other place pressed it. Whether
        there was such a press."""
        team = self.on_key(key)[0]
        laps = self.replay()[0][team.position]
        if not laps or not any(p == place for p, _ in laps[-1]):
            return False
        self.log.append(("undo", team.position, place))
        return True

    def decide(self, kind, instant, team=None, **args):
        d = Decision(len(self.decisions) + 1, kind, instant, team, **args)
        self.decisions.append(d)
        self.log.append(("decision", d.number))
        if kind == "addteam":
            self.teams.append(Team(args["key"], args["name"], len(self.teams), instant, d.number))
        return d

    def lap_number(self, team, instant):
        return self.counted()[0][team.position].index(instant) + 1

    # --- what the programs should show -------------------------------------

    def standings_file(self):
        order, figures = self.order()
        text = "%d%%\n" % ((self.start // 1000) % 86400)
        for p in order:
            f = figures[p]
            text += "%s%%%s%%%d%%%d%%%d%%%d%%\n" % (self.teams[p].key, f.name, f.count, f.fastest, f.slowest, f.mark)
        return text

    def csv(self):
        """`export csv`: its header and rows. The jury's two columns only
        where it gave or took laps or withdrew a team."""
        order, figures = self.order()
        jury = any(f.adjusted or f.withdrawn for f in figures.values())
        rows = ["plaats,naam,ronden,snelste,traagste,gemiddeld" + (",straf/bonus,opmerking" if jury else "")]
        for place, p in enumerate(order):
            f = figures[p]
            timed = f.fastest != NO_FASTEST
            row = "%d,%s,%d,%s,%s,%s" % (place + 1, f.name, f.count, mss(f.fastest) if timed else "",
                                         mss(f.slowest) if timed else "",
                                         mss(f.average) if f.average is not None else "")
            if jury:
                row += ",%s,%s" % ("%d" % f.adjusted if f.adjusted else "", "teruggetrokken" if f.withdrawn else "")
            rows.append(row)
        return rows

    def numbered(self, position):
        """`laps K`'s numbered laps: (number, time of day, lap time)."""
        f = self.figures()[position]
        return [(n + 1, time_of_day(i), mss(s)) for n, (i, s) in enumerate(zip(f.laps, f.times))]

    def lap_rows(self):
        """`export laps`: key, name, number, date and time, race time, lap time; by
        instant, as a sorted set of rows."""
        rows = []
        for p, f in self.figures().items():
            for n, (i, s) in enumerate(zip(f.laps, f.times)):
                rows.append("%s,%s,%d,%s,%s,%s" % (self.teams[p].key, f.name, n + 1, date_and_time(i),
                                                   hmmss((i - self.start) // 1000), mss(s)))
        return sorted(rows)

    def jury_list(self):
        """`jury list`: (number, taken back) of every decision."""
        force = self.in_force()
        return [(d.number, d.number not in force) for d in self.decisions]


# --- reading what the programs show ------------------------------------------

def read_numbered(out):
    """`laps K`: (number, time of day, lap time) of each numbered lap."""
    rows = []
    for line in out.split("\n"):
        words = line.split()
        if len(words) >= 5 and words[0] == "ronde" and words[1].lstrip("-").isdigit():
            rows.append((int(words[1]), words[2], words[4]))
    return rows


def read_csv(out, header=True):
    lines = out.strip("\n").split("\n")
    return lines if header else lines[1:]


def read_jury_list(out):
    rows = []
    for line in out.split("\n"):
        words = line.split()
        if len(words) >= 2 and words[0].isdigit() and words[1].count(":") == 2:
            rows.append((int(words[0]), "[teruggenomen]" in line))
    return rows
