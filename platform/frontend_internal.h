// What the three front ends share inside platform/: the console's key
// buffer, the pending signals, and the screenshot.
#pragma once

#include <cstdint>

// Appends a key byte; extended keys go in as 0 and the scan code together.
void pushKey(uint8_t key);
void pushExtendedKey(uint8_t scanCode);
bool keyBuffered();
uint8_t popKey();

// PC scan codes of the extended keys the front ends deliver.
enum ScanCode : uint8_t {
    ScanF1 = 59, ScanF10 = 68, ScanHome = 71, ScanUp = 72, ScanPageUp = 73, ScanLeft = 75,
    ScanRight = 77, ScanEnd = 79, ScanDown = 80, ScanPageDown = 81, ScanInsert = 82, ScanDelete = 83
};

constexpr int ExitBreak = 130;  // the break key, as a shell reports Ctrl+C

// Installs the handlers that turn SIGINT, SIGTERM, SIGHUP and SIGUSR1 into
// requests the loop carries out between passes.
void installSignalRequests();
// The signal that asked the process to end, or 0.
int pendingEndSignal();
// True once per SIGUSR1.
bool takeScreenshotRequest();
// Writes the frame buffer as "kavrol.png" in the current directory.
void writeScreenshot();

// Each front end's own operations.
bool windowStart();  // false when no graphical display can be opened
bool windowKeyWaiting();
void windowFinishPass(bool changed);
[[noreturn]] void windowFailStartup(const char* message, int status);
[[noreturn]] void windowEnd(int status);

bool terminalStart();
bool terminalKeyWaiting();
void terminalFinishPass(bool changed);
[[noreturn]] void terminalFailStartup(const char* message, int status);
[[noreturn]] void terminalEnd(int status);

void headlessStart();
bool headlessKeyWaiting();
uint8_t headlessReadKeyBlocking();  // 0 at the end of input
void headlessFinishPass(bool changed);
