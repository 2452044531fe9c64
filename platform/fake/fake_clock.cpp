// Fake time of day for tests.
#include "platform/fake/fake_clock.h"
#include "platform/platform_clock.h"

int fakeTimeOfDay = 0;

int timeOfDay() { return fakeTimeOfDay; }
