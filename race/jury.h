// The jury's decisions on the running race: checked on the race, appended
// to the journal (the commit), then applied through the replay, as a key is.
// The board makes them for lapboard-admin (through its socket) and for its
// own operator; lapboard-admin makes them itself when no board runs,
// holding the directory's lock.
#pragma once

#include <cstdint>
#include <string>

#include "race/journal.h"
#include "race/race_record.h"

struct JuryResult {
    JuryVerdict verdict;  // Fine: recorded
    bool journalled;      // its line reached the journal's storage
    int32_t id;           // the decision's number in the journal
    bool repeated;        // its request id was made before, as decision `id`: nothing new is made
    int slot;             // the team it is about in liveRace, -1 for none
    JournalRecord made;   // Fine: the decision as journalled (its texts valid until the next decision)
};

// Makes `decision` (its kind and arguments; the instant, race seconds and id
// are filled in here) on liveRace at the clock now: checks it
// (checkDecision()), appends it (held when the append fails: `journalled`
// false), applies it (a revoke: the race is replayed from the journal kept
// in memory, see replayKeptJournal()), shows and saves the standings.
// Changes nothing when the check fails. A decision with a request id that
// a decision of the race already has (a retry of lapboard-admin's, after a
// board restart too) is not checked or made again: `repeated`, with that
// decision's id (`made` is then the retry's own record). With `unwrittenCounts` false (a
// process that ends after the decision, and so could hold no line), a
// decision whose line does not reach storage is not made either: its line
// is dropped and nothing is applied or saved.
JuryResult makeDecision(JournalRecord decision, bool force, bool unwrittenCounts = true);

// The decision as it would leave the race, without making it: `after` gets
// liveRace with the decision applied (large: give it static storage).
JuryVerdict previewDecision(JournalRecord decision, bool force, RaceRecord& after);

// The texts of a decision as plain bytes, for a decision read from a line.
struct JuryTexts {
    char by[MaxJournalLineLength];
    char reason[MaxJournalLineLength];
    char name[MaxJournalLineLength];
    char category[MaxJournalLineLength];
};

// A decision from its journal line (without LF), its texts decoded into
// `texts`, ready for makeDecision(). False for anything but a jury line.
bool parseDecision(const char* line, int length, JuryTexts& texts, JournalRecord& decision);

// The number of the one team on `key` in the race's table; 0 when no team,
// or more than one, has it (`teams` says how many).
int16_t soleTeamOnKey(const RaceRecord& race, uint8_t key, int& teams);

// An instant as the local time of day, "UU:MM:SS".
std::string timeOfDayText(int64_t instantMillis);

// One line in Dutch saying what a recorded decision did, for the operator's
// line ("jury: ...") and lapboard-admin's answer; code page 437 bytes.
// `decision` as its journal line holds it (JuryResult::made, or read from
// the journal): a name it gives is its own, not the team's name now. A lap
// added or moved within the guard of one counted, and so merged with it
// (race.merged), says so as a second place's press does ("al geteld door Noord").
void describeDecision(const JournalRecord& decision, const RaceRecord& race, char* out, int capacity);
