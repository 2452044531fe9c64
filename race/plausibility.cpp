// Laps the jury may want to look at.
#include "race/plausibility.h"

#include <algorithm>

namespace {

// Laps before baseIndex are left out. A result of 0 means too few laps for a median, and the
// caller then skips its short-lap test.
int32_t medianLapOf(const RecordedTeam& team) {
    static int32_t times[MaxLapsPerGroup];
    int n = 0;
    for (int i = team.baseIndex; i < team.lapCount; i++) times[n++] = team.counted[i].lapTime;
    if (n < MinLapsForMedian) return 0;
    std::nth_element(times, times + n / 2, times + n);
    int32_t upper = times[n / 2];
    if (n % 2 == 1) return upper;
    // nth_element leaves nothing larger than `upper` in front of it, so the largest there is the
    // lower middle: 30, 50, 40, 44 gives 44 and 40, median 42.
    int32_t lower = *std::max_element(times, times + n / 2);
    return static_cast<int32_t>((static_cast<int64_t>(lower) + upper) / 2);
}

// Clearing the lowest set bit leaves zero only if it was the sole one: 4 & 3 is 0, but 6 & 5 is 4.
bool onePlace(unsigned pressedBy) { return pressedBy != 0 && (pressedBy & (pressedBy - 1)) == 0; }

bool journalledLate(const RaceRecord& race, int slot, const RecordedLap& lap, int64_t& lateBy) {
    for (int i = 0; i < race.lateCount; i++)
        if (race.late[i].slot == slot && race.late[i].instantMillis == lap.instantMillis) {
            lateBy = race.late[i].lateByMillis;
            return true;
        }
    return false;
}

}  // namespace

int findSuspectLaps(const RaceRecord& race, SuspectLap* out, int capacity) {
    int found = 0;
    // Counts on past `capacity` without writing, so the caller can tell that `out` was too small.
    auto add = [&](const SuspectLap& suspect) {
        if (found < capacity) out[found] = suspect;
        found++;
    };
    for (int o = 0; o < race.teamCount; o++) {
        int slot = race.order[o];
        const RecordedTeam& team = race.teams[slot];
        int32_t median = medianLapOf(team);
        for (int i = team.baseIndex; i < team.lapCount; i++) {
            const RecordedLap& lap = team.counted[i];
            // Doubling the lap avoids rounding the median down: 40 against 81 is suspect, as 80 <
            // 81.
            if (median > 0 && static_cast<int64_t>(lap.lapTime) * 2 < median)
                add({slot, i, SuspectWhy::ShortLap, median, 0, 0});
            if (race.sourceCount > 1 && onePlace(lap.pressedBy)) {
                // Another place saw the team pass just before: this one place's press is likely a second one.
                for (int j = i - 1; j >= team.baseIndex; j--) {
                    const RecordedLap& before = team.counted[j];
                    int64_t since = lap.instantMillis - before.instantMillis;
                    // Laps stand in instant order, so earlier ones lie further back still; exactly
                    // 60000 ms is within the window.
                    if (since > OtherPlacesWindowMillis) break;
                    // A lap pressed only by this same place is passed over and the search goes on.
                    if ((before.pressedBy & ~lap.pressedBy) != 0) {
                        add({slot, i, SuspectWhy::OnePlace, 0, since, 0});
                        break;
                    }
                }
            }
            int64_t lateBy;
            if (journalledLate(race, slot, lap, lateBy)) add({slot, i, SuspectWhy::LateJournal, 0, 0, lateBy});
        }
    }
    return found;
}

int suspectLapCount(const RaceRecord& race) {
    static SuspectLap suspects[4 * MaxGroups * 64];
    constexpr int Capacity = static_cast<int>(sizeof suspects / sizeof suspects[0]);
    int n = findSuspectLaps(race, suspects, Capacity);
    int distinct = 0;
    // One lap's reasons are added in succession, so comparing with the previous entry finds each
    // repeat.
    for (int i = 0; i < n && i < Capacity; i++)
        if (i == 0 || suspects[i].slot != suspects[i - 1].slot || suspects[i].lap != suspects[i - 1].lap) distinct++;
    return distinct + (n > Capacity ? n - Capacity : 0);
}
