// Standard output and process end on POSIX.
#include "platform/platform_process.h"

#include <pwd.h>
#include <unistd.h>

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

void loginName(char* out, int capacity) {
    if (capacity <= 0) return;
    out[0] = '\0';
    if (::getlogin_r(out, static_cast<size_t>(capacity)) == 0 && out[0] != '\0') return;
    struct passwd* entry = ::getpwuid(::geteuid());
    if (entry != nullptr && entry->pw_name != nullptr)
        std::snprintf(out, static_cast<size_t>(capacity), "%s", entry->pw_name);
    else
        out[0] = '\0';
}

bool standardInputIsTerminal() { return ::isatty(0) == 1; }
