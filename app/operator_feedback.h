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
#include "race/race_journal.h"
#include "report/printer_report.h"
#include "stations/events.h"

// The feedback table: the newest line first.
struct FeedbackTable {
    FeedbackLine lines[FeedbackLines];  // `age` is the line's place: 0 is the newest
    int count;
    bool changed;  // a line was added since the last fillFeedback()
};

extern FeedbackTable feedbackTable;

// Empties the table (at start-up).
void clearFeedback();

// Adds the line for what a character key did, and a warning line after it
// when the journal failed. The line follows from the outcome alone. Called
// once the key's commit returned, before kavrol.dat is saved.
void noteKeyOutcome(const KeyOutcome& outcome);

// After the save of kavrol.dat that follows a pass's keys (`saved`: it
// succeeded): a warning line when it failed, unless the journal's failure
// was said already.
void noteStandingsSave(bool saved);

// The sound for what a character key did: false for none (a lap taken back).
bool cueForKey(const KeyOutcome& outcome, SoundCue* cue);

// A jury decision the board has just recorded: "jury: ..." (code page 437).
void noteJury(const char* text);

// The board could not make kavrol.sock (or clear what was at its path):
// lapboard-admin's decisions cannot reach it.
void noteJurySocketMissing();

// A step of F5's "wrong team" fix, or why it stopped (`refused`).
void noteMoveStep(const char* text, bool refused);

// What the counting stations' link needs the operator to know: a station
// silent while another counts, a press not stored, a refusal. The text of
// a warning event, and the line it makes.
void stationWarningText(const StationEvent& event, char* out, int capacity);
void noteStationWarning(const StationEvent& event);
// The sound for a station's warning: false for none. A press the station
// did not keep sounds as a key that counted nothing.
bool cueForStationWarning(const StationEvent& event, SoundCue* cue);

// A board a later term superseded, whose board is `board`: "overgenomen
// door Noord; dit bord telt niet meer", as its keys and its log say it.
void supersededText(const char* board, char* out, int capacity);

// The journal's mirror, when its state differs from what the last line
// about it said: "spiegel DIR hangt", "spiegel DIR: schrijven mislukt", and
// after either "spiegel DIR: weer bij". Returns the line added (until the
// next call), or nullptr for none.
const char* noteMirrorState(MirrorState state);

// An armed correction that lapsed with no team's key.
void noteCorrectionLapsed();

// What the start-up found in the journal: keys given back, a hand edit
// taken over, another race's journal set aside.
void noteOpening(const JournalOpening& opening);

// kavrol.dat was rebuilt from the journal at start-up (rebuildStandings()):
// `what` says what a power cut had left of it ("was leeg").
void noteStandingsRebuilt(const char* what);

// F10 and how its report ended; PrintEnd::None adds nothing.
void notePrintStart(PrintStart start);
void notePrintEnd(PrintEnd end);

// F9: whether sound is now muted, and whether there is a device at all.
void noteMute(bool muted, bool soundDevice);

// The status line: the page shown out of the pages that hold groups
// ("pagina 1/2"), the live race's suspect laps for the jury ("3 verdacht",
// race/plausibility.h), automatic paging, and a muted sound; shortened
// ("p1/2", "auto (F4)") where all would not fit.
void formatStatus(char out[FeedbackLength + 1], int page, bool autoPaging, bool muted);

// The status and the lines into the picture; feedbackChanged tells the
// front end whether either differs from the last picture's.
void fillFeedback(ConsolePicture& picture, int page, bool autoPaging, bool muted);

// The state a link line shows: "niet verbonden" (never a contact),
// "verbonden", or "12 s stil".
void formatLinkState(char out[32], const LinkState& link);

// A link line, "station Noord: 12 s stil / 3 in wachtrij" (no queue part
// for 0), shortened to the operator's 40 characters where a long name needs
// it: the word "station" goes first, then "in wachtrij" becomes "wacht".
void formatLinkLine(char out[FeedbackLength + 1], const char* name, const char* state, int queue);
// The line of one link, in those words.
void formatLinkLine(char out[FeedbackLength + 1], const LinkState& link);

// The colour of a link line: light cyan while the link stands or has been
// silent for a minute at most, yellow when silent for longer, light red when
// lost (silent for LinkLostSeconds, or never connected).
constexpr int64_t LinkSilentSeconds = 60;
constexpr int64_t LinkLostSeconds = 300;
uint8_t linkColor(const LinkState& link);

// The link lines and their colours into the picture; a change marks its
// feedback changed, so that a front end redraws a line that changed with the
// clock alone.
void putLinkLines(ConsolePicture& picture, const char lines[LinkLines][FeedbackLength + 1],
                  const uint8_t colors[LinkLines]);
