// How the redraw of a page grows with the groups on it: drawStandingsPage
// plus the refreshes of the roll it starts, from 1 to 30 groups.
#include <benchmark/benchmark.h>

#include <string>

#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "display/video_setup.h"
#include "race/race_state.h"

namespace {

void setGroups(int count, int laps) {
    groupTable.lastGroup = count - 1;
    for (int i = 0; i < count; i++) {
        groupTable.groups[i] = Group{700 + i, 600 + i, laps + i, static_cast<uint8_t>('a' + i), 1980 + i, {}};
        std::snprintf(groupTable.groups[i].name, sizeof groupTable.groups[i].name, "Team number %d", i);
    }
}

// A re-sort that changes every figure: the page is drawn and rolled in.
void RedrawAfterReSort(benchmark::State& state) {
    setUpVideo();
    int groups = static_cast<int>(state.range(0));
    int laps = 0;
    for (auto _ : state) {
        setGroups(groups, ++laps);
        for (int page = 0; page * 10 < groups; page++) {
            currentPage = page;
            drawStandingsPage();
        }
        for (int pass = 0; pass < RollPhases; pass++) refreshGrid();
    }
    currentPage = 0;
}
BENCHMARK(RedrawAfterReSort)->Arg(1)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond);

// An unchanged page drawn again: only comparisons, no roll.
void RedrawUnchanged(benchmark::State& state) {
    setUpVideo();
    setGroups(static_cast<int>(state.range(0)), 5);
    drawStandingsPage();
    for (int pass = 0; pass < RollPhases; pass++) refreshGrid();
    for (auto _ : state) drawStandingsPage();
}
BENCHMARK(RedrawUnchanged)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
