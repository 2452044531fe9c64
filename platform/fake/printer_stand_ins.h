// Stand-ins for a printer that hangs, and a look at a spooler's process, for
// the tests of the real printer device.
#pragma once

// Makes a FIFO at `path` and opens its reading end, which the test then never
// reads: the writer can put at most one page (4 KiB) into it. Returns the
// reading end, or -1.
int makeStuckDevice(const char* path);

// Closes the reading end: the printer is gone, and a writer gets EPIPE.
void unplugStuckDevice(int reader);

// Whether a process of that id still exists (a zombie counts).
bool processExists(int pid);
