// The scoreboard's journal: start-up replay, appends, the warning, archives.
#include "race/race_journal.h"

#include <climits>

#include "platform/platform_clock.h"
#include "platform/platform_journal_file.h"
#include "race/lap_registration.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

struct JournalWriter {
    int handle;                // -1 while not open
    long long committedBytes;  // the file's length after the last good append; -1 unknown
    bool lastAppendFailed;
    bool tailUnsure;           // a failed append may have left part of a line
    bool lastSaveFailed;       // the standings' part of the warning
    bool inUse;                // opened by this process; until then nothing is appended
};

JournalWriter writer = {-1, -1, false, false, false, false};
JournalReader reader;

void showWarning() { saveState.lastSaveFailed = writer.lastSaveFailed || writer.lastAppendFailed; }

bool openForAppend() {
    if (writer.handle >= 0) return true;
    writer.handle = journalFileOpenAppend(JournalFileName);
    if (writer.handle < 0) return false;
    // After a failed append the length before it still marks the last whole line.
    if (!writer.tailUnsure || writer.committedBytes < 0) writer.committedBytes = journalFileSize(writer.handle);
    return true;
}

// The file is opened for each append and closed after it: no handle is
// held between keys, so the medium can be remounted or taken out between them.
bool writeLines(const char* lines, int length) {
    if (!openForAppend()) return false;
    bool written = true;
    if (writer.tailUnsure) {
        // Cut off what a failed append may have left, so that no line is glued to it.
        written = writer.committedBytes >= 0 && journalFileTruncate(writer.handle, writer.committedBytes);
        if (written) writer.tailUnsure = false;
    }
    if (written && !journalFileAppend(writer.handle, lines, length)) {
        writer.tailUnsure = true;
        written = false;
    }
    if (written && writer.committedBytes >= 0) writer.committedBytes += length;
    journalFileClose(writer.handle);
    writer.handle = -1;
    return written;
}

// This race's start record, found by a first pass over the journal.
struct StartSearch {
    bool found;
    JournalRecord start;
    int line;            // the line of the start whose laps are replayed; 0 for none
    int lapsAfterStart;  // lap records after the found start
    int records;
    int badLines;
    int firstBadLine;
    bool torn;
    long long completeBytes;
    bool readable;
};

StartSearch findStart(bool startTimeTaken) {
    StartSearch search = {};
    if (openJournalReader(reader, JournalFileName) != JournalRead::Record) return search;
    search.readable = true;
    JournalRecord record;
    JournalRead read;
    int lastAnyStart = 0;
    while ((read = nextJournalRecord(reader, record)) != JournalRead::End) {
        if (read == JournalRead::Failed) {
            search.readable = false;
            break;
        }
        if (read == JournalRead::BadLine) {
            if (search.badLines++ == 0) search.firstBadLine = reader.lineNumber;
            continue;
        }
        search.records++;
        if (record.event == JournalEvent::Lap) search.lapsAfterStart++;
        if (record.event != JournalEvent::Start) continue;
        lastAnyStart = reader.lineNumber;
        if (startTimeTaken || record.startTimeOfDay == raceClock.startTime) {
            search.found = true;
            search.start = record;
            search.line = reader.lineNumber;
            search.lapsAfterStart = 0;
        }
    }
    if (!search.found) search.line = lastAnyStart;
    search.lapsAfterStart = search.found ? search.lapsAfterStart : 0;
    search.torn = reader.tornLastLine;
    search.completeBytes = reader.completeBytes;
    return search;
}

void replayFrom(int startLine) {
    clearLapHistory();
    if (openJournalReader(reader, JournalFileName) != JournalRead::Record) return;
    JournalRecord record;
    JournalRead read;
    while ((read = nextJournalRecord(reader, record)) != JournalRead::End) {
        if (read == JournalRead::Record && reader.lineNumber > startLine) replayLapRecord(record);
    }
    reconcileLapHistory();
}

bool tableHasNoLap() {
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        if (groupTable.groups[i].laps != 0 || groupTable.groups[i].lastLapMark != 0) return false;
    }
    return true;
}

// A journal left from an earlier race: its start's finish has closed and it
// counted laps, yet no group of the table has one. Saves after those laps
// would have put them in the table, so the table is a new race.
bool startOfAnotherRace(const StartSearch& search, int64_t now) {
    int64_t finishClosed = search.start.startInstantMillis + (RaceLength + FinishOpenSeconds) * 1000LL;
    return search.found && search.lapsAfterStart > 0 && now > finishClosed && tableHasNoLap();
}

JournalRecord startRecord(int64_t now, int64_t startInstantMillis, int32_t startTime) {
    JournalRecord record = {};
    record.instantMillis = now;
    record.raceSeconds = raceSecondsAt(now);
    record.event = JournalEvent::Start;
    record.key = JournalNoKey;
    record.startTimeOfDay = startTime;
    record.startInstantMillis = startInstantMillis;
    return record;
}

}  // namespace

JournalOpening openRaceJournal(bool startTimeTaken) {
    JournalOpening opening = {};
    if (writer.handle >= 0) journalFileClose(writer.handle);
    writer = {-1, -1, false, false, false, true};
    StartSearch search = findStart(startTimeTaken);
    opening.readable = search.readable;
    opening.records = search.records;
    opening.badLines = search.badLines;
    opening.firstBadLine = search.firstBadLine;
    opening.tornLastLine = search.torn;

    int64_t now = clockMillis();
    if (startOfAnotherRace(search, now)) {
        // Its laps are not this race's: none is replayed.
        search.found = false;
        search.line = INT_MAX;
    }
    if (search.found) {
        setRaceStart(search.start.startInstantMillis, search.start.startTimeOfDay);
        opening.startFromJournal = true;
    } else if (startTimeTaken) {
        setRaceStart(now, localTimeOfDay(now));
        opening.startRecorded = true;
    } else {
        setRaceStart(chooseRaceStart(now), raceClock.startTime);
        opening.startRecorded = true;
    }
    replayFrom(search.line);

    if (search.torn && search.readable && openForAppend()) {
        // A kill during an append left part of a line: it never counted.
        if (journalFileTruncate(writer.handle, search.completeBytes)) writer.committedBytes = search.completeBytes;
        journalFileClose(writer.handle);
        writer.handle = -1;
    }
    updateClockAt(now);
    char lines[2 * MaxJournalLineLength];
    JournalRecord open = {};
    open.instantMillis = now;
    open.raceSeconds = raceClock.raceSeconds;
    open.event = JournalEvent::Open;
    open.key = JournalNoKey;
    int length = formatJournalLine(open, lines, MaxJournalLineLength);
    if (opening.startRecorded) {
        int n = formatJournalLine(startRecord(now, raceClock.startInstantMillis, raceClock.startTime), lines + length,
                                  MaxJournalLineLength);
        if (n > 0) length += n;
    }
    opening.writable = appendJournalLines(lines, length);
    return opening;
}

bool appendJournalLines(const char* lines, int length) {
    if (length <= 0 || !writer.inUse) return true;
    writer.lastAppendFailed = !writeLines(lines, length);
    showWarning();
    return !writer.lastAppendFailed;
}

bool journalEvent(JournalEvent event, int16_t key) {
    int64_t now = clockMillis();
    JournalRecord record = {};
    record.instantMillis = now;
    record.raceSeconds = raceSecondsAt(now);
    record.event = event;
    record.key = key;
    char line[MaxJournalLineLength];
    int length = formatJournalLine(record, line, sizeof line);
    return appendJournalLines(line, length);
}

void noteSaveOutcome() {
    if (!writer.inUse) return;
    writer.lastSaveFailed = saveState.lastSaveFailed;
    if (writer.lastSaveFailed) journalEvent(JournalEvent::SaveFail, JournalNoKey);
    showWarning();
}

void closeRaceJournal() {
    if (!writer.inUse) return;
    journalEvent(JournalEvent::Close, JournalNoKey);
    if (writer.handle >= 0) journalFileClose(writer.handle);
    writer.handle = -1;
    writer.inUse = false;
}

bool journalAppendFailed() { return writer.lastAppendFailed; }

JournalArchive archiveJournal(const char* archiveName) {
    if (writer.handle >= 0) journalFileClose(writer.handle);
    writer.handle = -1;
    writer.committedBytes = -1;
    writer.inUse = false;
    switch (journalFileMove(JournalFileName, archiveName)) {
        case JournalMove::Moved: return JournalArchive::Archived;
        case JournalMove::Missing: return JournalArchive::NoJournal;
        case JournalMove::TargetExists: return JournalArchive::TargetExists;
        default: return JournalArchive::Failed;
    }
}

bool startNewJournal(const char* archiveName, bool hasStart, int64_t startInstantMillis, int32_t startTime) {
    JournalArchive archived = archiveJournal(archiveName);
    if (archived != JournalArchive::Archived && archived != JournalArchive::NoJournal) return false;
    return !hasStart || recordRaceStart(startInstantMillis, startTime);
}

bool recordRaceStart(int64_t startInstantMillis, int32_t startTime) {
    writer.inUse = true;
    int64_t now = clockMillis();
    JournalRecord record = startRecord(now, startInstantMillis, startTime);
    // The race seconds of the record are those of its own start.
    int64_t since = (now - startInstantMillis) / 1000 - ((now - startInstantMillis) % 1000 < 0 ? 1 : 0);
    record.raceSeconds = since > RaceSecondsBound ? RaceSecondsBound
                         : since < -RaceSecondsBound ? -RaceSecondsBound : static_cast<int32_t>(since);
    char line[MaxJournalLineLength];
    int length = formatJournalLine(record, line, sizeof line);
    return appendJournalLines(line, length);
}
