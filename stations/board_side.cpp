// The main board's side of the counting stations.
#include "stations/board_side.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage437.h"
#include "platform/platform_clock.h"
#include "platform/station_crypto.h"
#include "platform/station_endpoint.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/station_keys.h"
#include "stations/clock_sync.h"
#include "stations/messages.h"
#include "stations/phone_page.h"
#include "stations/signing.h"

namespace {

constexpr double RequestsPerSecond = 50;
constexpr double RequestBurst = 100;
// The challenges kept: a request signed over one older than StaleMillis is
// refused as stale, over one older still as not signed for this board.
constexpr int ChallengesKept = 8;
static_assert((ChallengesKept - 1) * ChallengeRotateMillis > StaleMillis, "a stale challenge is still known as one");
// A challenge is taken for at most ChallengeRotateMillis + StaleMillis, so a
// station's nonces over the live ones are at most its bucket's burst and what
// the rate adds in that time; older ones are forgotten, since their requests
// are stale.
constexpr int NonceMemory =
    static_cast<int>(RequestBurst + RequestsPerSecond * (ChallengeRotateMillis + StaleMillis) / 1000) + 1;
// The boots of one station whose clock samples are kept.
constexpr int BootClocksKept = 4;
constexpr int64_t SilentMillis = 60000;     // a station this long without a press, while another counts, is warned about
constexpr int64_t KeysCheckMillis = 1000;
constexpr int64_t RefusalJournalMillis = 60000;  // one refused line a reason in this

struct RememberedNonce {
    uint8_t bytes[NonceBytes];
    uint64_t challenge;    // the generation of the challenge it was signed over; 0 for a free slot
};

// One boot of a station's clock, and the samples of its exchanges.
struct BootClock {
    char boot[MaxBootIdLength + 1];  // "" for a free slot
    ClockSamples samples;
    int64_t usedAt;        // monotonic ms of its latest request
};

struct StationLink {
    bool seen;
    char name[MaxStationNameLength + 1];
    int64_t lastContact;   // monotonic ms of the last accepted request
    int64_t lastPress;     // monotonic ms of its last new press
    int64_t lastLapPress;  // of its last press that counted or confirmed a lap
    int queue;             // presses waiting at the station, as it last said
    RememberedNonce nonces[NonceMemory];
    BootClock clocks[BootClocksKept];
    double tokens;
    int64_t tokensAt;
    bool warnedSilent;
    // A long poll held open: answered when the journal grows or at `until`.
    int held;              // the endpoint's request id, -1 for none
    long long heldFrom;
    uint64_t heldRun;
    int64_t heldUntil;
    int64_t heldReceived;  // t2 of the held request
    int heldClock;         // its boot's slot in `clocks`; -1 for none
    std::string heldKeys;  // the table digest the station holds
    std::string heldTeams; // the team list's digest a phone holds
    char heldNonce[2 * NonceBytes + 1];
};

static_assert(MaxStations < MaxPressSources, "every paired station has a source of its own in the replay");
// A phone is a station of its own kind: a link of its own, the same limits.
StationLink links[MaxStations + MaxPhones];
StationKeys keys;
PhoneKeys phones;

// Code page 437 text as UTF-8, for a phone's page.
std::string utf8Of(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        char bytes[4];
        out.append(bytes, static_cast<size_t>(encodeUtf8(cp437ToUnicode(*p), bytes)));
    }
    return out;
}

// Who a request says it is: a paired station or a paired phone.
struct Peer {
    const char* name;
    const StationKey* station;
    const PhoneKey* phone;
};

bool peerOf(const char* name, Peer& peer) {
    peer = {name, findStationKey(keys, name), nullptr};
    if (!peer.station) peer.phone = findPhoneKey(phones, name);
    if (peer.station) peer.name = peer.station->name;
    if (peer.phone) peer.name = peer.phone->name;
    return peer.station || peer.phone;
}
int64_t keysCheckedAt = 0;
bool open = false;
char challengeHex[2 * ChallengeBytes + 1];  // the current challenge

// The key this board signs its answers with (kavrol.key), and who it signs
// as: "" for the race's board, a station's name after a takeover.
bool signing = false;
uint8_t signingKey[SigningKeyBytes];
char signer[MaxStationNameLength + 1];
// The table as the stations are handed it, and its digest.
std::string tableText;
std::string tableDigest;

// The board's challenges, the current one newest: each drawn at `drawnAt`
// on the board's monotonic clock.
struct Challenge {
    char hex[2 * ChallengeBytes + 1];
    uint64_t generation;   // from 1; 0 for none
    int64_t drawnAt;
};
Challenge challenges[ChallengesKept];
uint64_t challengeGeneration = 0;

// A new current challenge; false, with the old one kept, without randomness.
bool drawChallenge(int64_t now) {
    uint8_t bytes[ChallengeBytes];
    if (!randomBytes(bytes, sizeof bytes)) return false;
    for (int i = ChallengesKept - 1; i > 0; i--) challenges[i] = challenges[i - 1];
    hexOf(bytes, sizeof bytes, challenges[0].hex);
    challenges[0].generation = ++challengeGeneration;
    challenges[0].drawnAt = now;
    std::snprintf(challengeHex, sizeof challengeHex, "%s", challenges[0].hex);
    return true;
}

void rotateChallenge() {
    int64_t now = monotonicMillis();
    if (now - challenges[0].drawnAt >= ChallengeRotateMillis) drawChallenge(now);
}

// The challenge a request is signed over: false when none of those kept.
bool signedChallenge(const Peer& peer, const StationRequest& r, const Challenge*& over) {
    for (const Challenge& c : challenges)
        if (c.generation != 0 &&
            (peer.station ? signatureMatches(peer.station->publicKey, r.signature, r.method, r.target, r.time, r.nonce,
                                             c.hex, r.body, r.bodyLength)
                          : phoneSignatureMatches(peer.phone->secret, r.signature, r.method, r.target, r.time, r.nonce,
                                                  c.hex, r.body, r.bodyLength))) {
            over = &c;
            return true;
        }
    return false;
}

// The oldest generation whose requests are still fresh.
uint64_t oldestLiveGeneration() {
    int64_t now = monotonicMillis();
    uint64_t oldest = challenges[0].generation;
    for (const Challenge& c : challenges)
        if (c.generation != 0 && now - c.drawnAt <= StaleMillis && c.generation < oldest) oldest = c.generation;
    return oldest;
}

// Refusals are counted, not journalled one by one: a reason's first refusal
// is journalled at once, and the ones after it in one line a minute with
// their count and their distinct peers, so that a flood costs the board
// neither time (each line is flushed) nor disk (each is copied to every
// replica).
struct RefusalTally {
    bool journalled;         // a line of this reason since the side opened
    int64_t journalledAt;    // monotonic ms of it
    int refusals;            // since that line
    int addresses;           // distinct peers among them, up to MaxRefusalAddresses
    uint64_t seen[2 * MaxRefusalAddresses];  // their peers' hashes, open addressing, 0 for free
    char station[StationHeaderLength + 1];   // the latest's, as claimed
    char peer[StationPeerLength];
};
RefusalTally tallies[RefusalWhyCount];

uint64_t peerHash(const char* peer) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(peer); *p; p++)
        hash = (hash ^ *p) * 1099511628211ull;
    return hash ? hash : 1;
}

void tallyPeer(RefusalTally& tally, const char* peer) {
    if (tally.addresses >= MaxRefusalAddresses) return;
    uint64_t hash = peerHash(peer);
    constexpr int Slots = 2 * MaxRefusalAddresses;
    for (int i = static_cast<int>(hash % Slots);; i = (i + 1) % Slots) {
        if (tally.seen[i] == hash) return;
        if (tally.seen[i] == 0) {
            tally.seen[i] = hash;
            tally.addresses++;
            return;
        }
    }
}

void journalTally(RefusalWhy why, int64_t now) {
    RefusalTally& tally = tallies[static_cast<int>(why)];
    journalRefusedRequest(tally.station, refusalWhyName(why), tally.peer, tally.refusals, tally.addresses);
    tally = {};
    tally.journalled = true;
    tally.journalledAt = now;
}

// Each reason's refusals counted since its last line, once a minute has
// passed since that line; every one of them when `all` (at the end).
void journalTallies(bool all) {
    int64_t now = monotonicMillis();
    for (int why = 0; why < RefusalWhyCount; why++) {
        const RefusalTally& tally = tallies[why];
        if (tally.refusals > 0 && (all || now - tally.journalledAt >= RefusalJournalMillis))
            journalTally(static_cast<RefusalWhy>(why), now);
    }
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
    free->heldClock = -1;
    return free;
}

void answerText(int id, int status, const std::string& text) {
    answerStationRequest(id, status, "application/json", text.data(), static_cast<int>(text.size()));
}

// An answer signed with the board's own key over the request's nonce; a
// phone's with the secret it shares with the board.
void answerSigned(int id, const Peer& peer, const char* nonce, const std::string& text) {
    char signature[SignatureHexLength + 1];
    if (peer.phone)
        phoneSignAnswer(peer.phone->secret, nonce, 200, text.data(), static_cast<int>(text.size()), signature);
    else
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
    RefusalTally& tally = tallies[static_cast<int>(why)];
    if (tally.refusals < INT32_MAX) tally.refusals++;
    tallyPeer(tally, peer);
    std::snprintf(tally.station, sizeof tally.station, "%s", station);
    std::snprintf(tally.peer, sizeof tally.peer, "%s", peer);
    if (!tally.journalled || now - tally.journalledAt >= RefusalJournalMillis) journalTally(why, now);
    answerText(id, status, writeRefusal(refusalWhyName(why), challengeHex));
}

// A station no longer paired gives up its place in `links`, so that the
// station paired in its stead has one; a poll it held is refused.
void freeUnpairedLinks() {
    Peer peer;
    for (StationLink& link : links) {
        if (!link.seen || peerOf(link.name, peer)) continue;
        if (link.held >= 0) answerText(link.held, 401, writeRefusal("unknown", challengeHex));
        link = {};
        link.held = -1;
    }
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
    // The phones' secrets: a table that cannot be read keeps the phones paired before.
    static PhoneKeys freshPhones;
    static char phonesWarned[200] = "";
    char phonesProblem[200];
    if (loadPhoneKeys(PhoneKeysFileName, freshPhones, phonesProblem, sizeof phonesProblem)) {
        wipePhoneKeys(phones);
        phones = freshPhones;
        wipePhoneKeys(freshPhones);
        phonesWarned[0] = '\0';
        if (!read) freeUnpairedLinks();
    } else if (std::strcmp(phonesProblem, phonesWarned) != 0) {
        StationEvent& event = addStationWarning(events, StationWarning::PhonesUnreadable);
        std::snprintf(event.text, sizeof event.text, "%s", phonesProblem);
        std::snprintf(phonesWarned, sizeof phonesWarned, "%s", phonesProblem);
    }
    if (read) {
        warned[0] = '\0';
        freeUnpairedLinks();
    } else if (std::strcmp(problem, warned) != 0) {
        // The stations paired before stay accepted; the organiser is told once.
        StationEvent& event = addStationWarning(events, warning);
        std::snprintf(event.text, sizeof event.text, "%s", problem);
        std::snprintf(warned, sizeof warned, "%s", problem);
    }
}

// Nonces are remembered while their challenge is live; a request over an
// older one is refused as stale before its nonce is looked at.
bool nonceSeen(const StationLink& link, const uint8_t* nonce) {
    uint64_t live = oldestLiveGeneration();
    for (const RememberedNonce& n : link.nonces)
        if (n.challenge >= live && std::memcmp(n.bytes, nonce, NonceBytes) == 0) return true;
    return false;
}

// False when every slot holds a live nonce: more requests than the rate allows.
bool rememberNonce(StationLink& link, const uint8_t* nonce, uint64_t challenge) {
    uint64_t live = oldestLiveGeneration();
    for (RememberedNonce& n : link.nonces)
        if (n.challenge < live) {
            std::memcpy(n.bytes, nonce, NonceBytes);
            n.challenge = challenge;
            return true;
        }
    return false;
}

// The slot of `boot`'s clock, made anew in the one least recently used
// where it has none; -1 for a boot of no name.
int bootClockOf(StationLink& link, const std::string& boot) {
    if (boot.empty()) return -1;
    int slot = 0;
    for (int i = 0; i < BootClocksKept; i++) {
        if (boot == link.clocks[i].boot) return i;
        if (link.clocks[i].usedAt < link.clocks[slot].usedAt) slot = i;
    }
    link.clocks[slot] = {};
    std::snprintf(link.clocks[slot].boot, sizeof link.clocks[slot].boot, "%s", boot.c_str());
    return slot;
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

// The teams as a phone shows them: the table's order, names in UTF-8.
PhoneTeams phoneTeams;

const PhoneTeams& currentPhoneTeams() {
    phoneTeams.count = 0;
    for (int number = 1; number <= liveRace.teamCount; number++)
        for (int slot = 0; slot < liveRace.teamSlots; slot++) {
            const RecordedTeam& team = liveRace.teams[slot];
            if (!team.inTable || team.number != number || phoneTeams.count >= MaxGroups) continue;
            PhoneTeam& shown = phoneTeams.list[phoneTeams.count++];
            shown.key = team.key;
            shown.name = utf8Of(team.name);
            shown.category = utf8Of(team.category);
        }
    phoneTeams.digest = phoneTeamsDigest(phoneTeams);
    return phoneTeams;
}

// The answer to a sync: what was journalled for the run, the verdicts, the
// journal from `offset`, the board's clock, and the table when it changed;
// to a phone, the team list when it holds another, in place of the journal.
std::string syncAnswer(const Peer& peer, uint64_t run, long long offset, bool restart,
                       const SyncVerdict* verdicts, int count, const std::string& heldTable, int64_t received,
                       const BootClock* clock, const std::string& heldTeams) {
    // A phone keeps no replica: it is told where the journal stands, and no more.
    if (peer.phone) {
        offset = journalBytes();
        restart = false;
    }
    int n = peer.phone ? 0 : readJournalBytes(offset, journalChunk, JournalChunkBytes);
    if (n < 0) n = 0;
    while (n > 0 && journalChunk[n - 1] != '\n') n--;  // whole lines only
    static SyncAnswer answer;
    answer.acked = highestPressSeq(liveRace, peer.name, run);
    answer.offset = offset;
    answer.restart = restart;
    answer.journal.assign(journalChunk, static_cast<size_t>(n));
    answer.size = journalBytes();
    answer.hasReceived = true;
    answer.received = received;
    answer.challenge = challengeHex;
    ClockOffset known;
    answer.hasClockOffset = clock && bestClockOffset(clock->samples, known);
    if (answer.hasClockOffset) {
        answer.clockOffset = known.offset;
        answer.clockUncertainty = known.uncertainty;
    }
    // The table is public: handed on as it is, to a station that holds another.
    answer.keys = heldTable == tableDigest || peer.phone ? std::string() : tableText;
    answer.signer = signer;
    answer.term = boardTerm();
    answer.superseded = boardSuperseded() ? liveRace.term : RaceTerm{};
    const PhoneTeams* teams = nullptr;
    if (peer.phone && heldTeams != currentPhoneTeams().digest) teams = &phoneTeams;
    // Taken last: t3 is as close to the answer's sending as it can be.
    answer.time = clockMillis();
    return writeSyncAnswer(answer, verdicts, count, teams);
}

// The answer to the long poll `link` holds, signed over its nonce.
void answerHeld(StationLink& link, const Peer& peer) {
    const BootClock* clock = link.heldClock >= 0 ? &link.clocks[link.heldClock] : nullptr;
    answerSigned(link.held, peer, link.heldNonce,
                 syncAnswer(peer, link.heldRun, link.heldFrom, false, nullptr, 0, link.heldKeys, link.heldReceived,
                            clock, link.heldTeams));
}

SyncRequest in;                                // large: its presses

// Syncs answered after the pass's commit: the lines of their presses are
// staged, and a station told of a press must find it in the journal. Their
// verdicts share one table of a request's most presses; a request that
// does not fit commits and answers those before it first.
struct WaitingAnswer {
    int id;
    char nonce[2 * NonceBytes + 1];
    Peer key;
    StationLink* link;
    uint64_t run;
    long long offset;
    bool restart;
    int firstVerdict;
    int verdictCount;
    std::string heldKeys;
    std::string heldTeams;  // a phone's team list digest
    int64_t received;
    int clock;             // the boot's slot in the link's clocks; -1 for none
};
WaitingAnswer waiting[RequestsPerServe];
int waitingCount = 0;
SyncVerdict verdicts[MaxPressesPerRequest];
int verdictsUsed = 0;

void answerWaiting(bool committed) {
    for (int w = 0; w < waitingCount; w++) {
        WaitingAnswer& a = waiting[w];
        SyncVerdict* first = verdicts + a.firstVerdict;
        for (int i = 0; i < a.verdictCount; i++) settleOutcome(first[i].outcome, committed);
        const BootClock* clock = a.clock >= 0 ? &a.link->clocks[a.clock] : nullptr;
        answerSigned(a.id, a.key, a.nonce,
                     syncAnswer(a.key, a.run, a.offset, a.restart, first, a.verdictCount, a.heldKeys, a.received,
                                clock, a.heldTeams));
        a.heldKeys.clear();
        a.heldTeams.clear();
    }
    waitingCount = 0;
    verdictsUsed = 0;
}

// How a press maps to the board's clock: by the board's own samples of its
// boot where it has them, else by what the station says it knows of that
// boot; false when neither.
bool pressTiming(const StationLink& link, const SyncRequest& request, const SyncPress& p, PressTiming& timing) {
    const SyncBoot& boot = request.boots[p.boot];
    ClockOffset known;
    for (const BootClock& c : link.clocks)
        if (c.boot[0] && boot.id == c.boot && bestClockOffset(c.samples, known)) {
            timing = {true, p.stamp, known.offset, known.uncertainty, false};
            return true;
        }
    if (!boot.hasOffset) return false;
    timing = {true, p.stamp, boot.offset, boot.uncertainty, boot.estimated};
    return true;
}

void handleSync(const StationRequest& r, StationEvents& events) {
    int64_t received = clockMillis();  // t2
    const char* peer = r.peer;
    if (r.tooLarge) return refuse(r.id, 413, RefusalWhy::Size, r.station, peer);
    if (!r.station[0] || !r.signature[0] || !r.time[0] || !r.nonce[0])
        return refuse(r.id, 401, RefusalWhy::Unsigned, r.station, peer);
    Peer key;
    if (!peerOf(r.station, key)) return refuse(r.id, 401, RefusalWhy::Unknown, r.station, peer);
    const Challenge* over = nullptr;
    if (!signedChallenge(key, r, over)) return refuse(r.id, 401, RefusalWhy::Signature, r.station, peer);
    StationLink* link = linkOf(key.name);
    if (!link) return refuse(r.id, 429, RefusalWhy::Rate, r.station, peer);
    long long signedAt;
    uint8_t nonce[NonceBytes];
    if (!readSignedTime(r.time, signedAt) || !readNonce(r.nonce, nonce))
        return refuse(r.id, 401, RefusalWhy::Unsigned, r.station, peer);
    int64_t now = monotonicMillis();
    // Fresh by the board's clock alone: signed over a challenge drawn at most StaleMillis ago.
    if (now - over->drawnAt > StaleMillis) return refuse(r.id, 401, RefusalWhy::Stale, r.station, peer);
    if (nonceSeen(*link, nonce)) return refuse(r.id, 401, RefusalWhy::Replay, r.station, peer);
    if (!takeToken(*link) || !rememberNonce(*link, nonce, over->generation))
        return refuse(r.id, 429, RefusalWhy::Rate, r.station, peer);
    // A paired station's: its address may use the slots kept for stations.
    keepSlotsForAddress(peer);

    // Every press is checked before any is counted, so that a bad one
    // leaves the request unread as a whole.
    if (!readSyncRequest(r.body, r.bodyLength, in)) return refuse(r.id, 400, RefusalWhy::Bad, r.station, peer);
    // The station's last exchange is a sample of its boot's clock; a request
    // whose boot's offset is known is fresh when its stamp maps within
    // StaleMillis of the board's clock.
    int slot = in.bootCount > 0 ? bootClockOf(*link, in.boots[0].id) : -1;
    BootClock* clock = slot >= 0 ? &link->clocks[slot] : nullptr;
    if (clock) {
        clock->usedAt = now;
        const SyncSample& t = in.sample;
        ClockSample sample;
        if (t.present && t.came <= signedAt && clockSampleOf(t.sent, t.received, t.answered, t.came, sample))
            addClockSample(clock->samples, sample);
        ClockOffset known;
        if (bestClockOffset(clock->samples, known) && !stampFresh(signedAt, known, received))
            return refuse(r.id, 401, RefusalWhy::Stale, r.station, peer);
    }
    link->lastContact = now;
    link->queue = in.queue;
    // A station that has seen a later term: this board is no longer the race's.
    if (in.term.number > 0 && termBefore(liveRace.term, in.term)) {
        recordTerm(in.term);
        if (boardSuperseded())
            std::snprintf(addStationWarning(events, StationWarning::Superseded).other, sizeof(StationEvent::other),
                          "%s", in.term.board);
    }
    // The presses of a superseded board's stations stay with them, for the board that counts.
    int pressCount = boardSuperseded() ? 0 : in.pressCount;
    if (waitingCount == RequestsPerServe || verdictsUsed + pressCount > MaxPressesPerRequest)
        answerWaiting(commitJournal());
    SyncVerdict* taken = verdicts + verdictsUsed;
    int count = 0;
    bool changed = false;
    for (int i = 0; i < pressCount; i++) {
        const SyncPress& p = in.presses[i];
        StationPress press = {};
        // A press whose boot has no offset yet waits, and every press after
        // it: the station sends them again once one is known.
        if (!pressTiming(*link, in, p, press.timing)) break;
        press.station = key.name;
        press.run = in.run;
        press.seq = p.seq;
        press.key = p.key;
        press.undo = p.undo;
        press.instantMillis = press.timing.stamp + press.timing.offset;
        KeyOutcome outcome = takeStationPress(press);
        if (outcome.alreadyCounted) continue;
        link->lastPress = now;
        link->warnedSilent = false;
        if (outcome.kind == KeyKind::Lap || outcome.kind == KeyKind::Duplicate) link->lastLapPress = now;
        if (outcome.changed > 0) changed = true;
        taken[count++] = {press.seq, outcome};
    }
    if (changed) addStationEvent(events, StationEventKind::RaceChanged);

    bool restart = false;
    long long offset = key.phone ? journalBytes() : replicaOffset(in.from, in.tail, restart);
    // A phone has nothing new while the journal stands where it last heard it and its team list is the board's.
    bool current = key.phone ? in.from == offset && in.teams == currentPhoneTeams().digest : offset == journalBytes();
    int wait = in.waitMillis;
    if (in.pressCount == 0 && !restart && current && wait > 0) {
        // Nothing new: held until the journal grows. A station holds one poll at a time.
        if (link->held >= 0) {
            // Its `acked` may name a staged press: the commit comes first.
            if (heldJournalBytes() > 0) answerWaiting(commitJournal());
            answerHeld(*link, key);
        }
        link->held = r.id;
        std::snprintf(link->heldNonce, sizeof link->heldNonce, "%s", r.nonce);
        link->heldFrom = offset;
        link->heldRun = in.run;
        link->heldUntil = now + (wait < MaxPollMillis ? wait : MaxPollMillis);
        link->heldKeys = in.keys;
        link->heldTeams = in.teams;
        link->heldReceived = received;
        link->heldClock = slot;
        return;
    }
    WaitingAnswer& a = waiting[waitingCount++];
    a.id = r.id;
    std::snprintf(a.nonce, sizeof a.nonce, "%s", r.nonce);
    a.key = key;
    a.link = link;
    a.run = in.run;
    a.offset = offset;
    a.restart = restart;
    a.firstVerdict = verdictsUsed;
    a.verdictCount = count;
    a.heldKeys = in.keys;
    a.heldTeams = in.teams;
    a.received = received;
    a.clock = slot;
    verdictsUsed += count;
}

void answerHeldPolls() {
    int64_t now = monotonicMillis();
    long long size = journalBytes();
    for (StationLink& link : links) {
        if (!link.seen || link.held < 0) continue;
        if (size == link.heldFrom && now < link.heldUntil) continue;
        Peer peer;
        if (!peerOf(link.name, peer)) {
            answerText(link.held, 401, writeRefusal("unknown", challengeHex));
        } else {
            answerHeld(link, peer);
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
    for (Challenge& c : challenges) c = {};
    if (!drawChallenge(monotonicMillis())) {
        std::snprintf(problem, static_cast<size_t>(capacity), "geen bron van willekeurige getallen");
        return false;
    }
    reloadKeys(true, events);
    if (keys.count == 0 && phones.count == 0 && signing) addStationWarning(events, StationWarning::NonePaired);
    if (!openStationEndpoint(address, static_cast<int>(port), problem, capacity)) return false;
    for (StationLink& link : links) {
        link.held = -1;
        link.heldClock = -1;
    }
    open = true;
    return true;
}

bool boardSideOpen() { return open; }

int boardSideDescriptor() { return open ? stationEndpointDescriptor() : -1; }

int serveBoardSide(StationEvents& events) {
    if (!open) return 0;
    reloadKeys(false, events);
    rotateChallenge();
    // A bounded share, so that the board's own keys wait on no flood; the
    // rest waits in the endpoint for the next call.
    int served = 0;
    for (; served < RequestsPerServe && nextStationRequest(request); served++) {
        if (std::strcmp(request.target, HelloPath) == 0 && std::strcmp(request.method, "GET") == 0) {
            answerText(request.id, 200, writeHello(challengeHex));
        } else if (const PhonePageFile* page = std::strcmp(request.method, "GET") == 0 ? phonePageFile(request.target)
                                                                                          : nullptr) {
            answerStationPage(request.id, page->contentType, page->text, page->length);
        } else if (std::strcmp(request.target, SyncPath) == 0 && std::strcmp(request.method, "POST") == 0) {
            handleSync(request, events);
        } else {
            answerText(request.id, 404, writeRefusal("path", nullptr));
        }
    }
    journalTallies(false);
    warnSilentStations(events);
    return served;
}

void answerBoardSide(bool committed) {
    if (!open) return;
    answerWaiting(committed);
    answerHeldPolls();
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
    if (waitingCount > 0) answerWaiting(commitJournal());
    for (StationLink& link : links)
        if (link.seen && link.held >= 0) {
            answerText(link.held, 503, writeRefusal("closing", nullptr));
            link.held = -1;
        }
    journalTallies(true);
    closeStationEndpoint();
    wipeStationKeys(keys);
    wipePhoneKeys(phones);
    wipeBytes(signingKey, sizeof signingKey);
    signing = false;
    for (StationLink& link : links) link = {};
    for (RefusalTally& tally : tallies) tally = {};
    boardLapAt = 0;
    open = false;
}
