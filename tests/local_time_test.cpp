// The real layer's local time (platform/posix_local_time.cpp) in
// Europe/Amsterdam: the latest occurrence of a time of day, on ordinary days
// and on the nights of both summer-time changes.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform_clock.h"

namespace {

// Milliseconds since 1970 of a UTC date and time (the proleptic Gregorian
// calendar, days counted from 1 March so that February comes last).
int64_t utc(int year, int month, int day, int hour, int minute) {
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yearOfEra = y - era * 400;
    int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    int64_t days = era * 146097 + dayOfEra - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60 * 1000;
}

constexpr int clockAt(int hour, int minute) { return hour * 3600 + minute * 60; }

// TZ=Europe/Amsterdam comes from the test's environment (CMakeLists.txt).
TEST(LocalTime, TheLastOccurrenceOfATimeOfDay) {
    // 31 October 2027: at 01:00 UTC 03:00 summer time becomes 02:00 winter
    // time, so 02:00 to 03:00 comes twice. 28 March 2027: at 01:00 UTC 02:00
    // winter time becomes 03:00 summer time.
    const struct {
        const char* what;
        int64_t now;
        int timeOfDay;
        int64_t last;
    } cases[] = {
        // mktime() guesses summer or winter time from its earlier calls: no
        // answer may hang on that guess.
        {"02:50 summer time: 02:40 was ten minutes ago, the 02:40 of winter time is ahead",
         utc(2027, 10, 31, 0, 50), clockAt(2, 40), utc(2027, 10, 31, 0, 40)},
        {"02:10 winter time: the last 02:40 is the summer time one", utc(2027, 10, 31, 1, 10), clockAt(2, 40),
         utc(2027, 10, 31, 0, 40)},
        {"02:50 winter time: 02:40 winter time", utc(2027, 10, 31, 1, 50), clockAt(2, 40), utc(2027, 10, 31, 1, 40)},
        {"02:50 summer time: 03:30 only the day before", utc(2027, 10, 31, 0, 50), clockAt(3, 30),
         utc(2027, 10, 30, 1, 30)},
        {"the March night: 02:30 does not exist, it counts as 03:30 summer time", utc(2027, 3, 28, 2, 0),
         clockAt(2, 30), utc(2027, 3, 28, 1, 30)},
        {"the March night before that instant: the day before's 02:30", utc(2027, 3, 28, 1, 20), clockAt(2, 30),
         utc(2027, 3, 27, 1, 30)},
        {"an ordinary summer day: 10:00 that morning", utc(2027, 6, 1, 12, 0), clockAt(10, 0), utc(2027, 6, 1, 8, 0)},
        {"an ordinary summer day: 15:00 the day before", utc(2027, 6, 1, 12, 0), clockAt(15, 0),
         utc(2027, 5, 31, 13, 0)},
        {"the very instant counts", utc(2027, 10, 31, 0, 40), clockAt(2, 40), utc(2027, 10, 31, 0, 40)},
    };
    ASSERT_EQ(utc(2027, 10, 31, 1, 0), 1824944400000) << "the change's instant, by date -u -d '2027-10-31 01:00' +%s";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lastLocalOccurrence(c.now, c.timeOfDay), c.last);
    }
}

}  // namespace
