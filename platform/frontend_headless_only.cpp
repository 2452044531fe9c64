// A build without SDL2 and ncurses: the window and the terminal never start,
// so the choice always falls to headless.
#include "platform/frontend_internal.h"
#include "platform/platform_process.h"

bool windowStart() { return false; }
bool windowKeyWaiting() { return false; }
void windowWait(int) {}
void windowFinishPass(const ConsolePicture&) {}
void windowFailStartup(const char*, int status) { endProcess(status); }
void windowEnd(int status) { endProcess(status); }

bool terminalStart() { return false; }
bool terminalKeyWaiting() { return false; }
void terminalWait(int) {}
void terminalFinishPass(const ConsolePicture&) {}
void terminalFailStartup(const char*, int status) { endProcess(status); }
void terminalEnd(int status) { endProcess(status); }
