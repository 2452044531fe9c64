// The headless front end: keys are the bytes of standard input, exactly as
// the DOS console delivers them; nothing is drawn. SIGUSR1 writes the board
// as "kavrol.png". The end of input asks for an end after the pass in hand.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/frontend_internal.h"

namespace {

bool inputEnded = false;

// Moves what standard input holds into the key buffer; waits up to
// `timeoutMillis` for the first byte (-1: as long as it takes), or, when
// `alsoWake`, until the wait's descriptor is readable.
void readInput(int timeoutMillis, bool alsoWake = false) {
    if (inputEnded) return;
    struct pollfd p[2] = {{0, POLLIN, 0}, {wakeDescriptor(), POLLIN, 0}};
    int ready = ::poll(p, alsoWake && p[1].fd >= 0 ? 2 : 1, timeoutMillis);
    if (ready < 0 && errno == EINTR) return;
    if (ready <= 0) {
        if (ready < 0) inputEnded = true;
        return;
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return;
    uint8_t bytes[512];
    ssize_t n = ::read(0, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        inputEnded = true;
        return;
    }
    for (ssize_t i = 0; i < n; i++) pushKey(bytes[i]);
}

}  // namespace

void headlessStart() {}

bool headlessKeyWaiting() {
    readInput(0);
    return keyBuffered();
}

void headlessWait(int millis) {
    if (!inputEnded) {
        readInput(millis, true);
        return;
    }
    // Input has ended: only the wait's descriptor and its time can wake it.
    if (wakeDescriptor() >= 0) {
        struct pollfd p = {wakeDescriptor(), POLLIN, 0};
        ::poll(&p, 1, millis);
        return;
    }
    struct timespec wait = {millis / 1000, (millis % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

uint8_t headlessReadKeyBlocking() {
    while (!keyBuffered() && !inputEnded) {
        readInput(-1);
        if (pendingEndSignal()) return 0;
    }
    return popKey();
}

void headlessFinishPass(const ConsolePicture&) {
    // A lone 0 left at the end of input is an extended key that never came.
    if (inputEnded && !keyWaiting()) requestEnd(0);
}
