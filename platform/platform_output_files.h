// Files outside the race's own save, such as exports and team lists: where
// a path really leads, a whole file read, and a whole file written so that
// it appears complete or not at all.
#pragma once

#include <string>

enum class PathKind { Missing, RegularFile, Directory, Other };

// The absolute path that `path` leads to, with every symbolic link followed
// (also a link whose target does not exist yet), into `out`. `kind` says what
// is there now. Returns false when the path cannot be resolved: its directory
// is missing or unreadable, a link loops, or the result does not fit.
bool resolvePath(const char* path, char* out, int capacity, PathKind& kind);

// Writes `bytes` to the absolute path through a new temporary file beside it
// (created exclusively, never through a link; a leftover of an earlier
// attempt is removed first), flushed to storage and renamed over the path;
// then the directory is flushed. On failure no temporary is left, the path
// keeps what it held, and `reason` (capacity `reasonCapacity`) says why.
bool writeFileReplacing(const char* path, const char* bytes, long length, char* reason, int reasonCapacity);

// Makes the directory `path` (its parent must exist), readable by all as a
// web host needs. True also when `path` is a directory already; otherwise
// false, with `reason` saying why.
bool makeDirectory(const char* path, char* reason, int reasonCapacity);

enum class WholeRead { Read, Missing, Directory, Failed };

// Reads everything `path` gives, to its end, into `bytes`: a regular file
// (symbolic links followed), or a FIFO or pipe such as a shell's `<(...)`,
// waiting for its writer. Failed when reading stopped before the end, and
// `bytes` then holds nothing.
WholeRead readFileWhole(const char* path, std::string& bytes);
