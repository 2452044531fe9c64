// The board as a spectator sees it: race states drawn, rolled to rest, and
// read back from the frame buffer as text and colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/board_readback.h"
#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "display/video_setup.h"
#include "race/race_preparation.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

// Fills the race's global state by hand, draws the board, lets it come to rest and compares the
// frame buffer, read back as text and colour letters, with the rows expected. A test calls
// setGroups() and setClock(), then the drawing functions, then settle(), and then text() or
// colors(). settle() has to come before reading, because a changed cell rolls to its new
// character. A row reads back as 41 characters with its line feed, so row r, column c is at r * 41
// + c; row 0 is the header, rows 1 to 10 hold the teams and row 11 the clock.
struct TestGroup {
    const char* name;
    int32_t laps, fastest, slowest, mark;
};

void setGroups(const std::vector<TestGroup>& groups) {
    // This is the index of the last group, not a count: two groups give 1. Entries past it keep
    // what an earlier call put there.
    groupTable.lastGroup = static_cast<int>(groups.size()) - 1;
    for (size_t i = 0; i < groups.size(); i++) {
        Group& g = groupTable.groups[i];
        // Group takes slowest before fastest, the other way round from TestGroup. The key can be
        // 'a' throughout, since no key is pressed in these tests.
        g = Group{groups[i].slowest, groups[i].fastest, groups[i].laps, 'a', groups[i].mark, {}};
        setGroupName(g, groups[i].name);
    }
}

// The clock at `raceSeconds` of real race time, held at the end as updateClock() holds it.
void setClock(int32_t raceSeconds) {
    raceClock.raceSeconds = raceSeconds;
    // Before the start elapsed is negative too, so remaining rises above RaceLength: at -3723 it
    // is 46923. The board is still expected to show 12:00'00" then.
    raceClock.elapsed = raceSeconds > RaceLength ? RaceLength : raceSeconds;
    raceClock.remaining = RaceLength - raceClock.elapsed;
}

// The grid, page and save flag are globals that outlive a test, so SetUp() puts them back. It
// leaves the group table alone: a test that looks at team rows calls setGroups() first.
struct ScoreboardLayout : ::testing::Test {
    void SetUp() override {
        setUpVideo();
        clearGrid();
        currentPage = 0;
        saveState.lastSaveFailed = false;
        setClock(0);
    }
    void drawAll() {
        drawStandingsPage();
        drawLabels();
        drawClock();
    }
    bool atRest() {
        for (const auto& row : cellGrid.cells)
            for (const Cell& c : row)
                if (c.phase != 0) return false;
        return true;
    }
    void settle() {
        // RollPhases refreshes take a rolling cell through to phase 0. A failed assertion leaves
        // only this helper, not the test that called it.
        for (int i = 0; i < RollPhases; i++) refreshGrid();
        ASSERT_TRUE(atRest());
    }
    std::string text() {
        Board board;
        readBoard(board);
        return boardText(board);
    }
    std::string colors() {
        Board board;
        readBoard(board);
        return boardColors(board);
    }
};

const std::string Header = "                         ### min max gem\n";
const std::string Empty = std::string(40, ' ') + "\n";
std::string emptyRows(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += Empty;
    return s;
}

std::string blankColorRows(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += std::string(40, '.') + "\n";
    return s;
}

TEST_F(ScoreboardLayout, TheRaceExampleOnPageZero) {
    // The average is the mark divided by the laps, rounded down: 1980 / 3 = 660 and 1357 / 2 =
    // 678.
    setGroups({{"Blue Team", 3, 612, 701, 1980}, {"Red Runners", 2, 655, 702, 1357}});
    setClock(3 * 3600 + 25 * 60 + 17);
    drawAll();
    settle();
    EXPECT_EQ(text(), Header +
                          "Blue Team                003 612 701 660\n"
                          "Red Runners              002 655 702 678\n" +
                          emptyRows(8) +
                          " 03:25'17\"                     08:34'43\"\n");
    EXPECT_EQ(colors(),
              ".........................ddd.ddd.ddd.ddd\n"
              "aaaa.aaaa................bbb.bbb.bbb.bbb\n"
              "aaa.aaaaaaa..............bbb.bbb.bbb.bbb\n" +
                  blankColorRows(8) +
                  ".eeeeeeeee.....................eeeeeeeee\n");
}

TEST_F(ScoreboardLayout, ARedrawOfAnUnchangedPageStartsNoRoll) {
    setGroups({{"A name long enough to run under figures", 12, 1234, 1500, 9000}, {"Short", 0, 99999, 0, 0}});
    drawAll();
    settle();
    // No settle() follows: a cell given what it already shows must stay at phase 0, or each redraw
    // would set the board rolling. The long name would show it if name and figures were drawn over
    // each other.
    drawAll();
    EXPECT_TRUE(atRest());
}

// A name stops at its field, whatever the file holds: nothing of it stands
// between the figures or in a field not drawn, and column 24 stays blank.
TEST_F(ScoreboardLayout, ALongNameIsCutAtItsFieldAndLeavesTheFiguresAlone) {
    setGroups({{"Athletiekvereniging De Snelle Hazen Oost!", 7, 1234, 99, 5000},
               {"Zevenentwintig tekens lang", 1, 99999, 0, 0},
               {"Vierentwintig tekens nu!", 2, 99999, 0, 0},
               {"Studentenroeivereniging S097 110s558g446", 3, 99999, 0, 0}});
    drawAll();
    settle();
    // Skips the header and takes four rows. In the first, 1234 s shows as 20' and 5000 / 7 as 714;
    // a fastest of 99999 with slowest and mark 0 leaves those fields blank.
    std::string rows = text().substr(41, 4 * 41);
    EXPECT_EQ(rows,
              "Athletiekvereniging De S 007 20' 099 714\n"
              "Zevenentwintig tekens la 001            \n"
              "Vierentwintig tekens nu! 002            \n"
              "Studentenroeivereniging  003            \n");
}

TEST_F(ScoreboardLayout, APageBeyondTheLastGroupIsBlankButHeaderAndClockStay) {
    setGroups({{"Blue Team", 3, 612, 701, 1980}});
    drawAll();
    settle();
    currentPage = 1;
    // Only the standings are redrawn, so the header and clock must survive from drawAll() while
    // Blue Team's row rolls to blank.
    drawStandingsPage();
    settle();
    EXPECT_EQ(text(), Header + emptyRows(10) + " 00:00'00\"                     12:00'00\"\n");
}

TEST_F(ScoreboardLayout, TheFrozenClockAfterTwelveHours) {
    setClock(RaceLength);
    drawAll();
    settle();
    EXPECT_EQ(text().substr(11 * 41), " 12:00'00\"                     00:00'00\"\n");
}

TEST_F(ScoreboardLayout, ACountdownBeforeTheStart) {
    setClock(-(1 * 3600 + 2 * 60 + 3));
    drawAll();
    settle();
    EXPECT_EQ(text().substr(11 * 41), "-01:02'03\"                     12:00'00\"\n");
    EXPECT_EQ(text().substr(0, 41), " nog niet gestart        ### min max gem\n");
    setClock(5);
    // drawClock() alone has to take the notice out of the header row once the race has started.
    drawClock();
    settle();
    EXPECT_EQ(text().substr(11 * 41), " 00:00'05\"                     11:59'55\"\n");
    EXPECT_EQ(text().substr(0, 41), "                         ### min max gem\n");
}

// After the end a team whose last lap is in shows its figures in white
// (f), the others in cyan (b), until the finish closes and all are in.
TEST_F(ScoreboardLayout, AfterTheEndATeamWhoseLastLapIsInShowsItsFiguresInWhite) {
    // The first team's mark, 43250, lies past the end at 43200 in all the cases, yet its figures
    // turn white only when the clock has passed the end too. The others follow one second after
    // the finish's last open second, RaceLength + 3600.
    setGroups({{"In", 40, 600, 700, 43250}, {"Still out", 39, 600, 700, 43100}, {"No laps", 0, 99999, 0, 0}});
    const struct {
        int32_t raceSeconds;
        const char* figures;  // the colours of columns 25 to 39 of rows 1, 2 and 3
    } cases[] = {
        {43000, "bbb.bbb.bbb.bbb bbb.bbb.bbb.bbb bbb............"},
        {43200, "bbb.bbb.bbb.bbb bbb.bbb.bbb.bbb bbb............"},
        {43300, "fff.fff.fff.fff bbb.bbb.bbb.bbb bbb............"},
        {RaceLength + 3600, "fff.fff.fff.fff bbb.bbb.bbb.bbb bbb............"},
        {RaceLength + 3601, "fff.fff.fff.fff fff.fff.fff.fff fff............"},
    };
    for (const auto& c : cases) {
        setClock(c.raceSeconds);
        drawAll();
        settle();
        std::string shown = colors();
        EXPECT_EQ(shown.substr(41 + 25, 15) + " " + shown.substr(2 * 41 + 25, 15) + " " + shown.substr(3 * 41 + 25, 15),
                  c.figures)
            << c.raceSeconds;
        EXPECT_EQ(text().substr(41, 41), "In                       040 600 700 18'\n") << c.raceSeconds;
    }
}

TEST_F(ScoreboardLayout, FiguresZeroLapAverageAndNegativeCounts) {
    // No laps but a mark gives ---, as there is nothing to divide by; a mark of 0 leaves the field
    // blank. 300 / -2 is -150, and three places keep its sign and last two digits.
    setGroups({{"Slow", 1, 1234, 1234, 1234},
               {"Taken back", 0, 600, 600, 600},
               {"Over-corrected", -2, 99999, 0, 300},
               {"Fresh", 0, 99999, 0, 0}});
    drawAll();
    settle();
    EXPECT_EQ(text().substr(41, 4 * 41),
              "Slow                     001 20' 20' 20'\n"
              "Taken back               000 600 600 ---\n"
              "Over-corrected           -02         -50\n"
              "Fresh                    000            \n");
    EXPECT_EQ(colors().substr(2 * 41 + 37, 3), "bbb");
}

TEST_F(ScoreboardLayout, AReSortPutsAShortNameWhereALongOneStoodWithNothingLeftOver) {
    setGroups({{"The Very Long Team Name", 5, 600, 700, 3000}, {"Ab", 4, 99999, 0, 0}});
    drawAll();
    settle();
    // The teams swap rows on a grid that is not cleared, so the short name must blank the tail of
    // the long one.
    setGroups({{"Ab", 6, 99999, 0, 0}, {"The Very Long Team Name", 5, 600, 700, 3000}});
    drawStandingsPage();
    settle();
    EXPECT_EQ(text().substr(41, 2 * 41),
              "Ab                       006            \n"
              "The Very Long Team Name  005 600 700 600\n");
}

TEST_F(ScoreboardLayout, TheSaveFailureMarkComesAndGoes) {
    setGroups({{"Blue Team", 3, 612, 701, 1980}});
    drawAll();
    settle();
    saveState.lastSaveFailed = true;
    drawStandingsPage();
    settle();
    EXPECT_EQ(text().substr(0, 41), "!                        ### min max gem\n");
    EXPECT_EQ(colors().substr(0, 1), "c");
    saveState.lastSaveFailed = false;
    drawStandingsPage();
    settle();
    EXPECT_EQ(text().substr(0, 41), Header);
}

TEST_F(ScoreboardLayout, TimesOfFourDigitsAndMoreShowMinutesOrHoursAndCountsTheirLastDigits) {
    struct FigureCase {
        int32_t laps, fastest, slowest, mark;
        const char* figures;  // columns 25 to 39
    };
    // Seconds show up to 999, whole minutes up to 99' (5999 s), whole hours up to 99h (359999 s),
    // and *** beyond. Units round down, so 7199 s is 1h. The average is taken in seconds first:
    // 7000 / 4 = 1750 s, shown as 29'.
    const FigureCase cases[] = {
        {1, 999, 999, 999, "001 999 999 999"},
        {1, 1000, 1000, 1000, "001 16' 16' 16'"},
        {1, 1158, 1158, 1158, "001 19' 19' 19'"},
        {2, 540, 1158, 1698, "002 540 19' 849"},  // max above min, as it is
        {1, 5999, 5999, 5999, "001 99' 99' 99'"},
        {1, 6000, 7199, 7200, "001  1h  1h  2h"},
        {1, 35999, 36000, 43200, "001  9h 10h 12h"},
        {1, 359999, 360000, 2147483647, "001 99h *** ***"},
        {1234, 600, 700, 1234 * 650, "234 600 700 650"},  // a count keeps its last digits
        {4, 1500, 2000, 7000, "004 25' 33' 29'"},          // the average is a time too
    };
    for (const FigureCase& c : cases) {
        setGroups({{"Team", c.laps, c.fastest, c.slowest, c.mark}});
        drawStandingsPage();
        settle();
        EXPECT_EQ(text().substr(41 + 25, 15), c.figures) << c.fastest << " " << c.slowest << " " << c.mark;
    }
}

}  // namespace
