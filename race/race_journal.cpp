// The scoreboard's journal: start-up replay, appends, the warning, archives.
#include "race/race_journal.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_clock.h"
#include "platform/journal_mirror.h"
#include "platform/platform_files.h"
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

struct JournalMirror {
    char directory[1024];  // "" for none
    char path[1040];       // directory + "/kavrol.log"
    bool recheck;          // not known to hold the journal's start: compared whole at the next ask
    bool askRefused;       // the writer could not take the last ask
    unsigned busyAttempt;  // the writer's attempt last seen under way
    int64_t busySeenAt;    // and since when (monotonic)
    bool hung;             // an attempt hung, and the writer has not caught up since
};

JournalMirror mirror = {"", "", true, false, 0, 0, false};

// After the journal's own flush: the mirror is to hold the journal as it
// now is. Its writer does that on a thread of its own; this never waits.
void mirrorJournal(long long journalSize) {
    if (mirror.directory[0] == '\0' || journalSize < 0) return;
    mirror.askRefused = !askMirrorWriter(JournalFileName, mirror.path, journalSize, mirror.recheck);
    if (!mirror.askRefused) mirror.recheck = false;
}

// The journal as this process knows it: what the file held at the opening
// and every line appended since, on storage or not. The lines from
// `heldFrom` on could not be appended yet; each append writes them first,
// in order, with their own instants. A revocation replays the race from
// here, never from the file, which may lack them or be out of reach.
constexpr long long KeptJournalBytes = 32LL << 20;

struct KeptJournal {
    char text[KeptJournalBytes];
    long long length;
    long long heldFrom;   // the first byte not on storage; == length when all are
    bool whole;           // holds the race's whole journal (false: not read, or it outgrew `text`)
    bool lostLines;       // lines were appended neither to the file nor here
    bool hasImplied;      // the journal has no table of its own: replayed with `implied`
    GroupTable implied;
};

KeptJournal kept;

void forgetKeptJournal(bool whole) {
    kept.length = 0;
    kept.heldFrom = 0;
    kept.whole = whole;
    kept.hasImplied = false;
}

// The file's whole lines up to `bytes`, as the opening read them: already
// here when the reading could read them into `kept`, else read again.
void keepJournalFile(long long bytes, bool readHere) {
    forgetKeptJournal(false);
    if (bytes < 0 || bytes > KeptJournalBytes) return;
    if (readHere) {
        kept.length = kept.heldFrom = bytes;
        kept.whole = true;
        return;
    }
    int handle = journalFileOpenRead(JournalFileName);
    if (handle == -1 && bytes == 0) {
        kept.whole = true;
        return;
    }
    if (handle < 0) return;
    long long got = 0;
    while (got < bytes) {
        long long want = bytes - got < (1 << 20) ? bytes - got : (1 << 20);
        int n = journalFileRead(handle, kept.text + got, static_cast<int>(want));
        if (n <= 0) break;
        got += n;
    }
    journalFileClose(handle);
    if (got != bytes) return;
    kept.length = kept.heldFrom = bytes;
    kept.whole = true;
}

void showWarning() { saveState.lastSaveFailed = writer.lastSaveFailed || writer.lastAppendFailed; }

bool openForAppend() {
    if (writer.handle >= 0) return true;
    writer.handle = journalFileOpenAppend(JournalFileName);
    if (writer.handle < 0) return false;
    // After a failed append the length before it still marks the last whole line.
    if (!writer.tailUnsure || writer.committedBytes < 0) writer.committedBytes = journalFileSize(writer.handle);
    return true;
}

// The descriptor stays open between appends, so that an append is one write
// and one fdatasync. A failed append closes it: the next attempt opens the
// file anew, on a medium that was put back or made writable meanwhile.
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
    if (written) {
        mirrorJournal(writer.committedBytes >= 0 ? writer.committedBytes : journalFileSize(writer.handle));
    } else {
        journalFileClose(writer.handle);
        writer.handle = -1;
    }
    return written;
}

JournalRecord startRecord(int64_t now, int64_t startInstantMillis, int32_t startTime, StartHow how) {
    JournalRecord record = {};
    record.instantMillis = now;
    record.raceSeconds = raceSecondsBetween(startInstantMillis, now);
    record.event = JournalEvent::Start;
    record.key = JournalNoKey;
    record.startTimeOfDay = startTime;
    record.startInstantMillis = startInstantMillis;
    record.startHow = how;
    return record;
}

// Lines gathered for one append: a whole table of long names fits.
struct Lines {
    char text[(MaxGroups + 4) * MaxJournalLineLength];
    int length;
};

void addLine(Lines& lines, const JournalRecord& record) {
    int n = formatJournalLine(record, lines.text + lines.length, static_cast<int>(sizeof lines.text) - lines.length);
    if (n > 0) lines.length += n;
}

// A table record and its team lines, as the race has just installed them:
// in the table's order, with each team's category and the race's name.
void addTable(Lines& lines, const RaceRecord& race, int64_t now, TableReason reason) {
    JournalRecord record = {};
    record.instantMillis = now;
    record.raceSeconds = raceSecondsAt(now);
    record.event = JournalEvent::Table;
    record.key = JournalNoKey;
    record.count = race.teamCount;
    record.startTimeOfDay = race.startTime;
    record.tableReason = reason;
    record.name = race.raceName;
    addLine(lines, record);
    const RecordedTeam* inOrder[MaxGroups] = {};
    for (int i = 0; i < race.teamCount; i++) {
        const RecordedTeam& team = race.teams[race.order[i]];
        if (team.tablePosition >= 0 && team.tablePosition < race.teamCount) inOrder[team.tablePosition] = &team;
    }
    for (int i = 0; i < race.teamCount; i++) {
        if (inOrder[i] == nullptr) continue;
        const RecordedTeam& t = *inOrder[i];
        JournalRecord team = record;
        team.event = JournalEvent::Team;
        team.key = t.key;
        team.team = static_cast<int16_t>(i + 1);
        team.laps = t.laps;
        team.fastestLap = t.fastestLap;
        team.slowestLap = t.slowestLap;
        team.lapMark = t.lastLapMark;
        team.name = t.name;
        team.category = t.category;
        addLine(lines, team);
    }
}

// The archive name of a journal set aside now: "kavrol-JJJJMMDD-UUMM.log",
// with "-2" to "-9" after it when that exists.
JournalArchive setAside(int64_t now, char out[64]) {
    LocalDateTime t = localDateTimeAt(now);
    for (int attempt = 1; attempt <= 9; attempt++) {
        if (attempt == 1)
            std::snprintf(out, 64, "kavrol-%04d%02d%02d-%02d%02d.log", t.year, t.month, t.day, t.hour, t.minute);
        else
            std::snprintf(out, 64, "kavrol-%04d%02d%02d-%02d%02d-%d.log", t.year, t.month, t.day, t.hour, t.minute,
                          attempt);
        JournalArchive result = archiveJournal(out);
        if (result != JournalArchive::TargetExists) return result;
    }
    return JournalArchive::TargetExists;
}

JournalOpening reconcile(bool startTimeTaken, bool asBoard) {
    JournalOpening opening = {};
    if (writer.handle >= 0) journalFileClose(writer.handle);
    writer = {-1, -1, false, false, false, true};
    int64_t now = clockMillis();
    int32_t fileStart = startTimeTaken ? 0 : raceClock.startTime;
    static GroupTable file;
    file = groupTable;
    // Read once, into the journal this process keeps.
    forgetKeptJournal(false);
    RaceReading reading = replayRaceJournal(liveRace, file, fileStart, now, kept.text, KeptJournalBytes);
    opening.readable = reading.readable;
    opening.missing = reading.missing;
    opening.records = reading.records;
    opening.badLines = reading.badLines;
    opening.firstBadLine = reading.firstBadLine;
    opening.tornLastLine = reading.tornLastLine;
    opening.journal = reading.journal;
    opening.why = reading.why;
    opening.file = reading.file;

    if (reading.tornLastLine && reading.readable && openForAppend()) {
        // A kill during an append left part of a line: it never counted.
        if (journalFileTruncate(writer.handle, reading.completeBytes)) writer.committedBytes = reading.completeBytes;
        journalFileClose(writer.handle);
        writer.handle = -1;
    }
    if (reading.journal == JournalRelation::ThisRace) {
        keepJournalFile(reading.completeBytes, reading.textInGiven);
        if (liveRace.tableImplied) {
            kept.hasImplied = true;
            kept.implied = file;
        }
    } else {
        forgetKeptJournal(reading.readable || reading.missing);
    }
    if (reading.journal == JournalRelation::AnotherRace) {
        JournalArchive archived = setAside(now, opening.archivedAs);
        writer.inUse = true;
        if (archived != JournalArchive::Archived) {
            opening.archiveFailed = true;
            opening.archivedAs[0] = '\0';
            writer.inUse = false;
            return opening;
        }
    }

    static Lines lines;
    lines.length = 0;
    // Race seconds of the records: by the file's start until the race has its own.
    if (reading.journal != JournalRelation::ThisRace) {
        installTable(liveRace, file, fileStart, now, TableReason::FirstOpening);
        addTable(lines, liveRace, now, TableReason::FirstOpening);
        opening.file = FileRelation::Current;
    } else if (reading.file == FileRelation::HandEdit) {
        installTable(liveRace, file, fileStart, now, TableReason::HandEdit);
        addTable(lines, liveRace, now, TableReason::HandEdit);
    } else if (liveRace.tableImplied) {
        // A journal of an earlier version: from now on it holds its table.
        static GroupTable shown;
        int32_t shownStart;
        raceStandings(liveRace, shown, shownStart);
        installTable(liveRace, shown, shownStart, now, TableReason::FirstOpening);
        addTable(lines, liveRace, now, TableReason::FirstOpening);
    }
    if (reading.journal == JournalRelation::ThisRace && reading.file == FileRelation::Behind &&
        reading.keysBehind > 0) {
        opening.keysRestored = reading.keysBehind;
        JournalRecord restored = {};
        restored.instantMillis = now;
        restored.raceSeconds = liveRace.hasStart ? raceSecondsBetween(liveRace.startInstantMillis, now) : 0;
        restored.event = JournalEvent::Restored;
        restored.key = JournalNoKey;
        restored.count = reading.keysBehind;
        addLine(lines, restored);
    }
    opening.startFromJournal = liveRace.hasStart;
    if (!liveRace.hasStart && asBoard) {
        JournalRecord start;
        if (fileStart == 0) {
            start = startRecord(now, now, localTimeOfDay(now), StartHow::Opened);
        } else {
            raceClock.startTime = fileStart;
            start = startRecord(now, chooseRaceStart(now), fileStart, StartHow::Chosen);
        }
        addLine(lines, start);
        applyJournalRecord(liveRace, start, 0);
        opening.startRecorded = true;
    }
    if (asBoard) {
        JournalRecord open = {};
        open.instantMillis = now;
        open.raceSeconds = liveRace.hasStart ? raceSecondsBetween(liveRace.startInstantMillis, now) : 0;
        open.event = JournalEvent::Open;
        open.key = JournalNoKey;
        addLine(lines, open);
    }
    opening.writable = lines.length == 0 || appendJournalLines(lines.text, lines.length);
    showRace();
    if (liveRace.hasStart) updateClockAt(now);
    // A start taken now for a "0%" file is in the journal: the file is saved
    // with it at the first key, as before there was a journal.
    bool startOnlyTaken = fileStart == 0 &&
                          (liveRace.startHow == StartHow::Opened || liveRace.startHow == StartHow::Unknown) &&
                          standingsMatch(liveRace, file, liveRace.startTime);
    if (!startOnlyTaken && !standingsMatch(liveRace, file, fileStart)) {
        opening.saved = saveStandings();
        noteSaveOutcome();
    }
    return opening;
}

}  // namespace

JournalOpening openRaceJournal(bool startTimeTaken) { return reconcile(startTimeTaken, true); }

JournalOpening repairRaceJournal(bool startTimeTaken) { return reconcile(startTimeTaken, false); }

bool appendJournalLines(const char* lines, int length) {
    if (length <= 0 || !writer.inUse) return true;
    bool room = kept.length + length <= KeptJournalBytes;
    if (room) {
        std::memcpy(kept.text + kept.length, lines, static_cast<size_t>(length));
        kept.length += length;
    } else {
        kept.whole = false;
    }
    bool written = flushHeldJournalLines();
    if (!room) {
        // No room to hold them: written after the held ones, or lost.
        written = written && writeLines(lines, length);
        if (!written) kept.lostLines = true;
        writer.lastAppendFailed = !written;
        showWarning();
    }
    return written;
}

bool stageJournalLines(const char* lines, int length) {
    if (length <= 0 || !writer.inUse) return true;
    // No room to hold them until the commit: committed now instead.
    if (kept.length + length > KeptJournalBytes) return appendJournalLines(lines, length);
    std::memcpy(kept.text + kept.length, lines, static_cast<size_t>(length));
    kept.length += length;
    return true;
}

bool commitJournal() { return flushHeldJournalLines(); }

bool flushHeldJournalLines() {
    if (!writer.inUse) return true;
    if (kept.heldFrom < kept.length) {
        long long from = kept.heldFrom;
        bool written = true;
        while (written && from < kept.length) {
            // One write for all that fits in one; a long fault's lines in several.
            long long n = kept.length - from < (1 << 30) ? kept.length - from : (1 << 30);
            written = writeLines(kept.text + from, static_cast<int>(n));
            if (written) from += n;
        }
        kept.heldFrom = from;
        writer.lastAppendFailed = !written;
        showWarning();
    }
    return !writer.lastAppendFailed;
}

long long heldJournalBytes() { return kept.length - kept.heldFrom; }

void dropHeldJournalLines() { kept.length = kept.heldFrom; }

bool replayKeptJournal(RaceRecord& race, const JournalRecord* extra) {
    if (!writer.inUse || !kept.whole) return false;
    replayJournalText(race, kept.text, kept.length, kept.hasImplied ? &kept.implied : nullptr, extra);
    return true;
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

bool journalRefusedRequest(const char* station, const char* why, const char* peer, int refusals, int addresses) {
    JournalRecord record = {};
    if (!refusalWhyOf(why, record.refusal)) return false;
    record.refusals = refusals;
    record.refusalAddresses = addresses;
    int64_t now = clockMillis();
    record.instantMillis = now;
    record.raceSeconds = raceSecondsAt(now);
    record.event = JournalEvent::Refused;
    record.key = JournalNoKey;
    record.name = station;
    record.by = peer;
    char line[MaxJournalLineLength];
    int length = formatJournalLine(record, line, sizeof line);
    if (length < 0) {
        // A claimed name too long for a line: the refusal is kept without it.
        record.name = nullptr;
        record.by = nullptr;
        length = formatJournalLine(record, line, sizeof line);
    }
    return appendJournalLines(line, length);
}

long long journalBytes() {
    // The board is the journal's only writer: once it has appended, the
    // length after its last good append is the journal's, without a look at the file.
    if (writer.inUse && writer.committedBytes >= 0 && !writer.tailUnsure) return writer.committedBytes;
    int handle = journalFileOpenRead(JournalFileName);
    if (handle == -1) return 0;
    if (handle < 0) return -1;
    long long size = journalFileSize(handle);
    journalFileClose(handle);
    // Past a failed append the bytes may be a part of a line: not the journal's.
    if (size >= 0 && writer.tailUnsure && writer.committedBytes >= 0 && size > writer.committedBytes)
        size = writer.committedBytes;
    return size;
}

int readJournalBytes(long long offset, char* out, int capacity) {
    if (offset < 0 || capacity <= 0) return -1;
    long long size = journalBytes();
    if (size < 0) return -1;
    if (offset >= size) return 0;
    int handle = journalFileOpenRead(JournalFileName);
    if (handle < 0) return -1;
    long long wanted = size - offset < capacity ? size - offset : capacity;
    int got = 0;
    bool failed = !journalFileSeek(handle, offset);
    while (!failed && got < wanted) {
        int n = journalFileRead(handle, out + got, static_cast<int>(wanted - got));
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += n;
    }
    journalFileClose(handle);
    if (failed) return -1;
    if (got == capacity && offset + got < size) {
        int whole = got;
        while (whole > 0 && out[whole - 1] != '\n') whole--;
        if (whole > 0) got = whole;
    }
    return got;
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

bool setJournalMirror(const char* directory) {
    mirror = {"", "", true, false, 0, 0, false};
    if (directory == nullptr || directory[0] == '\0') return true;
    int n = std::snprintf(mirror.path, sizeof mirror.path, "%s/%s", directory, JournalFileName);
    if (n < 0 || n >= static_cast<int>(sizeof mirror.path) ||
        std::snprintf(mirror.directory, sizeof mirror.directory, "%s", directory) >=
            static_cast<int>(sizeof mirror.directory)) {
        mirror = {"", "", true, false, 0, 0, false};
        return false;
    }
    return true;
}

const char* journalMirrorDirectory() { return mirror.directory; }

MirrorState journalMirrorState() {
    if (mirror.directory[0] == '\0') return MirrorState::Level;
    if (mirror.askRefused) return MirrorState::Failed;
    MirrorWriterProgress progress = mirrorWriterProgress();
    if (progress.busy) {
        int64_t now = monotonicMillis();
        if (progress.attempts != mirror.busyAttempt) {
            mirror.busyAttempt = progress.attempts;
            mirror.busySeenAt = now;
        }
        if (now - mirror.busySeenAt >= MirrorHangMillis) mirror.hung = true;
    }
    // Level again only once it has caught up with every append made meanwhile.
    if (mirror.hung && progress.idle) mirror.hung = false;
    if (mirror.hung) return MirrorState::Hung;
    return progress.failed ? MirrorState::Failed : MirrorState::Level;
}

bool journalMirrorFailed() { return journalMirrorState() == MirrorState::Failed; }

bool waitForJournalMirror(int millis) {
    if (mirror.directory[0] == '\0') return true;
    MirrorWriterProgress progress = awaitMirrorWriter(millis);
    return !mirror.askRefused && progress.idle && !progress.failed;
}

JournalArchive archiveJournal(const char* archiveName) {
    mirror.recheck = true;  // the next journal starts anew
    if (writer.handle >= 0) journalFileClose(writer.handle);
    writer.handle = -1;
    writer.committedBytes = -1;
    writer.inUse = false;
    forgetKeptJournal(true);
    switch (journalFileMove(JournalFileName, archiveName)) {
        case JournalMove::Moved: return JournalArchive::Archived;
        case JournalMove::Missing: return JournalArchive::NoJournal;
        case JournalMove::TargetExists: return JournalArchive::TargetExists;
        default: return JournalArchive::Failed;
    }
}

bool startNewJournal(const char* archiveName, const GroupTable& table, int32_t startTime, bool hasStart,
                     int64_t startInstantMillis, const char* const* categories, const char* raceName) {
    JournalArchive archived = archiveJournal(archiveName);
    if (archived != JournalArchive::Archived && archived != JournalArchive::NoJournal) return false;
    writer.inUse = true;
    int64_t now = clockMillis();
    static Lines lines;
    lines.length = 0;
    static RaceRecord prepared;
    clearRaceRecord(prepared);
    installTable(prepared, table, startTime, now, TableReason::Prepared, categories, raceName);
    addTable(lines, prepared, now, TableReason::Prepared);
    if (hasStart) addLine(lines, startRecord(now, startInstantMillis, startTime, StartHow::Planned));
    return appendJournalLines(lines.text, lines.length);
}

bool recordRaceStart(int64_t startInstantMillis, int32_t startTime) {
    writer.inUse = true;
    forgetKeptJournal(false);  // the file is not read here: its lines are not kept
    JournalRecord record = startRecord(clockMillis(), startInstantMillis, startTime, StartHow::Planned);
    char line[MaxJournalLineLength];
    int length = formatJournalLine(record, line, sizeof line);
    return appendJournalLines(line, length);
}

namespace {

// What a power cut can leave of kavrol.dat: nothing, an empty file, or one
// whose last line stops short (no LF, and the load refused that line).
const char* cutLeft(const LoadResult& refusal) {
    if (refusal.exitStatus == ExitCannotOpen) return fileNameFree(StandingsFileName) ? "ontbrak" : nullptr;
    if (refusal.exitStatus == ExitEmptyFile) return "was leeg";
    if (refusal.exitStatus != ExitMissingField && refusal.exitStatus != ExitNoStartField) return nullptr;
    int file = fileOpenRead(StandingsFileName);
    if (file < 0) return nullptr;
    int lines = 1, last = FileEnd, c;
    while ((c = fileReadByte(file)) >= 0) {
        if (last == '\n') lines++;
        last = c;
    }
    fileClose(file);
    int refusedLine = 0;
    if (c == FileReadError || last == '\n' || last == FileEnd ||
        std::sscanf(refusal.message, "kavrol.dat regel %d:", &refusedLine) != 1 || refusedLine != lines)
        return nullptr;
    return "was afgebroken";
}

}  // namespace

StandingsRebuild rebuildStandings(const LoadResult& refusal) {
    StandingsRebuild result = {false, false, ""};
    const char* what = cutLeft(refusal);
    if (what == nullptr) return result;
    int handle = journalFileOpenRead(JournalFileName);
    if (handle < 0) return result;  // no journal beside it: the refusal stands
    std::string text;
    char chunk[1 << 16];
    int n;
    while ((n = journalFileRead(handle, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    journalFileClose(handle);
    if (n < 0) return result;
    replayJournalText(liveRace, text.data(), static_cast<long long>(text.size()), nullptr, nullptr);
    // Only a journal that holds the race's own table can say what the file held.
    if (liveRace.hasTable && !liveRace.tableImplied) {
        std::snprintf(result.what, sizeof result.what, "%s", what);
        int32_t startTime;
        raceStandings(liveRace, groupTable, startTime);
        raceClock.startTime = startTime;
        // What is left of the file is a part of a picture the journal holds
        // whole; the backup keeps the version before it.
        result.rebuilt = fileRemove(StandingsFileName) && saveStandings();
        result.failed = !result.rebuilt;
    }
    clearRaceRecord(liveRace);
    groupTable.lastGroup = -1;
    return result;
}
