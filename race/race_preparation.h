// Preparing and resetting a race: the organiser's changes to the group
// table, made here so that the table and the start time keep their writers.
#pragma once

#include <cstdint>

#include "race/race_state.h"

// One team of a team list: its key and its code page 437 name.
struct TeamEntry {
    uint8_t key;
    const char* name;  // NUL-terminated, at most MaxNameLength bytes
};

// Replaces the table with `count` groups at 0 laps, in the given order, and
// sets the start time to 0 (the race starts at the scoreboard's first
// start). Returns false, changing nothing, for more than MaxGroups teams or
// a name longer than MaxNameLength.
bool prepareRace(const TeamEntry* teams, int count);

// Puts every group of the table back at 0 laps with no lap times, keeping
// keys, names and order, and sets the start time to 0.
void resetRace();

// Copies a NUL-terminated name into the group, cut at MaxNameLength bytes.
void setGroupName(Group& group, const char* name);
