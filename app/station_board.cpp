// The main board's side of the counting stations.
#include "app/station_board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/operator_feedback.h"
#include "display/scoreboard_layout.h"
#include "platform/platform_clock.h"
#include "platform/platform_journal_file.h"
#include "platform/station_crypto.h"
#include "platform/station_endpoint.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/station_keys.h"
#include "stations/messages.h"
#include "stations/signing.h"

StationSettings stationSettings = {};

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

// Journalled refusals, one line a peer and reason in RefusalJournalMillis:
// a flood from one address does not hide another's refusal.
constexpr const char* Reasons[] = {"unsigned", "signature", "replay", "stale", "unknown", "size", "rate", "bad"};
constexpr int ReasonCount = sizeof Reasons / sizeof Reasons[0];
struct RefusalNote {
    bool used;
    int reason;
    char peer[StationPeerLength];
    int64_t journalledAt;
};
constexpr int RefusalNoteCount = 32;
RefusalNote refusalNotes[RefusalNoteCount];
int refusalsUnjournalled[ReasonCount];

// The note of this peer and reason; else the oldest slot, made anew.
RefusalNote& refusalNoteOf(const char* peer, int reason) {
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
int refusalsTotal = 0;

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

// An answer to a request of `key`'s station, signed over its nonce.
void answerSigned(int id, const StationKey& key, const char* nonce, const std::string& text) {
    char signature[2 * DigestBytes + 1];
    signAnswer(key.secret, nonce, 200, text.data(), static_cast<int>(text.size()), signature);
    answerStationRequest(id, 200, "application/json", text.data(), static_cast<int>(text.size()), signature);
}

void refuse(int id, int status, const char* why, const char* station, const char* peer) {
    refusalsTotal++;
    int reason = 0;
    while (reason < ReasonCount - 1 && std::strcmp(Reasons[reason], why) != 0) reason++;
    int64_t now = monotonicMillis();
    RefusalNote& note = refusalNoteOf(peer, reason);
    if (!note.used || now - note.journalledAt >= RefusalJournalMillis) {
        journalRefusedRequest(station, why, peer);
        note.used = true;
        note.journalledAt = now;
        refusalsUnjournalled[reason] = 0;
    } else {
        refusalsUnjournalled[reason]++;
    }
    answerText(id, status, writeRefusal(why, challengeHex));
}

void reloadKeys(bool force) {
    int64_t now = monotonicMillis();
    if (!force && now - keysCheckedAt < KeysCheckMillis) return;
    keysCheckedAt = now;
    static StationKeys fresh;
    static char warned[200] = "";
    char problem[200];
    if (loadStationKeys(StationKeysFileName, fresh, problem, sizeof problem)) {
        wipeStationKeys(keys);
        keys = fresh;
        wipeStationKeys(fresh);
        warned[0] = '\0';
    } else if (std::strcmp(problem, warned) != 0) {
        // The stations paired before stay accepted; the organiser is told once.
        char text[FeedbackLength * 8];
        std::snprintf(text, sizeof text, "kavrol.stations: %s", problem);
        std::fprintf(stderr, "lapboard: %s\n", text);
        noteStationWarning(text);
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
                       const SyncVerdict* verdicts, int count, const std::string& stationTable) {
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
    answer.keys = sealStationTable(keys, key.secret, stationTable);
    return writeSyncAnswer(answer, verdicts, count);
}

SyncRequest in;                                // large: its presses
SyncVerdict verdicts[MaxPressesPerRequest];

void handleSync(const StationRequest& r) {
    const char* peer = r.peer;
    if (r.tooLarge) return refuse(r.id, 413, "size", r.station, peer);
    if (!r.station[0] || !r.signature[0] || !r.time[0] || !r.nonce[0])
        return refuse(r.id, 401, "unsigned", r.station, peer);
    const StationKey* found = findStationKey(keys, r.station);
    if (!found) return refuse(r.id, 401, "unknown", r.station, peer);
    const StationKey& key = *found;
    if (!signatureMatches(key.secret, r.signature, r.method, r.target, r.time, r.nonce, challengeHex, r.body,
                          r.bodyLength))
        return refuse(r.id, 401, "signature", r.station, peer);
    StationLink* link = linkOf(key.name);
    if (!link) return refuse(r.id, 429, "rate", r.station, peer);
    long long signedAt;
    uint8_t nonce[NonceBytes];
    if (!readSignedTime(r.time, signedAt) || !readNonce(r.nonce, nonce))
        return refuse(r.id, 401, "unsigned", r.station, peer);
    if (signedAt < link->newestTime - StaleMillis) return refuse(r.id, 401, "stale", r.station, peer);
    if (nonceSeen(*link, nonce)) return refuse(r.id, 401, "replay", r.station, peer);
    rememberNonce(*link, nonce);
    if (signedAt > link->newestTime) link->newestTime = signedAt;
    if (!takeToken(*link)) return refuse(r.id, 429, "rate", r.station, peer);

    // Every press is checked before any is counted, so that a bad one
    // leaves the request unread as a whole.
    if (!readSyncRequest(r.body, r.bodyLength, in)) return refuse(r.id, 400, "bad", r.station, peer);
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
    if (changed) drawStandingsPage();

    bool restart = false;
    long long offset = replicaOffset(in.from, in.tail, restart);
    int wait = in.waitMillis;
    if (in.pressCount == 0 && !restart && offset == journalBytes() && wait > 0) {
        // Nothing new: held until the journal grows. A station holds one poll at a time.
        if (link->held >= 0)
            answerSigned(link->held, key, link->heldNonce,
                         syncAnswer(key, link->heldRun, link->heldFrom, false, nullptr, 0, link->heldKeys));
        link->held = r.id;
        std::snprintf(link->heldNonce, sizeof link->heldNonce, "%s", r.nonce);
        link->heldFrom = offset;
        link->heldRun = in.run;
        link->heldUntil = now + (wait < MaxPollMillis ? wait : MaxPollMillis);
        link->heldKeys = in.keys;
        return;
    }
    answerSigned(r.id, key, r.nonce, syncAnswer(key, in.run, offset, restart, verdicts, count, in.keys));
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
            answerSigned(link.held, *found, link.heldNonce,
                         syncAnswer(*found, link.heldRun, link.heldFrom, false, nullptr, 0, link.heldKeys));
        }
        link.held = -1;
        link.lastContact = now;
    }
}

int64_t boardLapAt = 0;  // monotonic ms of the keyboard's last lap or duplicate

void warnSilentStations() {
    int64_t now = monotonicMillis();
    for (StationLink& quiet : links) {
        if (!quiet.seen || quiet.warnedSilent || quiet.lastPress == 0 || now - quiet.lastPress < SilentMillis)
            continue;
        if (boardLapAt != 0 && now - boardLapAt < SilentMillis) {
            char text[FeedbackLength * 2];
            std::snprintf(text, sizeof text, "%s: 60 s geen druk, het bord telt wel", quiet.name);
            noteStationWarning(text);
            quiet.warnedSilent = true;
            continue;
        }
        for (const StationLink& busy : links) {
            if (&busy == &quiet || !busy.seen || busy.lastLapPress == 0 || now - busy.lastLapPress >= SilentMillis)
                continue;
            char text[FeedbackLength * 2];
            std::snprintf(text, sizeof text, "%s: 60 s geen druk, %s telt wel", quiet.name, busy.name);
            noteStationWarning(text);
            quiet.warnedSilent = true;
            break;
        }
    }
}

}  // namespace

void noteBoardLap(const KeyOutcome& outcome) {
    if (open && (outcome.kind == KeyKind::Lap || outcome.kind == KeyKind::Duplicate)) boardLapAt = monotonicMillis();
}

bool openStations(char* problem, int capacity) {
    if (!stationSettings.listen[0]) return true;
    const char* colon = std::strrchr(stationSettings.listen, ':');
    char* end = nullptr;
    long port = colon ? std::strtol(colon + 1, &end, 10) : -1;
    if (!colon || colon == stationSettings.listen || !end || *end || port < 0 || port > 65535) {
        std::snprintf(problem, static_cast<size_t>(capacity), "--stations verwacht ADRES:POORT, niet \"%s\"",
                      stationSettings.listen);
        return false;
    }
    char address[80];
    std::snprintf(address, sizeof address, "%.*s", static_cast<int>(colon - stationSettings.listen),
                  stationSettings.listen);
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
    reloadKeys(true);
    if (keys.count == 0)
        std::fputs("lapboard: --stations: nog geen telpost gekoppeld (lapboard-admin station add NAAM)\n", stderr);
    if (!openStationEndpoint(address, static_cast<int>(port), problem, capacity)) return false;
    wakeOnDescriptor(stationEndpointDescriptor());
    for (StationLink& link : links) link.held = -1;
    open = true;
    return true;
}

void serveStations() {
    if (!open) return;
    reloadKeys(false);
    while (nextStationRequest(request)) {
        if (std::strcmp(request.target, HelloPath) == 0 && std::strcmp(request.method, "GET") == 0) {
            answerText(request.id, 200, writeHello(challengeHex));
        } else if (std::strcmp(request.target, SyncPath) == 0 && std::strcmp(request.method, "POST") == 0) {
            handleSync(request);
        } else {
            answerText(request.id, 404, writeRefusal("path", nullptr));
        }
    }
    answerHeldPolls();
    warnSilentStations();
}

void stationLinkLines(char lines[LinkLines][FeedbackLength + 1]) {
    for (int i = 0; i < LinkLines; i++) lines[i][0] = '\0';
    if (!open) return;
    int64_t now = monotonicMillis();
    int line = 0;
    for (int k = 0; k < keys.count && line < LinkLines; k++) {
        const StationLink* link = nullptr;
        for (const StationLink& l : links)
            if (l.seen && std::strcmp(l.name, keys.stations[k].name) == 0) link = &l;
        char state[32];
        formatLinkState(state, link ? link->lastContact : 0, link && link->held >= 0, now);
        formatLinkLine(lines[line], keys.stations[k].name, state, link ? link->queue : 0);
        line++;
    }
}

void closeStations() {
    if (!open) return;
    for (StationLink& link : links)
        if (link.seen && link.held >= 0) {
            answerText(link.held, 503, writeRefusal("closing", nullptr));
            link.held = -1;
        }
    wakeOnDescriptor(-1);
    closeStationEndpoint();
    wipeStationKeys(keys);
    for (StationLink& link : links) link = {};
    boardLapAt = 0;
    open = false;
}
