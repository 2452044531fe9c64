// The group table, the race clock, and race time as real time since the start.
#include "race/race_state.h"

#include "platform/platform_clock.h"

// A lastGroup of -1 is the empty table: it is the index of the last group, so loops run up to and
// including it.
GroupTable groupTable = {{}, -1};
RaceClock raceClock = {0, 0, RaceLength, 0, 0, false, 0};

namespace {

// Without a record, a start time up to this long ago counts as started.
constexpr int64_t StartedWithin = 6 * 3600 * 1000LL;
constexpr int64_t DayMillis = 86400000;

// C++ remainders keep the sign, so a negative start time is wrapped: -60 becomes 86340.
int secondsOfDay(int32_t startTime) {
    int64_t x = static_cast<int64_t>(startTime) % SecondsPerDay;
    return static_cast<int>(x < 0 ? x + SecondsPerDay : x);
}

// Rounds down, not toward zero: 1 ms before the start gives -1, so that instant still counts as
// before the start.
int64_t floorSeconds(int64_t millis) { return millis / 1000 - (millis % 1000 < 0 ? 1 : 0); }

}  // namespace

int32_t raceSecondsAt(int64_t instantMillis) {
    int64_t seconds = floorSeconds(instantMillis - raceClock.startInstantMillis);
    if (seconds > RaceSecondsBound) return RaceSecondsBound;
    if (seconds < -RaceSecondsBound) return -RaceSecondsBound;
    return static_cast<int32_t>(seconds);
}

// With lap marks, the start must lie at least the largest mark back: at 15:00 with mark 7200, only
// a start by 13:00 fits.
int64_t chooseRaceStart(int64_t nowMillis) {
    int tod = secondsOfDay(raceClock.startTime);
    bool anyMark = false;
    int64_t largestMark = 0;
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        int32_t mark = groupTable.groups[i].lastLapMark;
        if (mark == 0) continue;
        if (!anyMark || mark > largestMark) largestMark = mark;
        anyMark = true;
    }
    if (anyMark) {
        // A negative largest mark still lies at or beyond a start now.
        int64_t latest = nowMillis - (largestMark > 0 ? largestMark * 1000 : 0);
        return lastLocalOccurrence(latest, tod);
    }
    int64_t last = lastLocalOccurrence(nowMillis, tod);
    // For a 10:00 start, 15:00 means today's race is running; at 17:00 the start becomes
    // tomorrow's.
    if (nowMillis - last <= StartedWithin) return last;
    // The next occurrence: step back from one surely beyond it.
    int64_t next = lastLocalOccurrence(nowMillis + 2 * DayMillis, tod);
    for (int i = 0; i < 4; i++) {
        int64_t earlier = lastLocalOccurrence(next - 1000, tod);
        if (earlier <= nowMillis) break;
        next = earlier;
    }
    return next;
}

int32_t localTimeOfDay(int64_t instantMillis) {
    LocalDateTime at = localDateTimeAt(instantMillis);
    return at.hour * 3600 + at.minute * 60 + at.second;
}

// Setting startChosenFor too keeps updateClockAt() from replacing this instant with a chosen one.
// The derived seconds stay old until that call.
void setRaceStart(int64_t startInstantMillis, int32_t startTime) {
    raceClock.startTime = startTime;
    raceClock.startInstantMillis = startInstantMillis;
    raceClock.startChosen = true;
    raceClock.startChosenFor = raceClock.startTime;
}

void updateClock() { updateClockAt(clockMillis()); }

void updateClockAt(int64_t now) {
    // The chosen instant is held until startTime changes; choosing at each update could move the
    // start as time passes.
    if (!raceClock.startChosen || raceClock.startChosenFor != raceClock.startTime) {
        raceClock.startInstantMillis = chooseRaceStart(now);
        raceClock.startChosen = true;
        raceClock.startChosenFor = raceClock.startTime;
    }
    raceClock.raceSeconds = raceSecondsAt(now);
    // Capped only above: before the start elapsed is negative and remaining exceeds RaceLength.
    raceClock.elapsed = raceClock.raceSeconds > RaceLength ? RaceLength : raceClock.raceSeconds;
    raceClock.remaining = RaceLength - raceClock.elapsed;
}
