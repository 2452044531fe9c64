// A counting station's side: `lapboard --station URL` in a directory of
// its own.
//
// Its operator presses the same team keys and "-" as at the main board.
// Every press is first appended to the press log "kavrol.queue" and flushed
// (stations/press_queue.h), then sent to the main board, and resent until
// the board has journalled it (the board counts each press id, the
// station's name, run and sequence number, once). A press carries its stamp
// on this boot's monotonic clock, the same in every resend, and the board
// maps it to its own clock by the offset it estimates from their exchanges
// (stations/clock_sync.h), so that neither the clocks' disagreement nor a
// request's time on the way moves it.
//
// The station holds the latest term of the main board it has seen, in
// "kavrol.term" (stations/terms.h), and sends it with every sync. An
// answer of a board of an earlier term is refused: no journal bytes, no
// verdict, only the operator's line. A board's answer that names a later
// term (its own, or the one that superseded it) makes that term the
// station's, kept before anything of the answer is taken.
//
// The board's journal comes back with every answer and is kept in the
// replica "kavrol.log" (stations/replica.h), flushed before the presses it
// acknowledges count as done; the station's race (liveRace) is the replay
// of that replica. `lapboard --takeover` turns the directory into the
// race's: the replica becomes the journal.
//
// What the operator should learn comes back as events (stations/events.h):
// the board's verdict, the correction's steps, warnings, a race that
// changed, a replica that cannot be set aside.
#pragma once

#include <cstdint>

#include "stations/events.h"

// Who this station is: the pairing code given now (lapboard-admin station
// add), or nullptr for the press log and the key stored at an earlier
// start. False, with the reason in Dutch and ending in a line feed in
// `problem`, when the directory is the race's own, the code or the files
// are bad, or the directory is another station's.
bool setUpStation(const char* pairCode, char* problem, int capacity);

// After setUpStation(): the client for the board at `url` started, the
// replica opened and replayed into liveRace; a torn last line that
// setUpStation() cut off the press log is told as a QueueTailCut warning. False, with the reason as
// above, for a URL the client does not take.
bool startStationSide(const char* url, char* problem, int capacity, StationEvents& events);

// The descriptor that wakes the loop's wait for the board's reply.
int stationSideDescriptor();

// A character key of the station's operator: "-" arms a correction (a
// second "-", or Esc, cancels it); any other key is a press, kept in the
// press log and sent at once, an undo press when a correction was armed.
// A press the press log does not take (a full disk) is neither kept nor
// sent: a QueueNotWritten warning says so. A press is numbered above the
// press log's last and above the highest number the board holds of this
// run (the replica's, and its answers' `acked`).
void stationKey(uint8_t key, StationEvents& events);

// Once a pass: an armed correction that lapsed.
void lapseStationCorrection(StationEvents& events);

// The network's work, without waiting: the board's replies taken, the
// requests due sent (the board's challenge, the presses not yet journalled,
// the long poll).
void pumpStation(StationEvents& events);

// The board's clock minus the station's, as its latest answer told it.
int64_t boardClockOffset();

// The link to the board, with the presses still to be journalled.
LinkState stationLinkState();

// The requests in flight dropped and the connections closed.
void stopStationSide();

// --takeover, before the board's start-up: kavrol.dat written as the
// replica's replay. False, with the reason in Dutch, when this directory
// holds no station's replica.
bool prepareTakeover(char* problem, int capacity);

// At the board's start-up, once the journal is open: the term this board
// counts in (race/lap_registration.h's setBoardTerm()). In a directory that
// was never a station's, the first board's; in a station's directory taken
// over, the term kavrol.term holds with this station's name. With
// `takeover`, a station that is not the board of the race's latest term
// begins a new one, one past the latest it knows (kavrol.term's, the
// replica's): kept in kavrol.term, then journalled. A term kept but missing
// from the journal is journalled. False, with the reason in Dutch ending in
// a line feed in `problem`, for a kavrol.term that holds no term or a new
// term that cannot be kept.
bool takeBoardTerm(bool takeover, char* problem, int capacity);

// After the board's start-up on a directory taken over: the station's own
// presses that the replica lacks are journalled as its presses.
void journalQueuedPresses();
