// Verifying the standings: "kavrol.dat" against the standings the replay
// of its journal gives.
#pragma once

#include <cstdint>

#include "race/race_record.h"

enum class Verification { Equal, Different, NotVerifiable };

// Replays the journal against the loaded table (`startTimeTaken` is the
// load's "0%" flag) and reports every difference through warn(): each team's
// laps, fastest and slowest lap and last lap mark, the order of the teams,
// the start time; or why the journal is not this race's. NotVerifiable
// (refused) when the race has no journal. `reading` gets the replay's verdict.
Verification verifyStandings(bool startTimeTaken, RaceReading& reading);
