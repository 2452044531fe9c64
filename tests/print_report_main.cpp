// Prints the report of the "kavrol.dat" in the current directory through the
// real printer device, as F10 does, and waits for its end; for the test with
// a real CUPS server. Exits 0 when printed, 3 without a printer, 4 when the
// printer refused it, 5 when it did not answer.
#include <chrono>
#include <cstdio>
#include <thread>

#include "race/race_state.h"
#include "race/standings_file.h"
#include "report/printer_report.h"

int main() {
    LoadResult result = loadStandings();
    if (result.exitStatus != 0) {
        std::fputs(result.message, stdout);
        return result.exitStatus;
    }
    updateClock();
    if (printStandings() != PrintStart::Started) {
        std::puts("no printer");
        return 3;
    }
    // The printer gives up by itself after its time limit.
    for (;;) {
        switch (pollPrint()) {
            case PrintEnd::Printed: return 0;
            case PrintEnd::Failed: std::puts("the printer refused the report"); return 4;
            case PrintEnd::NoAnswer: std::puts("the printer did not answer"); return 5;
            case PrintEnd::None: break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
