// The one reading at start-up that decides whether a journal belongs to the
// race in kavrol.dat, and how far kavrol.dat is behind it.
#include <algorithm>
#include <iterator>

#include "platform/platform_journal_file.h"
#include "race/race_record.h"
#include "race/record_internal.h"

namespace {

JournalReader reader;

bool holdsNoLap(const GroupTable& table) {
    for (int i = 0; i <= table.lastGroup; i++)
        if (table.groups[i].laps != 0 || table.groups[i].lastLapMark != 0) return false;
    return true;
}

int64_t lapSum(const RaceRecord& race) {
    int64_t sum = 0;
    for (int i = 0; i < race.teamCount; i++) sum += race.teams[race.order[i]].laps;
    return sum;
}

int64_t lapSum(const GroupTable& table) {
    int64_t sum = 0;
    for (int i = 0; i <= table.lastGroup; i++) sum += table.groups[i].laps;
    return sum;
}

}  // namespace

JournalRelation relationOf(const RaceRecord& race, const GroupTable& file, int32_t fileStartTime, int64_t nowMillis,
                           AnotherRaceWhy& why, bool fileIsPoint) {
    why = AnotherRaceWhy::None;
    if (!race.hasTable) return JournalRelation::NoJournal;
    bool openedHere = race.startHow == StartHow::Opened || race.startHow == StartHow::Unknown;
    bool finishedRace = race.hasStart && race.lapsEverCounted > 0 && holdsNoLap(file) &&
                        nowMillis > race.startInstantMillis + (RaceLength + FinishOpenSeconds) * 1000LL;
    if (fileIsPoint && !finishedRace) return JournalRelation::ThisRace;
    if (fileStartTime == 0 && race.hasStart && !(openedHere && !race.countedSinceStart))
        why = AnotherRaceWhy::FileNotStarted;
    else if (fileStartTime != 0 && race.startTimesSeen.any() &&
             (fileStartTime < 0 || fileStartTime >= SecondsPerDay ||
              !race.startTimesSeen[static_cast<size_t>(fileStartTime)]))
        why = AnotherRaceWhy::OtherStartTime;
    else if (finishedRace)
        why = AnotherRaceWhy::FinishedRace;
    return why == AnotherRaceWhy::None ? JournalRelation::ThisRace : JournalRelation::AnotherRace;
}

namespace {

// One reading of the whole journal, with the take-backs known so far.
void readOnce(RaceRecord& race, const GroupTable& file, int32_t fileStartTime, RaceReading& reading, bool& matched,
              int& keyChanges, int& keyChangesAtMatch) {
    JournalRead opened = openJournalReader(reader, JournalFileName);
    if (opened != JournalRead::Record) {
        reading.missing = opened == JournalRead::Missing;
        return;
    }
    reading.readable = true;
    int64_t fileLaps = lapSum(file);
    JournalRecord record;
    JournalRead read;
    while ((read = nextJournalRecord(reader, record)) != JournalRead::End) {
        if (read == JournalRead::Failed) {
            reading.readable = false;
            break;
        }
        if (read == JournalRead::BadLine) {
            if (reading.badLines++ == 0) reading.firstBadLine = reader.lineNumber;
            continue;
        }
        reading.records++;
        if (!race.hasTable && race.pendingCount < 0 && needsTable(record.event)) {
            installImplied(race, file);
            if (standingsMatch(race, file, fileStartTime)) matched = true;
        }
        bool changed = applyJournalRecord(race, record, reader.lineNumber);
        if (!changed) continue;
        if (record.event == JournalEvent::Lap || record.event == JournalEvent::Undo ||
            record.event == JournalEvent::Dup)
            keyChanges++;
        if (lapSum(race) == fileLaps && standingsMatch(race, file, fileStartTime)) {
            matched = true;
            keyChangesAtMatch = keyChanges;
        }
    }
    reading.tornLastLine = reader.tornLastLine;
    reading.completeBytes = reader.completeBytes;
    closeJournalReader(reader);
}

}  // namespace

RaceReading replayRaceJournal(RaceRecord& race, const GroupTable& file, int32_t fileStartTime, int64_t nowMillis) {
    RaceReading reading = {};
    bool matched = false;
    int keyChanges = 0, keyChangesAtMatch = 0;
    static int16_t known[MaxDecisions + 1];
    std::fill(std::begin(known), std::end(known), int16_t{0});
    // Mostly one reading; again only when a revocation changed what had counted.
    for (int attempt = 0; attempt < 64; attempt++) {
        reading = RaceReading{};
        reading.journal = JournalRelation::NoJournal;
        reading.file = FileRelation::Current;
        matched = false;
        keyChanges = keyChangesAtMatch = 0;
        clearRaceRecord(race);
        std::copy(std::begin(known), std::end(known), std::begin(race.takesBack));
        settleRevocations(race);
        readOnce(race, file, fileStartTime, reading, matched, keyChanges, keyChangesAtMatch);
        if (!race.revokedLate) break;
        std::copy(std::begin(race.takesBack), std::end(race.takesBack), std::begin(known));
    }
    if (!reading.readable) return reading;
    reading.journal = relationOf(race, file, fileStartTime, nowMillis, reading.why,
                                 matched || standingsMatch(race, file, fileStartTime));
    if (reading.journal == JournalRelation::AnotherRace || reading.journal == JournalRelation::NoJournal) {
        clearRaceRecord(race);
        return reading;
    }
    // A "0%" file keeps its 0 until the first key after the board took the
    // start when it opened: that is the board's own file, not one behind.
    bool startOnlyTaken = fileStartTime == 0 && race.hasStart && !race.countedSinceStart &&
                          (race.startHow == StartHow::Opened || race.startHow == StartHow::Unknown) &&
                          standingsMatch(race, file, race.startTime);
    if (standingsMatch(race, file, fileStartTime) || startOnlyTaken) {
        reading.file = FileRelation::Current;
    } else if (matched) {
        reading.file = FileRelation::Behind;
        reading.keysBehind = keyChanges - keyChangesAtMatch;
    } else {
        reading.file = FileRelation::HandEdit;
    }
    return reading;
}
