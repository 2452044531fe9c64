// The comparison of "kavrol.dat" with the standings its journal leads to.
#include "admin/verification.h"

#include <cstring>
#include <string>

#include "admin/admin_messages.h"
#include "platform/platform_clock.h"
#include "race/race_state.h"

namespace {

RaceRecord replayed;

void compare(const std::string& team, const char* field, int32_t inFile, int32_t rebuilt, bool& equal) {
    if (inFile == rebuilt) return;
    equal = false;
    warn(team, std::string(field) + ": kavrol.dat " + std::to_string(inFile) + ", volgens het logboek " +
                   std::to_string(rebuilt));
}

std::string teamText(int place, const Group& g) {
    return "team " + std::to_string(place + 1) + " (" + shownText(utf8Of(g.name)) + ")";
}

}  // namespace

Verification verifyStandings(bool startTimeTaken, RaceReading& reading) {
    static GroupTable file, rebuilt;
    file = groupTable;
    int32_t fileStart = startTimeTaken ? 0 : raceClock.startTime;
    reading = replayRaceJournal(replayed, file, fileStart, clockMillis());
    if (reading.missing || (reading.journal == JournalRelation::NoJournal && reading.records == 0)) {
        refuse("", "niet verifieerbaar: deze race heeft geen logboek (kavrol.log)");
        return Verification::NotVerifiable;
    }
    if (!reading.readable) {
        refuse(JournalFileName, "kan niet tot het einde gelezen worden; niet verifieerbaar");
        return Verification::NotVerifiable;
    }
    if (reading.journal == JournalRelation::NoJournal) {
        warn(JournalFileName, "bevat nog geen race; het scorebord schrijft de teams erin bij de start");
        return Verification::Different;
    }
    if (reading.journal == JournalRelation::AnotherRace) {
        warn(JournalFileName, "hoort bij een andere race; het scorebord zet het opzij bij de start");
        return Verification::Different;
    }
    if (reading.file == FileRelation::Current) return Verification::Equal;
    int32_t rebuiltStart;
    raceStandings(replayed, rebuilt, rebuiltStart);
    bool equal = true;
    if (fileStart != rebuiltStart)
        warn("starttijd", "kavrol.dat " + std::to_string(fileStart) + ", volgens het logboek " +
                              std::to_string(rebuiltStart));
    // Each team against the team of the same key and name in the replay.
    bool used[MaxGroups] = {};
    for (int i = 0; i <= file.lastGroup; i++) {
        const Group& g = file.groups[i];
        int found = -1;
        for (int j = 0; j <= rebuilt.lastGroup && found < 0; j++)
            if (!used[j] && rebuilt.groups[j].key == g.key && std::strcmp(rebuilt.groups[j].name, g.name) == 0)
                found = j;
        std::string team = teamText(i, g);
        if (found < 0) {
            warn(team, "staat niet in het logboek");
            continue;
        }
        used[found] = true;
        const Group& r = rebuilt.groups[found];
        compare(team, "ronden", g.laps, r.laps, equal);
        compare(team, "snelste ronde", g.fastestLap, r.fastestLap, equal);
        compare(team, "traagste ronde", g.slowestLap, r.slowestLap, equal);
        compare(team, "laatste doorkomst", g.lastLapMark, r.lastLapMark, equal);
        if (found != i) warn(team, "plaats " + std::to_string(i + 1) + " in kavrol.dat, volgens het logboek " +
                                       std::to_string(found + 1));
    }
    for (int j = 0; j <= rebuilt.lastGroup; j++)
        if (!used[j]) warn(teamText(j, rebuilt.groups[j]), "staat in het logboek, niet in kavrol.dat");
    if (reading.file == FileRelation::Behind)
        warn("kavrol.dat", "loopt " + std::to_string(reading.keysBehind) +
                                          " toetsen achter op het logboek");
    else
        warn("kavrol.dat", "met de hand gewijzigd: het scorebord neemt de wijziging over bij de start");
    return Verification::Different;
}
