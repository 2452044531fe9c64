// What the three front ends share inside platform/: the console's key
// buffer, the pending signals, the screenshot and the way out.
#pragma once

#include <cstdint>

#include "platform/platform_console.h"

// Appends a key byte; extended keys go in as 0 and the scan code together.
void pushKey(uint8_t key);
void pushExtendedKey(uint8_t scanCode);
bool keyBuffered();
uint8_t popKey();

constexpr int ExitBreak = 130;  // the break key, as a shell reports Ctrl+C

// Installs the handlers that turn SIGINT, SIGTERM, SIGHUP and SIGUSR1 into
// requests the loop carries out between passes.
void installSignalRequests();
// The signal that asked the process to end, or 0.
int pendingEndSignal();
// Records an end with `status` for the loop to carry out; the first holds.
void requestEnd(int status);
// Whether an end has been asked for (by a front end or a signal).
bool endRequested();
// True once per SIGUSR1.
bool takeScreenshotRequest();
// Writes the frame buffer as "kavrol.png" in the current directory.
void writeScreenshot();
// Milliseconds left of the pause begun by beginPause(); 0 once it is over.
int pauseMillisLeft();
// The descriptor the wait also watches, or -1; and whether it is readable now.
int wakeDescriptor();
bool wakeDescriptorReadable();

// Each front end's own operations. The *Wait operations block for at most
// `millis` until input may be there; they need not read it.
bool windowStart();  // false when no graphical display can be opened
bool windowKeyWaiting();
void windowWait(int millis);
void windowFinishPass(const ConsolePicture& picture);
[[noreturn]] void windowFailStartup(const char* message, int status);
[[noreturn]] void windowEnd(int status);

bool terminalStart();
bool terminalKeyWaiting();
void terminalWait(int millis);
void terminalFinishPass(const ConsolePicture& picture);
void terminalRingBell();  // a beep() at the end of the pass
[[noreturn]] void terminalFailStartup(const char* message, int status);
[[noreturn]] void terminalEnd(int status);

void headlessStart();
bool headlessKeyWaiting();
void headlessWait(int millis);
uint8_t headlessReadKeyBlocking();  // 0 at the end of input
void headlessFinishPass(const ConsolePicture& picture);
