// One pass of the main loop without its pause, in the front end that
// LAPBOARD_FRONTEND (or the environment) chooses: idle, and with the whole
// board rolling. Includes the present of the frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/main_loop.h"
#include "display/display.h"

namespace {

bool started = false;

void startOnce() {
    if (started) return;
    auto dir = std::filesystem::temp_directory_path() / "lapboard-pass-bench";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::string file = "0%\n";
    for (int i = 0; i < 30; i++)
        file += std::string(1, static_cast<char>('a' + i % 26)) + "%Team " + std::to_string(i) + "%" +
                std::to_string(i) + "%612%701%1980%\n";
    std::ofstream(std::filesystem::path("kavrol.dat"), std::ios::binary) << file;
    startUp();
    for (int i = 0; i < 20; i++) runPass();  // the board has rolled in
    started = true;
}

void PassIdle(benchmark::State& state) {
    startOnce();
    for (auto _ : state) runPass();
}
BENCHMARK(PassIdle)->Unit(benchmark::kMicrosecond);

void PassWholeBoardRolling(benchmark::State& state) {
    startOnce();
    uint8_t next = 'A';
    for (auto _ : state) {
        if (cellGrid.cells[5][5].phase == 0) {
            next = next == 'Z' ? 'A' : next + 1;
            for (int row = 0; row < GridRows; row++)
                for (int col = 0; col < BoardColumns; col++) putChar(col, row, next, 11);
        }
        runPass();
    }
}
BENCHMARK(PassWholeBoardRolling)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
