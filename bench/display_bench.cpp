// refreshGrid with nothing rolling, one row rolling and the whole board rolling.
#include <benchmark/benchmark.h>

#include "display/display.h"
#include "display/video_setup.h"

namespace {

// Each call moves to another letter, from Z back to A, so the cells never get the letter of the
// previous call, which would leave nothing to roll.
void startRolls(int rows) {
    static uint8_t next = 'A';
    next = next == 'Z' ? 'A' : next + 1;
    for (int row = 0; row < rows; row++)
        for (int col = 0; col < BoardColumns; col++) putChar(col, row, next, 11);
}

// The corner cell stands for all rolling rows, since they start together; at phase 0 a new roll
// starts outside the timing.
void RefreshGrid(benchmark::State& state) {
    setUpVideo();
    clearGrid();
    int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (cellGrid.cells[0][0].phase == 0) startRolls(rows);
        state.ResumeTiming();
        benchmark::DoNotOptimize(refreshGrid());
    }
}
BENCHMARK(RefreshGrid)->Arg(0)->Arg(1)->Arg(12)->ArgName("rolling_rows");

}  // namespace

BENCHMARK_MAIN();
