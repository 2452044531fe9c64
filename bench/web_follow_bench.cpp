// lapboard-web's cost of one key, at a short and a long journal: the key's
// journal line taken in, a team's laps asked for before its save (the board
// between the two), then the save taken in and the standings' JSON made. The
// board's own part (appending, saving) is not timed. Real files, in
// lapboard-follow-bench under the current directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform_clock.h"
#include "race/journal.h"
#include "race/race_record.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "web/live_state.h"

namespace {

constexpr int Teams = 30;
constexpr int LapsAtStart = 3000;  // 100 a team; the rest of the journal is guards

uint8_t keyOf(int team) { return static_cast<uint8_t>(team < 26 ? 'a' + team : '0' + team - 26); }

struct BenchRace {
    int64_t start;
    int32_t laps[Teams];
    int32_t marks[Teams];
    int next;  // the team of the next key
};

std::string lineOf(const JournalRecord& record) {
    char line[MaxJournalLineLength];
    return std::string(line, static_cast<size_t>(formatJournalLine(record, line, sizeof line)));
}

std::string lapLine(BenchRace& race, int team, int32_t mark) {
    JournalRecord lap = {};
    lap.instantMillis = race.start + mark * 1000LL;
    lap.raceSeconds = mark;
    lap.event = JournalEvent::Lap;
    lap.key = keyOf(team);
    lap.laps = ++race.laps[team];
    lap.lapTime = mark - race.marks[team];
    lap.team = static_cast<int16_t>(team + 1);
    race.marks[team] = mark;
    return lineOf(lap);
}

// The board's side: its replay of the journal, saved as the standings file.
RaceRecord board;
JournalFollower boardFollower;

void boardSaves() {
    followJournal(boardFollower, board, JournalFileName, nullptr);
    raceStandings(board, groupTable, raceClock.startTime);
    static char text[40000];
    int length = formatStandings(text, sizeof text);
    std::ofstream(StandingsFileName, std::ios::binary).write(text, length);
}

void appendLine(const std::string& line) {
    std::FILE* out = std::fopen(JournalFileName, "ab");
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
}

// A race started three hours ago: its table, its start, LapsAtStart laps,
// then guards up to `lines` lines.
BenchRace writeRace(int lines) {
    BenchRace race = {};
    race.start = clockMillis() - 3 * 3600 * 1000LL;
    int32_t startTime = localTimeOfDay(race.start);
    std::string journal;
    JournalRecord table = {};
    table.instantMillis = race.start - 3600000;
    table.raceSeconds = -3600;
    table.event = JournalEvent::Table;
    table.key = JournalNoKey;
    table.count = Teams;
    table.startTimeOfDay = startTime;
    journal += lineOf(table);
    std::string names[Teams];
    for (int g = 0; g < Teams; g++) {
        names[g] = "Team " + std::to_string(g);
        JournalRecord team = table;
        team.event = JournalEvent::Team;
        team.key = keyOf(g);
        team.team = static_cast<int16_t>(g + 1);
        team.fastestLap = NoFastestLap;
        team.name = names[g].c_str();
        journal += lineOf(team);
    }
    JournalRecord begin = table;
    begin.event = JournalEvent::Start;
    begin.startInstantMillis = race.start;
    begin.startHow = StartHow::Planned;
    journal += lineOf(begin);
    int written = Teams + 2;
    for (int n = 0; n < LapsAtStart; n++, written++) journal += lapLine(race, n % Teams, 30 * (n / Teams + 1) + n % Teams);
    JournalRecord guard = {};
    guard.event = JournalEvent::Guard;
    guard.key = keyOf(0);
    guard.sinceLastLap = 3;
    for (; written < lines; written++) {
        guard.instantMillis = race.start + 3000 * 1000LL + written % 1000;
        guard.raceSeconds = 3000;
        journal += lineOf(guard);
    }
    std::ofstream(JournalFileName, std::ios::binary) << journal;
    return race;
}

void WebKeyAtJournalLines(benchmark::State& state) {
    auto dir = std::filesystem::current_path() / "lapboard-follow-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    BenchRace race = writeRace(static_cast<int>(state.range(0)));
    boardFollower = JournalFollower{};
    boardSaves();
    reloadStandings();
    reloadJournal();
    int32_t mark = 3600;
    for (auto _ : state) {
        state.PauseTiming();
        int team = race.next++ % Teams;
        appendLine(lapLine(race, team, mark += 11));
        state.ResumeTiming();
        reloadJournal();
        benchmark::DoNotOptimize(teamJson(keyOf(team)));
        state.PauseTiming();
        boardSaves();
        state.ResumeTiming();
        reloadStandings();
        benchmark::DoNotOptimize(standingsJson());
    }
    state.counters["laps_shown"] = static_cast<double>(liveState.teams.empty() ? 0 : liveState.teams[0].laps);
    state.counters["stale"] = shownStale() ? 1 : 0;
    std::filesystem::current_path(dir.parent_path());
    std::filesystem::remove_all(dir);
}
BENCHMARK(WebKeyAtJournalLines)->Arg(5000)->Arg(500000)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
