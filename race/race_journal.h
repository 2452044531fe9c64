// The scoreboard's side of the race journal: opening it at start-up (which
// fixes the start instant and rebuilds the lap history), appending events,
// and the organiser's archive of a finished race.
//
// Every append is flushed to storage before it returns, and the lines a pass
// stages are flushed together at its commit (stageJournalLines()), so that
// nobody is told of a key before its line is durable, and a standings save
// never reaches storage before the journal line of its event. The
// journal's descriptor stays open between appends. A failed
// append sets the same warning as a failed save (saveState.lastSaveFailed);
// counting goes on. Its lines are held in memory and written, in order and
// with their own instants, before the lines of the next append (or at
// flushHeldJournalLines()); the append that gets them there clears the
// journal's part of the warning.
#pragma once

#include <cstdint>

#include "race/journal.h"
#include "race/race_record.h"
#include "race/standings_file.h"

struct JournalOpening {
    bool readable;        // a journal was read (false: none yet, or unreadable)
    bool missing;         // there was no journal file
    int records;          // records read
    int badLines;         // lines skipped as bad
    int firstBadLine;     // the first of them, 0 for none
    bool tornLastLine;    // a last line without its LF was cut off
    JournalRelation journal;
    AnotherRaceWhy why;   // AnotherRace: why the journal is not this race's
    char archivedAs[64];  // AnotherRace: the name it was set aside under
    bool archiveFailed;   // AnotherRace: it could not be set aside; nothing was written
    FileRelation file;
    int keysRestored;     // Behind: the keys the journal gave back
    bool startFromJournal;  // this race's start record was found
    bool startRecorded;   // a start was chosen now and recorded
    bool writable;        // the opening's records reached storage
    bool saved;           // kavrol.dat was rewritten as the replay's picture
};

// At start-up, after loadStandings(): `startTimeTaken` is the load's "0%"
// flag. Reads the journal with the loaded table (readRaceJournal()), and:
//   - a journal of another race is set aside under an archive name
//     ("kavrol-JJJJMMDD-UUMM.log") and never replayed; the file then starts
//     a new journal, as does a file with none;
//   - where kavrol.dat lags the journal, the journal wins;
//   - where it matches no point of it, the file is taken over as a "table"
//     record (a hand edit);
//   - without a start, a "0%" race starts now and any other gets the start
//     chooseRaceStart() gives; the start is recorded.
// Then appends `open`, makes the running race (liveRace) the replay, shows
// it in groupTable and the clock, and saves kavrol.dat when it differs.
// A torn last line is cut off the file first.
JournalOpening openRaceJournal(bool startTimeTaken);

// At start-up, before openRaceJournal(), when loadStandings() refused
// kavrol.dat with `refusal`: a refusal that a power cut can leave (the file
// missing, empty, or cut short: its last line, without an LF, refused) is
// mended from the journal, when the journal holds the race's own table.
// The broken file is removed, and kavrol.dat written anew (saveStandings(),
// the backup left as it was) as the picture of the journal's replay:
// `rebuilt`, and `what` says what was wrong ("was leeg"); load it again.
// Any other refusal, or no journal with a table beside it, changes
// nothing: the refusal stands. `failed` when the new file could not be written.
struct StandingsRebuild {
    bool rebuilt;
    bool failed;
    char what[24];
};
StandingsRebuild rebuildStandings(const LoadResult& refusal);

// The same for lapboard-admin's repair, holding the lock: brings kavrol.dat
// up to the journal or takes a hand edit over, sets another race's journal
// aside; records no `open` and takes no start.
JournalOpening repairRaceJournal(bool startTimeTaken);

// Appends the lines (whole lines, LF-ended) after any held ones, in one
// write and one flush. Until openRaceJournal() or recordRaceStart() has put
// the journal in use in this process, nothing is appended and this returns
// true. Opens the file when it is not open. Returns true when they (and
// every line held before them) are on storage, and updates the warning;
// false leaves them held (beyond 32 MiB held, lost, and said by the warning).
bool appendJournalLines(const char* lines, int length);

// The group commit: lines of keys and presses decided in one pass are
// staged (kept in memory, in order, after any held ones) and reach storage
// together at commitJournal(), in one write and one fdatasync. Nothing is
// durable, and nobody may be told a staged line counted, until the commit
// returns true. A line that another append writes first (appendJournalLines()
// writes every held line before its own) is committed with it. Lines that
// do not fit the 32 MiB kept in memory are committed at once instead.
bool stageJournalLines(const char* lines, int length);
bool commitJournal();

// Tries again to write the held lines; true when none is left held.
bool flushHeldJournalLines();

// The bytes of lines held, not yet on storage.
long long heldJournalBytes();

// Forgets the held lines: for a process about to end that would lose them
// anyway, and so must not act on them.
void dropHeldJournalLines();

// The running race replayed into `race` from the journal as this process
// keeps it in memory, held lines included, never from the file; `extra`
// (nullptr for none) as replayJournalText() takes it. False, changing
// nothing, when this process does not keep the race's whole journal (it
// did not open it, or it outgrew 32 MiB).
bool replayKeptJournal(RaceRecord& race, const JournalRecord* extra);

// Appends a `refused` record at the clock now (flushed): `refusals` of a
// counting station's requests the board refused for one reason, from
// `addresses` distinct peers (both from 1), the latest of them from `peer`
// (nullptr or "" for none) naming `station` as claimed; `why` one of the
// words of RefusalWhy ("unsigned" ...). False for another word (nothing is
// appended) or a failed append.
bool journalRefusedRequest(const char* station, const char* why, const char* peer, int refusals, int addresses);

// The journal's bytes from `offset`, up to `capacity`, for a station's
// replica: the count, 0 at the end, -1 on failure. A read that `capacity`
// cuts short ends after the last whole line in it (when it holds one).
// Bytes a failed append may have left after the last whole append are
// never given. journalBytes() is the size those reads end at; -1 on failure.
int readJournalBytes(long long offset, char* out, int capacity);
long long journalBytes();

// Appends one record of an event without details, at the clock now.
bool journalEvent(JournalEvent event, int16_t key);

// To call after every standings save: a failed save is journalled
// (`savefail`) and the warning shows either failure.
void noteSaveOutcome();

// Appends `close` and closes the file; nothing is appended after it. Call
// where the scoreboard ends normally.
void closeRaceJournal();

// True while the last append failed.
bool journalAppendFailed();

// --- the mirror (lapboard --mirror DIR) ------------------------------------
// Every append that reached the journal's storage also goes to
// DIR/kavrol.log, after the journal's own flush, from a writer of its own
// (platform/journal_mirror.h): no append and no pass of the board ever
// waits for the mirror. While the mirror is not known to equal the journal
// (at the first append, after a failure), the writer brings it level first:
// it appends what the mirror lacks, or writes it anew whole when it
// differs. A failing mirror never fails an append or the counting: it is
// tried again at the next append. A mirror that hangs catches up with
// everything appended meanwhile as soon as it answers.

// An attempt on the mirror under way this long is a hang.
constexpr int MirrorHangMillis = 1000;

// Sets the mirror's directory (before openRaceJournal()); nullptr or "" for
// none. False when the path does not fit.
bool setJournalMirror(const char* directory);

// The mirror's directory as given, "" for none.
const char* journalMirrorDirectory();

// What the mirror is doing: level (or on its way there, for less than
// MirrorHangMillis), failed at its last attempt, or hung: an attempt has
// been under way for MirrorHangMillis (on monotonicMillis(), since this was
// first asked while it was), and the writer has not caught up with the
// journal since. Level when there is no mirror. Ask it often (each pass): a
// hang is timed from the first ask that sees it.
enum class MirrorState { Level, Failed, Hung };
MirrorState journalMirrorState();

// True while the last attempt to write the mirror failed.
bool journalMirrorFailed();

// Waits at most `millis` for the mirror to hold all of the journal (or to
// fail). True when it does, or there is no mirror.
bool waitForJournalMirror(int millis);

// --- for lapboard-admin ---------------------------------------------------

enum class JournalArchive { Archived, NoJournal, TargetExists, Failed };

// Gives "kavrol.log" the name `archiveName` (which must not exist), so that
// no later race appends to it. The scoreboard must not be running (the
// caller holds the directory's lock).
JournalArchive archiveJournal(const char* archiveName);

// Starts a new race's journal: archives any journal there is as
// `archiveName`, then records the prepared table (in its order, with line
// 1's `startTime`, 0 for a race that starts when the board opens) and, when
// `hasStart`, the planned start. True on success; on a failed archive
// nothing changed.
// `categories` (one a team, or nullptr) and `raceName` (or nullptr) go
// into the table record with the teams.
bool startNewJournal(const char* archiveName, const GroupTable& table, int32_t startTime, bool hasStart,
                     int64_t startInstantMillis, const char* const* categories = nullptr,
                     const char* raceName = nullptr);

// Appends a start record for the instant to the journal as it is.
bool recordRaceStart(int64_t startInstantMillis, int32_t startTime);
