// The printed report's exact bytes, captured from the printer device.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fake/capture_printer.h"
#include "race/race_preparation.h"
#include "race/race_state.h"
#include "report/printer_report.h"

namespace {

// Sets up a race in the global clock and group table, prints it through the capturing printer and
// compares the job byte for byte. printStandings() hands over the whole report, which is then read
// from capturedJob, and pollPrint() tells how the job ended. The capture switches are global too,
// so a test that changes one sets it back for the next.
struct TestGroup {
    std::string name;
    int32_t laps, fastest, slowest, mark;
};

// Group takes the slowest lap before the fastest, the reverse of TestGroup. The size is cast
// before 1 is subtracted, so an empty list gives a lastGroup of -1, a table without groups.
void setRace(int32_t elapsed, const std::vector<TestGroup>& groups) {
    raceClock.elapsed = elapsed;
    // Not limited here: an elapsed of -3723 leaves 46923 seconds, more than the race length, and
    // the report is expected to show 12h00'00".
    raceClock.remaining = RaceLength - elapsed;
    groupTable.lastGroup = static_cast<int>(groups.size()) - 1;
    for (size_t i = 0; i < groups.size(); i++) {
        groupTable.groups[i] = Group{groups[i].slowest, groups[i].fastest, groups[i].laps, 'a', groups[i].mark, {}};
        setGroupName(groupTable.groups[i], groups[i].name.c_str());
    }
}

const std::string Header =
    "                name  ###  min  max  gem\r\n"
    "------------------------------------------\r\n";

struct ReportCase {
    const char* what;
    int32_t elapsed;
    std::vector<TestGroup> groups;
    std::string expected;
};

// The last column is the mark divided by the laps, without the fraction: 1980 / 3 = 660 and 7100 /
// 12 = 591. With 0 laps it is "---", and -2 laps with a mark of 300 give -150. "Taken back" has 0
// laps but still has times and a mark, and keeps its line, while "Waiting" has none and is left
// out. Names are right-aligned in 20 bytes; a longer one is not cut but moves the rest of its
// line.
TEST(PrinterReport, WritesTheExactBytes) {
    const ReportCase cases[] = {
        {"the example", 3 * 3600 + 25 * 60 + 17, {{"Blue Team", 3, 612, 701, 1980}},
         "03h25'17\"\t08h34'43\"\r\n" + Header + "           Blue Team  003  612  701  660\r\n"},
        {"before any lap", 0, {{"Blue Team", 0, 99999, 0, 0}, {"Red Runners", 0, 99999, 0, 0}},
         "00h00'00\"\t12h00'00\"\r\n" + Header},
        {"table order, groups without a lap left out", 7200,
         {{"Leaders", 12, 540, 700, 7100}, {"Waiting", 0, 99999, 0, 0}, {"Taken back", 0, 600, 600, 600}},
         "02h00'00\"\t10h00'00\"\r\n" + Header + "             Leaders  012  540  700  591\r\n" +
             "          Taken back  000  600  600  ---\r\n"},
        {"a name of 25 bytes pushes the columns", 43200, {{"Vijfentwintig tekens lang", 1, 1234, 1234, 1234}},
         "12h00'00\"\t00h00'00\"\r\n" + Header + "Vijfentwintig tekens lang  001  1234  1234  1234\r\n"},
        {"a negative elapsed", -(1 * 3600 + 2 * 60 + 3), {{"Early", -2, 99999, 0, 300}},
         "-01h02'03\"\t12h00'00\"\r\n" + Header + "               Early  -002  99999  000  -150\r\n"},
        {"minutes before the start: one minus sign", -(18 * 60 + 22), {},
         "-00h18'22\"\t12h00'00\"\r\n" + Header},
    };
    for (const ReportCase& c : cases) {
        setRace(c.elapsed, c.groups);
        // The counter runs on across cases and tests, so only its increase is compared.
        int jobsBefore = capturedJobs;
        EXPECT_EQ(printStandings(), PrintStart::Started) << c.what;
        EXPECT_EQ(capturedJob, c.expected) << c.what;
        EXPECT_EQ(capturedJobs, jobsBefore + 1) << c.what;  // the device is always closed
        EXPECT_EQ(pollPrint(), PrintEnd::Printed) << c.what;
    }
}

TEST(PrinterReport, WithoutAPrinterNothingIsWrittenAndNothingChanges) {
    setRace(600, {{"Blue Team", 3, 612, 701, 1980}});
    capturePrinterPresent = false;
    // A marker that any captured job would replace.
    capturedJob = "untouched";
    EXPECT_EQ(printStandings(), PrintStart::NoPrinter);
    EXPECT_EQ(pollPrint(), PrintEnd::None);
    capturePrinterPresent = true;
    EXPECT_EQ(capturedJob, "untouched");
    EXPECT_EQ(groupTable.groups[0].laps, 3);
    EXPECT_EQ(raceClock.elapsed, 600);
}

TEST(PrinterReport, EachEndIsReportedOnceAndABusyPrinterMakesNoSecondReport) {
    setRace(600, {{"Blue Team", 3, 612, 701, 1980}});
    const std::pair<PrinterProgress, PrintEnd> ends[] = {
        {PrinterProgress::Printed, PrintEnd::Printed},
        {PrinterProgress::Failed, PrintEnd::Failed},
        {PrinterProgress::NoAnswer, PrintEnd::NoAnswer},
    };
    for (const auto& end : ends) {
        captureOutcome = end.first;
        ASSERT_EQ(printStandings(), PrintStart::Started);
        EXPECT_EQ(pollPrint(), end.second);
        // The first poll used up the end, so a second one has nothing to report.
        EXPECT_EQ(pollPrint(), PrintEnd::None);
    }
    captureOutcome = PrinterProgress::Printed;

    capturePrinterBusy = true;
    int jobsBefore = capturedJobs;
    EXPECT_EQ(printStandings(), PrintStart::StillPrinting);
    // The refused request must not leave an end of its own to be polled.
    EXPECT_EQ(pollPrint(), PrintEnd::None);
    capturePrinterBusy = false;
    EXPECT_EQ(capturedJobs, jobsBefore);
}

}  // namespace
