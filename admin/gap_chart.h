// The lap chart of the results: each team's gap to the leader, in laps, over
// race time, as relay results are read. Drawn as SVG from plain arrays of lap
// marks, so that it does not care where the marks come from.
#pragma once

#include <cstdint>
#include <string>

// One team of the chart, in standings order.
struct ChartTeam {
    const char* name;         // UTF-8, not yet escaped
    const int32_t* lapMarks;  // race seconds of each counted lap, ascending
    int lapCount;
};

// How many teams get a colour of their own; a race has at most this many.
constexpr int ChartColourCount = 30;

// The colour of the team at `index` in standings order: 30 distinct colours,
// the first ones the most different from each other; repeats from 30 on.
const char* teamColour(int index);

// The chart as an SVG element (class "rondegrafiek", one path of class
// "team" per team) and its legend. The x axis runs from the start to
// `raceLength` or the latest mark; the y axis from 0 laps behind (the
// leader, on top) down to the largest gap. At any moment the leader is the
// team with the most laps so far. A team's line joins its gap at each of its
// own laps (the leader's laps counted up to that moment), from 0 at the
// start, and ends with its gap at the chart's end.
std::string gapChart(const ChartTeam* teams, int teamCount, int32_t raceLength);

// A team's gap to the leader, in laps, at race second `at`.
int32_t gapAt(const ChartTeam* teams, int teamCount, int team, int32_t at);
