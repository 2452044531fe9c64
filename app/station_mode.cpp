// A counting station: the press log, the link to the main board, the replica.
#include "app/station_mode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main_loop.h"
#include "app/operator_feedback.h"
#include "app/station_board.h"
#include "app/station_protocol.h"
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

namespace {

constexpr const char* QueueFileName = "kavrol.queue";
constexpr const char* QueueHeader = "lapboard-queue\t1";
constexpr int MaxPresses = 16384;   // a station's presses in one race: far more than its laps
constexpr int PressTimeoutMillis = 2000;
constexpr int PollWaitMillis = 5000;
constexpr int RetryMillis = 1000;
// Polls follow each other at least this far apart; a press's own answer
// carries the journal at once.
constexpr int PollGapMillis = 250;

struct Press {
    uint32_t seq;
    uint8_t key;
    bool undo;
    int64_t mono;     // monotonicMillis() at the press
    int64_t wall;     // clockMillis() at the press, for a press of an earlier boot
    bool thisBoot;
};

struct Station {
    char name[MaxStationNameLength + 1];
    uint8_t secret[StationKeyBytes];
    uint64_t run;
    char runHex[17];
    char boot[64];
    int queueFile;
    Press presses[MaxPresses];
    int pressCount;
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
    // The replica.
    int replica;
    long long replicaSize;
    char tail[64];
    int tailLength;
    JournalFollower follower;
    // The operator's correction: "-" then a team key sends an undo press.
    bool armed;
    int64_t armedAt;
};

Station station;
ConsolePicture picture;
bool soundDevice = false;

void fail(const char* message) { failStartup(message, ExitStationSetup); }

// --- the press log ------------------------------------------------------------

bool parsePressLine(const char* line, Press& press, const char* boot) {
    unsigned long seq, key;
    char kind[8], pressBoot[64];
    long long mono, wall;
    if (std::sscanf(line, "%lu\t%lu\t%7s\t%lld\t%63s\t%lld", &seq, &key, kind, &mono, pressBoot, &wall) != 6)
        return false;
    if (seq == 0 || key == 0 || key > 255) return false;
    press = {static_cast<uint32_t>(seq), static_cast<uint8_t>(key), std::strcmp(kind, "undo") == 0, mono, wall,
             std::strcmp(pressBoot, boot) == 0};
    return true;
}

// Reads the press log; false when there is none. A torn last line (a kill
// in its append) is left out.
bool loadQueue(char* problem, int capacity) {
    int file = journalFileOpenRead(QueueFileName);
    if (file == -1) return false;
    static char text[MaxPresses * 96 + 256];
    int length = 0, n;
    while (length < static_cast<int>(sizeof text) - 1 &&
           (n = journalFileRead(file, text + length, static_cast<int>(sizeof text) - 1 - length)) > 0)
        length += n;
    journalFileClose(file);
    text[length] = '\0';
    char* line = text;
    int number = 0;
    while (char* end = std::strchr(line, '\n')) {
        *end = '\0';
        number++;
        if (number == 1) {
            char name[64], run[32];
            if (std::strncmp(line, QueueHeader, std::strlen(QueueHeader)) != 0 ||
                std::sscanf(line + std::strlen(QueueHeader), "\t%63s\t%31s", name, run) != 2 ||
                std::strlen(name) > MaxStationNameLength || std::strlen(run) != 16) {
                std::snprintf(problem, static_cast<size_t>(capacity), "%s: regel 1 is geen wachtrij van een telpost\n",
                              QueueFileName);
                return true;
            }
            std::snprintf(station.name, sizeof station.name, "%s", name);
            std::snprintf(station.runHex, sizeof station.runHex, "%s", run);
            uint8_t bytes[8];
            bytesOfHex(run, 16, bytes, 8);
            station.run = 0;
            for (uint8_t b : bytes) station.run = station.run << 8 | b;
        } else if (station.pressCount < MaxPresses) {
            Press press;
            if (parsePressLine(line, press, station.boot) &&
                (station.pressCount == 0 || press.seq == station.presses[station.pressCount - 1].seq + 1))
                station.presses[station.pressCount++] = press;
        }
        line = end + 1;
    }
    return true;
}

bool createQueue(const char* name) {
    uint8_t bytes[8];
    if (!randomBytes(bytes, sizeof bytes)) return false;
    hexOf(bytes, sizeof bytes, station.runHex);
    station.run = 0;
    for (uint8_t b : bytes) station.run = station.run << 8 | b;
    std::snprintf(station.name, sizeof station.name, "%s", name);
    station.queueFile = journalFileOpenAppend(QueueFileName);
    if (station.queueFile < 0) return false;
    char header[128];
    int n = std::snprintf(header, sizeof header, "%s\t%s\t%s\n", QueueHeader, station.name, station.runHex);
    return journalFileAppend(station.queueFile, header, n);
}

// The press, flushed to the log before it is sent: a press is never only in memory.
bool logPress(const Press& press) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%u\t%u\t%s\t%lld\t%s\t%lld\n", press.seq, press.key,
                          press.undo ? "undo" : "lap", static_cast<long long>(press.mono),
                          station.boot[0] ? station.boot : "-", static_cast<long long>(press.wall));
    return station.queueFile >= 0 && journalFileAppend(station.queueFile, line, n);
}

int64_t ageOf(const Press& press) {
    int64_t age = press.thisBoot ? monotonicMillis() - press.mono : clockMillis() - press.wall;
    if (age < 0) age = 0;
    if (age > MaxPressAgeMillis) age = MaxPressAgeMillis;
    return age;
}

int queued() {
    int n = 0;
    for (int i = station.pressCount - 1; i >= 0 && station.presses[i].seq > station.acked; i--) n++;
    return n;
}

// --- the replica ----------------------------------------------------------------

void readReplicaTail() {
    station.tailLength = 0;
    if (station.replicaSize <= 0) return;
    int file = journalFileOpenRead(JournalFileName);
    if (file < 0) return;
    long long from = station.replicaSize > 64 ? station.replicaSize - 64 : 0;
    if (journalFileSeek(file, from)) {
        int n = journalFileRead(file, station.tail, static_cast<int>(station.replicaSize - from));
        station.tailLength = n > 0 ? n : 0;
    }
    journalFileClose(file);
}

void openReplica() {
    station.replica = journalFileOpenAppend(JournalFileName);
    station.replicaSize = station.replica >= 0 ? journalFileSize(station.replica) : 0;
    if (station.replicaSize < 0) station.replicaSize = 0;
    readReplicaTail();
}

// The replay of the replica on the station's board.
void followReplica() {
    FollowResult result = followJournal(station.follower, liveRace, JournalFileName, nullptr);
    if (result == FollowResult::Unchanged) return;
    showRace();
    uint32_t seen = highestPressSeq(liveRace, station.name, station.run);
    if (seen > station.acked) station.acked = seen;
    drawStandingsPage();
}

// The board's journal no longer continues ours (another race, or a board
// that took over with less): ours is kept under another name.
void setReplicaAside() {
    if (station.replica >= 0) journalFileClose(station.replica);
    char aside[80];
    std::snprintf(aside, sizeof aside, "kavrol-replica-%lld.log", static_cast<long long>(clockMillis()));
    journalFileMove(JournalFileName, aside);
    char text[FeedbackLength * 4];
    std::snprintf(text, sizeof text, "replica opnieuw; oude: %s", aside);
    noteStationWarning(text);
    openReplica();
    // What counts as done is read again from the new replica: a board that
    // took over may lack presses the old one confirmed, and they go again.
    station.acked = 0;
}

void appendReplica(const std::string& bytes, long long offset) {
    if (offset > station.replicaSize || offset + static_cast<long long>(bytes.size()) <= station.replicaSize) return;
    size_t skip = static_cast<size_t>(station.replicaSize - offset);
    const char* part = bytes.data() + skip;
    int length = static_cast<int>(bytes.size() - skip);
    if (station.replica < 0 || !journalFileAppend(station.replica, part, length)) {
        noteStationWarning("replica: schrijven mislukt");
        // Whatever part reached the file is read again from its size.
        if (station.replica >= 0) station.replicaSize = journalFileSize(station.replica);
        readReplicaTail();
        return;
    }
    station.replicaSize += length;
    int keep = length < 64 ? length : 64;
    if (keep < 64) {
        int old = station.tailLength + keep > 64 ? 64 - keep : station.tailLength;
        std::memmove(station.tail, station.tail + station.tailLength - old, static_cast<size_t>(old));
        station.tailLength = old;
    } else {
        station.tailLength = 0;
    }
    std::memcpy(station.tail + station.tailLength, part + length - keep, static_cast<size_t>(keep));
    station.tailLength += keep;
    followReplica();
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
    uint8_t nonce[NonceBytes];
    randomBytes(nonce, sizeof nonce);
    hexOf(nonce, sizeof nonce, nonceHex);
    signRequest(station.secret, "POST", SyncPath, time, nonceHex, station.challenge, body.data(),
                static_cast<int>(body.size()), signature);
    SignedHeaderText headers;
    writeSignedHeaders(station.name, time, nonceHex, signature, headers);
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
        for (int i = 0; i < station.pressCount && request.pressCount < MaxPressesPerRequest; i++) {
            const Press& p = station.presses[i];
            if (p.seq <= station.acked) continue;
            request.presses[request.pressCount++] = {p.seq, p.key, p.undo, ageOf(p)};
            station.pressSentUpTo = p.seq;
        }
    }
    request.run = station.run;
    request.queue = queued();
    request.from = station.replicaSize;
    request.tail = tailDigest(station.tail, station.tailLength);
    request.waitMillis = wait;
    request.keys = station.tableDigest;
    return writeSyncRequest(request);
}

// The board's table of stations, for a takeover, kept as this station's
// own "kavrol.stations" (its own entry among them).
void keepTable(const std::string& sealedHex) {
    static uint8_t sealed[MaxStations * 128 + SealOverheadBytes];
    size_t n = sealedHex.size() / 2;
    if (n <= static_cast<size_t>(SealOverheadBytes) || n > sizeof sealed ||
        !bytesOfHex(sealedHex.c_str(), sealedHex.size(), sealed, n))
        return;
    uint8_t key[StationKeyBytes];
    tableSealKey(station.secret, key);
    static char text[sizeof sealed];
    int length = static_cast<int>(n) - SealOverheadBytes;
    bool opened = openSealedText(key, sealed, n, reinterpret_cast<uint8_t*>(text));
    wipeBytes(key, sizeof key);
    static StationKeys keys;
    char problem[200];
    if (opened && parseStationKeys(text, length, keys, problem, sizeof problem) &&
        findStationKey(keys, station.name) && saveStationKeys(StationKeysFileName, keys)) {
        station.tableDigest = digestHex(text, static_cast<size_t>(length));
    }
    wipeBytes(text, sizeof text);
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
    uint32_t held = highestPressSeq(liveRace, station.name, station.run);
    if (acked > held) acked = held;
    if (acked > station.acked) station.acked = acked;
    if (answer.hasTime) station.boardOffset = answer.time - clockMillis();
    if (!answer.keys.empty()) keepTable(answer.keys);
    if (pressAnswer) showVerdicts(answer);
    station.replicaChecked = true;
    if (answer.size > station.replicaSize) station.pollAt = 0;  // more to fetch at once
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
    if (station.pressCount >= MaxPresses) {
        noteStationWarning("wachtrij vol: druk niet bewaard");
        return;
    }
    Press p = {station.pressCount ? station.presses[station.pressCount - 1].seq + 1 : 1, key, station.armed,
               monotonicMillis(), clockMillis(), true};
    station.armed = false;
    station.presses[station.pressCount++] = p;
    if (!logPress(p)) noteStationWarning("kavrol.queue: schrijven mislukt");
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
    int64_t now = monotonicMillis();
    char state[32];
    formatLinkState(state, station.lastAnswer, false, now);
    int q = queued();
    formatLinkLine(lines[0], station.name, state, q);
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
    bootIdentity(station.boot, sizeof station.boot);
    char problem[256] = "";
    bool haveQueue = loadQueue(problem, sizeof problem);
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
        if (haveQueue && std::strcmp(name, station.name) != 0) {
            std::string message = std::string("deze map is de telpost ") + station.name + ", niet " + name +
                                  "; start een andere telpost in een eigen map\n";
            fail(message.c_str());
        }
        removeStationKey(keys, name);
        if (addStationKey(keys, name, secret, clockMillis()) != StationChange::Done ||
            !saveStationKeys(StationKeysFileName, keys))
            fail("kavrol.stations kan niet geschreven worden\n");
        wipeBytes(secret, sizeof secret);
        if (!haveQueue && !createQueue(name)) fail("kavrol.queue kan niet gemaakt worden\n");
    } else if (!haveQueue) {
        fail("deze map is nog geen telpost: start eenmaal met --pair KOPPELCODE (zie lapboard-admin station add)\n");
    }
    if (station.queueFile <= 0) station.queueFile = journalFileOpenAppend(QueueFileName);
    if (station.queueFile < 0) fail("kavrol.queue kan niet geopend worden om aan te vullen\n");
    const StationKey* own = findStationKey(keys, station.name);
    if (!own) {
        std::string message = std::string("geen sleutel voor telpost ") + station.name +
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
    station.queueFile = -1;
    setUpIdentity(pairCode);
    char problem[256];
    if (!startStationClient(url, problem, sizeof problem)) {
        std::string message = std::string("--station: ") + problem + "\n";
        fail(message.c_str());
    }
    wakeOnDescriptor(stationClientDescriptor());
    openReplica();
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
    bootIdentity(station.boot, sizeof station.boot);
    problem[0] = '\0';
    if (!loadQueue(problem, capacity)) {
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
    uint32_t done = highestPressSeq(liveRace, station.name, station.run);
    int64_t now = clockMillis();
    for (int i = 0; i < station.pressCount; i++) {
        const Press& p = station.presses[i];
        if (p.seq <= done) continue;
        StationPress sp = {station.name, station.run, p.seq, p.key, p.undo, now - ageOf(p)};
        handleStationPress(sp);
    }
}
