// The real printer path through `lp`, with stand-in lp programs on PATH: the
// report reaches lp's standard input as bytes, never its arguments or a shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform_printer.h"
#include "race/race_preparation.h"
#include "race/race_state.h"
#include "report/printer_report.h"
#include "tests/test_directory.h"

namespace {

struct PrinterDevice : ::testing::Test {
    TestDirectory directory;
    std::string savedPath;
    void SetUp() override {
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        std::filesystem::create_directory("bin");
    }
    void TearDown() override { setenv("PATH", savedPath.c_str(), 1); }
    void installLp(const std::string& body) {
        writeFileBytes("bin/lp", "#!/bin/sh\n" + body);
        std::filesystem::permissions("bin/lp", std::filesystem::perms::owner_all);
        setenv("PATH", (directory.path + "/bin:/usr/bin:/bin").c_str(), 1);
    }
};

TEST_F(PrinterDevice, NamesWithShellCharactersReachLpAsBytesOnly) {
    installLp("printf '%s\\n' \"$@\" > \"" + directory.path + "/args\"\ncat > \"" + directory.path + "/data\"\n");
    static char nasty[] = "$(touch pwned)`id`;'\"\\ \x1b[2J\x07|&>x";
    groupTable.lastGroup = 0;
    groupTable.groups[0] = Group{700, 600, 1, 'a', 600, {}};
    setGroupName(groupTable.groups[0], nasty);
    raceClock.elapsed = 600;
    raceClock.remaining = RaceLength - 600;
    printStandings();
    EXPECT_EQ(readFileBytes("args"), "-s\n-t\nlapboard\n");
    std::string data = readFileBytes("data");
    EXPECT_NE(data.find(std::string(nasty) + "  001  600  700  600\r\n"), std::string::npos);
    EXPECT_FALSE(fileExists("pwned"));
    EXPECT_FALSE(fileExists("x"));
}

TEST_F(PrinterDevice, AStuckSpoolerIsAbandonedAndAnAbsentOneMeansNoPrinter) {
    installLp("exec sleep 60\n");
    groupTable.lastGroup = -1;
    printStandings();  // returns once the bounded wait is over
    SUCCEED();

    setenv("PATH", (directory.path + "/empty").c_str(), 1);
    EXPECT_EQ(printerOpen(), -1);
}

}  // namespace
