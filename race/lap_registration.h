// Lap registration: a key press becomes a lap for every group bound to it.
#pragma once

#include <cstdint>

constexpr int DebounceSeconds = 10;

// +1 while counting; -1 from the correction key until the end of the next
// applyLapKey().
extern int lapStep;

// The key "-": the next character key takes a lap away instead. No save, no
// redraw, nothing shown.
void enterCorrection();

// Counts (or, in correction, takes back) a lap for every group whose key is
// exactly `key`, timed at the `elapsed` of the current pass. A counted lap
// needs at least DebounceSeconds since the group's last mark; a correction
// has no guard and leaves the lap times and mark alone. Then, whether or not
// any group matched, sorts and saves, and returns to counting.
void applyLapKey(uint8_t key);

// Stable bubble sort of the table into descending laps.
void sortStandings();
