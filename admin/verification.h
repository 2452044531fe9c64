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

// The race verifyStandings() replayed from the journal.
const RaceRecord& verifiedRace();

// Lists on standard output the race's suspect laps (race/plausibility.h),
// each with why and the jury's command that would take it back, then how
// many; nothing when there are none. Changes no count and no exit status.
void listSuspectLaps(const RaceRecord& race);
