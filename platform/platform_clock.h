// The system clock and the fixed pause.
#pragma once

// The local wall-clock time of day in seconds since midnight, 0 to 86399,
// broken down under the TZ setting. Tests link a fake (platform/fake/fake_clock.h).
int timeOfDay();

// Waits a fixed number of milliseconds. Tests link a pause that only counts.
void pauseMillis(int milliseconds);

struct LocalDateTime {
    int year, month, day, hour, minute, second;
};

// The local date and time now, under the TZ setting.
LocalDateTime localDateTime();

#include <cstdint>

// The instant now: milliseconds since 1970-01-01T00:00:00Z from the system's
// real-time clock.
int64_t clockMillis();

// Milliseconds of a clock that never jumps (not with the time of day, not
// with a summer-time change), from an arbitrary origin: for deadlines and
// waits, such as the printer's time limit and lapboard-web's streams. The
// fake clock follows the system's monotonic clock too.
int64_t monotonicMillis();

// The local date and time of an instant, under the TZ setting.
LocalDateTime localDateTimeAt(int64_t instantMillis);

// The latest instant at or before `instantMillis` whose local time of day
// (under the TZ setting) is `secondsOfDay` (0 to 86399), in whole seconds.
// A time of day that a summer-time change skips on some day counts there as
// the instant the local clock then shows it would have, as mktime() does; one
// that the clock shows twice (summer time ends) has both instants.
int64_t lastLocalOccurrence(int64_t instantMillis, int secondsOfDay);
