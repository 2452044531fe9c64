// The one reading at start-up that decides whether a journal belongs to the
// race in kavrol.dat, and how far kavrol.dat is behind it.
#include <cstdlib>
#include <cstring>

#include "platform/platform_journal_file.h"
#include "race/finish_rule.h"
#include "race/race_record.h"
#include "race/record_internal.h"

namespace {

// A journal larger than the `into` given, or read without one: left
// uninitialised, since every byte used is read into it.
struct OwnText {
    char* bytes;
    long long capacity;
};

OwnText ownText = {nullptr, 0};

// Room for `capacity` bytes, the first `kept` of `from` (nullptr: none) copied in.
bool growOwnText(long long capacity, const char* from, long long kept) {
    if (capacity <= ownText.capacity && from == nullptr) return true;
    char* bytes = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
    if (bytes == nullptr) return false;
    if (from != nullptr) std::memcpy(bytes, from, static_cast<size_t>(kept));
    std::free(ownText.bytes);
    ownText = {bytes, capacity};
    return true;
}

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
                        finishClosedAt(race.startInstantMillis, nowMillis);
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

JournalText readJournalHandle(int handle, char* into, long long capacity) {
    JournalText text = {nullptr, 0, false, false, false};
    if (!journalFileSeek(handle, 0)) {
        text.failed = true;
        return text;
    }
    long long size = journalFileSize(handle);
    char* bytes = into;
    long long room = into != nullptr ? capacity : 0;
    if (into == nullptr || size > capacity) {
        if (!growOwnText((size > 0 ? size : 0) + 65536, nullptr, 0)) {
            text.failed = true;
            return text;
        }
        bytes = ownText.bytes;
        room = ownText.capacity;
    }
    long long got = 0;
    for (;;) {
        if (got == room) {
            // Grown while read: on in storage of its own.
            if (!growOwnText(room * 2 + 65536, bytes, got)) {
                text.failed = true;
                return text;
            }
            bytes = ownText.bytes;
            room = ownText.capacity;
        }
        long long want = room - got < (1 << 30) ? room - got : (1 << 30);
        int n = journalFileRead(handle, bytes + got, static_cast<int>(want));
        if (n < 0) {
            text.failed = true;
            return text;
        }
        if (n == 0) break;
        got += n;
    }
    text.bytes = bytes;
    text.length = got;
    text.inGiven = bytes == into && into != nullptr;
    return text;
}

JournalText readJournalText(const char* path, char* into, long long capacity) {
    JournalText text = {"", 0, false, false, false};
    int handle = journalFileOpenRead(path);
    if (handle < 0) {
        text.missing = handle == -1;
        text.failed = handle != -1;
        return text;
    }
    text = readJournalHandle(handle, into, capacity);
    journalFileClose(handle);
    return text;
}

void releaseJournalText() {
    std::free(ownText.bytes);
    ownText = {nullptr, 0};
}

namespace {

// The replay of the journal's lines, the revocations noted before.
void replayLines(RaceRecord& race, const GroupTable& file, int32_t fileStartTime, const JournalText& text,
                 RaceReading& reading, bool& matched, int& keyChanges, int& keyChangesAtMatch) {
    reading.readable = true;
    noteJournalRevocations(race, text.bytes, text.length);
    int64_t fileLaps = lapSum(file);
    JournalLines lines = {text.bytes, text.length, 0, 0};
    JournalRecord record;
    JournalRead read;
    while ((read = nextJournalLine(lines, record)) != JournalRead::End) {
        if (read == JournalRead::BadLine) {
            if (reading.badLines++ == 0) reading.firstBadLine = lines.lineNumber;
            continue;
        }
        reading.records++;
        if (!race.hasTable && race.pendingCount < 0 && needsTable(record.event)) {
            installImplied(race, file);
            if (standingsMatch(race, file, fileStartTime)) matched = true;
        }
        bool changed = applyJournalRecord(race, record, lines.lineNumber);
        if (!changed) continue;
        if (record.event == JournalEvent::Lap || record.event == JournalEvent::Undo ||
            record.event == JournalEvent::Dup)
            keyChanges++;
        if (lapSum(race) == fileLaps && standingsMatch(race, file, fileStartTime)) {
            matched = true;
            keyChangesAtMatch = keyChanges;
        }
    }
    reading.tornLastLine = lines.at < text.length;
    reading.completeBytes = lines.at;
}

// The revocations a file saved before one of them is looked for at: the
// latest few, since a board killed between a revocation's line and its save
// left the file just before it.
constexpr int RevocationsLookedBack = 4;

// Whether the file is a point of the race as the board had it before one of
// the journal's latest revocations reached it: the decision it revokes still
// counting. Such a file is this race's, behind; the revocation's save was lost.
// `keysAfter`: the key records journalled after that point.
bool pointBeforeRevocation(const GroupTable& file, int32_t fileStartTime, const JournalText& text, int& keysAfter) {
    static JournalRecord revocations[RevocationsLookedBack];
    static int revocationLines[RevocationsLookedBack];
    int seen = 0;
    JournalLines lines = {text.bytes, text.length, 0, 0};
    JournalRecord record;
    JournalRead read;
    while ((read = nextJournalLine(lines, record)) != JournalRead::End) {
        if (read != JournalRead::Record || record.event != JournalEvent::Jury || record.juryKind != JuryKind::Revoke)
            continue;
        revocations[seen % RevocationsLookedBack] = record;
        revocationLines[seen % RevocationsLookedBack] = lines.lineNumber;
        seen++;
    }
    if (seen == 0) return false;
    static RaceRecord past;
    int64_t fileLaps = lapSum(file);
    int first = seen > RevocationsLookedBack ? seen - RevocationsLookedBack : 0;
    for (int r = seen - 1; r >= first; r--) {
        int before = revocationLines[r % RevocationsLookedBack];
        // The race up to revocation r's line, as the board had it then: every
        // revocation before that line known from the start, as a reader that
        // met them read the journal again.
        clearRaceRecord(past);
        JournalLines scan = {text.bytes, text.length, 0, 0};
        while ((read = nextJournalLine(scan, record)) != JournalRead::End && scan.lineNumber < before)
            if (read == JournalRead::Record) addRevocation(past, record);
        JournalLines prefix = {text.bytes, text.length, 0, 0};
        int matchedLine = -1;
        while ((read = nextJournalLine(prefix, record)) != JournalRead::End && prefix.lineNumber < before) {
            if (read != JournalRead::Record) continue;
            if (!past.hasTable && past.pendingCount < 0 && needsTable(record.event)) installImplied(past, file);
            if (applyJournalRecord(past, record, prefix.lineNumber) && lapSum(past) == fileLaps &&
                standingsMatch(past, file, fileStartTime))
                matchedLine = prefix.lineNumber;
        }
        if (matchedLine < 0) continue;
        keysAfter = 0;
        JournalLines after = {text.bytes, text.length, 0, 0};
        while ((read = nextJournalLine(after, record)) != JournalRead::End)
            if (read == JournalRead::Record && after.lineNumber > matchedLine &&
                (record.event == JournalEvent::Lap || record.event == JournalEvent::Undo ||
                 record.event == JournalEvent::Dup))
                keysAfter++;
        return true;
    }
    return false;
}

}  // namespace

RaceReading replayRaceJournal(RaceRecord& race, const GroupTable& file, int32_t fileStartTime, int64_t nowMillis,
                              char* into, long long capacity) {
    RaceReading reading = {};
    reading.journal = JournalRelation::NoJournal;
    reading.file = FileRelation::Current;
    bool matched = false;
    int keyChanges = 0, keyChangesAtMatch = 0;
    clearRaceRecord(race);
    JournalText text = readJournalText(JournalFileName, into, capacity);
    reading.missing = text.missing;
    if (!text.missing && !text.failed) {
        replayLines(race, file, fileStartTime, text, reading, matched, keyChanges, keyChangesAtMatch);
        reading.textInGiven = text.inGiven;
        int keysAfter = 0;
        if (!matched && race.hasTable && !standingsMatch(race, file, fileStartTime) &&
            pointBeforeRevocation(file, fileStartTime, text, keysAfter)) {
            matched = true;
            keyChanges = keysAfter;
            keyChangesAtMatch = 0;
        }
    }
    // Storage of its own is not kept for the next reading: that may be long after.
    if (!text.inGiven) releaseJournalText();
    race.revokedLate = false;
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

RaceReading replayTakingOverEdit(RaceRecord& race, const GroupTable& file, int32_t fileStartTime, int64_t nowMillis) {
    RaceReading reading = replayRaceJournal(race, file, fileStartTime, nowMillis);
    if (reading.journal == JournalRelation::ThisRace && reading.file == FileRelation::HandEdit)
        installTable(race, file, fileStartTime, nowMillis, TableReason::HandEdit);
    return reading;
}
