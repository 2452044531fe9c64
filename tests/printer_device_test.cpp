// The real printer paths: stand-in lp programs on PATH and stand-in device
// nodes. The report reaches lp's standard input as UTF-8 bytes, never its
// arguments or a shell; a device gets the code page 437 bytes unchanged; a
// stuck printer never holds up the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/fake/printer_stand_ins.h"
#include "platform/platform_printer.h"
#include "race/race_preparation.h"
#include "race/race_state.h"
#include "report/printer_report.h"
#include "tests/test_directory.h"

namespace {

const std::string LpArguments = "-s\n-t\nlapboard\n-o\ndocument-format=text/plain;charset=utf-8\n";

void setOneGroup(const char* name) {
    groupTable.lastGroup = 0;
    groupTable.groups[0] = Group{700, 600, 1, 'a', 600, {}};
    setGroupName(groupTable.groups[0], name);
    raceClock.elapsed = 600;
    raceClock.remaining = RaceLength - 600;
}

// Polls as the loop does until the job ends. The printer gives up by itself
// after PrinterTimeoutSeconds, so a job still going well after that is a fault.
PrintEnd waitForEnd() {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3 * PrinterTimeoutSeconds);
    while (std::chrono::steady_clock::now() < limit) {
        PrintEnd end = pollPrint();
        if (end != PrintEnd::None) return end;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the print job did not end within " << 3 * PrinterTimeoutSeconds << " s";
    return PrintEnd::None;
}

// Waits, polling, for a file that a stand-in program writes.
bool waitForFile(const std::string& name) {
    for (int i = 0; i < 1000; i++) {
        if (fileExists(name) && !readFileBytes(name).empty()) return true;
        pollPrint();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no " << name << " within 10 s";
    return false;
}

struct PrinterDevice : ::testing::Test {
    TestDirectory directory;
    std::string savedPath;
    std::string devicePath[PrinterDeviceCount];
    const char* savedDevices[PrinterDeviceCount];
    void SetUp() override {
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        std::filesystem::create_directory("bin");
        // Never the machine's own printer: the device nodes are files of this test.
        for (int i = 0; i < PrinterDeviceCount; i++) {
            savedDevices[i] = printerDevicePaths[i];
            devicePath[i] = directory.path + "/lp" + std::to_string(i);
            printerDevicePaths[i] = devicePath[i].c_str();
        }
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        for (int i = 0; i < PrinterDeviceCount; i++) printerDevicePaths[i] = savedDevices[i];
    }
    void installLp(const std::string& body, const std::string& where = "bin") {
        writeFileBytes(where + "/lp", "#!/bin/sh\n" + body);
        std::filesystem::permissions(where + "/lp", std::filesystem::perms::owner_all);
        setenv("PATH", (directory.path + "/" + where + ":/usr/bin:/bin").c_str(), 1);
    }
};

TEST_F(PrinterDevice, NamesWithShellCharactersReachLpAsBytesOnly) {
    installLp("printf '%s\\n' \"$@\" > \"" + directory.path + "/args\"\ncat > \"" + directory.path + "/data\"\n");
    static char nasty[] = "$(touch pwned)`id`;'\"\\ \x1b[2J\x07|&>x";
    setOneGroup(nasty);
    ASSERT_EQ(printStandings(), PrintStart::Started);
    EXPECT_EQ(waitForEnd(), PrintEnd::Printed);
    EXPECT_EQ(readFileBytes("args"), LpArguments);
    EXPECT_NE(readFileBytes("data").find(std::string(nasty) + "  001  600  700  600\r\n"), std::string::npos);
    EXPECT_FALSE(fileExists("pwned"));
    EXPECT_FALSE(fileExists("x"));
}

TEST_F(PrinterDevice, LpGetsUtf8AndADeviceGetsTheCodePage437BytesUnchanged) {
    installLp("cat > \"" + directory.path + "/data\"\n");
    setOneGroup("Caf\x82 \x8er\x89 \xab");  // "Café Ärë ½" in code page 437
    ASSERT_EQ(printStandings(), PrintStart::Started);
    EXPECT_EQ(waitForEnd(), PrintEnd::Printed);
    EXPECT_EQ(readFileBytes("data"), "00h10'00\"\t11h50'00\"\r\n"
                                     "                name  ###  min  max  gem\r\n"
                                     "------------------------------------------\r\n"
                                     "          Caf\xc3\xa9 \xc3\x84r\xc3\xab \xc2\xbd  001  600  700  600\r\n");

    // A device node present is preferred to lp, and takes raw bytes.
    writeFileBytes("lp1", "");
    std::filesystem::remove("data");
    ASSERT_EQ(printStandings(), PrintStart::Started);
    EXPECT_EQ(waitForEnd(), PrintEnd::Printed);
    EXPECT_EQ(readFileBytes("lp1"), "00h10'00\"\t11h50'00\"\r\n"
                                    "                name  ###  min  max  gem\r\n"
                                    "------------------------------------------\r\n"
                                    "          Caf\x82 \x8er\x89 \xab  001  600  700  600\r\n");
    EXPECT_FALSE(fileExists("data"));
}

TEST_F(PrinterDevice, AStuckSpoolerNeverHoldsUpTheCallerAndIsAbandoned) {
    installLp("echo $$ > \"" + directory.path + "/pid\"\nexec sleep 60\n");
    setOneGroup("Blue Team");
    ASSERT_EQ(printStandings(), PrintStart::Started);
    // Back from the call while the spooler still runs: nothing waited for it.
    EXPECT_EQ(pollPrint(), PrintEnd::None);
    ASSERT_TRUE(waitForFile("pid"));
    int spooler = std::stoi(readFileBytes("pid"));
    EXPECT_TRUE(processExists(spooler));
    EXPECT_EQ(printStandings(), PrintStart::StillPrinting);

    EXPECT_EQ(waitForEnd(), PrintEnd::NoAnswer);
    EXPECT_EQ(pollPrint(), PrintEnd::None);  // reported once
    for (int i = 0; i < 500 && processExists(spooler); i++) {
        pollPrint();  // reaps the killed spooler
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(processExists(spooler)) << "the abandoned spooler is still there";
}

TEST_F(PrinterDevice, ASpoolerThatFailsIsReportedAsFailed) {
    installLp("cat > /dev/null\necho 'lp: Error - no default destination available.' >&2\nexit 1\n");
    setOneGroup("Blue Team");
    ASSERT_EQ(printStandings(), PrintStart::Started);
    EXPECT_EQ(waitForEnd(), PrintEnd::Failed);
}

TEST_F(PrinterDevice, OnlyAnLpInAnAbsolutePathEntryIsRun) {
    // The PATH of these cases finds no tools: the stand-ins name theirs in full.
    const std::string ran = "/usr/bin/touch \"" + directory.path + "/ran\"\n/bin/cat > /dev/null\n";
    installLp(ran, ".");      // ./lp in the race directory
    installLp(ran, "bin");    // bin/lp, reachable only through a relative entry
    std::filesystem::create_directories("dir/lp");  // a directory named lp
    std::filesystem::create_directory("plain");
    writeFileBytes("plain/lp", "#!/bin/sh\n" + ran);  // not executable
    setOneGroup("Blue Team");
    const std::string paths[] = {
        "",
        ":",
        ".",
        "bin",
        "./bin",
        "::bin:",
        directory.path + "/dir:" + directory.path + "/plain:",
        directory.path + "/nowhere",
    };
    for (const std::string& path : paths) {
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(printStandings(), PrintStart::NoPrinter) << "PATH=" << path;
        EXPECT_EQ(pollPrint(), PrintEnd::None) << "PATH=" << path;
    }
    EXPECT_FALSE(fileExists("ran"));

    // Past the empty and relative entries, an absolute one is used, by its path.
    setenv("PATH", ("::.:bin:" + directory.path + "/bin").c_str(), 1);
    ASSERT_EQ(printStandings(), PrintStart::Started);
    EXPECT_EQ(waitForEnd(), PrintEnd::Printed);
    EXPECT_TRUE(fileExists("ran"));
}

// A device node that takes a page at most and then nothing.
struct StuckDevice {
    int reader;
    explicit StuckDevice(const std::string& path) : reader(makeStuckDevice(path.c_str())) {}
    ~StuckDevice() { unplugStuckDevice(reader); }
};

// A report far longer than the device takes.
void setManyLongNames() {
    groupTable.lastGroup = MaxGroups - 1;
    std::string name(400, 'x');
    for (int i = 0; i < MaxGroups; i++) {
        groupTable.groups[i] = Group{700, 600, 1, 'a', 600, {}};
        setGroupName(groupTable.groups[i], name.c_str());
    }
}

TEST_F(PrinterDevice, ADeviceThatStopsTakingBytesIsAbandonedWithoutHoldingUpTheCaller) {
    StuckDevice device(devicePath[0]);
    ASSERT_GE(device.reader, 0);
    setManyLongNames();
    ASSERT_EQ(printStandings(), PrintStart::Started);
    EXPECT_EQ(pollPrint(), PrintEnd::None);
    EXPECT_EQ(printStandings(), PrintStart::StillPrinting);
    EXPECT_EQ(waitForEnd(), PrintEnd::NoAnswer);

    // A printer that goes away mid-job: a failure, not the end of the program.
    StuckDevice gone(devicePath[1]);
    ASSERT_GE(gone.reader, 0);
    std::filesystem::remove(devicePath[0]);
    ASSERT_EQ(printStandings(), PrintStart::Started);
    EXPECT_EQ(pollPrint(), PrintEnd::None);
    unplugStuckDevice(gone.reader);
    gone.reader = -1;
    EXPECT_EQ(waitForEnd(), PrintEnd::Failed);
}

}  // namespace
