// The operator's correction, wherever there is a keyboard: the board's own
// and each counting station's keep one each, on their own clocks. "-" arms
// it, and the next key is a press that takes its team's last lap back (an
// undo). A second "-", or Esc, cancels it; it lapses when no key follows
// within CorrectionTimeoutMillis, and the operator is told so once.
#pragma once

#include <cstdint>

// An armed correction ("-") lapses when no team's key follows within this.
constexpr int64_t CorrectionTimeoutMillis = 5000;
// The key that cancels an armed correction.
constexpr uint8_t EscapeKey = 27;

struct Correction {
    bool armed;
    int64_t armedAt;  // on the clock of its keyboard
};

enum class CorrectionStep : uint8_t {
    Armed,      // "-" with nothing armed: armed now
    Cancelled,  // a second "-", or Esc, while armed: nothing is armed now
    Press,      // any other key: a press, an undo when `undo`; nothing is armed now
};

struct CorrectionMove {
    CorrectionStep step;
    bool armedBefore;  // a correction was armed when the key came
    bool undo;         // Press: the press takes a lap back
};

// True while a correction is armed and has not lapsed at `nowMillis` (a
// clock that went back before the arming counts as lapsed).
bool correctionArmedAt(const Correction& correction, int64_t nowMillis);

// What the key at `nowMillis` does to the correction, which it moves on.
CorrectionMove moveCorrection(Correction& correction, uint8_t key, int64_t nowMillis);

// Ends a correction that has lapsed at `nowMillis`; true when one just did.
bool lapseCorrection(Correction& correction, int64_t nowMillis);
