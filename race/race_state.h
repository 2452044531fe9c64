// The race state shared by the whole program: the group table and the race clock.
//
// The table is written only by the standings-file loader, by lap
// registration and by the race preparation (race_preparation.h);
// `startTime` only by the loader, the preparation and the race journal's
// start-up; the rest of the clock only by updateClock() and setRaceStart().
#pragma once

#include <cstdint>

constexpr int MaxGroups = 30;
constexpr int32_t RaceLength = 43200;   // 12 hours, in seconds
constexpr int32_t NoFastestLap = 99999; // fastestLap before a group's first lap
constexpr int32_t SecondsPerDay = 86400;

// The standings file's lines are read into buffers of this size.
constexpr int LineBufferSize = 1000;
// The longest name whose line still fits the line buffer with four figures
// of 11 characters each, so that every file a save writes loads again.
constexpr int MaxNameLength = LineBufferSize - 1 - 3 - 4 * 12;
// The characters of a name the board shows: columns 0 to 23, a blank column
// before the figures. The rest of a longer name is not shown there.
constexpr int BoardNameLength = 24;

// One group (team). Records are moved whole; the name is part of the record.
struct Group {
    int32_t slowestLap;   // longest lap so far; 0 while none measured
    int32_t fastestLap;   // shortest lap so far; NoFastestLap while none measured
    int32_t laps;         // may go below 0 after corrections
    uint8_t key;          // the byte the keyboard delivers for the group's key
    int32_t lastLapMark;  // race seconds (real, beyond RaceLength after the end) at the last lap; 0 while none
    char name[MaxNameLength + 1];  // NUL-terminated code page 437 bytes
    // Not in the standings file (0 for a team read from it): the laps the
    // jury gave or took, in `laps` but in no lap time, and the race second
    // its timing began at (its addition by the jury, else 0).
    int32_t untimedLaps;
    int32_t timedFrom;
};

// Records 0 to lastGroup are in use, in standings order.
struct GroupTable {
    Group groups[MaxGroups];
    int lastGroup;  // -1 while empty, never above MaxGroups - 1
};

struct RaceClock {
    int32_t startTime;  // time of day of the start, seconds since local midnight
    int32_t elapsed;    // race seconds as the board shows them: never above RaceLength
    int32_t remaining;  // RaceLength - elapsed, never below 0
    // Race seconds in real time since the start instant, not held at the end:
    // the rules (guard, last lap, finish) use these. Kept within +-10^9.
    int32_t raceSeconds;
    int64_t startInstantMillis;  // the start, milliseconds since 1970 UTC
    bool startChosen;            // startInstantMillis belongs to startTime
    int32_t startChosenFor;      // the startTime it was chosen for
};

// How far race seconds may run either way; far beyond any real race.
constexpr int32_t RaceSecondsBound = 1000000000;

// The laps the group ran and was timed for: the jury's penalty and bonus
// laps count for the order, never as timed laps.
inline int64_t timedLaps(const Group& group) {
    return static_cast<int64_t>(group.laps) - group.untimedLaps;
}

// Whether the group has an average lap: a lap mark, and timed laps not 0
// (below 0 only where a standings file says so; its average is then negative).
inline bool hasAverageLap(const Group& group) { return group.lastLapMark != 0 && timedLaps(group) != 0; }

// The average lap: the timed laps' time (from the start, or from the team's
// addition) over their number, rounded towards zero. Only where hasAverageLap().
inline int64_t averageLap(const Group& group) {
    return (static_cast<int64_t>(group.lastLapMark) - group.timedFrom) / timedLaps(group);
}

extern GroupTable groupTable;
extern RaceClock raceClock;

// Reads the clock once and recomputes the race seconds, `elapsed` and
// `remaining` from the start instant: whole seconds of real time since it,
// so that midnight and summer time change nothing. `elapsed` holds at
// RaceLength for ever after the end and is negative before the start.
// Without a start instant for the current `startTime` one is chosen first,
// by the rules of chooseRaceStart() (nothing is recorded).
void updateClock();
// The same for an instant already read from the clock.
void updateClockAt(int64_t nowMillis);

// Fixes the start instant and the time of day that line 1 holds for it.
void setRaceStart(int64_t startInstantMillis, int32_t startTime);

// The local time of day of an instant, seconds since midnight.
int32_t localTimeOfDay(int64_t instantMillis);

// The start instant for `startTime` when no record of it exists, at instant
// `nowMillis`: with no group holding a lap mark, the last occurrence of the
// time of day when it lies at most six hours back, else the next one; with
// marks, the most recent occurrence that puts the race seconds at or beyond
// the largest mark.
int64_t chooseRaceStart(int64_t nowMillis);

// Race seconds of the instant, floor((instant - start) / 1000) within
// +-RaceSecondsBound.
int32_t raceSecondsAt(int64_t instantMillis);
