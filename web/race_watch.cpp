// The race directory followed by its path, and the journal's faults.
#include "web/race_watch.h"

#include "platform/race_directory.h"
#include "race/journal.h"
#include "web/live_state.h"

namespace {

// Laps the standings count that only the journal can show.
bool lapsCounted() {
    // A lap count or a last lap mark in one team is enough. With no teams at all the answer is
    // false, so a race without laps may lack a journal.
    for (const TeamView& team : liveState.teams)
        if (team.laps != 0 || team.lastLapMark != 0) return true;
    return false;
}

}  // namespace

bool watchRaceStart(const char* path) { return raceDirectoryEnter(path); }

RaceWatch watchRace() {
    RaceWatch watch = {false, false, ""};
    RaceDirectoryChange change = raceDirectoryFollow();
    // This returns before `reopened` is set, so `gone` and `reopened` are not both true.
    if (change == RaceDirectoryChange::Gone) {
        watch.gone = true;
        watch.problem = std::string("geen racemap op ") + raceDirectoryPath() + " (weg of hernoemd)";
        return watch;
    }
    watch.reopened = change == RaceDirectoryChange::Reopened;
    return watch;
}

std::string journalProblem() {
    JournalFileLook journal = lookAtJournalFile(JournalFileName);
    // The order decides which fault is named: something that is not a regular file is reported as
    // that, whatever its size did. A missing journal counts only once the standings hold laps.
    if (journal.exists && !journal.regular)
        return std::string(JournalFileName) + " is geen gewoon bestand (een link, map of FIFO)";
    if (journal.shrank) return std::string(JournalFileName) + " is ingekort: er zijn ronden uit verdwenen";
    if (!journal.exists && lapsCounted()) return std::string(JournalFileName) + " ontbreekt, terwijl de stand ronden telt";
    return "";
}
