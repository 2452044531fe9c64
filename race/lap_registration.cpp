// Lap registration, its 10-second guard, the correction mode and the sort.
#include "race/lap_registration.h"

#include "race/race_state.h"
#include "race/standings_file.h"

int lapStep = +1;

void enterCorrection() { lapStep = -1; }

void applyLapKey(uint8_t key) {
    int32_t elapsed = raceClock.elapsed;
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        Group& group = groupTable.groups[i];
        if (group.key != key) continue;
        // 64-bit: a mark from the file may lie anywhere in the 32-bit range.
        int64_t lapTime = static_cast<int64_t>(elapsed) - group.lastLapMark;
        if (lapStep == +1 && lapTime < DebounceSeconds) continue;
        group.laps += lapStep;
        if (lapStep == -1) continue;
        group.lastLapMark = elapsed;
        if (lapTime < group.fastestLap) group.fastestLap = static_cast<int32_t>(lapTime);
        if (lapTime > group.slowestLap) group.slowestLap = static_cast<int32_t>(lapTime);
    }
    sortStandings();
    saveStandings();
    lapStep = +1;
}

void sortStandings() {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i < groupTable.lastGroup; i++) {
            if (groupTable.groups[i].laps < groupTable.groups[i + 1].laps) {
                Group moved = groupTable.groups[i];
                groupTable.groups[i] = groupTable.groups[i + 1];
                groupTable.groups[i + 1] = moved;
                swapped = true;
            }
        }
    }
}
