// A console for in-process tests: keys come from a script the test feeds,
// the pause never waits, and each pass's picture is kept for the test.
#pragma once

#include <cstdint>

#include "platform/platform_console.h"

// Appends key bytes to the script; extended keys as 0 and the scan code.
void feedKeys(const char* bytes, int length);
void feedExtendedKey(uint8_t scanCode);
// Drops whatever the script still holds.
void clearKeyScript();
// Bytes of the script not yet read.
int keysLeft();

extern ConsolePicture fakeShownPicture;  // the latest picture finishPass() received
extern int fakePassesShown;              // finishPass() calls so far
extern int fakePausesBegun;              // beginPause() calls so far
