// A counting station: the press log, the link to the main board, the replica.
#include "stations/station_side.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_clock.h"
#include "platform/platform_files.h"
#include "platform/platform_journal_file.h"
#include "platform/station_client.h"
#include "platform/station_crypto.h"
#include "race/lap_registration.h"
#include "race/race_record.h"
#include "race/standings_file.h"
#include "race/station_keys.h"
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
    uint8_t signingKey[SigningKeyBytes];  // its own secret key, from kavrol.key
    uint8_t publicKey[StationKeyBytes];
    uint8_t pin[BoardPinBytes];           // its board's, from the pairing code
    uint32_t acked;          // the highest seq the board journalled
    char challenge[2 * ChallengeBytes + 1];
    bool challengeKnown;
    // A sync answered since the challenge came. Presses wait for it: a board
    // that took over with less than our replica must say so before any new
    // seq goes out, or the seqs it lacks would count as resends there.
    bool replicaChecked;
    int hello, pressRequest, poll;  // handles in flight, -1 for none
    int64_t retryAt, pollAt;
    int64_t lastAnswer;      // monotonic ms of the board's last answer
    int64_t boardOffset;     // the board's clock minus ours
    int64_t lastSignedTime;
    std::string tableDigest;
    bool refusedWarned;
    bool forgedWarned;
    bool randomnessWarned;
    bool stuck;              // the replica could not be set aside: nothing more is taken
    Replica replica;
    // The operator's correction: "-" then a team key sends an undo press.
    Correction correction;
};

Station station;

// The board's table of public keys as this station keeps it (kavrol.stations):
// once kept, the keys its board may sign with come from it alone.
StationKeys table;
bool tableKept = false;

// The nonce each request in flight was signed with: its answer is signed over it.
struct SentNonce {
    int handle;
    char nonce[2 * NonceBytes + 1];
};
SentNonce sentNonces[StationClientRequests];

// Everything but the press log and the secret, as a new process has it.
void resetLink() {
    station.acked = 0;
    station.challenge[0] = '\0';
    station.challengeKnown = false;
    station.replicaChecked = false;
    station.hello = station.pressRequest = station.poll = -1;
    station.retryAt = station.pollAt = 0;
    station.lastAnswer = 0;
    station.boardOffset = 0;
    station.lastSignedTime = 0;
    station.tableDigest.clear();
    station.refusedWarned = station.forgedWarned = station.randomnessWarned = false;
    station.stuck = false;
    station.correction = {};
    for (SentNonce& sent : sentNonces) sent = {};
}

int64_t ageOf(const QueuedPress& press) { return pressAge(press, monotonicMillis(), clockMillis()); }

int queued() { return pressesAfter(station.queue, station.acked); }

// --- the replica ----------------------------------------------------------------

// The replay of the replica is the station's race.
void followReplica(StationEvents& events) {
    FollowResult result = followReplica(station.replica, liveRace);
    if (result == FollowResult::Unchanged) return;
    showRace();
    uint32_t seen = highestPressSeq(liveRace, station.queue.name, station.queue.run);
    if (seen > station.acked) station.acked = seen;
    addStationEvent(events, StationEventKind::RaceChanged);
}

// The board's journal no longer continues ours (another race, or a board
// that took over with less): ours is kept under another name. Where it
// cannot be, the station takes nothing more: bytes of another journal must
// not follow it.
bool setAside(StationEvents& events) {
    char aside[80];
    if (setReplicaAside(station.replica, clockMillis(), aside) != ReplicaAside::Moved) {
        station.stuck = true;
        StationEvent& event = addStationEvent(events, StationEventKind::ReplicaStuck);
        std::snprintf(event.text, sizeof event.text, "%s", aside);
        return false;
    }
    StationEvent& event = addStationWarning(events, StationWarning::ReplicaSetAside);
    std::snprintf(event.text, sizeof event.text, "%s", aside);
    // What counts as done is read again from the new replica: a board that
    // took over may lack presses the old one confirmed, and they go again.
    station.acked = 0;
    return true;
}

void growReplica(const std::string& bytes, long long offset, StationEvents& events) {
    ReplicaAppend appended = appendReplica(station.replica, bytes, offset);
    if (appended == ReplicaAppend::Failed) addStationWarning(events, StationWarning::ReplicaNotWritten);
    if (appended == ReplicaAppend::Appended) followReplica(events);
}

// --- talking to the board -----------------------------------------------------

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

int sendSigned(const std::string& body, int timeoutMillis, StationEvents& events) {
    // Without randomness no request goes: a nonce of zeros would be a replay.
    char nonce[2 * NonceBytes + 1];
    if (!freshNonce(nonce)) {
        if (!station.randomnessWarned) addStationWarning(events, StationWarning::NoRandomness);
        station.randomnessWarned = true;
        return -1;
    }
    station.randomnessWarned = false;
    int64_t t = clockMillis();
    if (t <= station.lastSignedTime) t = station.lastSignedTime + 1;
    station.lastSignedTime = t;
    char time[24], signature[SignatureHexLength + 1];
    writeSignedTime(t, time);
    signRequest(station.signingKey, "POST", SyncPath, time, nonce, station.challenge, body.data(),
                static_cast<int>(body.size()), signature);
    SignedHeaderText headers;
    writeSignedHeaders(station.queue.name, time, nonce, signature, headers);
    const char* list[SignedHeaderLines];
    for (int i = 0; i < SignedHeaderLines; i++) list[i] = headers.lines[i].c_str();
    int handle = sendStationRequest("POST", SyncPath, list, SignedHeaderLines, body.data(),
                                    static_cast<int>(body.size()), timeoutMillis);
    if (handle > 0) rememberNonce(handle, nonce);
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

// The table a trusted answer brought, kept as this station's own
// "kavrol.stations": its own line among them. It names the keys a board may
// sign with, also after a takeover. Kept in memory when it cannot be saved,
// and then asked for again.
void keepTable(const StationKeys& brought, const std::string& text) {
    const StationKey* own = findStationKey(brought, station.queue.name);
    if (!own || !sameBytes(own->publicKey, station.publicKey, StationKeyBytes)) return;
    table = brought;
    tableKept = true;
    if (saveStationKeys(StationKeysFileName, brought)) station.tableDigest = digestHex(text.data(), text.size());
}

void takeVerdicts(const SyncAnswer& answer, StationEvents& events) {
    if (answer.verdictCount == 0) return;
    if (answer.verdictCount > 1) addStationWarning(events, StationWarning::PressesResent).count = answer.verdictCount;
    if (answer.lastVerdictRead) addStationEvent(events, StationEventKind::Verdict).outcome = answer.lastVerdict;
}

void applySync(const SyncAnswer& answer, bool pressAnswer, StationEvents& events) {
    int64_t now = monotonicMillis();
    station.lastAnswer = now;
    station.refusedWarned = false;
    if (answer.restart && !setAside(events)) return;
    if (answer.offset >= 0 && answer.hasJournal) growReplica(answer.journal, answer.offset, events);
    // Only what the replica now holds counts as done.
    uint32_t acked = answer.acked;
    uint32_t held = highestPressSeq(liveRace, station.queue.name, station.queue.run);
    if (acked > held) acked = held;
    if (acked > station.acked) station.acked = acked;
    if (answer.hasTime) station.boardOffset = answer.time - clockMillis();
    if (pressAnswer) takeVerdicts(answer, events);
    station.replicaChecked = true;
    if (answer.size > station.replica.size) station.pollAt = 0;  // more to fetch at once
}

void handleReply(const StationReply& reply, StationEvents& events) {
    int64_t now = monotonicMillis();
    bool isHello = reply.handle == station.hello, isPress = reply.handle == station.pressRequest;
    if (isHello) station.hello = -1;
    if (isPress) station.pressRequest = -1;
    if (reply.handle == station.poll) station.poll = -1;
    std::string nonce = takeNonce(reply.handle);
    if (station.stuck) return;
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
    if (reply.status == 200 && !isHello && readSyncAnswer(reply.body, reply.bodyLength, answer)) {
        // Journal bytes and verdicts are taken from the board alone: its
        // answer is signed, over the request's nonce, with the key this
        // station trusts for its board.
        static StationKeys brought;
        char problem[200];
        bool hasTable = !answer.keys.empty() && parseStationKeys(answer.keys.data(), static_cast<int>(answer.keys.size()),
                                                                 brought, problem, sizeof problem);
        const uint8_t* board = trustedBoardKey(tableKept ? &table : nullptr, hasTable ? &brought : nullptr, station.pin,
                                               answer.signer.c_str(), station.queue.name);
        bool genuine = board && answerSignatureMatches(board, reply.signature, answer.signer.c_str(), nonce.c_str(),
                                                       reply.status, reply.body, reply.bodyLength);
        if (genuine) {
            if (hasTable) keepTable(brought, answer.keys);
            applySync(answer, isPress, events);
            return;
        }
        if (!station.forgedWarned) addStationWarning(events, StationWarning::ForgedAnswer);
        station.forgedWarned = true;
    }
    static Refusal refusal;
    if (reply.status == 401 && readRefusal(reply.body, reply.bodyLength, refusal)) {
        if (!refusal.challenge.empty() && refusal.challenge != station.challenge) {
            // The board started again: sign for its new run.
            std::snprintf(station.challenge, sizeof station.challenge, "%s", refusal.challenge.c_str());
            station.replicaChecked = false;
            return;
        }
        if (!station.refusedWarned) addStationWarning(events, StationWarning::BoardRefuses);
        station.refusedWarned = true;
    }
    if (reply.status == 0 && isHello) station.challengeKnown = false;
    if (isPress) station.retryAt = now + RetryMillis;
    else station.pollAt = now + RetryMillis;
}

// Who this station is, from a pairing code or the files of an earlier start:
// its own secret key (kavrol.key), the pin of its board, the table it keeps.
bool takeIdentity(const char* pairCode, char* problem, int capacity) {
    size_t room = static_cast<size_t>(capacity);
    bool haveQueue = loadPressQueue(station.queue, problem, capacity);
    if (problem[0]) return false;
    char why[256];
    static OwnKey own;
    own = {};
    wipeStationKeys(table);
    tableKept = false;
    if (pairCode) {
        if (!parsePairingCode(pairCode, own.name, own.seed, own.pin, why, sizeof why)) {
            std::snprintf(problem, room, "koppelcode: %s\n", why);
            return false;
        }
        own.station = true;
        if (haveQueue && std::strcmp(own.name, station.queue.name) != 0) {
            std::snprintf(problem, room, "deze map is de telpost %s, niet %s; start een andere telpost in een eigen map\n",
                          station.queue.name, own.name);
        } else if (!fileRemove(StationKeysFileName)) {
            // A new pairing trusts its board afresh, by the pin: an earlier
            // table goes (one of the earlier form held every station's secret).
            std::snprintf(problem, room, "kavrol.stations van een eerdere koppeling kan niet weg\n");
        } else if (!saveOwnKey(OwnKeyFileName, own)) {
            std::snprintf(problem, room, "kavrol.key kan niet geschreven worden\n");
        } else if (!haveQueue && !createPressQueue(station.queue, own.name)) {
            std::snprintf(problem, room, "kavrol.queue kan niet gemaakt worden\n");
        }
    } else if (!haveQueue) {
        std::snprintf(problem, room,
                      "deze map is nog geen telpost: start eenmaal met --pair KOPPELCODE (zie lapboard-admin station add)\n");
    } else {
        bool oldForm = false;
        OwnKeyFile read = OwnKeyFile::Missing;
        if (!loadStationKeys(StationKeysFileName, table, why, sizeof why, &oldForm))
            std::snprintf(problem, room, "kavrol.stations: %s%s\n", why,
                          oldForm ? ", en start deze telpost met --pair en de nieuwe koppelcode" : "");
        else if ((read = loadOwnKey(OwnKeyFileName, own, why, sizeof why)) == OwnKeyFile::Refused)
            std::snprintf(problem, room, "kavrol.key: %s\n", why);
        else if (read == OwnKeyFile::Missing || !own.station || std::strcmp(own.name, station.queue.name) != 0)
            std::snprintf(problem, room, "geen sleutel van telpost %s in kavrol.key: koppel opnieuw met --pair\n",
                          station.queue.name);
        tableKept = findStationKey(table, station.queue.name) != nullptr;
    }
    if (!problem[0] && !openPressQueue(station.queue))
        std::snprintf(problem, room, "kavrol.queue kan niet geopend worden om aan te vullen\n");
    if (!problem[0] && !keyPairOfSeed(own.seed, station.publicKey, station.signingKey))
        std::snprintf(problem, room, "geen bron van willekeurige getallen\n");
    std::memcpy(station.pin, own.pin, BoardPinBytes);
    wipeBytes(&own, sizeof own);
    return !problem[0];
}

}  // namespace

bool setUpStation(const char* pairCode, char* problem, int capacity) {
    problem[0] = '\0';
    int probe = journalFileOpenRead(StandingsFileName);
    if (probe >= 0) {
        journalFileClose(probe);
        std::snprintf(problem, static_cast<size_t>(capacity),
                      "hier staat kavrol.dat: een telpost draait in een eigen map, niet in die van de race\n");
        return false;
    }
    resetLink();
    startPressQueue(station.queue);
    wipeBytes(station.signingKey, sizeof station.signingKey);
    return takeIdentity(pairCode, problem, capacity);
}

bool startStationSide(const char* url, char* problem, int capacity, StationEvents& events) {
    char why[256];
    if (!startStationClient(url, why, sizeof why)) {
        std::snprintf(problem, static_cast<size_t>(capacity), "--station: %s\n", why);
        return false;
    }
    station.replica.follower = {};
    openReplica(station.replica);
    clearRaceRecord(liveRace);
    followReplica(events);
    return true;
}

int stationSideDescriptor() { return stationClientDescriptor(); }

void pumpStation(StationEvents& events) {
    if (station.stuck) return;
    int64_t now = monotonicMillis();
    driveStationClient();
    static StationReply reply;
    while (nextStationReply(reply)) handleReply(reply, events);
    if (station.stuck) return;
    if (!station.challengeKnown) {
        if (station.hello < 0 && now >= station.retryAt) {
            station.hello = sendStationRequest("GET", HelloPath, nullptr, 0, nullptr, 0, PressTimeoutMillis);
            station.retryAt = now + RetryMillis;
        }
    } else {
        if (station.pressRequest < 0 && queued() > 0 && now >= station.retryAt && station.replicaChecked)
            station.pressRequest = sendSigned(syncBody(0, true), PressTimeoutMillis, events);
        if (station.poll < 0 && now >= station.pollAt) {
            // The first sync of a board's run is answered at once: presses wait for it.
            int wait = station.replicaChecked ? PollWaitMillis : 0;
            station.poll = sendSigned(syncBody(wait, false), wait + 3000, events);
            station.pollAt = now + PollGapMillis;
        }
    }
    driveStationClient();
}

void stationKey(uint8_t key, StationEvents& events) {
    CorrectionMove move = moveCorrection(station.correction, key, monotonicMillis());
    if (move.step != CorrectionStep::Press) {
        addStationEvent(events, StationEventKind::Correction).outcome = correctionOutcome(key, move);
        return;
    }
    bool logged;
    if (!queuePress(station.queue, key, move.undo, monotonicMillis(), clockMillis(), logged)) {
        addStationWarning(events, StationWarning::QueueFull);
        return;
    }
    if (!logged) addStationWarning(events, StationWarning::QueueNotWritten);
    // Sent at once when the link is free; the answer shows on the operator's line.
    if (station.challengeKnown && station.pressRequest < 0) station.retryAt = 0;
    pumpStation(events);
    // Without a link the operator learns at once that the press is kept.
    if (station.lastAnswer == 0 || monotonicMillis() - station.lastAnswer >= ConnectedMillis)
        addStationWarning(events, StationWarning::BoardUnreachable).count = queued();
}

void lapseStationCorrection(StationEvents& events) {
    if (lapseCorrection(station.correction, monotonicMillis()))
        addStationEvent(events, StationEventKind::CorrectionLapsed);
}

int64_t boardClockOffset() { return station.boardOffset; }

LinkState stationLinkState() {
    return linkStateOf(station.queue.name, station.lastAnswer, false, monotonicMillis(), queued());
}

void stopStationSide() {
    stopStationClient();
    closeReplica(station.replica);
    startPressQueue(station.queue);
    wipeBytes(station.signingKey, sizeof station.signingKey);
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
    uint32_t done = highestPressSeq(liveRace, station.queue.name, station.queue.run);
    int64_t now = clockMillis();
    for (int i = 0; i < station.queue.count; i++) {
        const QueuedPress& p = station.queue.presses[i];
        if (p.seq <= done) continue;
        StationPress sp = {station.queue.name, station.queue.run, p.seq, p.key, p.undo, now - ageOf(p)};
        handleStationPress(sp);
    }
}
