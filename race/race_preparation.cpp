// Preparing and resetting a race.
#include "race/race_preparation.h"

#include <cstring>

namespace {

// Touches neither key nor name, which lets resetRace() keep the teams while prepareRace() sets
// them itself.
void clearFigures(Group& group) {
    group.laps = 0;
    group.fastestLap = NoFastestLap;
    group.slowestLap = 0;
    group.lastLapMark = 0;
    group.untimedLaps = 0;
    group.timedFrom = 0;
}

}  // namespace

void setGroupName(Group& group, const char* name) {
    size_t length = std::strlen(name);
    // A name of exactly MaxNameLength bytes still puts its NUL at index MaxNameLength, so the
    // array needs one byte more than that.
    if (length > static_cast<size_t>(MaxNameLength)) length = MaxNameLength;
    std::memcpy(group.name, name, length);
    group.name[length] = '\0';
}

bool prepareRace(const TeamEntry* teams, int count) {
    if (count < 0 || count > MaxGroups) return false;
    // All names are checked before the first write, so a refusal leaves the table whole.
    for (int i = 0; i < count; i++)
        if (std::strlen(teams[i].name) > static_cast<size_t>(MaxNameLength)) return false;
    for (int i = 0; i < count; i++) {
        Group& group = groupTable.groups[i];
        group.key = teams[i].key;
        setGroupName(group, teams[i].name);
        clearFigures(group);
    }
    // An index, not a count: 3 teams give 2, and an empty list gives -1, on which resetRace()
    // loops zero times.
    groupTable.lastGroup = count - 1;
    raceClock.startTime = 0;
    return true;
}

void resetRace() {
    for (int i = 0; i <= groupTable.lastGroup; i++) clearFigures(groupTable.groups[i]);
    raceClock.startTime = 0;
}
