// The main board's counting stations: their events as lines and drawing.
#include "app/station_board.h"

#include <cstdio>

#include "app/operator_feedback.h"
#include "display/scoreboard_layout.h"
#include "race/finish_rule.h"
#include "race/race_record.h"
#include "race/race_state.h"
#include "stations/board_side.h"
#include "stations/station_side.h"

// Answers the counting stations over the endpoint: openStations() splits the listen address, makes
// a challenge for this run and starts listening, and serveStations(), once a pass, takes the
// waiting requests one by one. A sync is checked, its presses go through handleStationPress(), and
// the answer is built from the journal after that, so that it can carry the lines those presses
// added. With nothing to tell, the request is held in the station's link until answerHeldPolls()
// answers it. The links, the keys and the challenge are shared state that lives until
// closeStations().
StationSettings stationSettings = {};

namespace {

StationEvents events;

// Once the finish has closed nobody counts any more: a station's silence is no news.
bool silenceAfterTheFinish(const StationEvent& event) {
    return (event.warning == StationWarning::SilentWhileBoardCounts ||
            event.warning == StationWarning::SilentWhileOtherCounts) &&
           finishClosed(raceClock.raceSeconds);
}

// What the board's side said, in its order; the table emptied for the next call.
void showEvents() {
    for (int i = 0; i < events.count; i++) {
        const StationEvent& event = events.list[i];
        if (event.kind == StationEventKind::RaceChanged) {
            drawStandingsPage();
        } else if (event.kind == StationEventKind::Warning && !silenceAfterTheFinish(event)) {
            char text[256];
            stationWarningText(event, text, sizeof text);
            // The organiser reads these in the log too; a board without stations paired only there.
            if (event.warning == StationWarning::StationsUnreadable || event.warning == StationWarning::PhonesUnreadable ||
                event.warning == StationWarning::BoardKeyUnusable ||
                event.warning == StationWarning::NonePaired || event.warning == StationWarning::Superseded)
                std::fprintf(stderr, "lapboard: %s\n", text);
            if (event.warning != StationWarning::NonePaired) noteStationWarning(event);
        }
    }
    events.count = 0;
}

}  // namespace

bool takeTerm(char* problem, int capacity) {
    if (!takeBoardTerm(stationSettings.takeover, problem, capacity)) return false;
    if (boardSuperseded()) {
        // The journal it was shown names a later term: said in the log and on the screen.
        StationEvent& event = addStationWarning(events, StationWarning::Superseded);
        std::snprintf(event.other, sizeof event.other, "%s", liveRace.term.board);
        showEvents();
    }
    return true;
}

bool openStations(char* problem, int capacity) {
    if (!stationSettings.listen[0]) return true;
    bool opened = openBoardSide(stationSettings.listen, problem, capacity, events);
    showEvents();
    if (!opened) return false;
    wakeOnDescriptor(boardSideDescriptor());
    return true;
}

int serveStations() { return serveBoardSide(events); }

void answerStations(bool committed) {
    answerBoardSide(committed);
    showEvents();
}

void noteBoardLap(const KeyOutcome& outcome) { noteKeyboardLap(outcome); }

void stationLinkLines(char lines[LinkLines][FeedbackLength + 1], uint8_t colors[LinkLines]) {
    LinkState links[LinkLines];
    int count = boardLinkStates(links, LinkLines);
    for (int i = 0; i < LinkLines; i++) {
        lines[i][0] = '\0';
        colors[i] = 0;
        if (i < count) {
            formatLinkLine(lines[i], links[i]);
            colors[i] = linkColor(links[i]);
        }
    }
}

void closeStations() {
    if (!boardSideOpen()) return;
    wakeOnDescriptor(-1);
    closeBoardSide();
}
