// The jury's Unix socket, on POSIX.
#include "platform/jury_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The board's side of the socket, shared by the functions below: open, then poll and answer in
// turns, then close. A descriptor of -1 means there is none. One client is served at a time;
// others wait in the listen queue until dropClient() frees the slot.
struct JurySocket {
    int listenFd;
    int clientFd;
    int length;           // bytes of the current request so far
    // Counts polls that ended with the line still incomplete. Arriving bytes do not reset it, so a
    // client that trickles its request is dropped as well.
    int passes;           // passes the current client has had
    char buffer[JuryRequestLimit + 1];
};

JurySocket jury = {-1, -1, 0, 0, {}};

// A client that has not sent its line after this many passes (about 3 s) is dropped.
constexpr int StalledPasses = 100;

bool socketAddress(sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with a sun_path of 108 bytes, a name of 107 characters
    // passes and one of 108 is refused.
    if (std::strlen(JurySocketName) >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, JurySocketName);
    return true;
}

void dropClient() {
    if (jury.clientFd >= 0) ::close(jury.clientFd);
    jury.clientFd = -1;
    jury.length = 0;
    jury.passes = 0;
}

// Only a process running under the board's own effective user is served; failing to learn the
// peer's identity counts as a stranger.
bool samePeer(int fd) {
    struct ucred peer;
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace

bool openJurySocket() {
    if (jury.listenFd >= 0) {
        // Opened again (a second start-up in one process, as tests do): the old one goes.
        dropClient();
        ::close(jury.listenFd);
        jury.listenFd = -1;
    }
    sockaddr_un address;
    if (!socketAddress(address)) return false;
    // The board holds the directory's lock: whatever is at the path (a
    // stale socket, a link or a file planted there) is in its way, and goes.
    struct stat existing;
    if (::lstat(JurySocketName, &existing) == 0) {
        bool removed = S_ISDIR(existing.st_mode) ? ::rmdir(JurySocketName) == 0 : ::unlink(JurySocketName) == 0;
        if (!removed) return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Made with mode 0600 from the start: no moment in which others could connect.
    mode_t before = ::umask(0177);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(before);
    if (!bound || ::listen(fd, 4) != 0) {
        ::close(fd);
        return false;
    }
    jury.listenFd = fd;
    return true;
}

// Never blocks. Once a line is returned, the client stays connected until answerJuryRequest()
// replies and closes it.
int pollJuryRequest(char* request, int capacity) {
    if (jury.listenFd < 0) return 0;
    if (jury.clientFd < 0) {
        int fd = ::accept4(jury.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return 0;
        if (!samePeer(fd)) {
            ::close(fd);
            return 0;
        }
        jury.clientFd = fd;
        jury.length = 0;
        jury.passes = 0;
    }
    for (;;) {
        ssize_t n = ::read(jury.clientFd, jury.buffer + jury.length, static_cast<size_t>(JuryRequestLimit - jury.length));
        if (n > 0) {
            jury.length += static_cast<int>(n);
            char* end = static_cast<char*>(std::memchr(jury.buffer, '\n', static_cast<size_t>(jury.length)));
            if (end != nullptr) {
                int length = static_cast<int>(end - jury.buffer);
                // Room is needed for the NUL: a capacity of 64 takes a line of at most 63 bytes.
                if (length >= capacity) {
                    dropClient();
                    return 0;
                }
                std::memcpy(request, jury.buffer, static_cast<size_t>(length));
                request[length] = '\0';
                return length;
            }
            // Without this stop the next read would ask for 0 bytes, and its result of 0 would
            // pass for a closed connection.
            if (jury.length >= JuryRequestLimit) {
                dropClient();  // no line ends within the limit
                return 0;
            }
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            dropClient();
            return 0;
        }
        if (errno == EINTR) continue;
        if (++jury.passes > StalledPasses) dropClient();
        return 0;
    }
}

void answerJuryRequest(const char* reply) {
    if (jury.clientFd < 0) return;
    size_t length = std::strlen(reply);
    const char* at = reply;
    // The client waits for its answer; a short one, written whole or dropped.
    int flags = ::fcntl(jury.clientFd, F_GETFL);
    ::fcntl(jury.clientFd, F_SETFL, flags & ~O_NONBLOCK);
    // The limit holds for each send, not for the whole reply, and keeps a client that does not
    // read from blocking the caller for good.
    struct timeval limit = {1, 0};
    ::setsockopt(jury.clientFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (length > 0) {
        ssize_t n = ::send(jury.clientFd, at, length, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += n;
        length -= static_cast<size_t>(n);
    }
    // The newline marks the reply as complete. After a failed write it is left out, so
    // callJuryBoard() reports Failed instead of taking a cut reply for a whole one.
    if (length == 0) ::send(jury.clientFd, "\n", 1, MSG_NOSIGNAL);
    dropClient();
}

void closeJurySocket() {
    dropClient();
    // The name is removed only by a process that is listening, so one that never opened the socket
    // cannot take away another's.
    if (jury.listenFd >= 0) {
        ::close(jury.listenFd);
        ::unlink(JurySocketName);
    }
    jury.listenFd = -1;
}

namespace {

int64_t monotonicNow() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int millisLeft(int64_t deadline) {
    int64_t left = deadline - monotonicNow();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The pid holding the flock of the current directory, from /proc/locks;
// -1 when none is found.
long directoryLockHolder() {
    struct stat here;
    if (::stat(".", &here) != 0) return -1;
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return -1;
    long holder = -1;
    char line[256];
    while (holder < 0 && std::fgets(line, sizeof line, locks)) {
        char kind[16], mode[16];
        long pid;
        unsigned int devMajor, devMinor;
        unsigned long inode;
        // "1: FLOCK  ADVISORY  WRITE 8843 00:1f:858353 0 EOF"
        const char* at = std::strchr(line, ' ');
        if (at == nullptr || std::strstr(line, "->") != nullptr) continue;  // a waiter, not a holder
        if (std::sscanf(at, " %15s %*s %15s %ld %x:%x:%lu", kind, mode, &pid, &devMajor, &devMinor, &inode) != 6)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && std::strcmp(mode, "WRITE") == 0 && devMajor == major(here.st_dev) &&
            devMinor == minor(here.st_dev) && inode == here.st_ino)
            holder = pid;
    }
    std::fclose(locks);
    return holder;
}

}  // namespace

JuryCall callJuryBoard(const char* request, char* reply, int capacity, int timeoutMillis) {
    reply[0] = '\0';
    int64_t deadline = monotonicNow() + timeoutMillis;
    sockaddr_un address;
    if (!socketAddress(address)) return JuryCall::Failed;
    // Only a socket, not a link to one, and of this user: connect() follows links.
    struct stat found;
    if (::lstat(JurySocketName, &found) != 0) return errno == ENOENT ? JuryCall::NoBoard : JuryCall::Failed;
    if (!S_ISSOCK(found.st_mode) || found.st_uid != ::geteuid()) return JuryCall::NotTheBoard;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return JuryCall::Failed;
    // A full backlog (clients ahead that send nothing) is waited out up to the deadline, never longer.
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        int why = errno;
        if (why == EINTR) continue;
        if ((why == EAGAIN || why == EINPROGRESS) && millisLeft(deadline) > 0) {
            ::poll(nullptr, 0, 10);
            continue;
        }
        ::close(fd);
        if (why == ENOENT || why == ECONNREFUSED) return JuryCall::NoBoard;
        return JuryCall::Failed;
    }
    // The peer must be the process that holds the race directory's lock: the board.
    struct ucred peer;
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::geteuid() ||
        static_cast<long>(peer.pid) != directoryLockHolder()) {
        ::close(fd);
        return JuryCall::NotTheBoard;
    }
    // The request and its LF, sent as the socket takes them, up to the deadline.
    static char line[JuryRequestLimit + 2];
    size_t length = std::strlen(request);
    bool sent = length <= JuryRequestLimit;
    if (sent) {
        std::memcpy(line, request, length);
        line[length++] = '\n';
    }
    for (size_t done = 0; sent && done < length;) {
        ssize_t n = ::send(fd, line + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        struct pollfd wait = {fd, POLLOUT, 0};
        int left = millisLeft(deadline);
        sent = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left > 0 && ::poll(&wait, 1, left) > 0;
    }
    int got = 0;
    while (sent && got < capacity - 1) {
        struct pollfd wait = {fd, POLLIN, 0};
        int left = millisLeft(deadline);
        if (left <= 0 || ::poll(&wait, 1, left) <= 0) break;
        ssize_t n = ::read(fd, reply + got, static_cast<size_t>(capacity - 1 - got));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        got += static_cast<int>(n);
        if (std::memchr(reply, '\n', static_cast<size_t>(got)) != nullptr) break;
    }
    ::close(fd);
    reply[got] = '\0';
    char* end = static_cast<char*>(std::memchr(reply, '\n', static_cast<size_t>(got)));
    if (end == nullptr) return JuryCall::Failed;
    *end = '\0';
    return JuryCall::Answered;
}
