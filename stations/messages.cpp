// The stations' messages: each field's writer beside its reader.
#include "stations/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/station_crypto.h"

namespace {

using Json = nlohmann::json;

// The board's answers are dumped with invalid bytes replaced, never thrown on.
std::string boardText(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json parsed(const char* body, int length) {
    return Json::parse(body, body + (length > 0 ? length : 0), nullptr, false);
}

// A field of a JSON object read without an exception: `fallback` when the
// object lacks it or it is of another type (a number out of `low`..`high`
// is held to them).
int64_t intField(const Json& object, const char* name, int64_t fallback, int64_t low, int64_t high) {
    if (!object.is_object()) return fallback;
    auto it = object.find(name);
    if (it == object.end()) return fallback;
    int64_t value;
    if (it->is_number_unsigned())
        value = it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(it->get<uint64_t>());
    else if (it->is_number_integer())
        value = it->get<int64_t>();
    else
        return fallback;
    return value < low ? low : value > high ? high : value;
}

bool boolField(const Json& object, const char* name, bool fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string textField(const Json& object, const char* name) {
    if (!object.is_object()) return std::string();
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A field that must be there: an integer within `low`..`high`.
bool intOf(const Json& json, const char* field, int64_t low, int64_t high, int64_t& value) {
    auto it = json.find(field);
    if (it == json.end() || !it->is_number_integer()) return false;
    value = it->get<int64_t>();
    return value >= low && value <= high;
}

// --- the verdict's kinds ----------------------------------------------------------

struct KindName {
    KeyKind kind;
    const char* name;
};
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

bool kindOf(const Json& json, KeyKind& kind) {
    auto it = json.find("kind");
    if (it == json.end() || !it->is_string()) return false;
    for (const KindName& k : KindNames)
        if (it->get_ref<const std::string&>() == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

// Names of the outcome last read back, and who counted first.
char rowNames[MaxGroups][MaxNameLength + 1];
char rowFirst[MaxGroups][40];

Json verdictJson(const KeyOutcome& outcome) {
    Json rows = Json::array();
    for (int i = 0; i < outcome.rowCount; i++) {
        const KeyRow& row = outcome.rows[i];
        char name[3 * MaxNameLength + 1];
        if (encodeJournalName(row.name ? row.name : "", name, sizeof name) < 0) name[0] = '\0';
        Json r = {{"kind", nameOfKind(row.kind)}, {"place", row.place},       {"laps", row.laps},
                  {"lapTime", row.lapTime},        {"since", row.sinceLastLap}, {"sinceStart", row.sinceStart},
                  {"name", name}};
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
    outcome = {};
    int64_t v;
    if (!json.is_object() || !kindOf(json, outcome.kind)) return false;
    if (!intOf(json, "key", 0, 255, v)) return false;
    outcome.key = static_cast<uint8_t>(v);
    if (!intOf(json, "raceSeconds", INT32_MIN, INT32_MAX, v)) return false;
    outcome.raceSeconds = static_cast<int32_t>(v);
    if (intOf(json, "changed", 0, MaxGroups, v)) outcome.changed = static_cast<int>(v);
    outcome.journalled = boolField(json, "journalled", true);
    auto rows = json.find("rows");
    if (rows == json.end() || !rows->is_array() || rows->size() > static_cast<size_t>(MaxGroups)) return false;
    for (const Json& r : *rows) {
        KeyRow& row = outcome.rows[outcome.rowCount];
        if (!r.is_object() || !kindOf(r, row.kind)) return false;
        if (!intOf(r, "place", -1, MaxGroups, v)) return false;
        row.place = static_cast<int>(v);
        if (!intOf(r, "laps", INT32_MIN, INT32_MAX, v)) return false;
        row.laps = static_cast<int32_t>(v);
        if (!intOf(r, "lapTime", INT32_MIN, INT32_MAX, v)) return false;
        row.lapTime = static_cast<int32_t>(v);
        if (!intOf(r, "since", INT32_MIN, INT32_MAX, v)) return false;
        row.sinceLastLap = static_cast<int32_t>(v);
        row.sinceStart = boolField(r, "sinceStart", false);
        std::string name = textField(r, "name");
        char* slot = rowNames[outcome.rowCount];
        if (decodeJournalName(name.c_str(), static_cast<int>(name.size()), slot, MaxNameLength + 1) < 0) slot[0] = '\0';
        row.name = slot;
        std::string first = textField(r, "first");
        std::snprintf(rowFirst[outcome.rowCount], sizeof rowFirst[0], "%s", first.c_str());
        row.duplicateOf = rowFirst[outcome.rowCount];
        if (intOf(r, "firstMillis", INT32_MIN, INT32_MAX, v)) row.duplicateMillis = static_cast<int32_t>(v);
        outcome.rowCount++;
    }
    return true;
}

// A challenge as a message carries it: "" unless it has ChallengeBytes.
std::string challengeField(const Json& json) {
    std::string challenge = textField(json, "challenge");
    return challenge.size() == 2 * ChallengeBytes ? challenge : std::string();
}

}  // namespace

// --- the signed request's headers ---------------------------------------------

void writeSignedHeaders(const char* station, const char* time, const char* nonce, const char* signature,
                        SignedHeaderText& out) {
    out.lines[0] = std::string(StationHeader) + ": " + station;
    out.lines[1] = std::string(TimeHeader) + ": " + time;
    out.lines[2] = std::string(NonceHeader) + ": " + nonce;
    out.lines[3] = std::string(SignatureHeader) + ": " + signature;
    out.lines[4] = "Content-Type: application/json";
}

void writeSignedTime(long long millis, char out[24]) { std::snprintf(out, 24, "%lld", millis); }

bool readSignedTime(const char* text, long long& millis) {
    char* end = nullptr;
    millis = std::strtoll(text, &end, 10);
    return end && !*end;
}

bool readNonce(const char* text, uint8_t nonce[NonceBytes]) {
    return bytesOfHex(text, std::strlen(text), nonce, NonceBytes);
}

// --- /hello, and a refusal ------------------------------------------------------

std::string writeHello(const char* challenge) { return boardText({{"challenge", challenge}}); }

bool readHello(const char* body, int length, std::string& challenge) {
    Json json = parsed(body, length);
    if (!json.is_object()) return false;
    challenge = challengeField(json);
    return true;
}

std::string writeRefusal(const char* why, const char* challenge) {
    Json json = {{"refused", why}};
    if (challenge) json["challenge"] = challenge;
    return boardText(json);
}

bool readRefusal(const char* body, int length, Refusal& refusal) {
    Json json = parsed(body, length);
    if (!json.is_object()) return false;
    refusal.why = textField(json, "refused");
    refusal.challenge = challengeField(json);
    return true;
}

// --- /sync's request ------------------------------------------------------------

std::string writeSyncRequest(const SyncRequest& request) {
    Json presses = Json::array();
    for (int i = 0; i < request.pressCount; i++) {
        const SyncPress& p = request.presses[i];
        presses.push_back({{"seq", p.seq}, {"key", p.key}, {"undo", p.undo}, {"age", p.ageMillis}});
    }
    char run[RunTextLength + 1];
    formatRun(request.run, run);
    Json body = {{"run", run},
                 {"queue", request.queue},
                 {"from", request.from},
                 {"tail", request.tail},
                 {"wait", request.waitMillis},
                 {"presses", presses},
                 {"keys", request.keys}};
    return body.dump();
}

bool readSyncRequest(const char* body, int length, SyncRequest& request) {
    Json in = parsed(body, length);
    if (!in.is_object()) return false;
    auto run = in.find("run");
    if (run == in.end() || !run->is_string() ||
        !parseRun(run->get_ref<const std::string&>().c_str(), static_cast<int>(run->get_ref<const std::string&>().size()),
                  request.run))
        return false;
    auto presses = in.find("presses");
    auto from = in.find("from");
    if (presses == in.end() || !presses->is_array() || presses->size() > static_cast<size_t>(MaxPressesPerRequest) ||
        from == in.end() || !from->is_number_integer())
        return false;
    request.pressCount = 0;
    for (const Json& p : *presses) {
        if (!p.is_object() || !p.contains("seq") || !p["seq"].is_number_unsigned() || !p.contains("key") ||
            !p["key"].is_number_unsigned() || !p.contains("age") || !p["age"].is_number_integer())
            return false;
        uint64_t seq = p["seq"].get<uint64_t>(), key = p["key"].get<uint64_t>();
        int64_t age = p["age"].get<int64_t>();
        if (seq == 0 || seq > UINT32_MAX || key == 0 || key > 255 || age < 0 || age > MaxPressAgeMillis) return false;
        request.presses[request.pressCount++] = {static_cast<uint32_t>(seq), static_cast<uint8_t>(key),
                                                 boolField(p, "undo", false), age};
    }
    request.from = from->get<long long>();
    request.queue = static_cast<int>(intField(in, "queue", 0, 0, MaxReportedQueue));
    request.tail = textField(in, "tail");
    request.keys = textField(in, "keys");
    request.waitMillis = static_cast<int>(intField(in, "wait", 0, 0, MaxPollMillis));
    return true;
}

// --- /sync's answer -------------------------------------------------------------

std::string writeSyncAnswer(const SyncAnswer& answer, const SyncVerdict* verdicts, int count) {
    Json outcomes = Json::array();
    for (int i = 0; i < count; i++) {
        Json o = verdictJson(verdicts[i].outcome);
        o["seq"] = verdicts[i].seq;
        outcomes.push_back(o);
    }
    Json json = {{"acked", answer.acked},   {"outcomes", outcomes},
                 {"offset", answer.offset}, {"restart", answer.restart},
                 {"journal", answer.journal}, {"size", answer.size},
                 {"time", answer.time}};
    if (!answer.keys.empty()) json["keys"] = answer.keys;
    if (!answer.signer.empty()) json["signer"] = answer.signer;
    return boardText(json);
}

bool readSyncAnswer(const char* body, int length, SyncAnswer& answer) {
    Json json = parsed(body, length);
    if (!json.is_object()) return false;
    answer.acked = static_cast<uint32_t>(intField(json, "acked", 0, 0, UINT32_MAX));
    answer.restart = boolField(json, "restart", false);
    answer.offset = intField(json, "offset", -1, -1, INT64_MAX);
    auto journal = json.find("journal");
    answer.hasJournal = journal != json.end() && journal->is_string();
    answer.journal = answer.hasJournal ? journal->get<std::string>() : std::string();
    answer.size = intField(json, "size", 0, 0, INT64_MAX);
    auto time = json.find("time");
    answer.hasTime = time != json.end() && time->is_number_integer();
    answer.time = answer.hasTime ? time->get<int64_t>() : 0;
    answer.keys = textField(json, "keys");
    answer.signer = textField(json, "signer");
    answer.verdictCount = 0;
    answer.lastVerdictRead = false;
    auto outcomes = json.find("outcomes");
    if (outcomes != json.end() && outcomes->is_array() && !outcomes->empty()) {
        answer.verdictCount = static_cast<int>(outcomes->size());
        answer.lastVerdictRead = verdictOf(outcomes->back(), answer.lastVerdict);
    }
    return true;
}

// --- one verdict ----------------------------------------------------------------

std::string writeVerdict(const KeyOutcome& outcome) { return boardText(verdictJson(outcome)); }

bool readVerdict(const char* text, int length, KeyOutcome& outcome) {
    return verdictOf(parsed(text, length), outcome);
}
