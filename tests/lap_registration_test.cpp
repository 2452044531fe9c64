// Lap registration: the guard, corrections and their history, the last lap
// after the end, shared keys, the sort, the journal's lines and its failures.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/fake/fake_clock.h"
#include "platform/fake/file_faults.h"
#include "platform/fake/journal_faults.h"
#include "race/journal.h"
#include "race/jury.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "tests/race_on_disk.h"
#include "tests/test_directory.h"

namespace {


struct LapRegistration : RaceOnDisk {
    KeyOutcome pressAt(int64_t raceMillis, uint8_t key) {
        fakeClockMillis = Start + raceMillis;
        return handleRaceKey(key);
    }
    KeyOutcome pressAtSecond(int seconds, uint8_t key) { return pressAt(seconds * 1000LL, key); }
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
            if (e == JournalEvent::Open || e == JournalEvent::Start || e == JournalEvent::Close ||
                e == JournalEvent::Table || e == JournalEvent::Team || e == JournalEvent::Restored)
                continue;
            char line[MaxJournalLineLength];
            int n = formatJournalLine(table.records[i], line, sizeof line);
            text += std::string(line + 25, static_cast<size_t>(n - 25));
        }
        return text;
    }
};


const KeyRow& row(const KeyOutcome& outcome) { return outcome.rows[0]; }

TEST_F(LapRegistration, TheTenSecondGuardComparesInstantsInMilliseconds) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    EXPECT_EQ(pressAtSecond(9, 'a').kind, KeyKind::Guard);  // a first lap is timed from the start
    KeyOutcome lap = pressAt(10200, 'a');
    EXPECT_EQ(lap.kind, KeyKind::Lap);
    EXPECT_EQ(row(lap).laps, 1);
    EXPECT_EQ(row(lap).lapTime, 10);
    // 9.999 s after the lap at 10.200: refused, though the race seconds differ by 10.
    KeyOutcome guard = pressAt(20199, 'a');
    EXPECT_EQ(guard.kind, KeyKind::Guard);
    EXPECT_EQ(row(guard).sinceLastLap, 10);
    EXPECT_EQ(pressAt(20200, 'a').kind, KeyKind::Lap);  // 10.000 s: counted
    pressAtSecond(120, 'a');
    pressAtSecond(130, 'a');  // an equal lap changes neither extreme
    EXPECT_EQ(figures(0), "4 10 100 130");
    EXPECT_EQ(journal(),
              "9\tguard\t61\t9\t1\n10\tlap\t61\t1\t10\t1\n20\tguard\t61\t10\t1\n20\tlap\t61\t2\t10\t1\n"
              "120\tlap\t61\t3\t100\t1\n130\tlap\t61\t4\t10\t1\n");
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
    KeyOutcome minus = pressAtSecond(1292, '-');
    EXPECT_EQ(minus.kind, KeyKind::Correction);
    EXPECT_TRUE(minus.correctionAfter);
    KeyOutcome undo = pressAtSecond(1296, 'a');
    EXPECT_EQ(undo.kind, KeyKind::Undo);
    EXPECT_TRUE(undo.correctionBefore);
    EXPECT_FALSE(undo.correctionAfter);
    EXPECT_EQ(row(undo).laps, 2);
    EXPECT_EQ(row(undo).lapTime, 90);
    EXPECT_EQ(figures(0), "2 600 600 1200");
    EXPECT_EQ(row(pressAtSecond(1830, 'a')).lapTime, 630);  // timed from the last real lap
    EXPECT_EQ(figures(0), "3 600 630 1830");
    correctAt(1840, 'a');
    correctAt(1841, 'a');
    EXPECT_EQ(figures(0), "1 600 600 600");
    EXPECT_EQ(journal(),
              "600\tlap\t61\t1\t600\t1\n1200\tlap\t61\t2\t600\t1\n1290\tlap\t61\t3\t90\t1\n1292\tcorrection\t2d\n"
              "1296\tundo\t61\t2\t90\t1290\t1\n1830\tlap\t61\t3\t630\t1\n1840\tcorrection\t2d\n"
              "1840\tundo\t61\t2\t630\t1830\t1\n1841\tcorrection\t2d\n1841\tundo\t61\t1\t600\t1200\t1\n");
    // Down to the last counted lap, and no further: a team never goes below
    // what this race's journal gave it.
    correctAt(1842, 'a');
    EXPECT_EQ(figures(0), "0 99999 0 0");
    pressAtSecond(1843, '-');
    EXPECT_EQ(pressAtSecond(1843, 'a').kind, KeyKind::NothingToUndo);
    EXPECT_EQ(figures(0), "0 99999 0 0");
}

TEST_F(LapRegistration, ACorrectionWithoutACountedLapTakesNothingBack) {
    // Laps the file started with are no lap of this race's journal.
    startUp("36000%\na%A%5%600%700%3000%\nb%B%0%99999%0%0%\n", 3100);
    pressAtSecond(3100, '-');
    EXPECT_EQ(pressAtSecond(3100, 'a').kind, KeyKind::NothingToUndo);
    EXPECT_EQ(figures(0), "5 600 700 3000");
    // A volunteer trying the keys before the race: no team goes below 0.
    pressAtSecond(3101, '-');
    EXPECT_EQ(pressAtSecond(3101, 'b').kind, KeyKind::NothingToUndo);
    EXPECT_EQ(figures(1), "0 99999 0 0");
    EXPECT_EQ(journal(), "3100\tcorrection\t2d\n3100\tundo\t61\t5\t-\t-\t1\n3101\tcorrection\t2d\n"
                         "3101\tundo\t62\t0\t-\t-\t2\n");
    EXPECT_EQ(pressAtSecond(3005, 'a').kind, KeyKind::Guard);  // the mark still guards
}

TEST_F(LapRegistration, AnArmedCorrectionLapsesAfterFiveSecondsAndEscOrASecondMinusCancelsIt) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    pressAtSecond(1200, 'a');
    pressAtSecond(1300, '-');
    EXPECT_TRUE(correctionArmed(Start + 1304999));
    EXPECT_FALSE(expireCorrection(Start + 1304999));
    EXPECT_TRUE(expireCorrection(Start + 1305000));  // told once
    EXPECT_FALSE(expireCorrection(Start + 1305001));
    // The next team that crosses, typed by habit, counts a lap.
    EXPECT_EQ(pressAtSecond(1800, 'a').kind, KeyKind::Lap);
    EXPECT_EQ(figures(0), "3 600 600 1800");
    // Even unseen by a pass, a lapsed correction takes nothing back: the key counts.
    pressAtSecond(1810, '-');
    EXPECT_EQ(pressAtSecond(1816, 'a').kind, KeyKind::Lap);
    EXPECT_EQ(figures(0), "4 16 600 1816");
    EXPECT_EQ(pressAtSecond(1820, '-').kind, KeyKind::Correction);
    KeyOutcome second = pressAtSecond(1821, '-');
    EXPECT_EQ(second.kind, KeyKind::CorrectionCancelled);
    EXPECT_FALSE(second.correctionAfter);
    pressAtSecond(1822, '-');
    EXPECT_EQ(pressAtSecond(1823, EscapeKey).kind, KeyKind::CorrectionCancelled);
    EXPECT_EQ(pressAtSecond(1824, 'a').kind, KeyKind::Guard);
    EXPECT_EQ(pressAtSecond(1825, EscapeKey).kind, KeyKind::NoGroup);  // Esc with nothing armed
    EXPECT_EQ(figures(0), "4 16 600 1816");
}

TEST_F(LapRegistration, ACorrectionOnAKeyNoGroupHasEndsTheCorrection) {
    fakeTimeOfDay = 36000;
    startUp("36000%\na%A%0%99999%0%0%\n");
    correctAt(700, 'z');
    EXPECT_EQ(pressAtSecond(701, 'a').kind, KeyKind::Lap);  // counting again
    EXPECT_EQ(journal(), "700\tcorrection\t2d\n700\tnokey\t7a\n701\tlap\t61\t1\t701\t1\n");
}

TEST_F(LapRegistration, AKeyNoGroupHasIsJournalledAndStillSaves) {
    startUp("0%\na%A%0%99999%0%0%\n");
    EXPECT_EQ(pressAtSecond(5, 'z').kind, KeyKind::NoGroup);
    // The save writes the start time taken at the start-up.
    EXPECT_EQ(readFileBytes(StandingsFileName).substr(0, 6), "36000%");
}

TEST_F(LapRegistration, SharedKeysCountForEachGroupAgainstItsOwnMark) {
    startUp("36000%\na%One%1%100%100%100%\na%Two%1%105%105%105%\nA%Big%0%99999%0%0%\n", 110);
    KeyOutcome first = pressAtSecond(114, 'a');  // One is due, Two is inside its guard
    EXPECT_EQ(first.rowCount, 2);
    EXPECT_EQ(first.changed, 1);
    EXPECT_EQ(group(0).laps, 2);
    EXPECT_EQ(group(1).laps, 1);
    pressAtSecond(115, 'a');
    EXPECT_EQ(group(1).laps, 2);
    EXPECT_EQ(group(1).fastestLap, 10);
    EXPECT_EQ(group(2).laps, 0);  // the match is on the exact byte
    // A correction takes back each team's own last lap.
    correctAt(116, 'a');
    EXPECT_EQ(figures(0), "1 100 100 100");
    EXPECT_EQ(figures(1), "1 105 105 105");
}

TEST_F(LapRegistration, AKeyOfSeveralGroupsHasARowForEachGroupThroughTheSort) {
    // One is refused by the guard; Two counts and moves ahead of it.
    startUp("36000%\na%One%1%105%105%105%\na%Two%1%100%100%100%\n", 110);
    KeyOutcome outcome = pressAtSecond(112, 'a');
    EXPECT_EQ(order(), "Two One ");
    ASSERT_EQ(outcome.rowCount, 2);
    EXPECT_EQ(outcome.rows[0].kind, KeyKind::Guard);
    EXPECT_EQ(outcome.rows[0].sinceLastLap, 7);
    EXPECT_EQ(outcome.rows[0].place, 1) << "the refused group, where it stands now";
    EXPECT_EQ(outcome.rows[0].laps, 1);
    EXPECT_EQ(outcome.rows[1].kind, KeyKind::Lap);
    EXPECT_EQ(outcome.rows[1].place, 0);
    EXPECT_EQ(outcome.rows[1].laps, 2);
}

TEST_F(LapRegistration, TheFirstToReachALapCountStaysAhead) {
    startUp("36000%\na%A%2%0%0%0%\nb%B%1%0%0%0%\nc%C%1%0%0%0%\nd%D%3%0%0%0%\ne%E%1%0%0%0%\n", 100);
    EXPECT_EQ(order(), "D A B C E ");  // the opening shows the order by laps, the file's among equals
    pressAtSecond(100, 'e');  // E moves past every group with fewer laps, behind A
    EXPECT_EQ(order(), "D A E B C ");
    pressAtSecond(200, 'c');
    EXPECT_EQ(order(), "D A E C B ");
}

TEST_F(LapRegistration, ACorrectionGivesBackTheOrderOfTheInstantsEachTeamReachedItsCount) {
    startUp("36000%\na%Alfa%0%99999%0%0%\nb%Bravo%0%99999%0%0%\n");
    pressAtSecond(300, 'b');   // Bravo reaches 1 lap at 5:00
    pressAtSecond(330, 'a');   // Alfa at 5:30
    EXPECT_EQ(order(), "Bravo Alfa ");
    pressAtSecond(400, 'a');   // a mistaken press on Alfa at 6:40 ...
    EXPECT_EQ(order(), "Alfa Bravo ");
    correctAt(405, 'a');       // ... taken back at 6:45
    EXPECT_EQ(order(), "Bravo Alfa ");
    EXPECT_EQ(readFileBytes(StandingsFileName), "36000%\nb%Bravo%1%300%300%300%\na%Alfa%1%330%330%330%\n");
}

TEST_F(LapRegistration, ThirtyTeamsOnEqualLapsStandInTheOrderTheyReachedThem) {
    std::string file = "36000%\n";
    for (int i = 0; i < 30; i++) file += std::string(1, static_cast<char>('A' + i)) + "%T" + std::to_string(i) + "%0%99999%0%0%\n";
    startUp(file);
    // Each team's first lap, the last in the file first; then a second
    // lap in a shuffled order, taken back again for every third team.
    for (int i = 0; i < 30; i++) pressAtSecond(100 + i, static_cast<uint8_t>('A' + 29 - i));
    int shuffled[30];
    for (int i = 0; i < 30; i++) shuffled[i] = (i * 7) % 30;
    for (int i = 0; i < 30; i++) pressAtSecond(400 + i, static_cast<uint8_t>('A' + shuffled[i]));
    for (int i = 0; i < 30; i += 3) correctAt(500 + i, static_cast<uint8_t>('A' + shuffled[i]));
    std::string expected;
    for (int i = 0; i < 30; i++)
        if (i % 3 != 0) expected += "T" + std::to_string(shuffled[i]) + " ";
    for (int i = 0; i < 30; i++) {
        bool undone = false;
        for (int j = 0; j < 30; j += 3) undone = undone || shuffled[j] == 29 - i;
        if (undone) expected += "T" + std::to_string(29 - i) + " ";
    }
    EXPECT_EQ(order(), expected);
}

TEST_F(LapRegistration, TheWorstCaseSortReversesThirtyGroups) {
    std::string file = "36000%\n";
    for (int i = 0; i < 30; i++) file += "x%" + std::to_string(i) + "%" + std::to_string(i) + "%0%0%0%\n";
    startUp(file);
    for (int i = 0; i < 30; i++) EXPECT_EQ(group(i).laps, 29 - i);
}

TEST_F(LapRegistration, NoKeyCountsBeforeTheStartNotEvenACorrection) {
    startUp("36000%\na%A%1%50%50%50%\nb%B%0%99999%0%0%\n", -60);
    KeyOutcome early = pressAtSecond(-60, 'b');
    EXPECT_EQ(early.kind, KeyKind::NotStarted);
    EXPECT_EQ(pressAtSecond(-59, 'a').kind, KeyKind::NotStarted);
    EXPECT_EQ(group(0).laps, 1);
    EXPECT_EQ(group(1).laps, 0);
    pressAtSecond(-58, '-');
    EXPECT_EQ(pressAtSecond(-58, 'a').kind, KeyKind::NothingToUndo);
    EXPECT_EQ(group(0).laps, 1);
    EXPECT_EQ(journal(), "-60\tguard\t62\t-60\t2\n-59\tguard\t61\t-109\t1\n-58\tcorrection\t2d\n"
                         "-58\tundo\t61\t1\t-\t-\t1\n");
}

TEST_F(LapRegistration, TheLastLapAfterTheEndIsTimedByTheRealClockOnceWhileTheFinishIsOpen) {
    // A's previous lap fell within ten seconds before the end.
    startUp("36000%\na%A%5%100%900%43195%\nb%B%5%100%900%43000%\nc%C%5%100%900%43100%\n", 43190);
    EXPECT_EQ(row(pressAtSecond(43205, 'b')).lapTime, 205);
    KeyOutcome last = pressAtSecond(43195 + 400, 'a');  // a lap of 6 min 40 s
    EXPECT_EQ(last.kind, KeyKind::Lap);
    EXPECT_EQ(row(last).lapTime, 400);
    EXPECT_EQ(figures(1), "6 100 900 43595");
    EXPECT_EQ(raceClock.elapsed, RaceLength);
    EXPECT_EQ(raceClock.remaining, 0);
    EXPECT_EQ(pressAtSecond(43700, 'a').kind, KeyKind::Finished);  // one lap after the end
    EXPECT_EQ(order(), "B A C ") << "the first to reach 6 laps stays ahead";
    EXPECT_EQ(pressAtSecond(RaceLength + FinishOpenSeconds, 'c').kind, KeyKind::Lap);  // the last moment
    EXPECT_EQ(figures(2), "6 100 3700 46800");
    // The finish has closed: nothing counts, the next day neither.
    pressAtSecond(46801, '-');
    EXPECT_EQ(pressAtSecond(46801, 'b').kind, KeyKind::FinishClosed);
    EXPECT_EQ(pressAtSecond(86400 + 2000, 'b').kind, KeyKind::FinishClosed);
    EXPECT_EQ(figures(0), "6 100 900 43205");
}

TEST_F(LapRegistration, FiguresStayAtTheirBounds) {
    startUp("36000%\na%A%2147483647%50%50%50%\nb%B%-2147483648%50%50%50%\nc%C%1%99999%0%-2147483648%\n", 100);
    pressAtSecond(100, 'a');
    EXPECT_EQ(group(0).laps, INT32_MAX);
    KeyOutcome c = pressAtSecond(102, 'c');
    EXPECT_EQ(row(c).lapTime, INT32_MAX);
    EXPECT_GT(groupTable.groups[row(c).place].slowestLap, 0);
    correctAt(103, 'c');
    EXPECT_EQ(groupTable.groups[2].laps, INT32_MIN);
}

TEST_F(LapRegistration, AJournalThatCannotBeWrittenShowsTheWarningAndCountingGoesOn) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    journalFaults.failAppends = true;
    journalFaults.partialBytes = 7;  // part of a line reaches the file
    KeyOutcome lap = pressAtSecond(600, 'a');
    EXPECT_EQ(lap.kind, KeyKind::Lap);
    EXPECT_FALSE(lap.journalled);
    EXPECT_TRUE(saveState.lastSaveFailed);
    EXPECT_TRUE(journalAppendFailed());
    EXPECT_EQ(readFileBytes(StandingsFileName), "36000%\na%A%1%600%600%600%\n");
    journalFaults.failAppends = false;
    EXPECT_TRUE(pressAtSecond(1200, 'a').journalled);
    EXPECT_FALSE(saveState.lastSaveFailed);
    // The part-line is gone; every line is whole, the held one first at its own instant.
    EXPECT_EQ(journal(), "600\tlap\t61\t1\t600\t1\n1200\tlap\t61\t2\t600\t1\n");
    static JournalTable table;
    readJournal(JournalFileName, table);
    EXPECT_EQ(table.badLineCount, 0);
}

// A decision the journal cannot take: the board counts it, and a revoke
// meanwhile replays what it counted, held lines and all; they reach the
// journal in order with the next append. lapboard-admin, which would lose
// the line at its exit, makes nothing of it.
TEST_F(LapRegistration, ADecisionTheJournalCannotTakeCountsOnlyWhereItsLineIsHeld) {
    struct Case {
        const char* what;
        bool unwrittenCounts;
        int lapsAfterBonus;
        const char* standingsAfterBonus;
        const char* journalAfter;
    };
    const Case cases[] = {
        {"the board", true, 3, "36000%\na%A%3%600%600%600%\n",
         "600\tlap\t61\t1\t600\t1\n660\tjury\t--\t1\tadjust\t-\t-\t1\t2\n900\tlap\t61\t4\t300\t1\n"
         "960\tjury\t--\t2\trevoke\t-\t-\t1\n1200\tlap\t61\t3\t300\t1\n"},
        {"lapboard-admin alone", false, 1, "36000%\na%A%1%600%600%600%\n",
         "600\tlap\t61\t1\t600\t1\n900\tlap\t61\t2\t300\t1\n1200\tlap\t61\t3\t300\t1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(JournalFileName);  // each case its own race
        startUp("36000%\na%A%0%99999%0%0%\n");
        pressAtSecond(600, 'a');
        journalFaults.failAppends = true;
        JournalRecord bonus = {};
        bonus.juryKind = JuryKind::Adjust;
        bonus.key = JournalNoKey;
        bonus.team = 1;
        bonus.laps = 2;
        bonus.by = "jury";
        fakeClockMillis = Start + 660000;
        JuryResult made = makeDecision(bonus, false, c.unwrittenCounts);
        EXPECT_FALSE(made.journalled);
        EXPECT_EQ(liveRace.teams[liveRace.order[0]].laps, c.lapsAfterBonus);
        EXPECT_EQ(readFileBytes(StandingsFileName), c.standingsAfterBonus);
        pressAtSecond(900, 'a');
        if (c.unwrittenCounts) {
            JournalRecord revoke = {};
            revoke.juryKind = JuryKind::Revoke;
            revoke.key = JournalNoKey;
            revoke.revokes = 1;
            revoke.by = "jury";
            fakeClockMillis = Start + 960000;
            EXPECT_FALSE(makeDecision(revoke, false).journalled);
            EXPECT_EQ(figures(0), "2 300 600 900") << "the lap held during the fault stays after the revoke";
        }
        journalFaults.failAppends = false;
        EXPECT_TRUE(pressAtSecond(1200, 'a').journalled);
        EXPECT_EQ(readFileBytes(StandingsFileName), "36000%\na%A%3%300%600%1200%\n");
        EXPECT_EQ(journal(), c.journalAfter);
        closeRaceJournal();
    }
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
    EXPECT_EQ(journal(),
              "600\tlap\t61\t1\t600\t1\n600\tsavefail\t--\n600\tpage\t3c\n1200\tlap\t61\t2\t600\t1\n");
}

TEST_F(LapRegistration, TheRaceAfterARestartIsTheRaceBefore) {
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
    EXPECT_EQ(readFileBytes(StandingsFileName), before);
    correctAt(1501, 'a');
    correctAt(1502, 'b');
    EXPECT_EQ(order(), "A B ") << "A reached its one lap first";
    EXPECT_EQ(figures(0), "1 600 600 600");
    EXPECT_EQ(figures(1), "1 700 700 700");
}

// The board restarted in the finish hour on the prepared file, with no lap
// in it: until 13:00'00 the race is still on and its journal gives back
// every lap; after that the file is a new race's and the journal is set aside.
TEST_F(LapRegistration, ARestartInTheFinishHourOnAFileWithoutLapsIsTheSameRace) {
    const char* const prepared = "36000%\na%Alfa%0%99999%0%0%\nb%Bravo%0%99999%0%0%\n";
    const struct {
        int32_t restart;
        bool sameRace;
    } cases[] = {{RaceLength + 1, true}, {RaceLength + 1800, true}, {RaceLength + FinishOpenSeconds, true},
                 {RaceLength + FinishOpenSeconds + 1, false}};
    for (const auto& c : cases) {
        std::string what = "restarted at " + std::to_string(c.restart);
        TestDirectory scratch;
        startUp(prepared);
        pressAtSecond(600, 'a');
        pressAtSecond(700, 'b');
        pressAtSecond(1200, 'a');
        pressAtSecond(43300, 'a');  // Alfa's lap after the end; Bravo is still out
        std::string before = readFileBytes(StandingsFileName);
        closeRaceJournal();
        startUp(prepared, c.restart);
        if (c.sameRace) {
            EXPECT_EQ(opening.journal, JournalRelation::ThisRace) << what;
            EXPECT_EQ(opening.file, FileRelation::Behind) << what;
            EXPECT_EQ(opening.keysRestored, 4) << what;
            EXPECT_EQ(readFileBytes(StandingsFileName), before) << what;
            EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.log kavrol.~dt") << what << ": nothing set aside";
            EXPECT_EQ(pressAtSecond(c.restart, 'a').kind, KeyKind::Finished) << what;
            EXPECT_EQ(pressAtSecond(c.restart, 'b').kind, KeyKind::Lap) << what << ": Bravo's lap after the end";
            EXPECT_EQ(readFileBytes(StandingsFileName),
                      "36000%\na%Alfa%3%600%42100%43300%\nb%Bravo%2%700%" + std::to_string(c.restart - 700) + "%" +
                          std::to_string(c.restart) + "%\n")
                << what;
        } else {
            EXPECT_EQ(opening.journal, JournalRelation::AnotherRace) << what;
            EXPECT_EQ(opening.why, AnotherRaceWhy::FinishedRace) << what;
            EXPECT_NE(opening.archivedAs[0], '\0') << what;
            EXPECT_EQ(readFileBytes(StandingsFileName), prepared) << what;
            EXPECT_NE(readFileBytes(opening.archivedAs).find("\t43300\tlap\t61\t3\t42100\t1\n"), std::string::npos)
                << what << ": the finished race's journal is kept";
            // The new race is the next day's at 10:00: no key counts until then.
            EXPECT_EQ(pressAtSecond(c.restart, 'b').kind, KeyKind::NotStarted) << what;
            EXPECT_EQ(raceClock.raceSeconds, c.restart - 86400) << what;
            EXPECT_EQ(readFileBytes(StandingsFileName), prepared) << what;
        }
        closeRaceJournal();
    }
}

// The power went between a key's journal line and its save, once or more.
TEST_F(LapRegistration, AKeyWhoseSaveWasLostIsRestoredFromTheJournal) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    std::string saved = readFileBytes(StandingsFileName);
    pressAtSecond(1200, 'a');
    closeRaceJournal();
    startUp(saved, 1300);
    EXPECT_EQ(opening.file, FileRelation::Behind);
    EXPECT_EQ(opening.keysRestored, 1);
    EXPECT_EQ(readFileBytes(StandingsFileName), "36000%\na%A%2%600%600%1200%\n");
    pressAtSecond(1800, 'a');
    EXPECT_EQ(figures(0), "3 600 600 1800");
    correctAt(1801, 'a');
    EXPECT_EQ(figures(0), "2 600 600 1200") << "the correction gives back the lap's time and mark";
}

TEST_F(LapRegistration, KilledBetweenJournalAndSaveThenCorrectedTwiceAndAKey) {
    startUp("36000%\na%Alfa%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    pressAtSecond(1200, 'a');
    std::string saved = readFileBytes(StandingsFileName);
    pressAtSecond(1800, 'a');  // killed while saving this one
    closeRaceJournal();
    startUp(saved, 1900);
    EXPECT_EQ(opening.keysRestored, 1);
    correctAt(2000, 'a');
    EXPECT_EQ(figures(0), "2 600 600 1200");
    closeRaceJournal();
    startUp(readFileBytes(StandingsFileName), 2100);
    correctAt(2200, 'a');
    EXPECT_EQ(figures(0), "1 600 600 600");
    pressAtSecond(2400, 'a');
    EXPECT_EQ(readFileBytes(StandingsFileName), "36000%\na%Alfa%2%600%1800%2400%\n");
}

TEST_F(LapRegistration, ALostCorrectionIsRestoredSoTheNextLapIsTimedFromTheLapBefore) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    pressAtSecond(1200, 'a');
    std::string saved = readFileBytes(StandingsFileName);
    correctAt(1260, 'a');  // its save was lost
    closeRaceJournal();
    startUp(saved, 1300);
    EXPECT_EQ(figures(0), "1 600 600 600");
    EXPECT_EQ(row(pressAtSecond(1800, 'a')).lapTime, 1200);
}

TEST_F(LapRegistration, AFileFromElsewhereIsTakenOverAsAHandEdit) {
    startUp("36000%\na%A%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    pressAtSecond(1200, 'a');
    closeRaceJournal();
    startUp("36000%\na%A%7%300%900%5000%\n", 5100);
    EXPECT_EQ(opening.file, FileRelation::HandEdit);
    EXPECT_EQ(figures(0), "7 300 900 5000");
    pressAtSecond(5101, '-');
    EXPECT_EQ(pressAtSecond(5101, 'a').kind, KeyKind::NothingToUndo) << "its laps are no lap of the journal";
    EXPECT_EQ(figures(0), "7 300 900 5000");
    closeRaceJournal();
    startUp(readFileBytes(StandingsFileName), 5200);
    EXPECT_EQ(opening.file, FileRelation::Current) << "the edit is part of the race now";
}

TEST_F(LapRegistration, ARenameByHandKeepsTheTeamsCountedLaps) {
    startUp("36000%\na%Alfa%0%99999%0%0%\n");
    pressAtSecond(600, 'a');
    pressAtSecond(1200, 'a');
    closeRaceJournal();
    startUp("36000%\na%Alpha%2%600%600%1200%\n", 1300);
    EXPECT_EQ(opening.file, FileRelation::HandEdit);
    correctAt(1301, 'a');
    EXPECT_EQ(figures(0), "1 600 600 600");
    EXPECT_EQ(order(), "Alpha ");
}

}  // namespace
