// The main board's side of the counting stations.
#include "stations/board_side.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform_clock.h"
#include "platform/station_crypto.h"
#include "platform/station_endpoint.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/station_keys.h"
#include "stations/messages.h"
#include "stations/signing.h"

namespace {

constexpr int NonceMemory = 1024;      // nonces remembered a station: 30 s at the highest rate allowed
constexpr double RequestsPerSecond = 50;
constexpr double RequestBurst = 100;
constexpr int64_t SilentMillis = 60000;     // a station this long without a press, while another counts, is warned about
constexpr int64_t KeysCheckMillis = 1000;
constexpr int64_t RefusalJournalMillis = 10000;

struct StationLink {
    bool seen;
    char name[MaxStationNameLength + 1];
    int64_t lastContact;   // monotonic ms of the last accepted request
    int64_t lastPress;     // monotonic ms of its last new press
    int64_t lastLapPress;  // of its last press that counted or confirmed a lap
    int queue;             // presses waiting at the station, as it last said
    int64_t newestTime;    // the newest timestamp it signed
    uint8_t nonces[NonceMemory][NonceBytes];
    int nonceCount;
    int nonceNext;
    double tokens;
    int64_t tokensAt;
    bool warnedSilent;
    // A long poll held open: answered when the journal grows or at `until`.
    int held;              // the endpoint's request id, -1 for none
    long long heldFrom;
    uint64_t heldRun;
    int64_t heldUntil;
    std::string heldKeys;  // the table digest the station holds
    char heldNonce[2 * NonceBytes + 1];
};

static_assert(MaxStations < MaxPressSources, "every paired station has a source of its own in the replay");
StationLink links[MaxStations];
StationKeys keys;
int64_t keysCheckedAt = 0;
bool open = false;
char challengeHex[2 * ChallengeBytes + 1];

// The key this board signs its answers with (kavrol.key), and who it signs
// as: "" for the race's board, a station's name after a takeover.
bool signing = false;
uint8_t signingKey[SigningKeyBytes];
char signer[MaxStationNameLength + 1];
// The table as the stations are handed it, and its digest.
std::string tableText;
std::string tableDigest;

// Journalled refusals, one line a peer and reason in RefusalJournalMillis:
// a flood from one address does not hide another's refusal.
struct RefusalNote {
    bool used;
    RefusalWhy reason;
    char peer[StationPeerLength];
    int64_t journalledAt;
};
constexpr int RefusalNoteCount = 32;
RefusalNote refusalNotes[RefusalNoteCount];

// The note of this peer and reason; else the oldest slot, made anew.
RefusalNote& refusalNoteOf(const char* peer, RefusalWhy reason) {
    RefusalNote* oldest = &refusalNotes[0];
    for (RefusalNote& note : refusalNotes) {
        if (note.used && note.reason == reason && std::strcmp(note.peer, peer) == 0) return note;
        if (!note.used || (oldest->used && note.journalledAt < oldest->journalledAt)) oldest = &note;
    }
    oldest->used = false;
    oldest->reason = reason;
    std::snprintf(oldest->peer, sizeof oldest->peer, "%s", peer);
    return *oldest;
}

StationRequest request;  // large: the body's buffer
char journalChunk[JournalChunkBytes + 64];

StationLink* linkOf(const char* name) {
    StationLink* free = nullptr;
    for (StationLink& link : links) {
        if (link.seen && std::strcmp(link.name, name) == 0) return &link;
        if (!link.seen && !free) free = &link;
    }
    if (!free) return nullptr;
    *free = {};
    free->seen = true;
    free->held = -1;
    std::snprintf(free->name, sizeof free->name, "%s", name);
    free->tokens = RequestBurst;
    free->tokensAt = monotonicMillis();
    return free;
}

void answerText(int id, int status, const std::string& text) {
    answerStationRequest(id, status, "application/json", text.data(), static_cast<int>(text.size()));
}

// An answer signed with the board's own key over the request's nonce.
void answerSigned(int id, const char* nonce, const std::string& text) {
    char signature[SignatureHexLength + 1];
    signAnswer(signingKey, signer, nonce, 200, text.data(), static_cast<int>(text.size()), signature);
    answerStationRequest(id, 200, "application/json", text.data(), static_cast<int>(text.size()), signature);
}

// The key the answers are signed with, read (or made) once the table is
// read; false with the problem in Dutch.
bool takeSigningKey(char* problem, int capacity) {
    static OwnKey own;
    bool changed = false;
    bool ok = boardSigningKey(keys, own, clockMillis(), changed, problem, capacity);
    uint8_t publicKey[StationKeyBytes];
    ok = ok && keyPairOfSeed(own.seed, publicKey, signingKey);
    std::snprintf(signer, sizeof signer, "%s", own.name);
    wipeBytes(&own, sizeof own);
    if (ok && changed && !saveStationKeys(StationKeysFileName, keys)) {
        std::snprintf(problem, static_cast<size_t>(capacity), "%s kan niet geschreven worden", StationKeysFileName);
        ok = false;
    }
    if (!ok) wipeBytes(signingKey, sizeof signingKey);
    signing = ok;
    return ok;
}

// The table handed on to the stations, made again whenever it was read.
void noteTable() {
    static char text[8192];
    int length = formatStationKeys(keys, text, sizeof text);
    tableText.assign(text, static_cast<size_t>(length > 0 ? length : 0));
    tableDigest = digestHex(tableText.data(), tableText.size());
}

void refuse(int id, int status, RefusalWhy why, const char* station, const char* peer) {
    int64_t now = monotonicMillis();
    RefusalNote& note = refusalNoteOf(peer, why);
    if (!note.used || now - note.journalledAt >= RefusalJournalMillis) {
        journalRefusedRequest(station, refusalWhyName(why), peer);
        note.used = true;
        note.journalledAt = now;
    }
    answerText(id, status, writeRefusal(refusalWhyName(why), challengeHex));
}

void reloadKeys(bool force, StationEvents& events) {
    int64_t now = monotonicMillis();
    if (!force && now - keysCheckedAt < KeysCheckMillis) return;
    keysCheckedAt = now;
    static StationKeys fresh;
    static char warned[200] = "";
    char problem[200];
    StationWarning warning = StationWarning::StationsUnreadable;
    bool read = loadStationKeys(StationKeysFileName, fresh, problem, sizeof problem);
    if (read) {
        wipeStationKeys(keys);
        keys = fresh;
        wipeStationKeys(fresh);
        // A board that cannot sign answers none: no station would take them.
        if (!signing && !takeSigningKey(problem, sizeof problem)) {
            wipeStationKeys(keys);
            warning = StationWarning::BoardKeyUnusable;
            read = false;
        }
        noteTable();
    }
    if (read) {
        warned[0] = '\0';
    } else if (std::strcmp(problem, warned) != 0) {
        // The stations paired before stay accepted; the organiser is told once.
        StationEvent& event = addStationWarning(events, warning);
        std::snprintf(event.text, sizeof event.text, "%s", problem);
        std::snprintf(warned, sizeof warned, "%s", problem);
    }
}

bool nonceSeen(const StationLink& link, const uint8_t* nonce) {
    for (int i = 0; i < link.nonceCount; i++)
        if (std::memcmp(link.nonces[i], nonce, NonceBytes) == 0) return true;
    return false;
}

void rememberNonce(StationLink& link, const uint8_t* nonce) {
    std::memcpy(link.nonces[link.nonceNext], nonce, NonceBytes);
    link.nonceNext = (link.nonceNext + 1) % NonceMemory;
    if (link.nonceCount < NonceMemory) link.nonceCount++;
}

bool takeToken(StationLink& link) {
    int64_t now = monotonicMillis();
    link.tokens += (now - link.tokensAt) * RequestsPerSecond / 1000.0;
    if (link.tokens > RequestBurst) link.tokens = RequestBurst;
    link.tokensAt = now;
    if (link.tokens < 1) return false;
    link.tokens -= 1;
    return true;
}

// Where the station's replica stands against the journal: `from` when its
// last bytes are the journal's there, 0 when it must start again.
long long replicaOffset(long long from, const std::string& tail, bool& restart) {
    long long size = journalBytes();
    restart = false;
    if (from <= 0) return 0;
    if (from > size) {
        restart = true;
        return 0;
    }
    int n = from < 64 ? static_cast<int>(from) : 64;
    char bytes[64];
    if (readJournalBytes(from - n, bytes, n) != n || tailDigest(bytes, n) != tail) {
        restart = true;
        return 0;
    }
    return from;
}

// The answer to a sync: what was journalled for the run, the verdicts, the
// journal from `offset`, the board's clock, and the table when it changed.
std::string syncAnswer(const StationKey& key, uint64_t run, long long offset, bool restart,
                       const SyncVerdict* verdicts, int count, const std::string& heldTable) {
    int n = readJournalBytes(offset, journalChunk, JournalChunkBytes);
    if (n < 0) n = 0;
    while (n > 0 && journalChunk[n - 1] != '\n') n--;  // whole lines only
    static SyncAnswer answer;
    answer.acked = highestPressSeq(liveRace, key.name, run);
    answer.offset = offset;
    answer.restart = restart;
    answer.journal.assign(journalChunk, static_cast<size_t>(n));
    answer.size = journalBytes();
    answer.time = clockMillis();
    // The table is public: handed on as it is, to a station that holds another.
    answer.keys = heldTable == tableDigest ? std::string() : tableText;
    answer.signer = signer;
    return writeSyncAnswer(answer, verdicts, count);
}

SyncRequest in;                                // large: its presses
SyncVerdict verdicts[MaxPressesPerRequest];

void handleSync(const StationRequest& r, StationEvents& events) {
    const char* peer = r.peer;
    if (r.tooLarge) return refuse(r.id, 413, RefusalWhy::Size, r.station, peer);
    if (!r.station[0] || !r.signature[0] || !r.time[0] || !r.nonce[0])
        return refuse(r.id, 401, RefusalWhy::Unsigned, r.station, peer);
    const StationKey* found = findStationKey(keys, r.station);
    if (!found) return refuse(r.id, 401, RefusalWhy::Unknown, r.station, peer);
    const StationKey& key = *found;
    if (!signatureMatches(key.publicKey, r.signature, r.method, r.target, r.time, r.nonce, challengeHex, r.body,
                          r.bodyLength))
        return refuse(r.id, 401, RefusalWhy::Signature, r.station, peer);
    StationLink* link = linkOf(key.name);
    if (!link) return refuse(r.id, 429, RefusalWhy::Rate, r.station, peer);
    long long signedAt;
    uint8_t nonce[NonceBytes];
    if (!readSignedTime(r.time, signedAt) || !readNonce(r.nonce, nonce))
        return refuse(r.id, 401, RefusalWhy::Unsigned, r.station, peer);
    if (signedAt < link->newestTime - StaleMillis) return refuse(r.id, 401, RefusalWhy::Stale, r.station, peer);
    if (nonceSeen(*link, nonce)) return refuse(r.id, 401, RefusalWhy::Replay, r.station, peer);
    rememberNonce(*link, nonce);
    if (signedAt > link->newestTime) link->newestTime = signedAt;
    if (!takeToken(*link)) return refuse(r.id, 429, RefusalWhy::Rate, r.station, peer);

    // Every press is checked before any is counted, so that a bad one
    // leaves the request unread as a whole.
    if (!readSyncRequest(r.body, r.bodyLength, in)) return refuse(r.id, 400, RefusalWhy::Bad, r.station, peer);
    int64_t now = monotonicMillis();
    link->lastContact = now;
    link->queue = in.queue;
    int count = 0;
    int64_t arrival = clockMillis();
    bool changed = false;
    for (int i = 0; i < in.pressCount; i++) {
        const SyncPress& p = in.presses[i];
        StationPress press = {};
        press.station = key.name;
        press.run = in.run;
        press.seq = p.seq;
        press.key = p.key;
        press.undo = p.undo;
        press.instantMillis = arrival - p.ageMillis;
        KeyOutcome outcome = handleStationPress(press);
        if (outcome.alreadyCounted) continue;
        link->lastPress = now;
        link->warnedSilent = false;
        if (outcome.kind == KeyKind::Lap || outcome.kind == KeyKind::Duplicate) link->lastLapPress = now;
        if (outcome.changed > 0) changed = true;
        verdicts[count++] = {press.seq, outcome};
    }
    if (changed) addStationEvent(events, StationEventKind::RaceChanged);

    bool restart = false;
    long long offset = replicaOffset(in.from, in.tail, restart);
    int wait = in.waitMillis;
    if (in.pressCount == 0 && !restart && offset == journalBytes() && wait > 0) {
        // Nothing new: held until the journal grows. A station holds one poll at a time.
        if (link->held >= 0)
            answerSigned(link->held, link->heldNonce,
                         syncAnswer(key, link->heldRun, link->heldFrom, false, nullptr, 0, link->heldKeys));
        link->held = r.id;
        std::snprintf(link->heldNonce, sizeof link->heldNonce, "%s", r.nonce);
        link->heldFrom = offset;
        link->heldRun = in.run;
        link->heldUntil = now + (wait < MaxPollMillis ? wait : MaxPollMillis);
        link->heldKeys = in.keys;
        return;
    }
    answerSigned(r.id, r.nonce, syncAnswer(key, in.run, offset, restart, verdicts, count, in.keys));
}

void answerHeldPolls() {
    int64_t now = monotonicMillis();
    long long size = journalBytes();
    for (StationLink& link : links) {
        if (!link.seen || link.held < 0) continue;
        if (size == link.heldFrom && now < link.heldUntil) continue;
        const StationKey* found = findStationKey(keys, link.name);
        if (!found) {
            answerText(link.held, 401, writeRefusal("unknown", challengeHex));
        } else {
            answerSigned(link.held, link.heldNonce,
                         syncAnswer(*found, link.heldRun, link.heldFrom, false, nullptr, 0, link.heldKeys));
        }
        link.held = -1;
        link.lastContact = now;
    }
}

int64_t boardLapAt = 0;  // monotonic ms of the keyboard's last lap or duplicate

void warnSilentStations(StationEvents& events) {
    int64_t now = monotonicMillis();
    for (StationLink& quiet : links) {
        if (!quiet.seen || quiet.warnedSilent || quiet.lastPress == 0 || now - quiet.lastPress < SilentMillis)
            continue;
        if (boardLapAt != 0 && now - boardLapAt < SilentMillis) {
            StationEvent& event = addStationWarning(events, StationWarning::SilentWhileBoardCounts);
            std::snprintf(event.station, sizeof event.station, "%s", quiet.name);
            quiet.warnedSilent = true;
            continue;
        }
        for (const StationLink& busy : links) {
            if (&busy == &quiet || !busy.seen || busy.lastLapPress == 0 || now - busy.lastLapPress >= SilentMillis)
                continue;
            StationEvent& event = addStationWarning(events, StationWarning::SilentWhileOtherCounts);
            std::snprintf(event.station, sizeof event.station, "%s", quiet.name);
            std::snprintf(event.other, sizeof event.other, "%s", busy.name);
            quiet.warnedSilent = true;
            break;
        }
    }
}

}  // namespace

void noteKeyboardLap(const KeyOutcome& outcome) {
    if (open && (outcome.kind == KeyKind::Lap || outcome.kind == KeyKind::Duplicate)) boardLapAt = monotonicMillis();
}

bool openBoardSide(const char* listen, char* problem, int capacity, StationEvents& events) {
    const char* colon = std::strrchr(listen, ':');
    char* end = nullptr;
    long port = colon ? std::strtol(colon + 1, &end, 10) : -1;
    if (!colon || colon == listen || !end || *end || port < 0 || port > 65535) {
        std::snprintf(problem, static_cast<size_t>(capacity), "--stations verwacht ADRES:POORT, niet \"%s\"", listen);
        return false;
    }
    char address[80];
    std::snprintf(address, sizeof address, "%.*s", static_cast<int>(colon - listen), listen);
    // "[::1]" as URLs write it.
    if (address[0] == '[' && address[std::strlen(address) - 1] == ']') {
        std::memmove(address, address + 1, std::strlen(address));
        address[std::strlen(address) - 1] = '\0';
    }
    uint8_t challenge[ChallengeBytes];
    if (!randomBytes(challenge, sizeof challenge)) {
        std::snprintf(problem, static_cast<size_t>(capacity), "geen bron van willekeurige getallen");
        return false;
    }
    hexOf(challenge, sizeof challenge, challengeHex);
    reloadKeys(true, events);
    if (keys.count == 0 && signing) addStationWarning(events, StationWarning::NonePaired);
    if (!openStationEndpoint(address, static_cast<int>(port), problem, capacity)) return false;
    for (StationLink& link : links) link.held = -1;
    open = true;
    return true;
}

bool boardSideOpen() { return open; }

int boardSideDescriptor() { return open ? stationEndpointDescriptor() : -1; }

void serveBoardSide(StationEvents& events) {
    if (!open) return;
    reloadKeys(false, events);
    while (nextStationRequest(request)) {
        if (std::strcmp(request.target, HelloPath) == 0 && std::strcmp(request.method, "GET") == 0) {
            answerText(request.id, 200, writeHello(challengeHex));
        } else if (std::strcmp(request.target, SyncPath) == 0 && std::strcmp(request.method, "POST") == 0) {
            handleSync(request, events);
        } else {
            answerText(request.id, 404, writeRefusal("path", nullptr));
        }
    }
    answerHeldPolls();
    warnSilentStations(events);
}

int boardLinkStates(LinkState* out, int capacity) {
    if (!open) return 0;
    int64_t now = monotonicMillis();
    int count = 0;
    for (int k = 0; k < keys.count && count < capacity; k++) {
        const StationLink* link = nullptr;
        for (const StationLink& l : links)
            if (l.seen && std::strcmp(l.name, keys.stations[k].name) == 0) link = &l;
        out[count++] = linkStateOf(keys.stations[k].name, link ? link->lastContact : 0, link && link->held >= 0, now,
                                   link ? link->queue : 0);
    }
    return count;
}

void closeBoardSide() {
    if (!open) return;
    for (StationLink& link : links)
        if (link.seen && link.held >= 0) {
            answerText(link.held, 503, writeRefusal("closing", nullptr));
            link.held = -1;
        }
    closeStationEndpoint();
    wipeStationKeys(keys);
    wipeBytes(signingKey, sizeof signingKey);
    signing = false;
    for (StationLink& link : links) link = {};
    boardLapAt = 0;
    open = false;
}
