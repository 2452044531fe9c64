// The operator's cues for a build without SDL2: there is no device, so every
// cue is silent, as sound.h promises for a machine without one.
#include "platform/sound.h"

namespace {
bool muted = false;
}

bool startSound() { return false; }
void playCue(SoundCue) {}
void clearCues() {}
bool toggleMute() { return muted = !muted; }
bool soundMuted() { return muted; }
bool cuesPending() { return false; }
void stopSound() {}
