// When a team's race is over: its last lap is in, and no key of its own can
// change its figures any more.
#pragma once

#include <cstdint>

#include "race/race_state.h"

// Whether the finish has closed at `raceSeconds` (real race seconds, not
// held at the end): more than FinishOpenSeconds after the end. From then on
// no key counts, and the jury decides only with --force.
bool finishClosed(int32_t raceSeconds);
// The same at `instantMillis` for a race started at `startInstantMillis`,
// in whole race seconds as the board counts a key's.
bool finishClosedAt(int64_t startInstantMillis, int64_t instantMillis);
// The last instant at which the finish is still open.
int64_t finishLastOpenMillis(int64_t startInstantMillis);

// True from the end of the race on for a team whose lap after the end has
// counted (its last lap mark lies beyond RaceLength), and for every team
// once the finish has closed (FinishOpenSeconds after the end). Reads the
// real race seconds of the latest updateClock(). False before the end.
bool lastLapIsIn(const Group& group);
// The same for a team's last lap mark at the given real race seconds.
bool lastLapIsIn(int32_t lastLapMark, int32_t raceSeconds);
