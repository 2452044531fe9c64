// Start-up and the main loop: the program's single thread.
#include "app/main_loop.h"

#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "display/video_setup.h"
#include "platform/platform_clock.h"
#include "platform/platform_console.h"
#include "platform/platform_files.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "report/printer_report.h"

namespace {

constexpr uint8_t ScanF1 = 59, ScanF2 = 60, ScanF3 = 61, ScanF10 = 68;

void handleExtendedKey(uint8_t scanCode) {
    switch (scanCode) {
        case ScanF1: journalEvent(JournalEvent::Page, scanCode); currentPage = 0; drawStandingsPage(); break;
        case ScanF2: journalEvent(JournalEvent::Page, scanCode); currentPage = 1; drawStandingsPage(); break;
        case ScanF3: journalEvent(JournalEvent::Page, scanCode); currentPage = 2; drawStandingsPage(); break;
        case ScanF10: journalEvent(JournalEvent::Print, scanCode); printStandings(); break;
        default: break;  // every other extended key is ignored
    }
}

}  // namespace

KeyResult lastKeyResult = {KeyKind::NoGroup, 0, 0, -1, 0, 0, 0, 0};

void startUp() {
    startFrontEnd();
    setUpVideo();
    // Two scoreboards in one directory would overwrite each other's laps.
    if (lockCurrentDirectory() == LockResult::HeldElsewhere)
        failStartup("lapboard draait al in deze map\n", ExitAlreadyRunning);
    LoadResult result = loadStandings();
    if (result.exitStatus != 0) failStartup(result.message, result.exitStatus);
    openRaceJournal(result.startTimeTaken);
    updateClock();
    drawStandingsPage();
    drawLabels();
}

void handleKey(uint8_t key) {
    if (key == 0) {
        handleExtendedKey(readKey());
    } else {
        lastKeyResult = handleRaceKey(key);
        if (key != '-') drawStandingsPage();
    }
}

void runPass() {
    updateClock();
    drawClock();
    while (keyWaiting()) handleKey(readKey());
    pollPrint();  // moves a report on; F10 never waits for the printer
    finishPass(refreshGrid());
}

void runScoreboard() {
    startUp();
    for (;;) {
        runPass();
        pauseMillis(PassPauseMillis);
    }
}
