// Lap registration: the guard, the correction mode, shared keys and the sort.
#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_clock.h"
#include "platform/fake/file_faults.h"
#include "race/lap_registration.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace {

struct LapRegistration : ::testing::Test {
    TestDirectory directory;
    void SetUp() override {
        resetFileFaults();
        lapStep = +1;
    }
    void load(const std::string& bytes) {
        writeFileBytes(StandingsFileName, bytes);
        ASSERT_EQ(loadStandings().exitStatus, 0);
    }
    void pressAt(int elapsedSeconds, uint8_t key) {
        fakeTimeOfDay = raceClock.startTime + elapsedSeconds;
        updateClock();
        applyLapKey(key);
    }
    const Group& group(int i) { return groupTable.groups[i]; }
    std::string order() {
        std::string names;
        for (int i = 0; i <= groupTable.lastGroup; i++) names += std::string(group(i).name) + " ";
        return names;
    }
};

TEST_F(LapRegistration, TheTenSecondGuard) {
    load("1000%\na%A%0%99999%0%0%\n");
    pressAt(9, 'a');  // a first lap is timed from the start
    EXPECT_EQ(group(0).laps, 0);
    pressAt(10, 'a');
    EXPECT_EQ(group(0).laps, 1);
    EXPECT_EQ(group(0).fastestLap, 10);
    EXPECT_EQ(group(0).slowestLap, 10);
    pressAt(19, 'a');
    EXPECT_EQ(group(0).laps, 1);
    pressAt(20, 'a');
    EXPECT_EQ(group(0).laps, 2);
    EXPECT_EQ(group(0).lastLapMark, 20);
    pressAt(120, 'a');
    EXPECT_EQ(group(0).fastestLap, 10);
    EXPECT_EQ(group(0).slowestLap, 100);
    pressAt(130, 'a');  // an equal lap changes neither extreme
    EXPECT_EQ(group(0).fastestLap, 10);
    EXPECT_EQ(group(0).slowestLap, 100);
}

TEST_F(LapRegistration, ACorrectionTakesOneLapBackWithoutGuardOrTimes) {
    load("1000%\na%A%1%600%600%600%\n");
    enterCorrection();
    enterCorrection();  // a second "-" changes nothing
    EXPECT_EQ(lapStep, -1);
    pressAt(601, 'a');
    EXPECT_EQ(group(0).laps, 0);
    EXPECT_EQ(group(0).lastLapMark, 600);
    EXPECT_EQ(group(0).fastestLap, 600);
    EXPECT_EQ(lapStep, +1);
    enterCorrection();
    pressAt(602, 'a');
    EXPECT_EQ(group(0).laps, -1);
    EXPECT_EQ(readFileBytes(StandingsFileName), "1000%\na%A%-1%600%600%600%\n");
    pressAt(603, 'a');  // correction is one-shot: back to counting, inside the guard
    EXPECT_EQ(group(0).laps, -1);
}

TEST_F(LapRegistration, ACorrectionOnAnUnboundKeyOnlyEndsCorrectionButStillSaves) {
    fakeTimeOfDay = 36012;
    load("0%\na%A%0%99999%0%0%\n");
    enterCorrection();
    pressAt(700, 'z');
    EXPECT_EQ(lapStep, +1);
    EXPECT_EQ(group(0).laps, 0);
    // The save after an unmatched key writes the start time taken at the load.
    EXPECT_EQ(readFileBytes(StandingsFileName).substr(0, 6), "36012%");
}

TEST_F(LapRegistration, SharedKeysCountForEachGroupAgainstItsOwnMark) {
    load("1000%\na%One%1%100%100%100%\na%Two%1%105%105%105%\nA%Big%0%99999%0%0%\n");
    pressAt(114, 'a');  // One is due, Two is inside its guard
    EXPECT_EQ(group(0).laps, 2);
    EXPECT_EQ(group(1).laps, 1);
    pressAt(115, 'a');
    EXPECT_EQ(group(1).laps, 2);
    EXPECT_EQ(group(1).fastestLap, 10);
    EXPECT_EQ(group(2).laps, 0);  // the match is on the exact byte
    enterCorrection();
    pressAt(116, 'a');
    EXPECT_EQ(group(0).laps, 1);
    EXPECT_EQ(group(1).laps, 1);
}

TEST_F(LapRegistration, TheSortIsStableAndDescending) {
    load("1000%\na%A%2%0%0%0%\nb%B%1%0%0%0%\nc%C%1%0%0%0%\nd%D%3%0%0%0%\ne%E%1%0%0%0%\n");
    EXPECT_EQ(order(), "A B C D E ");  // the load keeps the file order
    pressAt(100, 'z');
    EXPECT_EQ(order(), "D A B C E ");
    pressAt(100, 'e');  // E moves past every group with fewer laps, behind A
    EXPECT_EQ(order(), "D A E B C ");
    pressAt(200, 'c');
    EXPECT_EQ(order(), "D A E C B ");
}

TEST_F(LapRegistration, TheWorstCaseSortReversesThirtyGroups) {
    std::string file = "1000%\n";
    for (int i = 0; i < 30; i++) file += "x%" + std::to_string(i) + "%" + std::to_string(i) + "%0%0%0%\n";
    load(file);
    sortStandings();
    for (int i = 0; i < 30; i++) EXPECT_EQ(group(i).laps, 29 - i);
}

TEST_F(LapRegistration, NoLapCountsBeforeTheStartOrAfterTheMarkButACorrectionDoes) {
    load("1000%\na%A%1%50%50%50%\nb%B%0%99999%0%0%\n");
    fakeTimeOfDay = 1000 - 60;  // the start lies a minute ahead
    updateClock();
    ASSERT_EQ(raceClock.elapsed, -60);
    applyLapKey('a');
    applyLapKey('b');
    EXPECT_EQ(group(0).laps, 1);
    EXPECT_EQ(group(1).laps, 0);
    enterCorrection();
    applyLapKey('a');
    EXPECT_EQ(group(0).laps, 0);
}

TEST_F(LapRegistration, AfterTwelveHoursOneLastLapTimedToTheFrozenClock) {
    load("1000%\na%A%5%100%900%43190%\nb%B%5%100%900%43191%\n");
    pressAt(50000, 'a');
    pressAt(50000, 'b');
    EXPECT_EQ(raceClock.elapsed, RaceLength);
    EXPECT_EQ(group(0).laps, 6);
    EXPECT_EQ(group(0).lastLapMark, 43200);
    EXPECT_EQ(group(1).laps, 5);
    pressAt(50020, 'a');
    EXPECT_EQ(group(0).laps, 6);
}

}  // namespace
