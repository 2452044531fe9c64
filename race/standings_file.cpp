// Loading and durably saving the standings file.
#include "race/standings_file.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_clock.h"
#include "platform/platform_files.h"
#include "race/race_state.h"

SaveState saveState = {false};

namespace {

// The start line plus 30 group lines need 31 buffers; one more lets the 31st
// group line be read and refused as one group too many.
constexpr int LineBufferCount = MaxGroups + 2;

char lineBuffers[LineBufferCount][LineBufferSize];
int lineBuffersUsed = 0;

// The longest text a save can write: the start line and 30 lines of at most
// a 997-byte name and four 11-character numbers.
constexpr int SaveTextCapacity = 40000;
char saveText[SaveTextCapacity];

const char* const NumberFieldNames[4] = {"ronden", "snelste ronde", "traagste ronde",
                                         "laatste doorkomst"};

LoadResult loaded() { return LoadResult{0, "", false}; }

LoadResult refused(int status, int lineNumber, const char* what) {
    LoadResult result;
    result.exitStatus = status;
    result.startTimeTaken = false;
    std::snprintf(result.message, sizeof result.message, "%s regel %d: %s\n", StandingsFileName,
                  lineNumber, what);
    return result;
}

LoadResult refusedField(int status, int lineNumber, const char* field, const char* what) {
    char text[80];
    std::snprintf(text, sizeof text, "%s %s", field, what);
    return refused(status, lineNumber, text);
}

// Index of the first '%' in text[from, length), or -1.
int findPercent(const char* text, int from, int length) {
    for (int i = from; i < length; i++)
        if (text[i] == '%') return i;
    return -1;
}

// Reads the decimal number in text[begin, end): an optional leading '-', then
// digits only. No digits at all read as 0.
int parseNumber(const char* text, int begin, int end, int32_t& value) {
    bool negative = begin < end && text[begin] == '-';
    if (negative) begin++;
    int64_t magnitude = 0;
    for (int i = begin; i < end; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9') return ExitNotANumber;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > 2147483648LL) return ExitNumberOutOfRange;
    }
    if (!negative && magnitude > 2147483647LL) return ExitNumberOutOfRange;
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return 0;
}

LoadResult numberRefusal(int status, int lineNumber, const char* field) {
    return status == ExitNotANumber
               ? refusedField(status, lineNumber, field, "is geen getal")
               : refusedField(status, lineNumber, field, "ligt buiten -2147483648..2147483647");
}

bool skippedLine(const char* text, int length) {
    return length == 0 || (length == 1 && text[0] == 26);
}

}  // namespace

LineStatus readLine(int file, char*& text, int& length) {
    if (lineBuffersUsed >= LineBufferCount) return LineStatus::OutOfMemory;
    char* buffer = lineBuffers[lineBuffersUsed++];
    int stored = 0;
    bool endOfFile = false;
    for (;;) {
        int c = fileReadByte(file);
        if (c < 0) {
            endOfFile = true;
            break;
        }
        if (c == '\n') break;
        if (c == '\r') continue;
        if (stored == LineBufferSize - 1) return LineStatus::TooLong;
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    if (endOfFile && stored == 0) {
        lineBuffersUsed--;
        return LineStatus::End;
    }
    text = buffer;
    length = stored;
    return LineStatus::Read;
}

LoadResult parseGroupLine(char* text, int length, int lineNumber) {
    if (groupTable.lastGroup + 1 >= MaxGroups) {
        LoadResult result = {ExitTooManyGroups, "Te veel groepen\n", false};
        return result;
    }
    if (length < 2) return refusedField(ExitMissingField, lineNumber, "naam", "ontbreekt");
    int nameEnd = findPercent(text, 2, length);
    if (nameEnd < 0) return refusedField(ExitMissingField, lineNumber, "naam", "ontbreekt");
    if (nameEnd - 2 > MaxNameLength)
        return refusedField(ExitLineTooLong, lineNumber, "naam", "is te lang (meer dan 948 tekens)");

    int32_t figures[4];
    int from = nameEnd + 1;
    for (int field = 0; field < 4; field++) {
        int end = findPercent(text, from, length);
        if (end < 0) return refusedField(ExitMissingField, lineNumber, NumberFieldNames[field], "ontbreekt");
        int status = parseNumber(text, from, end, figures[field]);
        if (status != 0) return numberRefusal(status, lineNumber, NumberFieldNames[field]);
        from = end + 1;
    }

    Group& group = groupTable.groups[++groupTable.lastGroup];
    group.key = static_cast<uint8_t>(text[0]);
    std::memcpy(group.name, text + 2, static_cast<size_t>(nameEnd - 2));
    group.name[nameEnd - 2] = '\0';
    group.laps = figures[0];
    group.fastestLap = figures[1];
    group.slowestLap = figures[2];
    group.lastLapMark = figures[3];
    return loaded();
}

LoadResult loadStandings() {
    groupTable.lastGroup = -1;
    lineBuffersUsed = 0;

    int file = fileOpenRead(StandingsFileName);
    if (file < 0) {
        LoadResult result = {ExitCannotOpen, "Couldnt open kavrol.dat file\n", false};
        return result;
    }

    LoadResult result = loaded();
    bool startTimeTaken = false;
    char* text = nullptr;
    int length = 0;
    int lineNumber = 1;
    LineStatus status = readLine(file, text, length);
    if (status == LineStatus::End) {
        result = refused(ExitEmptyFile, 1, "het bestand is leeg");
    } else if (status == LineStatus::TooLong) {
        result = refused(ExitLineTooLong, 1, "regel is te lang (1000 tekens of meer)");
    } else if (status == LineStatus::OutOfMemory) {
        result = LoadResult{ExitOutOfMemory, "Out of memory", false};
    } else {
        int startEnd = findPercent(text, 0, length);
        int32_t startTime = 0;
        int numberStatus = startEnd < 0 ? 0 : parseNumber(text, 0, startEnd, startTime);
        if (startEnd < 0)
            result = refused(ExitNoStartField, 1, "starttijd zonder %");
        else if (numberStatus != 0)
            result = numberRefusal(numberStatus, 1, "starttijd");
        else
            raceClock.startTime = startTime != 0 ? startTime : timeOfDay();
        startTimeTaken = startTime == 0;
    }

    while (result.exitStatus == 0) {
        lineNumber++;
        status = readLine(file, text, length);
        if (status == LineStatus::End) break;
        if (status == LineStatus::TooLong) {
            result = refused(ExitLineTooLong, lineNumber, "regel is te lang (1000 tekens of meer)");
        } else if (status == LineStatus::OutOfMemory) {
            result = LoadResult{ExitOutOfMemory, "Out of memory", false};
        } else if (!skippedLine(text, length)) {
            result = parseGroupLine(text, length, lineNumber);
        }
        lineBuffersUsed--;  // the group keeps its own copy of the name
    }
    fileClose(file);
    result.startTimeTaken = result.exitStatus == 0 && startTimeTaken;
    return result;
}

int formatStandings(char* out, int capacity) {
    int used = std::snprintf(out, static_cast<size_t>(capacity), "%d%%\n", raceClock.startTime);
    if (used < 0 || used >= capacity) return -1;
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        const Group& g = groupTable.groups[i];
        int n = std::snprintf(out + used, static_cast<size_t>(capacity - used), "%c%%%s%%%d%%%d%%%d%%%d%%\n",
                              g.key, g.name, g.laps, g.fastestLap, g.slowestLap, g.lastLapMark);
        if (n < 0 || n >= capacity - used) return -1;
        used += n;
    }
    return used;
}

namespace {

bool writeNewFile(int length) {
    int file = fileCreate(NewFileName);
    if (file < 0) return false;
    bool ok = fileWriteAll(file, saveText, length) && fileSync(file);
    ok = fileClose(file) && ok;
    return ok;
}

bool saveFailed() {
    fileRemove(BackupLinkName);
    fileRemove(NewFileName);
    saveState.lastSaveFailed = true;
    return false;
}

}  // namespace

bool saveStandings() {
    int length = formatStandings(saveText, SaveTextCapacity);
    if (length < 0 || !writeNewFile(length)) return saveFailed();

    // The current file gets a second name before it is replaced, so that it
    // survives the rename and becomes the backup in one atomic step.
    fileRemove(BackupLinkName);  // left by an interrupted save
    LinkResult backup = fileLinkOrCopy(StandingsFileName, BackupLinkName);
    if (backup == LinkResult::Failed) return saveFailed();

    if (!fileRename(NewFileName, StandingsFileName)) return saveFailed();
    bool ok = backup == LinkResult::SourceMissing || fileRename(BackupLinkName, BackupFileName);
    ok = syncDirectory() && ok;
    if (!ok) {
        // The new standings are in place; only the backup or the flush failed.
        fileRemove(BackupLinkName);
        saveState.lastSaveFailed = true;
        return false;
    }
    saveState.lastSaveFailed = false;
    return true;
}
