// Verifying the standings: rebuilt from the prepared race and its journal,
// then compared with "kavrol.dat".
#pragma once

#include "race/journal.h"

enum class Verification { Equal, Different, NotVerifiable };

// Replays the journal's records over the loaded table's keys from 0 laps
// and compares each group's laps, fastest and slowest lap and last lap mark
// with the table. Reports every difference (group, field, file value,
// rebuilt value) through warn(), and every group that cannot be rebuilt (a
// shared key, records that do not follow from one another) through refuse().
Verification verifyStandings(const JournalTable& journal);
