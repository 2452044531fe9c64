// Raw loopback sockets for the network tests.
#include "platform/fake/test_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Gives network tests blocking IPv4 loopback sockets. testConnect binds the source address before
// it connects, so the server sees the connection come from `from`; the local port is left 0 and
// the kernel picks one. The caller owns the descriptor returned until testClose.
int testConnect(const char* from, int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    struct sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool testSend(int socket, const std::string& text) {
    // MSG_NOSIGNAL turns a closed peer into a false result, where SIGPIPE could end the test
    // process.
    return ::send(socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

int testReceive(int socket, int millis, std::string& into) {
    struct pollfd p = {socket, POLLIN, 0};
    if (::poll(&p, 1, millis) <= 0) return 0;
    char buffer[65536];
    ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    // A recv of 0 is the peer's orderly close; `into` keeps what it had.
    if (n <= 0) return -1;
    into.append(buffer, static_cast<size_t>(n));
    return 1;
}

bool testReadable(int descriptor, int millis) {
    struct pollfd p = {descriptor, POLLIN, 0};
    return ::poll(&p, 1, millis) > 0;
}

void testClose(int socket) {
    if (socket >= 0) ::close(socket);
}

int testClosedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    // The bind to port 0 let the kernel choose a free port, and getsockname wrote its number back
    // here.
    return ntohs(address.sin_port);
}

void testSleepMillis(int millis) {
    struct timespec wait = {millis / 1000, (millis % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

void testDrain(int descriptor) {
    char bytes[4096];
    // Polling without a wait before each read keeps a blocking descriptor from stalling here; at
    // end of input read gives 0 and the loop ends.
    while (testReadable(descriptor, 0) && ::read(descriptor, bytes, sizeof bytes) > 0) {}
}
