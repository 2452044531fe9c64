// Local time of an instant under the TZ setting: shared by the system's
// clock and the tests' scaled clock, which differ only in what "now" is.
#include "platform/platform_clock.h"

#include <cstdint>
#include <ctime>

LocalDateTime localDateTimeAt(int64_t instantMillis) {
    int64_t seconds = instantMillis / 1000 - (instantMillis % 1000 < 0 ? 1 : 0);
    std::time_t at = static_cast<std::time_t>(seconds);
    struct tm local;
    if (localtime_r(&at, &local) == nullptr) return {1970, 1, 1, 0, 0, 0};
    int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, second};
}

// mktime()'s own guess, winter time, summer time.
constexpr int DstGuesses[] = {-1, 0, 1};

int64_t lastLocalOccurrence(int64_t instantMillis, int secondsOfDay) {
    int64_t seconds = instantMillis / 1000 - (instantMillis % 1000 < 0 ? 1 : 0);
    std::time_t at = static_cast<std::time_t>(seconds);
    struct tm local;
    if (localtime_r(&at, &local) == nullptr) return instantMillis;
    // Today's occurrence, then back a day at a time (at most a few steps).
    // The night summer time ends shows an hour twice, and mktime() picks one
    // of the two by its guess from earlier calls: both are asked for, as
    // summer and as winter time, and the latest not after the instant wins.
    for (int back = 0; back < 4; back++) {
        int64_t best = INT64_MIN;
        for (int isDst : DstGuesses) {
            struct tm wanted = {};
            wanted.tm_year = local.tm_year;
            wanted.tm_mon = local.tm_mon;
            wanted.tm_mday = local.tm_mday - back;
            wanted.tm_hour = secondsOfDay / 3600;
            wanted.tm_min = secondsOfDay / 60 % 60;
            wanted.tm_sec = secondsOfDay % 60;
            wanted.tm_isdst = isDst;
            std::time_t candidate = std::mktime(&wanted);
            if (candidate == static_cast<std::time_t>(-1)) continue;
            // A forced summer or winter time the day does not have comes
            // back an hour off: only the clock reading asked for counts.
            bool asAsked = wanted.tm_hour * 3600 + wanted.tm_min * 60 + wanted.tm_sec == secondsOfDay;
            if (isDst != -1 && !asAsked) continue;
            int64_t millis = static_cast<int64_t>(candidate) * 1000;
            if (millis <= instantMillis && millis > best) best = millis;
        }
        if (best != INT64_MIN) return best;
    }
    return instantMillis - 86400000;
}
