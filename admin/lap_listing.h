// Every event of each group from the journal: what settles "we ran 87 laps,
// not 86".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "race/journal.h"

// For each group of the loaded table (in the board's order), or only for the
// groups on `keys` when it is not empty: a heading with its key, name and
// laps in "kavrol.dat", then each lap (number, local time of day, race time,
// lap time), each guard refusal, each lap taken back by a correction and
// each key after the finish, in the journal's order, and the laps the
// journal counts.
std::string lapListing(const JournalTable& journal, const std::vector<uint8_t>& keys);
