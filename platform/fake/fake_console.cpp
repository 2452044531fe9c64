// The console for in-process tests: a key script, a pause that returns at
// once, and the pictures kept. A start-up failure prints its message on
// standard error (where a death test looks) and ends with its status; so
// does an end fed to the script, through endFrontEnd().
#include "platform/fake/fake_console.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_process.h"

ConsolePicture fakeShownPicture = {};
int fakePassesShown = 0;
int fakePausesBegun = 0;
int fakeBellsRung = 0;

namespace {

constexpr int ScriptSize = 65536;
uint8_t script[ScriptSize];
int scriptRead = 0, scriptLength = 0;
// Where the fed end lies in the script, and its status.
int endAt = -1;
int endStatus = NoEndPending;

bool endReached() { return endAt >= 0 && scriptRead >= endAt; }

}  // namespace

void feedKeys(const char* bytes, int length) {
    for (int i = 0; i < length && scriptLength < ScriptSize; i++) script[scriptLength++] = static_cast<uint8_t>(bytes[i]);
}

void feedExtendedKey(uint8_t scanCode) {
    const char bytes[2] = {0, static_cast<char>(scanCode)};
    feedKeys(bytes, 2);
}

void feedEnd(int status) {
    if (endAt >= 0) return;  // the first end holds
    endAt = scriptLength;
    endStatus = status;
}

void clearKeyScript() {
    scriptRead = scriptLength = 0;
    endAt = -1;
    endStatus = NoEndPending;
}

int keysLeft() { return scriptLength - scriptRead; }

void startFrontEnd() {}

bool keyWaiting() {
    if (scriptRead == scriptLength || endReached()) return false;
    // A lone 0 waits for its scan code, as on the real consoles.
    return script[scriptRead] != 0 || scriptRead + 1 < scriptLength;
}

uint8_t readKey() { return scriptRead < scriptLength ? script[scriptRead++] : 0; }

void beginPause(int) { fakePausesBegun++; }

bool waitForKeyOrPauseEnd() { return false; }

void wakeOnDescriptor(int) {}

void finishPass(const ConsolePicture& picture) {
    std::memcpy(&fakeShownPicture, &picture, sizeof picture);
    fakePassesShown++;
}

void ringBell() { fakeBellsRung++; }

int pendingEnd() { return endReached() ? endStatus : NoEndPending; }

void endFrontEnd(int status) { endProcess(status); }

void failStartup(const char* message, int status) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    endProcess(status);
}
