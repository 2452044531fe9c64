// The printer: a parallel or USB line printer device, or CUPS's lp, delivered
// without ever holding up the caller.
#include "platform/platform_printer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/codepage437.h"
#include "platform/platform_clock.h"

extern char** environ;

const char* printerDevicePaths[PrinterDeviceCount] = {"/dev/usb/lp0", "/dev/lp0"};

namespace {

// A report is at most 30 lines of a name and four figures.
constexpr int SpoolCapacity = 65536;
constexpr int LpPathCapacity = 4096;

enum class JobState { Idle, Collecting, Delivering, Ended };

struct PrinterJob {
    JobState state;
    int deviceFd;  // -1 when the job goes to lp
    char lpPath[LpPathCapacity];
    char spool[SpoolCapacity];
    int spoolUsed;
    int spoolSent;
    pid_t child;  // lp while it runs, else -1
    int64_t deadlineMillis;  // monotonicMillis() at which a job still going is ended
    PrinterProgress outcome;  // kept until printerPoll() reports it
};

PrinterJob job = {JobState::Idle, -1, {}, {}, 0, 0, -1, 0, PrinterProgress::Idle};

// A spooler killed at the time limit, reaped by a later poll.
pid_t abandonedChild = -1;

bool deadlinePassed() { return monotonicMillis() >= job.deadlineMillis; }

// The first executable regular file "lp" in an absolute PATH entry. An empty
// or relative entry would run whatever "lp" the race directory holds.
bool findLp(char* out) {
    const char* path = std::getenv("PATH");
    char fallback[256];
    if (path == nullptr) {
        if (confstr(_CS_PATH, fallback, sizeof fallback) == 0) return false;
        path = fallback;
    }
    while (*path) {
        const char* end = std::strchr(path, ':');
        size_t length = end ? static_cast<size_t>(end - path) : std::strlen(path);
        if (length > 0 && path[0] == '/' && length + 4 < LpPathCapacity) {
            std::memcpy(out, path, length);
            std::memcpy(out + length, "/lp", 4);
            struct stat status;
            if (::stat(out, &status) == 0 && S_ISREG(status.st_mode) && ::access(out, X_OK) == 0) return true;
        }
        if (!end) break;
        path = end + 1;
    }
    return false;
}

void endJob(PrinterProgress outcome) {
    if (job.deviceFd >= 0) ::close(job.deviceFd);
    job.deviceFd = -1;
    job.child = -1;
    job.outcome = outcome;
    job.state = JobState::Ended;
}

// Writes what the device takes now; a device that is not ready gets the rest
// on a later poll.
void advanceDevice() {
    while (job.spoolSent < job.spoolUsed) {
        ssize_t n = ::write(job.deviceFd, job.spool + job.spoolSent, static_cast<size_t>(job.spoolUsed - job.spoolSent));
        if (n > 0) {
            job.spoolSent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        endJob(PrinterProgress::Failed);
        return;
    }
    if (job.spoolSent == job.spoolUsed)
        endJob(PrinterProgress::Printed);
    else if (deadlinePassed())
        endJob(PrinterProgress::NoAnswer);
}

void advanceLp() {
    int status = 0;
    pid_t done = ::waitpid(job.child, &status, WNOHANG);
    if (done == job.child) {
        endJob(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? PrinterProgress::Printed : PrinterProgress::Failed);
    } else if (done < 0 && errno != EINTR) {
        endJob(PrinterProgress::Failed);
    } else if (deadlinePassed()) {
        ::kill(job.child, SIGKILL);
        abandonedChild = job.child;
        endJob(PrinterProgress::NoAnswer);
    }
}

// The report as UTF-8 in an anonymous in-memory file: lp reads it at its own
// pace, and nothing here waits on a pipe. Control bytes stay themselves.
int spoolAsUtf8() {
    int fd = ::memfd_create("lapboard-report", MFD_CLOEXEC);
    if (fd < 0) return -1;
    char chunk[4096];
    int used = 0;
    for (int i = 0; i < job.spoolUsed; i++) {
        uint8_t byte = static_cast<uint8_t>(job.spool[i]);
        if (byte < 0x80)
            chunk[used++] = static_cast<char>(byte);
        else
            used += encodeUtf8(cp437ToUnicode(byte), chunk + used);
        if (used > static_cast<int>(sizeof chunk) - 4 || i + 1 == job.spoolUsed) {
            if (::write(fd, chunk, static_cast<size_t>(used)) != used) {
                ::close(fd);
                return -1;
            }
            used = 0;
        }
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void startLp() {
    int input = spoolAsUtf8();
    if (input < 0) {
        endJob(PrinterProgress::Failed);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Fixed arguments: nothing from the standings reaches the command line.
    char lp[] = "lp", silent[] = "-s", title[] = "-t", titleText[] = "lapboard", option[] = "-o",
         format[] = "document-format=text/plain;charset=utf-8";
    char* argv[] = {lp, silent, title, titleText, option, format, nullptr};
    // lp starts with every signal at its default, whatever this program ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child;
    int spawned = posix_spawn(&child, job.lpPath, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    if (spawned != 0) {
        endJob(PrinterProgress::Failed);
        return;
    }
    job.child = child;
    job.state = JobState::Delivering;
}

// Reaps an abandoned spooler and moves a delivery on.
void advanceJob() {
    if (abandonedChild > 0 && ::waitpid(abandonedChild, nullptr, WNOHANG) != 0) abandonedChild = -1;
    if (job.state != JobState::Delivering) return;
    if (job.deviceFd >= 0)
        advanceDevice();
    else
        advanceLp();
}

}  // namespace

int printerOpen() {
    advanceJob();
    if (job.state == JobState::Collecting || job.state == JobState::Delivering) return PrinterBusy;
    job.deviceFd = -1;
    job.lpPath[0] = '\0';
    bool found = false;
    for (const char* path : printerDevicePaths) {
        int fd = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            job.deviceFd = fd;
            found = true;
            break;
        }
    }
    if (!found && !findLp(job.lpPath)) return PrinterAbsent;
    job.state = JobState::Collecting;
    job.spoolUsed = 0;
    job.spoolSent = 0;
    job.child = -1;
    job.outcome = PrinterProgress::Idle;
    return 0;
}

void printerWrite(int handle, const char* bytes, int length) {
    if (handle != 0 || job.state != JobState::Collecting || length <= 0) return;
    if (length > SpoolCapacity - job.spoolUsed) length = SpoolCapacity - job.spoolUsed;
    std::memcpy(job.spool + job.spoolUsed, bytes, static_cast<size_t>(length));
    job.spoolUsed += length;
}

void printerClose(int handle) {
    if (handle != 0 || job.state != JobState::Collecting) return;
    job.deadlineMillis = monotonicMillis() + PrinterTimeoutSeconds * 1000LL;
    if (job.deviceFd >= 0) {
        // A device that goes away mid-job must not end us with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        job.state = JobState::Delivering;
        advanceDevice();
    } else {
        startLp();
    }
}

PrinterProgress printerPoll() {
    advanceJob();
    switch (job.state) {
        case JobState::Collecting:
        case JobState::Delivering: return PrinterProgress::Busy;
        case JobState::Ended: job.state = JobState::Idle; return job.outcome;
        case JobState::Idle: break;
    }
    return PrinterProgress::Idle;
}
