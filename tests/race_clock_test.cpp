// The race clock: elapsed and remaining from the time of day, across midnight.
#include <gtest/gtest.h>

#include <climits>

#include "platform/fake/fake_clock.h"
#include "race/race_state.h"

namespace {

struct ClockCase {
    const char* what;
    int32_t startTime;
    int timeOfDay;
    int32_t elapsed;
};

const ClockCase clockCases[] = {
    {"at the start", 36000, 36000, 0},
    {"during a day race", 36000, 36612, 612},
    {"exactly at the end", 36000, 79200, 43200},
    {"after the end, before midnight", 36000, 86399, 43200},
    {"evening start, after midnight", 72000, 3600, 18000},
    {"evening start, after the end next morning", 72000, 30000, 43200},
    {"holds until six hours after the end", 72000, 72000 + 43200 + 21599 - 86400, 43200},
    {"start ten minutes ahead", 72000, 71400, -600},
    {"start six hours ahead", 72000, 50400, -21600},
    {"start just before midnight, time just after", 86390, 5, 15},
    {"start far outside a day", INT_MIN, 0, 11648},
};

TEST(RaceClock, ElapsedAndRemainingFromTimeOfDay) {
    for (const ClockCase& c : clockCases) {
        raceClock.startTime = c.startTime;
        fakeTimeOfDay = c.timeOfDay;
        updateClock();
        EXPECT_EQ(raceClock.elapsed, c.elapsed) << c.what;
        EXPECT_EQ(raceClock.remaining, RaceLength - c.elapsed) << c.what;
        EXPECT_LE(raceClock.elapsed, RaceLength) << c.what;
    }
}

}  // namespace
