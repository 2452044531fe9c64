// Lap registration: what a key does to the race. Every rule of a key lives
// here: the guard, corrections, the last lap after the end, the closed
// finish, and the order.
//
// A key is decided on the running race (liveRace), its records are staged
// for the journal, and the same records are applied to liveRace through the
// journal's replay, so that the board shows the replay of its journal and
// nothing else. The keys and presses of one pass are then committed together
// (commitJournal(): one write, one fdatasync); only then is anyone told what
// they did, and only after that is kavrol.dat written (saveStandingsWhenDue()).
//
// A press of a counting station is handled the same way, timed at its own
// instant, and so is the keyboard's key: the sources' presses merge.
//   - A lap press at instant T: the team's counted lap nearest to T within
//     the guard, if any, decides: pressed by this source already, it is a
//     Guard; else the press is a Duplicate of that lap (the earlier press
//     times it). Without one the press counts a lap at T, in instant order:
//     a late press counts at its own instant and the lap after it is timed
//     anew. A press within the guard after the team's starting mark is a
//     Guard; the finish's rules and the jury's withdrawal judge T.
//   - An undo press (or "-" and the key) looks at the team's latest counted
//     lap: its source's own lap, pressed by no other, is taken back (Undo);
//     one this source pressed together with another keeps its lap and loses
//     only this source's press (PressWithdrawn); else NothingToUndo, with
//     the lap's source in duplicateOf where the lap is another's ("jury"
//     for a lap the jury added: no place pressed it, so no "-" takes it).
#pragma once

#include <cstdint>

#include "race/correction.h"
#include "race/journal.h"
#include "race/race_record.h"

constexpr int DebounceSeconds = 10;

// The race as the board runs it: the replay of its journal so far.
extern RaceRecord liveRace;

enum class KeyKind : uint8_t {
    Lap,           // a lap counted
    Guard,         // refused: less than 10 s since the team's last counted lap
    NotStarted,    // refused: the race has not started (journalled as a guard)
    NoGroup,       // no team has this key
    Correction,    // "-": the next team's key takes its last lap back
    CorrectionCancelled,  // a second "-", or Esc, while a correction was armed
    Undo,          // a lap taken back
    NothingToUndo, // a correction on a team with no counted lap, or before the start
    Finished,      // refused: the team has its lap after the end
    FinishClosed,  // refused: the finish has closed
    Withdrawn,     // refused: the jury withdrew the team
    Duplicate,     // a lap another source counted within the guard: pressed too, not refused
    PressWithdrawn,  // an undo of a lap another source pressed too: this press withdrawn, the lap stays
    Superseded,    // a key of a board of an earlier term than the race's: journalled apart, counts nothing
};

// One team on the key.
struct KeyRow {
    KeyKind kind;
    int place;             // its index in the standings after the key
    int32_t laps;          // its laps afterwards
    int32_t lapTime;       // Lap: its time; Undo: the time taken back
    int32_t sinceLastLap;  // seconds since its last counted lap (or the start), at the key
    bool sinceStart;       // it had no lap mark yet: the seconds are since the start
    const char* name;      // the team's name (code page 437)
    // Duplicate: the source of the lap's first press (a station's name, or
    // "bord"), and this press minus it in ms: negative when this press came
    // first and now times the lap. PressWithdrawn: the source that keeps it.
    // NothingToUndo: whose the latest lap is, where it is not this source's.
    const char* duplicateOf;
    int32_t duplicateMillis;
};

// What one character key did.
struct KeyOutcome {
    KeyKind kind;          // Correction, CorrectionCancelled or NoGroup; else the first row's
    uint8_t key;
    int32_t raceSeconds;   // the real race seconds of the key
    bool correctionBefore; // a correction was armed when the key came
    bool correctionAfter;  // one is armed now
    int rowCount;          // teams on the key
    KeyRow rows[MaxGroups];  // in standings order before the key
    int changed;           // teams whose laps changed
    bool journalled;       // its records reached the journal's storage
    bool alreadyCounted;   // a station's press journalled before (a resend): nothing else is set
};

// One press of a counting station (or, with station "", of the keyboard at
// an instant of its own).
struct StationPress {
    const char* station;    // the source's name; "" for the board's keyboard
    uint64_t run;
    uint32_t seq;
    uint8_t key;
    bool undo;
    int64_t instantMillis;  // on the board's clock
    // How a station timed it, journalled with the press where `timed`: its
    // stamp on the station's clock, the offset that maps it to the board's
    // (instantMillis = stamp + offset), that offset's uncertainty, and
    // whether the offset was only estimated (see PressTiming in race/journal.h).
    PressTiming timing;
};

// The term this board counts in: 1 of FirstBoardName unless set (at
// start-up, from the directory; see stations/terms.h).
void setBoardTerm(const RaceTerm& term);
const RaceTerm& boardTerm();

// True when the race's term (liveRace.term) is later than the board's own:
// a later board took over, and this one's keys and presses count nothing.
bool boardSuperseded();

// Appends a `term` record of `term` at the clock now (flushed) and applies
// it to liveRace. False for a term that is not valid or a failed append (the
// race takes it all the same, so that this board stops counting).
bool recordTerm(const RaceTerm& term);

// Takes one character key, timed by the clock read now, as handleRaceKey()
// describes, but stages its records (stageJournalLines()) and leaves the
// save due: nothing is durable until commitJournal(), and `journalled` only
// says the lines were staged until settleOutcome() is given the commit.
KeyOutcome takeRaceKey(uint8_t key);

// The same for a press: handleStationPress() staged.
KeyOutcome takeStationPress(const StationPress& press);

// After the commit: `journalled` says whether the outcome's records are on
// storage (`committed`, commitJournal()'s result).
void settleOutcome(KeyOutcome& outcome, bool committed);

// Writes kavrol.dat (saveStandings(), with its flushes) when a key or press
// taken since the last save changed what it shows ("-" does not), and
// journals a failed save (noteSaveOutcome()). True when nothing was due or
// the save succeeded. To call after the commit and the feedback: the flushes
// of the picture are no part of a key's path.
bool saveStandingsWhenDue();

// Handles one character key, timed by the clock read now. "-" arms the
// keyboard's correction (a second "-" cancels it; so does Esc: see
// race/correction.h); any other key: every team on the key gains, loses or
// is refused a lap. The records go to the
// journal, committed; the race follows them; the standings are saved. On a
// superseded board every character key, "-" too, is journalled as a
// `superseded` record instead and changes nothing (Superseded).
KeyOutcome handleRaceKey(uint8_t key);

// Handles one press like a key: decided on liveRace, journalled (one append,
// flushed), applied, kavrol.dat saved. A press already journalled (seq at or
// below the highest of its run) changes nothing: outcome.alreadyCounted.
// An instant after the clock's now is taken as now. A station name that is
// not one (see validStationName) or a seq of 0 changes and journals nothing
// (NoGroup, not journalled). The keyboard's armed correction is left as it is.
// A superseded board journals nothing for it (Superseded, not journalled):
// the press stays at its station, for the board that counts.
KeyOutcome handleStationPress(const StationPress& press);

// The keyboard's correction: true while one is armed and has not lapsed at
// `nowMillis`.
bool correctionArmed(int64_t nowMillis);

// Ends the keyboard's armed correction that has lapsed at `nowMillis`; true
// when one just did (the operator is told once).
bool expireCorrection(int64_t nowMillis);

// The outcome of a key that armed or cancelled a correction (`move`'s step
// Armed or Cancelled), before its journalling: what the keyboard and a
// station alike tell the operator.
KeyOutcome correctionOutcome(uint8_t key, const CorrectionMove& move);

// Stable bubble sort of the table into descending laps: of two groups with
// the same laps, the one ahead stays ahead. For a table read from a file,
// where no instants are known.
void sortStandings();

// Makes the running race the table in groupTable (the standings as loaded)
// and the clock's start, without a journal: for a race the board was not
// opened on (tests, tools).
void startRaceFromTable();

// The standings file's picture of the running race into groupTable and
// raceClock.startTime.
void showRace();
