// The gap chart from plain arrays of lap marks: who leads when, how far each
// team is behind, and a colour of its own for each of thirty teams.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "admin/gap_chart.h"

namespace {

// Red leads, Blue passes it at 1500 s and then laps it; Green never counts.
const int32_t RedMarks[] = {600, 1200, 1800};
const int32_t BlueMarks[] = {700, 1300, 1500, 1700, 1900};
const ChartTeam Teams[] = {{"Red", RedMarks, 3}, {"Blue", BlueMarks, 5}, {"Green & <Co>", nullptr, 0}};

TEST(GapChart, TheGapIsTheLapsBehindWhoeverHasTheMostAtThatMoment) {
    const struct {
        int32_t at;
        int32_t red, blue, green;
    } cases[] = {
        {0, 0, 0, 0},    {599, 0, 0, 0},  {600, 0, 1, 1},  {700, 0, 0, 1},  {1200, 0, 1, 2}, {1300, 0, 0, 2},
        {1500, 1, 0, 3}, {1700, 2, 0, 4}, {1800, 1, 0, 4}, {1900, 2, 0, 5}, {43200, 2, 0, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gapAt(Teams, 3, 0, c.at), c.red) << c.at;
        EXPECT_EQ(gapAt(Teams, 3, 1, c.at), c.blue) << c.at;
        EXPECT_EQ(gapAt(Teams, 3, 2, c.at), c.green) << c.at;
    }
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
    return count;
}

TEST(GapChart, OneStepLineATeamEscapedAndInItsOwnColour) {
    std::string svg = gapChart(Teams, 3, 43200);
    EXPECT_EQ(occurrences(svg, "<path class=\"team\""), 3u);
    EXPECT_EQ(occurrences(svg, "<title>Green &amp; &lt;Co&gt;</title>"), 1u);
    EXPECT_EQ(occurrences(svg, "Green & <Co>"), 0u);
    // Red's line, at its own laps: level with the leader at 600 and 1200 s,
    // 1 lap down at 1800 s (Blue passed it), 2 at the end. Green has no lap:
    // a line from 0 to its gap at the end. The plot runs from y 12 (no gap)
    // to y 350 (the largest, Green's 5), and x 48 to 740 over 12 hours.
    EXPECT_NE(svg.find("d=\"M48.0 12.0 L57.6 12.0 L67.2 12.0 L76.8 79.6 L740.0 147.2\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("d=\"M48.0 12.0 L740.0 350.0\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("stroke=\"" + std::string(teamColour(1)) + "\""), std::string::npos);
}

TEST(GapChart, ThirtyTeamsGetThirtyDistinctColours) {
    std::set<std::string> colours;
    for (int i = 0; i < ChartColourCount; i++) colours.insert(teamColour(i));
    EXPECT_EQ(colours.size(), 30u);
    EXPECT_EQ(ChartColourCount, 30);
}

}  // namespace
