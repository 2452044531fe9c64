// The operator's feedback lines, the status line and the cue for each key.
#include "app/operator_feedback.h"

#include <cstdio>
#include <cstring>

#include "display/scoreboard_layout.h"
#include "race/lap_registration.h"
#include "race/plausibility.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"

FeedbackTable feedbackTable;

namespace {

// Palette indices of the lines, as on the board.
constexpr uint8_t ColorCounted = ColorName;     // light green
constexpr uint8_t ColorCorrection = ColorNumber;  // light cyan
constexpr uint8_t ColorRefused = ColorClock;    // yellow
constexpr uint8_t ColorFailure = ColorWarning;  // light red
constexpr uint8_t ColorNeutral = 15;            // white

// Texts are formatted into room to spare, then cut to the line's 40 bytes.
constexpr int Scratch = 128;

// A line being put together; whatever goes past 40 bytes is cut off.
struct Line {
    char text[FeedbackLength + 1];
    int length;
};

void add(Line& line, const char* text) {
    for (; *text && line.length < FeedbackLength; text++) line.text[line.length++] = *text;
    line.text[line.length] = '\0';
}

void addLine(const Line& line, uint8_t color) {
    for (int i = FeedbackLines - 1; i > 0; i--) feedbackTable.lines[i] = feedbackTable.lines[i - 1];
    std::memcpy(feedbackTable.lines[0].text, line.text, sizeof line.text);
    feedbackTable.lines[0].color = color;
    if (feedbackTable.count < FeedbackLines) feedbackTable.count++;
    for (int i = 0; i < FeedbackLines; i++) feedbackTable.lines[i].age = static_cast<uint8_t>(i);
    feedbackTable.changed = true;
}

void addText(const char* text, uint8_t color) {
    Line line = {{0}, 0};
    add(line, text);
    addLine(line, color);
}

void addWrapped(const char* text, uint8_t color);

// What marks a name or a text as shortened (code page 437 has no ellipsis).
const char Shortened[] = "..";
constexpr int ShortenedLength = 2;

// The length of the longest start of `text` that ends after a whole word
// and is at most `room` long, without a trailing sign ("&", "-", "/", "+",
// ","); 0 when not even the first word fits.
int wholeWordsWithin(const char* text, int room) {
    int best = 0;
    for (int at = 1; at <= room && text[at - 1] != '\0'; at++)
        if (text[at] == ' ' || text[at] == '\0') best = at;
    while (best > 0 && std::strchr(" &-/+,", text[best - 1]) != nullptr) best--;
    return best;
}

void keyName(uint8_t key, char out[12]);

// Fewer characters of a name than this say too little: the key says more.
constexpr int MinShownName = 4;

// The group's name with `rest` after it, whole when it fits. Else it is cut
// after a whole word and marked ("De Snelle.."), and where that leaves
// fewer than MinShownName characters the line names the key with what fits
// of the name ("u (Ultra..)"). `rest` is never cut.
void addNamed(const char* name, uint8_t key, const char* rest, uint8_t color) {
    char text[Scratch * 2];
    int room = FeedbackLength - static_cast<int>(std::strlen(rest));
    int length = static_cast<int>(std::strlen(name));
    int words = wholeWordsWithin(name, room - ShortenedLength);
    char keyText[12];
    keyName(key, keyText);
    int keyRoom = room - static_cast<int>(std::strlen(keyText)) - 2 - ShortenedLength - 1;
    if (length <= room) {
        std::snprintf(text, sizeof text, "%s%s", name, rest);
    } else if (words >= MinShownName) {
        std::snprintf(text, sizeof text, "%.*s%s%s", words, name, Shortened, rest);
    } else if (keyRoom > 0) {
        int part = wholeWordsWithin(name, keyRoom);
        if (part == 0) part = keyRoom;
        std::snprintf(text, sizeof text, "%s (%.*s%s)%s", keyText, part, name, Shortened, rest);
    } else {
        std::snprintf(text, sizeof text, "%s%s", keyText, rest);
    }
    if (std::strlen(text) > static_cast<size_t>(FeedbackLength)) {
        addWrapped(text, color);  // `rest` alone is longer than a line
        return;
    }
    addText(text, color);
}

// How a key reads on the line: the character itself where it has one.
void keyName(uint8_t key, char out[12]) {
    static const char* const Control[32] = {
        "#0",     "Ctrl+A", "Ctrl+B", "Ctrl+C", "Ctrl+D", "Ctrl+E", "Ctrl+F",    "Ctrl+G",
        "Backspace", "Tab",  "Ctrl+J", "Ctrl+K", "Ctrl+L", "Enter",  "Ctrl+N",    "Ctrl+O",
        "Ctrl+P", "Ctrl+Q", "Ctrl+R", "Ctrl+S", "Ctrl+T", "Ctrl+U", "Ctrl+V",    "Ctrl+W",
        "Ctrl+X", "Ctrl+Y", "Ctrl+Z", "Esc",    "#28",    "#29",    "#30",       "#31"};
    if (key < 32)
        std::snprintf(out, 12, "%s", Control[key]);
    else if (key == ' ')
        std::snprintf(out, 12, "spatie");
    else if (key == 127)
        std::snprintf(out, 12, "#127");
    else
        std::snprintf(out, 12, "%c", static_cast<char>(key));
}

// The same letter in the other case, as Caps Lock or Shift give it; 0 for
// none. Code page 437's accented letters in both cases are paired too.
uint8_t otherCase(uint8_t key) {
    if (key >= 'a' && key <= 'z') return static_cast<uint8_t>(key - 'a' + 'A');
    if (key >= 'A' && key <= 'Z') return static_cast<uint8_t>(key - 'A' + 'a');
    static const uint8_t Pairs[][2] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                       {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
    for (const auto& pair : Pairs) {
        if (key == pair[0]) return pair[1];
        if (key == pair[1]) return pair[0];
    }
    return 0;
}

bool someGroupHasKey(uint8_t key) {
    for (int i = 0; i <= groupTable.lastGroup; i++)
        if (groupTable.groups[i].key == key) return true;
    return false;
}

void minutesAndSeconds(int32_t seconds, char out[16]) {
    std::snprintf(out, 16, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

// "geen team op toets z", or the likely slip when the key's other case has
// a team: "A is geen team; bedoel je a? (Caps Lock of Shift)".
void noGroupText(uint8_t key, char out[Scratch]) {
    char name[12], other[12];
    keyName(key, name);
    uint8_t swapped = otherCase(key);
    if (swapped != 0 && someGroupHasKey(swapped)) {
        keyName(swapped, other);
        std::snprintf(out, Scratch, "%s is geen team; bedoel je %s? (Caps Lock of Shift)", name, other);
    } else {
        std::snprintf(out, Scratch, "geen team op toets %s", name);
    }
}

// A text longer than a line goes on two, split at a space: its start on
// the newer line, on top, so that it reads from the top down. The end (a
// time, a station, what happened) is never lost: a text too long for two
// lines takes a third for its end, and what the middle line cannot hold is
// left out there, marked.
void addWrapped(const char* text, uint8_t color) {
    size_t length = std::strlen(text);
    if (length <= static_cast<size_t>(FeedbackLength)) {
        addText(text, color);
        return;
    }
    // Where a reader pauses: after a comma, a semicolon or a question, or
    // before a bracket; else at the last space that fits. Either only where
    // the rest fits the second line.
    size_t cut = 0;
    size_t first = length > static_cast<size_t>(FeedbackLength) + 1 ? length - FeedbackLength - 1 : 1;
    for (size_t at = FeedbackLength; at >= first && cut == 0; at--)
        if (text[at] == ' ' &&
            (std::strchr(",;?", text[at - 1]) != nullptr || text[at + 1] == '('))
            cut = at;
    for (size_t at = FeedbackLength; at >= first && cut == 0; at--)
        if (text[at] == ' ') cut = at;
    char head[Scratch * 2];
    if (cut == 0 && length > 2 * static_cast<size_t>(FeedbackLength)) {
        // Three lines: the start on two, as a shorter text has it (what
        // follows the second marked where it is left out), the end from a
        // word on on the third.
        size_t tail = length - FeedbackLength;
        while (tail < length && text[tail - 1] != ' ') tail++;
        if (tail == length) tail = length - FeedbackLength;
        size_t split = 0;
        for (size_t at = FeedbackLength; at > 0 && split == 0; at--)
            if (text[at] == ' ') split = at;
        if (split == 0) split = FeedbackLength;
        const char* second = text + split + (text[split] == ' ' ? 1 : 0);
        int secondLength = static_cast<int>(text + tail - second);
        while (secondLength > 0 && second[secondLength - 1] == ' ') secondLength--;
        char middle[Scratch * 2];
        if (secondLength <= FeedbackLength) {
            std::snprintf(middle, sizeof middle, "%.*s", secondLength, second);
        } else {
            int words = wholeWordsWithin(second, FeedbackLength - ShortenedLength);
            if (words == 0) words = FeedbackLength - ShortenedLength;
            std::snprintf(middle, sizeof middle, "%.*s%s", words, second, Shortened);
        }
        std::snprintf(head, sizeof head, "%.*s", static_cast<int>(split), text);
        addText(text + tail, color);
        if (middle[0] != '\0') addText(middle, color);
        addText(head, color);
        return;
    }
    if (cut == 0) cut = FeedbackLength;
    std::snprintf(head, sizeof head, "%.*s", static_cast<int>(cut), text);
    addText(text + cut + (text[cut] == ' ' ? 1 : 0), color);
    addText(head, color);
}

// A correction that took nothing back: one line when both parts fit.
void noteCancelled(const char* reason) {
    static const char Cancelled[] = "correctie geannuleerd";
    if (std::strlen(Cancelled) + 2 + std::strlen(reason) <= static_cast<size_t>(FeedbackLength)) {
        char text[Scratch];
        std::snprintf(text, sizeof text, "%s: %s", Cancelled, reason);
        addText(text, ColorRefused);
    } else {
        addText(Cancelled, ColorRefused);
        addWrapped(reason, ColorRefused);
    }
}

// A key that one team has.
void noteOneGroup(const KeyOutcome& outcome) {
    const KeyRow& row = outcome.rows[0];
    const char* name = row.name ? row.name : "";
    char rest[Scratch], time[16];
    switch (row.kind) {
        case KeyKind::Lap:
            minutesAndSeconds(row.lapTime, time);
            std::snprintf(rest, sizeof rest, ": ronde %d in %s", static_cast<int>(row.laps), time);
            addNamed(name, outcome.key, rest, ColorCounted);
            return;
        case KeyKind::Guard:
            if (row.sinceLastLap < 0)
                std::snprintf(rest, sizeof rest, ": genegeerd (vorige ronde later)");
            else
                std::snprintf(rest, sizeof rest, ": genegeerd, %d s na %s", static_cast<int>(row.sinceLastLap),
                              row.sinceStart ? "de start" : "vorige");
            addNamed(name, outcome.key, rest, ColorRefused);
            return;
        case KeyKind::NotStarted:
            if (outcome.correctionBefore)
                noteCancelled("race nog niet begonnen");
            else
                addNamed(name, outcome.key, ": race nog niet begonnen", ColorRefused);
            return;
        case KeyKind::Finished:
            addNamed(name, outcome.key, ": niet geteld, al gefinisht", ColorRefused);
            return;
        case KeyKind::Withdrawn:
            addNamed(name, outcome.key, ": teruggetrokken, niet geteld", ColorRefused);
            return;
        case KeyKind::FinishClosed:
            if (outcome.correctionBefore)
                noteCancelled("finish gesloten");
            else
                addNamed(name, outcome.key, ": te laat, finish gesloten", ColorRefused);
            return;
        case KeyKind::Undo:
            minutesAndSeconds(row.lapTime, time);
            std::snprintf(rest, sizeof rest, ": ronde %d geschrapt (%s)", static_cast<int>(row.laps) + 1, time);
            addNamed(name, outcome.key, rest, ColorCorrection);
            return;
        case KeyKind::Duplicate: {
            // Seconds rounded half away from zero, the sign always shown.
            int64_t millis = row.duplicateMillis;
            int64_t seconds = (millis < 0 ? millis - 500 : millis + 500) / 1000;
            std::snprintf(rest, sizeof rest, ": al geteld door %s (%c%lld s)",
                          row.duplicateOf ? row.duplicateOf : "bord", millis < 0 ? '-' : '+',
                          static_cast<long long>(seconds < 0 ? -seconds : seconds));
            // A long station name leaves no room for the team's: the operator just pressed its key.
            if (std::strlen(rest) > static_cast<size_t>(FeedbackLength) - 4)
                addText(rest + 2, ColorCounted);
            else
                addNamed(name, outcome.key, rest, ColorCounted);
            return;
        }
        case KeyKind::PressWithdrawn:
            addNamed(name, outcome.key, ": druk ingetrokken, ronde blijft", ColorCorrection);
            return;
        case KeyKind::NothingToUndo:
            if (outcome.raceSeconds < 0)
                noteCancelled("race nog niet begonnen");
            else if (row.duplicateOf != nullptr) {
                // The latest lap is another place's, or the jury's: this "-" takes back only its own press.
                std::snprintf(rest, sizeof rest, ": ronde van %s, niets geschrapt", row.duplicateOf);
                addNamed(name, outcome.key, rest, ColorRefused);
            } else {
                addNamed(name, outcome.key, ": geen ronde om te schrappen", ColorRefused);
            }
            return;
        default:
            return;
    }
}

int rowsOfKind(const KeyOutcome& outcome, KeyKind kind) {
    int n = 0;
    for (int i = 0; i < outcome.rowCount; i++) n += outcome.rows[i].kind == kind;
    return n;
}

// A key that several teams share: the line counts the teams by what happened.
void noteSharedKey(const KeyOutcome& outcome) {
    char name[12], text[Scratch];
    keyName(outcome.key, name);
    int counted = rowsOfKind(outcome, KeyKind::Lap) + rowsOfKind(outcome, KeyKind::Duplicate);
    int undone = rowsOfKind(outcome, KeyKind::Undo) + rowsOfKind(outcome, KeyKind::PressWithdrawn);
    bool closed = rowsOfKind(outcome, KeyKind::FinishClosed) > 0;
    if (outcome.correctionBefore) {
        if (undone > 0) {
            std::snprintf(text, sizeof text, "toets %s: ronde geschrapt bij %d van %d", name, undone,
                          outcome.rowCount);
            addText(text, ColorCorrection);
        } else {
            noteCancelled(closed ? "finish gesloten" : outcome.raceSeconds < 0 ? "race nog niet begonnen"
                                                                               : "geen ronde om te schrappen");
        }
        return;
    }
    if (counted > 0) {
        std::snprintf(text, sizeof text, "toets %s: ronde voor %d van %d teams", name, counted, outcome.rowCount);
        addText(text, ColorCounted);
    } else if (outcome.raceSeconds < 0) {
        std::snprintf(text, sizeof text, "toets %s: race nog niet begonnen", name);
        addText(text, ColorRefused);
    } else if (closed) {
        std::snprintf(text, sizeof text, "toets %s: te laat, finish gesloten", name);
        addText(text, ColorRefused);
    } else {
        std::snprintf(text, sizeof text, "toets %s: genegeerd (%d teams)", name, outcome.rowCount);
        addText(text, ColorRefused);
    }
}

MirrorState mirrorSaid = MirrorState::Level;  // the mirror's state as the last line about it said

// What a failed save or journal append leaves the operator to know.
void noteSaveTrouble() {
    if (!saveState.lastSaveFailed) return;
    addText(journalAppendFailed() ? "OPSLAAN MISLUKT: kavrol.log (logboek)" : "OPSLAAN MISLUKT: kavrol.dat (stand)",
            ColorFailure);
}

// A key's line is told after the commit and before the picture's save:
// only the journal's failure is known yet.
void noteJournalTrouble() {
    if (journalAppendFailed()) addText("OPSLAAN MISLUKT: kavrol.log (logboek)", ColorFailure);
}

}  // namespace

void noteStandingsSave(bool saved) {
    // A failing journal's line said it already.
    if (!saved && !journalAppendFailed()) addText("OPSLAAN MISLUKT: kavrol.dat (stand)", ColorFailure);
}

void clearFeedback() {
    std::memset(&feedbackTable, 0, sizeof feedbackTable);
    mirrorSaid = MirrorState::Level;
    feedbackTable.changed = true;
}

void noteKeyOutcome(const KeyOutcome& outcome) {
    if (outcome.kind == KeyKind::Superseded) {
        // Every key says it: the operator must move to the board that counts.
        char text[Scratch];
        supersededText(liveRace.term.board, text, sizeof text);
        addWrapped(text, ColorFailure);
    } else if (outcome.kind == KeyKind::Correction) {
        addText("correctie: druk de toets van het team", ColorCorrection);
    } else if (outcome.kind == KeyKind::CorrectionCancelled) {
        addText(outcome.key == EscapeKey ? "correctie geannuleerd (Esc)" : "correctie geannuleerd (tweede -)",
                ColorRefused);
    } else if (outcome.rowCount == 0) {
        char text[Scratch];
        noGroupText(outcome.key, text);
        if (outcome.correctionBefore)
            noteCancelled(text);
        else
            addWrapped(text, ColorRefused);
    } else if (outcome.rowCount > 1) {
        noteSharedKey(outcome);
    } else {
        noteOneGroup(outcome);
    }
    noteJournalTrouble();
}

bool cueForKey(const KeyOutcome& outcome, SoundCue* cue) {
    if (outcome.kind == KeyKind::Correction) {
        *cue = SoundCue::CorrectionArmed;
    } else if (rowsOfKind(outcome, KeyKind::Undo) + rowsOfKind(outcome, KeyKind::PressWithdrawn) > 0) {
        return false;  // a lap (or a press on one) taken back: the line says so, no tone means it
    } else if (rowsOfKind(outcome, KeyKind::Lap) + rowsOfKind(outcome, KeyKind::Duplicate) > 0) {
        // A duplicate is not refused: the press sounds as the lap it confirms.
        *cue = SoundCue::LapCounted;
    } else {
        *cue = SoundCue::NothingCounted;
    }
    return true;
}

void noteMoveStep(const char* text, bool refused) { addWrapped(text, refused ? ColorRefused : ColorCorrection); }

void noteJury(const char* text) {
    char line[Scratch * 2];
    std::snprintf(line, sizeof line, "jury: %s", text);
    addWrapped(line, ColorCorrection);
}

void noteJurySocketMissing() {
    addWrapped("kavrol.sock kan niet gemaakt worden: de jury beslist pas met het bord gestopt", ColorRefused);
}

void stationWarningText(const StationEvent& event, char* out, int capacity) {
    size_t room = static_cast<size_t>(capacity);
    switch (event.warning) {
        case StationWarning::StationsUnreadable: std::snprintf(out, room, "kavrol.stations: %s", event.text); break;
        case StationWarning::PhonesUnreadable: std::snprintf(out, room, "kavrol.phones: %s", event.text); break;
        case StationWarning::BoardKeyUnusable: std::snprintf(out, room, "%s", event.text); break;
        case StationWarning::NonePaired:
            std::snprintf(out, room, "--stations: nog geen telpost gekoppeld (lapboard-admin station add NAAM)");
            break;
        case StationWarning::SilentWhileBoardCounts:
            std::snprintf(out, room, "%s drukte 60 s niets, het bord wel", event.station);
            break;
        case StationWarning::SilentWhileOtherCounts:
            std::snprintf(out, room, "%s drukte 60 s niets, %s wel", event.station, event.other);
            break;
        case StationWarning::QueueFull: std::snprintf(out, room, "wachtrij vol: druk niet bewaard"); break;
        case StationWarning::QueueNotWritten: std::snprintf(out, room, "wachtrij vol: druk telt niet"); break;
        case StationWarning::QueueTailCut:
            std::snprintf(out, room, "kavrol.queue: afgebroken laatste regel (%d bytes) weggeknipt", event.count);
            break;
        case StationWarning::QueueTailNotCut:
            std::snprintf(out, room, "kavrol.queue: afgebroken laatste regel (%d bytes) blijft staan", event.count);
            break;
        case StationWarning::BoardUnreachable:
            std::snprintf(out, room, "bord onbereikbaar: druk bewaard, %d in wachtrij", event.count);
            break;
        case StationWarning::PressesResent: std::snprintf(out, room, "%d drukken nagestuurd", event.count); break;
        case StationWarning::ReplicaSetAside: std::snprintf(out, room, "replica opnieuw; oude: %s", event.text); break;
        case StationWarning::ReplicaNotWritten: std::snprintf(out, room, "replica: schrijven mislukt"); break;
        case StationWarning::BoardRefuses: std::snprintf(out, room, "bord weigert deze telpost: opnieuw koppelen?"); break;
        case StationWarning::ForgedAnswer:
            std::snprintf(out, room, "antwoord zonder geldige handtekening genegeerd");
            break;
        case StationWarning::NoRandomness: std::snprintf(out, room, "geen bron van willekeurige getallen"); break;
        case StationWarning::EarlierBoard:
            if (event.other[0])
                std::snprintf(out, room, "oud bord: %s telt nu; niets aangenomen", event.other);
            else
                std::snprintf(out, room, "bord zonder termijn: niets aangenomen");
            break;
        case StationWarning::TermNotWritten: std::snprintf(out, room, "kavrol.term: schrijven mislukt"); break;
        case StationWarning::Superseded: supersededText(event.other, out, capacity); break;
    }
}

bool cueForStationWarning(const StationEvent& event, SoundCue* cue) {
    // A press the station could not keep counts nothing, and sounds so.
    if (event.warning != StationWarning::QueueFull && event.warning != StationWarning::QueueNotWritten) return false;
    *cue = SoundCue::NothingCounted;
    return true;
}

void noteStationWarning(const StationEvent& event) {
    char text[Scratch * 2];
    stationWarningText(event, text, sizeof text);
    addWrapped(text, event.warning == StationWarning::Superseded ? ColorFailure : ColorRefused);
}

void supersededText(const char* board, char* out, int capacity) {
    std::snprintf(out, static_cast<size_t>(capacity), "overgenomen door %s; dit bord telt niet meer", board);
}

const char* noteMirrorState(MirrorState state) {
    if (state == mirrorSaid) return nullptr;
    static char text[1100];
    if (state == MirrorState::Hung)
        std::snprintf(text, sizeof text, "spiegel %s hangt", journalMirrorDirectory());
    else
        std::snprintf(text, sizeof text, "spiegel %s: %s", journalMirrorDirectory(),
                      state == MirrorState::Failed ? "schrijven mislukt" : "weer bij");
    mirrorSaid = state;
    addWrapped(text, state == MirrorState::Level ? ColorCounted : ColorFailure);
    return text;
}

void noteCorrectionLapsed() {
    addText("correctie verlopen: niets geschrapt", ColorRefused);
}

void noteOpening(const JournalOpening& opening) {
    char text[Scratch];
    if (opening.journal == JournalRelation::AnotherRace && opening.archivedAs[0]) {
        addText("logboek van een andere race opzij gezet:", ColorRefused);
        addText(opening.archivedAs, ColorRefused);
    }
    if (opening.file == FileRelation::Behind && opening.keysRestored > 0) {
        std::snprintf(text, sizeof text, "hersteld uit kavrol.log: %d %s", opening.keysRestored,
                      opening.keysRestored == 1 ? "toets" : "toetsen");
        addText(text, ColorCorrection);
    }
    if (opening.file == FileRelation::HandEdit) addText("handmatige wijziging overgenomen", ColorCorrection);
    noteSaveTrouble();
}

void noteStandingsRebuilt(const char* what) {
    char text[Scratch];
    std::snprintf(text, sizeof text, "kavrol.dat %s: opnieuw opgebouwd uit kavrol.log", what);
    addWrapped(text, ColorCorrection);
}

void notePrintStart(PrintStart start) {
    switch (start) {
        case PrintStart::Started: addText("F10: afdruk gestart", ColorNeutral); break;
        case PrintStart::NoPrinter: addText("F10: geen printer, niets afgedrukt", ColorRefused); break;
        case PrintStart::StillPrinting: addText("F10: vorige afdruk loopt nog", ColorRefused); break;
    }
}

void notePrintEnd(PrintEnd end) {
    switch (end) {
        case PrintEnd::None: break;
        case PrintEnd::Printed: addText("afgedrukt", ColorCounted); break;
        case PrintEnd::Failed: addText("printer weigerde de afdruk", ColorFailure); break;
        case PrintEnd::NoAnswer: addWrapped("printer reageert niet, afdrukken afgebroken", ColorFailure); break;
    }
}

void noteMute(bool muted, bool soundDevice) {
    if (!soundDevice)
        addText("F9: geen geluid op deze computer", ColorRefused);
    else
        addText(muted ? "geluid uit (F9)" : "geluid aan (F9)", ColorNeutral);
}

namespace {

// The live race's suspect laps, counted again only after a record.
int liveSuspectLaps() {
    static int changesAt = -1, count = 0;
    static int64_t latestAt = 0;
    if (liveRace.changes != changesAt || liveRace.latestInstant != latestAt) {
        count = suspectLapCount(liveRace);
        changesAt = liveRace.changes;
        latestAt = liveRace.latestInstant;
    }
    return count;
}

}  // namespace

void formatStatus(char out[FeedbackLength + 1], int page, bool autoPaging, bool muted) {
    int pages = (groupTable.lastGroup + GroupsPerPage) / GroupsPerPage;
    if (pages < 1) pages = 1;
    int suspects = liveSuspectLaps();
    // With the jury's count the words shorten where all would not fit.
    for (int compact = 0; compact < 2; compact++) {
        char text[4 * FeedbackLength];
        int n;
        if (page >= pages)
            n = std::snprintf(text, sizeof text, compact ? "p%d (leeg)" : "pagina %d (leeg)", page + 1);
        else
            n = std::snprintf(text, sizeof text, compact ? "p%d/%d" : "pagina %d/%d", page + 1, pages);
        if (suspects > 0) n += std::snprintf(text + n, sizeof text - n, "  %d verdacht", suspects);
        if (autoPaging) n += std::snprintf(text + n, sizeof text - n, compact ? "  auto (F4)" : "  automatisch (F4)");
        if (muted) n += std::snprintf(text + n, sizeof text - n, "  geluid uit");
        Line line = {{0}, 0};
        add(line, text);
        std::memcpy(out, line.text, sizeof line.text);
        if (n <= FeedbackLength || suspects == 0) return;
    }
}

void fillFeedback(ConsolePicture& picture, int page, bool autoPaging, bool muted) {
    char status[FeedbackLength + 1];
    formatStatus(status, page, autoPaging, muted);
    picture.feedbackChanged = feedbackTable.changed || std::strcmp(status, picture.status) != 0;
    std::memcpy(picture.status, status, sizeof status);
    std::memcpy(picture.feedback, feedbackTable.lines, sizeof picture.feedback);
    feedbackTable.changed = false;
}

void formatLinkState(char out[32], const LinkState& link) {
    switch (link.status) {
        case LinkStatus::NeverSeen: std::snprintf(out, 32, "niet verbonden"); break;
        case LinkStatus::Connected: std::snprintf(out, 32, "verbonden"); break;
        case LinkStatus::Silent: std::snprintf(out, 32, "%lld s stil", static_cast<long long>(link.silentSeconds)); break;
    }
}

void formatLinkLine(char out[FeedbackLength + 1], const LinkState& link) {
    char state[32];
    formatLinkState(state, link);
    formatLinkLine(out, link.name, state, link.queue);
}

uint8_t linkColor(const LinkState& link) {
    if (link.status == LinkStatus::NeverSeen) return ColorFailure;
    if (link.status == LinkStatus::Connected || link.silentSeconds <= LinkSilentSeconds) return ColorCorrection;
    return link.silentSeconds >= LinkLostSeconds ? ColorFailure : ColorRefused;
}

void putLinkLines(ConsolePicture& picture, const char lines[LinkLines][FeedbackLength + 1],
                  const uint8_t colors[LinkLines]) {
    if (std::memcmp(lines, picture.links, sizeof picture.links) == 0 &&
        std::memcmp(colors, picture.linkColors, sizeof picture.linkColors) == 0)
        return;
    std::memcpy(picture.links, lines, sizeof picture.links);
    std::memcpy(picture.linkColors, colors, sizeof picture.linkColors);
    picture.feedbackChanged = true;
}

void formatLinkLine(char out[FeedbackLength + 1], const char* name, const char* state, int queue) {
    char line[160];
    for (int form = 0; form < 3; form++) {
        const char* prefix = form == 0 ? "station " : "";
        if (queue > 0)
            std::snprintf(line, sizeof line, "%s%s: %s / %d %s", prefix, name, state, queue,
                          form < 2 ? "in wachtrij" : "wacht");
        else
            std::snprintf(line, sizeof line, "%s%s: %s", prefix, name, state);
        if (std::strlen(line) <= static_cast<size_t>(FeedbackLength)) break;
    }
    std::snprintf(out, FeedbackLength + 1, "%s", line);
}
