// Standard output and process end on POSIX.
#include "platform/platform_process.h"

#include <cstdio>
#include <cstdlib>

void writeStandardOutput(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void endProcess(int status) {
    std::fflush(stdout);
    std::_Exit(status);
}
