// The printer report.
#include "report/printer_report.h"

#include <cstdio>

#include "platform/platform_printer.h"
#include "race/race_state.h"

namespace {

void writeText(int device, const char* text, int length) {
    if (length > 0) printerWrite(device, text, length);
}

// h, minutes and seconds of a clock value. A time before the start has one
// minus sign in front ("-00h18'22\""), not one per figure.
int formatClock(char* out, int capacity, int32_t t, const char* after) {
    int64_t a = t < 0 ? -static_cast<int64_t>(t) : t;
    return std::snprintf(out, static_cast<size_t>(capacity), "%s%02lldh%02lld'%02lld\"%s", t < 0 ? "-" : "",
                         static_cast<long long>(a / 3600), static_cast<long long>(a % 3600 / 60),
                         static_cast<long long>(a % 60), after);
}

}  // namespace

PrintStart printStandings() {
    int device = printerOpen();
    if (device == PrinterBusy) return PrintStart::StillPrinting;
    if (device < 0) return PrintStart::NoPrinter;
    char line[1200];
    writeText(device, line, formatClock(line, sizeof line, raceClock.elapsed, "\t"));
    // Before the start the whole race lies ahead, as the board shows it.
    int32_t remaining = raceClock.elapsed < 0 ? RaceLength : raceClock.remaining;
    writeText(device, line, formatClock(line, sizeof line, remaining, "\r\n"));
    static const char Header[] =
        "                name  ###  min  max  gem\r\n"
        "------------------------------------------\r\n";
    writeText(device, Header, sizeof Header - 1);
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        const Group& g = groupTable.groups[i];
        if (g.lastLapMark == 0) continue;
        int n;
        if (!hasAverageLap(g))  // no timed lap (one taken back, or only the jury's): no average
            n = std::snprintf(line, sizeof line, "%20s  %3.3d  %3.3d  %3.3d  ---\r\n", g.name, g.laps,
                              g.fastestLap, g.slowestLap);
        else
            n = std::snprintf(line, sizeof line, "%20s  %3.3d  %3.3d  %3.3d  %3.3lld\r\n", g.name, g.laps,
                              g.fastestLap, g.slowestLap, static_cast<long long>(averageLap(g)));
        writeText(device, line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
    }
    printerClose(device);
    return PrintStart::Started;
}

PrintEnd pollPrint() {
    switch (printerPoll()) {
        case PrinterProgress::Printed: return PrintEnd::Printed;
        case PrinterProgress::Failed: return PrintEnd::Failed;
        case PrinterProgress::NoAnswer: return PrintEnd::NoAnswer;
        case PrinterProgress::Idle:
        case PrinterProgress::Busy: break;
    }
    return PrintEnd::None;
}
