// For the files of the race record only: what the replay, the start-up
// reading and the follower share.
#pragma once

#include "race/race_record.h"

// Installs the file's teams at 0 laps: the table of a journal written before
// tables were.
void installImplied(RaceRecord& race, const GroupTable& file);

// Whether a record needs a table to apply to.
bool needsTable(JournalEvent event);

// A journal's text held in memory, read line by line.
struct JournalLines {
    const char* text;
    long long length;
    long long at;    // the first byte not read: after the last whole line read
    int lineNumber;  // the line last returned, from 1
};

// The next whole line parsed: Record, BadLine (one that does not parse, or
// longer than any line), or End. A last line without its LF is left out,
// as torn: `at` then stays before it.
JournalRead nextJournalLine(JournalLines& lines, JournalRecord& record);

// The journal's bytes read whole from an open handle, from its start, as
// readJournalText() reads them.
JournalText readJournalHandle(int handle, char* into, long long capacity);

// Gives back the storage the last reading took for itself.
void releaseJournalText();
