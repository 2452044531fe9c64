// Standard output and the end of the process.
#pragma once

// Writes the text, unchanged, to standard output and flushes it.
void writeStandardOutput(const char* text);

// Ends the process with the status. Open files are closed by the system.
[[noreturn]] void endProcess(int status);
