// Lap registration: each key decided on the running race, committed to the
// journal, then applied to the race through the journal's replay.
#include "race/lap_registration.h"

#include "platform/platform_clock.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"

RaceRecord liveRace;

namespace {

struct ArmedCorrection {
    bool armed;
    int64_t armedAt;
};

ArmedCorrection correction = {false, 0};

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

JournalRecord recordAt(int64_t now, JournalEvent event, int16_t key, int16_t team) {
    JournalRecord record = {};
    record.instantMillis = now;
    record.raceSeconds = raceClock.raceSeconds;
    record.event = event;
    record.key = key;
    record.team = team;
    return record;
}

// One team's part of a key while no correction is armed.
KeyRow countLap(const RecordedTeam& team, int32_t r, int64_t now, PendingKey& pending) {
    KeyRow row = {KeyKind::Lap, -1, team.laps, 0, saturate(static_cast<int64_t>(r) - team.lastLapMark),
                  team.lapCount <= team.baseIndex && team.lastLapMark == 0, team.name};
    if (team.withdrawn || r > RaceLength + FinishOpenSeconds || (r > RaceLength && team.lastLapMark > RaceLength)) {
        row.kind = team.withdrawn                      ? KeyKind::Withdrawn
                   : r > RaceLength + FinishOpenSeconds ? KeyKind::FinishClosed
                                                        : KeyKind::Finished;
        add(pending, recordAt(now, JournalEvent::Over, team.key, team.number));
        return row;
    }
    if (r < 0 || now - lastLapInstant(liveRace, team) < DebounceMillis) {
        row.kind = r < 0 ? KeyKind::NotStarted : KeyKind::Guard;
        JournalRecord record = recordAt(now, JournalEvent::Guard, team.key, team.number);
        record.sinceLastLap = row.sinceLastLap;
        add(pending, record);
        return row;
    }
    row.lapTime = row.sinceLastLap;
    JournalRecord record = recordAt(now, JournalEvent::Lap, team.key, team.number);
    record.laps = saturate(static_cast<int64_t>(team.laps) + 1);
    record.lapTime = row.lapTime;
    add(pending, record);
    return row;
}

// One team's part of a key while a correction is armed.
KeyRow takeBackLap(const RecordedTeam& team, int32_t r, int64_t now, PendingKey& pending) {
    KeyRow row = {KeyKind::Undo, -1, team.laps, 0, saturate(static_cast<int64_t>(r) - team.lastLapMark),
                  team.lapCount <= team.baseIndex && team.lastLapMark == 0, team.name};
    if (r > RaceLength + FinishOpenSeconds) {
        row.kind = KeyKind::FinishClosed;
        add(pending, recordAt(now, JournalEvent::Over, team.key, team.number));
        return row;
    }
    JournalRecord record = recordAt(now, JournalEvent::Undo, team.key, team.number);
    record.laps = team.laps;
    if (r < 0 || team.lapCount <= team.baseIndex) {
        // Before the start no key counts, and a team without a counted lap
        // has nothing this race's journal could give back.
        row.kind = KeyKind::NothingToUndo;
        record.tookBackRecorded = false;
        add(pending, record);
        return row;
    }
    const RecordedLap& last = team.counted[team.lapCount - 1];
    row.lapTime = last.lapTime;
    record.tookBackRecorded = true;
    record.laps = saturate(static_cast<int64_t>(team.laps) - 1);
    record.lapTime = row.lapTime;
    record.lapMark = last.mark;
    add(pending, record);
    return row;
}

int placeOf(int slot) {
    for (int i = 0; i < liveRace.teamCount; i++)
        if (liveRace.order[i] == slot) return i;
    return -1;
}

}  // namespace

bool correctionArmed(int64_t nowMillis) {
    return correction.armed && nowMillis - correction.armedAt < CorrectionTimeoutMillis &&
           nowMillis >= correction.armedAt;
}

bool expireCorrection(int64_t nowMillis) {
    if (!correction.armed || correctionArmed(nowMillis)) return false;
    correction.armed = false;
    return true;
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

KeyOutcome handleRaceKey(uint8_t key) {
    int64_t now = clockMillis();
    updateClockAt(now);
    if (!liveRace.hasTable) startRaceFromTable();
    int32_t r = raceClock.raceSeconds;
    KeyOutcome outcome = {};
    outcome.kind = KeyKind::NoGroup;
    outcome.key = key;
    outcome.raceSeconds = r;
    outcome.correctionBefore = correctionArmed(now);
    static PendingKey pending;
    pending.length = 0;
    pending.count = 0;

    if (key == '-' || (key == EscapeKey && outcome.correctionBefore)) {
        // "-" arms a correction; "-" again, or Esc, takes it back.
        correction.armed = !outcome.correctionBefore && key == '-';
        correction.armedAt = now;
        outcome.kind = correction.armed ? KeyKind::Correction : KeyKind::CorrectionCancelled;
        outcome.correctionAfter = correction.armed;
        add(pending, recordAt(now, JournalEvent::Correction, key, 0));
        outcome.journalled = appendJournalLines(pending.text, pending.length);
        return outcome;
    }

    int slots[MaxGroups];
    for (int i = 0; i < liveRace.teamCount; i++) {
        int slot = liveRace.order[i];
        const RecordedTeam& team = liveRace.teams[slot];
        if (team.key != key) continue;
        KeyRow row = outcome.correctionBefore ? takeBackLap(team, r, now, pending) : countLap(team, r, now, pending);
        slots[outcome.rowCount] = slot;
        outcome.rows[outcome.rowCount++] = row;
    }
    if (outcome.rowCount == 0) add(pending, recordAt(now, JournalEvent::NoKey, key, 0));
    outcome.journalled = appendJournalLines(pending.text, pending.length);

    // The race follows the records just written, through the replay.
    for (int i = 0; i < pending.count; i++) applyJournalRecord(liveRace, pending.records[i], 0);
    correction.armed = false;
    showRace();
    saveStandings();
    noteSaveOutcome();

    for (int i = 0; i < outcome.rowCount; i++) {
        KeyRow& row = outcome.rows[i];
        int32_t before = row.laps;
        row.laps = liveRace.teams[slots[i]].laps;
        row.name = liveRace.teams[slots[i]].name;
        row.place = placeOf(slots[i]);
        if (row.laps != before) outcome.changed++;
    }
    if (outcome.rowCount > 0) outcome.kind = outcome.rows[0].kind;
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
