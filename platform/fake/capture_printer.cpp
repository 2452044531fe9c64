// A capture device standing in for the printer in tests.
#include "platform/fake/capture_printer.h"

// Collects a print job in memory, with globals that set how the device behaves and show what it
// received. A job runs from printerOpen through printerWrite to printerClose, and printerPoll then
// reports its end.
bool capturePrinterPresent = true;
bool capturePrinterBusy = false;
std::string capturedJob;
int capturedJobs = 0;
bool captureJobOpen = false;
PrinterProgress captureOutcome = PrinterProgress::Printed;

namespace {
// Set by a close and cleared by the poll that reports it, so captureOutcome is returned once per
// job and later polls give Idle.
bool endUnreported = false;
}

const char* printerDevicePaths[PrinterDeviceCount] = {"capture", "capture"};

int printerOpen() {
    if (!capturePrinterPresent) return PrinterAbsent;
    if (capturePrinterBusy || captureJobOpen) return PrinterBusy;
    // The previous job's text stays readable until this next successful open.
    capturedJob.clear();
    captureJobOpen = true;
    return 0;
}

void printerWrite(int handle, const char* bytes, int length) {
    if (handle == 0 && captureJobOpen && length > 0) capturedJob.append(bytes, static_cast<size_t>(length));
}

void printerClose(int handle) {
    if (handle != 0 || !captureJobOpen) return;
    captureJobOpen = false;
    capturedJobs++;
    endUnreported = true;
}

PrinterProgress printerPoll() {
    if (capturePrinterBusy || captureJobOpen) return PrinterProgress::Busy;
    if (!endUnreported) return PrinterProgress::Idle;
    endUnreported = false;
    return captureOutcome;
}
