// Append-only files for the race journal, and reading them back in blocks.
//
// Every operation reports failure as a value and never ends the process.
// Storage is reached through platform/storage_calls.h only, so that tests
// (fake_files) cut power over the journal as over the standings file, and
// fail its appends on request (platform/fake/journal_faults.h).
#pragma once

// Opens `name` for appending, creating it when missing (and then flushing
// its directory entry), without blocking. Returns a handle, or -1 (also
// for anything but a regular file).
int journalFileOpenAppend(const char* name);

// Appends all of the bytes at the end of the file and flushes them to
// storage (fdatasync) before returning. False when not every byte is known
// to be on storage; the file may then end in a part of the bytes.
bool journalFileAppend(int handle, const char* bytes, int length);

// The file's size in bytes, or -1.
long long journalFileSize(int handle);

// Cuts the file (open for appending) back to `length` bytes and flushes that
// to storage. False on failure.
bool journalFileTruncate(int handle, long long length);

// Opens `name` for reading, without blocking and without following a link.
// Returns a handle, -1 when the file does not exist, or -2 when it exists but
// cannot be opened or is not a regular file (a link, a FIFO, a directory).
int journalFileOpenRead(const char* name);

// Reads up to `capacity` bytes. Returns the count, 0 at the end of the
// file, or -1 on a read error.
int journalFileRead(int handle, char* buffer, int capacity);

// The file's device and inode, which tell a replaced file from a grown one.
bool journalFileIdentity(int handle, unsigned long long identity[2]);

// Positions a handle opened for reading at `offset` from the start.
bool journalFileSeek(int handle, long long offset);

// Closes the handle in any case. False if the close reported an error.
bool journalFileClose(int handle);

enum class JournalMove { Moved, Missing, TargetExists, Failed };

// Gives the file `from` the name `to` (which must not exist) and flushes the
// directory, so that the old name is free for a new file.
JournalMove journalFileMove(const char* from, const char* to);

// --- the mirror: a copy of the journal elsewhere (a USB stick) -------------

// Appends bytes [from, to) of the regular file `journal` to the existing
// regular file `mirror` when that holds exactly `from` bytes, and flushes
// them (fdatasync). Never creates the mirror. False when it is missing, of
// another size, the journal is shorter than `to`, or any step fails.
bool journalFileCopyOn(const char* journal, const char* mirror, long long from, long long to);

// Makes `mirror` hold the first `length` bytes of `journal` (what comes
// after them is being written, and is not asked for): what it lacks is
// appended when it holds the start of them, else it is written anew whole
// (a temporary beside it, flushed, renamed over it, the directory flushed).
// Flushed in either case. Refuses (false) when both names lead to one file;
// false on any failure, and `mirror` may then hold part of the bytes.
bool journalFileMirror(const char* journal, const char* mirror, long long length);
