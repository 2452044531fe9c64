// What a counting station and the main board say to each other over HTTP:
// every message and every field of it, both ways. Each field's writer and
// its reader stand side by side in messages.cpp, so that a field is named
// once and both ends agree on it.
//
//   GET  /hello  unsigned; answers {"challenge": 32 hex}, random, and new
//                every ChallengeRotateMillis of the board's clock, so that a
//                request signed for an earlier run, or too long ago, is
//                refused.
//   POST /sync   signed (stations/signing.h); carries the station's presses
//                (in order, one such request in flight at a time) and where
//                its replica of the journal stands; answers the board's
//                verdict on each press, the journal's bytes the replica
//                lacks, and the table of public keys when the station's
//                differs. Without presses and with nothing new, the board may
//                hold the answer up to `wait` ms (a long poll) and answers as
//                soon as the journal grows.
//
// Timing: X-Lapboard-Time is the station's monotonic clock (ms) when it sent
// the request, t1 (a press's `stamp` is the same clock at the press). The
// answer carries t2 (`received`: the board's clockMillis() when it read the
// request) and t3 (`time`: when it answered); the station's t4 is its
// monotonic clock when the answer came. The next request reports these four
// times as its `sample`, from which the board estimates the offset of that
// boot's clock to its own (stations/clock_sync.h). The answer carries the
// offset the board holds for the request's boot, which the station keeps in
// its press log for presses it sends after a reboot.
//   A refusal    {"refused": why, "challenge": the board's}, the challenge
//                left out where the board has none to give.
//
// Terms (race/journal.h's RaceTerm): each takeover begins a new term of the
// main board. A station's sync carries the latest term it has seen ("term",
// "board"; left out before it has seen one), and each answer to a sync the
// board's own term, and, from a board a later term superseded, that term
// ("superseded": {"term", "board"}). A station takes nothing from a board
// of a term before its own; a board told of a later term stops counting.
//
// The request's signature travels in four X-Lapboard-* headers. A reader
// never throws, and never reads a field as another value: a message that
// is not a JSON object, lacks a required field, or has a field of another
// type or a number outside its bounds (given with each field below) is not
// read at all (false), which the board refuses as "bad". An optional field
// that is absent takes its default. Fields a reader does not know are left
// alone.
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
// A request is stale when its stamp, mapped to the board's clock, is further
// than this from it, or it was signed over a challenge older than this.
constexpr int64_t StaleMillis = 30000;
// The board draws a new challenge this often (its monotonic clock).
constexpr int64_t ChallengeRotateMillis = 10000;
// Every time and offset a message carries (ms) is within this either way:
// some 285,000 years, far past any clock's origin, so that sums of two never
// overflow.
constexpr int64_t MaxClockMillis = 1LL << 53;
// A boot's identity as a request names it: at most this many bytes.
constexpr int MaxBootIdLength = 63;
// The most boots one request names: its own and the earlier boots of its presses.
constexpr int MaxRequestBoots = 8;
// The most presses one request carries.
constexpr int MaxPressesPerRequest = 256;
// The most presses a station says it has waiting.
constexpr int MaxReportedQueue = 999999;
// The highest number a press may have: an int32 in every JSON reader, and
// far above a race's presses (a station keeps at most 16,384).
constexpr uint32_t MaxPressSeq = 2147483647;
// The largest journal offset or size: 2^53 - 1, the largest integer every
// JSON reader (a phone's JavaScript too) holds exactly.
constexpr long long MaxJournalOffset = 9007199254740991LL;

// --- the signed request's headers ---------------------------------------------

// The four header lines of a signed request and its content type, as
// "Name: value", for sendStationRequest().
constexpr int SignedHeaderLines = 5;
struct SignedHeaderText {
    std::string lines[SignedHeaderLines];
};
void writeSignedHeaders(const char* station, const char* time, const char* nonce, const char* signature,
                        SignedHeaderText& out);
// The signing time as sent (the station's monotonic clock, t1): false unless
// it is a decimal number, whole, within MaxClockMillis.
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
    uint32_t seq;        // 1 .. MaxPressSeq
    uint8_t key;         // 1 .. 255
    bool undo;           // "-" came before the key
    int64_t stamp;       // the monotonic clock's ms at the press, of its boot; resends carry the same
    int boot;            // its boot: an index into the request's boots, 0 (this boot) when absent
};

// A boot of the station's clock, as the request names it: boots[0] is the
// one that sent it. Where the station knows an offset for it (the board's
// clock minus that boot's monotonic clock), it says so; `estimated` when it
// was mapped from another boot's by the wall clock, for a boot that had no
// exchange with the board.
struct SyncBoot {
    std::string id;           // 1 .. MaxBootIdLength bytes, "!" to "~"
    bool hasOffset;
    int64_t offset;
    int64_t uncertainty;      // ms, 0 ..
    bool estimated;
};

// The four times of the station's last exchange with the board (see above).
struct SyncSample {
    bool present;
    int64_t sent, received, answered, came;  // t1, t2, t3, t4
};

struct SyncRequest {
    uint64_t run;            // the station's press log's run
    int bootCount;           // 1 .. MaxRequestBoots; 0 only in a request of an older station
    SyncBoot boots[MaxRequestBoots];
    SyncSample sample;       // of boots[0]
    int queue;               // presses it has waiting, 0 .. MaxReportedQueue
    long long from;          // its replica's size: the journal's bytes it holds, 0 .. MaxJournalOffset
    std::string tail;        // tailDigest() of the replica's last bytes
    int waitMillis;          // how long the board may hold it, 0 .. MaxPollMillis
    std::string keys;        // the digest of the stations' table it holds, "" for none
    RaceTerm term;           // the latest term it has seen; number 0 for none
    std::string teams;       // a phone's: the digest of the team list it holds, "" for none
    int pressCount;
    SyncPress presses[MaxPressesPerRequest];
};

std::string writeSyncRequest(const SyncRequest& request);
// False for a body the board refuses as "bad": no JSON object, a run that
// is not one, no `from`, presses missing, too many or one malformed (a press
// without its stamp, or of a boot the request does not name), a boot that is
// malformed, any field of another type or out of its bounds, a term that is
// not valid (validTerm()). Every press is checked before the request counts
// as read. `run`, `from` and `presses` (each press's `seq`, `key` and
// `stamp`) are required; `queue`, `tail`, `wait`, `keys`, `boots`,
// `sample`, the term and a press's `undo` and `boot` are optional.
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
    int64_t time;            // the board's clock, clockMillis(), as it answered (t3)
    bool hasReceived;
    int64_t received;        // the board's clock as it read the request (t2)
    std::string challenge;   // the board's current challenge; "" for none
    bool hasClockOffset;     // the offset the board holds for the request's boot
    int64_t clockOffset;
    int64_t clockUncertainty;
    std::string keys;        // the stations' table as kavrol.stations holds it; "" when the station has it
    std::string signer;      // who signs the answer: "" the race's board, else the station that took over
    RaceTerm term;           // the board's own term; read back: number 0 for one not valid,
                             //   and 1 of FirstBoardName where the answer has none
    RaceTerm superseded;     // the later term that superseded the board; number 0 for none
    // Read back: how many verdicts came, and the last of them.
    int verdictCount;
    bool lastVerdictRead;    // the last one was read whole into lastVerdict
    KeyOutcome lastVerdict;
};

// A team as a phone's page shows it: its button, in the table's order.
struct PhoneTeam {
    uint8_t key;
    std::string name;      // UTF-8
    std::string category;  // UTF-8, "" for none
};

// The team list a phone's answer carries ("teams": {"digest", "list": [{"key",
// "name", "category"}]}) where the phone holds another; `count` 0 leaves the
// field out. What a phone's answer leaves out instead: the journal (it
// keeps no replica), and the stations' table.
struct PhoneTeams {
    std::string digest;
    int count;
    PhoneTeam list[MaxGroups];
};

// The verdicts are given apart: `count` of them.
std::string writeSyncAnswer(const SyncAnswer& answer, const SyncVerdict* verdicts, int count,
                            const PhoneTeams* teams = nullptr);
// The digest of a team list as a phone's request names it.
std::string phoneTeamsDigest(const PhoneTeams& teams);
// False when the body is no JSON object or a field is of another type or
// out of its bounds (`acked` 0 .. UINT32_MAX, `offset` and `size` 0 ..
// MaxJournalOffset). A last verdict that is malformed leaves
// lastVerdictRead false. The last verdict's names point into static storage
// that the next readSyncAnswer() (or readVerdict()) reuses.
bool readSyncAnswer(const char* body, int length, SyncAnswer& answer);

// --- one verdict ----------------------------------------------------------------

// The board's verdict on one press, as JSON text, and back. A team's name
// travels escaped as in the journal. The outcome read back points its names
// into static storage that the next read reuses.
std::string writeVerdict(const KeyOutcome& outcome);
bool readVerdict(const char* text, int length, KeyOutcome& outcome);
