// Fault switches and power cuts of the fake file layer.
//
// Tests link `fake_files` instead of `platform_files`: the same file layers
// (standings, journal, exports, team lists) over fake storage calls, which
// run every real call on the real current directory and keep a model of what
// storage holds for sure: the bytes of each file as of its
// latest completed sync, and the directory's entries as of its latest
// completed directory sync. cutPower() puts the directory back to that
// model, as a power cut and a restart would leave it.
//
// Steps: every create, write, sync (fsync or fdatasync), close, remove,
// link, rename, truncate and directory sync counts as one, of the journal as
// of every other file. With `stopAfter` = n, the first n steps run
// and every later operation does nothing and fails, as if the process had
// stopped at that instant. With `failKind` set, each operation of that kind
// fails with `failErrno` and leaves the files as the real failure would.
// Opens for reading and reads are not steps (a stop is about what a save
// leaves behind), but they fail after a stop, or by `failKind`; a failing
// read delivers the bytes before `readFailsAt` first.
#pragma once

enum class FileOp { None, OpenRead, Read, Create, Write, Sync, Close, Remove, Link, Rename, SyncDirectory, Truncate };

struct FileFaults {
    int stopAfter;     // -1: never stop
    FileOp failKind;   // FileOp::None: no injected failure
    int failErrno;
    int steps;         // steps run so far
    bool stopped;
    long readFailsAt;  // with failKind Read: the byte offset at which reading fails
};

extern FileFaults fileFaults;

// Clears every switch and the step count. The model starts afresh at the
// next step that can change a file: everything in the directory then,
// written by the test itself too, counts as safely on storage.
void resetFileFaults();

// Which directory entries a power cut keeps. POSIX promises only the synced
// ones; a file system may also have written later changes on its own, in
// the order they were made. A stop after each step followed by AsTheyStand
// covers every such order.
enum class CutEntries {
    Synced,       // the entries of the latest completed directory sync
    AsTheyStand,  // every change made so far, as the process left them
};

// A power cut and a restart: every handle is gone, the directory holds the
// entries `entries` says (Synced: of its latest completed directory sync, or
// of the model's start), and each file the bytes of its latest completed
// sync (a file never synced is empty). Only regular files are put back;
// other entries stay as they are. Then every switch is cleared, as
// resetFileFaults() does.
void cutPower(CutEntries entries = CutEntries::Synced);

// Bytes the reads have delivered so far, of every file: a test compares two
// readings to see how much of a file a step read again.
extern long long storageBytesRead;
