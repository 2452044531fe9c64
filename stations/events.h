// What the counting stations tell app/: plain data, each a thing that
// happened, which app/ turns into the operator's lines, tones, drawing and
// standard error, as it does with race/'s KeyOutcome. Nothing here is text
// for the operator, except the problems quoted from elsewhere.
#pragma once

#include <cstdint>

#include "race/journal.h"
#include "race/lap_registration.h"

// A contact this recent counts as a link that stands.
constexpr int64_t ConnectedMillis = 8000;

enum class LinkStatus : uint8_t {
    NeverSeen,  // no contact yet
    Connected,  // one within ConnectedMillis, or a request held open
    Silent,     // the last contact was longer ago
};

// One station's link as the board sees it, or the board's as a station does.
struct LinkState {
    char name[MaxStationNameLength + 1];  // the station's
    LinkStatus status;
    int64_t silentSeconds;  // Silent: whole seconds since the last contact
    int queue;              // presses waiting at the station
};

// The state of a link whose last contact was at `lastContact` (0 for none;
// monotonic ms, as `now`).
LinkState linkStateOf(const char* name, int64_t lastContact, bool held, int64_t now, int queue);

enum class StationWarning : uint8_t {
    StationsUnreadable,      // kavrol.stations could not be read; `text` is the problem (the board)
    BoardKeyUnusable,        // the board has no key to sign with (kavrol.key); `text` is the problem
    NonePaired,              // --stations with no station paired yet (the board)
    SilentWhileBoardCounts,  // `station` pressed nothing for 60 s while the keyboard counted
    SilentWhileOtherCounts,  // `station` pressed nothing for 60 s while `other` counted
    QueueFull,               // the press log is full: the press is not kept
    QueueNotWritten,         // the press could not be appended to kavrol.queue: not kept, not sent
    QueueTailCut,            // a torn last line of kavrol.queue, `count` bytes, was cut off at the start
    QueueTailNotCut,         // it could not be: it is tried again before the next press
    BoardUnreachable,        // a press kept while the board does not answer; `count` wait
    PressesResent,           // one answer carried the verdicts of `count` presses
    ReplicaSetAside,         // the replica began again; the old one is `text`
    ReplicaNotWritten,       // journal bytes could not be appended to the replica
    BoardRefuses,            // the board refuses this station's requests
    ForgedAnswer,            // an answer not signed by the board was ignored
    NoRandomness,            // no request can be signed: no source of randomness
    EarlierBoard,            // an answer of a board of an earlier term was refused; `other` is the latest term's board
    TermNotWritten,          // the latest term seen could not be kept in kavrol.term
    Superseded,              // this board learned of a later term, of board `other`: it counts no more (the board)
    PhonesUnreadable,        // kavrol.phones could not be read; `text` is the problem (the board)
};

enum class StationEventKind : uint8_t {
    Verdict,           // the board's verdict on the station's latest press: `outcome`
    Correction,        // "-" or its cancel at the station: `outcome`
    CorrectionLapsed,  // an armed correction at the station lapsed
    Warning,           // `warning`
    RaceChanged,       // the race changed: the standings are drawn again
    ReplicaStuck,      // the replica could not be set aside as `text`: the station stops
};

struct StationEvent {
    StationEventKind kind;
    StationWarning warning;
    // Verdict: names point into storage the next answer read reuses, so turn
    // the events into lines before the next call into stations/.
    KeyOutcome outcome;
    char station[MaxStationNameLength + 1];
    char other[MaxStationNameLength + 1];
    int count;
    char text[200];
};

// The events of one call, in the order they happened.
constexpr int MaxStationEvents = 32;
struct StationEvents {
    StationEvent list[MaxStationEvents];
    int count;
};

// A new event of `kind` at the end, the rest of it zero, to be filled in.
// When the table is full the last event is replaced: one call makes far
// fewer events than that.
StationEvent& addStationEvent(StationEvents& events, StationEventKind kind);
StationEvent& addStationWarning(StationEvents& events, StationWarning warning);
