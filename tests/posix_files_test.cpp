// The real file layer against what a race directory may hold by accident:
// leftovers under a save's or a screenshot's temporary name, and a
// "kavrol.dat" that is no regular file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/fake/fake_clock.h"
#include "platform/platform_output_files.h"
#include "platform/png_writer.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace fs = std::filesystem;

namespace {

// Three states of one race: the backup before the save, the standings before it, and the standings
// after it. SavedFile differs from CurrentFile in one digit, the first group's laps going from 2
// to 3. A good save moves CurrentFile into the backup, and OlderFile disappears.
const std::string OlderFile = "36012%\nb%Blue Team%2%612%667%1279%\na%Red Runners%1%655%655%655%\n";
const std::string CurrentFile = "36012%\na%Red Runners%2%655%702%1357%\nb%Blue Team%2%612%667%1279%\n";
const std::string SavedFile = "36012%\na%Red Runners%3%655%702%1357%\nb%Blue Team%2%612%667%1279%\n";
const std::string OutsideBytes = "not the race\n";

// Each kind would trip a plain open and write differently: a symbolic link leads the bytes to its
// target, a hard link shares them with another name, a FIFO waits for a reader, and a directory
// cannot be opened for writing.
enum class Leftover { File, SymbolicLink, DanglingLink, HardLinkOfStandings, HardLinkOfOutside, Fifo, EmptyDirectory };

struct LeftoverCase {
    const char* what;
    Leftover kind;
};

const LeftoverCase LeftoverCases[] = {
    {"a file", Leftover::File},
    {"a symbolic link to another file", Leftover::SymbolicLink},
    {"a symbolic link to nothing", Leftover::DanglingLink},
    {"a hard link of kavrol.dat", Leftover::HardLinkOfStandings},
    {"a hard link of another file", Leftover::HardLinkOfOutside},
    {"a FIFO", Leftover::Fifo},
    {"an empty directory", Leftover::EmptyDirectory},
};

// Puts the leftover under `name`, beside "outside" (a file that is no part
// of the race).
void makeLeftover(Leftover kind, const std::string& name) {
    // The hard links need their target to exist already, so the caller writes kavrol.dat and
    // "outside" first. Symbolic links do not, which is how the dangling one can be made.
    switch (kind) {
        case Leftover::File: writeFileBytes(name, "half a save"); break;
        case Leftover::SymbolicLink: fs::create_symlink("outside", name); break;
        case Leftover::DanglingLink: fs::create_symlink("gone", name); break;
        case Leftover::HardLinkOfStandings: fs::create_hard_link(StandingsFileName, name); break;
        case Leftover::HardLinkOfOutside: fs::create_hard_link("outside", name); break;
        case Leftover::Fifo: ASSERT_TRUE(makeFifo(name)); break;
        case Leftover::EmptyDirectory: fs::create_directory(name); break;
    }
}

// Tests use relative names inside a TestDirectory. Loops make another one for each case, so that
// nothing from one case shows up in the exact directory listing of the next.
struct RealFiles : ::testing::Test {
    TestDirectory directory;
    void SetUp() override {
        // saveState is global, so a failed save in an earlier test would otherwise still show
        // here.
        saveState.lastSaveFailed = false;
        fakeTimeOfDay = 36012;
    }
    // The race before the key, with a file beside it that is no part of it.
    void prepareRace() {
        writeFileBytes("outside", OutsideBytes);
        writeFileBytes(BackupFileName, OlderFile);
        writeFileBytes(StandingsFileName, CurrentFile);
    }
    // The load, then one more lap for the first group and its save.
    bool loadAndSave() {
        // The load fills groupTable, so it has to come before the change. A refused load also
        // gives false, which is why the tests look at lastSaveFailed as well.
        if (loadStandings().exitStatus != 0) return false;
        // The first group is 'a', as CurrentFile lists it first. Its times are left alone, so the
        // save must give exactly SavedFile.
        groupTable.groups[0].laps++;
        return saveStandings();
    }
};

TEST_F(RealFiles, ASaveRemovesALeftoverOfAnyKindAndWritesAFileOfItsOwn) {
    for (const char* name : {NewFileName, BackupLinkName}) {
        for (const LeftoverCase& c : LeftoverCases) {
            std::string where = std::string(c.what) + " as " + name;
            TestDirectory race;
            prepareRace();
            makeLeftover(c.kind, name);
            EXPECT_TRUE(loadAndSave()) << where;
            EXPECT_FALSE(saveState.lastSaveFailed) << where;
            // symlink_status does not follow links, so a kavrol.dat that had become a link to a
            // regular file would fail here.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(StandingsFileName))) << where;
            EXPECT_EQ(readFileBytes(StandingsFileName), SavedFile) << where;
            // Writing through a hard link of kavrol.dat would have altered the old standings too,
            // and the backup would then not hold CurrentFile.
            EXPECT_EQ(readFileBytes(BackupFileName), CurrentFile) << where;
            EXPECT_EQ(readFileBytes("outside"), OutsideBytes) << where;
            EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.~dt outside") << where;
        }
    }
}

TEST_F(RealFiles, ALeftoverThatCannotBeRemovedFailsTheSaveVisiblyUntilItIsGone) {
    for (const char* name : {NewFileName, BackupLinkName}) {
        TestDirectory race;
        prepareRace();
        fs::create_directory(name);
        // A directory with something in it is not removed by a plain remove, unlike the empty one
        // among the leftovers above.
        writeFileBytes(std::string(name) + "/something", "kept");
        EXPECT_FALSE(loadAndSave()) << name;
        EXPECT_TRUE(saveState.lastSaveFailed) << name;
        EXPECT_EQ(readFileBytes(StandingsFileName), CurrentFile) << name;
        EXPECT_EQ(readFileBytes(BackupFileName), OlderFile) << name;
        EXPECT_EQ(readFileBytes(std::string(name) + "/something"), "kept") << name;

        fs::remove_all(name);
        // There is no second load: the lap is still in groupTable, and loading again would bring
        // back the 2 laps on disk.
        EXPECT_TRUE(saveStandings()) << name;
        EXPECT_FALSE(saveState.lastSaveFailed) << name;
        EXPECT_EQ(readFileBytes(StandingsFileName), SavedFile) << name;
        EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.~dt outside") << name;
    }
}

enum class Special { Fifo, Directory, LinkToFile, LinkToNothing, LinkToFifo };

struct SpecialStandingsCase {
    const char* what;
    Special kind;
    // 66 is for something that is not a regular file and 67 for a symbolic link, whatever the link
    // points to, even a good standings file.
    int exitStatus;
    const char* message;
};

// Each is refused at once, without waiting on it, and nothing changes.
TEST_F(RealFiles, AStandingsFileThatIsNoRegularFileIsRefused) {
    const char* notRegular = "kavrol.dat is geen gewoon bestand (maar een map, FIFO of apparaat)\n";
    const char* link = "kavrol.dat is een symbolische link; start lapboard in de map waar het echte bestand staat\n";
    const SpecialStandingsCase cases[] = {
        {"a FIFO", Special::Fifo, 66, notRegular},
        {"a directory", Special::Directory, 66, notRegular},
        {"a symbolic link to a good file", Special::LinkToFile, 67, link},
        {"a symbolic link to nothing", Special::LinkToNothing, 67, link},
        {"a symbolic link to a FIFO", Special::LinkToFifo, 67, link},
    };
    for (const SpecialStandingsCase& c : cases) {
        TestDirectory race;
        writeFileBytes("elsewhere.dat", CurrentFile);
        // No one opens the other end of these FIFOs, so a load that opened one in the usual
        // blocking way would hang the test.
        ASSERT_TRUE(makeFifo("pipe"));
        switch (c.kind) {
            case Special::Fifo: ASSERT_TRUE(makeFifo(StandingsFileName)); break;
            case Special::Directory: fs::create_directory(StandingsFileName); break;
            case Special::LinkToFile: fs::create_symlink("elsewhere.dat", StandingsFileName); break;
            case Special::LinkToNothing: fs::create_symlink("gone.dat", StandingsFileName); break;
            case Special::LinkToFifo: fs::create_symlink("pipe", StandingsFileName); break;
        }
        // Taken after the case is set up, so that any file the refused load made or removed shows
        // as a difference.
        std::string before = directoryListing();
        LoadResult result = loadStandings();
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.what;
        EXPECT_STREQ(result.message, c.message) << c.what;
        EXPECT_EQ(directoryListing(), before) << c.what;
        EXPECT_EQ(readFileBytes("elsewhere.dat"), CurrentFile) << c.what;
    }
}

TEST_F(RealFiles, AMissingStandingsFileStaysCannotOpen) {
    LoadResult result = loadStandings();
    EXPECT_EQ(result.exitStatus, 56);
    // 29 characters are the first line with its newline; the rest of the message is left open.
    EXPECT_EQ(std::string(result.message).substr(0, 29), "Couldnt open kavrol.dat file\n") << "the first line, as it always was";
}

bool writeBoardPicture() {
    // Static storage keeps the 64000 pixel bytes off the stack and zeroes them; the picture's
    // content does not matter to these tests.
    static uint8_t pixels[320 * 200];
    static uint8_t palette[256][3];
    return writePalettePng("kavrol.png", pixels, 320, 200, palette);
}

// The eight bytes are the PNG signature. A shorter or empty file compares unequal and gives false.
bool looksLikePng(const std::string& bytes) { return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }

TEST_F(RealFiles, TheScreenshotRemovesALeftoverTemporaryOfAnyKind) {
    for (const LeftoverCase& c : LeftoverCases) {
        TestDirectory race;
        writeFileBytes("outside", OutsideBytes);
        writeFileBytes(StandingsFileName, CurrentFile);
        // Comes after the two writes because the hard link cases need those files.
        makeLeftover(c.kind, "kavrol.png.tmp");
        EXPECT_TRUE(writeBoardPicture()) << c.what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("kavrol.png"))) << c.what;
        EXPECT_TRUE(looksLikePng(readFileBytes("kavrol.png"))) << c.what;
        EXPECT_EQ(readFileBytes("outside"), OutsideBytes) << c.what;
        EXPECT_EQ(readFileBytes(StandingsFileName), CurrentFile) << c.what;
        EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.png outside") << c.what;
    }
}

TEST_F(RealFiles, AScreenshotLeftoverThatCannotBeRemovedFailsTheScreenshot) {
    fs::create_directory("kavrol.png.tmp");
    writeFileBytes("kavrol.png.tmp/something", "kept");
    EXPECT_FALSE(writeBoardPicture());
    EXPECT_EQ(readFileBytes("kavrol.png.tmp/something"), "kept");
    // The listing is exact, so it also shows that no kavrol.png was left behind by the failed
    // screenshot.
    EXPECT_EQ(directoryListing(), "kavrol.png.tmp");
}

// Team lists are read through the file layer: links are followed, and a
// FIFO is read to its end once its writer has written.
TEST_F(RealFiles, AWholeFileIsReadFromAFileALinkOrAFifo) {
    writeFileBytes("teams.txt", "a Red Runners\nb Blue Team\n");
    fs::create_symlink("teams.txt", "link.txt");
    ASSERT_TRUE(makeFifo("fifo.txt"));
    fs::create_directory("folder");
    // Opening a FIFO for writing waits for a reader, so it needs a thread of its own. The
    // temporary stream closes at the end of the statement, and that gives the reader its end of
    // file.
    std::thread writer([] { std::ofstream("fifo.txt", std::ios::binary) << "c Green\n"; });
    struct WholeCase {
        const char* what;
        const char* path;
        WholeRead result;
        std::string bytes;
    };
    const WholeCase cases[] = {
        {"a regular file", "teams.txt", WholeRead::Read, "a Red Runners\nb Blue Team\n"},
        {"a symbolic link to it", "link.txt", WholeRead::Read, "a Red Runners\nb Blue Team\n"},
        {"a FIFO, after its writer", "fifo.txt", WholeRead::Read, "c Green\n"},
        {"a missing file", "none.txt", WholeRead::Missing, ""},
        {"a directory", "folder", WholeRead::Directory, ""},
    };
    for (const WholeCase& c : cases) {
        // The old content must be gone in each case: a missing file and a directory have to leave
        // the string empty.
        std::string bytes = "before";
        EXPECT_EQ(readFileWhole(c.path, bytes), c.result) << c.what;
        EXPECT_EQ(bytes, c.bytes) << c.what;
    }
    // The loop has read the FIFO by now, so the writer can finish. A thread must be joined before
    // it is destroyed, or the program is terminated.
    writer.join();
}

}  // namespace
