// Giving up rights the live results never need, as far as Linux allows a
// process without root.
#pragma once

#include <string>

// After this call the process can no longer create, write, truncate, rename
// or remove any file anywhere, nor open outgoing TCP connections (but to
// `connectPort`, when not 0: the publisher's), nor signal processes outside
// itself (Landlock), nor gain rights through exec (no_new_privs). Files it
// already has open are not affected. Returns what was achieved, as text for
// the start-up message; the kernel may support only part of it, or none.
std::string dropWriteRights(int connectPort);

// True when the kernel offers Landlock, the part of dropWriteRights() that
// takes away the file rights.
bool landlockAvailable();

// True when the process runs as root.
bool runningAsRoot();

// Makes `path` the current directory. False when it cannot.
bool enterDirectory(const char* path);

// Lowers the process's scheduling priority by `steps` (nice), so that on a
// busy machine the scoreboard beside it comes first. Returns the new nice value.
int yieldToOthers(int steps);
