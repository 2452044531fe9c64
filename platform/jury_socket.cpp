// The jury's Unix socket, on POSIX.
#include "platform/jury_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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
    struct stat existing;
    // bind() fails on a name that exists, so a socket file left by an earlier run must go first.
    // lstat() does not follow a symbolic link, which is therefore refused like any other
    // non-socket.
    if (::lstat(JurySocketName, &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) return false;  // not ours to remove
        ::unlink(JurySocketName);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Made with mode 0600 from the start: no moment in which others could connect.
    mode_t before = ::umask(0177);
    // The umask belongs to the whole process, so it is put back right after this call, whether or
    // not it succeeded.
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

// The client's side: sends one line and waits for one line back. `capacity` must be at least 1, as
// the reply is NUL-terminated even on a failed exchange.
JuryCall callJuryBoard(const char* request, char* reply, int capacity, int timeoutMillis) {
    sockaddr_un address;
    if (!socketAddress(address)) return JuryCall::Failed;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return JuryCall::Failed;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close() may overwrite errno.
        int why = errno;
        ::close(fd);
        // No file, or a file nobody listens on any more, both mean that no board is running.
        return why == ENOENT || why == ECONNREFUSED ? JuryCall::NoBoard : JuryCall::Failed;
    }
    size_t length = std::strlen(request);
    bool sent = ::send(fd, request, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length) &&
                ::send(fd, "\n", 1, MSG_NOSIGNAL) == 1;
    int got = 0;
    while (sent && got < capacity - 1) {
        struct pollfd wait = {fd, POLLIN, 0};
        // The timeout starts anew for each piece: with 2000, a reply in three pieces may take
        // nearly 6 s.
        if (::poll(&wait, 1, timeoutMillis) <= 0) break;
        ssize_t n = ::read(fd, reply + got, static_cast<size_t>(capacity - 1 - got));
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
