// When a team's race is over: its last lap is in, and no key of its own can
// change its figures any more.
#pragma once

#include "race/race_state.h"

// True from the end of the race on for a team whose lap after the end has
// counted (its last lap mark lies beyond RaceLength), and for every team
// once the finish has closed (FinishOpenSeconds after the end). Reads the
// real race seconds of the latest updateClock(). False before the end.
bool lastLapIsIn(const Group& group);
// The same for a team's last lap mark at the given real race seconds.
bool lastLapIsIn(int32_t lastLapMark, int32_t raceSeconds);
