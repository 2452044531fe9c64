// Files in the current directory: the few operations the standings file needs.
//
// Every operation reports failure as a value and never ends the process.
// Like every file layer of platform/, it reaches storage only through the
// calls of platform/storage_calls.h; tests link the same layer over fake
// storage calls with fault switches and power cuts (platform/fake/file_faults.h).
#pragma once

enum class OpenResult { Opened, CannotOpen, NotARegularFile, SymbolicLink };

// Opens an existing regular file for reading bytes. A symbolic link is not
// followed, and a FIFO or a device is refused without waiting on it. Returns
// a handle, or -1 with `why` saying what stood in the way.
int fileOpenRead(const char* name, OpenResult& why);
inline int fileOpenRead(const char* name) {
    OpenResult ignored;
    return fileOpenRead(name, ignored);
}

constexpr int FileEnd = -1;
constexpr int FileReadError = -2;

// Returns the next byte (0 to 255), FileEnd at the end of the file, or
// FileReadError when the storage failed to deliver the bytes. Reads are
// buffered, so a byte costs no system call.
int fileReadByte(int handle);

// Creates a new file for writing. Fails when the name exists in any form,
// a symbolic link included: nothing is ever written through a link or into
// a file that has another name. Returns a handle, or -1.
int fileCreate(const char* name);

// The same for a file that holds secrets: only its owner may read or write
// it (mode 0600), from its creation on.
int fileCreatePrivate(const char* name);

// True when nothing at all has the name (no file, link, FIFO or directory).
bool fileNameFree(const char* name);

// True when the open file's mode lets anyone but its owner read or write it
// (any group or other permission bit), or when its mode cannot be read.
bool fileSharedWithOthers(int handle);

// Writes all of the bytes, retrying short and interrupted writes.
// Returns false when not every byte could be written.
bool fileWriteAll(int handle, const char* bytes, int length);

// Flushes the file's contents to storage. Returns false on failure.
bool fileSync(int handle);

// Closes the handle in any case. Returns false if the close reported an error.
bool fileClose(int handle);

// Removes the name, whatever it names: a file, a symbolic link (never its
// target), a FIFO or an empty directory. Returns true when the name is gone
// afterwards, also when it never existed; false when it stays (a directory
// that is not empty, a read-only directory).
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
// The same for the directory that holds `name` (the current one for a name
// without a slash).
bool syncDirectoryOf(const char* name);

enum class LockResult { Locked, HeldElsewhere, Unsupported };

// Takes an exclusive lock on the current directory, held until the process
// ends. HeldElsewhere when another process holds it; Unsupported when the
// directory cannot be locked (it cannot be opened, or the file system has no
// locks): the caller goes on without.
LockResult lockCurrentDirectory();

// True when another process holds the lock of the current directory.
bool currentDirectoryLocked();
