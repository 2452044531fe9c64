// The main board's counting stations, as the scoreboard's loop runs them:
// the board's side in stations/board_side.h does the work; here its events
// become the operator's lines, standard error and drawing.
#pragma once

#include "platform/platform_console.h"
#include "race/lap_registration.h"

// Where the board listens, as given on the command line; "" for no stations.
struct StationSettings {
    char listen[80];      // ADDR:PORT
    bool takeover;        // --takeover: this directory was a station's
};
extern StationSettings stationSettings;

// The exit status of a station set-up that cannot go on (a bad pairing, no
// replica to take over, an address that cannot be bound).
constexpr int ExitStationSetup = 69;

// At start-up, once the journal is open: the term this board counts in
// (stations/station_side.h's takeBoardTerm(), with --takeover's new term),
// and when the journal names a later one, the line that says this board
// counts no more, on the screen and standard error. False, with the reason
// in Dutch ending in a line feed, when the term cannot be taken.
bool takeTerm(char* problem, int capacity);

// Opens the endpoint and reads the paired stations, when --stations was
// given. False, with the reason in Dutch in `problem`, when the address is
// malformed or cannot be bound.
bool openStations(char* problem, int capacity);

// Once a pass and whenever the wait wakes for the endpoint (serveBoardSide()):
// the stations' presses taken, staged for the pass's commit. Returns the
// requests served.
int serveStations();

// After the pass's commit (`committed`: it succeeded): the stations answered
// (answerBoardSide()) and what their presses did shown.
void answerStations(bool committed);

// A key of the board's own keyboard that counted a lap: a station silent
// meanwhile is warned about as when another station counts.
void noteBoardLap(const KeyOutcome& outcome);

// The link lines: one a paired station, "station Noord: verbonden" or "...
// 12 s stil", with its queue as the station last reported it.
// Each in its colour (linkColor()).
void stationLinkLines(char lines[LinkLines][FeedbackLength + 1], uint8_t colors[LinkLines]);

// At the end: held requests answered, the endpoint closed.
void closeStations();
