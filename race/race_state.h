// The race state shared by the whole program: the group table and the race clock.
//
// The table is written only by the standings-file loader and by lap
// registration; `startTime` only by the loader; `elapsed` and `remaining`
// only by updateClock().
#pragma once

#include <cstdint>

constexpr int MaxGroups = 30;
constexpr int32_t RaceLength = 43200;   // 12 hours, in seconds
constexpr int32_t NoFastestLap = 99999; // fastestLap before a group's first lap
constexpr int32_t SecondsPerDay = 86400;

// One group (team). Records are moved whole; the name moves with its record.
struct Group {
    int32_t slowestLap;   // longest lap so far; 0 while none measured
    int32_t fastestLap;   // shortest lap so far; NoFastestLap while none measured
    int32_t laps;         // may go below 0 after corrections
    uint8_t key;          // the byte the keyboard delivers for the group's key
    int32_t lastLapMark;  // `elapsed` at the group's last lap; 0 while none
    char* name;           // NUL-terminated, inside the line buffer it was read from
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

extern GroupTable groupTable;
extern RaceClock raceClock;

// Recomputes `elapsed` and `remaining` from timeOfDay() and `startTime`.
// The race runs on across midnight: with x = (time of day - start) mod 86400,
// elapsed is x up to RaceLength, then holds at RaceLength for six hours after
// the end; from 18 hours on it reads x - 86400, a start up to six hours ahead.
void updateClock();
