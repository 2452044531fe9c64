// A counting station as a program: `lapboard --station URL` in a directory
// of its own. stations/station_side.h does the station's work; here are its
// screen, keys, sound and printer, and its events turned into the
// operator's lines.
#pragma once

#include <cstdint>

// Locks the directory, starts the front end and the station (a failure ends
// the process with its Dutch message and status ExitStationSetup), and
// draws the replica's race. `pairCode` is the code of lapboard-admin
// station add, or nullptr when the directory was paired before.
void startStation(const char* url, const char* pairCode);

// One pass: the clock at the board's, a lapsed correction, the link's
// replies and requests, every waiting key, the printer's poll, the roll
// step and the picture to the front end; without the pause.
void runStationPass();

// While the pause waits: the keys and replies that woke it.
void serveStationWake();

// At the end: the requests dropped, the front end left with `status`.
[[noreturn]] void endStation(int status);

// startStation(), then a pass every 30 ms until the front end asks for an end.
[[noreturn]] void runStation(const char* url, const char* pairCode);

// --takeover, before the board's start-up: kavrol.dat written as the
// replica's replay (a failure ends the process). After the board's
// start-up: the station's own presses that the replica lacks journalled.
void takeOverStation();
void journalTakenOverPresses();
