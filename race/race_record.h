// The race as its journal records it, and the one replay that reads it.
//
// The journal "kavrol.log" is the race: the table of teams, the start, every
// lap and every correction. applyJournalRecord() turns its records, in
// order, into a RaceRecord: each team's starting figures and counted laps,
// the start, and the order. The scoreboard applies the records it writes
// through the same function, so its state is always the replay of its
// journal; lapboard-admin and lapboard-web replay the file.
//
// How a record counts:
//   - a "table" record and the "team" lines after it (all of them, or the
//     table is ignored as torn) replace the table. A team whose key and
//     figures equal a team's before keeps that team's counted laps (and
//     category), so a renamed team can still have its last lap taken back;
//     of teams on a shared key, the one of the same name, else the one at
//     its place in the standings, is it. A team of the
//     same key and name with other figures (changed by hand) starts from
//     them; its earlier laps stay listed, but count no more and cannot be
//     taken back;
//   - "start" fixes the start instant; the latest start counts, and one
//     after counted laps begins the race anew (journals of earlier versions
//     held several races);
//   - "lap" adds a counted lap at the record's instant, kept in order of
//     instants; "undo" with a lap taken back removes the team's latest
//     counted lap; "undo - -" and every other event change nothing;
//   - a "jury" decision, unless a later one takes it back (the replay reads
//     the journal's revocations first): adds a lap at its instant (so the
//     lap around it splits in two), removes or moves a lap, adds penalty or
//     bonus laps (counted in the laps, in no lap time), adds a team (timed
//     from its addition), renames or withdraws a team. A lap added or moved
//     within the guard of one the team has counted is a press of that lap,
//     as a press from another place is: an earlier one times it;
//   - a lap, guard, over, undo or dup of a counting station notes its
//     press's seq as the highest of its (source, run) where it is higher;
//     a lap belongs to the source that pressed it ("lap" and jury laps
//     without a source: the keyboard's);
//   - "dup" adds its source to the lap at lap-instant as a press on it;
//     a dup before the lap times the lap anew at its instant (its source
//     becomes the lap's), and the laps after it follow;
//   - "undo - -" from a source with a press on the team's latest counted
//     lap that another source pressed too withdraws that press: the lap
//     stays, at its instant (another of its sources becomes its source).
//     A lap the jury added was pressed by no source: no place's "-" takes
//     it back, only the jury does (a press on it later, within the guard,
//     is a press of it like any other place's).
//   - "term" makes its term the race's when it is later than the race's
//     (see termBefore); "superseded" changes nothing.
// A team's figures follow from its starting figures and its counted laps:
// each lap's time runs from the lap before it (or the starting mark). The
// order is by laps, then by the instant each team reached its count (a team
// still at its table figures reached them when the table was made, in the
// table's order).
#pragma once

#include <bitset>
#include <cstdint>

#include "race/journal.h"
#include "race/race_state.h"

// The guard, in milliseconds: a key less than this after the team's last
// counted lap is refused.
constexpr int64_t DebounceMillis = 10000;
// After the end, each team may still finish the lap it is on, for this long.
constexpr int32_t FinishOpenSeconds = 3600;
// The most laps one team can count: one per guard interval from the start
// to the finish's close, and the first.
constexpr int MaxLapsPerGroup = (43200 + FinishOpenSeconds) / 10 + 2;
// A team's category ("dames", "alumni") and the race's own name, in code page 437 bytes.
constexpr int MaxCategoryLength = 40;
constexpr int MaxRaceNameLength = 80;
// Jury decisions a race can hold, and so take back.
constexpr int MaxDecisions = 4096;
// Teams a race keeps laps for, over all its tables (hand edits may replace
// teams; a replaced team's laps stay listed).
constexpr int MaxRecordedTeams = 2 * MaxGroups;

// The sources a race tells apart: the board's keyboard (index 0, also the
// source of every lap without one) and up to seven counting stations, by
// name in the order the journal first names them. Names beyond them share
// the last index (they still count; only their presses are not told apart).
constexpr int MaxPressSources = 8;
// The (station, run) pairs a race keeps the highest seq of; a ninth run of
// a full table takes the place of the one pressed longest ago.
constexpr int MaxPressRuns = 64;
// A lap's journal line is kept up to this; a lap on a later line has 0.
constexpr int32_t MaxLapLine = (1 << 21) - 1;

// Stored MaxLapsPerGroup times a team: kept at 24 bytes, the sources packed
// beside the line.
struct RecordedLap {
    int64_t instantMillis;  // the key's instant (the first press's)
    int32_t mark;           // the race seconds of the key
    uint32_t line : 21;     // its journal line, 0 where not known
    uint32_t source : 3;    // the source whose press times it
    uint32_t pressedBy : 8; // a bit for each source with a press on it, its source's included; 0: the jury's
    int32_t number;         // its number in the team's list (see lapOfNumber), 0 where it counts no more
    int32_t lapTime;        // from the lap before it, or the starting mark
};
static_assert(sizeof(RecordedLap) == 24, "RecordedLap stays 24 bytes: it is stored MaxLapsPerGroup times a team");

// A lap line journalled late: its instant lay this far before an instant
// already in the journal ahead of it (a press that reached the board late).
constexpr int64_t LateJournalMillis = 60000;
constexpr int MaxLateLaps = 256;
struct LateLap {
    int64_t instantMillis;  // the lap's
    int64_t lateByMillis;   // at least this long after its instant
    int16_t slot;
};

// The highest seq journalled of one station's run.
struct PressRun {
    char station[MaxStationNameLength + 1];
    uint64_t run;
    uint32_t highestSeq;
    int64_t lastMillis;  // the instant of its latest record, for the choice of one to replace
};

struct RecordedTeam {
    bool inTable;     // part of the current table
    int16_t number;   // its number in the current table, from 1
    uint8_t key;
    char name[MaxNameLength + 1];
    char category[MaxCategoryLength + 1];  // "" for none
    // The figures the table gave it.
    int32_t baseLaps, baseMark, baseFastest, baseSlowest;
    // The instant and place in the table it was given its table figures at.
    int64_t tableMillis;
    int tablePosition;
    int lapsAtTable;  // counted laps it already had then (kept through an edit)
    int baseIndex;    // counted laps before its figures were set by hand; only later ones count
    int32_t adjustLaps;  // penalty and bonus laps of the jury, in `laps` but in no lap
    int64_t adjustMillis;  // the instant of its latest penalty or bonus since its table; 0 for none
    int64_t addedMillis;   // the instant the jury added it, timed from then; 0 for a team of a table
    bool withdrawn;   // withdrawn by the jury: kept in the results, its keys count nothing
    // Its figures now, as the standings file shows them.
    int32_t laps, fastestLap, slowestLap, lastLapMark;
    int lapCount;
    RecordedLap counted[MaxLapsPerGroup];  // oldest first
};

struct RaceRecord {
    bool hasTable;
    bool tableImplied;          // the table is the file's teams: the journal has none of its own
    TableReason tableReason;
    int64_t tableMillis;
    char raceName[MaxRaceNameLength + 1];  // "" for none
    int32_t startTime;          // line 1: the start's time of day, 0 while not started
    bool hasStart;
    int64_t startInstantMillis;
    StartHow startHow;
    bool countedSinceStart;     // a lap or a correction applied since the latest start
    int64_t lapsEverCounted;    // lap records applied
    std::bitset<86400> startTimesSeen;  // the time of day of every start record
    int changes;                // records that changed the race (table, start, lap, undo, jury)
    int64_t latestInstant;      // the latest instant of a record so far
    int lateCount;              // laps journalled late, the first MaxLateLaps kept
    LateLap late[MaxLateLaps];
    int lastDecision;           // the highest jury decision id so far
    int16_t highestAddedNumber; // the highest number a team addition was journalled with, taken back or not
    std::bitset<MaxDecisions + 1> revoked;  // decisions taken back, as the revocations settle (see settleRevocations)
    int16_t takesBack[MaxDecisions + 1];    // for each decision id, the earlier one it takes back; 0 for none
    uint64_t requests[MaxDecisions + 1];    // for each decision id, the request id it was made for; 0 for none
    bool revokedLate;           // a take-back changed what counts after decisions were applied: read again
    // The latest decision whose lap fell within the guard of one counted: it
    // became a press of that lap. The source of that lap, and how far apart.
    struct MergedLap {
        int32_t decision;       // its id, 0 for none
        int source;
        int64_t apartMillis;    // the decision's lap minus the counted lap
    } merged;
    int teamSlots;              // slots in use in `teams`
    RecordedTeam teams[MaxRecordedTeams];
    int teamCount;              // teams in the current table
    int16_t order[MaxGroups];   // slots of the current table, in standings order
    // The sources of presses: index 0 the keyboard ("").
    int sourceCount;
    char sources[MaxPressSources][MaxStationNameLength + 1];
    // A second name came to share the last source: from then on no name
    // there can tell its own press from another's, so none takes one back.
    bool lastSourceShared;
    int runCount;
    PressRun runs[MaxPressRuns];
    // The main board's latest term: 1 of FirstBoardName until a term record.
    RaceTerm term;
    // The latest "page" record's key, for the board to come back as it was:
    // the scan code of F1 to F3 for a page that stays, F4's (62) while the
    // pages turn by themselves; 0 before any.
    int16_t pageKey;

    // A table whose team lines are still being read.
    int pendingCount;           // -1: none
    int pendingRead;
    int64_t pendingMillis;
    int32_t pendingStartTime;
    TableReason pendingReason;
    Group pending[MaxGroups];
    char pendingCategories[MaxGroups][MaxCategoryLength + 1];
    char pendingRaceName[MaxRaceNameLength + 1];
};

// Empties the record: no table, no start, no decision taken back.
void clearRaceRecord(RaceRecord& race);

// The one replay of revocations. Notes the revocations among `length`
// bytes of a journal's whole lines in race.takesBack, in journal order, and
// settles them into race.revoked (see settleRevocations): every reader calls
// this before it replays the lines, so that no decision a revocation takes
// back is applied, whatever the chain. Only revocations' lines are parsed.
// Call after clearRaceRecord(). A reader that follows a journal as it grows
// notes each later revocation as it comes (race.revokedLate: read again).
void noteJournalRevocations(RaceRecord& race, const char* text, long long length);

// A journal read whole, in one go.
struct JournalText {
    const char* bytes;  // every byte read, a torn last line's included; valid until the next reading
    long long length;
    bool missing;       // there is no such file
    bool failed;        // it could not be opened or read to its end
    bool inGiven;       // the bytes are in the caller's `into`
};

// Reads the journal at `path` whole: into `into` where it fits in
// `capacity` bytes (nullptr: not given), else into storage of the race
// record's own, reused by the next reading.
JournalText readJournalText(const char* path, char* into = nullptr, long long capacity = 0);

// race.revoked from race.takesBack: the revocations replayed in journal
// order, a revocation of a revocation bringing back what that one took
// back. A decision is taken back when a revocation that is itself in force
// names it; a revocation names only an earlier decision (one naming its own
// id or a later one counts for nothing), so the latest settles first and a
// chain settles alike in every reader. True when race.revoked changed.
bool settleRevocations(RaceRecord& race);

// Notes a revocation (a "jury" record of kind revoke; anything else changes
// nothing) in race.takesBack and settles race.revoked again.
void addRevocation(RaceRecord& race, const JournalRecord& revocation);

// The replay of a journal held in memory: `length` bytes of whole lines
// (a last line without its LF is left out, as a torn line), its
// revocations noted first (noteJournalRevocations), then `extra` (nullptr
// for none) after its last line, as if it were the next. `implied` as for
// followJournal().
void replayJournalText(RaceRecord& race, const char* text, long long length, const GroupTable* implied,
                       const JournalRecord* extra);

// Applies one record in journal order (`line` is its line, 0 where not
// known). Returns true when the race changed.
bool applyJournalRecord(RaceRecord& race, const JournalRecord& record, int line);

// Gives the race the table `table` (in its order) with `startTime`, as a
// table record at `instantMillis` would. `categories` (one a team, or
// nullptr) and `raceName` (or nullptr) come with a prepared table; without
// them a team keeps the category of the team it was, and the race its name.
void installTable(RaceRecord& race, const GroupTable& table, int32_t startTime, int64_t instantMillis,
                  TableReason reason, const char* const* categories = nullptr, const char* raceName = nullptr);

// The race's standings as the standings file holds them: the teams in
// order and line 1's start time.
void raceStandings(const RaceRecord& race, GroupTable& table, int32_t& startTime);

// Each team's place within its category, the teams in the standings' order
// (the board's): `categories[i]` is the i-th team's (code page 437, "" for
// none), `withdrawn[i]` whether the jury withdrew it, and `places[i]` gets
// 1, 2, 3 among the teams of that category up to it that were not
// withdrawn; 0 for a team without a category and for a withdrawn team (the
// next team of its category takes the place). The exports and lapboard-web
// both give these.
void placesInCategories(const char* const* categories, const bool* withdrawn, int count, int* places);

// True when the standings file's table and start time are the race's.
bool standingsMatch(const RaceRecord& race, const GroupTable& table, int32_t startTime);

// The id of the decision made for the request id `request` (taken back or
// not: it was made); 0 for none, and for request 0.
int32_t decisionOfRequest(const RaceRecord& race, uint64_t request);

// The slot of the team a record is about: the team numbered `number` in the
// current table, or for 0 the first team on the key in the standings; -1
// for none.
int teamSlotOf(const RaceRecord& race, int16_t number, int16_t key);

// The number of a team the jury adds: one past the highest in the table and
// the highest any addition was journalled with, so that a journal line never
// names a team by another's number, whichever additions are taken back or
// brought back.
int16_t nextTeamNumber(const RaceRecord& race);

// The index of the source named `station` ("" or nullptr: the keyboard, 0),
// taken into the table when `add` and it is not there yet (a full table
// gives its last index); -1 when not there and not added.
int pressSourceOf(RaceRecord& race, const char* station, bool add);
int pressSourceOf(const RaceRecord& race, const char* station);
// Whether a place's presses carry a mark of its own (the keyboard's always):
// only such a place's "-" can take back or withdraw its own press.
bool ownsPressSource(const RaceRecord& race, const char* station);
// The name a source is shown by: the station's, or "bord" for the keyboard.
const char* pressSourceName(const RaceRecord& race, int source);

// The highest seq journalled for the station's run; 0 for none.
uint32_t highestPressSeq(const RaceRecord& race, const char* station, uint64_t run);

// Race seconds from `startMillis` to `instantMillis`, floored, within
// +-RaceSecondsBound.
int32_t raceSecondsBetween(int64_t startMillis, int64_t instantMillis);

// The instant the team's starting mark stands for: the start plus the mark,
// or for a team the jury added, its addition.
int64_t startingMarkInstant(const RaceRecord& race, const RecordedTeam& team);

// The instant of the team's last counted lap, or of its starting mark.
int64_t lastLapInstant(const RaceRecord& race, const RecordedTeam& team);

// --- the jury ---------------------------------------------------------------

enum class JuryVerdict {
    Fine,
    NoTeam,          // no team has that number (the key is no team's)
    NoSuchLap,       // the team has no counted lap at that instant
    OutsideRace,     // the instant lies before the start, after the finish's close, or ahead
    SameTeam,        // a lap moved to the team it is on
    TooManyTeams,    // a team added to a full table
    BadName,         // an empty name, or one too long
    RaceOver,        // the finish has closed: a decision needs force
    NoSuchDecision,  // nothing to take back by that id, or it is taken back already
    NotStarted,      // laps need the race's start
    ShorterThanGuard,  // the lap would give the team a lap shorter than the guard
};

// Whether the decision can be made on the race at `nowMillis`; changes nothing.
JuryVerdict checkDecision(const RaceRecord& race, const JournalRecord& decision, bool force, int64_t nowMillis);

// The verdict in Dutch, for the organiser.
const char* juryVerdictText(JuryVerdict verdict);

// A team's one numbered list of laps, after every record and decision:
// counted[baseIndex .. lapCount), in order of instants, the laps the jury
// added or moved to it included, each numbered by its place after the
// team's starting figures (baseLaps + 1, + 2, ...). Penalty and bonus laps
// and decisions have no place in it. Laps before baseIndex (from before a
// hand edit) count no more and have number 0. `laps`, the jury's remove and
// move, `export laps` and lapboard-web's team page all use this list.
//
// The index of the team's counted lap numbered `number` in that list, or -1.
int lapOfNumber(const RecordedTeam& team, int32_t number);

// --- one reading of the race directory -------------------------------------

enum class JournalRelation {
    NoJournal,    // no journal, or one that holds no race yet
    ThisRace,     // the journal is this race's
    AnotherRace,  // the journal belongs to another race: it is set aside, never replayed
};

enum class AnotherRaceWhy { None, FileNotStarted, OtherStartTime, FinishedRace };

enum class FileRelation {
    Current,   // kavrol.dat is the replay of the journal
    Behind,    // kavrol.dat is the replay at an earlier point: the journal wins
    HandEdit,  // kavrol.dat matches no point: an edit by hand, to be taken over
};

struct RaceReading {
    JournalRelation journal;
    AnotherRaceWhy why;
    FileRelation file;
    int keysBehind;        // Behind: laps and corrections the file lacks
    bool readable;         // the journal was read to its end
    bool missing;          // there is no journal file
    int records;
    int badLines;
    int firstBadLine;
    bool tornLastLine;
    long long completeBytes;  // the journal's bytes up to its last whole line
    bool textInGiven;         // the journal's whole lines are in the `into` given to replayRaceJournal()
};

// Whether a journal belongs to the race in kavrol.dat. A kavrol.dat that
// equals a point of the journal's replay (its opening, say, when the board
// stopped between its first lap's line and its save) is this race's file
// lagging behind, unless the third rule below holds. Otherwise the journal
// is another race's when:
//   - kavrol.dat has not started ("0%") but the journal has a start, unless
//     that start was taken when a race that had not started opened (or is a
//     start line of an earlier version) and nothing has counted since (the
//     board stopped before its first save);
//   - kavrol.dat's start time is that of no start record of a journal that
//     has start records;
//   - the journal's finish has closed, it counted laps, and kavrol.dat holds
//     no lap and no lap mark (a newly prepared race beside an old journal).
// Otherwise it does, and kavrol.dat is the replay, the replay at an earlier
// point (a stop between a key's journal line and its save, or a backup put
// back), or neither (a hand edit).
//
// The rule above, for a race already replayed; `fileIsPoint` says whether
// the file equals a point of that replay.
JournalRelation relationOf(const RaceRecord& race, const GroupTable& file, int32_t fileStartTime, int64_t nowMillis,
                           AnotherRaceWhy& why, bool fileIsPoint = false);

// Reads "kavrol.log" into `race`, comparing `file` and `fileStartTime` (the
// loaded standings; 0 for "0%") with every point of the replay. A journal
// without a table record (from an earlier version) is read as if the
// file's teams at 0 laps had been its table. For AnotherRace, `race` is left
// empty. Writes nothing. The journal is read once, whole (into `into` where
// it fits in `capacity`, see readJournalText), its revocations noted, then
// its lines replayed.
RaceReading replayRaceJournal(RaceRecord& race, const GroupTable& file, int32_t fileStartTime, int64_t nowMillis,
                              char* into = nullptr, long long capacity = 0);

// The race as the board takes it on when it opens on `file`: the replay of
// replayRaceJournal(), and where the file is a hand edit of this race
// (FileRelation::HandEdit), the edit taken over at `nowMillis` as the
// board's journalled table of it would (installTable(), TableReason::HandEdit).
// Writes nothing: the board journals that table itself.
RaceReading replayTakingOverEdit(RaceRecord& race, const GroupTable& file, int32_t fileStartTime, int64_t nowMillis);

// --- following a journal as it grows -----------------------------------------

struct JournalFollower {
    JournalReader reader;
    bool open;
    long long offset;     // bytes replayed, up to a whole line
    int lineNumber;
    unsigned long long identity[2];  // the file's device and inode
    // Its first bytes: a new file may get the inode of one removed before it.
    char head[MaxJournalLineLength];
    int headLength;
    int badLines;
};

enum class FollowResult { Unchanged, Grew, Restarted, Missing, Failed };

// Replays what was appended to the journal at `path` since the last call
// into `race`. When the file was replaced or shortened, the race is cleared
// and replayed from the start (Restarted). A change costs time in proportion
// to the new lines. `implied`, when given, is the table a journal without a
// table record is read with (see readRaceJournal).
FollowResult followJournal(JournalFollower& follower, RaceRecord& race, const char* path, const GroupTable* implied);
