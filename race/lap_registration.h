// Lap registration: what a key does to the race. Every rule of a key lives
// here: the guard, corrections and their history, the last lap after the
// end, the closed finish, and the order.
#pragma once

#include <cstdint>

#include "race/journal.h"

constexpr int DebounceSeconds = 10;
// After the end, each group may still finish the lap it is on, for this long.
constexpr int32_t FinishOpenSeconds = 3600;

// The most laps one group can hold in the history: one per guard interval
// from the start to the finish's close, and the first.
constexpr int MaxLapsPerGroup = (43200 + FinishOpenSeconds) / DebounceSeconds + 2;

// +1 while counting; -1 from the correction key until the next character key.
extern int lapStep;

enum class KeyKind : uint8_t {
    Lap,         // a lap counted
    Guard,       // refused: less than DebounceSeconds since the group's last lap
    NotStarted,  // refused: the race has not started (journalled as a guard)
    NoGroup,     // no group has this key
    Correction,  // the "-" key: the next character key takes a lap back
    Undo,        // a lap taken back
    Over,        // refused: the finish has closed, or the group has its lap after the end
};

// What one key did, for the operator's feedback. Where several groups share
// the key, every field describes the first of them in the standings before
// the key (`group` is where that group stands after it).
struct KeyResult {
    KeyKind kind;
    uint8_t key;
    int groups;            // how many groups the key applied to
    int group;             // that group's index after the sort, or -1
    int32_t laps;          // its laps afterwards
    int32_t lapTime;       // Lap: its lap time; Undo: the lap time taken back, 0 when unknown
    int32_t sinceLastLap;  // race seconds since its last lap mark, at the key
    int32_t raceSeconds;   // the real race seconds of the key
};

// Handles one character key, timed by the clock read now. "-" enters
// correction mode (journalled, no save). Any other key: every group whose key
// it is gains, loses or is refused a lap; the events go to the journal,
// flushed; then the table is sorted and saved, and correction mode ends.
KeyResult handleRaceKey(uint8_t key);

// The same, for callers that need no result.
void applyLapKey(uint8_t key);
void enterCorrection();

// Stable bubble sort of the table into descending laps: of two groups with
// the same laps, the first to reach that count stays ahead.
void sortStandings();

// The same sort; `followed` (a record's index, or -1) becomes the index
// that record has after it.
void sortFollowing(int& followed);

// --- the history of counted laps, for corrections ---------------------------
// Held per key for keys that exactly one group has; a shared key has none and
// its corrections follow the rule without history (laps minus one, mark kept).

// Forgets every lap. The next replay starts from groups at 0 laps.
void clearLapHistory();

// Applies one journal record of this race to the history being rebuilt.
void replayLapRecord(const JournalRecord& record);

// Ends a replay: a group whose figures in the table are not those the
// history leads to keeps no history, except where the journal is one lap or
// one undo ahead of the table (a save lost to a power cut), which is dropped
// or put back. Returns how many groups keep a history.
int reconcileLapHistory();

// How many counted laps the history holds for the key (0 for a shared key).
int historyLapCount(uint8_t key);

// After a replay from clearLapHistory(): the figures the key's records lead
// to from 0 laps, the prepared state. False for a key without a history
// (shared by several groups, no group's, or records that do not follow from
// one another).
bool replayedFigures(uint8_t key, int32_t& laps, int32_t& lastLapMark, int32_t& fastestLap, int32_t& slowestLap);

// Puts every group whose key has a history at the figures its records lead
// to, for lapboard-admin's repair. Returns how many groups it set.
int applyReplayedFigures();
