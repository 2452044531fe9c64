// libFuzzer target over the scoreboard's start-up: any bytes as "kavrol.dat"
// go through the load and, when loaded, the clock, every page of the board
// with its rolls, the keys of every group and the printed report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "display/video_setup.h"
#include "platform/fake/fake_clock.h"
#include "race/lap_registration.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "report/printer_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        // A name of its own: fuzzers of other builds may run at the same time.
        auto dir = std::filesystem::temp_directory_path() / ("lapboard-fuzz-startup-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        setUpVideo();
        ready = true;
    }
    if (FILE* f = std::fopen(StandingsFileName, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    clearGrid();
    currentPage = 0;
    lapStep = +1;
    fakeTimeOfDay = size > 0 ? (data[0] * 997) % 86400 : 0;
    if (loadStandings().exitStatus != 0) return 0;
    updateClock();
    drawStandingsPage();
    drawLabels();
    for (int page = 0; page < 3; page++) {
        currentPage = page;
        drawStandingsPage();
        drawClock();
        for (int pass = 0; pass < 17; pass++) refreshGrid();
    }
    printStandings();
    for (int i = 0; i <= groupTable.lastGroup && i < 4; i++) {
        if (i % 2) enterCorrection();
        applyLapKey(groupTable.groups[i].key);
        drawStandingsPage();
        refreshGrid();
    }
    return 0;
}
