// Files in the current directory: the few operations the standings file needs.
//
// Every operation reports failure as a value and never ends the process.
// The real implementation speaks POSIX; tests link a fault-injecting build
// of the same code (see platform/fake/file_faults.h).
#pragma once

// Opens an existing file for reading bytes. Returns a handle, or -1.
int fileOpenRead(const char* name);

// Returns the next byte (0 to 255), or -1 at the end of the file or on a
// read error. Reads are buffered, so a byte costs no system call.
int fileReadByte(int handle);

// Creates the file, or truncates an existing one, for writing. Returns a
// handle, or -1.
int fileCreate(const char* name);

// Writes all of the bytes, retrying short and interrupted writes.
// Returns false when not every byte could be written.
bool fileWriteAll(int handle, const char* bytes, int length);

// Flushes the file's contents to storage. Returns false on failure.
bool fileSync(int handle);

// Closes the handle in any case. Returns false if the close reported an error.
bool fileClose(int handle);

// Removes the name. Returns true when the name is gone afterwards, also when
// it never existed.
bool fileRemove(const char* name);

enum class LinkResult { Linked, SourceMissing, Failed };

// Gives the contents of `existing` a second name, `newName` (which must not
// exist): a hard link, or a synced byte copy where the file system has no
// links. SourceMissing when `existing` does not exist.
LinkResult fileLinkOrCopy(const char* existing, const char* newName);

// Renames, replacing `to` atomically. Returns false on failure.
bool fileRename(const char* from, const char* to);

// Flushes the current directory's entries to storage. Returns false on failure.
bool syncDirectory();

enum class LockResult { Locked, HeldElsewhere, Unsupported };

// Takes an exclusive lock on the current directory, held until the process
// ends. HeldElsewhere when another process holds it; Unsupported when the
// file system cannot lock (the caller goes on without).
LockResult lockCurrentDirectory();

// True when another process holds the lock of the current directory.
bool currentDirectoryLocked();
