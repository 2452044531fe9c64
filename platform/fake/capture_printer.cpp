// A capture device standing in for the printer in tests.
#include "platform/fake/capture_printer.h"
#include "platform/platform_printer.h"

bool capturePrinterPresent = true;
std::string capturedJob;
int capturedJobs = 0;
bool captureJobOpen = false;

int printerOpen() {
    if (!capturePrinterPresent || captureJobOpen) return -1;
    capturedJob.clear();
    captureJobOpen = true;
    return 0;
}

void printerWrite(int handle, const char* bytes, int length) {
    if (handle == 0 && captureJobOpen) capturedJob.append(bytes, static_cast<size_t>(length));
}

void printerClose(int handle) {
    if (handle != 0 || !captureJobOpen) return;
    captureJobOpen = false;
    capturedJobs++;
}
