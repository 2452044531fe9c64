// The standings file "kavrol.dat": one load at start-up, one durable save
// after every character key other than "-".
//
// File format, 8-bit text with LF line ends (CR LF is read as LF; a CR
// without LF after it refuses the file):
//   line 1:  startTime "%"
//   line 2+: key, one separator byte, name "%", laps "%", fastestLap "%",
//            slowestLap "%", lastLapMark "%"
#pragma once

#include <cstdint>

#include "race/race_state.h"

constexpr const char* StandingsFileName = "kavrol.dat";
constexpr const char* BackupFileName = "kavrol.~dt";
// The new text is written here first and renamed over the standings file.
constexpr const char* NewFileName = "kavrol.~nw";
// The current standings file's second name until it becomes the backup.
constexpr const char* BackupLinkName = "kavrol.~bk";


// Exit statuses of the start-up failures.
constexpr int ExitOutOfMemory = 1;
constexpr int ExitTooManyGroups = 5;
constexpr int ExitCannotOpen = 56;
constexpr int ExitEmptyFile = 57;
constexpr int ExitNoStartField = 58;
constexpr int ExitLineTooLong = 59;
constexpr int ExitMissingField = 60;
constexpr int ExitNotANumber = 61;
constexpr int ExitNumberOutOfRange = 62;
constexpr int ExitAlreadyRunning = 63;
constexpr int ExitReadError = 64;
constexpr int ExitLoneCarriageReturn = 65;
constexpr int ExitNotARegularFile = 66;
constexpr int ExitSymbolicLink = 67;
constexpr int ExitJournalOfAnotherRace = 68;

// The outcome of a load: exitStatus 0 when the table was loaded; otherwise
// the status the process must end with and the exact text to print first.
struct LoadResult {
    int exitStatus;
    char message[512];  // one or more lines, each ending in LF
    bool startTimeTaken;  // the file said 0: the start is the time of day of this load
};

struct SaveState {
    bool lastSaveFailed;  // the latest save could not make its text durable
};

extern SaveState saveState;

// Reads "kavrol.dat" into the group table and `startTime`. A start time of 0
// becomes timeOfDay(); any other must be a time of day (0..86399). Empty
// lines and a line holding only Ctrl-Z are skipped; every other malformed
// line refuses the whole file, and so does a read error anywhere, a symbolic
// link and anything that is not a regular file (opened without waiting on
// it). The load only reads: no file is changed, whatever the outcome. The
// table is not sorted.
// Line buffers come from a fixed pool that each load starts afresh; each
// group keeps a copy of its name.
LoadResult loadStandings();

enum class LineStatus { Read, End, TooLong, OutOfMemory, LoneCarriageReturn, ReadError };

// Reads one line into a fresh line buffer: LF or CR LF ends it, and so does
// the end of the file. `text` is the NUL-terminated line and `length` its
// byte count (a NUL byte inside counts). End when the file ended before any
// byte was stored; TooLong at LineBufferSize bytes or more;
// LoneCarriageReturn for a CR that no LF follows; ReadError when the file
// could not be read to its end.
LineStatus readLine(int file, char*& text, int& length);

// Appends the group of one line to the table. `lineNumber` names the line in
// a refusal. Returns exitStatus 0 on success.
LoadResult parseGroupLine(char* text, int length, int lineNumber);

// Writes the table as the standings file's text into `out` (capacity
// `capacity`). Returns the length, or -1 if it does not fit.
int formatStandings(char* out, int capacity);

// Saves the table durably. At every instant "kavrol.dat" holds one complete
// version; after success "kavrol.~dt" holds the version it replaced and both
// are flushed to storage, so that they survive a power cut. A temporary
// left under either temporary name, of any kind (a file, a link, a FIFO, an
// empty directory), is removed first; one that cannot be removed fails the
// save. On failure both files stay as they were, no temporary file of the
// save is left, and saveState.lastSaveFailed is set until a save succeeds.
// Returns true on success.
bool saveStandings();
