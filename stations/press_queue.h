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
//            an earlier boot)
// A torn last line (a kill or a full disk in its append) is left out when
// read, and cut off when the log is opened for appending, so that the next
// press does not glue onto it; a line whose number is not above the last is
// left out too.
#pragma once

#include <cstdint>

#include "race/journal.h"

constexpr const char* QueueFileName = "kavrol.queue";
// A station's presses in one race: far more than its laps.
constexpr int MaxPresses = 16384;
constexpr int BootIdentityLength = 64;

struct QueuedPress {
    uint32_t seq;
    uint8_t key;
    bool undo;
    int64_t mono;     // monotonicMillis() at the press
    int64_t wall;     // clockMillis() at the press, for a press of an earlier boot
    bool thisBoot;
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
};

// Empties the queue in memory, closes its file and takes this boot's
// identity; nothing is read.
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

// A press's age at `mono` and `wall`, held to 0 .. MaxPressAgeMillis: by the
// monotonic clock within its boot, by the wall clock across boots.
int64_t pressAge(const QueuedPress& press, int64_t mono, int64_t wall);

// The presses after `acked`: those still to be journalled.
int pressesAfter(const PressQueue& queue, uint32_t acked);
