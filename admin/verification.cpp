// The comparison of "kavrol.dat" with the standings its journal leads to.
#include "admin/verification.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "admin/admin_messages.h"
#include "admin/exports.h"
#include "admin/race_journal.h"
#include "platform/platform_clock.h"
#include "race/plausibility.h"
#include "race/race_state.h"

namespace {

// Replays the journal into one shared record and sets the loaded table against the standings it
// leads to. verifyStandings() fills the record and verifiedRace() hands out a reference to it, so
// call them in that order; a later verification overwrites what the reference shows.
// listSuspectLaps() works on the race it is given and prints to standard output, while the
// verification speaks through warn() and refuse().
RaceRecord replayed;

void compare(const std::string& team, const char* field, int32_t inFile, int32_t rebuilt, bool& equal) {
    if (inFile == rebuilt) return;
    equal = false;
    warn(team, std::string(field) + ": kavrol.dat " + std::to_string(inFile) + ", volgens het logboek " +
                   std::to_string(rebuilt));
}

// `place` counts from 0 and the text from 1, as in loadedTeams(): index 1 gives "team 2 (...)".
std::string teamText(int place, const Group& g) {
    return "team " + std::to_string(place + 1) + " (" + shownText(utf8Of(g.name)) + ")";
}

}  // namespace

const RaceRecord& verifiedRace() { return replayed; }

Verification verifyStandings(bool startTimeTaken, RaceReading& reading) {
    static GroupTable file, rebuilt;
    // Copied before the replay, so that what is compared is the table as it stood on entry.
    file = groupTable;
    // With the flag set the start counts as 0, both for the replay and for the start time
    // comparison below.
    int32_t fileStart = startTimeTaken ? 0 : raceClock.startTime;
    reading = replayRaceJournal(replayed, file, fileStart, clockMillis());
    // NoJournal alone is not enough to refuse: with records present it goes on to the warning
    // further down and ends as Different.
    if (reading.missing || (reading.journal == JournalRelation::NoJournal && reading.records == 0)) {
        refuse("", "niet verifieerbaar: deze race heeft geen logboek (kavrol.log)");
        return Verification::NotVerifiable;
    }
    // Comes before the verdicts below, so that none of them rests on a journal read only in part.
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
    // Current settles it without comparing fields. Everything past this point returns Different,
    // even if no single field differs.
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
        // Takes the first unclaimed team with the same key and name. Two identical teams in the
        // file thus pair with two in the replay, in order, instead of both with the first.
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
        // A team found at another index has only changed place: i = 0 with found = 2 reports place
        // 1 against 3.
        if (found != i) warn(team, "plaats " + std::to_string(i + 1) + " in kavrol.dat, volgens het logboek " +
                                       std::to_string(found + 1));
    }
    // Teams still unclaimed after the loop above exist only in the replay.
    for (int j = 0; j <= rebuilt.lastGroup; j++)
        if (!used[j]) warn(teamText(j, rebuilt.groups[j]), "staat in het logboek, niet in kavrol.dat");
    // Current has already returned, so the else covers every relation other than Behind.
    if (reading.file == FileRelation::Behind)
        warn("kavrol.dat", "loopt " + std::to_string(reading.keysBehind) +
                                          " toetsen achter op het logboek");
    else
        warn("kavrol.dat", "met de hand gewijzigd: het scorebord neemt de wijziging over bij de start");
    return Verification::Different;
}

namespace {

// The key as lapboard-admin jury takes it on a shell's command line.
std::string keyArgument(uint8_t key) {
    std::string text = utf8Of(std::string(1, static_cast<char>(key)));
    bool plain = (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
    if (plain) return text;
    // Other characters are quoted so that a shell takes them literally: ; becomes ';'. A single
    // quote cannot stand inside single quotes, so it goes between double quotes.
    return key == '\'' ? "\"'\"" : "'" + text + "'";
}

std::string whyText(const RaceRecord& race, const SuspectLap& s) {
    // `slot` and `lap` are indexes into this race, so `race` must be the one the suspect was found
    // in.
    const RecordedLap& lap = race.teams[s.slot].counted[s.lap];
    switch (s.why) {
        case SuspectWhy::ShortLap:
            return minutesAndSeconds(lap.lapTime) + ", minder dan de helft van de mediaan " +
                   minutesAndSeconds(s.medianLap);
        case SuspectWhy::OnePlace:
            // sinceOthers, like lateBy below, is divided by 1000 first, so 90000 is passed as 90;
            // lapTime and medianLap go in as they are.
            return std::string("alleen door ") + pressSourceName(race, static_cast<int>(lap.source)) + " gedrukt, " +
                   minutesAndSeconds(s.sinceOthers / 1000) + " na een ronde die andere plaatsen drukten";
        case SuspectWhy::LateJournal:
            return "pas " + minutesAndSeconds(s.lateBy / 1000) + " na zijn tijd in het logboek";
    }
    return "";
}

}  // namespace

void listSuspectLaps(const RaceRecord& race) {
    static SuspectLap suspects[4096];
    constexpr int Capacity = static_cast<int>(sizeof suspects / sizeof suspects[0]);
    int n = findSuspectLaps(race, suspects, Capacity);
    // n may exceed the array, so both limits are needed; the rest is only counted below: 4100
    // found prints 4096 lines and "nog 4".
    for (int i = 0; i < n && i < Capacity; i++) {
        const SuspectLap& s = suspects[i];
        const RecordedTeam& team = race.teams[s.slot];
        const RecordedLap& lap = team.counted[s.lap];
        // The key appears twice: through keyName() for the reader, and through keyArgument() in
        // the command, so that it can be pasted into a shell.
        std::printf("verdacht: toets %s (%s) ronde %d om %s: %s; terugnemen: lapboard-admin jury remove %s %d\n",
                    keyName(team.key).c_str(), shownText(utf8Of(team.name)).c_str(), lap.number,
                    localClockText(lap.instantMillis).c_str(), whyText(race, s).c_str(), keyArgument(team.key).c_str(),
                    lap.number);
    }
    if (n > Capacity) std::printf("verdacht: en nog %d\n", n - Capacity);
    int laps = suspectLapCount(race);
    if (laps > 0)
        std::printf("verdachte ronden: %d (geteld zoals ze zijn; de jury beslist)\n", laps);
}
