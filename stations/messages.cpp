// The stations' messages: each field's writer beside its reader.
#include "stations/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/station_crypto.h"

namespace {

using Json = nlohmann::json;

// The board's answers are dumped with invalid bytes replaced, never thrown on.
std::string boardText(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Parses without exceptions: malformed text gives a discarded value, which is no object, so
// fieldsOf() marks it bad and no reader needs a check of its own for broken JSON. A length of zero
// or less is parsed as empty text and ends the same way.
Json parsed(const char* body, int length) {
    return Json::parse(body, body + (length > 0 ? length : 0), nullptr, false);
}

// The fields of one JSON object, read by the helpers below. A field that
// is present with another type, or a number outside its bounds, makes the
// whole message bad; an absent optional field takes its default, and an
// absent required one makes it bad too. Nothing is read as another value.
struct Fields {
    // Not owned: the Json must outlive these Fields.
    const Json* object;
    // Once set it stays set: fieldOf() then finds nothing more and the typed helpers return their
    // defaults, so a reader can take a run of fields and test this once at the end.
    bool bad;
};

enum class Need { Optional, Required };

// Anything but an object starts out bad, so the first field asked of it is already refused.
Fields fieldsOf(const Json& json) { return {&json, !json.is_object()}; }

// The field, or nullptr when it is absent (or the message is bad already).
const Json* fieldOf(Fields& in, const char* name, Need need) {
    if (in.bad) return nullptr;
    auto it = in.object->find(name);
    // A field holding null counts as present: the typed helpers then refuse it for its type
    // instead of taking the default.
    if (it != in.object->end()) return &*it;
    if (need == Need::Required) in.bad = true;
    return nullptr;
}

// An integer within `low`..`high`; `absent` for none.
int64_t intField(Fields& in, const char* name, Need need, int64_t low, int64_t high, int64_t absent = 0) {
    const Json* field = fieldOf(in, name, need);
    if (!field) return absent;
    bool inRange = false;
    int64_t value = absent;
    // The parser stores integers without a minus sign as unsigned, and is_number_integer() is true
    // for those too, so the unsigned case has to come first. A number written as 5.0 is neither
    // and ends as out of range.
    if (field->is_number_unsigned()) {
        uint64_t u = field->get<uint64_t>();
        // The order matters: a negative `high` would turn huge when cast, so it is ruled out
        // first, and `u` is cast to signed only once it is known to fit below `high`. With bounds
        // 1..255, 256 fails the second test and 0 the third.
        inRange = high >= 0 && u <= static_cast<uint64_t>(high) && static_cast<int64_t>(u) >= low;
        if (inRange) value = static_cast<int64_t>(u);
    } else if (field->is_number_integer()) {
        value = field->get<int64_t>();
        inRange = value >= low && value <= high;
    }
    if (!inRange) {
        in.bad = true;
        return absent;
    }
    return value;
}

// Only true and false pass: 0, 1 or a quoted "true" make the message bad. `absent` is returned for
// a refused field as well, so the value means nothing until `bad` has been tested.
bool boolField(Fields& in, const char* name, Need need, bool absent = false) {
    const Json* field = fieldOf(in, name, need);
    if (!field) return absent;
    if (!field->is_boolean()) {
        in.bad = true;
        return absent;
    }
    return field->get<bool>();
}

// An absent text and an empty one both read as "". Where the difference matters the caller asks
// fieldOf() as well, as readSyncAnswer() does for the journal.
std::string textField(Fields& in, const char* name, Need need) {
    const Json* field = fieldOf(in, name, need);
    if (!field) return std::string();
    if (!field->is_string()) {
        in.bad = true;
        return std::string();
    }
    return field->get<std::string>();
}

// An array of at most `most` elements; nullptr for none.
const Json* arrayField(Fields& in, const char* name, Need need, size_t most) {
    const Json* field = fieldOf(in, name, need);
    // Both a refused array and an absent optional one come back as nullptr, and only `bad` tells
    // them apart: test it before taking nullptr for absent. Exactly `most` elements are still
    // accepted.
    if (field && (!field->is_array() || field->size() > most)) {
        in.bad = true;
        return nullptr;
    }
    return field;
}

// --- the verdict's kinds ----------------------------------------------------------

struct KindName {
    KeyKind kind;
    const char* name;
};
// Read in both directions, by nameOfKind() and kindField(), so these names are the message format:
// a changed name is refused by a reader that still has the old table. A KeyKind without a line
// here is sent as "noteam" and read back as NoGroup.
constexpr KindName KindNames[] = {
    {KeyKind::Lap, "lap"},
    {KeyKind::Guard, "guard"},
    {KeyKind::NotStarted, "notstarted"},
    {KeyKind::NoGroup, "noteam"},
    {KeyKind::Correction, "correction"},
    {KeyKind::CorrectionCancelled, "cancelled"},
    {KeyKind::Undo, "undo"},
    {KeyKind::NothingToUndo, "nothingtoundo"},
    {KeyKind::Finished, "finished"},
    {KeyKind::FinishClosed, "closed"},
    {KeyKind::Withdrawn, "withdrawn"},
    {KeyKind::Duplicate, "duplicate"},
    {KeyKind::PressWithdrawn, "presswithdrawn"},
};

const char* nameOfKind(KeyKind kind) {
    for (const KindName& k : KindNames)
        if (k.kind == kind) return k.name;
    return "noteam";
}

// A kind by its name; an unknown name makes the message bad.
KeyKind kindField(Fields& in) {
    std::string name = textField(in, "kind", Need::Required);
    for (const KindName& k : KindNames)
        if (name == k.name) return k.kind;
    in.bad = true;
    return KeyKind::NoGroup;
}

// Names of the outcome last read back, and who counted first.
char rowNames[MaxGroups][MaxNameLength + 1];
// verdictOf() points the rows of its outcome into these two tables, and its next call overwrites
// them. So only one outcome read back is usable at a time, and its names must be used or copied
// before another is read.
char rowFirst[MaxGroups][40];

// Writes the fields verdictOf() reads, so the two must change together. A field added here as
// required there would make verdicts from a writer without it bad.
Json verdictJson(const KeyOutcome& outcome) {
    Json rows = Json::array();
    for (int i = 0; i < outcome.rowCount; i++) {
        const KeyRow& row = outcome.rows[i];
        char name[3 * MaxNameLength + 1];
        // A row without a name is encoded as the empty name, and a name that cannot be encoded is
        // sent empty too, so that the rest of the verdict still goes out.
        if (encodeJournalName(row.name ? row.name : "", name, sizeof name) < 0) name[0] = '\0';
        Json r = {{"kind", nameOfKind(row.kind)}, {"place", row.place},       {"laps", row.laps},
                  {"lapTime", row.lapTime},        {"since", row.sinceLastLap}, {"sinceStart", row.sinceStart},
                  {"name", name}};
        // Only these two kinds carry who counted first and when; for the others verdictOf() falls
        // back to an empty text and 0.
        if (row.kind == KeyKind::Duplicate || row.kind == KeyKind::PressWithdrawn) {
            r["first"] = row.duplicateOf ? row.duplicateOf : "";
            r["firstMillis"] = row.duplicateMillis;
        }
        rows.push_back(r);
    }
    return {{"kind", nameOfKind(outcome.kind)},
            {"key", outcome.key},
            {"raceSeconds", outcome.raceSeconds},
            {"changed", outcome.changed},
            {"journalled", outcome.journalled},
            {"rows", rows}};
}

bool verdictOf(const Json& json, KeyOutcome& outcome) {
    // Cleared first because rowCount is the index the loop below fills from, and because a reused
    // outcome must not keep old rows.
    outcome = {};
    Fields in = fieldsOf(json);
    outcome.kind = kindField(in);
    outcome.key = static_cast<uint8_t>(intField(in, "key", Need::Required, 0, 255));
    outcome.raceSeconds = static_cast<int32_t>(intField(in, "raceSeconds", Need::Required, INT32_MIN, INT32_MAX));
    outcome.changed = static_cast<int>(intField(in, "changed", Need::Optional, 0, MaxGroups));
    outcome.journalled = boolField(in, "journalled", Need::Optional, true);
    const Json* rows = arrayField(in, "rows", Need::Required, MaxGroups);
    // Has to come before the loop: `rows` is nullptr whenever the array was missing, of another
    // type or too long, and each of these has set `bad`.
    if (in.bad) return false;
    for (const Json& r : *rows) {
        KeyRow& row = outcome.rows[outcome.rowCount];
        // Each row has its own `bad`, separate from that of the outer object, so it is tested
        // within the loop.
        Fields f = fieldsOf(r);
        row.kind = kindField(f);
        row.place = static_cast<int>(intField(f, "place", Need::Required, -1, MaxGroups));
        row.laps = static_cast<int32_t>(intField(f, "laps", Need::Required, INT32_MIN, INT32_MAX));
        row.lapTime = static_cast<int32_t>(intField(f, "lapTime", Need::Required, INT32_MIN, INT32_MAX));
        row.sinceLastLap = static_cast<int32_t>(intField(f, "since", Need::Required, INT32_MIN, INT32_MAX));
        row.sinceStart = boolField(f, "sinceStart", Need::Optional);
        std::string name = textField(f, "name", Need::Optional);
        std::string first = textField(f, "first", Need::Optional);
        row.duplicateMillis = static_cast<int32_t>(intField(f, "firstMillis", Need::Optional, INT32_MIN, INT32_MAX));
        // One bad row refuses the whole verdict. The rows before it are then already in `outcome`,
        // so a caller must not use it after false.
        if (f.bad) return false;
        char* slot = rowNames[outcome.rowCount];
        // A name that does not decode, one too long for its slot included, becomes empty and does
        // not refuse the row.
        if (decodeJournalName(name.c_str(), static_cast<int>(name.size()), slot, MaxNameLength + 1) < 0) slot[0] = '\0';
        row.name = slot;
        // Cut to the 39 characters that fit. After a read duplicateOf is never null, for any kind
        // of row: it points to an empty text where nothing was sent.
        std::snprintf(rowFirst[outcome.rowCount], sizeof rowFirst[0], "%s", first.c_str());
        row.duplicateOf = rowFirst[outcome.rowCount];
        outcome.rowCount++;
    }
    return true;
}

// A term's two fields in `object`; false, with `term` empty, unless both
// are there and valid.
bool termOf(const Json& object, RaceTerm& term) {
    term = {};
    Fields in = fieldsOf(object);
    int64_t number = intField(in, "term", Need::Required, 1, MaxTerm);
    std::string board = textField(in, "board", Need::Required);
    // The length is tested before the copy, since snprintf would otherwise shorten a long board
    // name into another, possibly valid one.
    if (in.bad || board.size() > MaxStationNameLength) return false;
    term.number = static_cast<uint32_t>(number);
    std::snprintf(term.board, sizeof term.board, "%s", board.c_str());
    // A valid term has a number of at least 1, the lower bound asked for above, so number 0 can
    // stand for "no term" here and wherever a term is tested with number > 0.
    if (!validTerm(term)) term = {};
    return term.number != 0;
}

// Writes the pair straight into `object` beside its other fields, where termOf() looks for it; for
// a later term writeSyncAnswer() passes a nested object instead.
void putTerm(Json& object, const RaceTerm& term) {
    object["term"] = term.number;
    object["board"] = term.board;
}

// A challenge as a message carries it: "" unless it has ChallengeBytes.
std::string challengeField(Fields& in) {
    std::string challenge = textField(in, "challenge", Need::Optional);
    // Two hex digits make a byte, hence twice ChallengeBytes. Only the length is checked, not that
    // the characters are hex digits. A text of another length reads as no challenge and leaves the
    // message good.
    return challenge.size() == 2 * ChallengeBytes ? challenge : std::string();
}

}  // namespace

// --- the signed request's headers ---------------------------------------------

void writeSignedHeaders(const char* station, const char* time, const char* nonce, const char* signature,
                        SignedHeaderText& out) {
    // Each entry is one whole header without a line ending.
    out.lines[0] = std::string(StationHeader) + ": " + station;
    out.lines[1] = std::string(TimeHeader) + ": " + time;
    out.lines[2] = std::string(NonceHeader) + ": " + nonce;
    out.lines[3] = std::string(SignatureHeader) + ": " + signature;
    out.lines[4] = "Content-Type: application/json";
}

// The longest value, the lowest long long, takes 20 characters and a terminator, so 24 is enough
// for any.
void writeSignedTime(long long millis, char out[24]) { std::snprintf(out, 24, "%lld", millis); }

bool readSignedTime(const char* text, long long& millis) {
    char* end = nullptr;
    errno = 0;
    millis = std::strtoll(text, &end, 10);
    // The text must be a number to its very end: an empty one leaves `end` at `text`, and "12x"
    // leaves it at the x. On overflow strtoll sets errno, which is why it is cleared before the
    // call. `millis` is written even when the result is false.
    return end && end != text && !*end && errno == 0 && millis >= -MaxClockMillis && millis <= MaxClockMillis;
}

bool readNonce(const char* text, uint8_t nonce[NonceBytes]) {
    return bytesOfHex(text, std::strlen(text), nonce, NonceBytes);
}

// --- /hello, and a refusal ------------------------------------------------------

std::string writeHello(const char* challenge) { return boardText({{"challenge", challenge}}); }

// True does not mean there is a challenge: one that is absent or of the wrong length gives true
// with an empty `challenge`. False is for a body that is no object or a challenge that is no text,
// and leaves it empty as well.
bool readHello(const char* body, int length, std::string& challenge) {
    Json json = parsed(body, length);
    Fields in = fieldsOf(json);
    challenge = challengeField(in);
    return !in.bad;
}

std::string writeRefusal(const char* why, const char* challenge) {
    Json json = {{"refused", why}};
    // A null challenge leaves the field out, which readRefusal() returns as an empty text.
    if (challenge) json["challenge"] = challenge;
    return boardText(json);
}

// Both fields are optional, so an empty object is read as a refusal without a reason; a caller has
// to expect an empty `why`.
bool readRefusal(const char* body, int length, Refusal& refusal) {
    Json json = parsed(body, length);
    Fields in = fieldsOf(json);
    refusal.why = textField(in, "refused", Need::Optional);
    refusal.challenge = challengeField(in);
    return !in.bad;
}

// --- /sync's request ------------------------------------------------------------

std::string writeSyncRequest(const SyncRequest& request) {
    Json presses = Json::array();
    for (int i = 0; i < request.pressCount; i++) {
        const SyncPress& p = request.presses[i];
        Json press = {{"seq", p.seq}, {"key", p.key}, {"undo", p.undo}, {"stamp", p.stamp}};
        // Boot 0 is left out because the reader takes 0 for an absent one; the number is an index
        // into `boots`, not an id.
        if (p.boot != 0) press["boot"] = p.boot;
        presses.push_back(press);
    }
    Json boots = Json::array();
    for (int i = 0; i < request.bootCount; i++) {
        const SyncBoot& b = request.boots[i];
        Json boot = {{"id", b.id}};
        // The three go together: bootOf() looks at the other two only when "offset" is there, and
        // then requires the uncertainty.
        if (b.hasOffset) {
            boot["offset"] = b.offset;
            boot["uncertainty"] = b.uncertainty;
            boot["estimated"] = b.estimated;
        }
        boots.push_back(boot);
    }
    char run[RunTextLength + 1];
    formatRun(request.run, run);
    Json body = {{"run", run},
                 {"boots", boots},
                 {"queue", request.queue},
                 {"from", request.from},
                 {"tail", request.tail},
                 {"wait", request.waitMillis},
                 {"presses", presses},
                 {"keys", request.keys}};
    // Number 0 means no term seen yet. It must not be sent, because readSyncRequest() refuses a
    // term that is present but invalid.
    if (request.term.number > 0) putTerm(body, request.term);
    const SyncSample& t = request.sample;
    // Sent as a plain array, so the order is the meaning: t1 to t4 as clockSampleOf() takes them.
    // sampleOf() reads them back in this same order.
    if (t.present) body["sample"] = {t.sent, t.received, t.answered, t.came};
    return body.dump();
}

namespace {

// A boot as a request names it; a malformed one makes the message bad.
void bootOf(Fields& f, SyncBoot& boot) {
    boot = {};
    std::string id = textField(f, "id", Need::Required);
    if (f.bad) return;
    // The loop below allows only the characters from '!' to '~', so an id has no spaces, control
    // characters or bytes above ASCII.
    bool printable = !id.empty() && id.size() <= static_cast<size_t>(MaxBootIdLength);
    for (char c : id)
        if (c < '!' || c > '~') printable = false;
    if (!printable) {
        f.bad = true;
        return;
    }
    boot.id = id;
    // Without an offset the boot is valid but has hasOffset false, and an uncertainty sent alone
    // is ignored.
    if (!fieldOf(f, "offset", Need::Optional)) return;
    boot.offset = intField(f, "offset", Need::Required, -MaxClockMillis, MaxClockMillis);
    boot.uncertainty = intField(f, "uncertainty", Need::Required, 0, MaxClockMillis);
    // An offset that does not say so is taken as estimated.
    boot.estimated = boolField(f, "estimated", Need::Optional, true);
    boot.hasOffset = !f.bad;
}

// The four times of an exchange: none when absent; anything but four
// integers within the clocks' bounds makes the message bad.
SyncSample sampleOf(Fields& in) {
    SyncSample sample = {};
    const Json* times = arrayField(in, "sample", Need::Optional, 4);
    if (!times) return sample;
    // arrayField() has refused more than four; this refuses fewer, an empty array included.
    if (times->size() != 4) {
        in.bad = true;
        return sample;
    }
    int64_t t[4];
    for (int i = 0; i < 4; i++) {
        const Json& v = (*times)[static_cast<size_t>(i)];
        if (!v.is_number_integer() || v.get<int64_t>() < -MaxClockMillis || v.get<int64_t>() > MaxClockMillis) {
            in.bad = true;
            return sample;
        }
        t[i] = v.get<int64_t>();
    }
    sample = {true, t[0], t[1], t[2], t[3]};
    return sample;
}

}  // namespace

// Takes the fields of the whole request first, then the boots, then the presses, which refer to
// boots by index. `request` is filled along the way, so after false it holds a mixture and must
// not be used.
bool readSyncRequest(const char* body, int length, SyncRequest& request) {
    Json json = parsed(body, length);
    Fields in = fieldsOf(json);
    std::string run = textField(in, "run", Need::Required);
    const Json* presses = arrayField(in, "presses", Need::Required, MaxPressesPerRequest);
    const Json* boots = arrayField(in, "boots", Need::Optional, MaxRequestBoots);
    request.from = intField(in, "from", Need::Required, 0, MaxJournalOffset);
    request.queue = static_cast<int>(intField(in, "queue", Need::Optional, 0, MaxReportedQueue));
    request.tail = textField(in, "tail", Need::Optional);
    request.keys = textField(in, "keys", Need::Optional);
    request.teams = textField(in, "teams", Need::Optional);
    request.waitMillis = static_cast<int>(intField(in, "wait", Need::Optional, 0, MaxPollMillis));
    request.sample = sampleOf(in);
    // `bad` is tested before anything else is done with the two arrays: past this point `presses`
    // is not null, and a null `boots` can only mean that none were sent.
    if (in.bad || !parseRun(run.c_str(), static_cast<int>(run.size()), request.run)) return false;
    request.bootCount = 0;
    if (boots) {
        // Boots may be left out, but an empty list is refused.
        if (boots->empty()) return false;
        for (const Json& b : *boots) {
            Fields f = fieldsOf(b);
            bootOf(f, request.boots[request.bootCount++]);
            if (f.bad) return false;
        }
    }
    // An empty array of presses is fine: the request then only reports and asks. The limit given
    // to arrayField() bounds the index used in the loop.
    request.pressCount = 0;
    for (const Json& p : *presses) {
        Fields f = fieldsOf(p);
        SyncPress& press = request.presses[request.pressCount++];
        press.seq = static_cast<uint32_t>(intField(f, "seq", Need::Required, 1, MaxPressSeq));
        press.key = static_cast<uint8_t>(intField(f, "key", Need::Required, 1, 255));
        press.undo = boolField(f, "undo", Need::Optional);
        press.stamp = intField(f, "stamp", Need::Required, -MaxClockMillis, MaxClockMillis);
        // An absent boot means 0, so with no boots at all 0 >= 0 refuses any press. With two
        // boots, 0 and 1 pass and 2 is refused.
        press.boot = static_cast<int>(intField(f, "boot", Need::Optional, 0, MaxRequestBoots - 1));
        // A press names a boot of the request: a request with presses names its boots.
        if (f.bad || press.boot >= request.bootCount) return false;
    }
    // A station that has seen no term sends none; a term it sends must be one.
    request.term = {};
    // Either field alone is enough to require a valid pair, so half a term refuses the request
    // instead of passing as none.
    if ((json.contains("term") || json.contains("board")) && !termOf(json, request.term)) return false;
    return true;
}

// --- /sync's answer -------------------------------------------------------------

namespace {

Json teamListJson(const PhoneTeams& teams) {
    Json list = Json::array();
    for (int i = 0; i < teams.count; i++)
        list.push_back({{"key", teams.list[i].key}, {"name", teams.list[i].name}, {"category", teams.list[i].category}});
    return list;
}

}  // namespace

// Hashes the list just as writeSyncAnswer() sends it, so equal teams in the same order give the
// same digest, while another order gives another one. A change to teamListJson() changes the
// digest of unchanged teams.
std::string phoneTeamsDigest(const PhoneTeams& teams) {
    std::string text = boardText(teamListJson(teams));
    uint8_t digest[DigestBytes];
    sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    char hex[2 * DigestBytes + 1];
    hexOf(digest, DigestBytes, hex);
    return hex;
}

std::string writeSyncAnswer(const SyncAnswer& answer, const SyncVerdict* verdicts, int count,
                            const PhoneTeams* teams) {
    Json outcomes = Json::array();
    for (int i = 0; i < count; i++) {
        Json o = verdictJson(verdicts[i].outcome);
        // Added beside the verdict's own fields; verdictOf() ignores fields it does not know.
        o["seq"] = verdicts[i].seq;
        outcomes.push_back(o);
    }
    Json json = {{"acked", answer.acked},   {"outcomes", outcomes},
                 {"offset", answer.offset}, {"restart", answer.restart},
                 {"journal", answer.journal}, {"size", answer.size},
                 {"time", answer.time}};
    // What is unknown is left out, not sent as 0, since 0 is a valid time; readSyncAnswer() keeps
    // the difference in hasReceived.
    if (answer.hasReceived) json["received"] = answer.received;
    if (!answer.challenge.empty()) json["challenge"] = answer.challenge;
    if (answer.hasClockOffset) json["clock"] = {{"offset", answer.clockOffset}, {"uncertainty", answer.clockUncertainty}};
    if (!answer.keys.empty()) json["keys"] = answer.keys;
    putTerm(json, answer.term);
    if (answer.superseded.number > 0) {
        Json later = Json::object();
        putTerm(later, answer.superseded);
        json["superseded"] = later;
    }
    if (!answer.signer.empty()) json["signer"] = answer.signer;
    // The digest is taken from `teams` as given and not computed here, so the caller has to keep
    // it in step with the list.
    if (teams && teams->count > 0) json["teams"] = {{"digest", teams->digest}, {"list", teamListJson(*teams)}};
    return boardText(json);
}

// Every field is optional, so an empty object is a good answer whose defaults say that nothing was
// sent. False means a field of a wrong type or range; `answer` is then partly filled.
bool readSyncAnswer(const char* body, int length, SyncAnswer& answer) {
    Json json = parsed(body, length);
    Fields in = fieldsOf(json);
    answer.acked = static_cast<uint32_t>(intField(in, "acked", Need::Optional, 0, UINT32_MAX));
    answer.restart = boolField(in, "restart", Need::Optional);
    // Absent gives -1, which the range from 0 does not allow in a message, so it cannot be
    // confused with offset 0.
    answer.offset = intField(in, "offset", Need::Optional, 0, MaxJournalOffset, -1);
    // Tells an answer without journal bytes from one that carries an empty text.
    answer.hasJournal = fieldOf(in, "journal", Need::Optional) != nullptr;
    answer.journal = textField(in, "journal", Need::Optional);
    answer.size = intField(in, "size", Need::Optional, 0, MaxJournalOffset);
    answer.hasTime = fieldOf(in, "time", Need::Optional) != nullptr;
    answer.time = intField(in, "time", Need::Optional, -MaxClockMillis, MaxClockMillis);
    answer.hasReceived = fieldOf(in, "received", Need::Optional) != nullptr;
    answer.received = intField(in, "received", Need::Optional, -MaxClockMillis, MaxClockMillis);
    answer.challenge = challengeField(in);
    const Json* clock = fieldOf(in, "clock", Need::Optional);
    answer.hasClockOffset = false;
    if (clock) {
        // Read through Fields of its own, so its errors do not reach `in` and are tested right
        // here.
        Fields c = fieldsOf(*clock);
        answer.clockOffset = intField(c, "offset", Need::Required, -MaxClockMillis, MaxClockMillis);
        answer.clockUncertainty = intField(c, "uncertainty", Need::Required, 0, MaxClockMillis);
        if (c.bad) return false;
        answer.hasClockOffset = true;
    }
    answer.keys = textField(in, "keys", Need::Optional);
    answer.signer = textField(in, "signer", Need::Optional);
    const Json* outcomes = arrayField(in, "outcomes", Need::Optional, MaxPressesPerRequest);
    // An answer without a term is the first board's, as a journal without a term line is.
    answer.term = {1, {}};
    std::snprintf(answer.term.board, sizeof answer.term.board, "%s", FirstBoardName);
    // A term that is present but invalid does not fall back to the first board: termOf() empties
    // it, leaving number 0, and the answer itself stays good.
    if (json.contains("term") || json.contains("board")) termOf(json, answer.term);
    const Json* superseded = fieldOf(in, "superseded", Need::Optional);
    answer.superseded = {};
    // An invalid later term is left empty too, and so reads as none.
    if (superseded) termOf(*superseded, answer.superseded);
    answer.verdictCount = 0;
    answer.lastVerdictRead = false;
    if (in.bad) return false;
    if (outcomes && !outcomes->empty()) {
        answer.verdictCount = static_cast<int>(outcomes->size());
        // Only the last verdict is read, as the tables behind an outcome's names hold just one. If
        // it is bad the answer still stands, with verdictCount telling how many came and
        // lastVerdictRead false.
        answer.lastVerdictRead = verdictOf(outcomes->back(), answer.lastVerdict);
    }
    return true;
}

// --- one verdict ----------------------------------------------------------------

std::string writeVerdict(const KeyOutcome& outcome) { return boardText(verdictJson(outcome)); }

// The parsed text is gone when this returns, but the outcome stays usable: verdictOf() has copied
// the names into its own tables, where they last until the next verdict is read.
bool readVerdict(const char* text, int length, KeyOutcome& outcome) {
    return verdictOf(parsed(text, length), outcome);
}
