// The live results' view of a race directory: which start and which laps
// belong to this race, the race state by the race's own clock, and stale
// standings. Real files in a temporary directory, a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/file_faults.h"
#include "tests/test_directory.h"
#include "web/live_state.h"

namespace {

// Checks the live view by writing real standings and journal files, setting the fake clock and
// reading what the reloads leave in liveState. That state is shared by the tests and outlives each
// temporary directory. The order matters: make the directory, set the clock, then load, since the
// files are judged by the time at that moment. The tests that set the clock give it back at their
// end, so later ones do not inherit a frozen time.
constexpr int64_t Hour = 3600 * 1000;

// Standings are reloaded before the journal. An empty journal argument writes nothing and removes
// nothing: in a new directory there is then no kavrol.log, but after an earlier load in the same
// directory the old one still counts.
void load(const std::string& standings, const std::string& journal) {
    writeFileBytes("kavrol.dat", standings);
    if (!journal.empty()) writeFileBytes("kavrol.log", journal);
    reloadStandings();
    reloadJournal();
}

TEST(LiveState, TheRaceStateFollowsTheStartFromTheJournalOrTheRaceRules) {
    // Start times are seconds of the day: 36000 is 10:00 and 72000 is 20:00. Across midnight, a
    // start at 20:00 seen at hour 26 (02:00) gives 6 hours. In the case long after the end, 24
    // hours have passed but elapsed stays at 43200. Before the start elapsed is negative: 03:00
    // against 10:00 gives -25200.
    const struct {
        const char* what;
        const char* standings;
        const char* journal;
        int64_t now;
        RacePhase phase;
        int32_t elapsed;
    } cases[] = {
        {"a prepared race, no journal", "0%\na%Red%0%99999%0%0%\n", "", FakeDayMillis + 10 * Hour,
         RacePhase::NotStarted, 0},
        {"a prepared race the scoreboard has started", "0%\na%Red%0%99999%0%0%\n",
         "2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n", FakeDayMillis + 10 * Hour + 65000,
         RacePhase::Running, 65},
        {"the journal's start, across midnight", "72000%\na%Red%0%99999%0%0%\n",
         "2026-12-20T20:00:00.000Z\t0\tstart\t--\t72000\t2026-12-20T20:00:00.000Z\n", FakeDayMillis + 26 * Hour,
         RacePhase::Running, 6 * 3600},
        {"long after the end the clock holds", "36000%\na%Red%0%99999%0%0%\n",
         "2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n", FakeDayMillis + 34 * Hour,
         RacePhase::Over, 43200},
        {"no record, no marks, a start seven hours ahead", "36000%\na%Red%0%99999%0%0%\n", "",
         FakeDayMillis + 3 * Hour, RacePhase::Countdown, -7 * 3600},
        {"no record, no marks, a start two hours ago", "36000%\na%Red%0%99999%0%0%\n", "",
         FakeDayMillis + 12 * Hour, RacePhase::Running, 2 * 3600},
    };
    for (const auto& c : cases) {
        // A new directory for each case, or the journal of one would be found by the next.
        TestDirectory directory;
        // With no offset the local time of day in the standings and the UTC stamps in the journal
        // name the same moment.
        fakeUtcOffsetSeconds = 0;
        fakeClockMillis = c.now;
        load(c.standings, c.journal);
        ClockView clock = clockNow();
        EXPECT_EQ(clock.phase, c.phase) << c.what;
        EXPECT_EQ(clock.elapsed, c.elapsed) << c.what;
        // Holds on both sides of the race: 43200 + 25200 = 68400 in the seven-hour countdown, and
        // 0 once the clock holds at the end.
        EXPECT_EQ(clock.remaining, 43200 - c.elapsed) << c.what;
    }
    fakeClockMillis = FakeClockFollowsTimeOfDay;
}

TEST(LiveState, OnlyThisRacesLapsStillCountedShow) {
    TestDirectory directory;
    fakeClockMillis = FakeDayMillis + 11 * Hour;
    load("36000%\na%Red%2%600%650%1250%\nb%Blue%1%700%700%700%\n",
         // An earlier race's laps, before this race's start record.
         "2026-12-19T20:00:00.000Z\t0\tstart\t--\t72000\t2026-12-19T20:00:00.000Z\n"
         "2026-12-19T20:05:00.000Z\t300\tlap\t61\t1\t300\n"
         "2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n"
         "2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\n"
         "2026-12-20T10:11:40.000Z\t700\tlap\t62\t1\t700\n"
         "2026-12-20T10:20:50.000Z\t1250\tlap\t61\t2\t650\n"
         "2026-12-20T10:30:00.000Z\t1800\tlap\t61\t3\t550\n"
         "2026-12-20T10:30:05.000Z\t1805\tcorrection\t--\n"
         "2026-12-20T10:30:06.000Z\t1806\tundo\t61\t2\t550\t1800\n"
         // A correction with no lap on record takes nothing from the view.
         "2026-12-20T10:31:00.000Z\t1860\tundo\t62\t0\t-\t-\n");
    // Four laps follow this race's start record, and the undo takes back Red's third, of 550. That
    // leaves 600, 700 and 650 in journal order. The keys are in hexadecimal: 61 is 'a', 62 is 'b'.
    ASSERT_EQ(liveState.laps.size(), 3u);
    EXPECT_EQ(liveState.laps[0].lapTime, 600);
    EXPECT_EQ(liveState.laps[2].lapTime, 650);
    EXPECT_EQ(liveState.teams[0].lastLap, 650) << "the lap before the one taken back";
    // Blue's journal says 1 lap, the file 1: its last lap shows. A team whose
    // figures were changed by hand shows none rather than a wrong one.
    EXPECT_EQ(liveState.teams[1].lastLap, 700);
    // The journal from the first load is still in the directory. It gives Blue 1 lap where the
    // table now says 4, so Blue's last lap is withheld (-1). Red has 2 in both and keeps its 650.
    load("36000%\na%Red%2%600%650%1250%\nb%Blue%4%700%700%700%\n", "");
    // A hand edit the board has not taken over yet shows as it will: in order.
    ASSERT_EQ(liveState.teams[0].name, "Blue");
    EXPECT_EQ(liveState.teams[0].laps, 4);
    EXPECT_EQ(liveState.teams[0].lastLap, -1);
    EXPECT_EQ(liveState.teams[1].lastLap, 650);
    fakeClockMillis = FakeClockFollowsTimeOfDay;
}

TEST(LiveState, AJournalWithoutATableTakesTheTeamsOfTheStandingsThatFollowIt) {
    // A new race copied in, its journal first and its standings a moment
    // later: the journal's replay first takes the old race's teams.
    TestDirectory directory;
    fakeUtcOffsetSeconds = 0;
    fakeClockMillis = FakeDayMillis + 11 * Hour;
    const std::string start = "2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n";
    const std::string lap1 = "2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\n";
    const std::string lap2 = "2026-12-20T10:20:00.000Z\t1200\tlap\t61\t2\t600\n";
    load("36000%\na%Old Race%1%600%600%600%\n", start + lap1);
    ASSERT_EQ(liveState.teams.at(0).name, "Old Race");

    writeFileBytes("new.log", start + lap1 + lap2);
    ASSERT_EQ(std::rename("new.log", "kavrol.log"), 0);
    reloadJournal();
    writeFileBytes("kavrol.dat", "36000%\na%New Race%2%600%600%1200%\n");
    EXPECT_TRUE(reloadStandings());
    reloadJournal();
    ASSERT_EQ(liveState.teams.size(), 1u);
    EXPECT_EQ(liveState.teams[0].name, "New Race");
    EXPECT_EQ(liveState.teams[0].laps, 2);
    EXPECT_EQ(liveState.teams[0].lastLap, 600) << "the journal's laps are the team's";
    EXPECT_EQ(liveState.laps.size(), 2u);
    EXPECT_NE(standingsJson()->find("\"name\":\"New Race\""), std::string::npos);
    EXPECT_EQ(standingsJson()->find("Old Race"), std::string::npos);
    fakeClockMillis = FakeClockFollowsTimeOfDay;
}

TEST(LiveState, AJournalLeftFromAnotherRaceShowsNoneOfItsLaps) {
    // Today's race is prepared (no lap in the table) and the scoreboard has
    // not opened it yet: the journal still holds yesterday's race.
    const struct {
        const char* what;
        const char* standings;
    } cases[] = {
        {"yesterday's start at the same time of day", "36000%\na%Red%0%99999%0%0%\n"},
        {"yesterday's start at another time of day", "72000%\na%Red%0%99999%0%0%\n"},
    };
    for (const auto& c : cases) {
        TestDirectory directory;
        fakeUtcOffsetSeconds = 0;
        // 09:00 on the day after the journal's race.
        fakeClockMillis = FakeDayMillis + 24 * Hour + 9 * Hour;
        load(c.standings,
             "2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n"
             "2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\n"
             "2026-12-20T10:20:00.000Z\t1200\tlap\t61\t2\t600\n");
        EXPECT_TRUE(liveState.laps.empty()) << c.what;
        // The start instant has to be dropped along with the laps; kept, it would put the clock 23
        // hours into a race that has not begun.
        EXPECT_FALSE(liveState.haveStartInstant) << c.what;
        EXPECT_EQ(liveState.teams[0].lastLap, -1) << c.what;
    }
    EXPECT_EQ(clockNow().phase, RacePhase::Countdown) << "today's 10:00 start is still ahead";
    fakeClockMillis = FakeClockFollowsTimeOfDay;
}

TEST(LiveState, ARefusedFileKeepsTheLastGoodStandingsMarkedStale) {
    TestDirectory directory;
    // No standings in the new directory: whatever an earlier test left in liveState is now marked
    // stale.
    reloadStandings();
    EXPECT_TRUE(liveState.stale);
    writeFileBytes("kavrol.dat", "36000%\na%Red%3%600%650%1900%\n");
    EXPECT_TRUE(reloadStandings());
    EXPECT_FALSE(liveState.stale);
    // Taken after the good load, so the check further down shows that the stale mark alone raises
    // the version.
    uint64_t version = liveState.version;

    // "3x" is not a number, so the file is refused as a whole and the team keeps its 3 laps from
    // the last good load.
    writeFileBytes("kavrol.dat", "36000%\na%Red%3x%600%650%1900%\n");
    EXPECT_TRUE(reloadStandings()) << "the stale mark is news";
    EXPECT_TRUE(liveState.stale);
    EXPECT_EQ(liveState.problem, "kavrol.dat regel 2: ronden is geen getal");
    ASSERT_EQ(liveState.teams.size(), 1u);
    EXPECT_EQ(liveState.teams[0].laps, 3);
    // The return value tells whether the view changed, not whether the file was accepted: the
    // first refusal gave true, its repetition gives false.
    EXPECT_FALSE(reloadStandings()) << "the same refusal again is no news";
    EXPECT_GT(liveState.version, version);

    writeFileBytes("kavrol.dat", "36000%\na%Red%4%600%650%2500%\n");
    EXPECT_TRUE(reloadStandings());
    EXPECT_FALSE(liveState.stale);
    EXPECT_EQ(liveState.teams[0].laps, 4);
    // Reloading must only read; the scoreboard owns this file.
    EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\na%Red%4%600%650%2500%\n") << "nothing written";
}

TEST(LiveState, PlacesRunInTheBoardsOrderEvenForEqualLaps) {
    TestDirectory directory;
    // The file keeps the board's order: b reached 3 laps before c.
    writeFileBytes("kavrol.dat",
                   "36000%\na%Red%4%600%650%2500%\nb%Blue%3%600%650%1900%\nc%Green%3%600%650%1950%\n"
                   "d%White%0%99999%0%0%\n");
    ASSERT_TRUE(reloadStandings());
    ASSERT_EQ(liveState.teams.size(), 4u);
    // b and c both have 3 laps, yet take places 2 and 3. The exports of lapboard-admin differ
    // here: there equal laps share a place.
    for (int i = 0; i < 4; i++) EXPECT_EQ(liveState.teams[i].place, i + 1) << liveState.teams[i].name;
}

// A prepared race of four teams, two of them "dames", named in code page 437.
const char* const PreparedTable =
    "2026-12-20T08:00:00.000Z\t-7200\ttable\t--\t4\t36000\tnew\tNacht%20van%20%9atrecht\n"
    "2026-12-20T08:00:00.000Z\t-7200\tteam\t61\t1\t0\t99999\t0\t0\tRed\tdames\n"
    "2026-12-20T08:00:00.000Z\t-7200\tteam\t62\t2\t0\t99999\t0\t0\tBlue\th%81ren\n"
    "2026-12-20T08:00:00.000Z\t-7200\tteam\t63\t3\t0\t99999\t0\t0\tGreen\tdames\n"
    "2026-12-20T08:00:00.000Z\t-7200\tteam\t64\t4\t0\t99999\t0\t0\tWhite\n"
    "2026-12-20T08:00:00.000Z\t-7200\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\tplan\n";

TEST(LiveState, CategoriesAndTheRacesNameComeFromTheJournalsTable) {
    const struct {
        const char* what;
        const char* standings;
        std::string journal;
        const char* raceName;
        std::vector<std::string> names, categories;
        std::vector<int> categoryPlaces;
    } cases[] = {
        {"the prepared race", "36000%\na%Red%0%99999%0%0%\nb%Blue%0%99999%0%0%\nc%Green%0%99999%0%0%\n"
                              "d%White%0%99999%0%0%\n",
         PreparedTable, "Nacht van \xc3\x9ctrecht", {"Red", "Blue", "Green", "White"},
         {"dames", "h\xc3\xbcren", "dames", ""}, {1, 1, 2, 0}},
        // Green's lap puts it first: the places in its category follow the board.
        {"after a lap", "36000%\nc%Green%1%600%600%600%\na%Red%0%99999%0%0%\nb%Blue%0%99999%0%0%\n"
                        "d%White%0%99999%0%0%\n",
         std::string(PreparedTable) + "2026-12-20T10:10:00.000Z\t600\tlap\t63\t1\t600\t3\n",
         "Nacht van \xc3\x9ctrecht", {"Green", "Red", "Blue", "White"}, {"dames", "dames", "h\xc3\xbcren", ""},
         {1, 2, 1, 0}},
        // A withdrawn team keeps its place overall and gives up its category's to the next.
        {"a withdrawal", "36000%\nc%Green%1%600%600%600%\na%Red%0%99999%0%0%\nb%Blue%0%99999%0%0%\n"
                         "d%White%0%99999%0%0%\n",
         std::string(PreparedTable) + "2026-12-20T10:10:00.000Z\t600\tlap\t63\t1\t600\t3\n"
                                      "2026-12-20T10:20:00.000Z\t1200\tjury\t--\t1\twithdraw\tjury\t-\t1\n",
         "Nacht van \xc3\x9ctrecht", {"Green", "Red", "Blue", "White"}, {"dames", "dames", "h\xc3\xbcren", ""},
         {1, 0, 1, 0}},
        // Not yet taken over by the board: shown as it will be, each team keeping its category.
        {"a hand edit", "36000%\nb%Blue%2%600%650%1250%\na%Red%0%99999%0%0%\nc%Green%0%99999%0%0%\n"
                        "d%White%0%99999%0%0%\n",
         PreparedTable, "Nacht van \xc3\x9ctrecht", {"Blue", "Red", "Green", "White"},
         {"h\xc3\xbcren", "dames", "dames", ""}, {1, 1, 2, 0}},
        // Withdrawn ahead of another team of its category: that team takes the first place in it.
        // (The journal grows from the one before, as the cases' journals do: each case's file may
        // get the inode of the one before it.)
        {"a withdrawal ahead of its category", "36000%\nb%Blue%1%600%600%600%\na%Red%0%99999%0%0%\n"
                                               "c%Green%0%99999%0%0%\nd%White%0%99999%0%0%\n",
         std::string(PreparedTable) + "2026-12-20T10:10:00.000Z\t600\tlap\t62\t1\t600\t2\n"
                                      "2026-12-20T10:20:00.000Z\t1200\tjury\t--\t1\twithdraw\tjury\tweg\t1\n",
         "Nacht van \xc3\x9ctrecht", {"Blue", "Red", "Green", "White"}, {"h\xc3\xbcren", "dames", "dames", ""},
         {1, 0, 1, 0}},
        {"a journal without a table", "36000%\na%Red%0%99999%0%0%\nb%Blue%0%99999%0%0%\n",
         "2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n", "", {"Red", "Blue"},
         {"", ""}, {0, 0}},
        {"no journal", "36000%\na%Red%0%99999%0%0%\n", "", "", {"Red"}, {""}, {0}},
    };
    for (const auto& c : cases) {
        TestDirectory directory;
        fakeUtcOffsetSeconds = 0;
        fakeClockMillis = FakeDayMillis + 11 * Hour;
        load(c.standings, c.journal);
        EXPECT_EQ(liveState.raceName, c.raceName) << c.what;
        std::vector<std::string> names, categories;
        std::vector<int> places;
        for (const TeamView& team : liveState.teams) {
            names.push_back(team.name);
            categories.push_back(team.category);
            places.push_back(team.categoryPlace);
        }
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(categories, c.categories) << c.what;
        EXPECT_EQ(places, c.categoryPlaces) << c.what;
        EXPECT_EQ(liveState.haveCategories, c.categoryPlaces[0] != 0) << c.what;
        std::string json = *standingsJson();
        EXPECT_EQ(json.find("\"raceName\":null") != std::string::npos, *c.raceName == '\0') << c.what;
    }
    fakeClockMillis = FakeClockFollowsTimeOfDay;
}

TEST(LiveState, ATeamIsFinishedByTheFinishRuleAndTheFinishClosingIsNews) {
    // Red's lap after the end has counted; Blue is still out on its last lap,
    // and so is Green, whose lap at 12:00'00 exactly was the race's last.
    const char* const standings =
        "36000%\na%Red%72%600%650%43250%\nb%Blue%71%600%650%43100%\nc%Green%71%600%650%43200%\n";
    const char* const journal = "2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n";
    const struct {
        const char* what;
        int64_t now;
        std::vector<bool> finished;
    } cases[] = {
        {"before the end", FakeDayMillis + 10 * Hour + 43000 * 1000LL, {false, false, false}},
        {"at the end", FakeDayMillis + 10 * Hour + 43200 * 1000LL, {false, false, false}},
        {"after the end", FakeDayMillis + 10 * Hour + 43300 * 1000LL, {true, false, false}},
        {"the finish has closed", FakeDayMillis + 10 * Hour + (43200 + 3601) * 1000LL, {true, true, true}},
    };
    for (const auto& c : cases) {
        TestDirectory directory;
        fakeUtcOffsetSeconds = 0;
        fakeClockMillis = c.now;
        load(standings, journal);
        refreshFinished();  // the same file again is no reload: the clock alone moved
        std::vector<bool> finished;
        for (const TeamView& team : liveState.teams) finished.push_back(team.finished);
        EXPECT_EQ(finished, c.finished) << c.what;
        EXPECT_FALSE(refreshFinished()) << c.what << ": nothing new at the same moment";
    }
    TestDirectory directory;
    fakeClockMillis = FakeDayMillis + 10 * Hour + (43200 + 3599) * 1000LL;
    load(standings, journal);
    refreshFinished();
    ASSERT_FALSE(liveState.teams[1].finished);
    uint64_t version = liveState.version;
    std::string before = *standingsJson();
    fakeClockMillis += 2000;
    EXPECT_TRUE(refreshFinished()) << "the finish closing finishes Blue";
    EXPECT_GT(liveState.version, version);
    EXPECT_TRUE(liveState.teams[1].finished);
    std::string after = *standingsJson();
    EXPECT_NE(before.find("\"finished\":false"), std::string::npos);
    EXPECT_EQ(after.find("\"finished\":false"), std::string::npos) << after;

    // The finish closing as a journal line comes that changes nothing else
    // (a key no team has): the reload that takes the close is the news.
    fakeClockMillis -= 2000;
    refreshFinished();
    ASSERT_FALSE(liveState.teams[1].finished);
    fakeClockMillis += 2000;
    version = liveState.version;
    writeFileBytes("kavrol.log", readFileBytes("kavrol.log") + "2026-12-20T22:59:59.500Z\t46799\tnokey\t7a\n");
    reloadJournal();
    refreshFinished();
    EXPECT_TRUE(liveState.teams[1].finished);
    EXPECT_GT(liveState.version, version) << "an event says so";
    fakeClockMillis = FakeClockFollowsTimeOfDay;
}

TEST(LiveState, NamesAndFiguresAsSpectatorsReadThem) {
    // The literals are split because a hex escape swallows the hex digits after it: \x81 directly
    // before "ber" would run on into b and e.
    EXPECT_EQ(utf8FromCp437("\x9a" "trecht \x81" "ber"), "\xc3\x9ctrecht \xc3\xbc" "ber");
    EXPECT_EQ(htmlEscaped("<b>\"R&D\" 'x'</b>"), "&lt;b&gt;&quot;R&amp;D&quot; &#39;x&#39;&lt;/b&gt;");
    EXPECT_EQ(minutesSeconds(612), "10:12");
    // Minutes do not roll over into hours: 4205 = 70 * 60 + 5.
    EXPECT_EQ(minutesSeconds(4205), "70:05");
    // -1 is the mark for no lap time, as in lastLap, and shows as nothing.
    EXPECT_EQ(minutesSeconds(-1), "");
    // -3725 is minus 1 hour, 2 minutes and 5 seconds; the sign stands once, in front, and the
    // hours are not padded.
    EXPECT_EQ(clockText(-3725), "-1:02:05");
    EXPECT_EQ(clockText(43200), "12:00:00");
}

// A long race followed key by key as the board writes it: each key's journal
// line first, its save just after. The journal alone is followed: a key
// reads its own line and the standings file, not the journal again, while
// the file is the journal's picture or lags it, and however often a team's
// laps are asked for.
struct FollowedRace {
    int laps[2] = {0, 0};
    int fastest[2] = {99999, 99999};
    int slowest[2] = {0, 0};
    int mark[2] = {0, 0};
    std::string journal;

    void lap(int team, int raceSeconds) {
        int lapTime = raceSeconds - mark[team];
        laps[team]++;
        fastest[team] = std::min(fastest[team], lapTime);
        slowest[team] = std::max(slowest[team], lapTime);
        mark[team] = raceSeconds;
        char line[160];
        int64_t instant = FakeDayMillis + 10 * Hour + raceSeconds * 1000LL;
        std::snprintf(line, sizeof line, "2026-12-20T%02d:%02d:%02d.000Z\t%d\tlap\t%x\t%d\t%d\t%d\n",
                      static_cast<int>(instant / Hour % 24), static_cast<int>(instant / 60000 % 60),
                      static_cast<int>(instant / 1000 % 60), raceSeconds, 0x61 + team, laps[team], lapTime, team + 1);
        journal += line;
    }
    std::string team(int t) const {
        return std::string(1, static_cast<char>('a' + t)) + "%" + (t == 0 ? "Red" : "Blue") + "%" +
               std::to_string(laps[t]) + "%" + std::to_string(fastest[t]) + "%" + std::to_string(slowest[t]) + "%" +
               std::to_string(mark[t]) + "%\n";
    }
    // Red leads throughout.
    std::string standings() const { return "36000%\n" + team(0) + team(1); }
};

const char* const TwoTeamTable =
    "2026-12-20T08:00:00.000Z\t-7200\ttable\t--\t2\t36000\tnew\n"
    "2026-12-20T08:00:00.000Z\t-7200\tteam\t61\t1\t0\t99999\t0\t0\tRed\n"
    "2026-12-20T08:00:00.000Z\t-7200\tteam\t62\t2\t0\t99999\t0\t0\tBlue\n"
    "2026-12-20T08:00:00.000Z\t-7200\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\tplan\n";

int lapsListed(uint8_t key) {
    std::string json = teamJson(key);
    int count = 0;
    for (size_t at = json.find("\"lapTime\""); at != std::string::npos; at = json.find("\"lapTime\"", at + 1)) count++;
    return count;
}

TEST(LiveState, AKeyReadsItsOwnJournalLinesAndNotTheWholeJournal) {
    const struct {
        const char* what;
        bool saved;         // the board saves after each key's journal line
        int unseenAtStart;  // journal lines the file lacks when lapboard-web starts
    } cases[] = {
        {"the file saved after each key", true, 0},
        {"a journal growing with no save behind it", false, 0},
        {"a file three keys behind at the start, then saved after each key", true, 3},
    };
    for (const auto& c : cases) {
        TestDirectory directory;
        fakeUtcOffsetSeconds = 0;
        fakeClockMillis = FakeDayMillis + 17 * Hour;
        FollowedRace race;
        race.journal = TwoTeamTable;
        for (int n = 0; n < 2000; n++) race.lap(0, 12 * (n + 1));
        std::string file = race.standings();
        for (int n = 0; n < c.unseenAtStart; n++) race.lap(1, 24010 + 30 * n);
        if (c.unseenAtStart == 0) file = race.standings();
        load(file, race.journal);
        ASSERT_EQ(lapsListed(0x62), c.unseenAtStart) << c.what << ": the journal is the race";
        long long journalBytes = static_cast<long long>(race.journal.size());
        long long before = storageBytesRead;
        for (int key = 0; key < 20; key++) {
            size_t old = race.journal.size();
            race.lap(key % 2, 24200 + 30 * key);
            std::string line = race.journal.substr(old);
            std::FILE* out = std::fopen("kavrol.log", "ab");
            std::fwrite(line.data(), 1, line.size(), out);
            std::fclose(out);
            reloadJournal();
            ASSERT_EQ(lapsListed(0x62), race.laps[1]) << c.what << ", key " << key;
            ASSERT_EQ(liveState.laps.back().key, 0x61 + key % 2) << c.what << ", key " << key;
            ASSERT_EQ(liveState.teams[1].laps, race.laps[1]) << c.what << ", key " << key;
            lapsListed(0x61);
            if (c.saved) {
                writeFileBytes("kavrol.dat", race.standings());
                reloadStandings();
                ASSERT_EQ(lapsListed(0x61), race.laps[0]) << c.what << ", key " << key;
            }
        }
        // Twenty keys read less than a fifth of the journal between them.
        EXPECT_LT(storageBytesRead - before, journalBytes / 5) << c.what << ": the journal is " << journalBytes
                                                               << " bytes";
    }
    fakeClockMillis = FakeClockFollowsTimeOfDay;
}

}  // namespace

TEST(LiveState, TheJsonsClockRunsOnWhileTheStandingsStayAsTheyAre) {
    TestDirectory directory;
    fakeUtcOffsetSeconds = 0;
    fakeClockMillis = FakeDayMillis + 10 * Hour + 65000;
    load("0%\na%Red%0%99999%0%0%\n", "2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n");
    EXPECT_NE(standingsJson()->find("\"elapsed\":65,"), std::string::npos) << *standingsJson();
    // Asked again within the second: the same; a second and a minute later, the clock has moved.
    fakeClockMillis += 400;
    EXPECT_NE(standingsJson()->find("\"elapsed\":65,"), std::string::npos) << *standingsJson();
    fakeClockMillis += 600;
    EXPECT_NE(standingsJson()->find("\"elapsed\":66,"), std::string::npos) << *standingsJson();
    fakeClockMillis += 60000;
    EXPECT_NE(standingsJson()->find("\"elapsed\":126,"), std::string::npos) << *standingsJson();
    fakeClockMillis = FakeClockFollowsTimeOfDay;
}
