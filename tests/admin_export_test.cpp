// lapboard-admin's exports: places in the board's order, m:ss times, safe CSV
// cells, and targets that can never be a file of the race.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "admin/admin_messages.h"
#include "admin/export_target.h"
#include "admin/exports.h"
#include "platform/fake/fake_clock.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace {

namespace fs = std::filesystem;

// Out of the board's order on purpose: three teams tied at 3 laps, in the
// order they reached them (the file's order), and a team behind them first.
const std::string SmallRace =
    "36000%\n"
    "c%-Min%1%1200%1200%1200%\n"
    "a%Red%3%600%700%1900%\n"
    "b%Blue%3%610%650%1850%\n"
    "d%@home, \"x\"%3%620%640%1880%\n"
    "e%=SUM(A1)%0%99999%0%0%\n";

// The exports take no race as an argument, so each test first has SmallRace loaded into the shared
// race state. `directory` is a member so that it exists before SetUp() writes the file by its
// relative name.
struct Exports : ::testing::Test {
    TestDirectory directory;
    void SetUp() override {
        clearVerdict();
        fakeTimeOfDay = 36000;
        writeFileBytes(StandingsFileName, SmallRace);
        // A fatal failure in SetUp() keeps the test body from running, so no export is judged on a
        // race that did not load.
        ASSERT_EQ(loadStandings().exitStatus, 0);
    }
};

TEST_F(Exports, CsvGivesEveryTeamAPlaceOfItsOwnInTheBoardsOrder) {
    // Red, Blue and @home tie at 3 laps and keep the file's order; c, first in the file, drops to
    // place 4. Averages round down: 1850 / 3 = 616.67 becomes 616 s, "10:16". Team e has no laps,
    // so its times are empty cells and the 99999 of its file line does not show. A name beginning
    // with @, - or = gets an apostrophe, so that a spreadsheet takes it as text, not as a formula.
    EXPECT_EQ(exportCsv(),
              "plaats,naam,ronden,snelste,traagste,gemiddeld\n"
              "1,Red,3,10:00,11:40,10:33\n"
              "2,Blue,3,10:10,10:50,10:16\n"
              "3,\"'@home, \"\"x\"\"\",3,10:20,10:40,10:26\n"
              "4,'-Min,1,20:00,20:00,20:00\n"
              "5,'=SUM(A1),0,,,\n");
}

// What Dutch Excel opens in columns: a byte order mark, semicolons, CR LF,
// and times it reads as durations (h:mm:ss), not as hours and minutes.
TEST_F(Exports, TheSpreadsheetFormGivesExactlyTheBytesDutchExcelReads) {
    // The name @home, "x" stays quoted although the comma no longer separates: the quotes inside
    // it are reason enough.
    EXPECT_EQ(exportCsv(CsvForm::Spreadsheet),
              "\xEF\xBB\xBF"
              "plaats;naam;ronden;snelste;traagste;gemiddeld\r\n"
              "1;Red;3;0:10:00;0:11:40;0:10:33\r\n"
              "2;Blue;3;0:10:10;0:10:50;0:10:16\r\n"
              "3;\"'@home, \"\"x\"\"\";3;0:10:20;0:10:40;0:10:26\r\n"
              "4;'-Min;1;0:20:00;0:20:00;0:20:00\r\n"
              "5;'=SUM(A1);0;;;\r\n");
}

TEST(CsvValue, QuotesWhatHoldsTheSeparatorOfItsForm) {
    const std::tuple<const char*, char, const char*> cases[] = {
        {"Rood, Wit", ',', "\"Rood, Wit\""}, {"Rood, Wit", ';', "Rood, Wit"}, {"Rood; Wit", ';', "\"Rood; Wit\""},
        {"Rood; Wit", ',', "Rood; Wit"},     {"Zoë", ';', "Zoë"},            {"+31", ';', "'+31"}};
    for (const auto& c : cases) EXPECT_EQ(csvValue(std::get<0>(c), std::get<1>(c)), std::get<2>(c)) << std::get<0>(c);
}

TEST_F(Exports, PlacesFollowTheBoardAfterALoadedTableOutOfOrder) {
    std::vector<Standing> rows = standingsInOrder();
    std::string order;
    for (const Standing& s : rows) order += std::to_string(s.place) + static_cast<char>(s.group->key) + " ";
    EXPECT_EQ(order, "1a 2b 3d 4c 5e ");
}

// Minutes run on past the hour, so 3600 s is "60:00". A negative time has one sign in front: -75 s
// is 1 minute 15, "-1:15".
TEST(MinutesAndSeconds, AsTheExportsWriteThem) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0:00"}, {59, "0:59"}, {60, "1:00"}, {633, "10:33"}, {3600, "60:00"}, {43200, "720:00"}, {-75, "-1:15"}};
    for (const auto& c : cases) EXPECT_EQ(minutesAndSeconds(c.first), c.second) << c.first;
}

// Nothing is loaded here: the race file only has to lie on disk, so that its bytes can be compared
// after a refused export.
struct ExportTargets : ::testing::Test {
    TestDirectory directory;
    void SetUp() override {
        clearVerdict();
        writeFileBytes(StandingsFileName, SmallRace);
    }
};

TEST_F(ExportTargets, AFileOfTheRaceIsRefusedHoweverItIsNamed) {
    fs::create_directory("sub");
    fs::create_symlink("kavrol.dat", "stand.csv");
    fs::create_symlink("kavrol.~nw", "later.csv");  // a link to a temporary not there yet
    fs::create_symlink("sub/../kavrol.~dt", "backup.csv");
    // The directory's own name is needed to build a path that leaves it and comes back in.
    std::string here = fs::path(directory.path).filename().string();
    const char* const targets[] = {"kavrol.dat", "./kavrol.dat", "KAVROL.DAT", "kavrol.~dt", "kavrol.~nw",
                                   "kavrol.~bk", "kavrol.log", "kavrol.png", "kavrol.png.tmp",
                                   "kavrol-20261220-1000.dat", "sub/../kavrol.dat", "stand.csv", "later.csv",
                                   "backup.csv"};
    // Taken after the links are made, so that the comparison at the end shows that no refused
    // target left a new file, not even a temporary.
    std::string before = directoryListing();
    for (const char* target : targets) {
        // Cleared for each target, so that the check below asks for exactly one refusal apiece and
        // not a running total.
        clearVerdict();
        EXPECT_FALSE(writeExport(target, "plaats\n")) << target;
        EXPECT_EQ(verdict.refusals, 1) << target;
    }
    clearVerdict();
    EXPECT_FALSE(writeExport("../" + here + "/kavrol.dat", "plaats\n"));
    EXPECT_EQ(readFileBytes(StandingsFileName), SmallRace);
    EXPECT_EQ(directoryListing(), before);
}

TEST_F(ExportTargets, WhatIsNotARegularFileIsRefused) {
    fs::create_directory("sub");
    const char* const targets[] = {"sub", "missing/stand.csv", "/dev/null"};
    for (const char* target : targets) {
        clearVerdict();
        EXPECT_FALSE(writeExport(target, "plaats\n")) << target;
    }
    // A rename onto the device would have put a regular file in its place.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(directoryListing(), "kavrol.dat sub");
}

TEST_F(ExportTargets, AnExportReplacesItsFileWholeAndLeavesNoTemporary) {
    // The old text is longer on purpose: writing over it in place without cutting it off would
    // leave its tail behind.
    writeFileBytes("stand.csv", "an older export that is longer than the new one\n");
    writeFileBytes("stand.csv.~wr", "left by an export that was stopped\n");
    EXPECT_TRUE(writeExport("stand.csv", "plaats\n"));
    EXPECT_EQ(readFileBytes("stand.csv"), "plaats\n");
    EXPECT_TRUE(writeExport("sub-less.html", "<p>\n"));
    EXPECT_EQ(directoryListing(), "kavrol.dat stand.csv sub-less.html");
    EXPECT_EQ(verdict.refusals, 0);
}

TEST_F(ExportTargets, AnExportThroughALinkReplacesTheLinksTarget) {
    fs::create_directory("results");
    writeFileBytes("results/stand.csv", "old\n");
    fs::create_symlink("results/stand.csv", "latest.csv");
    EXPECT_TRUE(writeExport("latest.csv", "new\n"));
    EXPECT_TRUE(fs::is_symlink("latest.csv"));
    EXPECT_EQ(readFileBytes("results/stand.csv"), "new\n");
}

}  // namespace

// Each lap in the hour it ended in, a lap on the hour in the hour before it,
// a lap before the start in the first and the last lap after the end in the last.
TEST_F(Exports, LapsPerHourPutEachLapInTheHourItEndedIn) {
    const struct {
        int32_t raceSeconds;
        int hour;
    } cases[] = {{-5, 0}, {1, 0}, {3600, 0}, {3601, 1}, {7199, 1}, {39601, 11}, {43200, 11}, {43500, 11}};
    std::vector<Standing> rows = standingsInOrder();
    uint8_t first = rows[0].group->key;
    for (const auto& c : cases) {
        std::vector<CountedLap> laps = {{first, 0, 1, 0, c.raceSeconds, 600, 1}};
        std::vector<std::vector<int>> hours = lapsPerHour(rows, laps);
        std::vector<int> expected(RaceHours, 0);
        expected[c.hour] = 1;
        EXPECT_EQ(hours[0], expected) << c.raceSeconds;
        EXPECT_EQ(hours[1], std::vector<int>(RaceHours, 0)) << "another team, " << c.raceSeconds;
    }
}
