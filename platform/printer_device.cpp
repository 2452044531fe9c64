// The printer: a parallel or USB line printer device, or CUPS's lp.
#include "platform/platform_printer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* const DevicePaths[] = {"/dev/usb/lp0", "/dev/lp0"};

// A report is at most 30 lines of a name and four figures.
constexpr int SpoolCapacity = 65536;

struct PrinterJob {
    bool open;
    int deviceFd;  // -1 when the job goes to lp
    char spool[SpoolCapacity];
    int spoolUsed;
    bool spoolOverflow;
    struct timespec deadline;
};

PrinterJob job = {false, -1, {}, 0, false, {0, 0}};

long millisUntil(const struct timespec& deadline) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long ms = (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return ms < 0 ? 0 : ms;
}

// Writes to a non-blocking descriptor until done or the deadline passes.
void writeBounded(int fd, const char* bytes, int length, const struct timespec& deadline) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, static_cast<size_t>(length));
        if (n > 0) {
            bytes += n;
            length -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        long left = millisUntil(deadline);
        if (left == 0) return;
        struct pollfd p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return;
        if (p.revents & (POLLERR | POLLHUP)) return;
    }
}

bool lpOnPath() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    char candidate[4096];
    while (*path) {
        const char* end = std::strchr(path, ':');
        size_t length = end ? static_cast<size_t>(end - path) : std::strlen(path);
        if (length > 0 && length + 4 < sizeof candidate) {
            std::memcpy(candidate, path, length);
            std::memcpy(candidate + length, "/lp", 4);
            if (::access(candidate, X_OK) == 0) return true;
        }
        if (!end) break;
        path = end + 1;
    }
    return false;
}

void startDeadline() {
    clock_gettime(CLOCK_MONOTONIC, &job.deadline);
    job.deadline.tv_sec += PrinterTimeoutSeconds;
}

// Hands the spooled bytes to lp on standard input and waits, bounded, for it.
void sendToLp() {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Fixed arguments: nothing from the standings reaches the command line.
    char lp[] = "lp", silent[] = "-s", title[] = "-t", titleText[] = "lapboard";
    char* argv[] = {lp, silent, title, titleText, nullptr};
    pid_t child;
    int spawned = posix_spawnp(&child, "lp", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (spawned != 0) {
        ::close(pipeFds[1]);
        return;
    }
    // A spooler that quits early must not kill us with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    writeBounded(pipeFds[1], job.spool, job.spoolUsed, job.deadline);
    ::close(pipeFds[1]);
    for (;;) {
        pid_t done = ::waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) return;
        if (millisUntil(job.deadline) == 0) break;
        struct timespec tick = {0, 10 * 1000000L};
        nanosleep(&tick, nullptr);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace

int printerOpen() {
    if (job.open) return -1;
    for (const char* path : DevicePaths) {
        int fd = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            job = PrinterJob{true, fd, {}, 0, false, {0, 0}};
            startDeadline();
            return 0;
        }
    }
    if (!lpOnPath()) return -1;
    job.open = true;
    job.deviceFd = -1;
    job.spoolUsed = 0;
    job.spoolOverflow = false;
    startDeadline();
    return 0;
}

void printerWrite(int handle, const char* bytes, int length) {
    if (handle != 0 || !job.open || length <= 0) return;
    if (job.deviceFd >= 0) {
        writeBounded(job.deviceFd, bytes, length, job.deadline);
        return;
    }
    if (job.spoolUsed + length > SpoolCapacity) {
        job.spoolOverflow = true;
        length = SpoolCapacity - job.spoolUsed;
    }
    std::memcpy(job.spool + job.spoolUsed, bytes, static_cast<size_t>(length));
    job.spoolUsed += length;
}

void printerClose(int handle) {
    if (handle != 0 || !job.open) return;
    if (job.deviceFd >= 0)
        ::close(job.deviceFd);
    else
        sendToLp();
    job.open = false;
    job.deviceFd = -1;
}
