// What a counting station and the main board say to each other over HTTP:
// every message and every field of it, both ways. Each field's writer and
// its reader stand side by side in messages.cpp, so that a field is named
// once and both ends agree on it.
//
//   GET  /hello  unsigned; answers {"challenge": 32 hex}, random for each run
//                of the board, so that a request signed for an earlier run is
//                refused.
//   POST /sync   signed (stations/signing.h); carries the station's presses
//                (in order, one such request in flight at a time) and where
//                its replica of the journal stands; answers the board's
//                verdict on each press, the journal's bytes the replica
//                lacks, and the table of public keys when the station's
//                differs. Without presses and with nothing new, the board may
//                hold the answer up to `wait` ms (a long poll) and answers as
//                soon as the journal grows.
//   A refusal    {"refused": why, "challenge": the board's}, the challenge
//                left out where the board has none to give.
//
// The request's signature travels in four X-Lapboard-* headers. A reader
// never throws: a field of the wrong type counts as absent, and a message
// that is not a JSON object is not read at all.
#pragma once

#include <cstdint>
#include <string>

#include "race/journal.h"
#include "race/lap_registration.h"

constexpr const char* HelloPath = "/hello";
constexpr const char* SyncPath = "/sync";
constexpr const char* StationHeader = "X-Lapboard-Station";
constexpr const char* TimeHeader = "X-Lapboard-Time";
constexpr const char* NonceHeader = "X-Lapboard-Nonce";
constexpr const char* SignatureHeader = "X-Lapboard-Signature";

constexpr int ChallengeBytes = 16;
constexpr int NonceBytes = 16;
// The journal bytes one answer carries at most; a replica further behind
// catches up over several answers.
constexpr int JournalChunkBytes = 256 * 1024;
// The longest a board holds a long poll.
constexpr int MaxPollMillis = 25000;
// A request signed this long before the newest one from the same station is
// refused as stale (its nonce may have been forgotten by then).
constexpr int64_t StaleMillis = 30000;
// The longest age a press may claim: a day.
constexpr int64_t MaxPressAgeMillis = 86400000;
// The most presses one request carries.
constexpr int MaxPressesPerRequest = 256;
// The most presses a station says it has waiting.
constexpr int MaxReportedQueue = 999999;

// --- the signed request's headers ---------------------------------------------

// The four header lines of a signed request and its content type, as
// "Name: value", for sendStationRequest().
constexpr int SignedHeaderLines = 5;
struct SignedHeaderText {
    std::string lines[SignedHeaderLines];
};
void writeSignedHeaders(const char* station, const char* time, const char* nonce, const char* signature,
                        SignedHeaderText& out);
// The signing time as sent: false unless it is a decimal number, whole.
bool readSignedTime(const char* text, long long& millis);
// The nonce as sent: false unless it is NonceBytes as hex.
bool readNonce(const char* text, uint8_t nonce[NonceBytes]);
// The signing time into the text sent.
void writeSignedTime(long long millis, char out[24]);

// --- /hello, and a refusal ------------------------------------------------------

std::string writeHello(const char* challenge);
// False when the body is no JSON object; `challenge` is "" when it has none
// of ChallengeBytes.
bool readHello(const char* body, int length, std::string& challenge);

struct Refusal {
    std::string why;        // unsigned, signature, replay, stale, unknown, size, rate, bad, path, closing
    std::string challenge;  // "" for none, or one not of ChallengeBytes
};
// `challenge` nullptr leaves the field out.
std::string writeRefusal(const char* why, const char* challenge);
bool readRefusal(const char* body, int length, Refusal& refusal);

// --- /sync's request ------------------------------------------------------------

struct SyncPress {
    uint32_t seq;        // 1 ..
    uint8_t key;         // 1 .. 255
    bool undo;           // "-" came before the key
    int64_t ageMillis;   // 0 .. MaxPressAgeMillis, on the station's clock
};

struct SyncRequest {
    uint64_t run;            // the station's press log's run
    int queue;               // presses it has waiting, 0 .. MaxReportedQueue
    long long from;          // its replica's size: the journal's bytes it holds
    std::string tail;        // tailDigest() of the replica's last bytes
    int waitMillis;          // how long the board may hold it, 0 .. MaxPollMillis
    std::string keys;        // the digest of the stations' table it holds, "" for none
    int pressCount;
    SyncPress presses[MaxPressesPerRequest];
};

std::string writeSyncRequest(const SyncRequest& request);
// False for a body the board refuses as "bad": no JSON object, a run that
// is not one, no `from`, presses missing, too many or one malformed. Every
// press is checked before the request counts as read.
bool readSyncRequest(const char* body, int length, SyncRequest& request);

// --- /sync's answer -------------------------------------------------------------

// The board's verdict on one press of the request.
struct SyncVerdict {
    uint32_t seq;
    KeyOutcome outcome;
};

struct SyncAnswer {
    uint32_t acked;          // the highest seq of the run in the journal
    long long offset;        // where `journal` starts in the journal; -1 when absent
    bool restart;            // the replica does not continue the journal: start again
    bool hasJournal;
    std::string journal;     // whole lines of the journal from `offset`
    long long size;          // the journal's size
    bool hasTime;
    int64_t time;            // the board's clock, clockMillis()
    std::string keys;        // the stations' table as kavrol.stations holds it; "" when the station has it
    std::string signer;      // who signs the answer: "" the race's board, else the station that took over
    // Read back: how many verdicts came, and the last of them.
    int verdictCount;
    bool lastVerdictRead;    // the last one was read whole into lastVerdict
    KeyOutcome lastVerdict;
};

// The verdicts are given apart: `count` of them.
std::string writeSyncAnswer(const SyncAnswer& answer, const SyncVerdict* verdicts, int count);
// False when the body is no JSON object. The last verdict's names point
// into static storage that the next readSyncAnswer() (or readVerdict())
// reuses.
bool readSyncAnswer(const char* body, int length, SyncAnswer& answer);

// --- one verdict ----------------------------------------------------------------

// The board's verdict on one press, as JSON text, and back. A team's name
// travels escaped as in the journal. The outcome read back points its names
// into static storage that the next read reuses.
std::string writeVerdict(const KeyOutcome& outcome);
bool readVerdict(const char* text, int length, KeyOutcome& outcome);
