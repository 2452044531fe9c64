// What the operator's feedback adds to the pass of a key: the snapshot, the
// line, the cue's choice and the picture's lines, over a loaded race of 30
// groups. The key's own work (journal and save) is race/'s and not counted.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/operator_feedback.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

KeyOutcome result;

void startOnce() {
    static bool started = false;
    if (started) return;
    auto dir = std::filesystem::temp_directory_path() / "lapboard-feedback-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::string file = "0%\n";
    for (int i = 0; i < 30; i++)
        file += std::string(1, static_cast<char>('a' + i % 26)) + "%Team number " + std::to_string(i) + "%" +
                std::to_string(i) + "%612%701%1980%\n";
    std::ofstream(std::filesystem::path("kavrol.dat"), std::ios::binary) << file;
    LoadResult loaded = loadStandings();
    openRaceJournal(loaded.startTimeTaken);
    result = handleRaceKey('e');
    started = true;
}

void FeedbackOfAKey(benchmark::State& state) {
    startOnce();
    ConsolePicture picture = {};
    for (auto _ : state) {
        noteKeyOutcome(result);
        SoundCue cue;
        benchmark::DoNotOptimize(cueForKey(result, &cue));
        fillFeedback(picture, 0, true, false);
        benchmark::DoNotOptimize(picture.feedbackChanged);
    }
}
BENCHMARK(FeedbackOfAKey);

void FeedbackOfAPassWithoutKeys(benchmark::State& state) {
    startOnce();
    ConsolePicture picture = {};
    for (auto _ : state) {
        fillFeedback(picture, 0, true, false);
        benchmark::DoNotOptimize(picture.feedbackChanged);
    }
}
BENCHMARK(FeedbackOfAPassWithoutKeys);

}  // namespace

BENCHMARK_MAIN();
