// A clock for tests: the time of day is whatever the test sets, and the pause
// only adds up the milliseconds it was asked to wait.
#pragma once

extern int fakeTimeOfDay;      // returned by timeOfDay()
extern long fakePausedMillis;  // total of every pauseMillis() call

#include <cstdint>

extern int64_t fakeClockMillis;     // returned by clockMillis()
extern int fakeUtcOffsetSeconds;    // local time is UTC plus this, in localDateTimeAt()
