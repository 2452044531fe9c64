// A printer for tests: it captures the bytes of each job at once.
#pragma once

#include <string>

#include "platform/platform_printer.h"

extern bool capturePrinterPresent;  // false: printerOpen() reports PrinterAbsent
extern bool capturePrinterBusy;     // true: printerOpen() reports PrinterBusy
extern std::string capturedJob;     // the bytes of the latest job
extern int capturedJobs;            // completed jobs (closes)
extern bool captureJobOpen;
// What printerPoll() reports once after each close; Printed unless a test says otherwise.
extern PrinterProgress captureOutcome;
