// The time of day from the system clock, in local time.
#include "platform/platform_clock.h"

#include <ctime>

int timeOfDay() {
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return 0;
    // A leap second (tm_sec 60) is held at 59 so the value stays below 86400.
    int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    return local.tm_hour * 3600 + local.tm_min * 60 + seconds;
}

LocalDateTime localDateTime() {
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return {1970, 1, 1, 0, 0, 0};
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

int64_t clockMillis() {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return static_cast<int64_t>(std::time(nullptr)) * 1000;
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t monotonicMillis() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
