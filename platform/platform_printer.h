// The printer device "lpt1": a job is opened, written like a file in binary
// mode, and closed; the delivery then runs on its own while the caller goes on.
//
// On Linux the job goes to the first of printerDevicePaths that opens for
// writing, as raw bytes exactly as written (a parallel printer wants code
// page 437). Otherwise it goes to CUPS's `lp`, found in an absolute entry of
// PATH and spawned by that path, with fixed arguments and no shell: the
// bytes, converted from code page 437 to UTF-8, reach its standard input,
// and `lp` is told they are UTF-8 text. A delivery that has not ended
// PrinterTimeoutSeconds after the close is abandoned (a spooler still
// running is killed).
#pragma once

constexpr int PrinterTimeoutSeconds = 5;

constexpr int PrinterAbsent = -1;  // printerOpen(): no device and no lp
constexpr int PrinterBusy = -2;    // printerOpen(): the previous job is still being delivered

// The device nodes tried in order; tests point them at files of their own.
constexpr int PrinterDeviceCount = 2;
extern const char* printerDevicePaths[PrinterDeviceCount];

// Starts collecting a job. Returns its handle (0 or more), PrinterAbsent or
// PrinterBusy. Never waits.
int printerOpen();

// Adds the bytes to the open job. Never waits.
void printerWrite(int handle, const char* bytes, int length);

// Ends the job's collection and starts its delivery; returns at once. The
// job's end is learnt through printerPoll().
void printerClose(int handle);

enum class PrinterProgress {
    Idle,      // no job, or its end was already reported
    Busy,      // a job is being delivered
    Printed,   // every byte reached the device, or lp accepted the job
    Failed,    // the device refused a write, or lp could not start or failed
    NoAnswer,  // the delivery had not ended after PrinterTimeoutSeconds
};

// Moves the delivery on without waiting. Reports each job's end once (the
// call after reports Idle). Call it often: the time limit is checked here.
PrinterProgress printerPoll();
