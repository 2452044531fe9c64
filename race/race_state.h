// The race state shared by the whole program: the group table and the race clock.
//
// The table is written only by the standings-file loader, by lap
// registration and by the race preparation (race_preparation.h);
// `startTime` only by the loader and the preparation; `elapsed` and
// `remaining` only by updateClock().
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

// One group (team). Records are moved whole; the name is part of the record.
struct Group {
    int32_t slowestLap;   // longest lap so far; 0 while none measured
    int32_t fastestLap;   // shortest lap so far; NoFastestLap while none measured
    int32_t laps;         // may go below 0 after corrections
    uint8_t key;          // the byte the keyboard delivers for the group's key
    int32_t lastLapMark;  // `elapsed` at the group's last lap; 0 while none
    char name[MaxNameLength + 1];  // NUL-terminated code page 437 bytes
};

// Records 0 to lastGroup are in use, in standings order.
struct GroupTable {
    Group groups[MaxGroups];
    int lastGroup;  // -1 while empty, never above MaxGroups - 1
};

struct RaceClock {
    int32_t startTime;  // time of day of the start, seconds since local midnight
    int32_t elapsed;    // race seconds, never above RaceLength
    int32_t remaining;  // RaceLength - elapsed
};

// The average lap: the last lap mark over the laps, rounded towards zero.
// Meaningful only when the group has a lap mark and laps is not 0.
inline int64_t averageLap(const Group& group) {
    return static_cast<int64_t>(group.lastLapMark) / group.laps;
}

extern GroupTable groupTable;
extern RaceClock raceClock;

// Recomputes `elapsed` and `remaining` from timeOfDay() and `startTime`.
// The race runs on across midnight: with x = (time of day - start) mod 86400,
// elapsed is x up to RaceLength, then holds at RaceLength for six hours after
// the end; from 18 hours on it reads x - 86400, a start up to six hours ahead.
void updateClock();
