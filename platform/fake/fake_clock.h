// A clock for tests: the time is whatever the test sets, and the pause only
// adds up the milliseconds it was asked to wait.
//
// The instant is fakeClockMillis. While that is FakeClockFollowsTimeOfDay
// (the default), it follows fakeTimeOfDay on the day FakeDayMillis instead, for tests that only
// set a time of day. Local time is UTC plus fakeUtcOffsetSeconds.
#pragma once

#include <cstdint>

constexpr int64_t FakeDayMillis = 1797724800000;  // 2026-12-20T00:00:00Z
constexpr int64_t FakeClockFollowsTimeOfDay = INT64_MIN;

extern int fakeTimeOfDay;           // the time of day while following it
extern int64_t fakeClockMillis;     // returned by clockMillis() unless following
extern int fakeUtcOffsetSeconds;    // local time is UTC plus this
extern long fakePausedMillis;       // total of every pauseMillis() call
extern int64_t fakeMonotonicOffsetMillis;  // added to the system's monotonic clock, to let time pass
// While not FakeMonotonicFollowsSystem (the default), monotonicMillis() is
// this and nothing else: no time passes while a test sends a burst.
constexpr int64_t FakeMonotonicFollowsSystem = INT64_MIN;
extern int64_t fakeMonotonicMillis;
