// Loading and durably saving the standings file.
#include "race/standings_file.h"

#include "race/lap_registration.h"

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

// Every line a save writes fits a line buffer with its LF, so the next load
// can read it.
constexpr int SaveTextCapacity = (MaxGroups + 1) * LineBufferSize;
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

LoadResult outOfMemory() { return LoadResult{ExitOutOfMemory, "Out of memory\n", false}; }

// The refusal of a line that readLine() could not deliver.
LoadResult lineRefusal(LineStatus status, int lineNumber) {
    char text[80];
    switch (status) {
        case LineStatus::OutOfMemory:
            return outOfMemory();
        case LineStatus::TooLong:
            std::snprintf(text, sizeof text, "regel is te lang (%d tekens of meer)", LineBufferSize);
            return refused(ExitLineTooLong, lineNumber, text);
        case LineStatus::LoneCarriageReturn:
            return refused(ExitLoneCarriageReturn, lineNumber,
                           "CR zonder LF; bewaar het bestand met LF of CR LF als regeleinde");
        default:
            return refused(ExitReadError, lineNumber, "leesfout, het bestand kon niet helemaal gelezen worden");
    }
}

LoadResult openRefusal(OpenResult why) {
    char text[sizeof LoadResult::message];
    int status = ExitCannotOpen;
    if (why == OpenResult::SymbolicLink) {
        // Saving would replace the link with a file here, and the link's
        // target would silently keep the old race.
        status = ExitSymbolicLink;
        std::snprintf(text, sizeof text,
                      "%s is een symbolische link; start lapboard in de map waar het echte bestand staat\n",
                      StandingsFileName);
    } else if (why == OpenResult::NotARegularFile) {
        status = ExitNotARegularFile;
        std::snprintf(text, sizeof text, "%s is geen gewoon bestand (maar een map, FIFO of apparaat)\n",
                      StandingsFileName);
    } else {
        // The first line is the message lapboard has always given; the rest
        // tells whoever opened the board from the menu what to do, in lines
        // that fit the 40 columns of the board.
        std::snprintf(text, sizeof text,
                      "Couldnt open %s file\n"
                      "\n"
                      "Geen race in deze map. Start lapboard\n"
                      "in de map van de race, of maak hier een\n"
                      "race met een teamlijst:\n"
                      "  lapboard-admin new teams.csv\n"
                      "                 --start 19:00\n"
                      "Het menu opent de map ~/lapboard; daar\n"
                      "staat in LEESMIJ.txt wat je moet doen.\n",
                      StandingsFileName);
    }
    LoadResult result = {status, "", false};
    std::memcpy(result.message, text, sizeof text);
    return result;
}

}  // namespace

LineStatus readLine(int file, char*& text, int& length) {
    if (lineBuffersUsed >= LineBufferCount) return LineStatus::OutOfMemory;
    char* buffer = lineBuffers[lineBuffersUsed++];
    int stored = 0;
    bool endOfFile = false;
    for (;;) {
        int c = fileReadByte(file);
        if (c == '\r') {
            // Only CR LF ends a line: dropping a lone CR would make one line
            // of a whole file with old Mac line ends, and lose every group.
            c = fileReadByte(file);
            if (c != '\n' && c != FileReadError) return LineStatus::LoneCarriageReturn;
        }
        // A read error is not the end: a shorter table would be saved over the file.
        if (c == FileReadError) return LineStatus::ReadError;
        if (c == FileEnd) {
            endOfFile = true;
            break;
        }
        if (c == '\n') break;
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
    if (nameEnd - 2 > MaxNameLength) {
        char what[40];
        std::snprintf(what, sizeof what, "is te lang (meer dan %d tekens)", MaxNameLength);
        return refusedField(ExitLineTooLong, lineNumber, "naam", what);
    }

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
    group.untimedLaps = 0;
    group.timedFrom = 0;
    return loaded();
}

LoadResult loadStandings() {
    groupTable.lastGroup = -1;
    // The running race is made anew from what is loaded, by the journal's opening.
    clearRaceRecord(liveRace);
    lineBuffersUsed = 0;

    OpenResult opened;
    int file = fileOpenRead(StandingsFileName, opened);
    if (file < 0) return openRefusal(opened);

    LoadResult result = loaded();
    bool startTimeTaken = false;
    char* text = nullptr;
    int length = 0;
    int lineNumber = 1;
    LineStatus status = readLine(file, text, length);
    if (status == LineStatus::End) {
        result = refused(ExitEmptyFile, 1, "het bestand is leeg");
    } else if (status != LineStatus::Read) {
        result = lineRefusal(status, 1);
    } else {
        int startEnd = findPercent(text, 0, length);
        int32_t startTime = 0;
        int numberStatus = startEnd < 0 ? 0 : parseNumber(text, 0, startEnd, startTime);
        char range[40];
        std::snprintf(range, sizeof range, "ligt buiten 0..%d", SecondsPerDay - 1);
        if (startEnd < 0)
            result = refused(ExitNoStartField, 1, "starttijd zonder %");
        else if (numberStatus != 0)
            result = numberRefusal(numberStatus, 1, "starttijd");
        else if (startTime < 0 || startTime >= SecondsPerDay)
            result = refusedField(ExitNumberOutOfRange, 1, "starttijd", range);
        else
            raceClock.startTime = startTime != 0 ? startTime : timeOfDay();
        startTimeTaken = startTime == 0;
    }

    while (result.exitStatus == 0) {
        lineNumber++;
        status = readLine(file, text, length);
        if (status == LineStatus::End) break;
        if (status != LineStatus::Read)
            result = lineRefusal(status, lineNumber);
        else if (!skippedLine(text, length))
            result = parseGroupLine(text, length, lineNumber);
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
    if (length < 0) return saveFailed();
    // Whatever an interrupted save or a hand left under the temporary names
    // goes first, so that the new text goes into a file of its own and never
    // through a link into another one.
    if (!fileRemove(NewFileName) || !fileRemove(BackupLinkName)) return saveFailed();
    if (!writeNewFile(length)) return saveFailed();

    // The current file gets a second name before it is replaced, so that it
    // survives the rename and becomes the backup in one atomic step.
    LinkResult backup = fileLinkOrCopy(StandingsFileName, BackupLinkName);
    if (backup == LinkResult::Failed) return saveFailed();

    if (!fileRename(NewFileName, StandingsFileName)) return saveFailed();
    bool ok = backup == LinkResult::SourceMissing || fileRename(BackupLinkName, BackupFileName);
    // Only the directory's flush makes the renames survive a power cut.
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
