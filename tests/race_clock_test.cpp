// Race time: real seconds since the start instant, and how the start is found.
#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_clock.h"
#include "race/journal.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace {

// Sets a fake clock, starts up from a standings file and a journal, and checks which start instant
// is chosen and what race time follows from it. A start-up loads the standings first and then
// opens the journal, which either supplies a recorded start or gets a new record. Later clock
// readings count from that instant and not from the time of day, so they stay right past midnight.
// The clock, the race state and the open journal are global, and the fixture's teardown closes the
// journal and resets the clock.
constexpr int64_t Hour = 3600 * 1000LL;
constexpr int64_t Day = 24 * Hour;
// Local midnight of 2026-12-20 in a zone one hour ahead of UTC.
constexpr int64_t Midnight = FakeDayMillis - Hour;

// Gives the UTC instant in milliseconds of a local time, counted in days from 20 December:
// local(1, 1, 30) is 01:30 on the 21st, 5400 seconds after that midnight. A negative day lies
// before it.
int64_t local(int64_t dayOffset, int hour, int minute = 0, int second = 0) {
    return Midnight + dayOffset * Day + ((hour * 60LL + minute) * 60 + second) * 1000;
}

struct RaceTime : ::testing::Test {
    TestDirectory directory;
    void SetUp() override { fakeUtcOffsetSeconds = 3600; }
    void TearDown() override {
        // Runs while the test's directory still exists, since members are destroyed only after
        // TearDown.
        closeRaceJournal();
        fakeClockMillis = FakeClockFollowsTimeOfDay;
        fakeUtcOffsetSeconds = 0;
    }
    // Loads the file and opens the journal at the instant, as a start-up does.
    JournalOpening startUpAt(int64_t now, const std::string& standings) {
        // The clock is set before the load, because the choice of a start depends on the present
        // instant.
        fakeClockMillis = now;
        writeFileBytes(StandingsFileName, standings);
        LoadResult loaded = loadStandings();
        EXPECT_EQ(loaded.exitStatus, 0);
        return openRaceJournal(loaded.startTimeTaken);
    }
    // Loads nothing, so the start chosen at the last start-up stays in force and only the present
    // moves.
    int32_t elapsedAt(int64_t now) {
        fakeClockMillis = now;
        updateClock();
        return raceClock.elapsed;
    }
    // The journal's start records as "time-of-day@instant".
    std::string startRecords() {
        // Static, so the same table serves each call; readJournal fills it from the file, which
        // shows what was really written.
        static JournalTable table;
        readJournal(JournalFileName, table);
        std::string starts;
        for (int i = 0; i < table.count; i++) {
            if (table.records[i].event != JournalEvent::Start) continue;
            // An instant has 24 characters, as in 2026-12-20T18:30:12.345Z, and one more for the
            // terminating zero.
            char instant[25];
            formatInstant(table.records[i].startInstantMillis, instant);
            starts += std::to_string(table.records[i].startTimeOfDay) + "@" + instant + " ";
        }
        return starts;
    }
};

TEST_F(RaceTime, ElapsedIsRealSecondsSinceTheStartInstant) {
    // A recorded start at 20:00 local (19:00 UTC).
    writeFileBytes(JournalFileName, "2026-12-20T18:00:00.000Z\t-3600\tstart\t--\t72000\t2026-12-20T19:00:00.000Z\n");
    // The first line of the standings is the start as seconds of the day: 72000 is 20:00. It
    // matches the journal's record, so the recorded instant is used.
    startUpAt(local(0, 19), "72000%\na%A%0%99999%0%0%\n");
    const struct {
        const char* what;
        int64_t now;
        int32_t elapsed;
        int32_t raceSeconds;
    } cases[] = {
        {"an hour ahead", local(0, 19), -3600, -3600},
        {"half a second before", local(0, 20) - 500, -1, -1},
        {"at the start", local(0, 20), 0, 0},
        {"just before a whole second", local(0, 20) + 999, 0, 0},
        {"after midnight", local(1, 1, 30), 19800, 19800},
        {"at the end", local(1, 8), 43200, 43200},
        {"after the end", local(1, 8, 0, 1), 43200, 43201},
        {"the next evening", local(1, 20, 30), 43200, 88200},
        {"a year later", local(365, 20), 43200, 31536000},
        {"two days ahead", local(-2, 20), -172800, -172800},
    };
    // Seconds are rounded down, also below zero: 500 ms before the start is -1, and 999 ms after
    // it is 0. Past the end elapsed stays at 43200 while raceSeconds runs on, so 20:30 the next
    // evening gives 88200. Before the start remaining exceeds the race length: -3600 leaves 46800.
    for (const auto& c : cases) {
        EXPECT_EQ(elapsedAt(c.now), c.elapsed) << c.what;
        EXPECT_EQ(raceClock.raceSeconds, c.raceSeconds) << c.what;
        EXPECT_EQ(raceClock.remaining, RaceLength - c.elapsed) << c.what;
    }
    // 40000 days are 3456000000 seconds, more than an int32_t holds, so the difference has to be
    // bounded before it is stored.
    EXPECT_EQ(elapsedAt(local(40000, 20)), RaceLength) << "beyond the bound";
    EXPECT_EQ(raceClock.raceSeconds, RaceSecondsBound);
    // Only the far side is cut to the race length; before the start, elapsed goes down to the
    // bound itself.
    EXPECT_EQ(elapsedAt(local(-40000, 20)), -RaceSecondsBound);
}

TEST_F(RaceTime, ARecordForAnotherStartTimeIsNotThisRaces) {
    writeFileBytes(JournalFileName, "2026-12-20T18:00:00.000Z\t-3600\tstart\t--\t72000\t2026-12-20T19:00:00.000Z\n");
    JournalOpening opening = startUpAt(local(0, 9), "75600%\na%A%0%99999%0%0%\n");
    EXPECT_FALSE(opening.startFromJournal);
    EXPECT_TRUE(opening.startRecorded);
    // The record is for 20:00 and the file says 21:00, so the start is chosen afresh. Yesterday's
    // 21:00 is twelve hours ago, too long to count as begun.
    EXPECT_EQ(raceClock.elapsed, -12 * 3600) << "21:00 today lies ahead";
}

TEST_F(RaceTime, TheFirstStartOfAZeroFileRecordsNowAndKeepsIt) {
    JournalOpening opening = startUpAt(local(0, 19, 30, 12) + 345, "0%\na%A%0%99999%0%0%\n");
    EXPECT_TRUE(opening.startRecorded);
    // 19:30:12 is 19 * 3600 + 30 * 60 + 12 = 70212. The start time drops the 345 ms, but the
    // recorded instant keeps them.
    EXPECT_EQ(raceClock.startTime, 70212);
    EXPECT_EQ(raceClock.elapsed, 0);
    EXPECT_EQ(startRecords(), "70212@2026-12-20T18:30:12.345Z ");

    // Closed and opened again before any key, the file still "0%": the start stays.
    opening = startUpAt(local(0, 21), "0%\na%A%0%99999%0%0%\n");
    EXPECT_TRUE(opening.startFromJournal);
    EXPECT_FALSE(opening.startRecorded);
    EXPECT_EQ(raceClock.startTime, 70212);
    // From 19:30:12.345 to 21:00 is 5387.655 seconds, rounded down.
    EXPECT_EQ(raceClock.elapsed, 5387);
    EXPECT_EQ(startRecords(), "70212@2026-12-20T18:30:12.345Z ");
}

// 36000 is 10:00. At 16:00 that start is exactly 21600 seconds ago and still counts as begun; one
// second later the next day's 10:00 is taken, 64799 seconds ahead.
TEST_F(RaceTime, WithoutARecordOrMarksAStartUpToSixHoursAgoHasBegunOtherwiseItLiesAhead) {
    const struct {
        const char* what;
        int32_t startTime;
        int64_t now;
        int32_t elapsed;
    } cases[] = {
        {"a test press at 08:00 for a race at 20:00", 72000, local(0, 8), -43200},
        {"opened five hours into the race", 36000, local(0, 15), 18000},
        {"exactly six hours", 36000, local(0, 16), 21600},
        {"just past six hours: tomorrow's", 36000, local(0, 16, 0, 1), -64799},
        {"an evening race, after midnight", 72000, local(1, 1), 18000},
        {"a minute ahead", 72000, local(0, 19, 59), -60},
    };
    for (const auto& c : cases) {
        TestDirectory fresh;
        startUpAt(c.now, std::to_string(c.startTime) + "%\na%A%0%99999%0%0%\n");
        EXPECT_EQ(raceClock.elapsed, c.elapsed) << c.what;
        EXPECT_EQ(raceClock.startTime, c.startTime) << c.what;
        // The choice is recorded: a later start-up keeps it, however late.
        startUpAt(c.now + 3 * Day, std::to_string(c.startTime) + "%\na%A%0%99999%0%0%\n");
        // Compares raceSeconds because elapsed would stop at 43200: the first case reaches -43200
        // + 259200 = 216000.
        EXPECT_EQ(raceClock.raceSeconds, c.elapsed + 3 * 86400) << c.what;
    }
}

// The largest mark is 30000, so the start must lie at least that far back. At 20:30 today's start
// is only 1800 seconds old, which leaves yesterday's, 88200 seconds ago. The six-hour limit does
// not apply here: 36000 and 46800 are both beyond it.
TEST_F(RaceTime, WithoutARecordButWithMarksTheLatestStartThatCoversTheLargestMark) {
    const struct {
        const char* what;
        int64_t now;
        int32_t raceSeconds;
    } cases[] = {
        {"the same night", local(1, 6), 36000},
        {"marks beyond today's start: yesterday's", local(1, 20, 30), 88200},
        {"the next morning, before the race's hour", local(1, 9), 46800},
    };
    for (const auto& c : cases) {
        TestDirectory fresh;
        startUpAt(c.now, "72000%\na%A%100%300%360%30000%\nb%B%90%300%380%29000%\n");
        EXPECT_EQ(raceClock.raceSeconds, c.raceSeconds) << c.what;
        EXPECT_EQ(startRecords().substr(0, 6), "72000@") << c.what;
    }
}

TEST_F(RaceTime, WithoutAJournalInUseTheClockChoosesTheStartItself) {
    // The organiser's tool and the printed report read the clock without a journal.
    fakeClockMillis = local(0, 21);
    writeFileBytes(StandingsFileName, "72000%\na%A%0%99999%0%0%\n");
    ASSERT_EQ(loadStandings().exitStatus, 0);
    updateClock();
    EXPECT_EQ(raceClock.elapsed, 3600);
    // Reading the clock must not create a journal as a side effect.
    EXPECT_EQ(readFileBytes(JournalFileName), "<missing>");
}

}  // namespace

// The old record has the same time of day as the second case, so the time alone cannot tell the
// races apart. What decides is the table: without laps it does not take over a start from a year
// ago.
TEST_F(RaceTime, AJournalLeftFromAnEarlierRaceDoesNotEndANewOne) {
    // Last year's race at 20:00, its laps counted; its journal stayed in the directory.
    const std::string earlier =
        "2025-12-20T19:00:00.000Z\t0\tstart\t--\t72000\t2025-12-20T19:00:00.000Z\n"
        "2025-12-20T19:10:00.000Z\t600\tlap\t61\t1\t600\n";
    const struct {
        const char* what;
        const char* standings;
        int32_t elapsed;
    } cases[] = {
        {"a fresh \"0%\" file starts now", "0%\na%A%0%99999%0%0%\n", 0},
        {"a fresh file for 20:00, opened at 19:00", "72000%\na%A%0%99999%0%0%\n", -3600},
    };
    for (const auto& c : cases) {
        TestDirectory fresh;
        writeFileBytes(JournalFileName, earlier);
        JournalOpening opening = startUpAt(local(0, 19), c.standings);
        EXPECT_FALSE(opening.startFromJournal) << c.what;
        EXPECT_EQ(raceClock.elapsed, c.elapsed) << c.what;
        EXPECT_EQ(liveRace.teams[liveRace.order[0]].lapCount, 0) << c.what << ": the earlier race's laps are not replayed";
        EXPECT_EQ(opening.journal, JournalRelation::AnotherRace) << c.what;
        // The next start-up finds the new race's start, not the old one.
        startUpAt(local(0, 20, 30), c.standings);
        // From 19:00 to 20:30 is 5400 seconds, so the cases reach 5400 and 1800. The file still
        // has no laps, yet the start recorded a moment ago is kept.
        EXPECT_EQ(raceClock.elapsed, c.elapsed + 5400) << c.what;
    }
    // A table with laps keeps its start, however old: the race reopened later.
    TestDirectory kept;
    writeFileBytes(JournalFileName, earlier);
    JournalOpening opening = startUpAt(local(0, 19), "72000%\na%A%1%600%600%600%\n");
    // One lap in the table is enough to take the recorded start. It is a year old, so elapsed
    // stands at its limit.
    EXPECT_TRUE(opening.startFromJournal);
    EXPECT_EQ(raceClock.elapsed, RaceLength);
}
