// The finish rule, in the terms lap registration counts by.
#include "race/finish_rule.h"

#include "race/lap_registration.h"

bool lastLapIsIn(int32_t lastLapMark, int32_t raceSeconds) {
    if (raceSeconds <= RaceLength) return false;
    return lastLapMark > RaceLength || raceSeconds > RaceLength + FinishOpenSeconds;
}

bool lastLapIsIn(const Group& group) { return lastLapIsIn(group.lastLapMark, raceClock.raceSeconds); }
