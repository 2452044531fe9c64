// The standings file: loading, refusals, and the durable save under faults.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/fake/fake_clock.h"
#include "platform/fake/file_faults.h"
#include "race/lap_registration.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace {

// A start time line, then per group its key, name, laps, fastest lap, slowest lap and last
// passage, each closed by %. The fastest lap begins at 99999, which the first real lap replaces.
const std::string PreparedFile =
    "0%\n"
    "a%Red Runners%0%99999%0%0%\n"
    "b%Blue Team%0%99999%0%0%\n";

// Blue passes at 612, 1279 and 1980 s, so its laps take 612, 667 and 701 s: fastest 612, slowest
// 701, last passage 1980. Red passes at 655 and 1357 s, laps of 655 and 702 s. Blue is written
// first with its three laps against two.
const std::string LaterFile =
    "36012%\n"
    "b%Blue Team%3%612%701%1980%\n"
    "a%Red Runners%2%655%702%1357%\n";

// The faults, the save state and the clock are globals shared by all tests in the program, so
// SetUp puts them back before each one. 36012 is the time of day that a file with start time 0
// takes over.
struct StandingsFile : ::testing::Test {
    TestDirectory directory;
    void SetUp() override {
        resetFileFaults();
        saveState.lastSaveFailed = false;
        fakeTimeOfDay = 36012;
    }
    LoadResult loadBytes(const std::string& bytes) {
        writeFileBytes(StandingsFileName, bytes);
        return loadStandings();
    }
    // The time is in seconds since the race start, as in the last field of a group line. The clock
    // is updated between setting the time and handling the key, so the press is counted at the new
    // time.
    void pressAt(int elapsedSeconds, char key) {
        fakeTimeOfDay = raceClock.startTime + elapsedSeconds;
        updateClock();
        handleRaceKey(static_cast<uint8_t>(key));
    }
};

TEST_F(StandingsFile, ReplaysTheRaceExampleByteForByte) {
    ASSERT_EQ(loadBytes(PreparedFile).exitStatus, 0);
    EXPECT_EQ(raceClock.startTime, 36012);
    pressAt(612, 'b');
    pressAt(655, 'a');
    pressAt(1279, 'b');
    pressAt(1357, 'a');
    // Each save turns the file it replaces into the backup, so after the last press the backup has
    // to equal what is read here.
    std::string beforeLast = readFileBytes(StandingsFileName);
    pressAt(1980, 'b');
    EXPECT_EQ(readFileBytes(StandingsFileName), LaterFile);
    EXPECT_EQ(readFileBytes(BackupFileName), beforeLast);
    EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.~dt");
    EXPECT_FALSE(saveState.lastSaveFailed);
}

TEST_F(StandingsFile, StartTimeZeroIsTakenAtEveryLoadUntilTheFirstSave) {
    fakeTimeOfDay = 36012;
    ASSERT_EQ(loadBytes(PreparedFile).exitStatus, 0);
    EXPECT_EQ(raceClock.startTime, 36012);
    EXPECT_EQ(readFileBytes(StandingsFileName), PreparedFile);  // the load writes nothing
    // The file still holds 0, so a second load takes the new time of day. The save then writes
    // 40000 into it, and from there on a load at 50000 leaves the start time alone.
    fakeTimeOfDay = 40000;
    ASSERT_EQ(loadStandings().exitStatus, 0);
    EXPECT_EQ(raceClock.startTime, 40000);
    ASSERT_TRUE(saveStandings());
    EXPECT_EQ(readFileBytes(StandingsFileName).substr(0, 7), "40000%\n");
    fakeTimeOfDay = 50000;
    ASSERT_EQ(loadStandings().exitStatus, 0);
    EXPECT_EQ(raceClock.startTime, 40000);
}

struct LoadCase {
    const char* what;
    std::string file;
    int32_t startTime;
    int groups;
    // Only the start of the group lines is compared, which leaves later groups in the file
    // unchecked. It is empty where the file has no groups.
    std::string firstGroupSaved;  // the first group line as the next save writes it
};

TEST_F(StandingsFile, LoadsWhatTheFormatAllows) {
    // The long line is 2 + 948 + 7 + 40 + 2 = 999 bytes, and its last number, forty zeros and a 4,
    // is saved as 4. A name of 948 is the longest that always fits when saved: key and % take 2,
    // the % after the name 1, and four numbers of up to 11 characters with their % take 48, again
    // 999 together.
    const LoadCase cases[] = {
        {"CR LF line ends are saved as LF", "100%\r\na%Red%1%20%30%40%\r\n", 100, 1, "a%Red%1%20%30%40%\n"},
        {"CR LF and LF mixed", "100%\na%Red%1%20%30%40%\r\nb%Blue%1%2%3%4%\n", 100, 2, "a%Red%1%20%30%40%\n"},
        {"the separator byte is not looked at", "100%\na#Red%1%20%30%40%\n", 100, 1, "a%Red%1%20%30%40%\n"},
        {"an empty name", "100%\na%%1%20%30%40%\n", 100, 1, "a%%1%20%30%40%\n"},
        {"empty number fields read as 0", "100%\na%Red%%%%%\n", 100, 1, "a%Red%0%0%0%0%\n"},
        {"a start line of % alone is a start of 0", "%\na%Red%1%2%3%4%\n", 36012, 1, "a%Red%1%2%3%4%\n"},
        {"bytes after the closing % are ignored", "100%junk\na%Red%1%2%3%4%rest\n", 100, 1, "a%Red%1%2%3%4%\n"},
        {"negative laps read back", "100%\na%Red%-2%20%30%40%\n", 100, 1, "a%Red%-2%20%30%40%\n"},
        {"no line end at the end", "100%\na%Red%1%2%3%4%", 100, 1, "a%Red%1%2%3%4%\n"},
        {"empty lines and a Ctrl-Z line are skipped", "100%\n\na%Red%1%2%3%4%\n\r\n\x1a\n\x1a", 100, 1,
         "a%Red%1%2%3%4%\n"},
        {"a Ctrl-Z inside a name is an ordinary byte", "100%\na%R\x1a%1%2%3%4%\n", 100, 1, "a%R\x1a%1%2%3%4%\n"},
        {"the start line alone", "100%\n", 100, 0, ""},
        {"a line of 999 bytes fits", "100%\na%" + std::string(948, 'n') + "%1%2%3%" + std::string(40, '0') + "4%\n",
         100, 1, "a%" + std::string(948, 'n') + "%1%2%3%4%\n"},
        {"thirty groups", "100%\n" + [] { std::string s; for (int i = 0; i < 30; i++) s += "x%N%0%99999%0%0%\n"; return s; }(),
         100, 30, "x%N%0%99999%0%0%\n"},
        {"the last second of the day as start", "86399%\na%R%1%2%3%4%\n", 86399, 1, "a%R%1%2%3%4%\n"},
        {"the 32-bit limits", "100%\na%R%2147483647%-2147483648%0%0%\n", 100, 1,
         "a%R%2147483647%-2147483648%0%0%\n"},
    };
    for (const LoadCase& c : cases) {
        LoadResult result = loadBytes(c.file);
        ASSERT_EQ(result.exitStatus, 0) << c.what << ": " << result.message;
        // For the start line of % alone this is the time of day from SetUp, since a start time of
        // 0 is replaced at the load.
        EXPECT_EQ(raceClock.startTime, c.startTime) << c.what;
        // lastGroup is the index of the last group and not a count: a file without groups leaves
        // it at -1.
        EXPECT_EQ(groupTable.lastGroup + 1, c.groups) << c.what;
        ASSERT_TRUE(saveStandings()) << c.what;
        std::string saved = readFileBytes(StandingsFileName);
        // Skips the start time line; the groups begin after its line end.
        std::string firstGroup = saved.substr(saved.find('\n') + 1);
        EXPECT_EQ(firstGroup.substr(0, c.firstGroupSaved.size()), c.firstGroupSaved) << c.what;
    }
}

TEST_F(StandingsFile, SharedKeysAllLoadAndKeepFileOrder) {
    // Two groups with the same key are no error. The fourth number of a group line ends up in
    // lastLapMark, here 8 for the second group.
    ASSERT_EQ(loadBytes("100%\na%One%1%2%3%4%\na%Two%5%6%7%8%\n").exitStatus, 0);
    ASSERT_EQ(groupTable.lastGroup, 1);
    EXPECT_STREQ(groupTable.groups[0].name, "One");
    EXPECT_STREQ(groupTable.groups[1].name, "Two");
    EXPECT_EQ(groupTable.groups[1].lastLapMark, 8);
}

struct RefusalCase {
    const char* what;
    std::string file;
    // One status per kind of refusal: 57 empty file, 58 start time without %, 59 line or name too
    // long, 60 missing field, 61 not a number, 62 out of range, 65 CR without LF, 5 too many
    // groups.
    int exitStatus;
    const char* message;
};

TEST_F(StandingsFile, RefusesMalformedFilesAndChangesNothing) {
    // One group more than the thirty that LoadsWhatTheFormatAllows accepts.
    std::string thirtyOne = "100%\n";
    for (int i = 0; i < 31; i++) thirtyOne += "x%N%0%99999%0%0%\n";
    // A start time has to pass two ranges: 99999999999 fails the 32-bit one, while 86400 passes
    // that and fails the limit of one day. The line with a name of 989 is 2 + 989 + 9 = 1000
    // bytes, one too many. The name of 949 sits on a line of only 960 bytes, but is refused
    // because larger numbers could push that line to 1000 when it is saved.
    const RefusalCase cases[] = {
        {"an empty file", "", 57, "kavrol.dat regel 1: het bestand is leeg\n"},
        {"a first line without %", "36012\na%R%0%0%0%0%\n", 58, "kavrol.dat regel 1: starttijd zonder %\n"},
        {"an empty first line", "\na%R%0%0%0%0%\n", 58, "kavrol.dat regel 1: starttijd zonder %\n"},
        {"a start time that is no number", "10:00%\n", 61, "kavrol.dat regel 1: starttijd is geen getal\n"},
        {"a start time too large", "99999999999%\n", 62,
         "kavrol.dat regel 1: starttijd ligt buiten -2147483648..2147483647\n"},
        {"a start time of a day's length", "86400%\na%R%0%0%0%0%\n", 62,
         "kavrol.dat regel 1: starttijd ligt buiten 0..86399\n"},
        {"a negative start time", "-5%\na%R%0%0%0%0%\n", 62, "kavrol.dat regel 1: starttijd ligt buiten 0..86399\n"},
        {"the largest start time", "2147483647%\n", 62, "kavrol.dat regel 1: starttijd ligt buiten 0..86399\n"},
        {"old Mac line ends: the groups would vanish into line 1", "100%\ra%Red%1%2%3%4%\rb%Blue%1%2%3%4%\r", 65,
         "kavrol.dat regel 1: CR zonder LF; bewaar het bestand met LF of CR LF als regeleinde\n"},
        {"a CR inside a name", "100%\na%R\red%1%2%3%4%\n", 65,
         "kavrol.dat regel 2: CR zonder LF; bewaar het bestand met LF of CR LF als regeleinde\n"},
        {"CR CR LF", "100%\r\na%Red%1%2%3%4%\r\r\n", 65,
         "kavrol.dat regel 2: CR zonder LF; bewaar het bestand met LF of CR LF als regeleinde\n"},
        {"a CR as the last byte", "100%\r\na%Red%1%2%3%4%\r\nb%Blue%1%2%3%4%\r", 65,
         "kavrol.dat regel 3: CR zonder LF; bewaar het bestand met LF of CR LF als regeleinde\n"},
        {"a line of 1000 bytes", "100%\na%" + std::string(989, 'n') + "%1%2%3%4%\n", 59,
         "kavrol.dat regel 2: regel is te lang (1000 tekens of meer)\n"},
        {"a name that could outgrow the line", "100%\na%" + std::string(949, 'n') + "%1%2%3%4%\n", 59,
         "kavrol.dat regel 2: naam is te lang (meer dan 948 tekens)\n"},
        {"a key alone", "100%\na\n", 60, "kavrol.dat regel 2: naam ontbreekt\n"},
        {"a name without %", "100%\na%Red Runners\n", 60, "kavrol.dat regel 2: naam ontbreekt\n"},
        {"a line cut short", "100%\na%R%1%2%3%4%\nb%Blue%1%2\n", 60,
         "kavrol.dat regel 3: snelste ronde ontbreekt\n"},
        {"a missing last mark", "100%\na%R%1%2%3\n", 60, "kavrol.dat regel 2: traagste ronde ontbreekt\n"},
        {"no last mark at all", "100%\na%R%1%2%3%\n", 60, "kavrol.dat regel 2: laatste doorkomst ontbreekt\n"},
        {"a Ctrl-Z with more on the line", "100%\n\x1a\x1a\n", 60, "kavrol.dat regel 2: naam ontbreekt\n"},
        {"a letter in a number", "100%\na%R%1x%2%3%4%\n", 61, "kavrol.dat regel 2: ronden is geen getal\n"},
        {"a space in a number", "100%\na%R%1%2 %3%4%\n", 61, "kavrol.dat regel 2: snelste ronde is geen getal\n"},
        {"a minus inside a number", "100%\na%R%1%2%3%4-4%\n", 61,
         "kavrol.dat regel 2: laatste doorkomst is geen getal\n"},
        {"a number past 32 bits", "100%\na%R%2147483648%2%3%4%\n", 62,
         "kavrol.dat regel 2: ronden ligt buiten -2147483648..2147483647\n"},
        {"a negative number past 32 bits", "100%\na%R%-2147483649%2%3%4%\n", 62,
         "kavrol.dat regel 2: ronden ligt buiten -2147483648..2147483647\n"},
        {"the line number counts skipped lines", "100%\n\n\na%R%x%0%0%0%\n", 61,
         "kavrol.dat regel 4: ronden is geen getal\n"},
        {"31 groups", thirtyOne, 5, "Te veel groepen\n"},
    };
    for (const RefusalCase& c : cases) {
        // A marker that no save would write: if it is still there after the load, the backup was
        // not touched.
        writeFileBytes(BackupFileName, "backup");
        LoadResult result = loadBytes(c.file);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.what;
        EXPECT_STREQ(result.message, c.message) << c.what;
        // Even a file that is refused stays on disk exactly as it was, so the operator can still
        // repair it.
        EXPECT_EQ(readFileBytes(StandingsFileName), c.file) << c.what;
        EXPECT_EQ(readFileBytes(BackupFileName), "backup") << c.what;
        EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.~dt") << c.what;
    }
}

TEST_F(StandingsFile, AMissingFileCannotBeOpened) {
    LoadResult result = loadStandings();
    EXPECT_EQ(result.exitStatus, 56);
    // Compares the 29 characters of the first line, its line end included; the rest of the message
    // is left open.
    EXPECT_EQ(std::string(result.message).substr(0, 29), "Couldnt open kavrol.dat file\n") << "the first line, as it always was";
    EXPECT_EQ(directoryListing(), "");
}

// A read error is no end of the file: a shorter table would be saved over the
// file at the next key. Reading fails at a line boundary, inside a line, and
// where the end of the file would have come.
TEST_F(StandingsFile, AReadErrorRefusesTheFileAndChangesNothing) {
    struct ReadErrorCase {
        const char* what;
        long offset;
        const char* message;
    };
    const ReadErrorCase cases[] = {
        {"at the first byte", 0, "kavrol.dat regel 1: leesfout, het bestand kon niet helemaal gelezen worden\n"},
        {"after the start line", 7, "kavrol.dat regel 2: leesfout, het bestand kon niet helemaal gelezen worden\n"},
        {"after the first group", 35, "kavrol.dat regel 3: leesfout, het bestand kon niet helemaal gelezen worden\n"},
        {"inside a line", 12, "kavrol.dat regel 2: leesfout, het bestand kon niet helemaal gelezen worden\n"},
        {"where the file ends", static_cast<long>(LaterFile.size()),
         "kavrol.dat regel 4: leesfout, het bestand kon niet helemaal gelezen worden\n"},
    };
    for (const ReadErrorCase& c : cases) {
        writeFileBytes(BackupFileName, "backup");
        writeFileBytes(StandingsFileName, LaterFile);
        fileFaults.failKind = FileOp::Read;
        fileFaults.failErrno = EIO;
        fileFaults.readFailsAt = c.offset;
        LoadResult result = loadStandings();
        // The fault settings are global and stay until they are reset; the load after the loop
        // counts on their being gone.
        resetFileFaults();
        EXPECT_EQ(result.exitStatus, 64) << c.what;
        EXPECT_STREQ(result.message, c.message) << c.what;
        EXPECT_EQ(readFileBytes(StandingsFileName), LaterFile) << c.what;
        EXPECT_EQ(readFileBytes(BackupFileName), "backup") << c.what;
        EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.~dt") << c.what;
    }
    // Without the fault the same file loads whole.
    ASSERT_EQ(loadStandings().exitStatus, 0);
    EXPECT_EQ(groupTable.lastGroup, 1);
}

TEST_F(StandingsFile, AFileThatCannotBeOpenedIsRefusedAsMissing) {
    writeFileBytes(StandingsFileName, LaterFile);
    fileFaults.failKind = FileOp::OpenRead;
    // The file exists but may not be read. It gets the same status 56 and the same first line as a
    // file that is not there.
    fileFaults.failErrno = EACCES;
    LoadResult result = loadStandings();
    EXPECT_EQ(result.exitStatus, 56);
    EXPECT_EQ(std::string(result.message).substr(0, 29), "Couldnt open kavrol.dat file\n") << "the first line, as it always was";
    EXPECT_EQ(readFileBytes(StandingsFileName), LaterFile);
}

// A save stopped after each of its steps in turn, until one runs to its end:
// as a kill leaves the files (everything written stays), and as a power cut
// leaves them (only what a completed sync protects stays). A fresh load must
// find one complete version, the backup a complete earlier one, and a save
// that reported success must have survived the cut. The save after that
// must leave no temporary file behind.
TEST_F(StandingsFile, ASaveStoppedAtAnyStepLeavesCompleteVersions) {
    // Three versions in a row: `older` becomes `current` by Red's passage at 1357, and `current`
    // becomes LaterFile by Blue's at 1980, which is the press made below. That makes every version
    // a test may find recognisable by its bytes.
    const std::string older = "36012%\nb%Blue Team%2%612%667%1279%\na%Red Runners%1%655%655%655%\n";
    const std::string current = "36012%\na%Red Runners%2%655%702%1357%\nb%Blue Team%2%612%667%1279%\n";
    for (bool powerCut : {false, true}) {
        bool finished = false;
        // The number of steps in a save is not fixed here: the stop moves one step further each
        // round until a save is no longer stopped. The limit of 100 keeps a save that never
        // finishes from looping forever.
        for (int stopAfter = 0; !finished; stopAfter++) {
            std::string where = std::string(powerCut ? "power cut" : "stop") + " after " + std::to_string(stopAfter);
            ASSERT_LT(stopAfter, 100) << "the save never ran to its end";
            writeFileBytes(BackupFileName, older);
            ASSERT_EQ(loadBytes(current).exitStatus, 0);
            fakeTimeOfDay = 36012 + 1980;
            updateClock();
            // The stop is set only after the files are written and loaded, right before the key,
            // so it can hit nothing but the save that this key causes.
            resetFileFaults();
            fileFaults.stopAfter = stopAfter;
            handleRaceKey('b');
            finished = !fileFaults.stopped;
            // A stopped save has to be reported as failed, even when its new version did reach the
            // disk.
            EXPECT_EQ(saveState.lastSaveFailed, !finished) << where;
            if (powerCut) cutPower();
            resetFileFaults();

            std::string dat = readFileBytes(StandingsFileName);
            std::string backup = readFileBytes(BackupFileName);
            // Either version will do for a stopped save; a mixture, a part of one or an empty file
            // will not.
            EXPECT_TRUE(dat == current || dat == LaterFile) << where << ": " << dat;
            EXPECT_TRUE(backup == older || backup == current) << where << ": " << backup;
            if (finished) {
                EXPECT_EQ(dat, LaterFile) << where;
                EXPECT_EQ(backup, current) << where;
                EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.~dt") << where;
            }
            // After a stop the memory may hold a lap that the file lacks. Loading first brings the
            // memory back to what is on disk, so the save that follows has to turn exactly `dat`
            // into the backup.
            ASSERT_EQ(loadStandings().exitStatus, 0) << where;
            ASSERT_TRUE(saveStandings()) << where;
            EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.~dt") << where;
            EXPECT_EQ(readFileBytes(BackupFileName), dat) << where;
        }
    }
}

// Saves that did not run to their end leave only what storage had before.
TEST_F(StandingsFile, APowerCutKeepsOnlyWhatASyncProtects) {
    writeFileBytes(BackupFileName, "older\n");
    ASSERT_EQ(loadBytes(LaterFile).exitStatus, 0);
    resetFileFaults();
    ASSERT_TRUE(saveStandings());
    fileFaults.failKind = FileOp::SyncDirectory;
    fileFaults.failErrno = EIO;
    // Makes the second save differ from the first. Otherwise the file checks after the cut could
    // not tell whether the rename had survived.
    groupTable.groups[0].laps = 4;
    EXPECT_FALSE(saveStandings());  // renamed, but the directory never flushed
    cutPower();
    EXPECT_EQ(readFileBytes(StandingsFileName), LaterFile);
    // The first save finished, so its backup is protected by a sync as well: it has replaced
    // "older" for good.
    EXPECT_EQ(readFileBytes(BackupFileName), LaterFile);
    EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.~dt");
}

struct FailureCase {
    const char* what;
    // The step of the save that fails, with `error` as the errno it reports.
    FileOp kind;
    int error;
    bool standingsKept;  // the laps reached "kavrol.dat" despite the failure
};

TEST_F(StandingsFile, AFailedSaveKeepsBothFilesAndIsRetriedByTheNextKey) {
    const FailureCase cases[] = {
        {"a leftover temporary that cannot be removed", FileOp::Remove, EBUSY, false},
        {"no room to create", FileOp::Create, ENOSPC, false},
        {"read-only directory", FileOp::Create, EROFS, false},
        {"no permission", FileOp::Create, EACCES, false},
        {"disk full while writing", FileOp::Write, ENOSPC, false},
        {"failed sync", FileOp::Sync, EIO, false},
        {"failed close", FileOp::Close, EIO, false},
        {"failed backup link", FileOp::Link, EIO, false},
        {"failed rename", FileOp::Rename, EIO, false},
        {"failed directory sync", FileOp::SyncDirectory, EIO, true},
    };
    for (const FailureCase& c : cases) {
        writeFileBytes(BackupFileName, "older\n");
        ASSERT_EQ(loadBytes(LaterFile).exitStatus, 0);
        // Red's third passage, at 2600: 2600 - 1357 = 1243 s, its slowest lap so far.
        fakeTimeOfDay = 36012 + 2600;
        updateClock();
        fileFaults.failKind = c.kind;
        fileFaults.failErrno = c.error;
        handleRaceKey('a');
        EXPECT_TRUE(saveState.lastSaveFailed) << c.what;
        // A failed directory sync comes after the rename, so by then the new standings are already
        // in place and these two checks do not apply.
        if (!c.standingsKept) {
            EXPECT_EQ(readFileBytes(StandingsFileName), LaterFile) << c.what;
            EXPECT_EQ(readFileBytes(BackupFileName), "older\n") << c.what;
        }
        // Whatever step fails, no temporary file may stay behind.
        EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.~dt") << c.what;

        // The program counts on; the next key saves everything counted meanwhile.
        fakeTimeOfDay = 36012 + 3300;
        // Blue's fourth passage, at 3300: 3300 - 1980 = 1320 s. The fault is cleared only after
        // this key, so neither lap may depend on having been saved at its own press.
        updateClock();
        handleRaceKey('b');
        resetFileFaults();
        // No group has the key z, so nothing is counted, yet the key still makes the program try
        // the failed save again. Both laps counted since the load are then in the file.
        handleRaceKey('z');
        EXPECT_FALSE(saveState.lastSaveFailed) << c.what;
        EXPECT_EQ(readFileBytes(StandingsFileName),
                  "36012%\nb%Blue Team%4%612%1320%3300%\na%Red Runners%3%655%1243%2600%\n")
            << c.what;
    }
}

TEST_F(StandingsFile, ASaveWithoutAStandingsFileStillWritesOne) {
    ASSERT_EQ(loadBytes(LaterFile).exitStatus, 0);
    std::remove(StandingsFileName);
    EXPECT_TRUE(saveStandings());
    EXPECT_EQ(readFileBytes(StandingsFileName), LaterFile);
    // There was no earlier file to keep, so no backup appears, and that does not make the save
    // fail.
    EXPECT_EQ(directoryListing(), "kavrol.dat");
}

}  // namespace
