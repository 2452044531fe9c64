// One pass of the main loop without its pause, in the front end that
// LAPBOARD_FRONTEND (or the environment) chooses: idle, and with the whole
// board rolling. Includes the present of the frame.
//
// And the commit of a pass on the real disk (the directory given by
// LAPBOARD_BENCH_DIR, else the temporary one), keys spaced as an operator
// types them: a key until its journal line is durable, and a key with two
// stations' presses of the same lap until the last of them is; each beside
// a bare append + fdatasync of one line on a descriptor kept open, made at
// the same moments (they alternate), on the same disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "display/display.h"
#include "platform/platform_clock.h"
#include "platform/platform_journal_file.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"

namespace {

bool started = false;

void startOnce() {
    if (started) return;
    const char* chosen = std::getenv("LAPBOARD_BENCH_DIR");
    auto dir = (chosen ? std::filesystem::path(chosen) : std::filesystem::temp_directory_path()) / "lapboard-pass-bench";
    std::filesystem::remove_all(dir);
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

double microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

// A typing gap: 60 to 240 ms, varied, the same series in every run.
void typingGap(int i) { std::this_thread::sleep_for(std::chrono::milliseconds(60 + (i * 37) % 181)); }

// The platform's own append (one write, one fdatasync) on a descriptor kept open.
struct BareAppend {
    int handle = -1;
    double once() {
        if (handle < 0) handle = journalFileOpenAppend("bare.log");
        static const char line[] = "2026-12-20T10:00:00.000Z\t600\tnokey\t7a\n";
        auto start = std::chrono::steady_clock::now();
        if (!journalFileAppend(handle, line, static_cast<int>(sizeof line - 1))) return -1;
        return microsSince(start);
    }
};

void report(benchmark::State& state, const std::vector<double>& measured, const std::vector<double>& bare) {
    state.counters["median_us"] = quantile(measured, 0.5);
    state.counters["p99_us"] = quantile(measured, 0.99);
    state.counters["bare_median_us"] = quantile(bare, 0.5);
    state.counters["bare_p99_us"] = quantile(bare, 0.99);
    state.counters["ratio_median"] = quantile(measured, 0.5) / quantile(bare, 0.5);
}

// A key of no team (one line, a save due), as the main loop takes it: staged,
// committed; durable when the commit returns. The save follows off the clock.
void CommitKeyToDurable(benchmark::State& state) {
    startOnce();
    BareAppend bare;
    std::vector<double> keys, bares;
    int i = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        KeyOutcome outcome = takeRaceKey('z');
        settleOutcome(outcome, commitJournal());
        keys.push_back(microsSince(start));
        state.PauseTiming();
        saveStandingsWhenDue();
        typingGap(i);
        bares.push_back(bare.once());
        typingGap(i + 1);
        i += 2;
        state.ResumeTiming();
    }
    report(state, keys, bares);
}
BENCHMARK(CommitKeyToDurable)->Iterations(200)->Unit(benchmark::kMicrosecond);

// A key and two stations' presses of the same key in one pass, one commit:
// the last of them durable when it returns.
void CommitThreePressesToDurable(benchmark::State& state) {
    startOnce();
    BareAppend bare;
    std::vector<double> passes, bares;
    uint32_t seq = 0;
    int i = 0;
    for (auto _ : state) {
        seq++;
        auto start = std::chrono::steady_clock::now();
        KeyOutcome outcomes[3];
        outcomes[0] = takeRaceKey('a');
        for (int s = 0; s < 2; s++) {
            StationPress press = {};
            press.station = s == 0 ? "Noord" : "Zuid";
            press.run = 7;
            press.seq = seq;
            press.key = 'a';
            press.instantMillis = clockMillis();
            outcomes[1 + s] = takeStationPress(press);
        }
        bool committed = commitJournal();
        for (KeyOutcome& outcome : outcomes) settleOutcome(outcome, committed);
        passes.push_back(microsSince(start));
        state.PauseTiming();
        saveStandingsWhenDue();
        typingGap(i);
        bares.push_back(bare.once());
        typingGap(i + 1);
        i += 2;
        state.ResumeTiming();
    }
    report(state, passes, bares);
}
BENCHMARK(CommitThreePressesToDurable)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
