// The operator's cues: tones computed once at start-up and queued on an SDL2
// audio device when a key asks for one.
#include "platform/sound.h"

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr int MaxCueSamples = SoundSampleRate * 3 / 10;  // 300 ms
constexpr int CueCount = 4;
constexpr double Loudness = 0.35 * 32767;
constexpr int FadeSamples = SoundSampleRate * 5 / 1000;   // 5 ms in and out: no clicks
constexpr int TailSamples = SoundSampleRate * 40 / 1000;  // keeps cues in a row apart
// What may wait in the queue before a new cue is dropped instead.
constexpr Uint32 MaxQueuedBytes = SoundSampleRate * sizeof(int16_t);

struct Cue {
    int16_t samples[MaxCueSamples];
    int length;
};

struct Sound {
    SDL_AudioDeviceID device;  // 0 while there is none
    bool subsystemStarted;
    bool muted;
    bool cuesMade;
    Cue cues[CueCount];
};

Sound sound = {0, false, false, false, {}};

int millisToSamples(int ms) { return SoundSampleRate * ms / 1000; }

// Adds a tone sweeping from `startHz` to `endHz` at `at` samples into the cue.
void addTone(Cue& cue, int at, int ms, double startHz, double endHz) {
    int count = millisToSamples(ms);
    double phase = 0;
    for (int i = 0; i < count && at + i < MaxCueSamples; i++) {
        double hz = startHz + (endHz - startHz) * i / count;
        double envelope = 1.0;
        if (i < FadeSamples) envelope = 0.5 - 0.5 * std::cos(M_PI * i / FadeSamples);
        if (count - 1 - i < FadeSamples) envelope = 0.5 - 0.5 * std::cos(M_PI * (count - 1 - i) / FadeSamples);
        cue.samples[at + i] = static_cast<int16_t>(std::lround(Loudness * envelope * std::sin(phase)));
        phase += 2 * M_PI * hz / SoundSampleRate;
    }
    if (at + count + TailSamples > cue.length) cue.length = at + count + TailSamples;
}

void makeCues() {
    if (sound.cuesMade) return;
    for (Cue& cue : sound.cues) {
        for (int16_t& s : cue.samples) s = 0;
        cue.length = 0;
    }
    addTone(sound.cues[static_cast<int>(SoundCue::LapCounted)], 0, 80, 1760, 1760);
    Cue& refused = sound.cues[static_cast<int>(SoundCue::NothingCounted)];
    addTone(refused, 0, 90, 330, 330);
    addTone(refused, millisToSamples(150), 90, 330, 330);
    addTone(sound.cues[static_cast<int>(SoundCue::CorrectionArmed)], 0, 200, 440, 1320);
    addTone(sound.cues[static_cast<int>(SoundCue::CorrectionLapsed)], 0, 200, 1320, 440);
    sound.cuesMade = true;
}

// An audio library that finds no device says so on standard error, which is
// the terminal the board may be drawn on: it is sent to /dev/null meanwhile.
int quietStandardError() {
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
    return saved;
}

void restoreStandardError(int saved) {
    if (saved < 0) return;
    dup2(saved, STDERR_FILENO);
    close(saved);
}

bool openDevice() {
    if (!sound.subsystemStarted) {
        // SDL's audio brings its event loop, which would take SIGINT and
        // SIGTERM from the program's own handling (the break key).
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        sound.subsystemStarted = true;
    }
    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = SoundSampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    // About 21 ms: a cue starts with the key, and an idle device wakes the
    // audio thread 47 times a second, not 94.
    wanted.samples = 1024;
    wanted.callback = nullptr;  // the stream is fed by SDL_QueueAudio
    SDL_AudioSpec obtained;
    // SDL converts to whatever the device wants; the cues stay as they are made.
    sound.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (sound.device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sound.subsystemStarted = false;
        return false;
    }
    return true;
}

}  // namespace

bool startSound() {
    if (sound.device != 0) return true;
    makeCues();
    int saved = quietStandardError();
    bool opened = openDevice();
    restoreStandardError(saved);
    if (!opened) return false;
    SDL_PauseAudioDevice(sound.device, 0);
    return true;
}

void playCue(SoundCue cue) {
    if (sound.device == 0 || sound.muted) return;
    if (SDL_GetQueuedAudioSize(sound.device) > MaxQueuedBytes) return;
    const Cue& c = sound.cues[static_cast<int>(cue)];
    SDL_QueueAudio(sound.device, c.samples, static_cast<Uint32>(c.length * sizeof(int16_t)));
}

void clearCues() {
    if (sound.device != 0) SDL_ClearQueuedAudio(sound.device);
}

bool toggleMute() {
    sound.muted = !sound.muted;
    if (sound.muted) clearCues();
    return sound.muted;
}

bool soundMuted() { return sound.muted; }

bool cuesPending() { return sound.device != 0 && SDL_GetQueuedAudioSize(sound.device) > 0; }

void stopSound() {
    if (sound.device != 0) SDL_CloseAudioDevice(sound.device);
    sound.device = 0;
    if (sound.subsystemStarted) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sound.subsystemStarted = false;
}
