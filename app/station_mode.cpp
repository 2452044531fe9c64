// A counting station as a program: screen, keys, sound and the printer.
#include "app/station_mode.h"

#include <cstdio>
#include <string>

#include "app/main_loop.h"
#include "app/operator_feedback.h"
#include "app/station_board.h"
#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "display/video_setup.h"
#include "platform/platform_clock.h"
#include "platform/platform_console.h"
#include "platform/platform_files.h"
#include "platform/sound.h"
#include "race/standings_file.h"
#include "report/printer_report.h"
#include "stations/station_side.h"

namespace {

// Runs a counting station as one loop: each pass sets the clock to the board's time, lets the
// station side fill one shared event table, shows and empties that table, takes the waiting keys
// and hands a picture to the front end. Between passes a key or a reply cuts the wait short and is
// served without a new picture. An asked end and a stuck replica both take the descriptor out of
// the wait before the station side stops. The last two functions serve a board that takes over a
// station's directory.
ConsolePicture picture;
bool soundDevice = false;
// Whoever lets the station side write in here must call showEvents() afterwards, or those lines
// and tones wait for a later call.
StationEvents events;

// What the press log could not do is read in the station's log too.
void logQueueWarning(const StationEvent& event) {
    StationWarning w = event.warning;
    if (w != StationWarning::QueueFull && w != StationWarning::QueueNotWritten && w != StationWarning::QueueTailCut &&
        w != StationWarning::QueueTailNotCut)
        return;
    char text[256];
    stationWarningText(event, text, sizeof text);
    std::fprintf(stderr, "lapboard: %s\n", text);
}

// The station's events, in their order, as lines, tones and drawing; the
// table emptied for the next call.
void showEvents() {
    for (int i = 0; i < events.count; i++) {
        const StationEvent& event = events.list[i];
        SoundCue cue;
        switch (event.kind) {
            case StationEventKind::Verdict:
                noteKeyOutcome(event.outcome);
                // cue starts without a value, so it is read only where the choosing function
                // returned true.
                if (cueForKey(event.outcome, &cue)) {
                    playCue(cue);
                    // Of the key outcomes only a verdict that counted nothing rings the bell; a
                    // correction plays its cue alone.
                    if (cue == SoundCue::NothingCounted && !soundMuted()) ringBell();
                }
                break;
            case StationEventKind::Correction:
                noteKeyOutcome(event.outcome);
                if (cueForKey(event.outcome, &cue)) playCue(cue);
                break;
            case StationEventKind::CorrectionLapsed:
                noteCorrectionLapsed();
                playCue(SoundCue::CorrectionLapsed);
                break;
            case StationEventKind::Warning:
                noteStationWarning(event);
                if (cueForStationWarning(event, &cue)) {
                    playCue(cue);
                    if (!soundMuted()) ringBell();
                }
                logQueueWarning(event);
                break;
            case StationEventKind::RaceChanged: drawStandingsPage(); break;
            case StationEventKind::ReplicaStuck: {
                // Bytes of another journal must not follow the old ones: the station stops.
                wakeOnDescriptor(-1);
                stopStationSide();
                std::string message = std::string("het bord geeft een ander logboek, maar kavrol.log kan niet opzij gezet "
                                                  "worden als ") +
                                      event.text + "; de telpost stopt (de drukken blijven in kavrol.queue)\n";
                // This ends the process, so events behind this one in the table are not shown.
                failStartup(message.c_str(), ExitStationSetup);
            }
        }
    }
    events.count = 0;
}

// Pages count from 0, so F3 sets 2. None of these keys reaches stationKey(), so they cannot count
// a lap.
void extendedKey(uint8_t scanCode) {
    switch (scanCode) {
        case ScanF1: currentPage = 0; drawStandingsPage(); break;
        case ScanF2: currentPage = 1; drawStandingsPage(); break;
        case ScanF3: currentPage = 2; drawStandingsPage(); break;
        case ScanF9: noteMute(toggleMute(), soundDevice); break;
        case ScanF10: notePrintStart(printStandings()); break;
        default: break;
    }
}

void handleWaitingKeys() {
    while (keyWaiting()) {
        uint8_t key = readKey();
        // A zero byte announces an extended key whose scan code is the next byte. Both are read in
        // the same turn, or the scan code would be taken for a race key.
        if (key == 0) {
            extendedKey(readKey());
        } else {
            stationKey(key, events);
            // Shown after each key, so that a burst does not pile up in the table and one key's
            // tone and line come before the next key is handled.
            showEvents();
        }
    }
}

// Returns only when no end is pending, as endStation() does not return.
void endWhenAsked() {
    int status = pendingEnd();
    if (status != NoEndPending) endStation(status);
}

void fail(const char* message) { failStartup(message, ExitStationSetup); }

}  // namespace

void startStation(const char* url, const char* pairCode) {
    LockResult lock = lockCurrentDirectory();
    startFrontEnd();
    setUpVideo();
    // The lock is tried first but judged only here, with the front end and video set up. Only
    // HeldElsewhere stops the start; another result goes on.
    if (lock == LockResult::HeldElsewhere) failStartup("lapboard draait al in deze map\n", ExitAlreadyRunning);
    char problem[512];
    if (!setUpStation(pairCode, problem, sizeof problem)) fail(problem);
    // startStationSide() reports its findings in this table, so it must be empty before that call
    // and not be cleared after it.
    events.count = 0;
    if (!startStationSide(url, problem, sizeof problem, events)) fail(problem);
    wakeOnDescriptor(stationSideDescriptor());
    // What the start found (a torn press log cut) is the operator's first line.
    clearFeedback();
    showEvents();
    updateClock();
    drawStandingsPage();
    drawLabels();
}

void runStationPass() {
    // The offset is in milliseconds on top of the station's own clock: 10000 with an offset of
    // -250 shows 9750.
    updateClockAt(clockMillis() + boardClockOffset());
    lapseStationCorrection(events);
    pumpStation(events);
    showEvents();
    drawClock();
    handleWaitingKeys();
    notePrintEnd(pollPrint());
    // The picture points into the frame buffer and holds no copy; without a buffer the pointer is
    // null.
    picture.frame = frameBuffer ? &(*frameBuffer)[0][0] : nullptr;
    picture.changed = refreshGrid();
    boardAsShown(picture.chars, picture.colors);
    fillFeedback(picture, currentPage, false, soundMuted());
    char links[LinkLines][FeedbackLength + 1] = {};
    uint8_t linkColors[LinkLines] = {};
    LinkState link = stationLinkState();
    formatLinkLine(links[0], link);
    linkColors[0] = linkColor(link);
    putLinkLines(picture, links, linkColors);
    finishPass(picture);
}

void serveStationWake() {
    updateClockAt(clockMillis() + boardClockOffset());
    // Keys go before the link here, the other way round from a full pass, so a press that ended
    // the wait is taken before the link is served.
    handleWaitingKeys();
    pumpStation(events);
    showEvents();
}

void endStation(int status) {
    wakeOnDescriptor(-1);
    stopStationSide();
    endFrontEnd(status);
}

void runStation(const char* url, const char* pairCode) {
    startStation(url, pairCode);
    // The flag is false in the first round only, so startSound() runs once; until then F9 is
    // reported with soundDevice false.
    for (bool soundLookedFor = false;; soundLookedFor = true) {
        runStationPass();
        endWhenAsked();
        // As on the main board: the sound device once the first board is up.
        if (!soundLookedFor) soundDevice = startSound();
        beginPause(PassPauseMillis);
        // A key or the board's reply wakes the wait.
        while (waitForKeyOrPauseEnd()) serveStationWake();
        // Asked again after the wait, so that an end requested during the pause does not cost
        // another pass.
        endWhenAsked();
    }
}

// Without the takeover setting this and journalTakenOverPresses() do nothing, so a board's start
// can call both regardless.
void takeOverStation() {
    char problem[256];
    if (stationSettings.takeover && !prepareTakeover(problem, sizeof problem)) failStartup(problem, ExitStationSetup);
}

void journalTakenOverPresses() {
    if (stationSettings.takeover) journalQueuedPresses();
}
