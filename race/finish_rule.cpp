// The finish rule, in the terms lap registration counts by.
#include "race/finish_rule.h"

#include "race/lap_registration.h"
#include "race/race_record.h"

bool finishClosed(int32_t raceSeconds) { return raceSeconds > RaceLength + FinishOpenSeconds; }

bool finishClosedAt(int64_t startInstantMillis, int64_t instantMillis) {
    return finishClosed(raceSecondsBetween(startInstantMillis, instantMillis));
}

int64_t finishLastOpenMillis(int64_t startInstantMillis) {
    // The finish closes as second RaceLength + FinishOpenSeconds + 1 begins, so the last open
    // instant is 1 ms earlier: were the sum 100, start + 100999.
    return startInstantMillis + (RaceLength + FinishOpenSeconds + 1) * 1000LL - 1;
}

bool lastLapIsIn(int32_t lastLapMark, int32_t raceSeconds) {
    if (raceSeconds <= RaceLength) return false;
    // A mark of exactly RaceLength is not beyond the end; that team waits until the finish closes.
    return lastLapMark > RaceLength || finishClosed(raceSeconds);
}

bool lastLapIsIn(const Group& group) { return lastLapIsIn(group.lastLapMark, raceClock.raceSeconds); }
