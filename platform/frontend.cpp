// Chooses the front end and keeps what they share: the key buffer, signal
// requests, the pause and the screenshot.
#include "platform/platform_console.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string_view>
#include <unistd.h>

#include "platform/frontend_internal.h"
#include "platform/platform_process.h"
#include "platform/png_writer.h"
#include "platform/vga_adapter.h"

namespace {

enum class FrontEnd { Window, Terminal, Headless };
FrontEnd frontEnd = FrontEnd::Headless;

// The console's type-ahead buffer.
constexpr int KeyBufferSize = 4096;
uint8_t keyBuffer[KeyBufferSize];
int keyHead = 0, keyTail = 0;

volatile sig_atomic_t endSignal = 0;
int requestedEnd = NoEndPending;
volatile sig_atomic_t screenshotSignals = 0;
sig_atomic_t screenshotsTaken = 0;

void onEndSignal(int signal) { endSignal = signal; }
void onScreenshotSignal(int) { screenshotSignals = screenshotSignals + 1; }

bool graphicalDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// The wait also wakes for this descriptor (the stations' endpoint).
int watchedDescriptor = -1;

// When the pause begun last ends, on the monotonic clock.
struct timespec pauseEnd = {0, 0};

// A lone 0 is an extended key whose scan code has not arrived yet.
bool wholeKeyBuffered() {
    if (keyHead == keyTail) return false;
    return keyBuffer[keyHead] != 0 || (keyHead + 1) % KeyBufferSize != keyTail;
}

// An end signal becomes a request like any other: the loop carries it out.
void noteEndSignal() {
    int signal = pendingEndSignal();
    if (signal != 0) requestEnd(signal == SIGINT ? ExitBreak : 128 + signal);
}

void carryOutSignals() {
    noteEndSignal();
    if (takeScreenshotRequest()) writeScreenshot();
}

}  // namespace

void pushKey(uint8_t key) {
    int next = (keyTail + 1) % KeyBufferSize;
    if (next == keyHead) return;  // a full buffer drops the key, as a PC's beeps
    keyBuffer[keyTail] = key;
    keyTail = next;
}

void pushExtendedKey(uint8_t scanCode) {
    // Both bytes or neither, so a 0 is always followed by its scan code.
    if ((keyTail + 2) % KeyBufferSize == keyHead || (keyTail + 1) % KeyBufferSize == keyHead) return;
    pushKey(0);
    pushKey(scanCode);
}

bool keyBuffered() { return keyHead != keyTail; }

uint8_t popKey() {
    if (keyHead == keyTail) return 0;
    uint8_t key = keyBuffer[keyHead];
    keyHead = (keyHead + 1) % KeyBufferSize;
    return key;
}

void installSignalRequests() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = onScreenshotSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    // A printer spooler that quits early must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
}

int pendingEndSignal() { return endSignal; }

void requestEnd(int status) {
    if (requestedEnd == NoEndPending) requestedEnd = status;
}

bool endRequested() {
    noteEndSignal();
    return requestedEnd != NoEndPending;
}

int pendingEnd() {
    noteEndSignal();
    return requestedEnd;
}

void endFrontEnd(int status) {
    if (frontEnd == FrontEnd::Window) windowEnd(status);
    if (frontEnd == FrontEnd::Terminal) terminalEnd(status);
    endProcess(status);
}

void ringBell() {
    if (frontEnd == FrontEnd::Terminal) terminalRingBell();
}

bool takeScreenshotRequest() {
    if (screenshotsTaken == screenshotSignals) return false;
    screenshotsTaken = screenshotSignals;
    return true;
}

void writeScreenshot() {
    const uint8_t* pixels = linearWindow();
    if (pixels == nullptr) return;
    uint8_t palette[256][3];
    for (int i = 0; i < 256; i++) paletteColor(i, palette[i]);
    writePalettePng("kavrol.png", pixels, 320, 200, palette);
}

void startFrontEnd() {
    installSignalRequests();
    const char* chosen = std::getenv("LAPBOARD_FRONTEND");
    std::string_view choice = chosen ? chosen : "";
    // A front end asked for that cannot start gives way to the usual choice.
    if (choice == "headless") {
        frontEnd = FrontEnd::Headless;
    } else if (choice == "terminal" && terminalStart()) {
        frontEnd = FrontEnd::Terminal;
    } else if (choice == "window" && windowStart()) {
        frontEnd = FrontEnd::Window;
    } else if (choice != "window" && graphicalDisplay() && windowStart()) {
        frontEnd = FrontEnd::Window;
    } else if (choice != "terminal" && isatty(0) && isatty(1) && terminalStart()) {
        frontEnd = FrontEnd::Terminal;
    } else {
        frontEnd = FrontEnd::Headless;
    }
    if (frontEnd == FrontEnd::Headless) headlessStart();
}

bool keyWaiting() {
    carryOutSignals();
    // After an end nothing more is read; keys that came before it still count.
    if (wholeKeyBuffered() || endRequested()) return wholeKeyBuffered();
    switch (frontEnd) {
        case FrontEnd::Window: windowKeyWaiting(); break;
        case FrontEnd::Terminal: terminalKeyWaiting(); break;
        case FrontEnd::Headless: headlessKeyWaiting(); break;
    }
    carryOutSignals();
    return wholeKeyBuffered();
}

uint8_t readKey() {
    while (!keyBuffered()) {
        if (endRequested()) return 0;
        if (frontEnd == FrontEnd::Headless) return headlessReadKeyBlocking();
        if (!keyWaiting()) {
            struct timespec tick = {0, 10 * 1000000L};
            nanosleep(&tick, nullptr);
        }
    }
    return popKey();
}

void beginPause(int millis) {
    clock_gettime(CLOCK_MONOTONIC, &pauseEnd);
    long nanos = pauseEnd.tv_nsec + (millis % 1000) * 1000000L;
    pauseEnd.tv_sec += millis / 1000 + nanos / 1000000000L;
    pauseEnd.tv_nsec = nanos % 1000000000L;
}

int pauseMillisLeft() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (static_cast<long long>(pauseEnd.tv_sec) - now.tv_sec) * 1000000000LL +
                     (pauseEnd.tv_nsec - now.tv_nsec);
    if (left <= 0) return 0;
    return static_cast<int>((left + 999999) / 1000000);  // a wait never ends early
}

void wakeOnDescriptor(int descriptor) { watchedDescriptor = descriptor; }

int wakeDescriptor() { return watchedDescriptor; }

bool wakeDescriptorReadable() {
    if (watchedDescriptor < 0) return false;
    struct pollfd p = {watchedDescriptor, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool waitForKeyOrPauseEnd() {
    for (;;) {
        if (keyWaiting()) return true;
        if (endRequested()) return false;
        if (wakeDescriptorReadable()) return true;
        int left = pauseMillisLeft();
        if (left == 0) return false;
        switch (frontEnd) {
            case FrontEnd::Window: windowWait(left); break;
            case FrontEnd::Terminal: terminalWait(left); break;
            case FrontEnd::Headless: headlessWait(left); break;
        }
    }
}

void finishPass(const ConsolePicture& picture) {
    switch (frontEnd) {
        case FrontEnd::Window: windowFinishPass(picture); break;
        case FrontEnd::Terminal: terminalFinishPass(picture); break;
        case FrontEnd::Headless: headlessFinishPass(picture); break;
    }
}

void failStartup(const char* message, int status) {
    switch (frontEnd) {
        case FrontEnd::Window: windowFailStartup(message, status);
        case FrontEnd::Terminal: terminalFailStartup(message, status);
        case FrontEnd::Headless: break;
    }
    writeStandardOutput(message);
    endProcess(status);
}
