// Start-up and the main loop of the scoreboard.
#pragma once

#include <cstdint>

#include "race/lap_registration.h"
#include "race/race_journal.h"

constexpr int PassPauseMillis = 30;

// Sets up the screen and the font, loads the standings (a failure ends the
// process with its message and status), takes the clock and draws page 0
// and the labels. Nothing reaches the screen until the first pass.
void startUp();

// One pass: clock, clock line, the stations' presses and every waiting key
// in order, staged; their one commit (a single fdatasync of the journal);
// then each key's feedback, tone and redraw and each station's answer; then
// kavrol.dat saved; the printer's poll, the roll step, and the picture to
// the front end; without the pause.
void runPass();

// What the latest character key did, and what the start-up's opening of the
// journal found.
extern KeyOutcome lastKeyOutcome;
extern JournalOpening lastOpening;

// Acts on one key as the console delivered it; an extended key's scan code
// is read right after its 0. A character key is taken and staged: it is
// committed, told and saved with the other keys and presses of its pass
// (runPass(), or the pause's wake in runScoreboard()). An extended key
// commits and tells the keys before it first.
void handleKey(uint8_t key);

// startUp(), then a pass every 30 ms until the front end asks for an end. A
// key that arrives during the pause is handled at once (save and redraw);
// its roll starts with the next pass. The end closes the journal (its
// `close` record) and leaves through the front end with the end's status.
[[noreturn]] void runScoreboard();
