// The race's journal as lapboard-admin uses it: read with race/'s reader,
// bad lines reported, and the laps that still count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "race/journal.h"

// Reads "kavrol.log" into a static table. Every bad line is reported
// through warn() with its line number and skipped. Returns nullptr when the
// race has no journal (reported through refuse() when `required`) or it
// cannot be read (always refused).
const JournalTable* readRaceJournal(bool required);

// One lap that counts: counted by the scoreboard and not taken back since.
struct CountedLap {
    uint8_t key;
    int32_t number;       // the group's laps after it
    int64_t instantMillis;
    int32_t raceSeconds;
    int32_t lapTime;
};

// The index of this race's first record: the one after the latest "start"
// record for line 1's start time (any start for a "0%" file), or after the
// latest start of any time when none matches; 0 without a start. Records
// before it belong to an earlier race, as the scoreboard reads them.
int firstRaceRecord(const JournalTable& journal, int32_t startTime);

// The counted laps of this race (see firstRaceRecord) in the order they
// were counted. A lap that a correction took back (an "undo" of the same key
// and mark) is left out, and so is a lap whose save was lost: the next lap
// of its key carries the same number.
std::vector<CountedLap> countedLaps(const JournalTable& journal);

// The start instant of the latest "start" record for the time of day
// `startTime` (line 1 of the standings), or false when there is none.
bool journalStartInstant(const JournalTable& journal, int32_t startTime, int64_t& instantMillis);

// An instant as the local time of day "HH:MM:SS".
std::string localClockText(int64_t instantMillis);
// A race time as "h:mm:ss" ("-h:mm:ss" before the start).
std::string raceTimeText(int64_t seconds);
