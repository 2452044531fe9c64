// Lap registration: each key decided on the running race, committed to the
// journal, then applied to the race through the journal's replay.
#include "race/lap_registration.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_clock.h"
#include "race/finish_rule.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"

RaceRecord liveRace;

namespace {

// The keyboard's.
Correction correction = {false, 0};

RaceTerm ownTerm = {1, "bord"};

// The records of one key, gathered for a single append.
struct PendingKey {
    char text[MaxGroups * 2 * 128];
    int length;
    JournalRecord records[MaxGroups + 1];
    int count;
};

int32_t saturate(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void add(PendingKey& pending, const JournalRecord& record) {
    int n = formatJournalLine(record, pending.text + pending.length,
                              static_cast<int>(sizeof pending.text) - pending.length);
    if (n > 0) pending.length += n;
    if (pending.count < MaxGroups + 1) pending.records[pending.count++] = record;
}

// Who pressed, and when: the keyboard's key now, or a press at its own instant.
struct Press {
    int64_t instant;
    int32_t raceSeconds;   // of the instant
    const char* station;   // "" for the keyboard
    uint64_t run;
    uint32_t seq;
    int source;            // its index in liveRace's sources; -1 for a station not there yet
    bool keyNow;           // the keyboard's key, timed by the clock as it is handled
    PressTiming timing;    // a station's: how its clock timed it
};

JournalRecord recordAt(const Press& press, JournalEvent event, int16_t key, int16_t team) {
    JournalRecord record = {};
    record.instantMillis = press.instant;
    record.raceSeconds = press.raceSeconds;
    record.event = event;
    record.key = key;
    record.team = team;
    if (press.station[0] != '\0') {
        std::snprintf(record.station, sizeof record.station, "%s", press.station);
        record.run = press.run;
        record.seq = press.seq;
        record.timing = press.timing;
    }
    return record;
}

unsigned sourceBit(const Press& press) { return press.source >= 0 ? 1u << press.source : 0u; }

// The counted lap nearest to the instant within the guard; -1 for none.
int nearestLap(const RecordedTeam& team, int64_t instant) {
    int best = -1;
    int64_t bestDistance = DebounceMillis;
    for (int i = team.lapCount - 1; i >= team.baseIndex; i--) {
        int64_t distance = team.counted[i].instantMillis - instant;
        if (distance <= -DebounceMillis) break;  // laps are in instant order
        if (distance < 0) distance = -distance;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// The counted lap the lap at the instant would be timed from (the latest at
// or before it); -1 for the starting mark.
int lapBefore(const RecordedTeam& team, int64_t instant) {
    for (int i = team.lapCount - 1; i >= team.baseIndex; i--)
        if (team.counted[i].instantMillis <= instant) return i;
    return -1;
}

// One team's part of a lap press.
KeyRow countLap(const RecordedTeam& team, const Press& press, PendingKey& pending) {
    int32_t r = press.raceSeconds;
    KeyRow row = {KeyKind::Lap, -1, team.laps, 0, saturate(static_cast<int64_t>(r) - team.lastLapMark),
                  team.lapCount <= team.baseIndex && team.lastLapMark == 0, team.name, nullptr, 0};
    if (team.withdrawn || finishClosed(r)) {
        row.kind = team.withdrawn ? KeyKind::Withdrawn : KeyKind::FinishClosed;
        add(pending, recordAt(press, JournalEvent::Over, team.key, team.number));
        return row;
    }
    int near = r < 0 ? -1 : nearestLap(team, press.instant);
    if (near >= 0 && (team.counted[near].pressedBy & sourceBit(press)) == 0) {
        // Another source counted this lap: this press confirms it.
        const RecordedLap& lap = team.counted[near];
        row.kind = KeyKind::Duplicate;
        row.lapTime = lap.lapTime;
        row.duplicateOf = lap.pressedBy == 0 ? "jury" : pressSourceName(liveRace, static_cast<int>(lap.source));
        row.duplicateMillis = saturate(press.instant - lap.instantMillis);
        JournalRecord record = recordAt(press, JournalEvent::Dup, team.key, team.number);
        record.lapInstantMillis = lap.instantMillis;
        add(pending, record);
        return row;
    }
    if (r > RaceLength && team.lastLapMark > RaceLength) {
        row.kind = KeyKind::Finished;
        add(pending, recordAt(press, JournalEvent::Over, team.key, team.number));
        return row;
    }
    int before = lapBefore(team, press.instant);
    int32_t previous = before >= 0 ? team.counted[before].mark : team.baseMark;
    int64_t base = startingMarkInstant(liveRace, team);
    bool nearStart = before < 0 && press.instant - base < DebounceMillis;
    bool beforeLastLap = press.keyNow && press.instant < lastLapInstant(liveRace, team);  // the clock went back
    if (near >= 0)
        row.sinceLastLap = saturate(static_cast<int64_t>(r) - team.counted[near].mark);
    else if (r >= 0 && !beforeLastLap)
        row.sinceLastLap = saturate(static_cast<int64_t>(r) - previous);
    if (r < 0 || near >= 0 || nearStart || beforeLastLap) {
        row.kind = r < 0 ? KeyKind::NotStarted : KeyKind::Guard;
        JournalRecord record = recordAt(press, JournalEvent::Guard, team.key, team.number);
        record.sinceLastLap = row.sinceLastLap;
        add(pending, record);
        return row;
    }
    row.lapTime = row.sinceLastLap;
    JournalRecord record = recordAt(press, JournalEvent::Lap, team.key, team.number);
    record.laps = saturate(static_cast<int64_t>(team.laps) + 1);
    record.lapTime = row.lapTime;
    add(pending, record);
    return row;
}

// One team's part of an undo press.
KeyRow takeBackLap(const RecordedTeam& team, const Press& press, PendingKey& pending) {
    int32_t r = press.raceSeconds;
    KeyRow row = {KeyKind::Undo, -1, team.laps, 0, saturate(static_cast<int64_t>(r) - team.lastLapMark),
                  team.lapCount <= team.baseIndex && team.lastLapMark == 0, team.name, nullptr, 0};
    if (finishClosed(r)) {
        row.kind = KeyKind::FinishClosed;
        add(pending, recordAt(press, JournalEvent::Over, team.key, team.number));
        return row;
    }
    JournalRecord record = recordAt(press, JournalEvent::Undo, team.key, team.number);
    record.laps = team.laps;
    record.tookBackRecorded = false;
    if (r < 0 || team.lapCount <= team.baseIndex) {
        // Before the start no key counts, and a team without a counted lap
        // has nothing this race's journal could give back.
        row.kind = KeyKind::NothingToUndo;
        add(pending, record);
        return row;
    }
    const RecordedLap& last = team.counted[team.lapCount - 1];
    // A place sharing its mark with others cannot tell its own press.
    unsigned bit = ownsPressSource(liveRace, press.station) ? sourceBit(press) : 0u;
    row.lapTime = last.lapTime;
    if (bit != 0 && last.pressedBy == bit) {
        record.tookBackRecorded = true;
        record.laps = saturate(static_cast<int64_t>(team.laps) - 1);
        record.lapTime = row.lapTime;
        record.lapMark = last.mark;
    } else if ((last.pressedBy & bit) != 0) {
        // Another source pressed it too: the lap stays, this press goes.
        row.kind = KeyKind::PressWithdrawn;
        int keeper = 0;
        while (keeper < MaxPressSources - 1 && (((last.pressedBy & ~bit) >> keeper) & 1u) == 0) keeper++;
        row.duplicateOf = pressSourceName(liveRace, keeper);
    } else {
        // Not this source's lap: another place's (corrected there), or the
        // jury's, which no place pressed (taken back by the jury alone).
        row.kind = KeyKind::NothingToUndo;
        row.duplicateOf = last.pressedBy == 0 ? "jury" : pressSourceName(liveRace, static_cast<int>(last.source));
    }
    add(pending, record);
    return row;
}

int placeOf(int slot) {
    for (int i = 0; i < liveRace.teamCount; i++)
        if (liveRace.order[i] == slot) return i;
    return -1;
}

}  // namespace

bool correctionArmed(int64_t nowMillis) { return correctionArmedAt(correction, nowMillis); }

bool expireCorrection(int64_t nowMillis) { return lapseCorrection(correction, nowMillis); }

KeyOutcome correctionOutcome(uint8_t key, const CorrectionMove& move) {
    KeyOutcome outcome = {};
    outcome.key = key;
    outcome.kind = move.step == CorrectionStep::Armed ? KeyKind::Correction : KeyKind::CorrectionCancelled;
    outcome.correctionBefore = move.armedBefore;
    outcome.correctionAfter = move.step == CorrectionStep::Armed;
    outcome.journalled = true;
    return outcome;
}

void showRace() {
    int32_t startTime;
    raceStandings(liveRace, groupTable, startTime);
    if (liveRace.hasStart)
        setRaceStart(liveRace.startInstantMillis, startTime);
    else
        raceClock.startTime = startTime;
}

void startRaceFromTable() {
    updateClock();
    clearRaceRecord(liveRace);
    installTable(liveRace, groupTable, raceClock.startTime, clockMillis(), TableReason::FirstOpening);
    liveRace.hasStart = true;
    liveRace.startInstantMillis = raceClock.startInstantMillis;
    liveRace.startTime = raceClock.startTime;
    correction.armed = false;
}

namespace {

// kavrol.dat is to be written again: a key or press other than "-" was
// taken since the last save.
bool standingsDue = false;

// Every team on the key gains, loses or is refused a lap by the press: its
// records staged as one append for the pass's commit, then applied; the
// standings due for a save.
void pressTeams(KeyOutcome& outcome, const Press& press, uint8_t key, bool undo) {
    static PendingKey pending;
    pending.length = 0;
    pending.count = 0;
    int slots[MaxGroups];
    for (int i = 0; i < liveRace.teamCount; i++) {
        int slot = liveRace.order[i];
        const RecordedTeam& team = liveRace.teams[slot];
        if (team.key != key) continue;
        KeyRow row = undo ? takeBackLap(team, press, pending) : countLap(team, press, pending);
        slots[outcome.rowCount] = slot;
        outcome.rows[outcome.rowCount++] = row;
    }
    if (outcome.rowCount == 0) add(pending, recordAt(press, JournalEvent::NoKey, key, 0));
    outcome.journalled = stageJournalLines(pending.text, pending.length);

    // The race follows the records just staged, through the replay.
    for (int i = 0; i < pending.count; i++) applyJournalRecord(liveRace, pending.records[i], 0);
    showRace();
    standingsDue = true;

    for (int i = 0; i < outcome.rowCount; i++) {
        KeyRow& row = outcome.rows[i];
        int32_t before = row.laps;
        row.laps = liveRace.teams[slots[i]].laps;
        row.name = liveRace.teams[slots[i]].name;
        row.place = placeOf(slots[i]);
        if (row.laps != before) outcome.changed++;
    }
    if (outcome.rowCount > 0) outcome.kind = outcome.rows[0].kind;
}

}  // namespace

void setBoardTerm(const RaceTerm& term) { ownTerm = term; }

const RaceTerm& boardTerm() { return ownTerm; }

bool boardSuperseded() { return termBefore(ownTerm, liveRace.term); }

bool recordTerm(const RaceTerm& term) {
    if (!validTerm(term)) return false;
    int64_t now = clockMillis();
    JournalRecord record = {};
    record.instantMillis = now;
    record.raceSeconds = raceSecondsAt(now);
    record.event = JournalEvent::Term;
    record.key = JournalNoKey;
    record.term = term.number;
    std::snprintf(record.station, sizeof record.station, "%s", term.board);
    char line[MaxJournalLineLength];
    int length = formatJournalLine(record, line, sizeof line);
    bool journalled = appendJournalLines(line, length);
    applyJournalRecord(liveRace, record, 0);
    return journalled;
}

KeyOutcome takeRaceKey(uint8_t key) {
    int64_t now = clockMillis();
    updateClockAt(now);
    if (!liveRace.hasTable) startRaceFromTable();
    int32_t r = raceClock.raceSeconds;
    Press press = {now, r, "", 0, 0, 0, true, {}};
    if (boardSuperseded()) {
        // Kept for the jury, apart from the race: the later term's board counts.
        KeyOutcome outcome = {};
        outcome.kind = KeyKind::Superseded;
        outcome.key = key;
        outcome.raceSeconds = r;
        JournalRecord record = recordAt(press, JournalEvent::Superseded, key, 0);
        record.term = liveRace.term.number;
        std::snprintf(record.station, sizeof record.station, "%s", liveRace.term.board);
        char line[MaxJournalLineLength];
        int length = formatJournalLine(record, line, sizeof line);
        outcome.journalled = stageJournalLines(line, length);
        return outcome;
    }
    CorrectionMove move = moveCorrection(correction, key, now);
    if (move.step != CorrectionStep::Press) {
        KeyOutcome outcome = correctionOutcome(key, move);
        outcome.raceSeconds = r;
        char line[MaxJournalLineLength];
        int length = formatJournalLine(recordAt(press, JournalEvent::Correction, key, 0), line, sizeof line);
        outcome.journalled = stageJournalLines(line, length);
        return outcome;
    }
    KeyOutcome outcome = {};
    outcome.kind = KeyKind::NoGroup;
    outcome.key = key;
    outcome.raceSeconds = r;
    outcome.correctionBefore = move.armedBefore;
    pressTeams(outcome, press, key, move.undo);
    return outcome;
}

KeyOutcome takeStationPress(const StationPress& stationPress) {
    int64_t now = clockMillis();
    updateClockAt(now);
    KeyOutcome outcome = {};
    outcome.kind = KeyKind::NoGroup;
    outcome.key = stationPress.key;
    const char* station = stationPress.station != nullptr ? stationPress.station : "";
    bool keyboard = station[0] == '\0';
    if (!keyboard && (!validStationName(station, static_cast<int>(std::strlen(station))) || stationPress.seq == 0))
        return outcome;
    if (!liveRace.hasTable) startRaceFromTable();
    if (boardSuperseded()) {
        outcome.kind = KeyKind::Superseded;
        return outcome;
    }
    if (!keyboard && stationPress.seq <= highestPressSeq(liveRace, station, stationPress.run)) {
        // A resend of a press on record: acknowledged, counted once.
        outcome.alreadyCounted = true;
        outcome.journalled = true;
        return outcome;
    }
    int64_t instant = stationPress.instantMillis < now ? stationPress.instantMillis : now;
    Press press = {instant, raceSecondsAt(instant), station, keyboard ? 0 : stationPress.run,
                   keyboard ? 0 : stationPress.seq, pressSourceOf(liveRace, station), false,
                   keyboard ? PressTiming{} : stationPress.timing};
    outcome.raceSeconds = press.raceSeconds;
    outcome.correctionBefore = stationPress.undo;
    pressTeams(outcome, press, stationPress.key, stationPress.undo);
    return outcome;
}

void settleOutcome(KeyOutcome& outcome, bool committed) {
    // A resend was durable before; a press refused unread was never staged.
    if (!outcome.alreadyCounted && outcome.journalled) outcome.journalled = committed;
}

bool saveStandingsWhenDue() {
    if (!standingsDue) return true;
    standingsDue = false;
    bool saved = saveStandings();
    noteSaveOutcome();
    return saved;
}

KeyOutcome handleRaceKey(uint8_t key) {
    KeyOutcome outcome = takeRaceKey(key);
    settleOutcome(outcome, commitJournal());
    saveStandingsWhenDue();
    return outcome;
}

KeyOutcome handleStationPress(const StationPress& press) {
    KeyOutcome outcome = takeStationPress(press);
    settleOutcome(outcome, commitJournal());
    saveStandingsWhenDue();
    return outcome;
}

void sortStandings() {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i < groupTable.lastGroup; i++) {
            if (groupTable.groups[i].laps < groupTable.groups[i + 1].laps) {
                Group moved = groupTable.groups[i];
                groupTable.groups[i] = groupTable.groups[i + 1];
                groupTable.groups[i + 1] = moved;
                swapped = true;
            }
        }
    }
}
