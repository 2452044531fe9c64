// Start-up and the main loop: the program's single thread.
#include "app/main_loop.h"

#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "display/video_setup.h"
#include "platform/platform_clock.h"
#include "platform/platform_console.h"
#include "platform/platform_files.h"
#include "race/lap_registration.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "report/printer_report.h"

namespace {

// What the front end shows, filled at the end of each pass.
ConsolePicture picture;

void handleExtendedKey(uint8_t scanCode) {
    switch (scanCode) {
        case ScanF1: currentPage = 0; drawStandingsPage(); break;
        case ScanF2: currentPage = 1; drawStandingsPage(); break;
        case ScanF3: currentPage = 2; drawStandingsPage(); break;
        case ScanF10: printStandings(); break;
        default: break;  // every other extended key is ignored
    }
}

void handleWaitingKeys() {
    while (keyWaiting()) handleKey(readKey());
}

// The operator's lines, from what the keys did; the front end shows them
// beside the board. Nothing fills them yet.
void fillFeedback(ConsolePicture& shown) { shown.feedbackChanged = false; }

void fillPicture(bool changed) {
    static_assert(PictureRows == GridRows && PictureColumns == BoardColumns, "the picture is the board");
    static_assert(PictureWidth == ScreenWidth && PictureHeight == ScreenHeight, "the picture is the frame");
    picture.frame = frameBuffer ? &(*frameBuffer)[0][0] : nullptr;
    picture.changed = changed;
    boardAsShown(picture.chars, picture.colors);
    fillFeedback(picture);
}

}  // namespace

void startUp() {
    startFrontEnd();
    setUpVideo();
    // Two scoreboards in one directory would overwrite each other's laps.
    if (lockCurrentDirectory() == LockResult::HeldElsewhere)
        failStartup("lapboard draait al in deze map\n", ExitAlreadyRunning);
    LoadResult result = loadStandings();
    if (result.exitStatus != 0) failStartup(result.message, result.exitStatus);
    updateClock();
    drawStandingsPage();
    drawLabels();
}

void handleKey(uint8_t key) {
    if (key == 0) {
        handleExtendedKey(readKey());
    } else if (key == '-') {
        enterCorrection();
    } else {
        applyLapKey(key);
        drawStandingsPage();
    }
}

void runPass() {
    updateClock();
    drawClock();
    handleWaitingKeys();
    fillPicture(refreshGrid());
    finishPass(picture);
}

void runScoreboard() {
    startUp();
    for (;;) {
        runPass();
        // A key is handled as it arrives, timed by the clock of its arrival;
        // the roll waits for the next pass.
        beginPause(PassPauseMillis);
        while (waitForKeyOrPauseEnd()) {
            updateClock();
            handleWaitingKeys();
        }
    }
}
