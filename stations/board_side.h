// The main board's side of the counting stations: it accepts stations only
// when started with --stations ADDR:PORT, and only those paired in
// "kavrol.stations" (lapboard-admin station add). Each request is checked
// (signature, challenge, nonce, age, size, rate) before anything in it is
// read; a refused one is answered, counted and changes nothing: a reason's
// refusals are journalled in at most one `refused` line a minute, with
// their count and their distinct peers (race/journal.h), so that a flood
// costs the board neither time nor disk. An accepted request's address
// may use the endpoint's connection slots kept for stations. A station's press
// reaches the journal through race/ like a key of the board's own keyboard,
// and its answer carries the board's verdict and the journal bytes its
// replica lacks, so that whatever a station was told counted is in its
// replica.
//
// Terms (stations/messages.h): every answer carries the board's own term.
// A station's request that names a later term than the race's is
// journalled as that term; from then on, like a board whose journal named
// one at start-up, the board is superseded: it counts no station's press
// (the presses stay at their stations) and its answers name the later term.
//
// What app/ should know comes back as events (stations/events.h): a
// warning, a race that changed, the board superseded.
#pragma once

#include "race/lap_registration.h"
#include "stations/events.h"

// Opens the endpoint at `listen` (ADDR:PORT, "[::1]:PORT" for IPv6) and
// reads the paired stations. False, with the reason in Dutch in `problem`,
// when the address is malformed or cannot be bound, or there is no source
// of randomness for the board's challenge.
bool openBoardSide(const char* listen, char* problem, int capacity, StationEvents& events);

// True between openBoardSide() and closeBoardSide().
bool boardSideOpen();

// The descriptor that wakes the loop's wait for a station's request.
int boardSideDescriptor();

// Once a pass and whenever the wait wakes for the endpoint: at most
// RequestsPerServe waiting requests handled (the rest at the next call, so
// that a flood of requests never holds up the board's own keys), held long
// polls answered when the journal grew or their time ran out, the refusals
// of a reason counted for a minute journalled, "kavrol.stations" read again
// when it changed, a station that fell silent while another counted warned
// about.
// A sync's presses are taken staged (takeStationPress()): its answer waits
// for answerBoardSide(), which the caller calls once it has committed the
// journal (commitJournal()), so that no station is told of a press before
// its line is durable. Returns the requests served.
constexpr int RequestsPerServe = 8;
int serveBoardSide(StationEvents& events);

// After the commit of the presses serveBoardSide() took (`committed`: it
// succeeded): their syncs answered, and held long polls answered when the
// journal grew or their time ran out.
void answerBoardSide(bool committed);

// A key of the board's own keyboard that counted a lap: a station silent
// meanwhile is warned about as when another station counts.
void noteKeyboardLap(const KeyOutcome& outcome);

// The link of each paired station, in the order they were paired, into
// `out` (at most `capacity`); the count. The queue is as the station last
// reported it.
int boardLinkStates(LinkState* out, int capacity);

// At the end: held requests answered, the refusals counted since their
// reason's last line journalled, the endpoint closed, the table wiped.
void closeBoardSide();
