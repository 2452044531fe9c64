// A printer for tests: it captures the bytes of each job.
#pragma once

#include <string>

extern bool capturePrinterPresent;  // false: printerOpen() fails
extern std::string capturedJob;     // the bytes of the latest job
extern int capturedJobs;            // completed jobs (closes)
extern bool captureJobOpen;
