// The printer device "lpt1", opened and written like a file in binary mode.
//
// On Linux it is the first of /dev/usb/lp0 and /dev/lp0 that opens for
// writing (raw bytes, as a parallel printer gets them); otherwise CUPS's
// `lp` when it is on the path: the bytes are collected and handed to it on
// standard input at the close, for the default destination, with fixed
// arguments and no shell. Every wait is bounded by PrinterTimeoutSeconds, so
// a stuck printer or spooler never holds the program for long.
#pragma once

constexpr int PrinterTimeoutSeconds = 5;

// Returns a handle, or -1 when there is no printer to write to.
int printerOpen();

// Writes the bytes; failures are not reported.
void printerWrite(int handle, const char* bytes, int length);

// Ends the job: closes the device, or hands the collected bytes to `lp`.
void printerClose(int handle);
