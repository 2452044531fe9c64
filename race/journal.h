// The race journal "kavrol.log": its line format, and the one reader that
// every program uses.
//
// One line per event, ASCII, fields separated by one TAB, ended by LF:
//   1. the instant in UTC, ISO 8601 with milliseconds: 2026-12-20T19:00:12.345Z
//   2. the race seconds used for the event, an integer, negative before the start
//   3. the event's name (see JournalEvent)
//   4. the key as two lowercase hex digits, or "--" where the event has none
//   5+ the event's details, integers in decimal:
//      table  team-count  start-time  reason  [race-name]
//             (the whole table of teams follows in team-count "team" lines of
//             the same append; start-time is line 1 of the standings file, 0
//             for a race that starts when the board opens; reason is "new"
//             for a prepared race, "first" for the first opening of a file
//             that had no journal, "edit" for a hand edit taken over)
//      team   number  laps  fastest  slowest  mark  name  [category]
//             (one team of the table before it, in standings order, numbered
//             from 1; its starting figures; the name's code page 437 bytes
//             with every byte outside "!" to "~", and "%", written as %XX;
//             the race's name and a category, where given, the same way)
//      lap    laps-after  lap-time  team  [source run seq]
//      guard  seconds-since-last-lap  team  [source run seq]
//      over   team  [source run seq]
//      undo   laps-after  lap-time-taken-back  mark-taken-back  team  [source run seq]
//             ("-" "-" when the correction took nothing back; from a
//             source with a press on the team's latest lap that another
//             source pressed too, it withdraws that source's press)
//      nokey  [source run seq]
//      dup    lap-instant  team  [source run seq]
//             (a press within the guard of a lap another source counted:
//             field 1 is the press's instant, lap-instant the lap's in the
//             form of field 1; a press before it times the lap anew)
//      refused  source  why  peer  [refusals addresses]
//             (a counting station's request the board refused; the source's
//             name as claimed and the peer's address escaped like a team's
//             name, "-" for none; why: unsigned, signature, replay, stale,
//             unknown, size, rate or bad. It changes nothing in the race.
//             The board writes at most one a reason a minute: refusals is
//             how many of that reason the line stands for since the last
//             line of it, this one the latest of them, and addresses how
//             many distinct peers they came from, told apart up to
//             MaxRefusalAddresses (that many means that many or more);
//             lines of earlier versions without them stand for one each)
//      term   number  board
//             (a new term of the main board: written by a station that took
//             over (lapboard --takeover), numbered one past the highest term
//             it knew, with its own name; or by a board that a station told
//             of a later term. A journal without one is in term 1 of the first
//             board, "bord". The race's term is the latest of them: the
//             higher number, and of one number the board whose name sorts
//             last (two stations that took over at once). Board: a station's
//             name, or "bord")
//      superseded  number  board
//             (a key pressed on a board of an earlier term than the race's:
//             number and board are the later term's. Kept for the jury, it
//             changes nothing in the race)
//   [source run seq]: a counting station's press: its name (1 to 16 of
//   A-Z a-z 0-9 _ -), its press log's run (16 lowercase hex digits) and the
//   press's number in that run (from 1). Without them (all lines of earlier
//   versions) the press is the board's own keyboard's. After them, how the
//   station's clock timed it (lines of earlier versions have none):
//      stamp  offset  uncertainty  how
//             (stamp: the station's monotonic clock at the press, ms;
//             offset: the board's clock minus the station's, ms, so that
//             stamp + offset is field 1 (unless that was after the board's
//             clock when the press arrived, which field 1 then is);
//             uncertainty: how far the offset may be off, ms; how:
//             "measured", from exchanges with the press's own boot of the
//             station, or "estimated", mapped from another boot's offset by
//             the station's wall clock: a press made after a restart, before
//             the station reached the board, whose wall clock may be off)
//      start  start-time-of-day  start-instant  how
//             (the time of day as line 1 of the standings file holds it, the
//             start instant in the form of field 1, and "plan", "open" (taken
//             when a race that had not started opened) or "chosen")
//      restored  keys
//             (the board found kavrol.dat behind the journal and brought it up)
//      jury   id  kind  by  reason  arguments
//             (a decision, numbered from 1 in the journal; by and reason are
//             escaped like a team's name, "-" for none; the arguments by kind:
//             addlap TEAM INSTANT, removelap TEAM INSTANT, movelap TEAM
//             INSTANT TO-TEAM, adjust TEAM LAPS, addteam NUMBER NAME
//             [CATEGORY] (the key in field 4; the category escaped like the
//             name, "-" for none where a request id follows), rename TEAM
//             NAME, withdraw TEAM, revoke ID; an INSTANT in the form of
//             field 1; after the arguments, the
//             request id lapboard-admin chose for it, 16 lowercase hex
//             digits, not all 0: a request of that id is this decision,
//             and is never made twice. Lines of earlier versions, and
//             decisions made on the board's own keyboard, have none)
//   "team" is the team's number in the latest table; 0 (or missing, in lines
//   of earlier versions) means the first team on the key. Every other event
//   has no details. Readers ignore fields beyond those named here, so later
//   versions may add fields at the end.
//
// A last line without its LF was torn by a kill during the append: readers
// skip it without complaint. Any other line that does not parse is reported
// with its line number and skipped; nothing in the journal stops a reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* JournalFileName = "kavrol.log";

// The longest line a reader accepts, LF included. A team line with the
// longest name, every byte written as %XX, stays below it; other lines stay
// under 120 bytes.
constexpr int MaxJournalLineLength = 4096;

enum class JournalEvent : uint8_t {
    Open,        // "open": the scoreboard started
    Start,       // "start": the race's start instant is fixed
    Lap,         // "lap": a lap counted
    Guard,       // "guard": a key ignored by the 10-second guard
    NoKey,       // "nokey": a character key that no group has
    Correction,  // "correction": the "-" key
    Undo,        // "undo": a correction took a lap back
    Page,        // "page": F1 to F3, or F4 turning automatic paging on
    Print,       // "print": F10
    SaveFail,    // "savefail": a standings save failed
    Over,        // "over": a key after the finish has closed
    Close,       // "close": the scoreboard ended normally
    Table,       // "table": the whole table of teams, "team" lines following
    Team,        // "team": one team of a table
    Restored,    // "restored": keys of the journal that kavrol.dat lacked
    Jury,        // "jury": a decision of the race's jury
    Dup,         // "dup": a second source's press of a lap already counted
    Refused,     // "refused": a counting station's request refused
    Term,        // "term": a new term of the main board
    Superseded,  // "superseded": a key of a board a later term superseded
};

constexpr int JournalEventCount = 20;

// Why a station's request was refused, as a refused record's field 6 spells it.
enum class RefusalWhy : uint8_t { Unsigned, Signature, Replay, Stale, Unknown, Size, Rate, Bad };
constexpr int RefusalWhyCount = 8;
// The distinct peers a refused line tells apart.
constexpr int MaxRefusalAddresses = 256;
// The word for it ("unsigned" ...), and the reverse: false for another word.
const char* refusalWhyName(RefusalWhy why);
bool refusalWhyOf(const char* word, RefusalWhy& why);

// A counting station's name: 1 to 16 bytes of A-Z a-z 0-9 _ -.
constexpr int MaxStationNameLength = 16;
bool validStationName(const char* name, int length);

// A term of the main board: each takeover begins one. A board counts only
// while no later term is known; the first board's term is 1, named "bord".
constexpr const char* FirstBoardName = "bord";
constexpr uint32_t MaxTerm = 999999;
struct RaceTerm {
    uint32_t number;                        // from 1; 0 for none known
    char board[MaxStationNameLength + 1];   // the board of that term
};
// True when `a` comes before `b`: a lower number, or the same number and a
// board name that sorts before b's.
bool termBefore(const RaceTerm& a, const RaceTerm& b);
// A term as a message or a file spells it: number 1 .. MaxTerm and a valid
// board name.
bool validTerm(const RaceTerm& term);

// A station's press log's run as the journal and the stations' messages
// spell it: 16 lowercase hex digits. parseRun() is false for anything else.
constexpr int RunTextLength = 16;
void formatRun(uint64_t run, char out[RunTextLength + 1]);
bool parseRun(const char* text, int length, uint64_t& run);

// What a jury decision does (see race/race_record.h).
enum class JuryKind : uint8_t { AddLap, RemoveLap, MoveLap, Adjust, AddTeam, Rename, Withdraw, Revoke };
constexpr int JuryKindCount = 8;

// Unknown: a start line of an earlier version, which only the board wrote
// when it opened a race that had not started, or chose for a start time.
enum class StartHow : uint8_t { Planned, Opened, Chosen, Unknown };
enum class TableReason : uint8_t { Prepared, FirstOpening, HandEdit };

// "--" in field 4.
constexpr int16_t JournalNoKey = -1;

// A station press's timing: how its stamp on the station's clock maps to the
// board's (the fields after [source run seq]).
struct PressTiming {
    bool timed;             // false: none (the keyboard's, or a line of an earlier version)
    int64_t stamp;          // the station's monotonic ms at the press
    int64_t offset;         // the board's clock minus the station's, ms
    int64_t uncertainty;    // ms, 0 ..
    bool estimated;         // mapped from another boot by the wall clock: uncertain
};

// One event as a line holds it. Fields an event does not have are 0.
struct JournalRecord {
    int64_t instantMillis;  // milliseconds since 1970-01-01T00:00:00Z
    int32_t raceSeconds;
    JournalEvent event;
    int16_t key;             // 0 to 255, or JournalNoKey
    int32_t laps;            // lap, undo: the group's laps after the event; team: its laps
    int32_t lapTime;         // lap: its lap time; undo: the lap time taken back
    int32_t lapMark;         // undo: the race seconds of the lap taken back
    bool tookBackRecorded;   // undo: false when no lap was on record ("-")
    int32_t sinceLastLap;    // guard
    int32_t startTimeOfDay;  // start: line 1's time of day, seconds since local midnight
    int64_t startInstantMillis;  // start
    StartHow startHow;       // start
    int16_t team;            // lap, guard, over, undo, team: the team's number; 0 for the first on the key
    int32_t count;           // table: its teams; restored: the keys
    TableReason tableReason; // table
    int32_t fastestLap, slowestLap;  // team (laps and lapMark hold the rest)
    const char* name;        // team, jury: the name; table: the race's name, as
    int nameLength;          //   written (%XX escapes), valid only until the reader's next record
    const char* category;    // team: its category, the same way; nullptr for none
    int categoryLength;
    JuryKind juryKind;       // jury: what it decides; `count` is its id, `laps` an adjust's laps
    int16_t toTeam;          // jury: a moved lap's new team
    int64_t lapInstantMillis;  // jury: the lap a decision adds, removes or moves; dup: the lap it duplicates
    int32_t revokes;         // jury: the id a revoke takes back
    uint64_t request;        // jury: the request id lapboard-admin chose, 0 for none
    const char* by;          // jury: who, and why, as written (escaped like `name`;
    int byLength;            //   plain NUL-terminated bytes for formatJournalLine)
    const char* reason;
    int reasonLength;
    // lap, guard, over, undo, nokey, dup: the station whose press it is, ""
    // for the board's keyboard; its run and the press's seq (0 for none).
    char station[MaxStationNameLength + 1];
    uint64_t run;
    uint32_t seq;
    PressTiming timing;      // a station's press: how its clock timed it
    RefusalWhy refusal;      // refused: why; `name` holds the source as claimed,
                             //   `by` the peer (both as `name` above; nullptr for "-")
    uint32_t term;           // term, superseded: the term's number; `station` holds its board
    int32_t refusals;        // refused: the refusals the line stands for, from 1
    int32_t refusalAddresses;  // refused: their distinct peers, 1 to MaxRefusalAddresses
};

// The longest name a team line carries, and its code page 437 bytes from the
// escaped form. Returns the byte count, or -1 for a malformed escape or a
// name longer than `capacity` - 1; `out` is NUL-terminated.
int decodeJournalName(const char* text, int length, char* out, int capacity);
// Writes `name` escaped; returns the length or -1 when it does not fit.
int encodeJournalName(const char* name, char* out, int capacity);

// The event's name as field 3 spells it.
const char* journalEventName(JournalEvent event);

// Parses one line, without its LF (a trailing CR is not accepted). `length`
// is the byte count. Returns false, leaving `record` unspecified, for any
// line that is not exactly a journal line: unknown event, a number out of
// range, a missing detail, a non-ASCII byte.
bool parseJournalLine(const char* text, int length, JournalRecord& record);

// Writes the record as one line, LF included, into `out`. A team or table
// record's `name` and `category` are taken as plain NUL-terminated bytes
// here and written escaped.
// Returns the length, or -1 when it does not fit `capacity`.
int formatJournalLine(const JournalRecord& record, char* out, int capacity);

// ISO 8601 UTC with milliseconds ("2026-12-20T19:00:12.345Z", 24 bytes) into
// `out`, NUL-terminated; `out` holds at least 25 bytes. Instants from year 0
// to 9999.
void formatInstant(int64_t instantMillis, char* out);
// The reverse; false for anything but exactly that form.
bool parseInstant(const char* text, int length, int64_t& instantMillis);

// --- Reading a journal file, one record at a time -------------------------

enum class JournalRead {
    Record,   // `record` holds the next record; lineNumber is its line
    BadLine,  // line lineNumber does not parse and is skipped; go on reading
    End,      // no more records (a torn last line has been skipped; see tornLastLine)
    Missing,  // the file does not exist (first call only)
    Failed,   // the file could not be opened or read; what was returned stands
};

// A reader's state. Plain data: declare one (static where it is large) and
// pass it to the functions below.
struct JournalReader {
    int handle;
    char buffer[65536];
    int bufferStart;
    int bufferEnd;
    bool endOfFile;
    int lineNumber;         // the line last returned, from 1
    bool tornLastLine;      // set at End when a last line had no LF
    bool lineTooLong;       // the current line exceeded MaxJournalLineLength
    long long completeBytes;  // bytes up to and including the last LF read
    long long pendingBytes;   // bytes of an overlong line already dropped
};

// Opens `path` (a journal file name, relative to the current directory or
// absolute). Returns Record when open, Missing or Failed otherwise; on
// failure nextJournalRecord() returns End.
JournalRead openJournalReader(JournalReader& reader, const char* path);

// The next record, a bad line, or the end. After End or Failed, every
// further call returns End.
JournalRead nextJournalRecord(JournalReader& reader, JournalRecord& record);

// Closes the file; safe to call more than once.
void closeJournalReader(JournalReader& reader);

// The open file's identity (device and inode) and size; false when closed.
bool journalReaderIdentity(const JournalReader& reader, unsigned long long identity[2], long long& size);

// Reads up to `capacity` bytes from the start of the open file into `out`
// (the reader is positioned anew with seekJournalReader() after it).
// Returns the count, or -1.
int peekJournalReader(JournalReader& reader, char* out, int capacity);

// Goes on from `offset`, the end of a whole line, as line `lineNumber`: the
// records after it come next. False when the file cannot be positioned.
bool seekJournalReader(JournalReader& reader, long long offset, int lineNumber);

// --- Reading a whole journal into a table -----------------------------------

// Every record of the journal, however many: a race counted at three
// places with a key held down now and then passes any fixed number.
constexpr int MaxReportedBadLines = 100;

struct JournalTable {
    std::vector<JournalRecord> records;
    int count;                                 // records.size()
    int badLineCount;                          // every bad line
    int badLines[MaxReportedBadLines];         // the first of them, by line number
    std::vector<int> recordLine;               // the line number of each record
    // Each jury record's texts as written (escaped), in journal order.
    struct DecisionTexts {
        int record;  // its index in `records`
        std::string by, reason, name;
    };
    std::vector<DecisionTexts> decisionTexts;
    bool tornLastLine;
    bool missing;     // no journal file
    bool failed;      // the file could not be opened or read to its end
};

// Reads the whole journal at `path` into `table` (large: give it static
// storage). Team and jury records keep no text there (see decisionTexts). Returns false only when the file is missing or failed; bad lines
// and a torn last line are reported in the table and never make it false.
bool readJournal(const char* path, JournalTable& table);
