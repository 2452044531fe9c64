// Prints the scaled clock on request, for tests/scaled_clock_test.py: a line
// "now" prints clockMillis() and monotonicMillis(); "pause MS" waits through
// pauseMillis() and prints the real milliseconds it took; "day" prints the
// local date and time of day.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_clock.h"

int main() {
    char line[64];
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        if (std::strncmp(line, "now", 3) == 0) {
            std::printf("%lld %lld\n", static_cast<long long>(clockMillis()), static_cast<long long>(monotonicMillis()));
        } else if (std::strncmp(line, "pause ", 6) == 0) {
            auto before = std::chrono::steady_clock::now();
            pauseMillis(std::atoi(line + 6));
            auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
            std::printf("%.3f\n", took);
        } else if (std::strncmp(line, "day", 3) == 0) {
            LocalDateTime now = localDateTime();
            std::printf("%04d-%02d-%02d %d\n", now.year, now.month, now.day, timeOfDay());
        }
    }
    return 0;
}
