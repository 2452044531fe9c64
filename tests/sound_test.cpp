// The operator's cues as they come out of the audio device: SDL's disk audio
// driver writes the stream to a file, and the test finds each tone in it and
// measures its length and its pitch by zero crossings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/signal_probe.h"
#include "platform/sound.h"
#include "tests/test_directory.h"

namespace {

// Times count in milliseconds from the first sample of the stream. The length runs from the first
// loud sample to the last, so silence after the tone is not part of it.
struct Tone {
    double startMs, lengthMs;
    double startHz, endHz;  // pitch over the first and the last quarter
};

double toMs(size_t samples) { return 1000.0 * static_cast<double>(samples) / SoundSampleRate; }

// A full wave changes sign twice, hence the division by two. An 80 ms tone of 1760 Hz gives a 20
// ms quarter with about 70 crossings: 70 / 2 / 0.02 s = 1750 Hz. Over the 22.5 ms quarter of a 330
// Hz tone one crossing more or less already shifts the result by about 22 Hz.
double pitch(const std::vector<int16_t>& s, size_t from, size_t to) {
    int crossings = 0;
    for (size_t i = from + 1; i < to; i++)
        if ((s[i - 1] < 0) != (s[i] < 0)) crossings++;
    return crossings / 2.0 / (toMs(to - from) / 1000.0);
}

// The stretches that are clearly not silence; gaps shorter than 3 ms (a
// low tone's zero crossings) belong to the tone.
std::vector<Tone> findTones(const std::vector<int16_t>& s) {
    // Multiplied before it is divided: 3 / 1000 on its own would be 0 in integers.
    const size_t mergeGap = SoundSampleRate * 3 / 1000;
    std::vector<Tone> tones;
    size_t i = 0;
    while (i < s.size()) {
        if (std::abs(s[i]) < 2000) {
            i++;
            continue;
        }
        size_t start = i, end = i, quiet = 0;
        // Runs until a whole merge gap of quiet samples has passed or the stream ends. `end` stays
        // at the last loud sample, while `i` is already past the gap, where the outer loop goes
        // on.
        for (; i < s.size() && quiet < mergeGap; i++) {
            if (std::abs(s[i]) >= 2000) {
                end = i;
                quiet = 0;
            } else {
                quiet++;
            }
        }
        size_t quarter = (end - start) / 4;
        tones.push_back({toMs(start), toMs(end - start), pitch(s, start, start + quarter), pitch(s, end - quarter, end)});
    }
    return tones;
}

std::vector<int16_t> readSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    // Low byte first, whatever the host's own order. The casts to uint8_t keep a negative char
    // from spreading its sign into the high byte: 0x30 0xF8 becomes 0xF830, which is -2000. An odd
    // last byte is dropped.
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
}

struct Expected {
    double lengthMs, startHz, endHz;
    double afterPreviousMs;  // start to start; 0: not checked
};

struct SoundCase {
    const char* what;
    std::vector<SoundCue> cues;
    bool muted;
    std::vector<Expected> tones;
};

TEST(Sound, EachCueWritesItsTonesToTheAudioStream) {
    TestDirectory directory;
    const Expected high = {80, 1760, 1760, 0};
    const Expected low = {90, 330, 330, 0};
    // 150 ms from start to start leaves 60 ms of silence after a 90 ms tone, far over the merge
    // gap, so findTones reports two tones.
    const Expected lowAgain = {90, 330, 330, 150};
    const SoundCase cases[] = {
        {"a counted lap", {SoundCue::LapCounted}, false, {high}},
        {"a key that counted nothing", {SoundCue::NothingCounted}, false, {low, lowAgain}},
        {"a correction armed", {SoundCue::CorrectionArmed}, false, {{200, 550, 1210, 0}}},
        {"a lap and a refusal in one pass, in order",
         {SoundCue::LapCounted, SoundCue::NothingCounted},
         false,
         {high, {90, 330, 330, 120}, lowAgain}},
        {"muted", {SoundCue::LapCounted, SoundCue::NothingCounted}, true, {}},
    };
    // Checked before any sound starts, so that a failure of the same check further on points at
    // the audio.
    ASSERT_TRUE(breakSignalsAtDefault());
    int n = 0;
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = directory.path + "/stream" + std::to_string(n++) + ".raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        // Set before startSound, with overwriting on: each case writes to a file of its own and
        // finds no tones of an earlier one.
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        ASSERT_TRUE(startSound()) << "SDL's disk audio driver did not open";
        EXPECT_TRUE(breakSignalsAtDefault()) << "the audio took over the break key's signals";
        if (c.muted) {
            EXPECT_TRUE(toggleMute());
        }
        for (SoundCue cue : c.cues) playCue(cue);
        for (int i = 0; i < 500 && cuesPending(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(cuesPending()) << "the cues were not played within 5 s";
        stopSound();
        // toggleMute returns the new state. Muting is undone here because it would carry over into
        // the next case and the next test.
        if (c.muted) {
            EXPECT_FALSE(toggleMute());
        }

        std::vector<Tone> tones = findTones(readSamples(file));
        // Has to stop the test on a mismatch, as the loop uses one index for both lists.
        ASSERT_EQ(tones.size(), c.tones.size());
        for (size_t t = 0; t < tones.size(); t++) {
            const Expected& e = c.tones[t];
            SCOPED_TRACE("tone " + std::to_string(t));
            EXPECT_NEAR(tones[t].lengthMs, e.lengthMs, 6);
            EXPECT_NEAR(tones[t].startHz, e.startHz, e.startHz * 0.06);
            EXPECT_NEAR(tones[t].endHz, e.endHz, e.endHz * 0.06);
            // Only a second tone has this set, so t - 1 never goes below 0.
            if (e.afterPreviousMs > 0) {
                EXPECT_NEAR(tones[t].startMs - tones[t - 1].startMs, e.afterPreviousMs, 3);
            }
        }
    }
}

TEST(Sound, WithoutASoundDeviceEveryCallIsSilentAndHarmless) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(startSound());
    playCue(SoundCue::LapCounted);
    EXPECT_FALSE(cuesPending());
    clearCues();
    // Muting still flips on and off with no device open.
    EXPECT_TRUE(toggleMute());
    EXPECT_FALSE(toggleMute());
    stopSound();
}

}  // namespace
