// The journal's mirror (lapboard --mirror DIR) with the scoreboard in
// process on real files: level with the journal from the start, following
// every key, and a stick pulled or broken mid-race: the keys count, the
// journal is whole, the operator's line says so once, and the mirror
// catches up when it is back. The mirror's writer is the real one, on its
// own thread: each step waits for it, and the pass after tells what came
// of it. Then the writer alone, on a table of mirrors it finds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/operator_feedback.h"
#include "platform/journal_mirror.h"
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

const char* const Prepared = "0%\na%Red Runners%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\n";
const char* const Mirror = "stick/kavrol.log";
constexpr int WriterDeadlineMillis = 30000;  // a writer that never finishes

struct JournalMirrorTest : ::testing::Test {
    TestDirectory directory;

    void start(int timeOfDay) {
        writeFileBytes(StandingsFileName, Prepared);
        fakeTimeOfDay = timeOfDay;
        clearKeyScript();
        capturePrinterPresent = true;
        clearGrid();
        ASSERT_TRUE(setJournalMirror("stick"));
        startUp();
        runPass();
        settle();
    }
    void TearDown() override {
        waitForJournalMirror(WriterDeadlineMillis);
        setJournalMirror(nullptr);
    }
    // The writer done with what it was given, and a pass to say what came of it.
    void settle() {
        waitForJournalMirror(WriterDeadlineMillis);
        runPass();
    }
    void press(int timeOfDay, const std::string& keys) {
        fakeTimeOfDay = timeOfDay;
        feedKeys(keys.data(), static_cast<int>(keys.size()));
        runPass();
        settle();
    }
    std::vector<std::string> lines() {
        std::vector<std::string> texts;
        for (int i = 0; i < feedbackTable.count; i++) texts.push_back(feedbackTable.lines[i].text);
        return texts;
    }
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
    writeFileBytes(StandingsFileName, Prepared);
    fakeTimeOfDay = at(19, 0, 0);
    clearKeyScript();
    clearGrid();
    ASSERT_TRUE(setJournalMirror("."));
    startUp();
    runPass();
    settle();
    press(at(19, 10, 0), "a");
    std::string text = journal();
    EXPECT_TRUE(journalMirrorFailed());
    EXPECT_EQ(text.find(text.substr(0, 40), 1), std::string::npos) << "no line written twice";
    EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.log kavrol.sock kavrol.~dt");
}

// The writer on its own: what it makes of the mirror it finds, asked for
// the first `asked` bytes of a journal that holds more (a line being
// written after them).
struct WriterCase {
    const char* what;
    const char* mirrorBefore;  // nullptr: none
    long long asked;
    bool recheck;
    const char* mirrorAfter;   // nullptr: as it was
    bool failed;
    bool sameFile;             // appended to, not replaced
};

const char* const WrittenJournal = "line one\nline two\nline three\nhalf a li";

const WriterCase WriterCases[] = {
    {"no mirror: written anew", nullptr, 18, true, "line one\nline two\n", false, false},
    {"the journal's start: the rest appended", "line one\n", 29, true, "line one\nline two\nline three\n", false,
     true},
    {"another race's: written anew", "other race\n", 18, true, "line one\nline two\n", false, false},
    {"longer than asked: written anew to the asked length", "line one\nline two\nline three\n", 9, true,
     "line one\n", false, false},
    {"nothing asked beyond what it holds", "line one\n", 9, true, "line one\n", false, true},
    {"the journal shorter than asked: failed", "line one\n", 99, true, nullptr, true, true},
};

struct MirrorWriterTest : ::testing::Test {
    TestDirectory directory;
};

// A second name of the mirror's file, to tell an append from a new file.
const char* const SecondName = "stick/same-file";

bool stillTheSameFile() { return fs::equivalent(Mirror, SecondName); }

TEST_F(MirrorWriterTest, MakesTheMirrorHoldExactlyTheAskedStartOfTheJournal) {
    for (const WriterCase& c : WriterCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("stick");
        fs::create_directory("stick");
        writeFileBytes("journal", WrittenJournal);
        if (c.mirrorBefore) writeFileBytes(Mirror, c.mirrorBefore);
        if (c.mirrorBefore) fs::create_hard_link(Mirror, SecondName);
        ASSERT_TRUE(askMirrorWriter("journal", Mirror, c.asked, c.recheck));
        MirrorWriterProgress progress = awaitMirrorWriter(WriterDeadlineMillis);
        ASSERT_TRUE(progress.idle);
        EXPECT_EQ(progress.failed, c.failed);
        EXPECT_EQ(readFileBytes(Mirror), c.mirrorAfter ? c.mirrorAfter : c.mirrorBefore);
        if (c.mirrorBefore) EXPECT_EQ(stillTheSameFile(), c.sameFile);
        EXPECT_FALSE(fileExists("stick/kavrol.log.~nw"));
    }
}

TEST_F(MirrorWriterTest, FollowsTheJournalByAppendingOnceLevelAndComparesWholeAfterAFailure) {
    fs::create_directory("stick");
    writeFileBytes("journal", WrittenJournal);
    ASSERT_TRUE(askMirrorWriter("journal", Mirror, 9, true));
    ASSERT_FALSE(awaitMirrorWriter(WriterDeadlineMillis).failed);
    fs::create_hard_link(Mirror, SecondName);
    // Level: each ask appends what the journal gained since the last.
    for (long long asked : {18LL, 29LL}) {
        ASSERT_TRUE(askMirrorWriter("journal", Mirror, asked, false));
        EXPECT_FALSE(awaitMirrorWriter(WriterDeadlineMillis).failed);
        EXPECT_EQ(readFileBytes(Mirror), std::string(WrittenJournal, static_cast<size_t>(asked)));
        EXPECT_TRUE(stillTheSameFile());
    }
    // Changed behind the writer's back: the append refuses a mirror of
    // another size, the whole comparison puts it right.
    writeFileBytes(Mirror, "line one\nline TWO\n");
    std::string longer = std::string(WrittenJournal) + "ne\n";
    writeFileBytes("journal", longer);
    ASSERT_TRUE(askMirrorWriter("journal", Mirror, static_cast<long long>(longer.size()), false));
    EXPECT_FALSE(awaitMirrorWriter(WriterDeadlineMillis).failed);
    EXPECT_EQ(readFileBytes(Mirror), longer);
    // A stick taken out fails; put back, the next ask finds it behind and fills it up.
    fs::rename("stick", "pulled");
    ASSERT_TRUE(askMirrorWriter("journal", Mirror, 9, false));
    EXPECT_TRUE(awaitMirrorWriter(WriterDeadlineMillis).failed);
    fs::rename("pulled", "stick");
    writeFileBytes(Mirror, "line one\n");
    ASSERT_TRUE(askMirrorWriter("journal", Mirror, static_cast<long long>(longer.size()), false));
    EXPECT_FALSE(awaitMirrorWriter(WriterDeadlineMillis).failed);
    EXPECT_EQ(readFileBytes(Mirror), longer);
}

}  // namespace
