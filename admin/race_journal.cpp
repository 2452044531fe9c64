// Reading the race for lapboard-admin: race/'s replay, as the board opens it.
#include "admin/race_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "admin/admin_messages.h"
#include "platform/platform_clock.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

// These three hold the result of the last reading, and the functions below hand out pointers and
// references into them. They stay valid for the whole run, but a next readJournalLines()
// overwrites the table and a next readRace() the race and the reading.
JournalTable journalTable;
RaceRecord race;
RaceReading reading;

const char* whyText(AnotherRaceWhy why) {
    switch (why) {
        case AnotherRaceWhy::FileNotStarted: return "kavrol.dat is nog niet gestart, het logboek wel";
        case AnotherRaceWhy::OtherStartTime: return "het logboek heeft een andere starttijd";
        case AnotherRaceWhy::FinishedRace: return "die race is afgelopen en kavrol.dat is nieuw";
        default: return "";
    }
}

}  // namespace

const JournalTable* readJournalLines(bool required) {
    if (!readJournal(JournalFileName, journalTable)) {
        if (journalTable.missing) {
            if (required) refuse(JournalFileName, "ontbreekt: deze race heeft geen logboek");
        } else {
            refuse(JournalFileName, "kan niet gelezen worden");
        }
        return nullptr;
    }
    // The count goes on past the number of lines reported by number. With three bad lines over the
    // limit, the lines up to the limit get a warning each and one closing warning says "nog 3".
    int shown = journalTable.badLineCount < MaxReportedBadLines ? journalTable.badLineCount : MaxReportedBadLines;
    for (int i = 0; i < shown; i++)
        warn(std::string(JournalFileName) + " regel " + std::to_string(journalTable.badLines[i]),
             "onleesbaar, overgeslagen");
    if (journalTable.badLineCount > shown)
        warn(JournalFileName, "nog " + std::to_string(journalTable.badLineCount - shown) +
                                  " onleesbare regels overgeslagen");
    // A journal that broke off halfway is still returned, with the lines that were read.
    if (journalTable.failed) warn(JournalFileName, "kon niet tot het einde gelezen worden");
    return &journalTable;
}

// Leans on what the loader left in groupTable and raceClock, so loadStandings() has to come first.
// The lookups further down answer from `race`, so they in turn need this call before them.
const RaceReading& readRace(bool startTimeTaken) {
    static GroupTable file;
    // The table as the file gave it is kept apart, because raceStandings() at the end fills
    // groupTable with the journal's standings.
    file = groupTable;
    // The loader makes a "0%" start the time of day of the load.
    int32_t fileStart = raceClock.startTime;
    // That time is no real start, so the replay gets 0 for "not started" instead.
    bool notStarted = startTimeTaken;
    if (notStarted) fileStart = 0;
    reading = replayTakingOverEdit(race, file, fileStart, clockMillis());
    if (reading.journal == JournalRelation::AnotherRace) {
        warn(JournalFileName, std::string("hoort bij een andere race (") + whyText(reading.why) +
                                  "); het scorebord zet het opzij bij de start");
    }
    // Without a journal of this race, the record is built from the file alone. groupTable and the
    // clock already hold the file's standings and stay as loaded, and adminRace() and the lookups
    // still have a race to answer from.
    if (reading.journal != JournalRelation::ThisRace) {
        installTable(race, file, fileStart, clockMillis(), TableReason::FirstOpening);
        return reading;
    }
    if (reading.file == FileRelation::Behind) {
        warn(StandingsFileName, "loopt " + std::to_string(reading.keysBehind) +
                                      " toetsen achter op het logboek; het scorebord herstelt ze bij de start");
    } else if (reading.file == FileRelation::HandEdit) {
        warn(StandingsFileName, "met de hand gewijzigd; het scorebord neemt de wijziging over bij de start");
    }
    int32_t startTime;
    raceStandings(race, groupTable, startTime);
    // A start instant in the journal sets the clock by instant and time of day together. Without
    // one, only the time of day is taken over, and for a "0%" file not even that: the clock then
    // keeps what the loader gave it.
    if (race.hasStart) setRaceStart(race.startInstantMillis, startTime);
    else if (!notStarted) raceClock.startTime = startTime;
    return reading;
}

const RaceRecord& adminRace() { return race; }

std::string categoryOf(const Group& group) {
    for (int i = 0; i < race.teamCount; i++) {
        // Teams are reached through race.order, not by their index in race.teams. Key and name
        // must both match, so a recorded team with the same key under another name does not lend
        // its category to this group.
        const RecordedTeam& team = race.teams[race.order[i]];
        if (team.key == group.key && std::strcmp(team.name, group.name) == 0) return team.category;
    }
    return "";
}

std::string raceName() { return race.raceName; }

// Gives a pointer into `race`, valid until the next readRace(), or nullptr when no recorded team
// has both this key and this name. adjustOf() and withdrawnOf() turn that nullptr into 0 and
// false, the same answer as for a team the jury never touched.
const RecordedTeam* recordedOf(const Group& group) {
    for (int i = 0; i < race.teamCount; i++) {
        const RecordedTeam& team = race.teams[race.order[i]];
        if (team.key == group.key && std::strcmp(team.name, group.name) == 0) return &team;
    }
    return nullptr;
}

int32_t adjustOf(const Group& group) {
    const RecordedTeam* team = recordedOf(group);
    return team ? team->adjustLaps : 0;
}

bool withdrawnOf(const Group& group) {
    const RecordedTeam* team = recordedOf(group);
    return team && team->withdrawn;
}

bool anyJuryMark() {
    for (int i = 0; i < race.teamCount; i++)
        if (race.teams[race.order[i]].adjustLaps != 0 || race.teams[race.order[i]].withdrawn) return true;
    return false;
}

bool anyCategory() {
    for (int i = 0; i < race.teamCount; i++)
        if (race.teams[race.order[i]].category[0] != '\0') return true;
    return false;
}

std::vector<CountedLap> countedLaps() {
    std::vector<CountedLap> laps;
    for (int i = 0; i < race.teamCount; i++) {
        const RecordedTeam& team = race.teams[race.order[i]];
        for (int j = team.baseIndex; j < team.lapCount; j++) {  // the team's numbered list (race/)
            const RecordedLap& lap = team.counted[j];
            laps.push_back({team.key, team.number, lap.number, lap.instantMillis, lap.mark, lap.lapTime, static_cast<int32_t>(lap.line)});
        }
    }
    // The laps were gathered team by team, so they still have to be merged by time. The stable
    // sort keeps laps with an equal instant in the gathered order: the teams as in race.order, and
    // each team's own laps in their numbered order.
    std::stable_sort(laps.begin(), laps.end(),
                     [](const CountedLap& a, const CountedLap& b) { return a.instantMillis < b.instantMillis; });
    return laps;
}

bool raceStartInstant(int64_t& instantMillis) {
    // instantMillis is left untouched when there is no start, so a caller must look at the result
    // first.
    if (!race.hasStart) return false;
    instantMillis = race.startInstantMillis;
    return true;
}

std::string localClockText(int64_t instantMillis) {
    LocalDateTime t = localDateTimeAt(instantMillis);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
}

std::string localDateAndClockText(int64_t instantMillis) {
    LocalDateTime t = localDateTimeAt(instantMillis);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::string raceTimeText(int64_t seconds) {
    char text[32];
    int64_t s = seconds < 0 ? -seconds : seconds;
    // The sign is printed apart because whole hours lose it: -75 / 3600 is 0. Here -75 becomes s =
    // 75 and "-0:01:15". Hours do not wrap at a day: 90000 seconds give "25:00:00".
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", seconds < 0 ? "-" : "", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}
