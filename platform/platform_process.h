// Standard output and the end of the process.
#pragma once

// Writes the text, unchanged, to standard output and flushes it.
void writeStandardOutput(const char* text);

// Flushes standard output and ends the process with the status at once: no
// destructors or exit handlers run (a front end gives its screen back
// before it calls this). Open files are closed by the system.
[[noreturn]] void endProcess(int status);

// The name of the user running the process, for the record of who decided
// ("" when there is none to be found).
void loginName(char* out, int capacity);

// True when standard input is a terminal, where a question can be asked.
bool standardInputIsTerminal();

// This boot of the machine, as the kernel names it (a UUID), into `out`
// (NUL-terminated); "" when unknown. A monotonic clock's readings compare
// only within one boot.
void bootIdentity(char* out, int capacity);
