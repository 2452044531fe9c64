// The operator's feedback: what each key did, in Dutch, as the last few
// lines the front ends show beside the board, the status line (the page and
// how pages turn), and the sound cue that goes with a key.
//
// The lines are code page 437 bytes, at most 40 of them (the board's width);
// a group's name is shortened to fit. The newest line comes first; older
// ones move down and fade, and the oldest drops off.
#pragma once

#include <cstdint>

#include "platform/platform_console.h"
#include "platform/sound.h"
#include "race/lap_registration.h"
#include "report/printer_report.h"

// What a character key's feedback needs from before the key: race/ reports
// one group's figures, so a key that several groups share is told from the
// sum of their laps.
struct KeySnapshot {
    uint8_t key;
    bool correctionArmed;  // "-" was pressed and no character key since
    int64_t lapsOfKey;     // the laps of every group on the key, summed
};

// The feedback table: the newest line first.
struct FeedbackTable {
    FeedbackLine lines[FeedbackLines];  // `age` is the line's place: 0 is the newest
    int count;
    bool changed;  // a line was added since the last fillFeedback()
};

extern FeedbackTable feedbackTable;

// Empties the table (at start-up).
void clearFeedback();

// To take right before the key goes to handleRaceKey().
KeySnapshot snapshotKey(uint8_t key);

// Adds the line for what a character key did, and a warning line after it
// when the save or the journal failed.
void noteKeyResult(const KeySnapshot& before, const KeyResult& result);

// The sound for what a character key did: false for none (a lap taken back).
bool cueForKey(const KeySnapshot& before, const KeyResult& result, SoundCue* cue);

// F10 and how its report ended; PrintEnd::None adds nothing.
void notePrintStart(PrintStart start);
void notePrintEnd(PrintEnd end);

// F9: whether sound is now muted, and whether there is a device at all.
void noteMute(bool muted, bool soundDevice);

// The status line: the page shown out of the pages that hold groups
// ("pagina 1/2"), automatic paging, and a muted sound.
void formatStatus(char out[FeedbackLength + 1], int page, bool autoPaging, bool muted);

// The status and the lines into the picture; feedbackChanged tells the
// front end whether either differs from the last picture's.
void fillFeedback(ConsolePicture& picture, int page, bool autoPaging, bool muted);
