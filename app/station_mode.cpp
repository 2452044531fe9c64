// A counting station: the press log, the link to the main board, the replica.
#include "app/station_mode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main_loop.h"
#include "app/operator_feedback.h"
#include "app/station_board.h"
#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "display/video_setup.h"
#include "platform/platform_clock.h"
#include "platform/platform_console.h"
#include "platform/platform_files.h"
#include "platform/platform_journal_file.h"
#include "platform/platform_process.h"
#include "platform/sound.h"
#include "platform/station_client.h"
#include "platform/station_crypto.h"
#include "race/lap_registration.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "race/station_keys.h"
#include "report/printer_report.h"
#include "stations/events.h"
#include "stations/messages.h"
#include "stations/press_queue.h"
#include "stations/replica.h"
#include "stations/signing.h"

namespace {

constexpr int PressTimeoutMillis = 2000;
constexpr int PollWaitMillis = 5000;
constexpr int RetryMillis = 1000;
// Polls follow each other at least this far apart; a press's own answer
// carries the journal at once.
constexpr int PollGapMillis = 250;

struct Station {
    PressQueue queue;        // its name and run, and every press
    uint8_t secret[StationKeyBytes];
    uint32_t acked;          // the highest seq the board journalled
    char challenge[2 * ChallengeBytes + 1];
    bool challengeKnown;
    // A sync answered since the challenge came. Presses wait for it: a board
    // that took over with less than our replica must say so before any new
    // seq goes out, or the seqs it lacks would count as resends there.
    bool replicaChecked;
    int hello, pressRequest, poll;  // handles in flight, -1 for none
    uint32_t pressSentUpTo;
    int64_t retryAt, pollAt;
    int64_t lastAnswer;      // monotonic ms of the board's last answer
    int64_t boardOffset;     // the board's clock minus ours
    int64_t lastSignedTime;
    std::string tableDigest;
    bool refusedWarned;
    bool forgedWarned;
    bool randomnessWarned;
    Replica replica;
    // The operator's correction: "-" then a team key sends an undo press.
    bool armed;
    int64_t armedAt;
};

Station station;
ConsolePicture picture;
bool soundDevice = false;

void fail(const char* message) { failStartup(message, ExitStationSetup); }

int64_t ageOf(const QueuedPress& press) { return pressAge(press, monotonicMillis(), clockMillis()); }

int queued() { return pressesAfter(station.queue, station.acked); }

// --- the replica ----------------------------------------------------------------

// The replay of the replica on the station's board.
void followReplica() {
    FollowResult result = followReplica(station.replica, liveRace);
    if (result == FollowResult::Unchanged) return;
    showRace();
    uint32_t seen = highestPressSeq(liveRace, station.queue.name, station.queue.run);
    if (seen > station.acked) station.acked = seen;
    drawStandingsPage();
}

// The board's journal no longer continues ours (another race, or a board
// that took over with less): ours is kept under another name. Where it
// cannot be, the station stops: bytes of another journal must not follow it.
void setReplicaAside() {
    char aside[80];
    if (setReplicaAside(station.replica, clockMillis(), aside) != ReplicaAside::Moved) {
        wakeOnDescriptor(-1);
        stopStationClient();
        std::string message = std::string("het bord geeft een ander logboek, maar kavrol.log kan niet opzij gezet worden als ") +
                              aside + "; de telpost stopt (de drukken blijven in kavrol.queue)\n";
        fail(message.c_str());
    }
    char text[FeedbackLength * 4];
    std::snprintf(text, sizeof text, "replica opnieuw; oude: %s", aside);
    noteStationWarning(text);
    // What counts as done is read again from the new replica: a board that
    // took over may lack presses the old one confirmed, and they go again.
    station.acked = 0;
}

void appendReplica(const std::string& bytes, long long offset) {
    ReplicaAppend appended = appendReplica(station.replica, bytes, offset);
    if (appended == ReplicaAppend::Failed) noteStationWarning("replica: schrijven mislukt");
    if (appended == ReplicaAppend::Appended) followReplica();
}

// --- talking to the board -----------------------------------------------------

// The nonce each request in flight was signed with: its answer is signed over it.
struct SentNonce {
    int handle;
    char nonce[2 * NonceBytes + 1];
};
SentNonce sentNonces[StationClientRequests];

void rememberNonce(int handle, const char* nonce) {
    for (SentNonce& sent : sentNonces)
        if (sent.handle <= 0) {
            sent.handle = handle;
            std::snprintf(sent.nonce, sizeof sent.nonce, "%s", nonce);
            return;
        }
}

// The nonce of the request `handle` answers, forgotten as it is taken; "" for none.
std::string takeNonce(int handle) {
    for (SentNonce& sent : sentNonces)
        if (sent.handle == handle) {
            sent.handle = 0;
            return sent.nonce;
        }
    return std::string();
}

int sendSigned(const std::string& body, int timeoutMillis) {
    int64_t t = clockMillis();
    if (t <= station.lastSignedTime) t = station.lastSignedTime + 1;
    station.lastSignedTime = t;
    char time[24], nonceHex[2 * NonceBytes + 1], signature[2 * DigestBytes + 1];
    writeSignedTime(t, time);
    // Without randomness no request goes: a nonce of zeros would be a replay.
    if (!freshNonce(nonceHex)) {
        if (!station.randomnessWarned) noteStationWarning("geen bron van willekeurige getallen");
        station.randomnessWarned = true;
        return -1;
    }
    station.randomnessWarned = false;
    signRequest(station.secret, "POST", SyncPath, time, nonceHex, station.challenge, body.data(),
                static_cast<int>(body.size()), signature);
    SignedHeaderText headers;
    writeSignedHeaders(station.queue.name, time, nonceHex, signature, headers);
    const char* list[SignedHeaderLines];
    for (int i = 0; i < SignedHeaderLines; i++) list[i] = headers.lines[i].c_str();
    int handle = sendStationRequest("POST", SyncPath, list, SignedHeaderLines, body.data(),
                                    static_cast<int>(body.size()), timeoutMillis);
    if (handle > 0) rememberNonce(handle, nonceHex);
    return handle;
}

std::string syncBody(int wait, bool withPresses) {
    static SyncRequest request;
    request.pressCount = 0;
    if (withPresses) {
        for (int i = 0; i < station.queue.count && request.pressCount < MaxPressesPerRequest; i++) {
            const QueuedPress& p = station.queue.presses[i];
            if (p.seq <= station.acked) continue;
            request.presses[request.pressCount++] = {p.seq, p.key, p.undo, ageOf(p)};
            station.pressSentUpTo = p.seq;
        }
    }
    request.run = station.queue.run;
    request.queue = queued();
    request.from = station.replica.size;
    request.tail = replicaTailDigest(station.replica);
    request.waitMillis = wait;
    request.keys = station.tableDigest;
    return writeSyncRequest(request);
}

// The board's table of stations, for a takeover, kept as this station's
// own "kavrol.stations" (its own entry among them).
void keepTable(const std::string& sealedHex) {
    static StationKeys keys;
    std::string digest;
    if (openStationTable(sealedHex, station.secret, keys, digest) && findStationKey(keys, station.queue.name) &&
        saveStationKeys(StationKeysFileName, keys))
        station.tableDigest = digest;
    wipeStationKeys(keys);
}

void showVerdicts(const SyncAnswer& answer) {
    if (answer.verdictCount == 0) return;
    if (answer.verdictCount > 1) {
        char text[FeedbackLength * 2];
        std::snprintf(text, sizeof text, "%d drukken nagestuurd", answer.verdictCount);
        noteStationWarning(text);
    }
    if (!answer.lastVerdictRead) return;
    const KeyOutcome& outcome = answer.lastVerdict;
    noteKeyOutcome(outcome);
    SoundCue cue;
    if (cueForKey(outcome, &cue)) {
        playCue(cue);
        if (cue == SoundCue::NothingCounted && !soundMuted()) ringBell();
    }
}

void applySync(const SyncAnswer& answer, bool pressAnswer) {
    int64_t now = monotonicMillis();
    station.lastAnswer = now;
    station.refusedWarned = false;
    if (answer.restart) setReplicaAside();
    if (answer.offset >= 0 && answer.hasJournal) appendReplica(answer.journal, answer.offset);
    // Only what the replica now holds counts as done.
    uint32_t acked = answer.acked;
    uint32_t held = highestPressSeq(liveRace, station.queue.name, station.queue.run);
    if (acked > held) acked = held;
    if (acked > station.acked) station.acked = acked;
    if (answer.hasTime) station.boardOffset = answer.time - clockMillis();
    if (!answer.keys.empty()) keepTable(answer.keys);
    if (pressAnswer) showVerdicts(answer);
    station.replicaChecked = true;
    if (answer.size > station.replica.size) station.pollAt = 0;  // more to fetch at once
}

void handleReply(const StationReply& reply) {
    int64_t now = monotonicMillis();
    bool isHello = reply.handle == station.hello, isPress = reply.handle == station.pressRequest;
    if (isHello) station.hello = -1;
    if (isPress) station.pressRequest = -1;
    if (reply.handle == station.poll) station.poll = -1;
    std::string nonce = takeNonce(reply.handle);
    // Journal bytes and verdicts are taken from the board alone: its answer
    // is signed under this station's secret over the request's nonce.
    bool forged = reply.status == 200 && !isHello &&
                  !answerSignatureMatches(station.secret, reply.signature, nonce.c_str(), reply.status, reply.body,
                                          reply.bodyLength);
    if (forged) {
        if (!station.forgedWarned) noteStationWarning("antwoord zonder geldige handtekening genegeerd");
        station.forgedWarned = true;
    }
    static SyncAnswer answer;
    std::string challenge;
    if (reply.status == 200 && isHello && readHello(reply.body, reply.bodyLength, challenge)) {
        if (!challenge.empty()) {
            std::snprintf(station.challenge, sizeof station.challenge, "%s", challenge.c_str());
            station.challengeKnown = true;
            station.replicaChecked = false;
            station.pollAt = 0;
        }
        return;
    }
    if (reply.status == 200 && !isHello && !forged && readSyncAnswer(reply.body, reply.bodyLength, answer)) {
        applySync(answer, isPress);
        return;
    }
    static Refusal refusal;
    if (reply.status == 401 && readRefusal(reply.body, reply.bodyLength, refusal)) {
        const std::string& c = refusal.challenge;
        if (!c.empty() && c != station.challenge) {
            // The board started again: sign for its new run.
            std::snprintf(station.challenge, sizeof station.challenge, "%s", c.c_str());
            station.replicaChecked = false;
            return;
        }
        if (!station.refusedWarned) noteStationWarning("bord weigert deze telpost: opnieuw koppelen?");
        station.refusedWarned = true;
    }
    if (reply.status == 0 && isHello) station.challengeKnown = false;
    if (isPress) station.retryAt = now + RetryMillis;
    else station.pollAt = now + RetryMillis;
}

void pump() {
    int64_t now = monotonicMillis();
    driveStationClient();
    static StationReply reply;
    while (nextStationReply(reply)) handleReply(reply);
    if (!station.challengeKnown) {
        if (station.hello < 0 && now >= station.retryAt) {
            station.hello = sendStationRequest("GET", HelloPath, nullptr, 0, nullptr, 0, PressTimeoutMillis);
            station.retryAt = now + RetryMillis;
        }
    } else {
        if (station.pressRequest < 0 && queued() > 0 && now >= station.retryAt && station.replicaChecked)
            station.pressRequest = sendSigned(syncBody(0, true), PressTimeoutMillis);
        if (station.poll < 0 && now >= station.pollAt) {
            // The first sync of a board's run is answered at once: presses wait for it.
            int wait = station.replicaChecked ? PollWaitMillis : 0;
            station.poll = sendSigned(syncBody(wait, false), wait + 3000);
            station.pollAt = now + PollGapMillis;
        }
    }
    driveStationClient();
}

// --- the operator -------------------------------------------------------------

void press(uint8_t key) {
    if (key == '-' || (key == EscapeKey && station.armed)) {
        KeyOutcome outcome = {};
        outcome.key = key;
        station.armed = !station.armed && key == '-';
        station.armedAt = monotonicMillis();
        outcome.kind = station.armed ? KeyKind::Correction : KeyKind::CorrectionCancelled;
        outcome.correctionBefore = !station.armed;
        outcome.correctionAfter = station.armed;
        outcome.journalled = true;
        noteKeyOutcome(outcome);
        SoundCue cue;
        if (cueForKey(outcome, &cue)) playCue(cue);
        return;
    }
    bool logged;
    if (!queuePress(station.queue, key, station.armed, monotonicMillis(), clockMillis(), logged)) {
        noteStationWarning("wachtrij vol: druk niet bewaard");
        return;
    }
    station.armed = false;
    if (!logged) noteStationWarning("kavrol.queue: schrijven mislukt");
    // Sent at once when the link is free; the answer shows on the operator's line.
    if (station.challengeKnown && station.pressRequest < 0) station.retryAt = 0;
    pump();
    // Without a link the operator learns at once that the press is kept.
    if (station.lastAnswer == 0 || monotonicMillis() - station.lastAnswer >= ConnectedMillis) {
        char text[FeedbackLength * 2];
        std::snprintf(text, sizeof text, "bord onbereikbaar: druk bewaard, %d in wachtrij", queued());
        noteStationWarning(text);
    }
}

void extendedKey(uint8_t scanCode) {
    switch (scanCode) {
        case ScanF1: currentPage = 0; drawStandingsPage(); break;
        case ScanF2: currentPage = 1; drawStandingsPage(); break;
        case ScanF3: currentPage = 2; drawStandingsPage(); break;
        case ScanF9: noteMute(toggleMute(), soundDevice); break;
        case ScanF10: notePrintStart(printStandings()); break;
        default: break;
    }
}

void handleWaitingKeys() {
    while (keyWaiting()) {
        uint8_t key = readKey();
        if (key == 0)
            extendedKey(readKey());
        else
            press(key);
    }
}

void linkLine(char lines[LinkLines][FeedbackLength + 1]) {
    for (int i = 0; i < LinkLines; i++) lines[i][0] = '\0';
    formatLinkLine(lines[0], linkStateOf(station.queue.name, station.lastAnswer, false, monotonicMillis(), queued()));
}

void pass() {
    updateClockAt(clockMillis() + station.boardOffset);
    if (station.armed && monotonicMillis() - station.armedAt >= CorrectionTimeoutMillis) {
        station.armed = false;
        noteCorrectionLapsed();
        playCue(SoundCue::CorrectionLapsed);
    }
    pump();
    drawClock();
    handleWaitingKeys();
    notePrintEnd(pollPrint());
    picture.frame = frameBuffer ? &(*frameBuffer)[0][0] : nullptr;
    picture.changed = refreshGrid();
    boardAsShown(picture.chars, picture.colors);
    fillFeedback(picture, currentPage, false, soundMuted());
    char links[LinkLines][FeedbackLength + 1] = {};
    linkLine(links);
    putLinkLines(picture, links);
    finishPass(picture);
}

void endWhenAsked() {
    int status = pendingEnd();
    if (status == NoEndPending) return;
    wakeOnDescriptor(-1);
    stopStationClient();
    endFrontEnd(status);
}

// Who this station is: the pairing code given now, or the press log and
// the key stored at an earlier start.
void setUpIdentity(const char* pairCode) {
    startPressQueue(station.queue);
    char problem[256] = "";
    bool haveQueue = loadPressQueue(station.queue, problem, sizeof problem);
    if (problem[0]) fail(problem);
    static StationKeys keys;
    if (!loadStationKeys(StationKeysFileName, keys, problem, sizeof problem)) {
        std::string message = std::string(problem) + "\n";
        fail(message.c_str());
    }
    if (pairCode) {
        char name[MaxStationNameLength + 1];
        uint8_t secret[StationKeyBytes];
        if (!parsePairingCode(pairCode, name, secret, problem, sizeof problem)) {
            std::string message = std::string("koppelcode: ") + problem + "\n";
            fail(message.c_str());
        }
        if (haveQueue && std::strcmp(name, station.queue.name) != 0) {
            std::string message = std::string("deze map is de telpost ") + station.queue.name + ", niet " + name +
                                  "; start een andere telpost in een eigen map\n";
            fail(message.c_str());
        }
        removeStationKey(keys, name);
        if (addStationKey(keys, name, secret, clockMillis()) != StationChange::Done ||
            !saveStationKeys(StationKeysFileName, keys))
            fail("kavrol.stations kan niet geschreven worden\n");
        wipeBytes(secret, sizeof secret);
        if (!haveQueue && !createPressQueue(station.queue, name)) fail("kavrol.queue kan niet gemaakt worden\n");
    } else if (!haveQueue) {
        fail("deze map is nog geen telpost: start eenmaal met --pair KOPPELCODE (zie lapboard-admin station add)\n");
    }
    if (!openPressQueue(station.queue)) fail("kavrol.queue kan niet geopend worden om aan te vullen\n");
    const StationKey* own = findStationKey(keys, station.queue.name);
    if (!own) {
        std::string message = std::string("geen sleutel voor telpost ") + station.queue.name +
                              " in kavrol.stations: koppel opnieuw met --pair\n";
        fail(message.c_str());
    }
    std::memcpy(station.secret, own->secret, StationKeyBytes);
    wipeStationKeys(keys);
}

}  // namespace

void runStation(const char* url, const char* pairCode) {
    LockResult lock = lockCurrentDirectory();
    startFrontEnd();
    setUpVideo();
    if (lock == LockResult::HeldElsewhere) failStartup("lapboard draait al in deze map\n", ExitAlreadyRunning);
    int probe = journalFileOpenRead(StandingsFileName);
    if (probe >= 0) {
        journalFileClose(probe);
        fail("hier staat kavrol.dat: een telpost draait in een eigen map, niet in die van de race\n");
    }
    station.hello = station.pressRequest = station.poll = -1;
    setUpIdentity(pairCode);
    char problem[256];
    if (!startStationClient(url, problem, sizeof problem)) {
        std::string message = std::string("--station: ") + problem + "\n";
        fail(message.c_str());
    }
    wakeOnDescriptor(stationClientDescriptor());
    openReplica(station.replica);
    clearRaceRecord(liveRace);
    followReplica();
    clearFeedback();
    soundDevice = startSound();
    updateClock();
    drawStandingsPage();
    drawLabels();
    for (;;) {
        pass();
        endWhenAsked();
        beginPause(PassPauseMillis);
        // A key or the board's reply wakes the wait.
        while (waitForKeyOrPauseEnd()) {
            updateClockAt(clockMillis() + station.boardOffset);
            handleWaitingKeys();
            pump();
        }
        endWhenAsked();
    }
}

bool prepareTakeover(char* problem, int capacity) {
    startPressQueue(station.queue);
    if (!loadPressQueue(station.queue, problem, capacity)) {
        std::snprintf(problem, static_cast<size_t>(capacity), "--takeover: hier staat geen kavrol.queue van een telpost\n");
        return false;
    }
    if (problem[0]) return false;
    int probe = journalFileOpenRead(JournalFileName);
    if (probe < 0) {
        std::snprintf(problem, static_cast<size_t>(capacity), "--takeover: hier staat geen kopie van kavrol.log\n");
        return false;
    }
    journalFileClose(probe);
    probe = journalFileOpenRead(StandingsFileName);
    if (probe >= 0) {
        journalFileClose(probe);  // taken over before: the board's own opening reconciles
        return true;
    }
    static JournalFollower follower;
    follower = {};
    clearRaceRecord(liveRace);
    followJournal(follower, liveRace, JournalFileName, nullptr);
    if (!liveRace.hasTable) {
        std::snprintf(problem, static_cast<size_t>(capacity), "--takeover: de kopie van kavrol.log bevat nog geen race\n");
        return false;
    }
    showRace();
    if (!saveStandings()) {
        std::snprintf(problem, static_cast<size_t>(capacity), "--takeover: kavrol.dat kan niet geschreven worden\n");
        return false;
    }
    return true;
}

void journalQueuedPresses() {
    if (!stationSettings.takeover) return;
    uint32_t done = highestPressSeq(liveRace, station.queue.name, station.queue.run);
    int64_t now = clockMillis();
    for (int i = 0; i < station.queue.count; i++) {
        const QueuedPress& p = station.queue.presses[i];
        if (p.seq <= done) continue;
        StationPress sp = {station.queue.name, station.queue.run, p.seq, p.key, p.undo, now - ageOf(p)};
        handleStationPress(sp);
    }
}
