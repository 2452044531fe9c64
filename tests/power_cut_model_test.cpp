// The fake file layer's power cut: what survives is exactly what a completed
// file sync and directory sync protect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fake/file_faults.h"
#include "platform/platform_files.h"
#include "platform/platform_journal_file.h"
#include "tests/test_directory.h"

namespace {

// Changes a few files through the fake file layer, cuts the power and checks which names and bytes
// are left. The starting files are written directly, and resetFileFaults() then makes them the
// state that survives, so a test calls it between its setup and its changes. From there a name and
// its bytes can be lost separately: the directory sync keeps the one, the file's own sync the
// other. The fault switches are global, and their step count lets a test place the cut inside a
// single call.
enum class Sync { None, File, Directory, Both };

struct NewFileCase {
    const char* what;
    Sync sync;
    std::string afterCut;  // the file's bytes after the cut, or "<missing>"
};

// The sync and the close stand before "&& ok", so they run even after a failed write and the
// handle is not left open. A failed create returns at once, since there is no handle to close.
bool writeNew(const char* name, const std::string& bytes, bool syncFile) {
    int file = fileCreate(name);
    if (file < 0) return false;
    bool ok = fileWriteAll(file, bytes.data(), static_cast<int>(bytes.size()));
    if (syncFile) ok = fileSync(file) && ok;
    return fileClose(file) && ok;
}

struct PowerCut : ::testing::Test {
    TestDirectory directory;
    // The directory member is built before SetUp runs, so the reset applies to this test's own
    // directory.
    void SetUp() override { resetFileFaults(); }
};

TEST_F(PowerCut, ANewFileNeedsBothItsOwnSyncAndTheDirectorys) {
    const NewFileCase cases[] = {
        {"no sync at all", Sync::None, "<missing>"},
        {"only the file synced", Sync::File, "<missing>"},
        {"only the directory synced: the name without the bytes", Sync::Directory, ""},
        {"both synced", Sync::Both, "bytes"},
    };
    for (const NewFileCase& c : cases) {
        // A new directory for each case, so a "new" that survived the case before cannot be
        // mistaken for this one's.
        TestDirectory fresh;
        writeFileBytes("kept", "old");
        resetFileFaults();
        ASSERT_TRUE(writeNew("new", "bytes", c.sync == Sync::File || c.sync == Sync::Both)) << c.what;
        if (c.sync == Sync::Directory || c.sync == Sync::Both) {
            ASSERT_TRUE(syncDirectory()) << c.what;
        }
        cutPower();
        EXPECT_EQ(readFileBytes("new"), c.afterCut) << c.what;
        // "kept" gets no sync here; it survives because it was there at the reset.
        EXPECT_EQ(readFileBytes("kept"), "old") << c.what;
    }
}

TEST_F(PowerCut, DirectoryChangesWithoutTheDirectorySyncAreUndone) {
    writeFileBytes("a", "first");
    writeFileBytes("b", "second");
    writeFileBytes("c", "third");
    resetFileFaults();
    // The rename replaces an existing "b", so undoing it means bringing back the replaced file
    // with its bytes, not just the old name.
    ASSERT_TRUE(fileRename("a", "b"));
    ASSERT_TRUE(fileRemove("c"));
    ASSERT_EQ(fileLinkOrCopy("b", "d"), LinkResult::Linked);
    EXPECT_EQ(directoryListing(), "b d");
    cutPower();
    EXPECT_EQ(directoryListing(), "a b c");
    EXPECT_EQ(readFileBytes("a"), "first");
    EXPECT_EQ(readFileBytes("b"), "second");
    EXPECT_EQ(readFileBytes("c"), "third");
}

TEST_F(PowerCut, SyncedChangesStayAndHardLinksComeBackAsOneFile) {
    writeFileBytes("a", "first");
    resetFileFaults();
    ASSERT_EQ(fileLinkOrCopy("a", "b"), LinkResult::Linked);
    ASSERT_TRUE(syncDirectory());
    ASSERT_TRUE(fileRemove("a"));  // undone by the cut
    cutPower();
    EXPECT_EQ(directoryListing(), "a b");
    // Equal bytes under both names would not prove the link: two separate copies would read the
    // same but count 1 each.
    EXPECT_EQ(std::filesystem::hard_link_count("b"), 2u);
    resetFileFaults();
    // Removing "a" first makes the next create a new file. "b" still names the old one and must
    // keep "first" when the new "a" is written.
    ASSERT_TRUE(fileRemove("a"));
    ASSERT_TRUE(syncDirectory());
    ASSERT_TRUE(writeNew("a", "again", true));
    ASSERT_TRUE(syncDirectory());
    cutPower();
    EXPECT_EQ(readFileBytes("a"), "again");
    EXPECT_EQ(readFileBytes("b"), "first");
}

TEST_F(PowerCut, ACutEndsAStoppedProcessAndClearsTheSwitches) {
    writeFileBytes("a", "first");
    resetFileFaults();
    // One step may run: the first rename uses it up, and the second is refused and sets the
    // stopped flag.
    fileFaults.stopAfter = 1;
    ASSERT_TRUE(fileRename("a", "b"));
    EXPECT_FALSE(fileRename("b", "c"));
    EXPECT_TRUE(fileFaults.stopped);
    cutPower();
    EXPECT_FALSE(fileFaults.stopped);
    // The rename to "b" did run, but no directory sync followed it, so the cut takes it back.
    EXPECT_EQ(directoryListing(), "a");
    EXPECT_TRUE(fileRename("a", "b"));
}

// The journal's appends go through the same model: a line is kept when its
// append returned (written and fdatasync'ed), and a journal the append
// created keeps its name, since the open flushed the directory.
TEST_F(PowerCut, AJournalKeepsTheLinesWhoseAppendReturned) {
    struct JournalCase {
        const char* what;
        bool existed;      // the journal was there before the appends
        int stopAfter;     // steps that run before the stop, -1: none
        std::string afterCut;
    };
    // An append is two steps, the write and its flush. With an existing journal, 3 lets "one" be
    // written and flushed and "two" be written, then stops at the second flush. A new journal
    // spends one step in the open, so 2 reaches the first write and stops at its flush: the name
    // stays, with no bytes.
    const JournalCase cases[] = {
        {"both appends returned", true, -1, "old\none\ntwo\n"},
        {"stopped before the second append's flush", true, 3, "old\none\n"},
        {"stopped before the first append's flush", true, 1, "old\n"},
        {"a new journal, both appends returned", false, -1, "one\ntwo\n"},
        {"a new journal, stopped before the first flush", false, 2, ""},
    };
    for (const JournalCase& c : cases) {
        TestDirectory fresh;
        if (c.existed) writeFileBytes("kavrol.log", "old\n");
        resetFileFaults();
        fileFaults.stopAfter = c.stopAfter;
        int handle = journalFileOpenAppend("kavrol.log");
        ASSERT_GE(handle, 0) << c.what;
        // Both results are stored before they are combined, so the second append is tried even
        // when the first has failed.
        bool first = journalFileAppend(handle, "one\n", 4);
        bool second = journalFileAppend(handle, "two\n", 4);
        EXPECT_EQ(first && second, c.stopAfter < 0) << c.what;
        journalFileClose(handle);
        cutPower();
        EXPECT_EQ(readFileBytes("kavrol.log"), c.afterCut) << c.what;
    }
}

TEST_F(PowerCut, ATruncatedJournalIsShortOnlyOnceTheTruncateReturned) {
    writeFileBytes("kavrol.log", "one\ntw");
    resetFileFaults();
    fileFaults.stopAfter = 1;  // the cut falls between the truncate and its flush
    int handle = journalFileOpenAppend("kavrol.log");
    EXPECT_FALSE(journalFileTruncate(handle, 4));
    journalFileClose(handle);
    cutPower();
    // The truncate itself ran, but without its flush the cut brings back all six bytes.
    EXPECT_EQ(readFileBytes("kavrol.log"), "one\ntw");
    handle = journalFileOpenAppend("kavrol.log");
    // The cut cleared the step count, so the truncate and its flush both run now, and four of the
    // six bytes stay.
    EXPECT_TRUE(journalFileTruncate(handle, 4));
    journalFileClose(handle);
    cutPower();
    EXPECT_EQ(readFileBytes("kavrol.log"), "one\n");
}

// A file system may write directory changes nobody synced; the bytes of a
// file nobody synced it still need not have.
TEST_F(PowerCut, ACutThatKeepsTheEntriesStillDropsTheUnsyncedBytes) {
    writeFileBytes("kept", "old");
    resetFileFaults();
    ASSERT_TRUE(writeNew("synced", "bytes", true));
    ASSERT_TRUE(writeNew("unsynced", "bytes", false));
    ASSERT_TRUE(fileRename("kept", "moved"));
    cutPower(CutEntries::AsTheyStand);
    EXPECT_EQ(directoryListing(), "moved synced unsynced");
    // The new name leads to bytes that already counted as on disk at the reset, so the rename
    // needs no file sync to keep them.
    EXPECT_EQ(readFileBytes("moved"), "old");
    EXPECT_EQ(readFileBytes("synced"), "bytes");
    EXPECT_EQ(readFileBytes("unsynced"), "");
}

TEST_F(PowerCut, AHandleOfBeforeTheCutReachesNoFileAfterIt) {
    writeFileBytes("a", "first");
    resetFileFaults();
    int old = fileCreate("b");
    ASSERT_GE(old, 0);
    int journal = journalFileOpenAppend("a");
    ASSERT_GE(journal, 0);
    cutPower();
    int fresh = journalFileOpenAppend("a");
    ASSERT_GE(fresh, 0);
    // If the number were given out again at once, the old handle would silently reach the newly
    // opened file.
    EXPECT_NE(fresh, journal) << "the number stays taken until its close";
    EXPECT_FALSE(journalFileAppend(journal, "x\n", 2));
    EXPECT_FALSE(fileWriteAll(old, "x", 1));
    EXPECT_FALSE(fileClose(old));
    journalFileClose(journal);
    EXPECT_TRUE(journalFileAppend(fresh, "y\n", 2));
    journalFileClose(fresh);
    // "first" has no line end, so "y" follows it directly. An "x" here would mean that the old
    // handle still wrote.
    EXPECT_EQ(readFileBytes("a"), "firsty\n");
    EXPECT_EQ(directoryListing(), "a");
}

}  // namespace
