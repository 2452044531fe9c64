// The gap chart: step lines of laps behind the leader, in SVG.
#include "admin/gap_chart.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Turns each team's sorted lap marks into an SVG line chart with a legend. gapChart first settles
// the time range, then collects each team's points through gapAt, which counts marks with lapsBy,
// and only after that knows the largest gap. Both ranges go into one ChartScale, so the grid and
// the team lines are placed by the same chartX and chartY. A team's index decides its colour in
// the lines and in the legend. Nothing is kept between calls.
constexpr int ChartWidth = 760, ChartHeight = 380;
constexpr int ChartLeft = 48, ChartRight = 20, ChartTop = 12, ChartBottom = 30;

// Thirty colours that stay apart on white paper and on a screen: the first
// twelve as before, then darker, lighter and in-between hues.
const char* const Colours[ChartColourCount] = {
    "#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4", "#42d4f4", "#f032e6", "#9a6324", "#808000", "#000075",
    "#469990", "#e6a700", "#800000", "#000000", "#a9a9a9", "#8fbc1f", "#7b68ee", "#ff69b4", "#006400", "#ff4500",
    "#1e90ff", "#8b008b", "#2f4f4f", "#cd853f", "#00a86b", "#4b0082", "#c71585", "#b0a000", "#5c7cfa", "#a0522d",
};

// SVG needs a point as the decimal sign, and %f takes that sign from the C numeric locale, so this
// relies on a locale that writes a point.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Reads up to the terminating zero, so the name must not be null. Each input byte is looked at
// once, so the & of an inserted entity is not escaped again.
std::string escaped(const char* s) {
    std::string out;
    for (; *s; s++) {
        switch (*s) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += *s;
        }
    }
    return out;
}

// Race seconds across, laps behind down.
struct ChartScale {
    // Both are divisors below, so neither may be 0.
    int32_t lastSecond, largestGap;
};

// The margins leave a plot of 692 by 338 units.
constexpr double PlotWidth = ChartWidth - ChartLeft - ChartRight;
constexpr double PlotHeight = ChartHeight - ChartTop - ChartBottom;

// With lastSecond 7200, second 3600 lands at 48 + 692 * 3600 / 7200 = 394.
double chartX(const ChartScale& scale, int64_t seconds) {
    return ChartLeft + PlotWidth * static_cast<double>(seconds) / scale.lastSecond;
}

// SVG's y grows downwards, so gap 0 lies at the top (12) and the largest gap at the bottom (350)
// without turning the axis round.
double chartY(const ChartScale& scale, int64_t gap) {
    return ChartTop + PlotHeight * static_cast<double>(gap) / scale.largestGap;
}

// Counts the marks up to and including `at` by binary search, which needs them ascending. Marks
// 100, 200, 300 give 2 at second 200 and 1 at 199.
int32_t lapsBy(const ChartTeam& team, int32_t at) {
    return static_cast<int32_t>(std::upper_bound(team.lapMarks, team.lapMarks + team.lapCount, at) - team.lapMarks);
}

}  // namespace

// A negative index takes the first colour, because % would leave it negative and read before the
// table.
const char* teamColour(int index) { return Colours[(index < 0 ? 0 : index) % ChartColourCount]; }

// `team` must be a valid index. It takes part in the search for the leader itself, so the gap is
// never below 0.
int32_t gapAt(const ChartTeam* teams, int teamCount, int team, int32_t at) {
    int32_t leader = 0;
    for (int i = 0; i < teamCount; i++) leader = std::max(leader, lapsBy(teams[i], at));
    return leader - lapsBy(teams[team], at);
}

std::string gapChart(const ChartTeam* teams, int teamCount, int32_t raceLength) {
    // A last lap finished after the race length stretches the axis, so its point stays inside the
    // plot.
    int32_t lastSecond = raceLength;
    for (int i = 0; i < teamCount; i++)
        if (teams[i].lapCount > 0) lastSecond = std::max(lastSecond, teams[i].lapMarks[teams[i].lapCount - 1]);
    // Each team's gap as it crosses the line, as a lap chart reads it (a gap
    // taken between two crossings would flicker with every lap of the
    // leader), and its gap at the end of the chart.
    struct Point {
        int32_t at, gap;
    };
    std::vector<std::vector<Point>> lines(static_cast<size_t>(teamCount));
    // Starts at 1 so that chartY can divide while nobody is behind.
    int32_t largestGap = 1;
    for (int i = 0; i < teamCount; i++) {
        lines[i].push_back({0, 0});
        for (int l = 0; l < teams[i].lapCount; l++)
            lines[i].push_back({teams[i].lapMarks[l], gapAt(teams, teamCount, i, teams[i].lapMarks[l])});
        // Skipped when the last mark already lies at the chart's end, which would give the same
        // point twice.
        if (lines[i].back().at < lastSecond) lines[i].push_back({lastSecond, gapAt(teams, teamCount, i, lastSecond)});
        for (const Point& p : lines[i]) largestGap = std::max(largestGap, p.gap);
    }
    ChartScale scale{lastSecond, largestGap};

    std::string out = "<svg class=\"rondegrafiek\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(ChartWidth) + " " + std::to_string(ChartHeight) + "\" width=\"" +
                      std::to_string(ChartWidth) + "\" height=\"" + std::to_string(ChartHeight) +
                      "\" role=\"img\" aria-label=\"Achterstand op de leider in ronden, tegen racetijd\">\n";
    for (int hour = 0; hour * 3600 <= lastSecond; hour++) {
        std::string at = number(chartX(scale, hour * 3600));
        out += "<line class=\"raster\" x1=\"" + at + "\" y1=\"" + number(ChartTop) + "\" x2=\"" + at + "\" y2=\"" +
               number(ChartTop + PlotHeight) + "\"/><text x=\"" + at + "\" y=\"" +
               number(ChartHeight - ChartBottom + 16) + "\" text-anchor=\"middle\">" + std::to_string(hour) +
               "u</text>\n";
    }
    // A line per lap behind, or per five when the field spreads far.
    int32_t step = largestGap <= 12 ? 1 : largestGap <= 60 ? 5 : 10;
    // With a largest gap of 13 the step is 5, which draws lines at 0, 5 and 10.
    for (int32_t gap = 0; gap <= largestGap; gap += step)
        out += "<line class=\"raster\" x1=\"" + number(ChartLeft) + "\" y1=\"" + number(chartY(scale, gap)) + "\" x2=\"" +
               number(ChartLeft + PlotWidth) + "\" y2=\"" + number(chartY(scale, gap)) + "\"/><text x=\"" +
               number(ChartLeft - 6) + "\" y=\"" + number(chartY(scale, gap) + 4) + "\" text-anchor=\"end\">" +
               (gap == 0 ? std::string("0") : "-" + std::to_string(gap)) + "</text>\n";
    for (int i = 0; i < teamCount; i++) {
        std::string d = "M" + number(chartX(scale, 0)) + " " + number(chartY(scale, 0));
        // Point 0 is the start, already written as the M of the path.
        for (size_t p = 1; p < lines[i].size(); p++)
            d += " L" + number(chartX(scale, lines[i][p].at)) + " " + number(chartY(scale, lines[i][p].gap));
        out += "<path class=\"team\" stroke=\"" + std::string(teamColour(i)) + "\" d=\"" + d + "\"><title>" +
               escaped(teams[i].name) + "</title></path>\n";
    }
    out += "</svg>\n<p class=\"legenda\">";
    for (int i = 0; i < teamCount; i++)
        out += "<span><span class=\"kleur\" style=\"background: " + std::string(teamColour(i)) + "\"></span>" +
               escaped(teams[i].name) + "</span>";
    return out + "</p>\n";
}
