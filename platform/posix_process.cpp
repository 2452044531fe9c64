// Standard output and process end on POSIX.
#include "platform/platform_process.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Writes text to standard output and ends the process, and reports the login name, whether input
// is a terminal, and the boot identity.
void writeStandardOutput(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void endProcess(int status) {
    // _Exit() need not flush stdio buffers, so pending output could be lost without this.
    std::fflush(stdout);
    std::_Exit(status);
}

void loginName(char* out, int capacity) {
    if (capacity <= 0) return;
    out[0] = '\0';
    // Without a controlling terminal this can fail; the effective user's account name then serves.
    if (::getlogin_r(out, static_cast<size_t>(capacity)) == 0 && out[0] != '\0') return;
    struct passwd* entry = ::getpwuid(::geteuid());
    if (entry != nullptr && entry->pw_name != nullptr)
        std::snprintf(out, static_cast<size_t>(capacity), "%s", entry->pw_name);
    else
        out[0] = '\0';
}

bool standardInputIsTerminal() { return ::isatty(0) == 1; }

void bootIdentity(char* out, int capacity) {
    out[0] = '\0';
    FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "r");
    if (!file) return;
    if (!std::fgets(out, capacity, file)) out[0] = '\0';
    std::fclose(file);
    size_t n = std::strlen(out);
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == ' ')) out[--n] = '\0';
}
