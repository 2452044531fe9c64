// Fake time of day for tests.
#include "platform/fake/fake_clock.h"
#include "platform/platform_clock.h"

int fakeTimeOfDay = 0;

int timeOfDay() { return fakeTimeOfDay; }

LocalDateTime localDateTime() {
    return {2026, 12, 20, fakeTimeOfDay / 3600, fakeTimeOfDay / 60 % 60, fakeTimeOfDay % 60};
}

int64_t fakeClockMillis = 0;
int fakeUtcOffsetSeconds = 0;

int64_t clockMillis() { return fakeClockMillis; }

LocalDateTime localDateTimeAt(int64_t instantMillis) {
    int64_t seconds = instantMillis / 1000 - (instantMillis % 1000 < 0 ? 1 : 0) + fakeUtcOffsetSeconds;
    int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
    int64_t inDay = seconds - days * 86400;
    // The calendar date only matters to tests as a date; 1970 plus days is enough.
    return {1970, 1, static_cast<int>(1 + days), static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
            static_cast<int>(inDay % 60)};
}
