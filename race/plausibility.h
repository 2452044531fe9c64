// Laps the jury may want to look at: counted, but unlikely. Finding them
// changes no count; the jury decides (`lapboard-admin jury remove`).
#pragma once

#include <cstdint>

#include "race/race_record.h"

enum class SuspectWhy {
    ShortLap,     // under half the team's median lap (of at least MinLapsForMedian laps)
    OnePlace,     // pressed at one place only, where other places pressed the team within the minute before
    LateJournal,  // journalled more than a minute after its own instant
};

constexpr int MinLapsForMedian = 3;
constexpr int64_t OtherPlacesWindowMillis = 60000;

struct SuspectLap {
    int slot;             // the team in race.teams
    int lap;              // the index of the lap in its counted laps
    SuspectWhy why;
    int32_t medianLap;    // ShortLap: the team's median lap, seconds
    int64_t sinceOthers;  // OnePlace: ms since the other places' press
    int64_t lateBy;       // LateJournal: ms from its instant to its journalling, at least
};

// The suspect laps of the current table's teams, in standings order, then
// by lap; a lap suspect for several reasons once for each. At most
// `capacity` are written to `out`; returns how many there are.
int findSuspectLaps(const RaceRecord& race, SuspectLap* out, int capacity);

// The number of distinct laps findSuspectLaps() finds.
int suspectLapCount(const RaceRecord& race);
