// The comparison of "kavrol.dat" with the standings its journal leads to.
#include "admin/verification.h"

#include <string>

#include "admin/admin_messages.h"
#include "admin/race_journal.h"
#include "race/lap_registration.h"
#include "race/race_state.h"

namespace {

// `equal` is only ever lowered, so one variable gathers the outcome over all fields and teams.
void compare(const std::string& team, const char* field, int32_t inFile, int32_t rebuilt, bool& equal) {
    if (inFile == rebuilt) return;
    equal = false;
    warn(team, std::string(field) + ": kavrol.dat " + std::to_string(inFile) + ", volgens het logboek " +
                   std::to_string(rebuilt));
}

}  // namespace

Verification verifyStandings(const JournalTable& journal) {
    // The replay adds to this history, so laps left from before would be counted along with the
    // journal's.
    clearLapHistory();
    // Begins at the race's first record, looked up by the start time of the loaded file, so that
    // lines before it do not count for this race.
    for (int i = firstRaceRecord(journal, raceClock.startTime); i < journal.count; i++)
        replayLapRecord(journal.records[i]);
    bool equal = true, verifiable = true;
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        const Group& g = groupTable.groups[i];
        std::string team = "team " + std::to_string(i + 1) + " (" + shownText(utf8Of(g.name)) + ")";
        int32_t laps, mark, fastest, slowest;
        // The figures are looked up by key, not by team. A team without usable figures is refused
        // and skipped; the others are still compared.
        if (!replayedFigures(g.key, laps, mark, fastest, slowest)) {
            bool shared = false;
            // Only chooses the message: another team on the same key explains the failure better
            // than a journal that does not add up. `j != i` keeps the team from matching itself.
            for (int j = 0; j <= groupTable.lastGroup; j++) shared = shared || (j != i && groupTable.groups[j].key == g.key);
            refuse(team, shared ? "niet verifieerbaar: de toets hoort ook bij een ander team"
                                : "niet verifieerbaar: de logboekregels van deze toets volgen niet uit elkaar");
            verifiable = false;
            continue;
        }
        compare(team, "ronden", g.laps, laps, equal);
        compare(team, "snelste ronde", g.fastestLap, fastest, equal);
        compare(team, "traagste ronde", g.slowestLap, slowest, equal);
        compare(team, "laatste doorkomst", g.lastLapMark, mark, equal);
    }
    // Comes before the comparison's outcome: one team that could not be checked makes the whole
    // answer NotVerifiable, even when other teams differ.
    if (!verifiable) return Verification::NotVerifiable;
    return equal ? Verification::Equal : Verification::Different;
}
