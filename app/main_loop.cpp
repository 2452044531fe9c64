// Start-up and the main loop: the program's main thread (the journal's
// mirror is written from a thread of its own, platform/journal_mirror.h).
#include "app/main_loop.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/operator_feedback.h"
#include "app/station_board.h"
#include "app/station_mode.h"
#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "display/video_setup.h"
#include "platform/platform_clock.h"
#include "platform/platform_console.h"
#include "platform/codepage437.h"
#include "platform/jury_socket.h"
#include "platform/platform_files.h"
#include "platform/sound.h"
#include "race/jury.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "report/printer_report.h"
#include "stations/board_side.h"

KeyOutcome lastKeyOutcome = {};
JournalOpening lastOpening = {};

namespace {

// What the front end shows, filled at the end of each pass.
ConsolePicture picture;

// Automatic paging (F4): every 10 s the next page that holds groups.
constexpr int AutoPageSeconds = 10;
bool autoPaging = false;
int pageShownAt = 0;  // time of day the page came up

bool soundDevice = false;  // the cues have somewhere to go

int pagesInUse() { return (groupTable.lastGroup + GroupsPerPage) / GroupsPerPage; }

int secondsSince(int then) { return ((timeOfDay() - then) % SecondsPerDay + SecondsPerDay) % SecondsPerDay; }

void showPage(int page) {
    currentPage = page;
    drawStandingsPage();
    pageShownAt = timeOfDay();
}

// After a restart the board comes back as it was left: the page F1 to F3
// chose, or F4's turning pages (from the first page).
void restorePaging() {
    int16_t key = liveRace.pageKey;
    if (key >= ScanF1 && key <= ScanF3) currentPage = key - ScanF1;
    if (key == ScanF4 && pagesInUse() > 1) autoPaging = true;
    pageShownAt = timeOfDay();
}

void turnPageWhenDue() {
    if (autoPaging && secondsSince(pageShownAt) >= AutoPageSeconds) showPage((currentPage + 1) % pagesInUse());
}

// F5, the wrong team's key, the right team's key: the wrong team's last
// lap moves to the right team at the instant of the original press, as a
// decision of the jury made at the board.
constexpr int64_t MoveTimeoutMillis = 10000;
enum class MoveStep { None, WrongKey, RightKey };
struct MoveFix {
    MoveStep step;
    int16_t wrongTeam;
    int64_t lapInstant;
    int64_t since;
};
MoveFix moveFix = {MoveStep::None, 0, 0, 0};

// The character key while F5's fix waits for a team; true when it took the key.
bool moveFixKey(uint8_t key) {
    if (moveFix.step == MoveStep::None) return false;
    char text[160];
    if (key == EscapeKey || clockMillis() - moveFix.since > MoveTimeoutMillis) {
        moveFix.step = MoveStep::None;
        noteMoveStep(key == EscapeKey ? "verplaatsen geannuleerd" : "verplaatsen verlopen", true);
        return key == EscapeKey;
    }
    int teams;
    int16_t team = soleTeamOnKey(liveRace, key, teams);
    int slot = team ? teamSlotOf(liveRace, team, JournalNoKey) : -1;
    if (slot < 0) {
        moveFix.step = MoveStep::None;
        noteMoveStep("verplaatsen gestopt: geen team (of meer teams) op die toets", true);
        return true;
    }
    const RecordedTeam& chosen = liveRace.teams[slot];
    if (moveFix.step == MoveStep::WrongKey) {
        if (chosen.lapCount <= chosen.baseIndex) {
            moveFix.step = MoveStep::None;
            std::snprintf(text, sizeof text, "%s: geen ronde om te verplaatsen", chosen.name);
            noteMoveStep(text, true);
            return true;
        }
        moveFix = {MoveStep::RightKey, team, chosen.counted[chosen.lapCount - 1].instantMillis, clockMillis()};
        std::snprintf(text, sizeof text, "%s: ronde van %s; druk de goede toets", chosen.name,
                      timeOfDayText(moveFix.lapInstant).c_str());
        noteMoveStep(text, false);
        return true;
    }
    moveFix.step = MoveStep::None;
    if (team == moveFix.wrongTeam) {
        noteMoveStep("verplaatsen gestopt: dat is hetzelfde team", true);
        return true;
    }
    JournalRecord decision = {};
    decision.juryKind = JuryKind::MoveLap;
    decision.key = JournalNoKey;
    decision.team = moveFix.wrongTeam;
    decision.toTeam = team;
    decision.lapInstantMillis = moveFix.lapInstant;
    decision.by = "bord";
    decision.reason = "verkeerde toets";
    JuryResult result = makeDecision(decision, false);
    if (result.verdict == JuryVerdict::Fine) {
        describeDecision(result.made, liveRace, text, sizeof text);
        noteJury(text);
        drawStandingsPage();
    } else {
        std::snprintf(text, sizeof text, "verplaatsen geweigerd: %s", juryVerdictText(result.verdict));
        noteMoveStep(text, true);
    }
    return true;
}

void handleExtendedKey(uint8_t scanCode) {
    switch (scanCode) {
        case ScanF1: journalEvent(JournalEvent::Page, scanCode); autoPaging = false; showPage(0); break;
        case ScanF2: journalEvent(JournalEvent::Page, scanCode); autoPaging = false; showPage(1); break;
        case ScanF3: journalEvent(JournalEvent::Page, scanCode); autoPaging = false; showPage(2); break;
        case ScanF4:
            // With ten groups or fewer there is only the one page to show.
            if (pagesInUse() > 1) {
                autoPaging = !autoPaging;
                // Kept with the race: paging on, or off with the page it stopped at.
                journalEvent(JournalEvent::Page, static_cast<int16_t>(autoPaging ? ScanF4 : ScanF1 + currentPage));
            }
            pageShownAt = timeOfDay();
            // An empty page (F3 with fewer than 21 groups) is no part of the rotation.
            if (autoPaging && currentPage >= pagesInUse()) showPage(0);
            break;
        case ScanF9: noteMute(toggleMute(), soundDevice); break;
        case ScanF5:
            if (boardSuperseded()) {
                // A decision here would split the race: the later term's board decides.
                char text[160];
                supersededText(liveRace.term.board, text, sizeof text);
                noteMoveStep(text, true);
                break;
            }
            moveFix = {MoveStep::WrongKey, 0, 0, clockMillis()};
            noteMoveStep("F5: ronde verplaatsen; druk de toets die je drukte", false);
            break;
        case ScanF10: journalEvent(JournalEvent::Print, scanCode); notePrintStart(printStandings()); break;
        default: break;  // every other extended key is ignored
    }
}

// The keys taken since the last commit, told once it returns. A long burst
// of keys (a paste) is committed a table at a time.
constexpr int TakenKeysPerCommit = 64;
struct TakenKeys {
    KeyOutcome outcomes[TakenKeysPerCommit];
    int count;
};
TakenKeys taken = {};
bool takenPresses = false;  // a key or a station's press was staged since the last commit

// Tells the operator what a committed key did, on the screen and by ear,
// and under automatic paging shows the page of the group it changed.
void tellKey(const KeyOutcome& outcome) {
    lastKeyOutcome = outcome;
    noteKeyOutcome(lastKeyOutcome);
    noteBoardLap(lastKeyOutcome);
    SoundCue cue;
    if (cueForKey(lastKeyOutcome, &cue)) {
        playCue(cue);
        // The terminal has no tones: its bell says that a key counted nothing,
        // unless F9 has silenced the sound.
        if (cue == SoundCue::NothingCounted && !soundMuted()) ringBell();
    }
    // "-" and its cancel save nothing; every other key saved, and the save's mark may have changed.
    if (lastKeyOutcome.kind == KeyKind::Correction || lastKeyOutcome.kind == KeyKind::CorrectionCancelled) return;
    int group = lastKeyOutcome.rowCount > 0 ? lastKeyOutcome.rows[0].place : -1;
    int page = group / GroupsPerPage;
    if (autoPaging && lastKeyOutcome.changed > 0 && group >= 0 && page != currentPage)
        showPage(page);
    else
        drawStandingsPage();
}

// The commit of the pass: every key and station's press taken since the
// last one reaches the journal's storage in one write and one fdatasync.
// Only then is each key told and each station answered; only after that is
// kavrol.dat written, with its flushes. A power cut before the commit loses
// keys nobody was told of; one after it leaves a kavrol.dat that lags the
// journal (or, on a file system that reorders, is empty or cut short), which
// the start-up brings up to the journal again.
void commitTaken() {
    if (!takenPresses) return;
    takenPresses = false;
    bool committed = commitJournal();
    for (int i = 0; i < taken.count; i++) {
        settleOutcome(taken.outcomes[i], committed);
        tellKey(taken.outcomes[i]);
    }
    taken.count = 0;
    answerStations(committed);
    bool markedBefore = saveState.lastSaveFailed;
    if (!saveStandingsWhenDue()) noteStandingsSave(false);
    // The board's "!" follows the save.
    if (saveState.lastSaveFailed != markedBefore) drawStandingsPage();
}

// A character key: decided and staged; told at the pass's commit.
void handleCharacterKey(uint8_t key) {
    // F5's fix makes a decision of its own, committed and told at once: the keys before it first.
    if (moveFix.step != MoveStep::None) commitTaken();
    if (moveFixKey(key)) return;
    if (taken.count == TakenKeysPerCommit) commitTaken();
    taken.outcomes[taken.count++] = takeRaceKey(key);
    takenPresses = true;
}

// Code page 437 bytes as UTF-8, for lapboard-admin's terminal.
std::string utf8Of(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        char bytes[4];
        out.append(bytes, static_cast<size_t>(encodeUtf8(cp437ToUnicode(*p), bytes)));
    }
    return out;
}

// A decision from lapboard-admin, through the socket: made like a key,
// answered, and shown on the operator's line.
void serveJury() {
    static char request[JuryRequestLimit + 1];
    if (pollJuryRequest(request, sizeof request) <= 0) return;
    nlohmann::json answer;
    nlohmann::json in = nlohmann::json::parse(request, nullptr, false);
    static JuryTexts texts;
    JournalRecord decision;
    if (in.is_discarded() || !in.is_object() || !in.contains("decision") || !in["decision"].is_string() ||
        !parseDecision(in["decision"].get_ref<const std::string&>().c_str(),
                       static_cast<int>(in["decision"].get_ref<const std::string&>().size()), texts, decision)) {
        answer = {{"ok", false}, {"text", "onleesbaar verzoek"}};
    } else if (boardSuperseded()) {
        char text[160];
        supersededText(liveRace.term.board, text, sizeof text);
        answer = {{"ok", false}, {"text", utf8Of(text)}};
    } else {
        bool force = in.contains("force") && in["force"].is_boolean() && in["force"].get<bool>();
        JuryResult result = makeDecision(decision, force);
        if (result.verdict == JuryVerdict::Fine && result.repeated) {
            // A retry of a request already made: its decision's number, nothing made again.
            char text[256];
            describeDecision(result.made, liveRace, text, sizeof text);
            answer = {{"ok", true}, {"id", result.id}, {"journalled", result.journalled}, {"repeated", true},
                      {"text", utf8Of(text)}};
        } else if (result.verdict == JuryVerdict::Fine) {
            char text[256];
            describeDecision(result.made, liveRace, text, sizeof text);
            noteJury(text);
            answer = {{"ok", true}, {"id", result.id}, {"journalled", result.journalled}, {"text", utf8Of(text)}};
            drawStandingsPage();
        } else {
            answer = {{"ok", false}, {"text", juryVerdictText(result.verdict)}};
        }
    }
    answerJuryRequest(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// An armed correction that no team's key followed lapses, with its own line and tone.
void lapseCorrection() {
    if (!expireCorrection(clockMillis())) return;
    noteCorrectionLapsed();
    playCue(SoundCue::CorrectionLapsed);
}

// What the opening did to the race, on standard error for the log and the operator's line.
void reportOpening(const JournalOpening& opening) {
    if (opening.journal == JournalRelation::AnotherRace)
        std::fprintf(stderr, "lapboard: kavrol.log hoort bij een andere race; opzij gezet als %s\n",
                     opening.archivedAs);
    if (opening.file == FileRelation::Behind && opening.keysRestored > 0)
        std::fprintf(stderr, "lapboard: hersteld uit kavrol.log: %d %s\n", opening.keysRestored,
                     opening.keysRestored == 1 ? "toets" : "toetsen");
    if (opening.file == FileRelation::HandEdit)
        std::fprintf(stderr, "lapboard: kavrol.dat is met de hand gewijzigd: handmatige wijziging overgenomen\n");
    if (opening.badLines > 0)
        std::fprintf(stderr, "lapboard: kavrol.log: %d onleesbare regels overgeslagen (de eerste: regel %d)\n",
                     opening.badLines, opening.firstBadLine);
    noteOpening(opening);
}

void handleWaitingKeys() {
    while (keyWaiting()) handleKey(readKey());
}

// Stations' presses are staged like keys: their answers wait for the commit.
int serveStationsStaged() {
    takenPresses = true;
    return serveStations();
}

// After the pass's commit, which answered the `served` requests: requests
// that came meanwhile, committed and answered in turn, up to one share in
// all (the keys wait on no flood). An answer's send may read the next
// request on its connection, and that wakes no wait.
void serveFollowingRequests(int served) {
    while (served > 0 && served < RequestsPerServe) {
        int now = serveStationsStaged();
        commitTaken();
        if (now == 0) break;
        served += now;
    }
}

// The mirror's trouble and its end, on the operator's line and standard error.
void noteMirror() {
    if (const char* line = noteMirrorState(journalMirrorState())) std::fprintf(stderr, "lapboard: %s\n", line);
}

// Lines the journal could not take are tried again each second, not only
// with the next key: a freed disk gets them at once.
void retryHeldJournal() {
    static int64_t triedAt = 0;
    if (heldJournalBytes() == 0) return;
    int64_t now = monotonicMillis();
    if (now - triedAt < 1000) return;
    triedAt = now;
    flushHeldJournalLines();
}

// How long the close waits for the mirror to take the journal's last lines.
constexpr int MirrorCloseWaitMillis = 5000;

void fillPicture(bool changed) {
    static_assert(PictureRows == GridRows && PictureColumns == BoardColumns, "the picture is the board");
    static_assert(PictureWidth == ScreenWidth && PictureHeight == ScreenHeight, "the picture is the frame");
    picture.frame = frameBuffer ? &(*frameBuffer)[0][0] : nullptr;
    picture.changed = changed;
    boardAsShown(picture.chars, picture.colors);
    fillFeedback(picture, currentPage, autoPaging, soundMuted());
    // The link lines change with the clock ("12 s stil"), not with a key.
    char links[LinkLines][FeedbackLength + 1] = {};
    uint8_t linkColors[LinkLines] = {};
    stationLinkLines(links, linkColors);
    putLinkLines(picture, links, linkColors);
}

// An end the front end was asked for (the break key, a close, the end of
// input, a signal) is carried out here, so that the journal records it.
void endWhenAsked() {
    int status = pendingEnd();
    if (status == NoEndPending) return;
    closeJurySocket();
    closeStations();
    closeRaceJournal();
    if (journalMirrorDirectory()[0] != '\0' && !waitForJournalMirror(MirrorCloseWaitMillis))
        std::fprintf(stderr, "lapboard: spiegel %s is niet bij: de laatste regels van kavrol.log ontbreken daar\n",
                     journalMirrorDirectory());
    endFrontEnd(status);
}

}  // namespace

void startUp() {
    // Locked before the front end takes the screen, so that the notice of a
    // directory that cannot be locked can still be read.
    LockResult lock = lockCurrentDirectory();
    if (lock == LockResult::Unsupported)
        std::fputs("lapboard: deze map kan niet vergrendeld worden; start hier geen tweede scorebord\n", stderr);
    startFrontEnd();
    setUpVideo();
    // Two scoreboards in one directory would overwrite each other's laps.
    if (lock == LockResult::HeldElsewhere)
        failStartup("lapboard draait al in deze map\n", ExitAlreadyRunning);
    // A station's directory becomes the race's: its replica is the journal.
    takeOverStation();
    LoadResult result = loadStandings();
    // A kavrol.dat a power cut broke is the journal's picture again.
    StandingsRebuild rebuilt = {false, false, ""};
    if (result.exitStatus != 0) rebuilt = rebuildStandings(result);
    if (rebuilt.rebuilt) {
        std::fprintf(stderr, "lapboard: kavrol.dat %s: opnieuw opgebouwd uit kavrol.log\n", rebuilt.what);
        result = loadStandings();
    } else if (rebuilt.failed) {
        std::fprintf(stderr, "lapboard: kavrol.dat %s en kan niet opnieuw geschreven worden\n", rebuilt.what);
    }
    if (result.exitStatus != 0) failStartup(result.message, result.exitStatus);
    // lapboard-admin hands the jury's decisions to the board through it.
    bool juryListens = openJurySocket();
    if (!juryListens)
        std::fputs("lapboard: kavrol.sock kan niet gemaakt worden; beslissingen alleen met het scorebord gestopt\n",
                   stderr);
    lastOpening = openRaceJournal(result.startTimeTaken);
    if (lastOpening.archiveFailed)
        failStartup("kavrol.log hoort bij een andere race en kan niet opzij gezet worden\n", ExitJournalOfAnotherRace);
    clearFeedback();
    if (rebuilt.rebuilt) noteStandingsRebuilt(rebuilt.what);
    reportOpening(lastOpening);
    if (!juryListens) noteJurySocketMissing();
    char problem[256];
    if (!takeTerm(problem, sizeof problem)) failStartup(problem, ExitStationSetup);
    if (!openStations(problem, sizeof problem)) {
        std::string message = std::string("--stations: ") + problem + "\n";
        failStartup(message.c_str(), ExitStationSetup);
    }
    journalTakenOverPresses();
    restorePaging();
    updateClock();
    drawStandingsPage();
    drawLabels();
}

void handleKey(uint8_t key) {
    if (key == 0) {
        // A page or a print after keys acts on them as told, in their order.
        commitTaken();
        handleExtendedKey(readKey());
    } else {
        handleCharacterKey(key);
    }
}

void runPass() {
    updateClock();
    lapseCorrection();
    serveJury();
    int served = serveStationsStaged();
    turnPageWhenDue();
    drawClock();
    handleWaitingKeys();
    commitTaken();
    serveFollowingRequests(served);
    retryHeldJournal();
    noteMirror();
    notePrintEnd(pollPrint());  // moves a report on; F10 never waits for the printer
    fillPicture(refreshGrid());
    finishPass(picture);
}

void runScoreboard() {
    startUp();
    for (bool soundLookedFor = false;; soundLookedFor = true) {
        runPass();
        endWhenAsked();
        // The first board is up before the sound device is looked for: SDL
        // may spend a tenth of a second probing for one on a machine without
        // sound. Until it is open, a key sounds nothing.
        if (!soundLookedFor) soundDevice = startSound();
        // A key is handled as it arrives, timed by the clock of its arrival;
        // the roll waits for the next pass.
        beginPause(PassPauseMillis);
        while (waitForKeyOrPauseEnd()) {
            updateClock();
            handleWaitingKeys();
            int served = serveStationsStaged();
            commitTaken();
            serveFollowingRequests(served);
        }
        endWhenAsked();
    }
}
