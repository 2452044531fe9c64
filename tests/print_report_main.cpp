// Prints the report of the "kavrol.dat" in the current directory through the
// real printer device, as F10 does; for the test with a real CUPS server.
#include <cstdio>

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
    printStandings();
    return 0;
}
