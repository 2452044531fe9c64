// Lap registration: what a key does to the race. Every rule of a key lives
// here: the guard, corrections, the last lap after the end, the closed
// finish, and the order.
//
// A key is decided on the running race (liveRace), its records go to the
// journal, flushed (the commit), and then the same records are applied to
// liveRace through the journal's replay, so that the board shows the
// replay of its journal and nothing else.
#pragma once

#include <cstdint>

#include "race/journal.h"
#include "race/race_record.h"

constexpr int DebounceSeconds = 10;
// An armed correction ("-") lapses when no team's key follows within this.
constexpr int64_t CorrectionTimeoutMillis = 5000;
// The key that cancels an armed correction.
constexpr uint8_t EscapeKey = 27;

// The race as the board runs it: the replay of its journal so far.
extern RaceRecord liveRace;

enum class KeyKind : uint8_t {
    Lap,           // a lap counted
    Guard,         // refused: less than 10 s since the team's last counted lap
    NotStarted,    // refused: the race has not started (journalled as a guard)
    NoGroup,       // no team has this key
    Correction,    // "-": the next team's key takes its last lap back
    CorrectionCancelled,  // a second "-", or Esc, while a correction was armed
    Undo,          // a lap taken back
    NothingToUndo, // a correction on a team with no counted lap, or before the start
    Finished,      // refused: the team has its lap after the end
    FinishClosed,  // refused: the finish has closed
    Withdrawn,     // refused: the jury withdrew the team
};

// One team on the key.
struct KeyRow {
    KeyKind kind;
    int place;             // its index in the standings after the key
    int32_t laps;          // its laps afterwards
    int32_t lapTime;       // Lap: its time; Undo: the time taken back
    int32_t sinceLastLap;  // seconds since its last counted lap (or the start), at the key
    bool sinceStart;       // it had no lap mark yet: the seconds are since the start
    const char* name;      // the team's name (code page 437)
};

// What one character key did.
struct KeyOutcome {
    KeyKind kind;          // Correction, CorrectionCancelled or NoGroup; else the first row's
    uint8_t key;
    int32_t raceSeconds;   // the real race seconds of the key
    bool correctionBefore; // a correction was armed when the key came
    bool correctionAfter;  // one is armed now
    int rowCount;          // teams on the key
    KeyRow rows[MaxGroups];  // in standings order before the key
    int changed;           // teams whose laps changed
    bool journalled;       // its records reached the journal's storage
};

// Handles one character key, timed by the clock read now. "-" arms a
// correction (a second "-" cancels it; so does Esc); any other key: every
// team on the key gains, loses or is refused a lap. The records go to the
// journal, flushed; the race follows them; the standings are saved.
KeyOutcome handleRaceKey(uint8_t key);

// True while a correction is armed and has not lapsed at `nowMillis`.
bool correctionArmed(int64_t nowMillis);

// Ends an armed correction that has lapsed at `nowMillis`; true when one
// just did (the operator is told once).
bool expireCorrection(int64_t nowMillis);

// Stable bubble sort of the table into descending laps: of two groups with
// the same laps, the one ahead stays ahead. For a table read from a file,
// where no instants are known.
void sortStandings();

// Makes the running race the table in groupTable (the standings as loaded)
// and the clock's start, without a journal: for a race the board was not
// opened on (tests, tools).
void startRaceFromTable();

// The standings file's picture of the running race into groupTable and
// raceClock.startTime.
void showRace();
