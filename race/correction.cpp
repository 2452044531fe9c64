// The operator's correction.
#include "race/correction.h"

bool correctionArmedAt(const Correction& correction, int64_t nowMillis) {
    // A key 4999 ms after the arming still finds it armed; one at 5000 ms does not.
    return correction.armed && nowMillis - correction.armedAt < CorrectionTimeoutMillis &&
           nowMillis >= correction.armedAt;
}

CorrectionMove moveCorrection(Correction& correction, uint8_t key, int64_t nowMillis) {
    // Taken before either branch overwrites `armed`. A lapsed correction counts as not armed, so
    // "-" then arms anew instead of cancelling.
    CorrectionMove move = {CorrectionStep::Press, correctionArmedAt(correction, nowMillis), false};
    if (key == '-' || (key == EscapeKey && move.armedBefore)) {
        // "-" arms a correction; "-" again, or Esc, takes it back.
        correction.armed = !move.armedBefore && key == '-';
        correction.armedAt = nowMillis;
        move.step = correction.armed ? CorrectionStep::Armed : CorrectionStep::Cancelled;
        return move;
    }
    // Esc with nothing armed also comes here, as a press without undo.
    move.undo = move.armedBefore;
    correction.armed = false;
    return move;
}

bool lapseCorrection(Correction& correction, int64_t nowMillis) {
    if (!correction.armed || correctionArmedAt(correction, nowMillis)) return false;
    // Cleared so that the next call returns false and one lapse is reported once.
    correction.armed = false;
    return true;
}
