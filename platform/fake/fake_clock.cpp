// Fake clock for tests: a set instant and a fixed offset from UTC to local time.
#include "platform/fake/fake_clock.h"
#include "platform/platform_clock.h"

#include <ctime>

// Answers every clock question from a few globals that a test sets, so instants, dates and times
// of day agree. clockMillis() picks the instant, localDateTimeAt() adds the offset and civil()
// splits the sum into calendar fields. monotonicMillis() stands apart: setting the wall clock does
// not move it.
int fakeTimeOfDay = 0;
int64_t fakeClockMillis = FakeClockFollowsTimeOfDay;
int fakeUtcOffsetSeconds = 0;

namespace {

// Rounds down for negative values too: -1 second lies in day -1, where plain division would give
// day 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

LocalDateTime civil(int64_t localSeconds) {
    int64_t days = floorDiv(localSeconds, 86400);
    int64_t inDay = localSeconds - days * 86400;
    // Counts days from 1 March of year 0, so a leap day ends its year. Day 20807 becomes 740275:
    // era 5, year 26 of it, day 294, mp 9, which gives 2026-12-20.
    days += 719468;
    int64_t era = floorDiv(days, 146097);
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t mp = (5 * dayOfYear + 2) / 153;
    int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
    return {year, month, day, static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
            static_cast<int>(inDay % 60)};
}

}  // namespace

int64_t clockMillis() {
    return fakeClockMillis != FakeClockFollowsTimeOfDay ? fakeClockMillis : FakeDayMillis + static_cast<int64_t>(fakeTimeOfDay) * 1000;
}

int timeOfDay() {
    if (fakeClockMillis == FakeClockFollowsTimeOfDay) return fakeTimeOfDay;
    LocalDateTime now = localDateTimeAt(fakeClockMillis);
    return now.hour * 3600 + now.minute * 60 + now.second;
}

LocalDateTime localDateTimeAt(int64_t instantMillis) {
    return civil(floorDiv(instantMillis, 1000) + fakeUtcOffsetSeconds);
}

LocalDateTime localDateTime() { return localDateTimeAt(clockMillis()); }

int64_t lastLocalOccurrence(int64_t instantMillis, int secondsOfDay) {
    int64_t local = floorDiv(instantMillis, 1000) + fakeUtcOffsetSeconds;
    int64_t candidate = floorDiv(local, 86400) * 86400 + secondsOfDay;
    // A time still ahead today means yesterday's; one equal to the instant stays.
    if (candidate > local) candidate -= 86400;
    return (candidate - fakeUtcOffsetSeconds) * 1000;
}

int64_t fakeMonotonicOffsetMillis = 0;
int64_t fakeMonotonicMillis = FakeMonotonicFollowsSystem;

int64_t monotonicMillis() {
    if (fakeMonotonicMillis != FakeMonotonicFollowsSystem) return fakeMonotonicMillis;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + fakeMonotonicOffsetMillis;
}
