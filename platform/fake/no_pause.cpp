// A pause that does not sleep, for tests.
#include "platform/fake/fake_clock.h"
#include "platform/platform_clock.h"

long fakePausedMillis = 0;

void pauseMillis(int milliseconds) { fakePausedMillis += milliseconds; }
