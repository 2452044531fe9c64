// A race on disk for one test: a fresh working directory, no file or journal
// faults, no failed save remembered; afterwards the journal is closed and
// the faults and the fake clock are put back, whatever the test left.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/fake/fake_clock.h"
#include "platform/fake/file_faults.h"
#include "platform/fake/journal_faults.h"
#include "race/race_journal.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

// The start at 10:00 UTC on the fake day, and its journal record, taken a
// minute before.
constexpr int64_t Start = FakeDayMillis + 10 * 3600 * 1000LL;
constexpr const char* StartRecord = "2026-12-20T09:59:00.000Z\t-60\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\n";

struct RaceOnDisk : ::testing::Test {
    TestDirectory directory;
    void SetUp() override {
        resetFileFaults();
        resetJournalFaults();
        saveState.lastSaveFailed = false;
    }
    void TearDown() override {
        closeRaceJournal();
        resetFileFaults();
        resetJournalFaults();
        fakeClockMillis = FakeClockFollowsTimeOfDay;
    }
    // Starts the scoreboard on the standings (on the journal as it is, or a
    // new one holding the start), at `at` race seconds.
    void startUp(const std::string& standings, int at = 0) {
        if (!fileExists(JournalFileName)) writeFileBytes(JournalFileName, StartRecord);
        writeFileBytes(StandingsFileName, standings);
        fakeClockMillis = Start + at * 1000LL;
        LoadResult loaded = loadStandings();
        ASSERT_EQ(loaded.exitStatus, 0) << loaded.message;
        opening = openRaceJournal(loaded.startTimeTaken);
    }
    JournalOpening opening = {};
};
