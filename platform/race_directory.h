// Following the race directory by its path, for a reader that runs for the
// whole race: the directory may be renamed away, removed, or made anew
// under the same name, and the reader must follow the name.
//
// Nothing here writes; the current directory is the race directory whenever
// one is at the path.
#pragma once

// Makes `path` (made absolute against the current directory) the race
// directory and enters it. False when it is not a directory that opens.
bool raceDirectoryEnter(const char* path);

enum class RaceDirectoryChange {
    Same,      // the path names the directory entered
    Reopened,  // the path names another directory now, which has been entered
    Gone,      // nothing at the path (or no directory): no race is there
};

// Looks at the path again. After Gone, the next directory at the path is
// Reopened.
RaceDirectoryChange raceDirectoryFollow();

// The absolute path followed.
const char* raceDirectoryPath();

// What the journal file of the race directory is, beside its last look.
struct JournalFileLook {
    bool exists;   // something has the name, a link included
    bool regular;  // a regular file, not a link, FIFO or directory
    bool shrank;   // the same file, cut shorter than a whole line it has held since the
                   // directory was entered
};

// Looks at `name` in the current directory without following a link.
JournalFileLook lookAtJournalFile(const char* name);
