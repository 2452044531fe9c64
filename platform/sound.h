// Short tones that tell the operator, by ear, what a key did. They are
// generated into an SDL2 audio stream (no sound files) on the default audio
// device, opened through SDL's audio subsystem alone, so sound works with any
// front end. A machine without a sound device runs silently: every call
// below then does nothing and never fails.
#pragma once

enum class SoundCue {
    LapCounted,       // a short high tone: 1760 Hz for 80 ms
    NothingCounted,   // a low double tone: two of 330 Hz for 90 ms, 60 ms apart
    CorrectionArmed,  // a rising tone: 440 Hz to 1320 Hz over 200 ms
    CorrectionLapsed, // a falling tone: 1320 Hz to 440 Hz over 200 ms
};

// The stream's format: 16-bit signed samples, one channel.
constexpr int SoundSampleRate = 48000;

// Opens the default audio device and prepares the cues. Returns false when
// there is no device (the cues are then silent). Safe to call again.
bool startSound();

// Queues the cue's tone behind what is still sounding and returns at once.
// Nothing while muted or without a device. A cue that would start more than
// a second from now is dropped, so a burst of keys never leaves a long tail.
void playCue(SoundCue cue);

// Drops the cues still waiting to be heard.
void clearCues();

// Mutes or unmutes (F9); muting also silences what is still queued.
// Returns whether sound is now muted. Starts unmuted.
bool toggleMute();
bool soundMuted();

// Whether a cue is still waiting to be heard.
bool cuesPending();

// Closes the device and the audio subsystem; startSound() may follow.
void stopSound();
