// The main board's side of the counting stations: it accepts stations only
// when started with --stations ADDR:PORT, and only those paired in
// "kavrol.stations" (lapboard-admin station add). Each request is checked
// (signature, challenge, nonce, age, size, rate) before anything in it is
// read; a refused one is answered, journalled as refused (at most one line
// per reason in 10 s) and changes nothing. A station's press reaches the
// journal through race/ like a key of the board's own keyboard, and its
// answer carries the board's verdict and the journal bytes its replica
// lacks, so that whatever a station was told counted is in its replica.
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

// Opens the endpoint and reads the paired stations. False, with the reason
// in Dutch in `problem`, when the address is malformed or cannot be bound.
bool openStations(char* problem, int capacity);

// Once a pass and whenever the wait wakes for the endpoint: every waiting
// request handled, held long polls answered when the journal grew or their
// time ran out, "kavrol.stations" read again when it changed, a station that
// fell silent while another counted warned about.
void serveStations();

// A key of the board's own keyboard that counted a lap: a station silent
// meanwhile is warned about as when another station counts.
void noteBoardLap(const KeyOutcome& outcome);

// The link lines: one a paired station, "station Jury: verbonden" or "...
// 12 s stil", with its queue as the station last reported it.
void stationLinkLines(char lines[LinkLines][FeedbackLength + 1]);

// At the end: held requests answered, the endpoint closed.
void closeStations();
