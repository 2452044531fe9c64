// A station's press log "kavrol.queue": every press of its operator, kept
// on storage before it is sent, so that no press is only in memory.
//
// File format, LF-ended lines, fields separated by one TAB:
//   line 1   lapboard-queue  1  NAME  RUN
//            (the station's name, and its run: 16 lowercase hex digits,
//            random when the file is made, which tells this log's presses
//            from another's in the journal)
//   a press  SEQ  KEY  KIND  MONO  BOOT  WALL
//            (its number from 1, each above the last; the key as a
//            decimal byte; "lap", or "undo" for "-" and the key; the
//            monotonic clock's ms at the press, the boot it belongs to ("-"
//            for unknown), and the wall clock's ms, which times a press of
//            an earlier boot that has no offset)
//   an offset  offset  BOOT  OFFSET  UNCERTAINTY  MONO  WALL
//            (what the board told of boot BOOT's clock: the board's clock
//            minus BOOT's monotonic clock and its uncertainty, in ms, told
//            when the monotonic clock was MONO and the wall clock WALL; the
//            latest line of a boot holds. Written when a boot's offset is
//            first told, and after that at most once a minute while it
//            moves, so that a press of an earlier boot is still mapped by
//            its own boot's offset after a restart, whatever the wall clock
//            did meanwhile)
// A torn last line (a kill or a full disk in its append) is left out when
// read, and cut off when the log is opened for appending, so that the next
// line does not glue onto it; a press whose number is not above the last is
// left out too, and so is a line of another kind (readers of earlier
// versions skip offset lines so).
#pragma once

#include <cstdint>

#include "race/journal.h"

constexpr const char* QueueFileName = "kavrol.queue";
// A station's presses in one race: far more than its laps.
constexpr int MaxPresses = 16384;
constexpr int BootIdentityLength = 64;
// The boots a press log tells apart: a reboot or two in a race, far fewer.
constexpr int MaxPressBoots = 64;

struct QueuedPress {
    uint32_t seq;
    uint8_t key;
    bool undo;
    int64_t mono;     // monotonicMillis() at the press
    int64_t wall;     // clockMillis() at the press, for a press of an earlier boot
    bool thisBoot;
    int boot;         // its boot in the queue's `boots`; -1 for unknown
};

// A boot as the press log names it, and the offset the board last told of
// its clock.
struct PressBoot {
    char id[BootIdentityLength];
    bool hasOffset;
    int64_t offset;        // the board's clock minus this boot's monotonic clock, ms
    int64_t uncertainty;
    int64_t mono, wall;    // this boot's clocks when it was told
    int64_t loggedAt;      // this boot: mono of the offset line last written; 0 for none
};

// How a press of a boot maps to the board's clock, as far as the station knows.
struct BootMapping {
    bool known;            // false: no offset and nothing to estimate it from
    int64_t offset;
    int64_t uncertainty;
    bool estimated;        // from another boot's offset and the wall clock
};

struct PressQueue {
    char name[MaxStationNameLength + 1];
    uint64_t run;
    char boot[BootIdentityLength];  // this boot's identity, "" when unknown
    int file = -1;                  // open for appending; -1 when not open
    long long wholeBytes;           // the log's bytes up to its last whole line
    long long tornBytes;            // bytes after it, as read: a torn last line
    bool tailUnsure;                // a failed append or cut may have left bytes after wholeBytes
    QueuedPress presses[MaxPresses];
    int count;
    PressBoot boots[MaxPressBoots];  // in the order the log first names them
    int bootCount;
};

// Empties the queue in memory, closes its file and takes this boot's
// identity (a random one for this process where the system has none);
// nothing is read.
void startPressQueue(PressQueue& queue);

// Reads the press log into `queue`; false when there is none. True with a
// Dutch `problem` (capacity `capacity`) when its first line is not a press
// log's (a run that is not 16 lowercase hex digits among them) or is not
// whole; `problem` is "" otherwise. A torn last line is counted in
// `tornBytes`, to be cut by openPressQueue().
bool loadPressQueue(PressQueue& queue, char* problem, int capacity);

// Makes a new press log for station `name` with a fresh random run, and
// keeps it open for appending. False when there is no randomness or the
// file cannot be written.
bool createPressQueue(PressQueue& queue, const char* name);

// Opens the press log for appending where it is not open, and cuts a torn
// last line off (flushed); false when it cannot be opened. A cut that fails
// is tried again before the next append.
bool openPressQueue(PressQueue& queue);

enum class QueueAppend {
    Kept,        // on storage, flushed, and in memory: it may be sent
    Full,        // the queue holds MaxPresses, or no number up to MaxPressSeq is left: not kept
    NotWritten,  // the log did not take it whole: not kept, and never sent
};

// Adds the next press, numbered above both the log's last and `above` (the
// highest number the board is known to hold of this run), flushed to the
// log before this returns. A press the log did not take is not kept: the
// bytes a failed append left are cut off, now or before the next append.
QueueAppend queuePress(PressQueue& queue, uint8_t key, bool undo, int64_t mono, int64_t wall, uint32_t above);

// The board told this boot's offset at `mono` and `wall`: kept, and written
// to the log when it is the boot's first or has moved and the last line is a
// minute old (a line that cannot be written is only kept in memory).
void keepBootOffset(PressQueue& queue, int64_t offset, int64_t uncertainty, int64_t mono, int64_t wall);

// This boot's slot in `boots`, taken where it has none; -1 when the table
// is full or the boot unknown.
int thisBootOf(PressQueue& queue);

// How `press` maps to the board's clock: by its boot's offset where the board
// told one; else estimated, as the latest earlier boot's offset carried over
// by the wall clock (failing that, a later boot's; failing that, the press's
// own wall clock taken as the board's); `known` false only for this boot
// before the board told any offset, whose presses the board maps itself.
BootMapping bootMapping(const PressQueue& queue, const QueuedPress& press);

// The presses after `acked`: those still to be journalled.
int pressesAfter(const PressQueue& queue, uint32_t acked);
