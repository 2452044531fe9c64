// The scoreboard in process: the real start-up and passes, keys from the fake
// console's script at times the fake clock gives, the standings file in a
// temporary directory, and the board read back from the frame buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "app/operator_feedback.h"
#include "display/board_readback.h"
#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "platform/fake/capture_printer.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console.h"
#include "platform/jury_socket.h"
#include "platform/sound.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace {

// Runs the scoreboard's real start-up and passes and checks what they leave in the standings file,
// the journal, the board, the operator's lines and the fake front end's picture. Most tests call
// start() with a file and a time of day, then press(), which moves the clock, feeds keys and runs
// one pass. settle() comes before the board's rows are read, since changed cells roll. Jury
// requests come from a second thread while this one keeps running passes. Clock, key script, mute
// and counters are globals that outlive a test, so start() resets what it needs and counters are
// compared as differences.
int at(int hours, int minutes, int seconds) { return hours * 3600 + minutes * 60 + seconds; }

// An extended key comes as two bytes, a 0 and a scan code. The length is given because a string
// made from the bare literal would stop at the 0 and be empty.
const std::string F1 = std::string("\0\x3b", 2), F2 = std::string("\0\x3c", 2), F3 = std::string("\0\x3d", 2),
                  F10 = std::string("\0\x44", 2);

// The first line is the start in seconds of the day, still 0 here. Each team line holds key, name,
// laps, fastest, slowest and mark, the race second of its last lap; 99999 stands for no fastest
// lap yet.
const char* const Prepared = "0%\na%Red Runners%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\n";
// The result of the five laps in AWholeRaceExample, with the start at 10:00:12, or 36012. Blue
// Team crosses at 612, 1279 and 1980, making laps of 612, 667 and 701 s; Red Runners at 655 and
// 1357, making 655 and 702 s.
const char* const AfterFiveLaps = "36012%\nb%Blue Team%3%612%701%1980%\na%Red Runners%2%655%702%1357%\n";
const std::string BlankRow(40, ' ');

struct Scoreboard : ::testing::Test {
    TestDirectory directory;

    // File and time of day must be in place before startUp() loads the standings. A second start()
    // in the same directory finds the journal of the first, which the test of the emptied file
    // relies on.
    void start(const std::string& standings, int timeOfDay) {
        writeFileBytes(StandingsFileName, standings);
        fakeTimeOfDay = timeOfDay;
        clearKeyScript();
        capturePrinterPresent = true;
        clearGrid();  // as a new process starts
        currentPage = 0;
        if (soundMuted()) toggleMute();  // F9 in an earlier test
        startUp();
        settle();
    }
    // Enough passes for every roll to come to rest.
    void settle() {
        // One pass more than RollPhases, so a change drawn during the first pass still gets its
        // whole roll. The time of day stands still meanwhile, so settling brings no timed event
        // nearer.
        for (int i = 0; i <= RollPhases; i++) runPass();
    }
    // The keys reach the program in the next pass, at this time of day.
    void press(int timeOfDay, const std::string& keys) {
        fakeTimeOfDay = timeOfDay;
        // The size is passed along because function keys contain a 0 byte. With no keys, the call
        // just lets one pass see the new time.
        feedKeys(keys.data(), static_cast<int>(keys.size()));
        runPass();
    }
    std::vector<std::string> rows() {
        Board board;
        readBoard(board);
        std::vector<std::string> lines;
        std::string text = boardText(board);
        // Each row ends in a line feed, so find() succeeds for each of them and the last step
        // lands on text.size().
        for (size_t from = 0; from < text.size();) {
            size_t end = text.find('\n', from);
            lines.push_back(text.substr(from, end - from));
            from = end + 1;
        }
        return lines;
    }
    std::string standings() { return readFileBytes(StandingsFileName); }
};

TEST_F(Scoreboard, TheLoadLeavesTheStandingsAloneAndShowsTheFile) {
    start(Prepared, at(10, 0, 12));
    // The start is taken at this load, but the file keeps its 0% until a key brings the first
    // save, which writes 36012.
    EXPECT_EQ(standings(), Prepared);
    // Only the journal is written at start-up: its open and start records.
    EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.log kavrol.sock");  // the socket for the jury
    std::vector<std::string> board = rows();
    EXPECT_EQ(board[0], "                         ### min max gem");
    EXPECT_EQ(board[1], "Red Runners              000            ");
    EXPECT_EQ(board[2], "Blue Team                000            ");
}

TEST_F(Scoreboard, AWholeRaceExample) {
    start(Prepared, at(10, 0, 12));
    const struct {
        int time;
        char key;
    } laps[] = {{at(10, 10, 24), 'b'}, {at(10, 11, 7), 'a'}, {at(10, 21, 31), 'b'}, {at(10, 22, 49), 'a'},
                {at(10, 33, 12), 'b'}};
    std::string previous;
    for (const auto& lap : laps) {
        // Read before each key, so after the loop it holds the standings from before the fifth
        // lap. That is what the backup must contain, as a save keeps the file it replaces.
        previous = standings();
        press(lap.time, std::string(1, lap.key));
        EXPECT_NE(standings(), previous) << "no save after " << lap.key;
    }
    EXPECT_EQ(standings(), AfterFiveLaps);
    EXPECT_EQ(readFileBytes(BackupFileName), previous);
    EXPECT_EQ(directoryListing(), "kavrol.dat kavrol.log kavrol.sock kavrol.~dt");

    settle();
    std::vector<std::string> board = rows();
    EXPECT_EQ(board[0], "                         ### min max gem");
    EXPECT_EQ(board[1], "Blue Team                003 612 701 660");
    EXPECT_EQ(board[2], "Red Runners              002 655 702 678");
    for (int row = 3; row < 11; row++) EXPECT_EQ(board[row], BlankRow) << row;
    // 10:33:12 less the start at 10:00:12 is 33'00", which leaves 11:27'00" of the twelve hours.
    EXPECT_EQ(board[11], " 00:33'00\"                     11:27'00\"");
    Board colours;
    readBoard(colours);
    std::string shades = boardColors(colours);
    EXPECT_EQ(shades.substr(0, 41 * 3),
              ".........................ddd.ddd.ddd.ddd\n"
              "aaaa.aaaa................bbb.bbb.bbb.bbb\n"
              "aaa.aaaaaaa..............bbb.bbb.bbb.bbb\n");
}

// Keys and what the standings file holds after them, from a race in progress.
struct KeyCase {
    const char* what;
    int time;
    std::string keys;
    const char* expected;
};

TEST_F(Scoreboard, KeysAndTheirSaves) {
    // At 10:50:00 the race is at 2988 s, so b's lap takes 2988 - 1980 = 1008 s and a's 2988 - 1357
    // = 1631 s. Where only a counts, both teams have 3 laps and Blue Team stays first by its
    // earlier mark. Page keys between '-' and the team's key leave the correction armed.
    const KeyCase cases[] = {
        {"b, then '-', F2, F1, b takes Blue Team's lap back", at(10, 40, 0), "b-" + F2 + F1 + "b", AfterFiveLaps},
        {"'-', b takes nothing back from laps the file began with", at(10, 40, 0), "-b", AfterFiveLaps},
        {"a and b in the same pass count in order", at(10, 50, 0), "ab",
         "36012%\nb%Blue Team%4%612%1008%2988%\na%Red Runners%3%655%1631%2988%\n"},
        {"a key no group has sorts and saves, changing nothing", at(10, 50, 0), "z", AfterFiveLaps},
        {"a key within 10 s of the group's last lap counts nothing", at(10, 33, 20), "b", AfterFiveLaps},
        {"F10 with no printer, then a key still counts", at(10, 50, 0), F10 + "a",
         "36012%\nb%Blue Team%3%612%701%1980%\na%Red Runners%3%655%1631%2988%\n"},
        {"a lone 0 waits for its scan code; the key after it still counts", at(10, 50, 0), F3 + F1 + "a",
         "36012%\nb%Blue Team%3%612%701%1980%\na%Red Runners%3%655%1631%2988%\n"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a directory for each case, the journal of the case before would lie beside the
        // new file at start-up.
        TestDirectory fresh;
        start(AfterFiveLaps, at(10, 33, 12));
        // Set after start(), which puts the printer back.
        capturePrinterPresent = false;
        press(c.time, c.keys);
        // The single pass in press() must have used up the keys, or the file would show the effect
        // of only some of them.
        EXPECT_EQ(keysLeft(), 0);
        EXPECT_EQ(standings(), c.expected);
    }
}

// A lap at 12:00'00 exactly is the race's last, not the lap after the end:
// the team's figures stay cyan (b) and its next lap still counts, once, and
// turns them white (f).
TEST_F(Scoreboard, ALapAtTwelveHoursExactlyLeavesTheLapAfterTheEndToCome) {
    // With the start at 36000, 22:00:00 is race second 43200, the end itself. Red Runners' lap
    // there takes 43200 - 42600 = 600 s. Blue Team's at 43320 takes 320 s and makes 72 laps too,
    // but Red Runners' earlier mark keeps them in row 1. Their lap at 43680 takes 480 s and gives
    // an average of 43680 / 73 = 598.
    start("36000%\na%Red Runners%71%600%650%42600%\nb%Blue Team%71%600%650%43000%\n", at(21, 59, 0));
    const struct {
        const char* what;
        int time;
        std::string keys;
        const char* red;      // Red Runners' row, and the colours of its figures
        const char* redColours;
        const char* blueColours;
        const char* file;     // kavrol.dat afterwards
    } steps[] = {
        {"Red Runners at 12:00'00", at(22, 0, 0), "a", "Red Runners              072 600 650 600", "bbb.bbb.bbb.bbb",
         "bbb.bbb.bbb.bbb", "36000%\na%Red Runners%72%600%650%43200%\nb%Blue Team%71%600%650%43000%\n"},
        {"a minute later, page 1 drawn again: neither is in", at(22, 1, 0), F1,
         "Red Runners              072 600 650 600", "bbb.bbb.bbb.bbb", "bbb.bbb.bbb.bbb",
         "36000%\na%Red Runners%72%600%650%43200%\nb%Blue Team%71%600%650%43000%\n"},
        {"Blue Team's lap after the end", at(22, 2, 0), "b", "Red Runners              072 600 650 600",
         "bbb.bbb.bbb.bbb", "fff.fff.fff.fff",
         "36000%\na%Red Runners%72%600%650%43200%\nb%Blue Team%72%320%650%43320%\n"},
        {"Red Runners' lap after the end counts", at(22, 8, 0), "a", "Red Runners              073 480 650 598",
         "fff.fff.fff.fff", "fff.fff.fff.fff",
         "36000%\na%Red Runners%73%480%650%43680%\nb%Blue Team%72%320%650%43320%\n"},
        {"and the one after it not", at(22, 15, 0), "a", "Red Runners              073 480 650 598",
         "fff.fff.fff.fff", "fff.fff.fff.fff",
         "36000%\na%Red Runners%73%480%650%43680%\nb%Blue Team%72%320%650%43320%\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        press(step.time, step.keys);
        settle();
        EXPECT_EQ(rows()[1], step.red);
        Board colours;
        readBoard(colours);
        std::string shades = boardColors(colours);
        // A row is 41 characters with its line feed, and the figures fill columns 25 to 39.
        EXPECT_EQ(shades.substr(41 + 25, 15), step.redColours);
        EXPECT_EQ(shades.substr(2 * 41 + 25, 15), step.blueColours);
        EXPECT_EQ(standings(), step.file);
    }
}

TEST_F(Scoreboard, AnExtendedKeyWhoseScanCodeHasNotArrivedWaits) {
    start(AfterFiveLaps, at(10, 33, 12));
    // The first half of F2 only. If the pass dropped this 0, the 0x3c sent later would be read as
    // the plain key '<' and the page would not turn.
    feedKeys("\0", 1);
    runPass();
    EXPECT_EQ(keysLeft(), 1) << "the 0 stays pending";
    press(at(10, 33, 13), "\x3c");  // F2's scan code
    settle();
    // currentPage counts from 0, so F2 selects page 1. Two teams do not reach it, and its first
    // row is blank.
    EXPECT_EQ(rows()[1], BlankRow) << "page 1 shows";
}

TEST_F(Scoreboard, PageKeysShowTheirPages) {
    std::string file = "36012%\n";
    // Keys c to n. None of the teams has laps, so they keep the file's order, and teams 10 and 11
    // fall on the second page of ten rows.
    for (int i = 0; i < 12; i++) file += std::string(1, static_cast<char>('c' + i)) + "%Team " + std::to_string(i) + "%0%99999%0%0%\n";
    start(file, at(10, 33, 12));
    const struct {
        std::string key;
        const char* row1;
        const char* row2;
        const char* status;
    } pages[] = {
        {F2, "Team 10                  000            ", "Team 11                  000            ", "pagina 2/2"},
        {F3, "                                        ", "                                        ", "pagina 3 (leeg)"},
        {F1, "Team 0                   000            ", "Team 1                   000            ", "pagina 1/2"},
    };
    for (const auto& page : pages) {
        press(at(10, 34, 0), page.key);
        settle();
        std::vector<std::string> board = rows();
        EXPECT_EQ(board[0], "                         ### min max gem");
        EXPECT_EQ(board[1], page.row1);
        EXPECT_EQ(board[2], page.row2);
        // The total counts only pages with teams, 2 here; the page past them is reported as empty
        // instead.
        EXPECT_STREQ(fakeShownPicture.status, page.status);
        EXPECT_EQ(board[11], " 00:33'48\"                     11:26'12\"");
    }
}

// Fifteen groups on two pages: the name in row 1 says which page shows.
std::string fifteenGroups() {
    std::string file = "36012%\n";
    // Laps fall from 30 to 16 down the list, so the file's order is also the ranking. The laps
    // this test adds move nobody: o reaches the 17 laps of Team 13, but with a later mark.
    for (int i = 0; i < 15; i++)
        file += std::string(1, static_cast<char>('a' + i)) + "%Team " + std::to_string(i) + "%" +
                std::to_string(30 - i) + "%60%90%" + std::to_string(2000 - i) + "%\n";
    return file;
}

TEST_F(Scoreboard, F4TurnsThePagesEveryTenSeconds) {
    start(fifteenGroups(), at(11, 0, 0));
    const std::string F4 = std::string("\0\x3e", 2);
    // The ten seconds run from F4, from the last turn or from a lap key. F4 at 11:00:01 gives
    // turns at 11:00:11 and 11:00:21; the lap at 11:00:25 then puts off the next turn from
    // 11:00:31 to 11:00:35.
    struct Step {
        const char* what;
        int time;
        std::string keys;
        const char* row1;  // the start of row 1 after the step
        const char* status;
    } steps[] = {
        {"F4 keeps the page shown", at(11, 0, 1), F4, "Team 0 ", "pagina 1/2  automatisch (F4)"},
        {"9 s later the page stays", at(11, 0, 10), "", "Team 0 ", "pagina 1/2  automatisch (F4)"},
        {"10 s after F4 the next page", at(11, 0, 11), "", "Team 10", "pagina 2/2  automatisch (F4)"},
        {"and then page 1 again", at(11, 0, 21), "", "Team 0 ", "pagina 1/2  automatisch (F4)"},
        {"a lap on page 2 shows page 2 at once", at(11, 0, 25), "o", "Team 10", "pagina 2/2  automatisch (F4)"},
        {"the rotation resumes from that key", at(11, 0, 34), "", "Team 10", "pagina 2/2  automatisch (F4)"},
        {"10 s after the key", at(11, 0, 35), "", "Team 0 ", "pagina 1/2  automatisch (F4)"},
        {"a lap on the page shown keeps it", at(11, 0, 36), "a", "Team 0 ", "pagina 1/2  automatisch (F4)"},
        {"F2 chooses page 2 and ends automatic paging", at(11, 0, 40), F2, "Team 10", "pagina 2/2"},
        {"no turn after F2", at(11, 1, 40), "", "Team 10", "pagina 2/2"},
        {"a lap on page 1 does not turn the page without F4", at(11, 1, 41), "b", "Team 10", "pagina 2/2"},
        {"F4 again, then F4 off", at(11, 1, 42), F4 + F4, "Team 10", "pagina 2/2"},
        {"no turn after F4 off", at(11, 2, 42), "", "Team 10", "pagina 2/2"},
        {"F3 shows the empty page 3", at(11, 2, 43), F3, "       ", "pagina 3 (leeg)"},
        {"F4 there leaves the empty page at once", at(11, 2, 44), F4, "Team 0 ", "pagina 1/2  automatisch (F4)"},
        {"and the rotation goes on from page 1", at(11, 2, 54), "", "Team 10", "pagina 2/2  automatisch (F4)"},
        {"F4 off", at(11, 2, 55), F4, "Team 10", "pagina 2/2"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        press(step.time, step.keys);
        // These passes run at the step's own time, so a page that turned in press() does not turn
        // again before it is read.
        settle();
        // Seven characters are what it takes to tell "Team 0 " from "Team 10".
        EXPECT_EQ(rows()[1].substr(0, 7), step.row1);
        EXPECT_STREQ(fakeShownPicture.status, step.status);
    }
}

TEST_F(Scoreboard, F4WithTenGroupsOrFewerChangesNothing) {
    start(AfterFiveLaps, at(10, 34, 0));
    press(at(10, 34, 1), std::string("\0\x3e", 2));
    // Well over ten seconds after F4, the only page must still show, and the status must not speak
    // of automatic paging.
    press(at(10, 35, 0), "");
    settle();
    EXPECT_EQ(rows()[1], "Blue Team                003 612 701 660");
    EXPECT_STREQ(fakeShownPicture.status, "pagina 1/1");
}

TEST_F(Scoreboard, F10PrintsTheStandings) {
    start(AfterFiveLaps, at(10, 33, 12));
    // start() does not reset the job counter, so the test looks at the difference.
    int jobs = capturedJobs;
    press(at(10, 34, 0), F10);
    EXPECT_EQ(capturedJobs, jobs + 1);
    EXPECT_NE(capturedJob.find("Blue Team"), std::string::npos);
    EXPECT_EQ(standings(), AfterFiveLaps) << "printing saves nothing";
}

// The operator's lines in the picture of the very pass that handled the keys.
TEST_F(Scoreboard, TheOperatorsLinesSayWhatEachKeyDidWithinOnePass) {
    start(AfterFiveLaps, at(10, 33, 12));
    const std::string F9 = std::string("\0\x43", 2);
    // The lap at 10:40:00 is race second 2388 and takes 2388 - 1357 = 1031 s, or 17:11. F1 and F2
    // write no line of their own, so the correction line stays in view below the lap taken back,
    // and the line about z is still the newest after F2.
    struct Step {
        const char* what;
        int time;
        std::string keys;
        std::vector<std::string> newest;  // the picture's lines from the newest
        const char* status;
    } steps[] = {
        {"a key inside the guard", at(10, 33, 20), "b", {"Blue Team: genegeerd, 8 s na vorige"}, "pagina 1/1"},
        {"a lap with its time", at(10, 40, 0), "a",
         {"Red Runners: ronde 3 in 17:11", "Blue Team: genegeerd, 8 s na vorige"}, "pagina 1/1"},
        {"Caps Lock on", at(10, 40, 1), "A", {"A is geen team; bedoel je a?", "(Caps Lock of Shift)"}, "pagina 1/1"},
        {"correction armed", at(10, 40, 2), "-", {"correctie: druk de toets van het team"}, "pagina 1/1"},
        {"a page key between, then the lap taken back", at(10, 40, 3), F1 + "a",
         {"Red Runners: ronde 3 geschrapt (17:11)", "correctie: druk de toets van het team"}, "pagina 1/1"},
        {"a key no group has", at(10, 40, 4), "z", {"geen team op toets z"}, "pagina 1/1"},
        {"F2 shows the empty page", at(10, 40, 5), F2, {"geen team op toets z"}, "pagina 2 (leeg)"},
        {"F10 prints", at(10, 40, 6), F1 + F10, {"afgedrukt", "F10: afdruk gestart"}, "pagina 1/1"},
        {"F9 on a machine without sound", at(10, 40, 7), F9, {"F9: geen geluid op deze computer"},
         "pagina 1/1  geluid uit"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        int passes = fakePassesShown;
        // No settle() follows, because a further pass without news would clear feedbackChanged
        // before it is checked.
        press(step.time, step.keys);
        ASSERT_EQ(fakePassesShown, passes + 1);
        // This holds for F2 as well, where the status changes but no line is added.
        EXPECT_TRUE(fakeShownPicture.feedbackChanged);
        for (size_t i = 0; i < step.newest.size(); i++) {
            EXPECT_EQ(fakeShownPicture.feedback[i].text, step.newest[i]);
            // Age 0 is the newest line, and the age goes up by one with each older line.
            EXPECT_EQ(fakeShownPicture.feedback[i].age, i);
        }
        EXPECT_STREQ(fakeShownPicture.status, step.status);
    }
    // Above it stand the line of F9 and the two lines of F10.
    EXPECT_EQ(fakeShownPicture.feedback[3].text, std::string("geen team op toets z")) << "four lines, oldest last";
    runPass();
    EXPECT_FALSE(fakeShownPicture.feedbackChanged) << "a pass without news";

    capturePrinterPresent = false;
    press(at(10, 41, 0), F10);
    EXPECT_EQ(fakeShownPicture.feedback[0].text, std::string("F10: geen printer, niets afgedrukt"));
}

TEST_F(Scoreboard, ThePictureIsTheBoardAsItShows) {
    start(AfterFiveLaps, at(10, 33, 12));
    // The picture points at the frame buffer itself, not at a copy of it.
    EXPECT_EQ(fakeShownPicture.frame, &(*frameBuffer)[0][0]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fakeShownPicture.chars[1]), 9), "Blue Team");
    // Colour 10 is the one boardColors() writes as the letter a, the colour of the names.
    EXPECT_EQ(fakeShownPicture.colors[1][0], 10);
    // Red Runners' third lap comes at 2388, after Blue Team's at 1980, so the tie at 3 laps leaves
    // both teams in their rows.
    press(at(10, 40, 0), "a");
    EXPECT_TRUE(fakeShownPicture.changed);
    // Halfway through the roll the new figures show.
    for (int i = 0; i < RollPhases / 2; i++) runPass();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fakeShownPicture.chars[1]) + 25, 3), "003");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fakeShownPicture.chars[2]), 11), "Red Runners");
    settle();
    runPass();
    EXPECT_FALSE(fakeShownPicture.changed) << "a board at rest changes no pixel";
}

// A refused start-up ends the process with the message and its status, and
// leaves the file as it was.
struct RefusedCase {
    std::string file;  // empty: no standings file
    int status;
    const char* message;
};

TEST(ScoreboardDeathTest, ARefusedStartUpEndsWithItsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string tooMany = "0%\n";
    // The loop includes MaxGroups itself, which makes one group too many.
    for (int i = 0; i <= MaxGroups; i++) tooMany += "x%N%0%99999%0%0%\n";
    // EXPECT_EXIT looks for the message as a pattern in the child's error output, so it need not
    // be the whole of it. The laps field 1x is refused although it begins with a digit.
    const RefusedCase cases[] = {
        {"", ExitCannotOpen, "Couldnt open kavrol.dat file"},
        {"0%\na%Red%1x%0%0%0%\n", ExitNotANumber, "kavrol.dat regel 2: ronden is geen getal"},
        {tooMany, ExitTooManyGroups, "Te veel groepen"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.message);
        TestDirectory directory;
        if (!c.file.empty()) writeFileBytes(StandingsFileName, c.file);
        EXPECT_EXIT(startUp(), ::testing::ExitedWithCode(c.status), c.message);
        // readFileBytes() answers <missing> for a file that is not there, which tells it apart
        // from an empty one.
        EXPECT_EQ(readFileBytes(StandingsFileName), c.file.empty() ? "<missing>" : c.file);
        // Neither a journal, a backup nor a socket may appear when the standings are refused.
        EXPECT_EQ(directoryListing(), c.file.empty() ? "" : "kavrol.dat");
    }
}

// The journal's lines, without their LFs.
std::vector<std::string> journalLines() {
    std::vector<std::string> lines;
    std::string text = readFileBytes("kavrol.log");
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        // A last line without its line feed is taken up to the end of the text; from then passes
        // the size and the loop ends.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// Every orderly end (the break key, a close, the end of input, SIGTERM,
// SIGHUP) leaves the same way: the keys before it count, none after it is
// read, the journal's last line is `close`, and the status is the end's.
struct EndCase {
    const char* what;
    int status;
};

TEST(ScoreboardDeathTest, AnOrderlyEndClosesTheJournal) {
    // Forked where it stands, so the child works in this test's directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    // A signal gives 128 plus its number: 130 for SIGINT (2), 143 for SIGTERM (15) and 129 for
    // SIGHUP (1).
    const EndCase cases[] = {
        {"the break key", 130}, {"a closed window or the end of input", 0}, {"SIGTERM", 143}, {"SIGHUP", 129}};
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestDirectory directory;
        writeFileBytes(StandingsFileName, AfterFiveLaps);
        // Clock, grid and key script are set up in the parent, because the forked child begins
        // with a copy of its memory. start() is not used, as runScoreboard() has to do the
        // start-up inside the child.
        fakeTimeOfDay = at(10, 40, 0);
        clearKeyScript();
        clearGrid();
        currentPage = 0;
        feedKeys("b", 1);
        feedEnd(c.status);
        feedKeys("a", 1);  // after the end: never read
        EXPECT_EXIT(runScoreboard(), ::testing::ExitedWithCode(c.status), "");
        // The b counts at 2388, 408 s after 1980, and becomes the fastest lap. Red Runners still
        // have 2 laps, which shows that the a after the end was not read.
        EXPECT_EQ(readFileBytes(StandingsFileName),
                  "36012%\nb%Blue Team%4%408%701%2388%\na%Red Runners%2%655%702%1357%\n");
        std::vector<std::string> journal = journalLines();
        ASSERT_GE(journal.size(), 3u);
        // The first 24 characters are the time stamp. The record holds key b as hexadecimal 62,
        // the new count 4 and the lap's 408 s.
        EXPECT_EQ(journal[journal.size() - 2].substr(24), "\t2388\tlap\t62\t4\t408\t1");
        EXPECT_EQ(journal.back(), "2026-12-20T10:40:00.000Z\t2388\tclose\t--");
        EXPECT_EQ(readFileBytes("kavrol.log").back(), '\n');
    }
}

TEST_F(Scoreboard, TheBellIsCarriedToTheFrontEnd) {
    start(AfterFiveLaps, at(10, 33, 12));
    // No pass runs between the two calls, so each ringBell() must reach the front end by itself,
    // and two in a row must not merge into one.
    int rung = fakeBellsRung;
    ringBell();
    ringBell();
    EXPECT_EQ(fakeBellsRung, rung + 2);
}

// F9 silences the terminal's bell as well as the tones.
TEST_F(Scoreboard, F9SilencesTheBell) {
    start(AfterFiveLaps, at(10, 33, 12));
    const std::string F9 = std::string("\0\x43", 2);
    // F9 takes effect before the z that follows it in the same pass. The last step expects exactly
    // one bell, so turning the sound back on must not ring by itself.
    const struct {
        const char* what;
        std::string keys;
        int bells;
    } steps[] = {
        {"a key no group has rings", "z", 1},
        {"after F9 it does not", F9 + "z", 0},
        {"a second F9 brings the bell back", F9 + "z", 1},
    };
    int time = at(10, 34, 0);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        int rung = fakeBellsRung;
        press(time++, step.keys);
        EXPECT_EQ(fakeBellsRung, rung + step.bells);
    }
}

}  // namespace

namespace {

std::vector<std::string> operatorLines() {
    std::vector<std::string> texts;
    // Index 0 is the newest line, and only the first count entries are in use.
    for (int i = 0; i < feedbackTable.count; i++) texts.push_back(feedbackTable.lines[i].text);
    return texts;
}

}  // namespace

TEST_F(Scoreboard, F5WrongKeyRightKeyMovesTheLapAtItsOwnInstant) {
    // The press at 10:10:00 is race second 600. The two keys after F5 name the wrong and the right
    // team and count no laps themselves. Hotel gets the lap at 600, not at 622 when h is pressed,
    // and Juliet goes back to 99999 and zeros, as before its first lap.
    start("36000%\nj%Juliet%0%99999%0%0%\nh%Hotel%0%99999%0%0%\n", at(10, 0, 30));
    press(at(10, 10, 0), "j");  // Hotel crossed: the operator pressed j
    const std::string F5 = std::string("\0\x3f", 2);
    press(at(10, 10, 20), F5);
    // A message of two lines has its first half at index 0 and its second at index 1, so the pair
    // reads downwards.
    EXPECT_EQ(operatorLines()[0], "F5: ronde verplaatsen;");
    EXPECT_EQ(operatorLines()[1], "druk de toets die je drukte");
    press(at(10, 10, 21), "j");
    EXPECT_EQ(operatorLines()[0], "Juliet: ronde van 10:10:00;");
    EXPECT_EQ(operatorLines()[1], "druk de goede toets");
    press(at(10, 10, 22), "h");
    EXPECT_EQ(operatorLines()[0], "jury: ronde van Juliet naar Hotel");
    EXPECT_EQ(standings(), "36000%\nh%Hotel%1%600%600%600%\nj%Juliet%0%99999%0%0%\n");
    // The next lap of Hotel is timed from the moved one; Esc leaves F5 as it came.
    press(at(10, 20, 0), "h");
    press(at(10, 20, 30), F5 + "\x1b");
    EXPECT_EQ(operatorLines()[0], "verplaatsen geannuleerd");
    EXPECT_EQ(standings(), "36000%\nh%Hotel%2%600%600%1200%\nj%Juliet%0%99999%0%0%\n");
}

TEST_F(Scoreboard, ADecisionThroughTheSocketIsMadeWithinAPassWhileKeysCount) {
    start("36000%\na%Alfa%0%99999%0%0%\nb%Bravo%0%99999%0%0%\n", at(10, 0, 30));
    press(at(10, 10, 0), "a");
    fakeTimeOfDay = at(10, 15, 0);
    // Bravo's key has its pass before the request is sent: a pass serves the
    // socket before the keys, so a request already waiting would come first.
    feedKeys("b", 1);
    runPass();
    // lapboard-admin's request, from another thread: the board is one thread and answers in a pass.
    std::string request = "{\"decision\":\"2026-12-20T10:15:00.000Z\\t900\\tjury\\t--\\t1\\tadjust\\tjury\\tafgesneden\\t2\\t-1\"}";
    char reply[4096] = {};
    std::atomic<JuryCall> call{JuryCall::Failed};
    std::atomic<bool> returned{false};
    // The passes go on until the call returns; its own time limit bounds the wait.
    std::thread admin([&] {
        // The result is stored before returned is set, so it is there once the loop below sees
        // true. The reply is a plain array and is read here only after join().
        call = callJuryBoard(request.c_str(), reply, sizeof reply, 30000);
        returned = true;
    });
    while (!returned) {
        runPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Joined before the ASSERT, since a failed one leaves the test, and destroying a thread that
    // is still joinable ends the whole program.
    admin.join();
    ASSERT_EQ(call, JuryCall::Answered);
    EXPECT_NE(std::string(reply).find("\"ok\":true"), std::string::npos) << reply;
    EXPECT_EQ(operatorLines()[0], "jury: straf -1 ronde voor Bravo");
    EXPECT_EQ(operatorLines()[1], "Bravo: ronde 1 in 15:00") << "the key of the pass before counted";
    // The penalty lowers Bravo's count from 1 to 0 but leaves its lap times and its mark of 900.
    EXPECT_EQ(standings(), "36000%\na%Alfa%1%600%600%600%\nb%Bravo%0%900%900%900%\n");
    // A request that is no decision changes nothing and says so.
    call = JuryCall::Failed;
    // It must be false again before the second thread starts, or the loop would run no pass and
    // the request would find nobody to answer it.
    returned = false;
    std::thread bad([&] {
        call = callJuryBoard("{\"decision\":\"kapot\"}", reply, sizeof reply, 30000);
        returned = true;
    });
    while (!returned) {
        runPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    bad.join();
    EXPECT_NE(std::string(reply).find("onleesbaar"), std::string::npos) << reply;
}

namespace {

// lapboard-admin's request from another thread, the board's passes run until
// the call returns; the reply's text.
std::string askBoard(const std::string& request) {
    static char reply[4096];
    // Cleared for each call, so the previous answer cannot pass for this one when a call brings
    // none. The caller gets a string of its own, which the next call does not touch.
    std::memset(reply, 0, sizeof reply);
    std::atomic<bool> returned{false};
    std::thread admin([&] {
        callJuryBoard(request.c_str(), reply, sizeof reply, 30000);
        returned = true;
    });
    while (!returned) {
        runPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    admin.join();
    return reply;
}

}  // namespace

TEST_F(Scoreboard, ADecisionThroughTheSocketAfterTheFinishClosedNeedsForce) {
    start("36000%\na%Alfa%0%99999%0%0%\nb%Bravo%0%99999%0%0%\n", at(10, 0, 30));
    press(at(10, 10, 0), "b");
    fakeTimeOfDay = at(23, 30, 0);  // the finish closed at 23:00
    // 23:30:00 is 84600 s of the day, and less the start at 36000 that is race second 48600. The
    // braces are added at each call, so the same decision can go out with and without force.
    const std::string penalty =
        "\"decision\":\"2026-12-20T23:30:00.000Z\\t48600\\tjury\\t--\\t1\\tadjust\\tjury\\tafgesneden\\t2\\t-1\"";
    std::string refused = askBoard("{" + penalty + "}");
    EXPECT_NE(refused.find("\"ok\":false"), std::string::npos) << refused;
    EXPECT_NE(refused.find("de race is afgelopen; voeg --force toe om de beslissing toch vast te leggen"), std::string::npos) << refused;
    EXPECT_EQ(standings(), "36000%\nb%Bravo%1%600%600%600%\na%Alfa%0%99999%0%0%\n") << "nothing decided";
    std::string notForced = askBoard("{" + penalty + ",\"force\":\"ja\"}");
    EXPECT_NE(notForced.find("\"ok\":false"), std::string::npos) << "a force that is no boolean forces nothing";
    std::string forced = askBoard("{" + penalty + ",\"force\":true}");
    EXPECT_NE(forced.find("\"ok\":true"), std::string::npos) << forced;
    // Only now does Bravo lose its lap. Both teams are at 0 laps, and Alfa's mark of 0 puts it
    // ahead of Bravo's 600.
    EXPECT_EQ(standings(), "36000%\na%Alfa%0%99999%0%0%\nb%Bravo%0%600%600%600%\n");
}

namespace {

bool said(const std::vector<std::string>& lines, const std::string& line) {
    // The line must match as a whole but may stand anywhere, so a test need not know which other
    // lines came after it.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST_F(Scoreboard, F5StillMovesTenSecondsAfterItsLastStep) {
    const std::string F5 = std::string("\0\x3f", 2);
    start("36000%\nj%Juliet%0%99999%0%0%\nh%Hotel%0%99999%0%0%\n", at(10, 0, 30));
    press(at(10, 10, 0), "j");
    // The ten seconds run from this press, the last step before the right team's key, so at
    // 10:10:30 the h still moves the lap.
    press(at(10, 10, 20), F5 + "j");
    press(at(10, 10, 30), "h");
    std::vector<std::string> lines = operatorLines();
    EXPECT_TRUE(said(lines, "jury: ronde van Juliet naar Hotel")) << ::testing::PrintToString(lines);
    EXPECT_EQ(standings(), "36000%\nh%Hotel%1%600%600%600%\nj%Juliet%0%99999%0%0%\n");
}

TEST_F(Scoreboard, F5LapsesAfterTenSecondsAndTheKeyIsALapOfItsOwn) {
    const std::string F5 = std::string("\0\x3f", 2);
    start("36000%\nj%Juliet%0%99999%0%0%\nh%Hotel%0%99999%0%0%\n", at(10, 0, 30));
    press(at(10, 10, 0), "j");
    press(at(10, 10, 20), F5 + "j");
    // Eleven seconds after the last step the move is dropped, and h counts as Hotel's own lap at
    // race second 631. Juliet keeps its one lap, as the j behind F5 only chose it.
    press(at(10, 10, 31), "h");
    std::vector<std::string> lines = operatorLines();
    EXPECT_TRUE(said(lines, "verplaatsen verlopen")) << ::testing::PrintToString(lines);
    EXPECT_EQ(standings(), "36000%\nj%Juliet%1%600%600%600%\nh%Hotel%1%631%631%631%\n");
}

// The finish closes one hour after the end, at 13:00'00 of race time: from
// the next second every team's figures are white, with no key pressed.
TEST_F(Scoreboard, TheFinishClosingTurnsEveryTeamWhiteTheSecondAfterThirteenHours) {
    // With the start at 36000 the end is at 22:00:00 and the close at 23:00:00. The file lists Red
    // Runners first, but Blue Team has more laps and shows in row 1, with Red Runners in row 2.
    start("36000%\na%Red Runners%71%600%650%42600%\nb%Blue Team%72%320%650%43320%\n", at(22, 59, 0));
    const struct {
        const char* what;
        int time;
        const char* redColours;  // Red Runners' last lap is not in; Blue Team's is
    } steps[] = {
        {"a minute before the close", at(22, 59, 0), "bbb.bbb.bbb.bbb"},
        {"at 13:00'00 the finish is still open", at(23, 0, 0), "bbb.bbb.bbb.bbb"},
        {"a second later it has closed", at(23, 0, 1), "fff.fff.fff.fff"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        fakeTimeOfDay = step.time;
        settle();
        Board colours;
        readBoard(colours);
        std::string shades = boardColors(colours);
        EXPECT_EQ(shades.substr(2 * 41 + 25, 15), step.redColours);
        // Blue Team's mark of 43320 is already past the end at 43200, so its figures are white
        // from the first step.
        EXPECT_EQ(shades.substr(41 + 25, 15), "fff.fff.fff.fff");
    }
}

namespace {

// A restart on a kavrol.dat a power cut emptied, with the journal beside it:
// the board shows the race it counted, the file is its picture again, and
// the operator's line says what happened.
TEST_F(Scoreboard, AnEmptiedStandingsFileIsRebuiltFromTheJournalAndSaid) {
    start(AfterFiveLaps, at(10, 33, 12));
    press(at(10, 40, 0), "a");
    settle();
    std::string counted = readFileBytes(StandingsFileName);
    // Makes sure the lap at 10:40:00 reached the file; otherwise a rebuild that lost it would pass
    // the comparison below.
    ASSERT_NE(counted, AfterFiveLaps);
    // Overwrites kavrol.dat with nothing in the same directory and starts again, while kavrol.log
    // stays as the first run left it.
    start("", at(10, 41, 0));
    // The five laps the file began with were not keyed in this run, so the journal must give back
    // that beginning as well as the lap added to it.
    EXPECT_EQ(readFileBytes(StandingsFileName), counted);
    std::vector<std::string> lines = operatorLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0] + " " + lines[1], "kavrol.dat was leeg: opnieuw opgebouwd uit kavrol.log");
    // 10:50:00 is race second 2988, and 2988 - 1980 = 1008 s, or 16:48, so Blue Team's mark came
    // back along with its 3 laps.
    press(at(10, 50, 0), "b");
    EXPECT_EQ(operatorLines()[0], "Blue Team: ronde 4 in 16:48") << "it counts on";
}

}  // namespace
