// The race directory and its journal as the live results follow them: the
// directory by its path, and the faults of "kavrol.log" that would blank
// the latest laps without a word.
#pragma once

#include <string>

struct RaceWatch {
    bool reopened;        // another directory is at the path now: reread everything
    bool gone;            // no race directory at the path: nothing to reread
    std::string problem;  // with `gone`: why the page is stale, in Dutch
};

// Enters the race directory at `path` to follow it. False when it does not open.
bool watchRaceStart(const char* path);

// Looks at the path once; a directory made anew there is entered.
RaceWatch watchRace();

// Why the journal of the race directory entered would blank laps now, in
// Dutch (deleted while the standings count laps, cut short, not a regular
// file); "" when it is sound.
std::string journalProblem();
