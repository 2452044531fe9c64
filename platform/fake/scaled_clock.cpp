// A faked time shared by separate processes, for end-to-end tests: every
// process started with the same LAPBOARD_TEST_CLOCK reads the same instant,
// running RATE times faster than the real one, on the wall and the monotonic
// clock alike, so that one program's ages and another's instants agree.
//
// LAPBOARD_TEST_CLOCK="FAKE_ORIGIN_MS REAL_ORIGIN_MS RATE": at the real
// instant REAL_ORIGIN_MS (ms since 1970) the faked one is FAKE_ORIGIN_MS.
// Unset or unreadable, the clock is the real one (rate 1). Local time
// follows TZ through platform/posix_local_time.cpp, as the real clock's does.
#include "platform/platform_clock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

struct ScaledClock {
    bool read;
    int64_t fakeOrigin;
    double realOrigin;
    double rate;
    // Real wall ms minus CLOCK_MONOTONIC ms, taken once: the faked clock runs
    // on the monotonic clock, so it never jumps with the system's time.
    double wallMinusMonotonic;
};

ScaledClock scaled = {false, 0, 0, 1, 0};

double monotonicRealMillis() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void readSetting() {
    scaled.read = true;
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    double wallMillis = static_cast<double>(wall.tv_sec) * 1000.0 + static_cast<double>(wall.tv_nsec) / 1e6;
    scaled.wallMinusMonotonic = wallMillis - monotonicRealMillis();
    const char* setting = std::getenv("LAPBOARD_TEST_CLOCK");
    long long fakeOrigin = 0;
    double realOrigin = 0, rate = 0;
    if (setting != nullptr && std::sscanf(setting, "%lld %lf %lf", &fakeOrigin, &realOrigin, &rate) == 3 && rate > 0) {
        scaled.fakeOrigin = fakeOrigin;
        scaled.realOrigin = realOrigin;
        scaled.rate = rate;
    } else {
        scaled.fakeOrigin = 0;
        scaled.realOrigin = 0;
        scaled.rate = 1;
    }
}

int64_t fakedMillis() {
    if (!scaled.read) readSetting();
    double real = monotonicRealMillis() + scaled.wallMinusMonotonic;
    double faked = static_cast<double>(scaled.fakeOrigin) + (real - scaled.realOrigin) * scaled.rate;
    return static_cast<int64_t>(faked < 0 ? faked - 1 : faked);
}

}  // namespace

int64_t clockMillis() { return fakedMillis(); }

int64_t monotonicMillis() { return fakedMillis(); }

void pauseMillis(int milliseconds) {
    if (!scaled.read) readSetting();
    double real = milliseconds / scaled.rate;
    struct timespec wait = {static_cast<time_t>(real / 1000), static_cast<long>((real - static_cast<long long>(real / 1000) * 1000.0) * 1e6)};
    struct timespec left;
    while (nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
}

LocalDateTime localDateTime() { return localDateTimeAt(clockMillis()); }

int timeOfDay() {
    LocalDateTime now = localDateTime();
    return now.hour * 3600 + now.minute * 60 + now.second;
}
