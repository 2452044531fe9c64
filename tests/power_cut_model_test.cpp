// The fake file layer's power cut: what survives is exactly what a completed
// file sync and directory sync protect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fake/file_faults.h"
#include "platform/platform_files.h"
#include "tests/test_directory.h"

namespace {

enum class Sync { None, File, Directory, Both };

struct NewFileCase {
    const char* what;
    Sync sync;
    std::string afterCut;  // the file's bytes after the cut, or "<missing>"
};

bool writeNew(const char* name, const std::string& bytes, bool syncFile) {
    int file = fileCreate(name);
    if (file < 0) return false;
    bool ok = fileWriteAll(file, bytes.data(), static_cast<int>(bytes.size()));
    if (syncFile) ok = fileSync(file) && ok;
    return fileClose(file) && ok;
}

struct PowerCut : ::testing::Test {
    TestDirectory directory;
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
        TestDirectory fresh;
        writeFileBytes("kept", "old");
        resetFileFaults();
        ASSERT_TRUE(writeNew("new", "bytes", c.sync == Sync::File || c.sync == Sync::Both)) << c.what;
        if (c.sync == Sync::Directory || c.sync == Sync::Both) {
            ASSERT_TRUE(syncDirectory()) << c.what;
        }
        cutPower();
        EXPECT_EQ(readFileBytes("new"), c.afterCut) << c.what;
        EXPECT_EQ(readFileBytes("kept"), "old") << c.what;
    }
}

TEST_F(PowerCut, DirectoryChangesWithoutTheDirectorySyncAreUndone) {
    writeFileBytes("a", "first");
    writeFileBytes("b", "second");
    writeFileBytes("c", "third");
    resetFileFaults();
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
    EXPECT_EQ(std::filesystem::hard_link_count("b"), 2u);
    resetFileFaults();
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
    fileFaults.stopAfter = 1;
    ASSERT_TRUE(fileRename("a", "b"));
    EXPECT_FALSE(fileRename("b", "c"));
    EXPECT_TRUE(fileFaults.stopped);
    cutPower();
    EXPECT_FALSE(fileFaults.stopped);
    EXPECT_EQ(directoryListing(), "a");
    EXPECT_TRUE(fileRename("a", "b"));
}

}  // namespace
