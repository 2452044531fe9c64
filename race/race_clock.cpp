// The group table, the race clock and its update.
#include "race/race_state.h"

#include "platform/platform_clock.h"

GroupTable groupTable = {{}, -1};
RaceClock raceClock = {0, 0, RaceLength};

// How long after the end the clock holds at 12:00'00 before a time of day
// counts as a start still ahead.
constexpr int64_t HoldAfterEnd = 6 * 3600;

void updateClock() {
    // 64-bit, so that any start time in the file gives a defined value.
    int64_t x = (static_cast<int64_t>(timeOfDay()) - raceClock.startTime) % SecondsPerDay;
    if (x < 0) x += SecondsPerDay;
    int64_t elapsed;
    if (x <= RaceLength)
        elapsed = x;
    else if (x < RaceLength + HoldAfterEnd)
        elapsed = RaceLength;
    else
        elapsed = x - SecondsPerDay;
    raceClock.elapsed = static_cast<int32_t>(elapsed);
    raceClock.remaining = RaceLength - raceClock.elapsed;
}
