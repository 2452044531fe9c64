// A key stopped at each of its file operations in turn (the journal's
// append and flush, every step of the standings save), then the power cut
// or the process killed: the board started again on what storage kept
// shows exactly the keys whose journal lines it kept.
#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_clock.h"
#include "platform/fake/file_faults.h"
#include "platform/fake/journal_faults.h"
#include "race/journal.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "tests/race_on_disk.h"
#include "tests/test_directory.h"

namespace {

const char* const Table = "36000%\na%A%0%99999%0%0%\nb%B%0%99999%0%0%\n";

enum class Ending { Killed, CutSyncedEntries, CutEntriesAsTheyStand };

struct Press {
    int second;
    char key;
};

struct KeyCase {
    const char* what;
    Press before[4];  // counted before the key, fault free; key 0 ends the list
    Press key;        // the key the stops and cuts fall in
};

std::string picture() {
    static char text[4096];
    int length = formatStandings(text, sizeof text);
    return length < 0 ? std::string("<too long>") : std::string(text, static_cast<size_t>(length));
}

long long journalSize() { return static_cast<long long>(readFileBytes(JournalFileName).size()); }

struct KeyPowerCut : RaceOnDisk {
    // The board started on the files as they are, at `second` race seconds.
    ::testing::AssertionResult startUp(int second) {
        fakeClockMillis = Start + second * 1000LL;
        LoadResult loaded = loadStandings();
        if (loaded.exitStatus != 0) return ::testing::AssertionFailure() << "refused: " << loaded.message;
        openRaceJournal(loaded.startTimeTaken);
        return ::testing::AssertionSuccess();
    }
    KeyOutcome press(const Press& p) {
        fakeClockMillis = Start + p.second * 1000LL;
        return handleRaceKey(static_cast<uint8_t>(p.key));
    }
    // A fresh race with the keys before the case's key counted.
    ::testing::AssertionResult prepare(const KeyCase& c) {
        writeFileBytes(JournalFileName, StartRecord);
        writeFileBytes(StandingsFileName, Table);
        ::testing::AssertionResult started = startUp(0);
        if (!started) return started;
        for (const Press* p = c.before; p->key != 0; p++) press(*p);
        return ::testing::AssertionSuccess();
    }
};

TEST_F(KeyPowerCut, ARestartShowsExactlyTheKeysWhoseJournalLinesWereKept) {
    const KeyCase cases[] = {
        {"a team's first lap", {{600, 'a'}, {0, 0}}, {700, 'b'}},
        {"a team's second lap", {{600, 'a'}, {700, 'b'}, {0, 0}}, {1300, 'a'}},
        {"a correction's undo", {{600, 'a'}, {700, 'b'}, {800, '-'}, {0, 0}}, {800, 'a'}},
        {"a key the guard refuses", {{600, 'a'}, {0, 0}}, {605, 'a'}},
    };
    const Ending endings[] = {Ending::Killed, Ending::CutSyncedEntries, Ending::CutEntriesAsTheyStand};
    const char* const endingNames[] = {"killed", "power cut, synced entries", "power cut, entries as they stand"};
    for (const KeyCase& c : cases) {
        // What the board shows without and with the key, fault free.
        std::string without, with;
        {
            TestDirectory reference;
            ASSERT_TRUE(prepare(c)) << c.what;
            without = picture();
            ASSERT_TRUE(press(c.key).journalled) << c.what;
            with = picture();
        }
        for (Ending ending : endings) {
            bool finished = false;
            for (int stopAfter = 0; !finished; stopAfter++) {
                std::string where = std::string(c.what) + ", " + endingNames[static_cast<int>(ending)] +
                                    " after step " + std::to_string(stopAfter);
                ASSERT_LT(stopAfter, 100) << where << ": the key never ran to its end";
                TestDirectory fresh;
                ASSERT_TRUE(prepare(c)) << where;
                long long journalBefore = journalSize();
                resetFileFaults();
                fileFaults.stopAfter = stopAfter;
                KeyOutcome outcome = press(c.key);
                finished = !fileFaults.stopped;
                // A kill keeps every byte written; a power cut only the synced ones.
                bool kept = ending == Ending::Killed ? journalSize() > journalBefore : outcome.journalled;
                if (ending == Ending::Killed) resetFileFaults();
                else cutPower(ending == Ending::CutSyncedEntries ? CutEntries::Synced : CutEntries::AsTheyStand);

                ASSERT_TRUE(startUp(c.key.second + 1)) << where;
                EXPECT_EQ(picture(), kept ? with : without) << where;
                EXPECT_EQ(readFileBytes(StandingsFileName), picture()) << where << ": the file is the replay's picture";
                // The board counts on from there.
                KeyOutcome next = press({c.key.second + 3000, 'b'});
                EXPECT_TRUE(next.journalled) << where;
                EXPECT_EQ(next.kind, KeyKind::Lap) << where;
            }
        }
    }
}

}  // namespace
