// The race as lapboard-admin reads it: "kavrol.dat" loaded with the
// scoreboard's loader, and "kavrol.log" replayed with race/'s one reading,
// so that every command shows the race the scoreboard would open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "race/journal.h"
#include "race/race_record.h"

// Reads "kavrol.log" into a static table, for listing its lines. Every bad
// line is reported through warn() with its line number and skipped.
// Returns nullptr when the race has no journal (reported through refuse()
// when `required`) or it cannot be read (always refused).
const JournalTable* readJournalLines(bool required);

// After loadStandings() (`startTimeTaken` is its "0%" flag): replays the journal against the loaded table and
// leaves in groupTable and the clock what the scoreboard would open with:
// the journal's standings where kavrol.dat lags it, the file's where it was
// edited by hand (taken over at the board's opening) or where the journal
// belongs to another race (set aside at the opening). Each of those is
// reported through warn(). Writes nothing.
const RaceReading& readRace(bool startTimeTaken);

// The race readRace() replayed: its teams' counted laps.
const RaceRecord& adminRace();

// One lap that counts.
struct CountedLap {
    uint8_t key;
    int16_t team;         // the team's number in the table
    int32_t number;       // the team's laps after it
    int64_t instantMillis;
    int32_t raceSeconds;
    int32_t lapTime;
    int32_t line;         // its journal line
};

// The category of a team of the standings (code page 437, "" for none), and
// the race's own name, as the journal records them.
std::string categoryOf(const Group& group);
std::string raceName();
// True when some team has a category.
bool anyCategory();
// The jury's penalty (negative) and bonus laps of a team of the standings,
// counted in its laps, and whether the jury withdrew it; and whether any team has either.
int32_t adjustOf(const Group& group);
bool withdrawnOf(const Group& group);
bool anyJuryMark();

// Every counted lap of the race readRace() read, in the order of their instants.
std::vector<CountedLap> countedLaps();

// The race's start instant, when the journal holds it.
bool raceStartInstant(int64_t& instantMillis);

// An instant as the local time of day "HH:MM:SS", and with its date
// "JJJJ-MM-DD HH:MM:SS".
std::string localClockText(int64_t instantMillis);
std::string localDateAndClockText(int64_t instantMillis);
// A race time as "h:mm:ss" ("-h:mm:ss" before the start).
std::string raceTimeText(int64_t seconds);
