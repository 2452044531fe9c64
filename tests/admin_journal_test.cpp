// lapboard-admin over a race's journal: the lap listing, the laps export and
// the charts, with bad lines reported and skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/admin_messages.h"
#include "admin/commands.h"
#include "admin/exports.h"
#include "admin/lap_listing.h"
#include "admin/race_journal.h"
#include "admin/verification.h"
#include "platform/fake/fake_clock.h"
#include "race/journal.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace {

// A journal line written by the race's own formatter.
std::string line(const char* instant, int32_t raceSeconds, JournalEvent event, int16_t key, int32_t laps = 0,
                 int32_t lapTime = 0, int32_t lapMark = 0) {
    // Value-initialised, so a field that the event doesn't use goes into the formatter as zero and
    // not as a leftover.
    JournalRecord r{};
    // 24 is the full length of an instant such as 2026-12-20T10:10:00.000Z, milliseconds and Z
    // included; callers must pass exactly that form. A mistyped instant fails the test here, but
    // the helper runs on.
    EXPECT_TRUE(parseInstant(instant, 24, r.instantMillis));
    r.raceSeconds = raceSeconds;
    r.event = event;
    r.key = key;
    r.laps = laps;
    r.lapTime = lapTime;
    r.lapMark = lapMark;
    r.tookBackRecorded = true;
    // One argument serves two events: for a lap it is the lap time, for a guard line the seconds
    // since the previous lap. That is why the guard press at 604 passes 4 (604 - 600), and the
    // listing says "4 s na de vorige ronde".
    r.sinceLastLap = lapTime;
    // Only a start carries these two. 36000 is 10:00:00 as seconds of the day and equals the first
    // field of every kavrol.dat written here, so the journal's start and the file's start belong
    // together; a start line at another hour would need another value.
    if (event == JournalEvent::Start) {
        r.startTimeOfDay = 36000;
        r.startInstantMillis = r.instantMillis;
    }
    char out[MaxJournalLineLength];
    // The text is built from the returned length, so the result doesn't depend on a terminating
    // zero in the buffer.
    int n = formatJournalLine(r, out, sizeof out);
    EXPECT_GT(n, 0);
    return std::string(out, static_cast<size_t>(n));
}

// Red's second lap is taken back by a correction and counted again later;
// a press within the guard and a bad line sit between.
std::string smallJournal() {
    // Worked through: Red laps at 600 and 1250, the undo strikes the one at 1250 (its lap mark)
    // and puts Red back on 1 lap, and the press at 1800 becomes lap 2 with 1800 - 600 = 1200
    // seconds. Blue has one lap at 700. The unreadable line is the sixth, the number the warnings
    // quote. SetUp's kavrol.dat holds the outcome of this sum, so changing a lap here means
    // changing that file's figures too.
    return line("2026-12-20T09:59:00.000Z", -60, JournalEvent::Open, JournalNoKey) +
           line("2026-12-20T10:00:00.000Z", 0, JournalEvent::Start, JournalNoKey) +
           line("2026-12-20T10:10:00.000Z", 600, JournalEvent::Lap, 'a', 1, 600) +
           line("2026-12-20T10:10:04.000Z", 604, JournalEvent::Guard, 'a', 0, 4) +
           line("2026-12-20T10:11:40.000Z", 700, JournalEvent::Lap, 'b', 1, 700) +
           "2026-12-20T10:12:00.000Z\tnot a journal line\n" +
           line("2026-12-20T10:20:50.000Z", 1250, JournalEvent::Lap, 'a', 2, 650) +
           line("2026-12-20T10:21:00.000Z", 1260, JournalEvent::Correction, '-') +
           line("2026-12-20T10:21:01.000Z", 1261, JournalEvent::Undo, 'a', 1, 650, 1250) +
           line("2026-12-20T10:30:00.000Z", 1800, JournalEvent::Lap, 'a', 2, 1200);
}

// Every test starts from a kavrol.dat and a journal that agree with each other, already loaded. A
// test that wants another race overwrites one or both files and, if it reads the loaded race
// itself, calls load() again.
struct RaceJournal : ::testing::Test {
    TestDirectory directory;
    void SetUp() override {
        // The verdict is shared by the whole program and outlives a test. Several tests compare
        // its messages as a complete list, so anything left over from an earlier test would make
        // them fail.
        clearVerdict();
        // 10:30:00, the moment of the last press in the journal, so no lap lies in the future of
        // the fake clock.
        fakeTimeOfDay = 36000 + 1800;
        // With no offset from UTC, the local times in the listings and exports read the same as
        // the instants in the journal lines.
        fakeUtcOffsetSeconds = 0;
        // Per team: key, name, laps, fastest, slowest and last crossing. Red's 2, 600, 1200 and
        // 1800 follow from the laps at 600 and 1800.
        writeFileBytes(StandingsFileName, "36000%\na%Red%2%600%1200%1800%\nb%Blue%1%700%700%700%\n");
        writeFileBytes(JournalFileName, smallJournal());
        load();
    }
    // Loads the race as every command does: the file, then the journal's replay.
    void load() {
        // The standings go first because the replay needs the start time they give. A failed
        // assertion leaves only this function, skipping the replay; in SetUp that also keeps the
        // test body from running, but a test that calls load() itself continues after it.
        LoadResult loaded = loadStandings();
        ASSERT_EQ(loaded.exitStatus, 0);
        readRace(loaded.startTimeTaken);
    }
};

TEST_F(RaceJournal, ListsEveryEventOfEachTeamInOrder) {
    // True means that the caller can't do without the journal: a missing one is then refused, as
    // RaceJournalMissing checks.
    const JournalTable* journal = readJournalLines(true);
    ASSERT_NE(journal, nullptr);
    // The list is compared whole, so the bad line must be reported exactly once and nothing else
    // may be said.
    EXPECT_EQ(verdict.messages, std::vector<std::string>{"waarschuwing: kavrol.log regel 6: onleesbaar, overgeslagen"});
    // No keys asked for means all teams. The press at 10:20:50 stays visible without a number, the
    // correction names the lap it struck by its race time (1250 s is 0:20:50) and its length (650
    // s is 10:50), and the next counted press takes over number 2.
    EXPECT_EQ(lapListing(*journal, {}),
              "toets \"a\": Red, 2 ronden in kavrol.dat\n"
              "  ronde     1  10:10:00  0:10:00  10:00\n"
              "  geweigerd    10:10:04  0:10:04  4 s na de vorige ronde, niet geteld\n"
              "  gedrukt      10:20:50  0:20:50  telt niet meer\n"
              "  correctie    10:21:01  0:21:01  ronde op 0:20:50 geschrapt (10:50)\n"
              "  ronde     2  10:30:00  0:30:00  20:00\n"
              "  2 ronden geteld in het logboek\n"
              "\n"
              "toets \"b\": Blue, 1 ronde in kavrol.dat\n"
              "  ronde     1  10:11:40  0:11:40  11:40\n"
              "  1 ronde geteld in het logboek\n");
    EXPECT_EQ(lapListing(*journal, {'b'}),
              "toets \"b\": Blue, 1 ronde in kavrol.dat\n"
              "  ronde     1  10:11:40  0:11:40  11:40\n"
              "  1 ronde geteld in het logboek\n");
}

// A counting station's presses say whose they were; a duplicate is listed, not counted.
TEST_F(RaceJournal, ListsAStationsPressesWithTheirSource) {
    // Red's single lap stands at 595 and not at 600: the earlier press from Zaal, though it came
    // in second, moved the lap to its own instant. The file has to say so, or it would disagree
    // with the journal below.
    writeFileBytes(StandingsFileName, "36000%\na%Red%1%595%595%595%\nb%Blue%0%99999%0%0%\n");
    // Written out by hand because line() has no arguments for a station's fields. The key is in
    // hexadecimal: 61 is 'a'. A dup line names the instant of the lap it doubles: the first still
    // names 10:10:00, the second already names 10:09:55, where the lap had moved to.
    writeFileBytes(JournalFileName,
                   line("2026-12-20T10:00:00.000Z", 0, JournalEvent::Start, JournalNoKey) +
                       "2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t1\n"
                       "2026-12-20T10:09:55.000Z\t595\tdup\t61\t2026-12-20T10:10:00.000Z\t1\tZaal\t00000000000000aa\t1\n"
                       "2026-12-20T10:10:02.000Z\t602\tdup\t61\t2026-12-20T10:09:55.000Z\t1\n"
                       "2026-12-20T10:10:05.000Z\t605\tguard\t61\t10\t1\tJury\t0123456789abcdef\t2\n");
    // SetUp loaded the standard race; without a second load the listing would still be built on
    // that one.
    load();
    const JournalTable* journal = readJournalLines(true);
    ASSERT_NE(journal, nullptr);
    // Sorted by instant, not by line: Zaal's duplicate was journalled after Jury's lap but is
    // listed ahead of it, and the lap itself now carries Zaal's name. The press without station
    // fields is shown as the board's own.
    EXPECT_EQ(lapListing(*journal, {'a'}),
              "toets \"a\": Red, 1 ronde in kavrol.dat\n"
              "  ronde     1  10:09:55  0:09:55  9:55  door station Zaal\n"
              "  dubbel       10:09:55  0:09:55  eerder gedrukt: de ronde van 10:10:00 telt vanaf hier  door station Zaal\n"
              "  gedrukt      10:10:00  0:10:00  telt als de ronde van 10:09:55  door station Jury\n"
              "  dubbel       10:10:02  0:10:02  al geteld (ronde van 10:09:55)  door bord\n"
              "  geweigerd    10:10:05  0:10:05  10 s na de vorige ronde, niet geteld  door station Jury\n"
              "  1 ronde geteld in het logboek\n");
}

// Under a station's press, how its clock timed it: the stamp, the offset
// and its uncertainty; a press mapped across a restart by the wall clock is
// marked uncertain. Lines without those fields (and the keyboard's) stay as
// they were.
TEST_F(RaceJournal, ListsHowAStationsClockTimedEachPress) {
    writeFileBytes(StandingsFileName, "36000%\na%Red%1%595%595%595%\nb%Blue%0%99999%0%0%\n");
    // Stamp plus offset gives the instant of the press in milliseconds: 5000 + 1797761395000 =
    // 1797761400000, which is 10:10:00, and -40 + 1797761395040 = 1797761395000, which is
    // 10:09:55. A stamp may be negative. The guard line has no clock fields, so no clock line is
    // expected under it.
    writeFileBytes(JournalFileName,
                   line("2026-12-20T10:00:00.000Z", 0, JournalEvent::Start, JournalNoKey) +
                       "2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t1\t5000\t1797761395000\t2\t"
                       "measured\n"
                       "2026-12-20T10:09:55.000Z\t595\tdup\t61\t2026-12-20T10:10:00.000Z\t1\tZaal\t00000000000000aa\t1\t-40\t"
                       "1797761395040\t7\testimated\n"
                       "2026-12-20T10:10:05.000Z\t605\tguard\t61\t10\t1\tJury\t0123456789abcdef\t2\n");
    load();
    const JournalTable* journal = readJournalLines(true);
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(lapListing(*journal, {'a'}),
              "toets \"a\": Red, 1 ronde in kavrol.dat\n"
              "  ronde     1  10:09:55  0:09:55  9:55  door station Zaal\n"
              "  dubbel       10:09:55  0:09:55  eerder gedrukt: de ronde van 10:10:00 telt vanaf hier  door station Zaal\n"
              "               klok Zaal: stempel -40 ms + verschil 1797761395040 ms (± 7 ms), onzeker: geschat via de "
              "wandklok na een herstart\n"
              "  gedrukt      10:10:00  0:10:00  telt als de ronde van 10:09:55  door station Jury\n"
              "               klok Jury: stempel 5000 ms + verschil 1797761395000 ms (± 2 ms)\n"
              "  geweigerd    10:10:05  0:10:05  10 s na de vorige ronde, niet geteld  door station Jury\n"
              "  1 ronde geteld in het logboek\n");
}

// One numbering of a team's laps in `laps`, `export laps` and the jury's
// lap numbers: a station's press journalled late is listed at its instant,
// and after a hand edit that set the team back to 0 its new laps are 1, 2
// again, while the laps from before the edit are listed unnumbered.
TEST_F(RaceJournal, NumbersEachTeamsCountedLapsOnceInOrderOfInstants) {
    // The table line of a hand edit. It gives the number of teams and the start time, and the two
    // team lines after it carry the figures as edited: 0 laps with 99999 as the fastest, the form
    // kavrol.dat uses for a team without laps.
    const char* tableLine = "2026-12-20T10:25:00.000Z\t1000000000\ttable\t--\t2\t36000\tedit\n";
    // In the first case the station's press at 900 is journalled last, as lap 3 of 300 seconds. By
    // instant it is lap 2, so the press at 1200 becomes lap 3 and its time shrinks from 600 to
    // 1200 - 900 = 300. The numbers and times in the journal lines are therefore not what the
    // listing must show.
    struct Case {
        const char* what;
        std::string journal, standings;
        std::string listing, exported;
        int32_t number;            // a lap number the jury names for team 1
        const char* instant;       // the lap it is, "" for none
    } cases[] = {
        {"a late station press",
         line("2026-12-20T10:00:00.000Z", 0, JournalEvent::Start, JournalNoKey) +
             line("2026-12-20T10:10:00.000Z", 600, JournalEvent::Lap, 'a', 1, 600) +
             line("2026-12-20T10:20:00.000Z", 1200, JournalEvent::Lap, 'a', 2, 600) +
             "2026-12-20T10:15:00.000Z\t900\tlap\t61\t3\t300\t1\tZaal\t00000000000000aa\t1\n",
         "36000%\na%Red%3%300%600%1200%\nb%Blue%0%99999%0%0%\n",
         "toets \"a\": Red, 3 ronden in kavrol.dat\n"
         "  ronde     1  10:10:00  0:10:00  10:00\n"
         "  ronde     2  10:15:00  0:15:00  5:00  door station Zaal\n"
         "  ronde     3  10:20:00  0:20:00  5:00\n"
         "  3 ronden geteld in het logboek\n",
         "toets,naam,ronde,tijdstip,racetijd,rondetijd\n"
         "a,Red,1,2026-12-20 10:10:00,0:10:00,10:00\n"
         "a,Red,2,2026-12-20 10:15:00,0:15:00,5:00\n"
         "a,Red,3,2026-12-20 10:20:00,0:20:00,5:00\n",
         2, "2026-12-20T10:15:00.000Z"},
        {"a hand edit that set the team back to 0",
         line("2026-12-20T10:00:00.000Z", 0, JournalEvent::Start, JournalNoKey) +
             line("2026-12-20T10:10:00.000Z", 600, JournalEvent::Lap, 'a', 1, 600) +
             line("2026-12-20T10:20:00.000Z", 1200, JournalEvent::Lap, 'a', 2, 600) + tableLine +
             "2026-12-20T10:25:00.000Z\t1000000000\tteam\t61\t1\t0\t99999\t0\t0\tRed\n"
             "2026-12-20T10:25:00.000Z\t1000000000\tteam\t62\t2\t0\t99999\t0\t0\tBlue\n" +
             line("2026-12-20T10:30:00.000Z", 1800, JournalEvent::Lap, 'a', 1, 1800) +
             line("2026-12-20T10:40:00.000Z", 2400, JournalEvent::Lap, 'a', 2, 600),
         "36000%\na%Red%2%600%1800%2400%\nb%Blue%0%99999%0%0%\n",
         "toets \"a\": Red, 2 ronden in kavrol.dat\n"
         "  gedrukt      10:10:00  0:10:00  telt niet meer\n"
         "  gedrukt      10:20:00  0:20:00  telt niet meer\n"
         "  ronde     1  10:30:00  0:30:00  30:00\n"
         "  ronde     2  10:40:00  0:40:00  10:00\n"
         "  2 ronden geteld in het logboek\n",
         "toets,naam,ronde,tijdstip,racetijd,rondetijd\n"
         "a,Red,1,2026-12-20 10:30:00,0:30:00,30:00\n"
         "a,Red,2,2026-12-20 10:40:00,0:40:00,10:00\n",
         1, "2026-12-20T10:30:00.000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so each clears the messages and loads its own pair of files
        // over those of the case before.
        clearVerdict();
        writeFileBytes(StandingsFileName, c.standings);
        writeFileBytes(JournalFileName, c.journal);
        load();
        const JournalTable* journal = readJournalLines(true);
        ASSERT_NE(journal, nullptr);
        EXPECT_EQ(lapListing(*journal, {'a'}), c.listing);
        EXPECT_EQ(exportLapsCsv(), c.exported);
        const RaceRecord& race = adminRace();
        // Looked up by team number 1, with JournalNoKey in place of a key.
        const RecordedTeam& team = race.teams[teamSlotOf(race, 1, JournalNoKey)];
        int at = lapOfNumber(team, c.number);
        // The result is an index into team.counted and negative when the team has no such lap, so
        // this has to stop the test before the index is used.
        ASSERT_GE(at, 0);
        JournalRecord expected;
        // A throwaway line, made only to turn the expected instant into milliseconds with the
        // journal's own parser. The 10 is the length of the tail added to it: tab, 0, tab, open,
        // tab and two dashes.
        ASSERT_TRUE(parseJournalLine((std::string(c.instant) + "\t0\topen\t--").c_str(),
                                     static_cast<int>(std::strlen(c.instant)) + 10, expected));
        // In the second case number 1 must be the lap of 10:30:00. Finding the one of 10:10:00
        // would mean that laps from before the edit are still being counted.
        EXPECT_EQ(team.counted[at].instantMillis, expected.instantMillis);
    }
}

TEST_F(RaceJournal, ExportsEveryCountedLapButNotOneTakenBack) {
    const JournalTable* journal = readJournalLines(true);
    ASSERT_NE(journal, nullptr);
    // Unlike the listing, the export isn't grouped by team: the laps of all teams run on in order
    // of instant, so Blue's lap at 700 stands between Red's at 600 and 1800. The struck lap at
    // 1250 leaves no row and no gap in the numbers.
    EXPECT_EQ(exportLapsCsv(),
              "toets,naam,ronde,tijdstip,racetijd,rondetijd\n"
              "a,Red,1,2026-12-20 10:10:00,0:10:00,10:00\n"
              "b,Blue,1,2026-12-20 10:11:40,0:11:40,11:40\n"
              "a,Red,2,2026-12-20 10:30:00,0:30:00,20:00\n");
    // The lap time changes form as well as the separator: 1200 seconds is 20:00 in the plain form
    // and 0:20:00 here.
    EXPECT_EQ(exportLapsCsv(CsvForm::Spreadsheet),
              "\xEF\xBB\xBFtoets;naam;ronde;tijdstip;racetijd;rondetijd\r\n"
              "a;Red;1;2026-12-20 10:10:00;0:10:00;0:10:00\r\n"
              "b;Blue;1;2026-12-20 10:11:40;0:11:40;0:11:40\r\n"
              "a;Red;2;2026-12-20 10:30:00;0:30:00;0:20:00\r\n");
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    // Searching resumes one character further on, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
    return count;
}

TEST_F(RaceJournal, TheHtmlHasOneLapChartPathATeamAndABarALap) {
    const JournalTable* journal = readJournalLines(true);
    ASSERT_NE(journal, nullptr);
    std::string html = exportHtml(true);
    EXPECT_EQ(occurrences(html, "<path class=\"team\""), 2u);
    // One bar for each counted lap, Red's two and Blue's one; the lap that was taken back must not
    // get a bar.
    EXPECT_EQ(occurrences(html, "<rect "), 3u);
    EXPECT_EQ(occurrences(html, "<script"), 0u);
    // Each "http" in the page has to be part of an SVG namespace declaration, so the page refers
    // to nothing that must be fetched from elsewhere.
    EXPECT_EQ(occurrences(html, "http"), occurrences(html, "xmlns=\"http://www.w3.org/2000/svg\""));
}

TEST(RaceJournalMissing, IsRefusedWhereTheJournalIsNeededAndOtherwiseNoted) {
    // No fixture here, since RaceJournal would write a journal; this directory starts without one.
    TestDirectory directory;
    clearVerdict();
    EXPECT_EQ(readJournalLines(false), nullptr);
    EXPECT_EQ(verdict.refusals, 0);
    EXPECT_EQ(readJournalLines(true), nullptr);
    // Compared after both calls, so it also proves that the first one, which could do without the
    // journal, left no message in the verdict.
    EXPECT_EQ(verdict.messages, std::vector<std::string>{"geweigerd: kavrol.log: ontbreekt: deze race heeft geen logboek"});
}


TEST_F(RaceJournal, VerifyFindsTheFileEqualToItsJournal) {
    // Fine in spite of the unreadable sixth line: a skipped line alone doesn't make the file
    // differ.
    EXPECT_EQ(commandVerify({}, false), ExitFine);
    EXPECT_EQ(verdict.refusals, 0);
}

TEST_F(RaceJournal, VerifyReportsEachPlantedDifferenceAndRepairTakesTheEditOver) {
    // Two of Red's figures are changed, the laps from 2 to 3 and the last crossing from 1800 to
    // 1850. The fastest and slowest still agree, so they must not be reported.
    const std::string planted = "36000%\na%Red%3%600%1200%1850%\nb%Blue%1%700%700%700%\n";
    writeFileBytes(StandingsFileName, planted);
    EXPECT_EQ(commandVerify({}, false), ExitDifferent);
    EXPECT_EQ(verdict.messages,
              (std::vector<std::string>{"waarschuwing: kavrol.log regel 6: onleesbaar, overgeslagen",
                                        "waarschuwing: team 1 (Red): ronden: kavrol.dat 3, volgens het logboek 2",
                                        "waarschuwing: team 1 (Red): laatste doorkomst: kavrol.dat 1850, volgens het logboek 1800",
                                        "waarschuwing: kavrol.dat: met de hand gewijzigd: het scorebord neemt de wijziging over bij de start"}));
    // Without --repair the command only compares; the edited file has to be untouched.
    EXPECT_EQ(readFileBytes(StandingsFileName), planted);

    // The repair does what the board's opening would: the edit is journalled,
    // never reverted, and the file stays as it was edited.
    clearVerdict();
    // 39600 seconds is 11:00, which gives the copy checked below the 1100 in its name.
    fakeTimeOfDay = 36000 + 3600;
    EXPECT_EQ(commandVerify({"--repair"}, false), ExitFine);
    EXPECT_EQ(readFileBytes("kavrol-20261220-1100.dat"), planted);
    EXPECT_EQ(readFileBytes(StandingsFileName), planted);
    EXPECT_NE(readFileBytes(JournalFileName).find("\ttable\t--\t2\t36000\tedit\n"), std::string::npos);
    clearVerdict();
    // Now equal, because the journalled edit is part of what the replay adds up to.
    EXPECT_EQ(commandVerify({}, false), ExitFine);
}

TEST_F(RaceJournal, VerifyCannotVouchForARaceWithoutAJournal) {
    std::remove(JournalFileName);
    writeFileBytes(StandingsFileName, "36000%\nb%Blue%1%700%700%700%\n");
    EXPECT_EQ(commandVerify({}, false), ExitRefused);
    // A missing journal is a refusal and not a difference: there is nothing to compare the file
    // with.
    EXPECT_EQ(verdict.messages, std::vector<std::string>{"geweigerd: niet verifieerbaar: deze race heeft geen logboek (kavrol.log)"});
}

}  // namespace

// Both starts are at 36000 seconds of the day, so the time of day alone can't tell the races
// apart. Were last year's lap counted, Red would begin with a lap of 300 seconds and end on 3
// laps.
TEST_F(RaceJournal, AnEarlierRaceInTheSameJournalIsNotThisRaces) {
    // A race of the year before, at the same time of day, ahead of this one.
    writeFileBytes(JournalFileName, line("2025-12-20T10:00:00.000Z", 0, JournalEvent::Start, JournalNoKey) +
                                        line("2025-12-20T10:05:00.000Z", 300, JournalEvent::Lap, 'a', 1, 300) +
                                        smallJournal());
    load();
    const JournalTable* journal = readJournalLines(true);
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(exportLapsCsv(),
              "toets,naam,ronde,tijdstip,racetijd,rondetijd\n"
              "a,Red,1,2026-12-20 10:10:00,0:10:00,10:00\n"
              "b,Blue,1,2026-12-20 10:11:40,0:11:40,11:40\n"
              "a,Red,2,2026-12-20 10:30:00,0:30:00,20:00\n");
    EXPECT_EQ(lapListing(*journal, {'b'}),
              "toets \"b\": Blue, 1 ronde in kavrol.dat\n"
              "  ronde     1  10:11:40  0:11:40  11:40\n"
              "  1 ronde geteld in het logboek\n");
    clearVerdict();
    EXPECT_EQ(commandVerify({}, false), ExitFine);
}

TEST_F(RaceJournal, ALapWhoseSaveWasLostIsCountedAndVerifyRepairsTheFile) {
    // Blue's second lap reached the journal, then the power went before its save.
    const std::string behind = "36000%\nb%Blue%1%700%700%700%\n";
    writeFileBytes(StandingsFileName, behind);
    writeFileBytes(JournalFileName, line("2026-12-20T10:00:00.000Z", 0, JournalEvent::Start, JournalNoKey) +
                                        line("2026-12-20T10:11:40.000Z", 700, JournalEvent::Lap, 'b', 1, 700) +
                                        line("2026-12-20T10:20:00.000Z", 1200, JournalEvent::Lap, 'b', 2, 500));
    clearVerdict();
    load();
    // The replay already notices at loading that the file lacks one press, and says so without
    // writing anything to it.
    EXPECT_EQ(verdict.messages, std::vector<std::string>{"waarschuwing: kavrol.dat: loopt 1 toetsen achter op het "
                                                         "logboek; het scorebord herstelt ze bij de start"});
    // Taken from the replayed race and not from the file, so the lost lap is there: 1200 - 700 =
    // 500 seconds, or 8:20.
    EXPECT_EQ(exportLapsCsv(),
              "toets,naam,ronde,tijdstip,racetijd,rondetijd\n"
              "b,Blue,1,2026-12-20 10:11:40,0:11:40,11:40\n"
              "b,Blue,2,2026-12-20 10:20:00,0:20:00,8:20\n");
    const JournalTable* journal = readJournalLines(true);
    ASSERT_NE(journal, nullptr);
    EXPECT_NE(lapListing(*journal, {'b'}).find("  2 ronden geteld in het logboek\n"), std::string::npos);
    clearVerdict();
    EXPECT_EQ(commandVerify({}, false), ExitDifferent);
    clearVerdict();
    EXPECT_EQ(commandVerify({"--repair"}, false), ExitFine);
    // Here the journal wins, the reverse of the repair after a hand edit: the file was merely
    // behind. Blue gets 2 laps, fastest 500, slowest 700 and last crossing 1200.
    EXPECT_EQ(readFileBytes(StandingsFileName), "36000%\nb%Blue%2%500%700%1200%\n");
    clearVerdict();
    EXPECT_EQ(commandVerify({}, false), ExitFine);
}

TEST_F(RaceJournal, APressBeforeTheStartIsListedAsSuch) {
    // The press stands after the start line but its instant is 30 seconds earlier, so both its
    // race time and its seconds since the last lap are -30. The listing must say "voor de start"
    // and not "-30 s na de vorige ronde".
    writeFileBytes(JournalFileName, line("2026-12-20T10:00:00.000Z", 0, JournalEvent::Start, JournalNoKey) +
                                        line("2026-12-20T09:59:30.000Z", -30, JournalEvent::Guard, 'b', 0, -30) +
                                        line("2026-12-20T10:11:40.000Z", 700, JournalEvent::Lap, 'b', 1, 700));
    load();
    const JournalTable* journal = readJournalLines(true);
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(lapListing(*journal, {'b'}),
              "toets \"b\": Blue, 1 ronde in kavrol.dat\n"
              "  geweigerd    09:59:30  -0:00:30  voor de start, niet geteld\n"
              "  ronde     1  10:11:40  0:11:40  11:40\n"
              "  1 ronde geteld in het logboek\n");
}

TEST_F(RaceJournal, VerifyComparesTheOrderOfTheTeamsToo) {
    // The same figures, Blue put ahead of Red by hand.
    writeFileBytes(StandingsFileName, "36000%\nb%Blue%1%700%700%700%\na%Red%2%600%1200%1800%\n");
    EXPECT_EQ(commandVerify({}, false), ExitDifferent);
    // Searched for among the messages, since the bad line is reported as well. Teams are numbered
    // by their place in kavrol.dat, which makes Blue team 1 here.
    EXPECT_NE(std::find(verdict.messages.begin(), verdict.messages.end(),
                        "waarschuwing: team 1 (Blue): plaats 1 in kavrol.dat, volgens het logboek 2"),
              verdict.messages.end());
}
