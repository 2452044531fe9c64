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
#include "stations/clock_sync.h"
#include "stations/messages.h"
#include "stations/press_queue.h"
#include "stations/replica.h"
#include "stations/signing.h"
#include "stations/terms.h"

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
    // The highest seq of this run the board is known to hold, by the replica
    // or by an answer: new presses are numbered above it, or the board would
    // take them for resends.
    uint32_t boardHighest;
    long long tornCut;       // bytes of a torn last line cut off the press log at the start
    bool tornStays;          // and that cut failed
    char challenge[2 * ChallengeBytes + 1];
    bool challengeKnown;
    int64_t challengeAt;     // monotonic ms it came; one too old to sign over is asked for anew
    // A sync answered since the challenge came. Presses wait for it: a board
    // that took over with less than our replica must say so before any new
    // seq goes out, or the seqs it lacks would count as resends there.
    bool replicaChecked;
    int hello, pressRequest, poll;  // handles in flight, -1 for none
    int64_t retryAt, pollAt;
    int64_t lastAnswer;      // monotonic ms of the board's last answer
    int64_t boardOffset;     // the board's clock minus ours
    SyncSample sample;       // the last exchange's four times, for the next request
    std::string tableDigest;
    bool refusedWarned;
    bool forgedWarned;
    bool randomnessWarned;
    bool stuck;              // the replica could not be set aside: nothing more is taken
    RaceTerm term;           // the latest term of the main board seen; number 0 for none
    bool termUnkept;         // `term` could not be kept in kavrol.term yet
    bool earlierWarned;
    Replica replica;
    // The operator's correction: "-" then a team key sends an undo press.
    Correction correction;
};

Station station;

// The board's table of public keys as this station keeps it (kavrol.stations):
// once kept, the keys its board may sign with come from it alone.
StationKeys table;
bool tableKept = false;

// The nonce each request in flight was signed with: its answer is signed
// over it. And when it was sent (t1), for the exchange's sample.
struct SentNonce {
    int handle;
    char nonce[2 * NonceBytes + 1];
    int64_t sent;
};
SentNonce sentNonces[StationClientRequests];

// Everything but the press log and the secret, as a new process has it.
void resetLink() {
    station.acked = 0;
    station.boardHighest = 0;
    station.tornCut = 0;
    station.tornStays = false;
    station.challenge[0] = '\0';
    station.challengeKnown = false;
    station.challengeAt = 0;
    station.replicaChecked = false;
    station.hello = station.pressRequest = station.poll = -1;
    station.retryAt = station.pollAt = 0;
    station.lastAnswer = 0;
    station.boardOffset = 0;
    station.sample = {};
    station.tableDigest.clear();
    station.refusedWarned = station.forgedWarned = station.randomnessWarned = false;
    station.earlierWarned = false;
    station.stuck = false;
    station.correction = {};
    for (SentNonce& sent : sentNonces) sent = {};
}

int queued() { return pressesAfter(station.queue, station.acked); }

// --- the replica ----------------------------------------------------------------

// The replay of the replica is the station's race.
void followReplica(StationEvents& events) {
    FollowResult result = followReplica(station.replica, liveRace);
    if (result == FollowResult::Unchanged) return;
    showRace();
    uint32_t seen = highestPressSeq(liveRace, station.queue.name, station.queue.run);
    if (seen > station.acked) station.acked = seen;
    if (seen > station.boardHighest) station.boardHighest = seen;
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

void rememberNonce(int handle, const char* nonce, int64_t t1) {
    for (SentNonce& sent : sentNonces)
        if (sent.handle <= 0) {
            sent.handle = handle;
            std::snprintf(sent.nonce, sizeof sent.nonce, "%s", nonce);
            sent.sent = t1;
            return;
        }
}

// The nonce of the request `handle` answers and when it was sent, forgotten
// as it is taken; "" for none.
std::string takeNonce(int handle, int64_t& t1) {
    for (SentNonce& sent : sentNonces)
        if (sent.handle == handle) {
            sent.handle = 0;
            t1 = sent.sent;
            return sent.nonce;
        }
    t1 = 0;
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
    // Signed with this boot's monotonic clock, t1: the board maps it to its
    // own, and no step of the wall clock makes it stale.
    int64_t t = monotonicMillis();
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
    if (handle > 0) rememberNonce(handle, nonce, t);
    return handle;
}

// The request's boot for the press log's boot `slot` (-1: unknown), named
// with what this station knows of it; -1 when the request names as many as
// it can.
int requestBoot(SyncRequest& request, const QueuedPress& p) {
    PressQueue& queue = station.queue;
    std::string id = p.thisBoot ? queue.boot : p.boot >= 0 ? queue.boots[p.boot].id : "-";
    for (int i = 0; i < request.bootCount; i++)
        if (request.boots[i].id == id) return i;
    if (request.bootCount >= MaxRequestBoots) return -1;
    SyncBoot& boot = request.boots[request.bootCount] = {};
    boot.id = id;
    BootMapping mapping = bootMapping(queue, p);
    boot.hasOffset = mapping.known;
    boot.offset = mapping.offset;
    boot.uncertainty = mapping.uncertainty;
    boot.estimated = mapping.estimated;
    return request.bootCount++;
}

std::string syncBody(int wait, bool withPresses) {
    static SyncRequest request;
    request.pressCount = 0;
    request.bootCount = 0;
    // boots[0]: this boot, which the request's stamp and sample are of.
    QueuedPress self = {};
    self.thisBoot = true;
    self.boot = thisBootOf(station.queue);
    requestBoot(request, self);
    if (withPresses) {
        for (int i = 0; i < station.queue.count && request.pressCount < MaxPressesPerRequest; i++) {
            const QueuedPress& p = station.queue.presses[i];
            if (p.seq <= station.acked) continue;
            // Each press with its own stamp, of its own boot: the same in every resend.
            int boot = requestBoot(request, p);
            if (boot < 0) break;
            request.presses[request.pressCount++] = {p.seq, p.key, p.undo, p.mono, boot};
        }
    }
    request.sample = station.sample;
    request.run = station.queue.run;
    request.queue = queued();
    request.from = station.replica.size;
    request.tail = replicaTailDigest(station.replica);
    request.waitMillis = wait;
    request.keys = station.tableDigest;
    request.term = station.term;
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

void applySync(const SyncAnswer& answer, bool pressAnswer, const int64_t* t1, StationEvents& events) {
    int64_t now = monotonicMillis();
    station.lastAnswer = now;
    // This exchange's four times go with the next request; the offset the
    // board holds for this boot is kept for presses sent after a restart.
    ClockSample sample;
    if (answer.hasTime && answer.hasReceived && t1 && clockSampleOf(*t1, answer.received, answer.time, now, sample))
        station.sample = {true, *t1, answer.received, answer.time, now};
    if (answer.hasClockOffset)
        keepBootOffset(station.queue, answer.clockOffset, answer.clockUncertainty, now, clockMillis());
    // The board's newest challenge, for requests that follow.
    if (!answer.challenge.empty()) {
        std::snprintf(station.challenge, sizeof station.challenge, "%s", answer.challenge.c_str());
        station.challengeKnown = true;
        station.challengeAt = now;
    }
    station.refusedWarned = false;
    if (answer.restart && !setAside(events)) return;
    if (answer.offset >= 0 && answer.hasJournal) growReplica(answer.journal, answer.offset, events);
    if (answer.acked > station.boardHighest) station.boardHighest = answer.acked;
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

// A term later than the station's becomes its own, kept on storage first;
// one that could not be kept is tried again with the next answer.
void takeTerm(const RaceTerm& term, StationEvents& events) {
    bool later = validTerm(term) && termBefore(station.term, term);
    if (!later && !station.termUnkept) return;
    if (later) station.term = term;
    bool warned = station.termUnkept;
    station.termUnkept = !saveHeldTerm(station.term);
    if (station.termUnkept && (later || !warned)) addStationWarning(events, StationWarning::TermNotWritten);
}

// Whether the answering board counts: none of an earlier term than the
// latest this station has seen, told of by the answer itself too.
bool boardCounts(const SyncAnswer& answer, StationEvents& events) {
    takeTerm(answer.superseded, events);
    takeTerm(answer.term, events);
    if (answer.term.number != 0 && !termBefore(answer.term, station.term)) {
        station.earlierWarned = false;
        return true;
    }
    if (!station.earlierWarned) {
        StationEvent& event = addStationWarning(events, StationWarning::EarlierBoard);
        std::snprintf(event.other, sizeof event.other, "%s", station.term.board);
    }
    station.earlierWarned = true;
    return false;
}

void handleReply(const StationReply& reply, StationEvents& events) {
    int64_t now = monotonicMillis();
    bool isHello = reply.handle == station.hello, isPress = reply.handle == station.pressRequest;
    if (isHello) station.hello = -1;
    if (isPress) station.pressRequest = -1;
    if (reply.handle == station.poll) station.poll = -1;
    int64_t t1 = 0;
    std::string nonce = takeNonce(reply.handle, t1);
    if (station.stuck) return;
    static SyncAnswer answer;
    std::string challenge;
    if (reply.status == 200 && isHello && readHello(reply.body, reply.bodyLength, challenge)) {
        if (!challenge.empty()) {
            std::snprintf(station.challenge, sizeof station.challenge, "%s", challenge.c_str());
            station.challengeKnown = true;
            station.challengeAt = now;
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
        const uint8_t* board = trustedBoardKey(tableKept ? &table : nullptr, hasTable ? &brought : nullptr,
                                               station.pin, answer.signer.c_str(), station.queue.name);
        bool genuine = board && answerSignatureMatches(board, reply.signature, answer.signer.c_str(), nonce.c_str(),
                                                       reply.status, reply.body, reply.bodyLength);
        if (genuine) {
            if (hasTable) keepTable(brought, answer.keys);
            if (boardCounts(answer, events)) {
                applySync(answer, isPress, nonce.empty() ? nullptr : &t1, events);
                return;
            }
            // A board the race has left behind: polled on, each poll telling it of the later term.
            if (isPress) station.retryAt = now + RetryMillis;
            else station.pollAt = now + RetryMillis;
            return;
        }
        if (!station.forgedWarned) addStationWarning(events, StationWarning::ForgedAnswer);
        station.forgedWarned = true;
    }
    static Refusal refusal;
    if (reply.status == 401 && readRefusal(reply.body, reply.bodyLength, refusal)) {
        if (!refusal.challenge.empty() && refusal.challenge != station.challenge) {
            // The board started again, or our challenge aged: sign over its current one.
            std::snprintf(station.challenge, sizeof station.challenge, "%s", refusal.challenge.c_str());
            station.challengeAt = now;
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
    station.tornCut = station.queue.tornBytes;
    station.tornStays = station.queue.tailUnsure;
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
    bool known = takeIdentity(pairCode, problem, capacity);
    station.termUnkept = false;
    return known && loadHeldTerm(station.term, problem, capacity);
}

bool startStationSide(const char* url, char* problem, int capacity, StationEvents& events) {
    char why[256];
    if (!startStationClient(url, why, sizeof why)) {
        std::snprintf(problem, static_cast<size_t>(capacity), "--station: %s\n", why);
        return false;
    }
    if (station.tornCut > 0) {
        StationEvent& event = addStationWarning(events, station.tornStays ? StationWarning::QueueTailNotCut
                                                                         : StationWarning::QueueTailCut);
        event.count = static_cast<int>(station.tornCut);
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
    // nextStationReply() drives the client first: one pass, not two, before a press goes.
    static StationReply reply;
    while (nextStationReply(reply)) handleReply(reply, events);
    if (station.stuck) return;
    // A challenge the board drew up to ChallengeRotateMillis before it sent
    // it is stale to it StaleMillis after it was drawn: one that may be, after
    // a silence, is asked for anew rather than signed over and refused.
    if (station.challengeKnown && now - station.challengeAt > StaleMillis - ChallengeRotateMillis)
        station.challengeKnown = false;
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
    // A press goes out only once the press log holds it: one that is only
    // in memory would be lost to a kill, and its number given again.
    switch (queuePress(station.queue, key, move.undo, monotonicMillis(), clockMillis(), station.boardHighest)) {
        case QueueAppend::Kept: break;
        case QueueAppend::Full: addStationWarning(events, StationWarning::QueueFull); return;
        case QueueAppend::NotWritten: addStationWarning(events, StationWarning::QueueNotWritten); return;
    }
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

bool takeBoardTerm(bool takeover, char* problem, int capacity) {
    problem[0] = '\0';
    // A station's directory is named by its press log.
    char self[MaxStationNameLength + 1] = "";
    char why[200];
    startPressQueue(station.queue);
    if (loadPressQueue(station.queue, why, sizeof why) && !why[0])
        std::snprintf(self, sizeof self, "%s", station.queue.name);
    RaceTerm own = {1, {}};
    std::snprintf(own.board, sizeof own.board, "%s", FirstBoardName);
    if (self[0]) {
        RaceTerm held;
        if (!loadHeldTerm(held, problem, capacity)) return false;
        if (held.number > 0 && std::strcmp(held.board, self) == 0) own = held;
        bool counts = std::strcmp(own.board, self) == 0 && !termBefore(own, liveRace.term);
        if (takeover && !counts) {
            uint32_t latest = held.number > liveRace.term.number ? held.number : liveRace.term.number;
            own.number = latest + 1;
            std::snprintf(own.board, sizeof own.board, "%s", self);
            // Kept before it is journalled: a restart in between takes the same term up again.
            if (!saveHeldTerm(own)) {
                std::snprintf(problem, static_cast<size_t>(capacity),
                              "--takeover: %s kan niet geschreven worden; de overname begint geen nieuwe termijn\n",
                              TermFileName);
                return false;
            }
        }
    }
    if (termBefore(liveRace.term, own)) recordTerm(own);
    setBoardTerm(own);
    return true;
}

void journalQueuedPresses() {
    uint32_t done = highestPressSeq(liveRace, station.queue.name, station.queue.run);
    // This machine's clock is the board's now: this boot's presses map to it
    // exactly; an earlier boot's only by the wall clock at the press.
    int64_t ownOffset = clockMillis() - monotonicMillis();
    for (int i = 0; i < station.queue.count; i++) {
        const QueuedPress& p = station.queue.presses[i];
        if (p.seq <= done) continue;
        PressTiming timing = p.thisBoot ? PressTiming{true, p.mono, ownOffset, 0, false}
                                        : PressTiming{true, p.mono, p.wall - p.mono, 0, true};
        StationPress sp = {station.queue.name, station.queue.run, p.seq, p.key, p.undo, timing.stamp + timing.offset,
                           timing};
        handleStationPress(sp);
    }
}
