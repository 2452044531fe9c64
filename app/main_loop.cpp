// Start-up and the main loop: the program's single thread.
#include "app/main_loop.h"

#include <cstdio>
#include <cstring>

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

// What the front end shows, filled at the end of each pass.
ConsolePicture picture;

// Automatic paging (F4): every 10 s the next page that holds groups.
constexpr int AutoPageSeconds = 10;
bool autoPaging = false;
int pageShownAt = 0;  // time of day the page came up

int pagesInUse() { return (groupTable.lastGroup + GroupsPerPage) / GroupsPerPage; }

int secondsSince(int then) { return ((timeOfDay() - then) % SecondsPerDay + SecondsPerDay) % SecondsPerDay; }

void showPage(int page) {
    currentPage = page;
    drawStandingsPage();
    pageShownAt = timeOfDay();
}

void turnPageWhenDue() {
    if (autoPaging && secondsSince(pageShownAt) >= AutoPageSeconds) showPage((currentPage + 1) % pagesInUse());
}

void handleExtendedKey(uint8_t scanCode) {
    switch (scanCode) {
        case ScanF1: journalEvent(JournalEvent::Page, scanCode); autoPaging = false; showPage(0); break;
        case ScanF2: journalEvent(JournalEvent::Page, scanCode); autoPaging = false; showPage(1); break;
        case ScanF3: journalEvent(JournalEvent::Page, scanCode); autoPaging = false; showPage(2); break;
        case ScanF4:
            // With ten groups or fewer there is only the one page to show.
            if (pagesInUse() > 1) autoPaging = !autoPaging;
            pageShownAt = timeOfDay();
            break;
        case ScanF10: journalEvent(JournalEvent::Print, scanCode); printStandings(); break;
        default: break;  // every other extended key is ignored
    }
}

// A character key, and under automatic paging the page of the group it changed.
void handleCharacterKey(uint8_t key) {
    lastKeyResult = handleRaceKey(key);
    if (key == '-') return;
    bool changed = lastKeyResult.kind == KeyKind::Lap || lastKeyResult.kind == KeyKind::Undo;
    int page = lastKeyResult.group / GroupsPerPage;
    if (autoPaging && changed && lastKeyResult.group >= 0 && page != currentPage)
        showPage(page);
    else
        drawStandingsPage();
}

void handleWaitingKeys() {
    while (keyWaiting()) handleKey(readKey());
}

// The operator's lines beside the board: the page shown, and what the keys
// did (filled from the events race/ reports; none yet).
void fillFeedback(ConsolePicture& shown) {
    char status[FeedbackLength + 1];
    int pages = pagesInUse() < 1 ? 1 : pagesInUse();
    if (currentPage >= pages)
        std::snprintf(status, sizeof status, "pagina %d (leeg)", currentPage + 1);
    else
        std::snprintf(status, sizeof status, "pagina %d/%d%s", currentPage + 1, pages,
                      autoPaging ? "  automatisch (F4)" : "");
    shown.feedbackChanged = std::strcmp(status, shown.status) != 0;
    std::memcpy(shown.status, status, sizeof status);
}

void fillPicture(bool changed) {
    static_assert(PictureRows == GridRows && PictureColumns == BoardColumns, "the picture is the board");
    static_assert(PictureWidth == ScreenWidth && PictureHeight == ScreenHeight, "the picture is the frame");
    picture.frame = frameBuffer ? &(*frameBuffer)[0][0] : nullptr;
    picture.changed = changed;
    boardAsShown(picture.chars, picture.colors);
    fillFeedback(picture);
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
        handleCharacterKey(key);
    }
}

void runPass() {
    updateClock();
    turnPageWhenDue();
    drawClock();
    handleWaitingKeys();
    pollPrint();  // moves a report on; F10 never waits for the printer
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
