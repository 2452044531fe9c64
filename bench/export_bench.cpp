// Benchmarks of the organiser's tool: the gap chart of a full race (30 teams,
// a lap every six minutes or so for twelve hours) and reading a 30-team list
// as Dutch Excel saves it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "admin/admin_messages.h"
#include "admin/gap_chart.h"
#include "admin/team_list.h"

namespace {

void GapChartOfAFullRace(benchmark::State& state) {
    int teams = static_cast<int>(state.range(0));
    std::vector<std::vector<int32_t>> marks(static_cast<size_t>(teams));
    std::vector<std::string> names(static_cast<size_t>(teams));
    std::vector<ChartTeam> chart(static_cast<size_t>(teams));
    size_t laps = 0;
    for (int i = 0; i < teams; i++) {
        int32_t pace = 330 + 7 * i;
        for (int32_t at = pace; at <= 43200; at += pace + (at / 97) % 23) marks[i].push_back(at);
        names[i] = "Team " + std::to_string(i + 1);
        chart[i] = {names[i].c_str(), marks[i].data(), static_cast<int>(marks[i].size())};
        laps += marks[i].size();
    }
    for (auto _ : state) benchmark::DoNotOptimize(gapChart(chart.data(), teams, 43200));
    state.counters["laps"] = static_cast<double>(laps);
}
BENCHMARK(GapChartOfAFullRace)->Arg(15)->Arg(30)->Unit(benchmark::kMillisecond);

void ReadADutchExcelTeamList(benchmark::State& state) {
    std::string list = "\xEF\xBB\xBFtoets;teamnaam;categorie\r\n";
    for (int i = 0; i < 30; i++)
        list += std::string(1, static_cast<char>('a' + i % 26)) + ";Zwemclub \xC3\x88ve & Zo\xC3\xAB " +
                std::to_string(i) + ";gemengd\r\n";
    for (auto _ : state) {
        clearVerdict();
        benchmark::DoNotOptimize(readTeamList(list));
    }
}
BENCHMARK(ReadADutchExcelTeamList)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
