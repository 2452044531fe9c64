// Lap registration: the guard, corrections and their history, the last lap
// after the end, shared keys, the sort, the journal's lines and its failures.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/fake/fake_clock.h"
#include "platform/fake/file_faults.h"
#include "platform/fake/journal_faults.h"
#include "race/journal.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace {

// A recorded start at 10:00 UTC on the fake day.
constexpr int64_t Start = FakeDayMillis + 10 * 3600 * 1000LL;
const char* const StartRecord = "2026-12-20T09:59:00.000Z\t-60\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n";

struct LapRegistration : ::testing::Test {
    TestDirectory directory;
    void SetUp() override {
        resetFileFaults();
        resetJournalFaults();
        saveState.lastSaveFailed = false;
    }
    void TearDown() override {
        closeRaceJournal();
        resetJournalFaults();
        fakeClockMillis = FakeClockFollowsTimeOfDay;
    }
    // Starts the scoreboard on the standings (the journal as it is), at `at` race seconds.
    void startUp(const std::string& standings, int at = 0) {
        if (!fileExists(JournalFileName)) writeFileBytes(JournalFileName, StartRecord);
        writeFileBytes(StandingsFileName, standings);
        fakeClockMillis = Start + at * 1000LL;
        LoadResult loaded = loadStandings();
        ASSERT_EQ(loaded.exitStatus, 0) << loaded.message;
        openRaceJournal(loaded.startTimeTaken);
    }
    KeyResult pressAt(int64_t raceMillis, uint8_t key) {
        fakeClockMillis = Start + raceMillis;
        return handleRaceKey(key);
    }
    KeyResult pressAtSecond(int seconds, uint8_t key) { return pressAt(seconds * 1000LL, key); }
    void correctAt(int seconds, uint8_t key) {
        pressAtSecond(seconds, '-');
        pressAtSecond(seconds, key);
    }
    const Group& group(int i) { return groupTable.groups[i]; }
    std::string figures(int i) {
        const Group& g = group(i);
        return std::to_string(g.laps) + " " + std::to_string(g.fastestLap) + " " + std::to_string(g.slowestLap) + " " +
               std::to_string(g.lastLapMark);
    }
    std::string order() {
        std::string names;
        for (int i = 0; i <= groupTable.lastGroup; i++) names += std::string(group(i).name) + " ";
        return names;
    }
    // The journal from field 2 on, one record per line, without open/start.
    std::string journal() {
        static JournalTable table;
        readJournal(JournalFileName, table);
        std::string text;
        for (int i = 0; i < table.count; i++) {
            JournalEvent e = table.records[i].event;
            if (e == JournalEvent::Open || e == JournalEvent::Start || e == JournalEvent::Close) continue;
            char line[MaxJournalLineLength];
            int n = formatJournalLine(table.records[i], line, sizeof line);
            text += std::string(line + 25, static_cast<size_t>(n - 25));
        }
        return text;
    }
};

TEST_F(LapRegistration, TheTenSecondGuardInRealTime) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    EXPECT_EQ(pressAtSecond(9, 'a').kind, KeyKind::Guard);  // a first lap is timed from the start
    KeyResult lap = pressAt(10200, 'a');
    EXPECT_EQ(lap.kind, KeyKind::Lap);
    EXPECT_EQ(lap.laps, 1);
    EXPECT_EQ(lap.lapTime, 10);
    KeyResult guard = pressAt(19999, 'a');
    EXPECT_EQ(guard.kind, KeyKind::Guard);
    EXPECT_EQ(guard.sinceLastLap, 9);
    pressAtSecond(20, 'a');
    pressAtSecond(120, 'a');
    pressAtSecond(130, 'a');  // an equal lap changes neither extreme
    EXPECT_EQ(figures(0), "4 10 100 130");
    EXPECT_EQ(journal(),
              "9\tguard\t61\t9\n10\tlap\t61\t1\t10\n19\tguard\t61\t9\n20\tlap\t61\t2\t10\n"
              "120\tlap\t61\t3\t100\n130\tlap\t61\t4\t10\n");
    EXPECT_EQ(readFileBytes(StandingsFileName), "36000%\na%A%4%10%100%130%\n");
}

TEST_F(LapRegistration, EveryKeyIsTimedByTheClockWhenItIsHandled) {
    startUp("36000%\na%A%0%99999%0%0%\nb%B%0%99999%0%0%\n");
    pressAt(600000, 'a');
    pressAt(601999, 'b');  // the next key of the same pass, two seconds later
    EXPECT_EQ(group(0).lastLapMark, 600);
    EXPECT_EQ(group(1).lastLapMark, 601);
}

TEST_F(LapRegistration, AMistakenPressTakenBackGivesTheRealLapItsTrueTime) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    pressAtSecond(1200, 'a');
    pressAtSecond(1290, 'a');  // the mistaken press: a 90 s "lap"
    EXPECT_EQ(figures(0), "3 90 600 1290");
    KeyResult minus = pressAtSecond(1295, '-');
    EXPECT_EQ(minus.kind, KeyKind::Correction);
    KeyResult undo = pressAtSecond(1296, 'a');
    EXPECT_EQ(undo.kind, KeyKind::Undo);
    EXPECT_EQ(undo.laps, 2);
    EXPECT_EQ(undo.lapTime, 90);
    EXPECT_EQ(figures(0), "2 600 600 1200");
    EXPECT_EQ(pressAtSecond(1830, 'a').lapTime, 630);  // timed from the last real lap
    EXPECT_EQ(figures(0), "3 600 630 1830");
    // Two corrections take back the last two laps.
    correctAt(1840, 'a');
    correctAt(1841, 'a');
    EXPECT_EQ(figures(0), "1 600 600 600");
    EXPECT_EQ(journal(),
              "600\tlap\t61\t1\t600\n1200\tlap\t61\t2\t600\n1290\tlap\t61\t3\t90\n1295\tcorrection\t2d\n"
              "1296\tundo\t61\t2\t90\t1290\n1830\tlap\t61\t3\t630\n1840\tcorrection\t2d\n1840\tundo\t61\t2\t630\t1830\n"
              "1841\tcorrection\t2d\n1841\tundo\t61\t1\t600\t1200\n");
    // Past the history's first lap: the rule without history.
    correctAt(1842, 'a');
    correctAt(1843, 'a');
    EXPECT_EQ(figures(0), "-1 99999 0 0");
}

TEST_F(LapRegistration, WithoutALapOnRecordACorrectionTakesOneLapAndKeepsTheMark) {
    startUp("36000%\na%A%5%600%700%3000%\n", 3100);
    correctAt(3100, 'a');
    EXPECT_EQ(figures(0), "4 600 700 3000");
    EXPECT_EQ(journal(), "3100\tcorrection\t2d\n3100\tundo\t61\t4\t-\t-\n");
    EXPECT_EQ(pressAtSecond(3005, 'a').kind, KeyKind::Guard);  // the mark kept still guards
}

TEST_F(LapRegistration, ACorrectionOnAKeyNoGroupHasEndsTheCorrection) {
    fakeTimeOfDay = 36000;
    startUp("36000%\na%A%0%99999%0%0%\n");
    correctAt(700, 'z');
    EXPECT_EQ(pressAtSecond(701, 'a').kind, KeyKind::Lap);  // counting again
    EXPECT_EQ(journal(), "700\tcorrection\t2d\n700\tnokey\t7a\n701\tlap\t61\t1\t701\n");
}

TEST_F(LapRegistration, AKeyNoGroupHasIsJournalledAndStillSaves) {
    startUp("0%\na%A%0%99999%0%0%\n");
    EXPECT_EQ(pressAtSecond(5, 'z').kind, KeyKind::NoGroup);
    // The save writes the start time taken at the start-up.
    EXPECT_EQ(readFileBytes(StandingsFileName).substr(0, 6), "36000%");
}

TEST_F(LapRegistration, SharedKeysCountForEachGroupAgainstItsOwnMark) {
    startUp("36000%\na%One%1%100%100%100%\na%Two%1%105%105%105%\nA%Big%0%99999%0%0%\n", 110);
    KeyResult first = pressAtSecond(114, 'a');  // One is due, Two is inside its guard
    EXPECT_EQ(first.groups, 2);
    EXPECT_EQ(group(0).laps, 2);
    EXPECT_EQ(group(1).laps, 1);
    pressAtSecond(115, 'a');
    EXPECT_EQ(group(1).laps, 2);
    EXPECT_EQ(group(1).fastestLap, 10);
    EXPECT_EQ(group(2).laps, 0);  // the match is on the exact byte
    correctAt(116, 'a');  // a shared key keeps no history: laps minus one
    EXPECT_EQ(figures(0), "1 14 100 114");
    EXPECT_EQ(figures(1), "1 10 105 115");
    EXPECT_EQ(historyLapCount('a'), 0);
}

TEST_F(LapRegistration, AKeyOfSeveralGroupsIsReportedForOneGroupThroughTheSort) {
    // One is refused by the guard; Two counts and moves ahead of it.
    startUp("36000%\na%One%1%105%105%105%\na%Two%1%100%100%100%\n", 110);
    KeyResult result = pressAtSecond(112, 'a');
    EXPECT_EQ(order(), "Two One ");
    EXPECT_EQ(result.kind, KeyKind::Guard);
    EXPECT_EQ(result.sinceLastLap, 7);
    EXPECT_EQ(result.group, 1) << "the refused group, where it stands now";
    EXPECT_EQ(result.laps, 1);
}

TEST_F(LapRegistration, TheFirstToReachALapCountStaysAhead) {
    startUp("36000%\na%A%2%0%0%0%\nb%B%1%0%0%0%\nc%C%1%0%0%0%\nd%D%3%0%0%0%\ne%E%1%0%0%0%\n", 100);
    EXPECT_EQ(order(), "A B C D E ");  // the load keeps the file order
    pressAtSecond(100, 'z');
    EXPECT_EQ(order(), "D A B C E ");
    pressAtSecond(100, 'e');  // E moves past every group with fewer laps, behind A
    EXPECT_EQ(order(), "D A E B C ");
    pressAtSecond(200, 'c');
    EXPECT_EQ(order(), "D A E C B ");
}

TEST_F(LapRegistration, TheWorstCaseSortReversesThirtyGroups) {
    std::string file = "36000%\n";
    for (int i = 0; i < 30; i++) file += "x%" + std::to_string(i) + "%" + std::to_string(i) + "%0%0%0%\n";
    startUp(file);
    sortStandings();
    for (int i = 0; i < 30; i++) EXPECT_EQ(group(i).laps, 29 - i);
}

TEST_F(LapRegistration, NoLapCountsBeforeTheStartButACorrectionDoes) {
    startUp("36000%\na%A%1%50%50%50%\nb%B%0%99999%0%0%\n", -60);
    KeyResult early = pressAtSecond(-60, 'b');
    EXPECT_EQ(early.kind, KeyKind::NotStarted);
    EXPECT_EQ(pressAtSecond(-59, 'a').kind, KeyKind::NotStarted);
    EXPECT_EQ(group(0).laps, 1);
    EXPECT_EQ(group(1).laps, 0);
    correctAt(-58, 'a');
    EXPECT_EQ(group(0).laps, 0);
    EXPECT_EQ(journal(), "-60\tguard\t62\t-60\n-59\tguard\t61\t-109\n-58\tcorrection\t2d\n-58\tundo\t61\t0\t-\t-\n");
}

TEST_F(LapRegistration, TheLastLapAfterTheEndIsTimedByTheRealClockOnceWhileTheFinishIsOpen) {
    // A's previous lap fell within ten seconds before the end.
    startUp("36000%\na%A%5%100%900%43195%\nb%B%5%100%900%43000%\nc%C%5%100%900%43100%\n", 43190);
    KeyResult last = pressAtSecond(43195 + 400, 'a');  // a lap of 6 min 40 s
    EXPECT_EQ(last.kind, KeyKind::Lap);
    EXPECT_EQ(last.lapTime, 400);
    EXPECT_EQ(figures(0), "6 100 900 43595");
    EXPECT_EQ(raceClock.elapsed, RaceLength);
    EXPECT_EQ(raceClock.remaining, 0);
    EXPECT_EQ(pressAtSecond(43700, 'a').kind, KeyKind::Over);  // one lap after the end
    EXPECT_EQ(pressAtSecond(43205, 'b').lapTime, 205);
    EXPECT_EQ(order(), "A B C ") << "the first to reach 6 laps stays ahead";
    EXPECT_EQ(pressAtSecond(RaceLength + FinishOpenSeconds, 'c').kind, KeyKind::Lap);  // the last moment
    EXPECT_EQ(figures(2), "6 100 3700 46800");
    // The finish has closed: nothing counts, the next day neither.
    pressAtSecond(46801, '-');
    EXPECT_EQ(pressAtSecond(46801, 'b').kind, KeyKind::Over);
    EXPECT_EQ(pressAtSecond(86400 + 2000, 'b').kind, KeyKind::Over);
    EXPECT_EQ(figures(1), "6 100 900 43205");
}

TEST_F(LapRegistration, FiguresStayAtTheirBounds) {
    startUp("36000%\na%A%2147483647%50%50%50%\nb%B%-2147483648%50%50%50%\nc%C%1%99999%0%-2147483648%\n", 100);
    pressAtSecond(100, 'a');
    EXPECT_EQ(group(0).laps, INT32_MAX);
    correctAt(101, 'b');
    EXPECT_EQ(group(2).laps, INT32_MIN) << order();
    KeyResult c = pressAtSecond(102, 'c');
    EXPECT_EQ(c.lapTime, INT32_MAX);
    EXPECT_GT(groupTable.groups[c.group].slowestLap, 0);
}

TEST_F(LapRegistration, AJournalThatCannotBeWrittenShowsTheWarningAndCountingGoesOn) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    journalFaults.failAppends = true;
    journalFaults.partialBytes = 7;  // part of a line reaches the file
    EXPECT_EQ(pressAtSecond(600, 'a').kind, KeyKind::Lap);
    EXPECT_TRUE(saveState.lastSaveFailed);
    EXPECT_TRUE(journalAppendFailed());
    EXPECT_EQ(readFileBytes(StandingsFileName), "36000%\na%A%1%600%600%600%\n");
    journalFaults.failAppends = false;
    pressAtSecond(1200, 'a');
    EXPECT_FALSE(saveState.lastSaveFailed);
    // The part-line is gone; every line is whole.
    EXPECT_EQ(journal(), "1200\tlap\t61\t2\t600\n");
    static JournalTable table;
    readJournal(JournalFileName, table);
    EXPECT_EQ(table.badLineCount, 0);
}

TEST_F(LapRegistration, AFailedSaveIsJournalledAndTheWarningStaysUntilASaveSucceeds) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    fileFaults.failKind = FileOp::Rename;
    fileFaults.failErrno = EIO;
    pressAtSecond(600, 'a');
    EXPECT_TRUE(saveState.lastSaveFailed);
    journalEvent(JournalEvent::Page, 0x3c);  // a good append does not hide the failed save
    EXPECT_TRUE(saveState.lastSaveFailed);
    resetFileFaults();
    pressAtSecond(1200, 'a');
    EXPECT_FALSE(saveState.lastSaveFailed);
    EXPECT_EQ(journal(), "600\tlap\t61\t1\t600\n600\tsavefail\t--\n600\tpage\t3c\n1200\tlap\t61\t2\t600\n");
}

TEST_F(LapRegistration, TheHistoryAfterARestartIsTheHistoryBefore) {
    startUp("36000%\na%A%0%99999%0%0%\nb%B%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    pressAtSecond(700, 'b');
    pressAtSecond(1300, 'a');
    pressAtSecond(1400, 'a');
    correctAt(1401, 'a');
    pressAtSecond(1450, 'b');
    EXPECT_EQ(order(), "A B ");
    std::string before = readFileBytes(StandingsFileName);
    closeRaceJournal();
    startUp(before, 1500);
    EXPECT_EQ(historyLapCount('a'), 2);
    EXPECT_EQ(historyLapCount('b'), 2);
    correctAt(1501, 'a');
    correctAt(1502, 'b');
    EXPECT_EQ(order(), "B A ");
    EXPECT_EQ(figures(0), "1 700 700 700");
    EXPECT_EQ(figures(1), "1 600 600 600");
}

TEST_F(LapRegistration, ALapWhoseSaveWasLostIsDroppedFromTheHistory) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    std::string saved = readFileBytes(StandingsFileName);
    pressAtSecond(1200, 'a');
    closeRaceJournal();
    // The power went between the journal line and the save.
    startUp(saved, 1300);
    EXPECT_EQ(historyLapCount('a'), 1);
    correctAt(1301, 'a');
    EXPECT_EQ(figures(0), "0 99999 0 0");
}

TEST_F(LapRegistration, AfterALostSaveTheNextLapAndALaterRestartKeepTheHistory) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    std::string saved = readFileBytes(StandingsFileName);
    pressAtSecond(1200, 'a');
    closeRaceJournal();
    startUp(saved, 1300);  // the save of the second lap was lost
    pressAtSecond(1800, 'a');
    EXPECT_EQ(figures(0), "2 600 1200 1800");
    closeRaceJournal();
    // The journal now holds a second lap twice; the later one is the counted one.
    startUp(readFileBytes(StandingsFileName), 1850);
    EXPECT_EQ(historyLapCount('a'), 2);
    correctAt(1851, 'a');
    EXPECT_EQ(figures(0), "1 600 600 600") << "the correction gives back the lap's time and mark";
}

TEST_F(LapRegistration, AfterALostUndoSaveTheRepeatedCorrectionAndALaterRestartKeepTheHistory) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    pressAtSecond(1200, 'a');
    std::string saved = readFileBytes(StandingsFileName);
    correctAt(1260, 'a');
    closeRaceJournal();
    startUp(saved, 1300);  // the save of the correction was lost
    correctAt(1301, 'a');
    EXPECT_EQ(figures(0), "1 600 600 600");
    closeRaceJournal();
    // The journal now takes the second lap back twice.
    startUp(readFileBytes(StandingsFileName), 1350);
    EXPECT_EQ(historyLapCount('a'), 1);
    correctAt(1351, 'a');
    EXPECT_EQ(figures(0), "0 99999 0 0") << "the next correction takes back the first lap";
}

TEST_F(LapRegistration, AHistoryThatDoesNotLeadToTheFileIsNotUsed) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    pressAtSecond(1200, 'a');
    closeRaceJournal();
    startUp("36000%\na%A%7%300%900%5000%\n", 5100);  // a file from elsewhere
    EXPECT_EQ(historyLapCount('a'), 0);
    correctAt(5101, 'a');
    EXPECT_EQ(figures(0), "6 300 900 5000");
}

}  // namespace
