// Fake time of day for tests.
#include "platform/fake/fake_clock.h"
#include "platform/platform_clock.h"

int fakeTimeOfDay = 0;

int timeOfDay() { return fakeTimeOfDay; }

LocalDateTime localDateTime() {
    return {2026, 12, 20, fakeTimeOfDay / 3600, fakeTimeOfDay / 60 % 60, fakeTimeOfDay % 60};
}
