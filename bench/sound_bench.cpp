// What a cue costs the pass that plays it: queueing a prepared tone on the
// audio device (SDL's dummy driver unless SDL_AUDIODRIVER names another), and
// the clear that keeps the queue short between iterations, alone.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/sound.h"

namespace {

void started(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (!startSound()) state.SkipWithError("no audio device");
}

void PlayCueAndClear(benchmark::State& state) {
    started(state);
    const SoundCue cue = static_cast<SoundCue>(state.range(0));
    for (auto _ : state) {
        playCue(cue);
        clearCues();
    }
}
BENCHMARK(PlayCueAndClear)->Arg(static_cast<int>(SoundCue::LapCounted))
    ->Arg(static_cast<int>(SoundCue::NothingCounted))->Arg(static_cast<int>(SoundCue::CorrectionArmed))
    ->Unit(benchmark::kMicrosecond);

void ClearOnly(benchmark::State& state) {
    started(state);
    for (auto _ : state) clearCues();
}
BENCHMARK(ClearOnly)->Unit(benchmark::kMicrosecond);

// A burst of keys: the queue is full and further cues are dropped at once.
void PlayCueOnAFullQueue(benchmark::State& state) {
    started(state);
    for (int i = 0; i < 20; i++) playCue(SoundCue::NothingCounted);
    for (auto _ : state) playCue(SoundCue::LapCounted);
    clearCues();
}
BENCHMARK(PlayCueOnAFullQueue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
