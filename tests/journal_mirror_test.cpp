// The journal's mirror (lapboard --mirror DIR) with the scoreboard in
// process on real files: level with the journal from the start, following
// every key, and a stick pulled or broken mid-race: the keys count, the
// journal is whole, the operator's line says so once, and the mirror
// catches up when it is back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/operator_feedback.h"
#include "display/display.h"
#include "platform/fake/capture_printer.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console.h"
#include "platform/sound.h"
#include "race/journal.h"
#include "race/race_journal.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace fs = std::filesystem;

namespace {

// Seconds since midnight, the unit of the fake clock: at(19, 10, 0) is 69000.
int at(int hours, int minutes, int seconds) { return hours * 3600 + minutes * 60 + seconds; }

// Two teams under the keys a and b. The number after the name is the lap count, which a later test
// looks for as "a%Red Runners%3%".
const char* const Prepared = "0%\na%Red Runners%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\n";
const char* const Mirror = "stick/kavrol.log";

// Runs the scoreboard in the test's own directory; each test prepares the "stick" folder itself
// before calling start().
struct JournalMirrorTest : ::testing::Test {
    TestDirectory directory;

    // The mirror is set before startUp() so that opening the journal already has to deal with it.
    // ASSERT_TRUE returns from the function it stands in, which is why this one must return void.
    void start(int timeOfDay) {
        writeFileBytes(StandingsFileName, Prepared);
        fakeTimeOfDay = timeOfDay;
        clearKeyScript();
        capturePrinterPresent = true;
        clearGrid();
        ASSERT_TRUE(setJournalMirror("stick"));
        startUp();
        runPass();
    }
    // The mirror setting outlives the fixture, so it is switched off here or the next test would
    // begin with it.
    void TearDown() override { setJournalMirror(nullptr); }
    // All keys of one call share one time and one pass, so "-a" is handled as a single correction.
    void press(int timeOfDay, const std::string& keys) {
        fakeTimeOfDay = timeOfDay;
        feedKeys(keys.data(), static_cast<int>(keys.size()));
        runPass();
    }
    std::vector<std::string> lines() {
        std::vector<std::string> texts;
        for (int i = 0; i < feedbackTable.count; i++) texts.push_back(feedbackTable.lines[i].text);
        return texts;
    }
    // Counts whole lines that equal the text, which lets a test tell a message said once from one
    // repeated at every key.
    int linesSaying(const std::string& text) {
        int count = 0;
        for (const std::string& line : lines()) count += line == text;
        return count;
    }
    std::string journal() { return readFileBytes(JournalFileName); }
};

TEST_F(JournalMirrorTest, ADifferentMirrorIsMadeLevelAtStartAndFollowsEveryKey) {
    fs::create_directory("stick");
    writeFileBytes(Mirror, "a journal of another race, longer than this one's first lines ......................\n");
    start(at(19, 0, 0));
    // Compared before any key is pressed, so it is the start itself that must replace the foreign
    // content, including any tail of it.
    EXPECT_EQ(readFileBytes(Mirror), journal());
    EXPECT_FALSE(journalMirrorFailed());
    press(at(19, 10, 0), "a");
    press(at(19, 11, 0), "b");
    press(at(19, 12, 0), "-a");
    EXPECT_NE(journal().find("\tundo\t"), std::string::npos);
    EXPECT_EQ(readFileBytes(Mirror), journal());
    EXPECT_EQ(linesSaying("spiegel stick: schrijven mislukt"), 0);
    // The temporary name next to the mirror must be gone once the mirror is level.
    EXPECT_EQ(fs::directory_entry("stick/kavrol.log.~nw").exists(), false);
}

TEST_F(JournalMirrorTest, AMirrorHoldingTheJournalsStartGetsTheRestAppended) {
    fs::create_directory("stick");
    start(at(19, 0, 0));
    press(at(19, 10, 0), "a");
    std::string before = journal();
    setJournalMirror(nullptr);
    press(at(19, 11, 0), "b");  // the stick was not in during this key
    // A second name of the mirror's file shows that it is appended to, not replaced.
    fs::create_hard_link(Mirror, "stick/same-file");
    // Confirms the starting point: the mirror lacks the line for b but is still an exact beginning
    // of the journal.
    ASSERT_EQ(readFileBytes(Mirror), before);
    ASSERT_TRUE(setJournalMirror("stick"));
    press(at(19, 12, 0), "a");
    EXPECT_EQ(readFileBytes(Mirror), journal());
    // Had the mirror been replaced by a new file, this second name would still hold the old,
    // shorter content.
    EXPECT_EQ(readFileBytes("stick/same-file"), journal());
}

TEST_F(JournalMirrorTest, AStickPulledMidRaceNeverStopsTheCountingAndCatchesUpWhenBack) {
    fs::create_directory("stick");
    start(at(19, 0, 0));
    press(at(19, 10, 0), "a");
    ASSERT_EQ(readFileBytes(Mirror), journal());

    // Renaming makes the path vanish but keeps the file's bytes, so the mirror comes back three
    // keys behind.
    fs::rename("stick", "pulled");
    press(at(19, 11, 0), "a");
    press(at(19, 12, 0), "b");
    press(at(19, 13, 0), "a");
    // Team a was pressed at 19:10, 19:11 and 19:13, two of these with the stick away.
    EXPECT_EQ(lastKeyOutcome.rows[0].laps, 3) << "the keys count";
    EXPECT_TRUE(lastKeyOutcome.journalled);
    EXPECT_FALSE(saveState.lastSaveFailed) << "the journal and the standings are whole";
    EXPECT_FALSE(journalAppendFailed());
    EXPECT_TRUE(journalMirrorFailed());
    EXPECT_EQ(linesSaying("spiegel stick: schrijven mislukt"), 1) << "said once";
    EXPECT_NE(readFileBytes(StandingsFileName).find("a%Red Runners%3%"), std::string::npos);

    fs::rename("pulled", "stick");
    // This one key must bring over the three missed lines as well as its own.
    press(at(19, 14, 0), "b");
    EXPECT_FALSE(journalMirrorFailed());
    EXPECT_EQ(readFileBytes(Mirror), journal()) << "caught up with every line it missed";
    EXPECT_EQ(lines()[0], "spiegel stick: weer bij");
    press(at(19, 15, 0), "a");
    EXPECT_EQ(readFileBytes(Mirror), journal());
    // A further key with a working mirror must not announce the recovery again.
    EXPECT_EQ(linesSaying("spiegel stick: weer bij"), 1);
}

TEST_F(JournalMirrorTest, AMirrorThatCannotBeWrittenWarnsAndLeavesTheJournalAlone) {
    fs::create_directory("stick");
    fs::create_directory(Mirror);  // its name taken by a directory: every write fails
    start(at(19, 0, 0));
    EXPECT_TRUE(journalMirrorFailed());
    EXPECT_EQ(linesSaying("spiegel stick: schrijven mislukt"), 1) << "said at the opening";
    press(at(19, 10, 0), "a");
    press(at(19, 11, 0), "a");
    EXPECT_EQ(linesSaying("spiegel stick: schrijven mislukt"), 1);
    EXPECT_EQ(lastKeyOutcome.rows[0].laps, 2);
    EXPECT_FALSE(saveState.lastSaveFailed);
    EXPECT_NE(journal().find("\tlap\t61\t2\t"), std::string::npos);
    // Removes the empty directory that held the name, so the next key has to build the mirror from
    // nothing, with both earlier laps in it.
    fs::remove(Mirror);
    press(at(19, 12, 0), "b");
    EXPECT_EQ(readFileBytes(Mirror), journal());
}

TEST_F(JournalMirrorTest, TheRacesOwnFolderAsItsMirrorIsNeverWritten) {
    // The steps of start() are repeated here because that function always sets "stick" as the
    // mirror.
    writeFileBytes(StandingsFileName, Prepared);
    fakeTimeOfDay = at(19, 0, 0);
    clearKeyScript();
    clearGrid();
    // With "." the mirror's path is the journal itself, so copying one to the other would double
    // its lines.
    ASSERT_TRUE(setJournalMirror("."));
    startUp();
    runPass();
    press(at(19, 10, 0), "a");
    std::string text = journal();
    EXPECT_TRUE(journalMirrorFailed());
    // The search for the first 40 bytes begins at position 1, past their own place, so a hit would
    // mean a second copy.
    EXPECT_EQ(text.find(text.substr(0, 40), 1), std::string::npos) << "no line written twice";
    // The exact listing also shows that no temporary mirror file was left in the race's folder.
    EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.log kavrol.sock kavrol.~dt");
}

}  // namespace
