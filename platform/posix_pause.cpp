// The fixed pause, as a sleep that resumes after signals.
#include "platform/platform_clock.h"

#include <cerrno>
#include <ctime>

void pauseMillis(int milliseconds) {
    struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    struct timespec left;
    while (nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
}
