// A counting station: `lapboard --station URL` in a directory of its own.
//
// Its operator presses the same team keys and "-" as at the main board.
// Every press is first appended to the press log "kavrol.queue" and flushed,
// then sent to the main board, and resent until the board has journalled it
// (the board counts each press id, the station's name, run and sequence
// number, once). A press carries its age on this machine's monotonic clock,
// so that the board times it without the clocks agreeing.
//
// The board's journal comes back with every answer and is kept in
// "kavrol.log", flushed before the presses it acknowledges count as done;
// the station's board is the replay of that replica. `lapboard --takeover`
// turns the directory into the race's: the replica becomes the journal.
#pragma once

// The station's life, until the front end asks for an end. `pairCode` is
// the code of lapboard-admin station add, or nullptr when the directory was
// paired before.
[[noreturn]] void runStation(const char* url, const char* pairCode);

// --takeover, before the board's start-up: kavrol.dat written as the
// replica's replay. False, with the reason in Dutch, when this directory
// holds no station's replica.
bool prepareTakeover(char* problem, int capacity);

// After the board's start-up on a directory taken over: the station's own
// presses that the replica lacks are journalled as its presses.
void journalQueuedPresses();
