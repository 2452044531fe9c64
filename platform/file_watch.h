// Watching the race directory for the files the scoreboard replaces and appends.
//
// inotify on the directory (a replaced file is a new file under the old
// name), and a look at each file's identity, size and time as a safety net
// where the file system sends no notices.
#pragma once

// Bits of fileWatchTakeChanges().
constexpr unsigned WatchedStandings = 1;  // "kavrol.dat"
constexpr unsigned WatchedJournal = 2;    // "kavrol.log"

// Starts watching the current directory. False when inotify cannot start;
// the safety net still works then.
bool fileWatchStart();

// Watches the current directory instead of the one watched so far (the
// race directory was made anew). False as for fileWatchStart().
bool fileWatchRestart();

// A descriptor that becomes readable when a notice waits, or -1.
int fileWatchDescriptor();

// Reads every waiting notice and compares the files with their last look.
// Returns the bits of the files that may have changed since the last call.
unsigned fileWatchTakeChanges();
