// The scoreboard's side of the race journal: opening it at start-up (which
// fixes the start instant and rebuilds the lap history), appending events,
// and the organiser's archive of a finished race.
//
// Every append is flushed to storage before it returns, so that a standings
// save never reaches storage before the journal line of its event. A failed
// append sets the same warning as a failed save (saveState.lastSaveFailed);
// counting goes on, and the next successful append clears the journal's
// part of it.
#pragma once

#include <cstdint>

#include "race/journal.h"

struct JournalOpening {
    bool readable;        // a journal was read (false: none yet, or unreadable)
    int records;          // records read
    int badLines;         // lines skipped as bad
    int firstBadLine;     // the first of them, 0 for none
    bool tornLastLine;    // a last line without its LF was cut off
    bool startFromJournal;  // this race's start record was found
    bool startRecorded;   // a start was chosen now and recorded
    bool writable;        // the open record reached storage
};

// At start-up, after loadStandings(): `startTimeTaken` is the load's
// "0%" flag. Reads the journal and fixes the race's start instant:
//   - this race's start record (its time of day equals line 1's; for a "0%"
//     file, the latest start record), when there is one; but not one whose
//     finish has closed and whose laps the table does not hold (a journal
//     left from an earlier race): its laps are then not replayed;
//   - a "0%" file without one starts now;
//   - otherwise chooseRaceStart() decides, and the choice is recorded.
// Rebuilds the lap history from this race's records, appends `open` (and
// `start`), and sets the clock. A torn last line is cut off the file first.
JournalOpening openRaceJournal(bool startTimeTaken);

// Appends the lines (whole lines, LF-ended) in one write and one flush.
// Until openRaceJournal() or recordRaceStart() has put the journal in use in
// this process, nothing is appended and this returns true. Opens the file
// when it is not open. Returns true when they are on
// storage, and updates the warning.
bool appendJournalLines(const char* lines, int length);

// Appends one record of an event without details, at the clock now.
bool journalEvent(JournalEvent event, int16_t key);

// To call after every standings save: a failed save is journalled
// (`savefail`) and the warning shows either failure.
void noteSaveOutcome();

// Appends `close` and closes the file; nothing is appended after it. Call
// where the scoreboard ends normally.
void closeRaceJournal();

// True while the last append failed.
bool journalAppendFailed();

// --- for lapboard-admin ---------------------------------------------------

enum class JournalArchive { Archived, NoJournal, TargetExists, Failed };

// Gives "kavrol.log" the name `archiveName` (which must not exist), so that
// no later race appends to it. The scoreboard must not be running (the
// caller holds the directory's lock).
JournalArchive archiveJournal(const char* archiveName);

// Starts a new race's journal: archives any journal there is as
// `archiveName`, then, when `hasStart`, records the planned start (an
// instant and the time of day line 1 gets). True on success; on a failed
// archive nothing changed.
bool startNewJournal(const char* archiveName, bool hasStart, int64_t startInstantMillis, int32_t startTime);

// Appends a start record for the instant to the journal as it is.
bool recordRaceStart(int64_t startInstantMillis, int32_t startTime);
