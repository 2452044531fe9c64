// The replay of the journal into the race: each record applied in order,
// the revocations settled, and a journal's text replayed as a whole.
#include "race/race_record.h"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/platform_journal_file.h"
#include "race/record_internal.h"
namespace {

// Taken as a table's instant it lies before the instants of real laps, so in reachedAt a later lap
// or penalty outranks it; a quarter of the range leaves room to subtract without overflow.
constexpr int64_t LongBefore = INT64_MIN / 4;  // the table of a journal from before tables were recorded

// Laps are compared with the jury's penalty or bonus already in them, as recompute leaves them and
// raceStandings writes them out, so a table written from the race matches it again. Key and name
// are left to the callers.
bool sameFigures(const RecordedTeam& team, const Group& group) {
    return team.laps == group.laps && team.fastestLap == group.fastestLap && team.slowestLap == group.slowestLap &&
           team.lastLapMark == group.lastLapMark;
}

// Sums are made in 64 bits and then held to the int32_t range, so an extreme value in a journal
// ends at the limit instead of wrapping round.
int32_t saturated(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

// The figures from the base and the laps after it; each lap gets its number and time.
void recompute(RecordedTeam& team) {
    // Starts again from the base, so it can be called after any change to the laps, the base or
    // adjustLaps. With baseLaps 3, baseMark 100 and laps at marks 130 and 170, the laps take 30
    // and 40 and get numbers 4 and 5; an adjustLaps of -1 then leaves the team at 4 laps.
    team.laps = team.baseLaps;
    team.fastestLap = team.baseFastest;
    team.slowestLap = team.baseSlowest;
    int32_t previous = team.baseMark;
    // Laps before baseIndex stay listed but are already within the base figures, or were replaced
    // by them, so counting them here would count them twice.
    for (int i = team.baseIndex; i < team.lapCount; i++) {
        RecordedLap& lap = team.counted[i];
        // Widened before the subtraction, as the difference of two int32_t marks may not fit in
        // one.
        lap.lapTime = saturated(static_cast<int64_t>(lap.mark) - previous);
        if (lap.lapTime < team.fastestLap) team.fastestLap = lap.lapTime;
        if (lap.lapTime > team.slowestLap) team.slowestLap = lap.lapTime;
        previous = lap.mark;
        if (team.laps < INT32_MAX) team.laps++;
        lap.number = team.laps;
    }
    // A team the jury added is timed from its addition, but its mark stays 0
    // until its first lap, as for every other team.
    team.lastLapMark = team.addedMillis != 0 && team.lapCount == team.baseIndex ? 0 : previous;
    // Added after the loop so that lap numbers follow the laps really driven and the penalty or
    // bonus changes the total alone.
    team.laps = saturated(static_cast<int64_t>(team.laps) + team.adjustLaps);
}

// When the team reached its count: its latest lap since its table, or the
// table; a penalty or bonus since then gave it its count at its instant.
void reachedAt(const RecordedTeam& team, int64_t& millis, int& position) {
    // With lapsAtTable 3 and lapCount 5, the instant of counted[4] is taken; with both at 3
    // nothing was driven since the table, and the table's own instant stands.
    millis = team.lapCount > team.lapsAtTable ? team.counted[team.lapCount - 1].instantMillis : team.tableMillis;
    // An adjustment from before the table is already in the table's laps, so it must not move the
    // instant; a later one does so where no lap came after it.
    if (team.adjustMillis > team.tableMillis && team.adjustMillis > millis) millis = team.adjustMillis;
    position = team.tablePosition;
}

bool ahead(const RaceRecord& race, int a, int b) {
    const RecordedTeam& x = race.teams[a];
    const RecordedTeam& y = race.teams[b];
    // More laps first, then the earlier instant of reaching them, then the row in the last table.
    // The slot number settles what is left, so two teams never compare as equal and a replay gives
    // the same order each time.
    if (x.laps != y.laps) return x.laps > y.laps;
    int64_t mx, my;
    int px, py;
    reachedAt(x, mx, px);
    reachedAt(y, my, py);
    if (mx != my) return mx < my;
    if (px != py) return px < py;
    return a < b;
}

// Insertion sort: after one change the order is nearly right already.
void sortOrder(RaceRecord& race) {
    for (int i = 1; i < race.teamCount; i++) {
        int16_t slot = race.order[i];
        int j = i;
        // What moves is the slot number in race.order; the teams themselves stay in their slots,
        // so a slot found before the sort still names the same team after it.
        while (j > 0 && ahead(race, slot, race.order[j - 1])) {
            race.order[j] = race.order[j - 1];
            j--;
        }
        race.order[j] = slot;
    }
}

int freeSlot(RaceRecord& race, const bool* taken) {
    // Unused slots go first, so the laps of a team that left the table are overwritten as late as
    // possible. A reused slot still holds the old team's data, which the caller must reset. -1
    // means no slot is left.
    if (race.teamSlots < MaxRecordedTeams) return race.teamSlots++;
    for (int s = 0; s < MaxRecordedTeams; s++)
        if (!race.teams[s].inTable && !taken[s]) return s;
    return -1;
}

// `pressedBy`: a bit for each source with a press on it; 0 for the jury's
// lap, which no place pressed, so no place's "-" takes it back.
void addLap(RaceRecord& race, RecordedTeam& team, int64_t instantMillis, int line, int source, unsigned pressedBy) {
    if (team.lapCount == MaxLapsPerGroup) return;  // more than a race can hold: the rest is not this race's
    // A line number outside 1 to MaxLapLine is stored as 0, for no known line. The two closing
    // zeros are the lap's time and number, which one of the two branches below fills in.
    RecordedLap lap = {instantMillis,
                       raceSecondsBetween(race.startInstantMillis, instantMillis),
                       line > 0 && line <= MaxLapLine ? static_cast<uint32_t>(line) : 0u,
                       static_cast<uint32_t>(source),
                       pressedBy & 0xffu,
                       0,
                       0};
    // Walks back past laps with a later instant, for a press that arrives late; a lap at the same
    // instant stays in front of the new one. It stops at baseIndex, since a lap put before that
    // would not count.
    int at = team.lapCount;
    while (at > team.baseIndex && team.counted[at - 1].instantMillis > instantMillis) at--;
    // Runs from the end downwards so that no lap is overwritten before it has been moved.
    for (int i = team.lapCount; i > at; i--) team.counted[i] = team.counted[i - 1];
    team.counted[at] = lap;
    team.lapCount++;
    if (at == team.lapCount - 1) {
        // The usual case, a lap after the others: its figures follow at once.
        RecordedLap& added = team.counted[at];
        // The first lap after the base has no counted lap before it to be timed from, so the
        // base's mark serves.
        int32_t previous = at > team.baseIndex ? team.counted[at - 1].mark : team.baseMark;
        added.lapTime = saturated(static_cast<int64_t>(added.mark) - previous);
        if (added.lapTime < team.fastestLap) team.fastestLap = added.lapTime;
        if (added.lapTime > team.slowestLap) team.slowestLap = added.lapTime;
        // team.laps already holds the penalty or bonus, so one more lap is simply one more. After
        // 10 laps and a penalty of 1 it goes from 9 to 10, while the new lap is numbered 11.
        if (team.laps < INT32_MAX) team.laps++;
        // Numbered by its place in the list, never by the jury's penalty or bonus laps.
        added.number = saturated(static_cast<int64_t>(at > team.baseIndex ? team.counted[at - 1].number : team.baseLaps) + 1);
        team.lastLapMark = added.mark;
    } else {
        // A lap put in between shortens the time of the one after it and shifts the later numbers,
        // so all figures are worked out anew.
        recompute(team);
    }
}

// The instant must match to the millisecond. Laps before baseIndex are not found, so a lap that an
// edited table has replaced can be neither removed nor moved.
int findLap(const RecordedTeam& team, int64_t instantMillis) {
    for (int i = team.lapCount - 1; i >= team.baseIndex; i--)
        if (team.counted[i].instantMillis == instantMillis) return i;
    return -1;
}

void removeLap(RecordedTeam& team, int at) {
    for (int i = at; i + 1 < team.lapCount; i++) team.counted[i] = team.counted[i + 1];
    team.lapCount--;
    // Without this the next lap would bring lapCount only back up to lapsAtTable, and reachedAt
    // would still give the table's instant. With 5 laps at the table and one removed, the limit
    // drops to 4 and a new fifth lap counts as later.
    if (team.lapsAtTable > team.lapCount) team.lapsAtTable = team.lapCount;
    recompute(team);
}

// A revocation into race.takesBack; true when it was not there yet.
bool noteRevocation(RaceRecord& race, const JournalRecord& record) {
    // Keeps the index within takesBack, and lets a decision revoke only one with a lower number,
    // on which the single downward pass of settleRevocations rests.
    if (record.count < 1 || record.count > MaxDecisions || record.revokes < 1 || record.revokes >= record.count)
        return false;
    int16_t& named = race.takesBack[static_cast<size_t>(record.count)];
    // A replay meets a revocation twice, in the search beforehand and at its own line; the second
    // time it is no news and settles nothing anew.
    if (named == record.revokes) return false;
    named = static_cast<int16_t>(record.revokes);
    return true;
}

// A lap the jury adds or moves to a team: within the guard of one the team
// has counted it is a press of that lap (as a press from another place is),
// and an earlier one times it; otherwise a lap of its own.
void addJuryLap(RaceRecord& race, RecordedTeam& team, int32_t decision, int64_t instantMillis, int line, int source,
                unsigned pressedBy) {
    // Goes from the oldest counted lap, and the first one within the guard takes the press, even
    // if a later one lies closer.
    for (int i = team.baseIndex; i < team.lapCount; i++) {
        RecordedLap& lap = team.counted[i];
        int64_t apart = instantMillis - lap.instantMillis;
        // A distance of exactly DebounceMillis, either way, is outside the guard and makes a lap
        // of its own.
        if (apart <= -DebounceMillis || apart >= DebounceMillis) continue;
        // Noted before the lap is changed below, so it holds the source and the distance as they
        // were: negative where the jury's instant is the earlier one.
        race.merged = {decision, static_cast<int>(lap.source), apart};
        lap.pressedBy |= pressedBy & 0xffu;
        if (instantMillis < lap.instantMillis) {
            lap.instantMillis = instantMillis;
            lap.mark = raceSecondsBetween(race.startInstantMillis, instantMillis);
            lap.source = static_cast<uint32_t>(source);
            // The earlier instant may now lie before that of the lap in front, and addLap and the
            // lap times rely on instant order, so the lap is swapped back until it fits.
            for (int at = i; at > team.baseIndex && team.counted[at - 1].instantMillis > team.counted[at].instantMillis;
                 at--) {
                RecordedLap before = team.counted[at - 1];
                team.counted[at - 1] = team.counted[at];
                team.counted[at] = before;
            }
            // Retiming a lap changes its own time and that of the lap after it, and with them
            // perhaps the fastest and slowest.
            recompute(team);
        }
        return;
    }
    addLap(race, team, instantMillis, line, source, pressedBy);
}

// One decision of the jury; false where it finds nothing to change.
bool applyDecision(RaceRecord& race, const JournalRecord& d) {
    // Adding a team and revoking name no team that must be there already; for the other kinds an
    // unknown team ends the decision here, so race.teams[s] is valid in their cases.
    int s = d.juryKind == JuryKind::AddTeam || d.juryKind == JuryKind::Revoke ? -1 : teamSlotOf(race, d.team, d.key);
    if (s < 0 && d.juryKind != JuryKind::AddTeam && d.juryKind != JuryKind::Revoke) return false;
    switch (d.juryKind) {
        case JuryKind::AddLap:
            // A lap's mark is counted in seconds from the start, so without one there is nothing
            // to time it by.
            if (!race.hasStart) return false;
            // No journal line, source 0 and no press bits: the lap belongs to no place that could
            // withdraw it.
            addJuryLap(race, race.teams[s], d.count, d.lapInstantMillis, 0, 0, 0);
            return true;
        case JuryKind::RemoveLap: {
            int at = findLap(race.teams[s], d.lapInstantMillis);
            if (at < 0) return false;
            removeLap(race.teams[s], at);
            return true;
        }
        case JuryKind::MoveLap: {
            // Both the other team and the lap are looked up before anything is taken away, so a
            // move that cannot be made leaves both teams as they were.
            int to = teamSlotOf(race, d.toTeam, JournalNoKey);
            int at = findLap(race.teams[s], d.lapInstantMillis);
            if (to < 0 || to == s || at < 0) return false;
            // A copy, because removeLap closes the gap and the entry at this index then holds
            // another lap or none.
            RecordedLap lap = race.teams[s].counted[at];
            removeLap(race.teams[s], at);
            // Going through addJuryLap, the lap may merge with one the other team has within the
            // guard; then that team gains the presses but no lap.
            addJuryLap(race, race.teams[to], d.count, lap.instantMillis, static_cast<int>(lap.line),
                       static_cast<int>(lap.source), lap.pressedBy);
            return true;
        }
        case JuryKind::Adjust:
            // Adjustments add up: a penalty of 2 after a bonus of 1 leaves -1.
            race.teams[s].adjustLaps = saturated(static_cast<int64_t>(race.teams[s].adjustLaps) + d.laps);
            // Just the latest adjustment's instant is kept; reachedAt uses it to rank teams with
            // equal laps.
            race.teams[s].adjustMillis = d.instantMillis;
            recompute(race.teams[s]);
            return true;
        case JuryKind::Rename:
            if (d.name == nullptr ||
                decodeJournalName(d.name, d.nameLength, race.teams[s].name, sizeof race.teams[s].name) <= 0)
                return false;
            return true;
        case JuryKind::Withdraw:
            // Merely marks the team: its laps and its row in the standings stay, and
            // placesInCategories passes over it.
            race.teams[s].withdrawn = true;
            return true;
        case JuryKind::AddTeam: {
            // The number must be positive and not in use, since teamSlotOf takes a number of 0 or
            // less as a search by key.
            if (race.teamCount >= MaxGroups || d.team <= 0 || teamSlotOf(race, d.team, JournalNoKey) >= 0 || d.key < 0 || d.name == nullptr) return false;
            bool taken[MaxRecordedTeams] = {};
            // Slots in the standings must not be handed out again, even when no unused slot is
            // left.
            for (int i = 0; i < race.teamCount; i++) taken[race.order[i]] = true;
            int slot = race.teamSlots < MaxRecordedTeams ? race.teamSlots++ : -1;
            for (int k = 0; slot < 0 && k < MaxRecordedTeams; k++)
                if (!race.teams[k].inTable && !taken[k]) slot = k;
            if (slot < 0) return false;
            RecordedTeam& team = race.teams[slot];
            if (decodeJournalName(d.name, d.nameLength, team.name, sizeof team.name) <= 0) return false;
            team.inTable = true;
            team.number = d.team;
            team.key = static_cast<uint8_t>(d.key);
            team.category[0] = '\0';
            if (d.category != nullptr && d.categoryLength > 0 &&
                decodeJournalName(d.category, d.categoryLength, team.category, sizeof team.category) < 0)
                team.category[0] = '\0';
            // Timed from its addition: its first key is its first lap.
            int32_t added = race.hasStart ? raceSecondsBetween(race.startInstantMillis, d.instantMillis) : 0;
            team.baseLaps = 0;
            // An addition before the start is held at 0. Added 90,500 ms after the start, the team
            // gets base mark 90, and a first lap at 150,000 ms takes 60 seconds.
            team.baseMark = added > 0 ? added : 0;
            team.baseFastest = NoFastestLap;
            team.baseSlowest = 0;
            team.baseIndex = 0;
            team.lapCount = 0;
            team.adjustLaps = 0;
            team.adjustMillis = 0;
            // A value other than 0 is what tells recompute, raceStandings and startingMarkInstant
            // that this team is timed from its addition.
            team.addedMillis = d.instantMillis;
            team.withdrawn = false;
            // Until its first lap the team ranks among equal laps by its addition and, at the same
            // instant, behind the rows already there.
            team.tableMillis = d.instantMillis;
            team.tablePosition = race.teamCount;
            team.lapsAtTable = 0;
            recompute(team);
            // Put at the end for now; the caller sorts once the decision is applied.
            race.order[race.teamCount++] = static_cast<int16_t>(slot);
            return true;
        }
        case JuryKind::Revoke:
            return false;  // read before the replay: the decision it names never counted
    }
    return false;
}

void installPending(RaceRecord& race) {
    // Static to keep a whole table off the stack, so two calls must never overlap.
    static GroupTable table;
    // A count of 0 gives lastGroup -1, which stands for an empty table.
    table.lastGroup = race.pendingCount - 1;
    const char* categories[MaxGroups];
    for (int i = 0; i < race.pendingCount; i++) {
        table.groups[i] = race.pending[i];
        categories[i] = race.pendingCategories[i];
    }
    // -1 means that no table is being read, while 0 would be a table without teams. Set after the
    // loop, which still needs the count.
    race.pendingCount = -1;
    installTable(race, table, race.pendingStartTime, race.pendingMillis, race.pendingReason, categories,
                 race.pendingRaceName);
}

// Text that is too long is cut to capacity - 1 characters, and the result always ends in a zero; a
// null text gives an empty one.
void copyText(char* out, int capacity, const char* text) {
    std::snprintf(out, static_cast<size_t>(capacity), "%s", text ? text : "");
}

// A station's press: its seq becomes its run's highest where it is higher.
void noteSeq(RaceRecord& race, const JournalRecord& record) {
    // A record without a station or with seq 0 takes no part in the numbering; so a stored highest
    // of 0 never comes from a press.
    if (record.station[0] == '\0' || record.seq == 0) return;
    int at = -1;
    for (int i = 0; i < race.runCount && at < 0; i++)
        if (race.runs[i].run == record.run && std::strcmp(race.runs[i].station, record.station) == 0) at = i;
    if (at < 0) {
        if (race.runCount < MaxPressRuns) {
            at = race.runCount++;
        } else {
            // The list is full: the run whose last record is oldest gives up its place, the first
            // of them if several are equally old. Its highest seq is then forgotten.
            at = 0;
            for (int i = 1; i < MaxPressRuns; i++)
                if (race.runs[i].lastMillis < race.runs[at].lastMillis) at = i;
        }
        copyText(race.runs[at].station, sizeof race.runs[at].station, record.station);
        race.runs[at].run = record.run;
        race.runs[at].highestSeq = 0;
        race.runs[at].lastMillis = record.instantMillis;
    }
    PressRun& run = race.runs[at];
    // Records may come out of order: after seq 7 a late 5 leaves the highest at 7. The instant is
    // raised in the same way, on its own.
    if (record.seq > run.highestSeq) run.highestSeq = record.seq;
    if (record.instantMillis > run.lastMillis) run.lastMillis = record.instantMillis;
}

// A second source's press of a counted lap; one before it times the lap anew.
bool applyDuplicate(RaceRecord& race, const JournalRecord& record) {
    if (!race.hasStart) return false;
    int s = teamSlotOf(race, record.team, record.key);
    if (s < 0) return false;
    RecordedTeam& team = race.teams[s];
    // The record names the lap by the instant it has now; once an earlier press has retimed the
    // lap, a further one must name the new instant.
    int at = findLap(team, record.lapInstantMillis);
    if (at < 0) return false;
    int source = pressSourceOf(race, record.station, true);
    // Refers to a place in the list, not to the lap itself: after the swaps below it may name
    // another lap, so use it only before them.
    RecordedLap& lap = team.counted[at];
    lap.pressedBy |= 1u << source;
    // A later press leaves the time alone and adds just its bit, so the lap count does not change
    // either way.
    if (record.instantMillis < lap.instantMillis) {
        lap.instantMillis = record.instantMillis;
        lap.mark = raceSecondsBetween(race.startInstantMillis, record.instantMillis);
        lap.source = static_cast<uint32_t>(source);
        // Laps stay in instant order (a jury's lap may lie close before it).
        while (at > team.baseIndex && team.counted[at - 1].instantMillis > team.counted[at].instantMillis) {
            RecordedLap moved = team.counted[at - 1];
            team.counted[at - 1] = team.counted[at];
            team.counted[at] = moved;
            at--;
        }
        recompute(team);
        // The lap count is the same, but the instant at which it was reached may be earlier, and
        // that decides between teams with equal laps.
        sortOrder(race);
    }
    race.countedSinceStart = true;
    race.changes++;
    return true;
}

// "undo - -": the source's press on the latest lap is withdrawn where
// another source pressed it too.
bool withdrawPress(RaceRecord& race, const JournalRecord& record) {
    int s = teamSlotOf(race, record.team, record.key);
    // Laps before baseIndex no longer count, so a team without one after it has nothing to
    // withdraw.
    if (s < 0 || race.teams[s].lapCount <= race.teams[s].baseIndex) return false;
    RecordedLap& lap = race.teams[s].counted[race.teams[s].lapCount - 1];
    // Looks without adding: a station that has no source yet cannot have pressed the lap.
    int source = pressSourceOf(race, record.station);
    // Stations that share the last source also share its bit, so one of them could otherwise
    // withdraw another's press.
    if (source < 0 || !ownsPressSource(race, record.station)) return false;
    unsigned bit = 1u << source;
    // The source must have pressed the lap and must not be the last one on it; the lap itself is
    // taken away by an undo that names it, not here.
    if ((lap.pressedBy & bit) == 0 || lap.pressedBy == bit) return false;
    lap.pressedBy &= ~bit & 0xffu;
    // A lap credited to the withdrawn source passes to the lowest source left. Presses 0110 less
    // source 1 leave 0100, so source 2 gets it. The check above ensures that a bit is left, which
    // ends the loop. The lap's instant stays, so no new sort is needed.
    if (lap.source == static_cast<uint32_t>(source)) {
        int first = 0;
        while (((lap.pressedBy >> first) & 1u) == 0) first++;
        lap.source = static_cast<uint32_t>(first);
    }
    race.countedSinceStart = true;
    race.changes++;
    return true;
}

}  // namespace

int32_t raceSecondsBetween(int64_t startMillis, int64_t instantMillis) {
    int64_t millis = instantMillis - startMillis;
    // Rounds down, also before the start, where plain division would round towards zero: 1500 ms
    // gives 1, and -1500 ms gives -2.
    int64_t seconds = millis / 1000 - (millis % 1000 < 0 ? 1 : 0);
    // Held to the bound while still in 64 bits, so that the cast below cannot lose anything.
    if (seconds > RaceSecondsBound) return RaceSecondsBound;
    if (seconds < -RaceSecondsBound) return -RaceSecondsBound;
    return static_cast<int32_t>(seconds);
}

int pressSourceOf(RaceRecord& race, const char* station, bool add) {
    // The cast picks the const overload, which looks the station up without adding it.
    int found = pressSourceOf(static_cast<const RaceRecord&>(race), station);
    // The list is full and the last source belongs to another station, so this one is counted
    // under it; from then on that bit no longer tells whose press it was.
    if (add && found == MaxPressSources - 1 && std::strcmp(race.sources[found], station) != 0)
        race.lastSourceShared = true;
    if (found >= 0 || !add) return found;
    // Reached only while the list has room, since a full one gives the last source above, so the
    // write stays within the array.
    copyText(race.sources[race.sourceCount], sizeof race.sources[0], station);
    return race.sourceCount++;
}

int pressSourceOf(const RaceRecord& race, const char* station) {
    // Source 0 is kept for a press without a station, and the search below therefore starts at 1.
    if (station == nullptr || station[0] == '\0') return 0;
    for (int i = 1; i < race.sourceCount; i++)
        if (std::strcmp(race.sources[i], station) == 0) return i;
    // -1 says that the station is unknown and there is still room for it; with a full list the
    // last source stands for the newcomers too.
    return race.sourceCount >= MaxPressSources ? MaxPressSources - 1 : -1;
}

// Whether the source's bit speaks for this station alone. Once the last source is shared, the
// answer is no even for the station whose name it carries.
bool ownsPressSource(const RaceRecord& race, const char* station) {
    if (station == nullptr || station[0] == '\0') return true;
    for (int i = 1; i < race.sourceCount; i++)
        if (std::strcmp(race.sources[i], station) == 0) return i < MaxPressSources - 1 || !race.lastSourceShared;
    return false;
}

const char* pressSourceName(const RaceRecord& race, int source) {
    // Source 0 has an empty name in the list, so it gets a fixed one here, as does a number
    // outside the list.
    if (source <= 0 || source >= race.sourceCount) return "bord";
    return race.sources[source];
}

// 0 means that nothing is known of this run, either because no numbered press of it was read or
// because noteSeq gave its place to another.
uint32_t highestPressSeq(const RaceRecord& race, const char* station, uint64_t run) {
    if (station == nullptr) return 0;
    for (int i = 0; i < race.runCount; i++)
        if (race.runs[i].run == run && std::strcmp(race.runs[i].station, station) == 0) return race.runs[i].highestSeq;
    return 0;
}

int64_t startingMarkInstant(const RaceRecord& race, const RecordedTeam& team) {
    // With the start at 0, base mark 90 and an addition at 90,500 ms, the mark gives 90,000 and
    // the addition wins. A team from a table has addedMillis 0 and keeps its mark.
    int64_t mark = race.startInstantMillis + static_cast<int64_t>(team.baseMark) * 1000;
    // An added team is timed from its addition's own instant, not its whole second.
    return team.addedMillis > mark ? team.addedMillis : mark;
}

// For a team without a counted lap this is the instant from which its next lap is timed.
int64_t lastLapInstant(const RaceRecord& race, const RecordedTeam& team) {
    if (team.lapCount > team.baseIndex) return team.counted[team.lapCount - 1].instantMillis;
    return startingMarkInstant(race, team);
}

void clearRaceRecord(RaceRecord& race) {
    // The race is reset field by field, so a new field needs a line here too, or a second replay
    // would begin with what the first one left.
    race.pageKey = 0;
    race.hasTable = false;
    race.tableImplied = false;
    race.raceName[0] = '\0';
    race.tableReason = TableReason::Prepared;
    race.tableMillis = 0;
    race.startTime = 0;
    race.hasStart = false;
    race.startInstantMillis = 0;
    race.startHow = StartHow::Chosen;
    race.countedSinceStart = false;
    race.lapsEverCounted = 0;
    race.startTimesSeen.reset();
    race.changes = 0;
    // The lowest value there is, so the first record read raises it.
    race.latestInstant = INT64_MIN;
    race.lateCount = 0;
    // Slots are handed out from 0 again, while the teams' old contents stay in them; whoever takes
    // a slot fills in its fields.
    race.teamSlots = 0;
    race.teamCount = 0;
    race.lastDecision = 0;
    race.highestAddedNumber = 0;
    race.revoked.reset();
    std::fill(std::begin(race.takesBack), std::end(race.takesBack), int16_t{0});
    std::fill(std::begin(race.requests), std::end(race.requests), uint64_t{0});
    race.revokedLate = false;
    race.merged = {0, 0, 0};
    race.pendingCount = -1;
    race.pendingRead = 0;
    // Source 0, the nameless one, is there from the beginning, so stations get numbers from 1.
    race.sourceCount = 1;
    race.sources[0][0] = '\0';
    race.lastSourceShared = false;
    race.runCount = 0;
    race.term.number = 1;
    copyText(race.term.board, sizeof race.term.board, FirstBoardName);
}

namespace {

enum class TeamMatch { FiguresAndName, FiguresAtPlace, Figures, Name };

// Gives each team of `table` still without a slot the first free slot of
// the current table that matches it `how`.
void matchTeams(RaceRecord& race, const GroupTable& table, TeamMatch how, bool* taken, int16_t* slots, bool* edited) {
    for (int i = 0; i <= table.lastGroup; i++) {
        if (slots[i] >= 0) continue;
        const Group& group = table.groups[i];
        for (int s = 0; s < race.teamSlots; s++) {
            const RecordedTeam& team = race.teams[s];
            // The key must agree whichever way is tried, so a team that is given another key in
            // the table counts as a new team.
            if (!team.inTable || taken[s] || team.key != group.key) continue;
            bool sameName = std::strcmp(team.name, group.name) == 0;
            bool figures = sameFigures(team, group);
            // At its place means that row i holds the team that race.order has at i; this is still
            // the order from before the table, which installTable rebuilds only after the
            // matching.
            bool fits = how == TeamMatch::FiguresAndName   ? figures && sameName
                        : how == TeamMatch::FiguresAtPlace ? figures && i < race.teamCount && race.order[i] == s
                        : how == TeamMatch::Figures        ? figures
                                                           : sameName;
            if (!fits) continue;
            slots[i] = static_cast<int16_t>(s);
            taken[s] = true;
            // A match by name alone is reached when the figures differ, so the table's figures
            // must replace the team's own.
            edited[i] = how == TeamMatch::Name;
            break;
        }
    }
}

}  // namespace

void installTable(RaceRecord& race, const GroupTable& table, int32_t startTime, int64_t instantMillis,
                  TableReason reason, const char* const* categories, const char* raceName) {
    bool taken[MaxRecordedTeams] = {};
    bool edited[MaxGroups] = {};
    int16_t slots[MaxGroups];
    // taken goes by slot; edited and slots go by row of the new table.
    int count = table.lastGroup + 1;
    // Teams that stay as they were keep their laps and category: a team on a
    // key is found by its figures and name, then by its figures at its place
    // in the standings, then by its figures; a team whose figures were
    // changed by hand by its name, and it keeps its laps listed. So of two
    // teams on a shared key, an edit of one never gives it the other's.
    for (int i = 0; i < count; i++) slots[i] = -1;
    // All rows try the strictest way before any tries the next. If a row took whatever fitted
    // first, it could take the slot of a team that a later row matches exactly by figures and
    // name.
    for (TeamMatch how : {TeamMatch::FiguresAndName, TeamMatch::FiguresAtPlace, TeamMatch::Figures, TeamMatch::Name})
        matchTeams(race, table, how, taken, slots, edited);
    // Done before slots are given out, as freeSlot hands on only those whose team is out of the
    // table.
    for (int s = 0; s < race.teamSlots; s++)
        if (!taken[s]) race.teams[s].inTable = false;
    for (int i = 0; i < count; i++) {
        const Group& group = table.groups[i];
        int s = slots[i];
        if (s < 0) {
            s = freeSlot(race, taken);
            if (s < 0) continue;  // cannot happen: as many slots as two full tables
            taken[s] = true;
            // The slot may have been another team's, whose laps and adjustments must not pass to
            // this one.
            race.teams[s].lapCount = 0;
            race.teams[s].category[0] = '\0';
            race.teams[s].adjustLaps = 0;
            race.teams[s].adjustMillis = 0;
            race.teams[s].addedMillis = 0;
            race.teams[s].withdrawn = false;
            // A new team has no history, so it takes the table's figures as its base, just as an
            // edited one does.
            edited[i] = true;
            slots[i] = static_cast<int16_t>(s);
        }
        RecordedTeam& team = race.teams[s];
        if (edited[i]) {
            team.adjustLaps = 0;  // the edit's laps hold any penalty there was
            team.adjustMillis = 0;
            team.addedMillis = 0;  // and its figures time it from the start
            team.baseLaps = group.laps;
            team.baseMark = group.lastLapMark;
            team.baseFastest = group.fastestLap;
            team.baseSlowest = group.slowestLap;
            // The old laps stay listed but stop counting. A team with 10 laps that is edited to 12
            // gets baseLaps 12 and baseIndex 10, and its next lap is number 13.
            team.baseIndex = team.lapCount;
            for (int j = 0; j < team.lapCount; j++) team.counted[j].number = 0;  // they count no more
            // With no laps after the base yet, this copies the base into the figures; the
            // adjustment and addition must already be cleared, as both would change the result.
            recompute(team);
        }
        team.inTable = true;
        // Numbers follow the rows, so each table numbers its teams anew, including one the jury
        // had added under another number.
        team.number = static_cast<int16_t>(i + 1);
        team.key = group.key;
        std::memcpy(team.name, group.name, sizeof team.name);
        // Without categories a matched team keeps the one it had.
        if (categories != nullptr) copyText(team.category, sizeof team.category, categories[i]);
        // These three start reachedAt afresh: until the next lap or adjustment, teams with equal
        // laps rank by their row.
        team.tableMillis = instantMillis;
        team.tablePosition = i;
        team.lapsAtTable = team.lapCount;
    }
    // The order is rebuilt in row order from the slots and sorted at the end, after all teams have
    // their new figures.
    race.teamCount = 0;
    for (int i = 0; i < count; i++)
        if (slots[i] >= 0) race.order[race.teamCount++] = slots[i];
    if (raceName != nullptr) copyText(race.raceName, sizeof race.raceName, raceName);
    race.hasTable = true;
    race.tableImplied = false;
    race.tableReason = reason;
    race.tableMillis = instantMillis;
    // A table that has not started leaves a race that has as it is.
    if (startTime != 0 || !race.hasStart) race.startTime = startTime;
    race.changes++;
    sortOrder(race);
}

int32_t decisionOfRequest(const RaceRecord& race, uint64_t request) {
    // 0 stands for a decision without a request; without this check it would match the first such
    // decision.
    if (request == 0) return 0;
    // lastDecision may lie above MaxDecisions, but requests has no entry beyond it.
    for (int id = 1; id <= race.lastDecision && id <= MaxDecisions; id++)
        if (race.requests[static_cast<size_t>(id)] == request) return id;
    return 0;
}

int teamSlotOf(const RaceRecord& race, int16_t number, int16_t key) {
    // Goes through the standings, so a team that has left the table is not found. On a key that
    // two teams share, the search by key gives the one that stands higher.
    for (int i = 0; i < race.teamCount; i++) {
        int s = race.order[i];
        const RecordedTeam& team = race.teams[s];
        if (number > 0 ? team.number == number : team.key == key) return s;
    }
    return -1;
}

int16_t nextTeamNumber(const RaceRecord& race) {
    // Numbers of added teams count even when the addition was revoked or refused: with 8 teams and
    // a revoked ninth, the next is 10, so a number in the journal never means two added teams in
    // one table.
    int16_t highest = race.highestAddedNumber;
    for (int i = 0; i < race.teamCount; i++)
        if (race.teams[race.order[i]].number > highest) highest = race.teams[race.order[i]].number;
    return static_cast<int16_t>(highest + 1);
}

namespace {

bool applyInOrder(RaceRecord& race, const JournalRecord& record, int line) {
    if (race.pendingCount >= 0) {
        // Rows must come without a gap and in order, numbered from 1. They are gathered aside, and
        // the race keeps its old table until the last one is in.
        if (record.event == JournalEvent::Team && record.team == race.pendingRead + 1) {
            Group& group = race.pending[race.pendingRead];
            group.key = static_cast<uint8_t>(record.key);
            group.laps = record.laps;
            group.fastestLap = record.fastestLap;
            group.slowestLap = record.slowestLap;
            group.lastLapMark = record.lapMark;
            group.untimedLaps = 0;
            group.timedFrom = 0;
            if (record.name == nullptr ||
                decodeJournalName(record.name, record.nameLength, group.name, sizeof group.name) < 0)
                group.name[0] = '\0';
            char* category = race.pendingCategories[race.pendingRead];
            if (record.category == nullptr ||
                decodeJournalName(record.category, record.categoryLength, category, MaxCategoryLength + 1) < 0)
                category[0] = '\0';
            race.pendingRead++;
            if (race.pendingRead < race.pendingCount) return false;
            installPending(race);
            return true;
        }
        // The record that cut the table short is not lost: it goes on below and is handled as
        // usual.
        race.pendingCount = -1;  // a table cut short counts for nothing
    }
    // Before the switch, so the seq is noted even where the record then changes nothing, such as a
    // lap for an unknown team.
    noteSeq(race, record);
    switch (record.event) {
        case JournalEvent::Page:
            race.pageKey = record.key;
            return false;
        case JournalEvent::Table:
            // The rows that follow are passed over as well, since no table is then being read.
            if (record.count > MaxGroups) return false;
            race.pendingCount = record.count;
            race.pendingRead = 0;
            race.pendingMillis = record.instantMillis;
            race.pendingStartTime = record.startTimeOfDay;
            race.pendingReason = record.tableReason;
            if (record.name == nullptr ||
                decodeJournalName(record.name, record.nameLength, race.pendingRaceName, sizeof race.pendingRaceName) < 0)
                race.pendingRaceName[0] = '\0';
            // With no rows to wait for, an empty table is installed at once.
            if (record.count > 0) return false;
            installPending(race);
            return true;
        case JournalEvent::Start:
            if (race.countedSinceStart) {
                // A start after counted laps begins the race anew (a journal that
                // an earlier version kept over several races): those laps are not its.
                for (int i = 0; i < race.teamCount; i++) {
                    RecordedTeam& team = race.teams[race.order[i]];
                    // The base figures and the adjustment stay, so recompute brings each team back
                    // to its table's laps plus its penalty or bonus.
                    team.lapCount = 0;
                    team.lapsAtTable = 0;
                    team.baseIndex = 0;
                    recompute(team);
                }
                sortOrder(race);
            }
            race.hasStart = true;
            race.startInstantMillis = record.startInstantMillis;
            race.startHow = record.startHow;
            race.startTime = record.startTimeOfDay;
            race.startTimesSeen.set(static_cast<size_t>(record.startTimeOfDay));
            race.countedSinceStart = false;
            race.changes++;
            return true;
        case JournalEvent::Lap: {
            if (!race.hasStart) return false;
            int s = teamSlotOf(race, record.team, record.key);
            if (s < 0) return false;
            // hasStart was checked first: the start's own record has raised latestInstant by now,
            // and subtracting from its initial lowest value would overflow.
            if (race.latestInstant - record.instantMillis > LateJournalMillis && race.lateCount < MaxLateLaps)
                race.late[race.lateCount++] = {record.instantMillis, race.latestInstant - record.instantMillis,
                                               static_cast<int16_t>(s)};
            int source = pressSourceOf(race, record.station, true);
            addLap(race, race.teams[s], record.instantMillis, line, source, 1u << source);
            race.countedSinceStart = true;
            race.lapsEverCounted++;
            race.changes++;
            sortOrder(race);
            return true;
        }
        case JournalEvent::Jury:
            // Counted before the decision is looked at, so a revoked or refused one still uses up
            // its number.
            if (record.count > race.lastDecision) race.lastDecision = record.count;
            if (record.juryKind == JuryKind::AddTeam && record.team > race.highestAddedNumber)
                race.highestAddedNumber = record.team;
            // Kept for revoked and refused decisions too, so decisionOfRequest still finds a
            // request that has been dealt with.
            if (record.count <= MaxDecisions) race.requests[static_cast<size_t>(record.count)] = record.request;
            if (record.juryKind == JuryKind::Revoke) {
                // Not known before the replay: what counts may change behind it, so read again.
                if (noteRevocation(race, record) && settleRevocations(race)) race.revokedLate = true;
                return false;
            }
            // Passed over at its own place in the journal, so the laps after it are read as if it
            // had never been made.
            if (record.count <= MaxDecisions && race.revoked[static_cast<size_t>(record.count)]) return false;
            if (!applyDecision(race, record)) return false;
            race.changes++;
            sortOrder(race);
            return true;
        case JournalEvent::Dup:
            return applyDuplicate(race, record);
        case JournalEvent::Term: {
            RaceTerm term = {record.term, {}};
            copyText(term.board, sizeof term.board, record.station);
            // Only a term that comes after the current one replaces it, so an old term read late
            // has no effect.
            if (termBefore(race.term, term)) race.term = term;
            return false;  // the standings stay as they are
        }
        case JournalEvent::Undo: {
            // Without a lap recorded as taken back, the undo withdraws one source's press and the
            // lap stays.
            if (!record.tookBackRecorded) return withdrawPress(race, record);
            int s = teamSlotOf(race, record.team, record.key);
            if (s < 0 || race.teams[s].lapCount <= race.teams[s].baseIndex) return false;
            RecordedTeam& team = race.teams[s];
            // The latest lap is the last in the list, so shortening the list removes it; the limit
            // on lapsAtTable follows as in removeLap.
            team.lapCount--;
            if (team.lapsAtTable > team.lapCount) team.lapsAtTable = team.lapCount;
            recompute(team);
            race.countedSinceStart = true;
            race.changes++;
            sortOrder(race);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

bool applyJournalRecord(RaceRecord& race, const JournalRecord& record, int line) {
    // Applied before latestInstant is raised, so a lap is measured against the records before it
    // and not against itself.
    bool changed = applyInOrder(race, record, line);
    // Lines are appended as they happen: an instant far behind one already
    // journalled is a press that reached the board late.
    if (record.instantMillis > race.latestInstant) race.latestInstant = record.instantMillis;
    return changed;
}

void placesInCategories(const char* const* categories, const bool* withdrawn, int count, int* places) {
    // Expects the teams in the order of the standings. Categories A, B, A, A with the third team
    // withdrawn give places 1, 1, 0, 2; 0 means no place, for a withdrawn team or one without a
    // category.
    for (int i = 0; i < count; i++) {
        places[i] = 0;
        if (categories[i][0] == '\0' || withdrawn[i]) continue;
        for (int j = 0; j <= i; j++) places[i] += !withdrawn[j] && std::strcmp(categories[j], categories[i]) == 0;
    }
}

void raceStandings(const RaceRecord& race, GroupTable& table, int32_t& startTime) {
    // An empty race gives lastGroup -1, as installPending does for a table without rows.
    table.lastGroup = race.teamCount - 1;
    for (int i = 0; i < race.teamCount; i++) {
        const RecordedTeam& team = race.teams[race.order[i]];
        Group& group = table.groups[i];
        group.key = team.key;
        group.laps = team.laps;
        group.fastestLap = team.fastestLap;
        group.slowestLap = team.slowestLap;
        group.lastLapMark = team.lastLapMark;
        // The laps above include the adjustment; this tells how many of them were never timed, and
        // is negative for a penalty.
        group.untimedLaps = team.adjustLaps;
        group.timedFrom = team.addedMillis != 0 ? team.baseMark : 0;
        std::memcpy(group.name, team.name, sizeof group.name);
    }
    startTime = race.startTime;
}

bool standingsMatch(const RaceRecord& race, const GroupTable& table, int32_t startTime) {
    // Compares row by row, so the order counts too; categories, the race's name and the
    // adjustments are left out.
    if (race.teamCount != table.lastGroup + 1 || race.startTime != startTime) return false;
    for (int i = 0; i < race.teamCount; i++) {
        const RecordedTeam& team = race.teams[race.order[i]];
        const Group& group = table.groups[i];
        if (team.key != group.key || !sameFigures(team, group) || std::strcmp(team.name, group.name) != 0)
            return false;
    }
    return true;
}

// The file's teams at 0 laps: the table of a journal written before tables were.
void installImplied(RaceRecord& race, const GroupTable& file) {
    static GroupTable implied;
    implied.lastGroup = file.lastGroup;
    for (int i = 0; i <= file.lastGroup; i++) {
        implied.groups[i] = file.groups[i];
        // The file's figures may already hold the very laps that the journal is about to count
        // again, so each team starts from nothing.
        implied.groups[i].laps = 0;
        implied.groups[i].lastLapMark = 0;
        implied.groups[i].fastestLap = NoFastestLap;
        implied.groups[i].slowestLap = 0;
    }
    installTable(race, implied, 0, LongBefore, TableReason::FirstOpening);
    // Set after installTable, which clears it for the tables a journal does record.
    race.tableImplied = true;
}

// These are the events that need teams to act on; a table, a page key or a term can be read
// without any.
bool needsTable(JournalEvent event) {
    return event == JournalEvent::Start || event == JournalEvent::Lap || event == JournalEvent::Undo;
}

void noteJournalRevocations(RaceRecord& race, const char* text, long long length) {
    // Only a revocation's line holds the field "revoke" between tabs before its
    // end (a text's tabs are escaped); any other line that does is parsed and
    // passed over.
    static const char Word[] = "\trevoke\t";
    JournalRecord record;
    // Each round handles one line that holds the word and goes on after its end, so a line is not
    // parsed twice even if the word occurs in it again.
    for (long long at = 0; at < length;) {
        const char* hit = static_cast<const char*>(
            memmem(text + at, static_cast<size_t>(length - at), Word, sizeof Word - 1));
        if (hit == nullptr) break;
        const char* begin = hit;
        while (begin > text + at && begin[-1] != '\n') begin--;
        const char* end = static_cast<const char*>(std::memchr(hit, '\n', static_cast<size_t>(text + length - hit)));
        if (end == nullptr) break;  // a torn last line never counted
        // The same limit on length as in nextJournalLine, so both passes accept the same lines.
        if (end - begin < MaxJournalLineLength && parseJournalLine(begin, static_cast<int>(end - begin), record) &&
            record.event == JournalEvent::Jury && record.juryKind == JuryKind::Revoke)
            noteRevocation(race, record);
        at = end + 1 - text;
    }
    // Once, after all are noted, because a later revocation may take back an earlier one.
    settleRevocations(race);
}

JournalRead nextJournalLine(JournalLines& lines, JournalRecord& record) {
    if (lines.at >= lines.length) return JournalRead::End;
    const char* begin = lines.text + lines.at;
    const char* end = static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(lines.length - lines.at)));
    // lines.at stays at the beginning of the torn line, and the line is not numbered.
    if (end == nullptr) return JournalRead::End;  // a torn last line never counted
    long long length = end - begin;
    lines.at += length + 1;
    // Bad lines are counted as well, so a lap's line number is its place in the text, beginning at
    // 1.
    lines.lineNumber++;
    return length < MaxJournalLineLength && parseJournalLine(begin, static_cast<int>(length), record)
               ? JournalRead::Record
               : JournalRead::BadLine;
}

void addRevocation(RaceRecord& race, const JournalRecord& revocation) {
    if (revocation.event == JournalEvent::Jury && revocation.juryKind == JuryKind::Revoke &&
        noteRevocation(race, revocation))
        settleRevocations(race);
}

void replayJournalText(RaceRecord& race, const char* text, long long length, const GroupTable* implied,
                       const JournalRecord* extra) {
    // Must come first, as it also empties takesBack, which the search for revocations then fills.
    clearRaceRecord(race);
    noteJournalRevocations(race, text, length);
    // A revocation that is not yet in the text must be known before the replay, or the decision it
    // names would still count.
    if (extra) addRevocation(race, *extra);
    JournalLines lines = {text, length, 0, 0};
    JournalRecord record;
    JournalRead read;
    while ((read = nextJournalLine(lines, record)) != JournalRead::End) {
        if (read != JournalRead::Record) continue;
        // An older journal has no table of its own, so one is put in just before the first record
        // that needs teams. After that hasTable is set, so it happens once at most.
        if (implied && !race.hasTable && race.pendingCount < 0 && needsTable(record.event))
            installImplied(race, *implied);
        applyJournalRecord(race, record, lines.lineNumber);
    }
    if (extra) applyJournalRecord(race, *extra, 0);
    // The revocations were all noted before the first record was applied, so this replay already
    // allows for them; the flag is meant for records applied afterwards.
    race.revokedLate = false;
}

bool settleRevocations(RaceRecord& race) {
    std::bitset<MaxDecisions + 1> settled;
    // From the highest down, so whether a revocation is itself revoked is known before it is used.
    // If 7 revokes 5 and 9 revokes 7, then 9 sets 7, 7 is passed over, and decision 5 counts
    // again.
    for (int id = MaxDecisions; id >= 1; id--) {
        int named = race.takesBack[id];
        if (named > 0 && named < id && !settled[static_cast<size_t>(id)]) settled.set(static_cast<size_t>(named));
    }
    bool changed = settled != race.revoked;
    // Built anew each time rather than added to, since a new revocation can also bring a decision
    // back.
    race.revoked = settled;
    return changed;
}
