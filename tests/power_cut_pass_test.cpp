// The main loop's pass over the fake file layer: the keys of one pass,
// stopped at each of their file operations in turn (the journal's one write
// and flush, every step of the save after it), then the power cut or the
// process killed. The board started again on what storage kept shows the
// replay of the journal storage kept; the pass's keys are in it all or not
// at all (one commit); and every key the operator was told of without a
// journal warning is in it: a key told before its line was flushed is lost
// by some cut, and fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/operator_feedback.h"
#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console.h"
#include "platform/fake/file_faults.h"
#include "platform/sound.h"
#include "race/journal.h"
#include "race/race_record.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace {

const char* const Table = "36000%\na%Red Runners%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\n";
const char* const JournalWarning = "OPSLAAN MISLUKT: kavrol.log (logboek)";

enum class Ending { Killed, CutSyncedEntries, CutEntriesAsTheyStand };

struct PassCase {
    const char* what;
    const char* before;  // keys of an earlier pass, fault free ("" for none)
    const char* keys;    // the keys of the pass the stops and cuts fall in
};

// The standings file's text of a table, as the start-up must leave it.
std::string textOf(const GroupTable& table, int32_t startTime) {
    std::string text = std::to_string(startTime) + "%\n";
    for (int i = 0; i <= table.lastGroup; i++) {
        const Group& g = table.groups[i];
        char line[160];
        std::snprintf(line, sizeof line, "%c%%%s%%%d%%%d%%%d%%%d%%\n", g.key, g.name, g.laps, g.fastestLap,
                      g.slowestLap, g.lastLapMark);
        text += line;
    }
    return text;
}

// The replay of the journal as storage holds it now, as a standings file.
std::string replayOfJournal() {
    static RaceRecord replayed;
    static GroupTable table;
    std::string journal = readFileBytes(JournalFileName);
    replayJournalText(replayed, journal.data(), static_cast<long long>(journal.size()), nullptr, nullptr);
    int32_t startTime;
    raceStandings(replayed, table, startTime);
    return textOf(table, startTime);
}

std::string shownStandings() {
    static char text[4096];
    int length = formatStandings(text, sizeof text);
    return length < 0 ? std::string("<too long>") : std::string(text, static_cast<size_t>(length));
}

struct PassPowerCut : ::testing::Test {
    // The board started on the files as they are, at `timeOfDay`.
    void startUpAt(int timeOfDay) {
        fakeTimeOfDay = timeOfDay;
        clearKeyScript();
        clearGrid();  // as a new process starts
        currentPage = 0;
        if (soundMuted()) toggleMute();
        startUp();
        runPass();
    }
    void pass(int timeOfDay, const char* keys) {
        fakeTimeOfDay = timeOfDay;
        feedKeys(keys, static_cast<int>(std::string(keys).size()));
        runPass();
    }
    void prepare(const PassCase& c) {
        writeFileBytes(StandingsFileName, Table);
        startUpAt(36000 + 300);
        if (c.before[0] != '\0') pass(36000 + 600, c.before);
    }
};

TEST_F(PassPowerCut, ARestartIsTheSyncedJournalsReplayAndHoldsEveryKeyToldClean) {
    const PassCase cases[] = {
        {"one key", "", "a"},
        {"two teams' keys in one pass, one flush", "", "ab"},
        {"a lap and a key of no team in one pass", "a", "bz"},
        {"a correction and its key in one pass", "ab", "-a"},
    };
    const Ending endings[] = {Ending::Killed, Ending::CutSyncedEntries, Ending::CutEntriesAsTheyStand};
    const char* const endingNames[] = {"killed", "power cut, synced entries", "power cut, entries as they stand"};
    const int keyTime = 36000 + 900;
    for (const PassCase& c : cases) {
        // Fault free: the standings after the first k of the pass's keys
        // (k from 0), and the line each key is told with, oldest first.
        const int keyCount = static_cast<int>(std::string(c.keys).size());
        std::vector<std::string> after;
        std::vector<std::string> told;
        for (int k = 0; k <= keyCount; k++) {
            TestDirectory reference;
            prepare(c);
            clearFeedback();
            if (k > 0) pass(keyTime, std::string(c.keys, static_cast<size_t>(k)).c_str());
            after.push_back(shownStandings());
            if (k == keyCount)
                for (int i = feedbackTable.count - 1; i >= 0; i--) told.push_back(feedbackTable.lines[i].text);
        }
        ASSERT_EQ(static_cast<int>(told.size()), keyCount) << c.what << ": one line a key";
        for (Ending ending : endings) {
            bool finished = false;
            for (int stopAfter = 0; !finished; stopAfter++) {
                std::string where = std::string(c.what) + ", " + endingNames[static_cast<int>(ending)] +
                                    " after step " + std::to_string(stopAfter);
                ASSERT_LT(stopAfter, 100) << where << ": the pass never ran to its end";
                TestDirectory fresh;
                prepare(c);
                clearFeedback();
                resetFileFaults();
                fileFaults.stopAfter = stopAfter;
                pass(keyTime, c.keys);
                finished = !fileFaults.stopped;
                // The keys told clean: each key's line, in order, that the
                // journal's warning did not follow (a failed commit's warning
                // comes right after the line; the table is newest first). The
                // last of them, and every key before it, must be kept.
                int keysKept = 0;
                int next = 0;
                for (int i = feedbackTable.count - 1; i >= 0 && next < keyCount; i--) {
                    if (told[static_cast<size_t>(next)] != feedbackTable.lines[i].text) continue;
                    next++;
                    if (i == 0 || std::string(feedbackTable.lines[i - 1].text) != JournalWarning) keysKept = next;
                }
                if (ending == Ending::Killed) resetFileFaults();
                else cutPower(ending == Ending::CutSyncedEntries ? CutEntries::Synced : CutEntries::AsTheyStand);

                std::string replay = replayOfJournal();
                bool keptEnough = false;
                for (int k = keysKept; k <= keyCount; k++) keptEnough = keptEnough || replay == after[static_cast<size_t>(k)];
                EXPECT_TRUE(keptEnough) << where << ": " << keysKept << " keys told clean, and the journal kept\n"
                                        << replay;
                // One commit for the pass: its keys are kept together or not at all.
                EXPECT_TRUE(replay == after.front() || replay == after.back())
                    << where << ": a part of the pass's keys kept\n" << replay;
                startUpAt(keyTime + 1);
                EXPECT_EQ(shownStandings(), replay) << where << ": the board shows the kept journal's replay";
                EXPECT_EQ(readFileBytes(StandingsFileName), replay) << where << ": the file is that picture";
            }
        }
    }
}

}  // namespace
