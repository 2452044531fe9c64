// libFuzzer target over the scoreboard's start-up: any bytes as "kavrol.dat"
// go through the load and, when loaded, the journal's replay, the clock,
// every page of the board with its rolls, the keys of every group (laps,
// corrections, the last lap after the end, at figures up to their bounds)
// and the printed report. Bytes after a first NUL are the journal
// "kavrol.log"; without one, no journal.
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
#include "race/journal.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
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
    size_t standingsSize = 0;
    while (standingsSize < size && data[standingsSize] != 0) standingsSize++;
    if (FILE* f = std::fopen(StandingsFileName, "wb")) {
        std::fwrite(data, 1, standingsSize, f);
        std::fclose(f);
    }
    std::remove(JournalFileName);
    if (standingsSize < size) {
        if (FILE* f = std::fopen(JournalFileName, "wb")) {
            std::fwrite(data + standingsSize + 1, 1, size - standingsSize - 1, f);
            std::fclose(f);
        }
    }
    clearGrid();
    currentPage = 0;
    // Any instant from 1970 to far beyond a race; the same for the key times.
    uint64_t seed = 0;
    for (size_t i = 0; i < size && i < 8; i++) seed = seed * 257 + data[i];
    fakeClockMillis = static_cast<int64_t>(seed % 4000000000000ULL);
    LoadResult loaded = loadStandings();
    if (loaded.exitStatus != 0) return 0;
    openRaceJournal(loaded.startTimeTaken);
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
    // Keys at race seconds before the start, in the race, just after the
    // end, after the finish has closed and at the bounds of the clock.
    const int64_t keyTimes[] = {-5, 0, 10, 600, 43195, 43600, 46800, 46801, 2000000000, -2000000000};
    for (int i = 0; i <= groupTable.lastGroup && i < 4; i++) {
        for (int64_t at : keyTimes) {
            fakeClockMillis = raceClock.startInstantMillis + (at + (seed >> (i + 3)) % 7) * 1000;
            if ((seed >> i) & 1) handleRaceKey('-');
            handleRaceKey(groupTable.groups[i].key);
        }
        handleRaceKey('-');
        handleRaceKey(groupTable.groups[i].key);
        drawStandingsPage();
        refreshGrid();
    }
    drawClock();
    closeRaceJournal();
    fakeClockMillis = FakeClockFollowsTimeOfDay;
    return 0;
}
