// For the files of the race record only: what the replay, the start-up
// reading and the follower share.
#pragma once

#include "race/race_record.h"

// Installs the file's teams at 0 laps: the table of a journal written before
// tables were.
void installImplied(RaceRecord& race, const GroupTable& file);

// Whether a record needs a table to apply to.
bool needsTable(JournalEvent event);
