// Benchmarks of the race bookkeeping: a 30-group load, the worst-case sort,
// and a durable save with the flush cost apart from the formatting.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform_files.h"
#include "race/lap_registration.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

void enterBenchDirectory() {
    static bool done = false;
    if (done) return;
    auto dir = std::filesystem::current_path() / "lapboard-bench";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::string file = "36012%\n";
    for (int i = 0; i < 30; i++)
        file += std::string(1, static_cast<char>('a' + i % 26)) + "%Team number " + std::to_string(i) + "%" +
                std::to_string(i) + "%612%701%" + std::to_string(1980 + i) + "%\n";
    std::ofstream(StandingsFileName, std::ios::binary) << file;
    done = true;
}

void LoadThirtyGroups(benchmark::State& state) {
    enterBenchDirectory();
    for (auto _ : state) benchmark::DoNotOptimize(loadStandings());
}
BENCHMARK(LoadThirtyGroups);

void WorstCaseSort(benchmark::State& state) {
    enterBenchDirectory();
    loadStandings();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 30; i++) groupTable.groups[i].laps = i;  // ascending: 29 passes
        state.ResumeTiming();
        sortStandings();
    }
}
BENCHMARK(WorstCaseSort);

void FormatThirtyGroups(benchmark::State& state) {
    enterBenchDirectory();
    loadStandings();
    static char text[40000];
    for (auto _ : state) benchmark::DoNotOptimize(formatStandings(text, sizeof text));
}
BENCHMARK(FormatThirtyGroups);

void DurableSaveThirtyGroups(benchmark::State& state) {
    enterBenchDirectory();
    loadStandings();
    for (auto _ : state) benchmark::DoNotOptimize(saveStandings());
}
BENCHMARK(DurableSaveThirtyGroups)->Unit(benchmark::kMicrosecond);

// How a save grows with the number of groups (the rest of the table unused).
void DurableSaveByGroups(benchmark::State& state) {
    enterBenchDirectory();
    loadStandings();
    int keep = groupTable.lastGroup;
    groupTable.lastGroup = static_cast<int>(state.range(0)) - 1;
    for (auto _ : state) benchmark::DoNotOptimize(saveStandings());
    groupTable.lastGroup = keep;
}
BENCHMARK(DurableSaveByGroups)->Arg(1)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond);

// The bare cost the save is measured against: write, fsync and rename a
// 1 KB file, then fsync the directory.
void BareWriteSyncRename(benchmark::State& state) {
    enterBenchDirectory();
    std::string kilobyte(1024, 'x');
    fileRemove("bare.tmp");  // the create makes a new file only
    for (auto _ : state) {
        int f = fileCreate("bare.tmp");
        fileWriteAll(f, kilobyte.data(), static_cast<int>(kilobyte.size()));
        fileSync(f);
        fileClose(f);
        fileRename("bare.tmp", "bare.dat");
        syncDirectory();
    }
}
BENCHMARK(BareWriteSyncRename)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
