// The stations' protocol: signatures and the verdicts' JSON.
#include "app/station_protocol.h"

#include <cstdint>
#include <cstring>

namespace {

// Opens the signed text of requests and answers alike, so both ends must hold the same value:
// change it on one side and every signature from the other stops matching.
constexpr const char* SignatureVersion = "lapboard-station-1";

struct KindName {
    KeyKind kind;
    const char* name;
};
// Searched in both directions, by kind when writing and by name when reading. The names travel in
// the JSON, so renaming one makes a reader with the old table reject the whole outcome.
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
    // A kind without an entry in the table goes out as "noteam" and is read back as NoGroup, so a
    // new KeyKind needs its entry above.
    return "noteam";
}

bool kindOfName(const std::string& name, KeyKind& kind) {
    for (const KindName& k : KindNames)
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

// Names of the outcome last read back, and who counted first.
char rowNames[MaxGroups][MaxNameLength + 1];
// The rows filled by outcomeOfJson point into these two arrays instead of owning their text. The
// next call overwrites them, so an outcome read earlier then shows the later names. A longer
// "first" is cut to 39 characters.
char rowFirst[MaxGroups][40];

// Rejects what is missing, not an integer or out of range, where intField falls back or clamps. An
// out-of-range number is still stored in value, so use value only after true.
bool intOf(const nlohmann::json& json, const char* field, int64_t low, int64_t high, int64_t& value) {
    auto it = json.find(field);
    if (it == json.end() || !it->is_number_integer()) return false;
    value = it->get<int64_t>();
    return value >= low && value <= high;
}

}  // namespace

std::string digestHex(const char* bytes, size_t length) {
    uint8_t digest[DigestBytes];
    sha256(reinterpret_cast<const uint8_t*>(bytes), length, digest);
    char hex[2 * DigestBytes + 1];
    hexOf(digest, DigestBytes, hex);
    return hex;
}

// Joins the parts with newlines, in this fixed order and without a newline at the end; signer and
// checker must build it byte for byte alike. Nothing is escaped, so the parts stay distinct only
// while none holds a newline. The body enters as its digest, which keeps the text short whatever
// the body's size.
std::string signedText(const char* method, const char* target, const char* time, const char* nonce,
                       const char* challenge, const char* body, int length) {
    std::string hex = digestHex(body, static_cast<size_t>(length));
    std::string text = SignatureVersion;
    for (const char* part : {method, target, time, nonce, challenge, hex.c_str()}) {
        text += '\n';
        text += part;
    }
    return text;
}

void signRequest(const uint8_t* key, const char* method, const char* target, const char* time, const char* nonce,
                 const char* challenge, const char* body, int length, char out[2 * DigestBytes + 1]) {
    std::string text = signedText(method, target, time, nonce, challenge, body, length);
    uint8_t mac[DigestBytes];
    hmacSha256(key, StationKeyBytes, reinterpret_cast<const uint8_t*>(text.data()), text.size(), mac);
    hexOf(mac, DigestBytes, out);
}

// Rebuilds the text from the request as received and compares the MACs as bytes, after decoding
// the hex. True says only that the key signed these parts; whether the time is recent or the nonce
// new is for the caller to decide.
bool signatureMatches(const uint8_t* key, const char* signature, const char* method, const char* target,
                      const char* time, const char* nonce, const char* challenge, const char* body, int length) {
    uint8_t sent[DigestBytes];
    if (!bytesOfHex(signature, std::strlen(signature), sent, DigestBytes)) return false;
    std::string text = signedText(method, target, time, nonce, challenge, body, length);
    uint8_t mac[DigestBytes];
    hmacSha256(key, StationKeyBytes, reinterpret_cast<const uint8_t*>(text.data()), text.size(), mac);
    return sameBytes(mac, sent, DigestBytes);
}

namespace {

// The word "answer" in the first line keeps this text different from a request's, so a signature
// for one can't serve for the other. The nonce ties the answer to one request, and the status is
// covered along with the body.
std::string answerText(const char* nonce, int status, const char* body, int length) {
    return std::string(SignatureVersion) + " answer\n" + nonce + "\n" + std::to_string(status) + "\n" +
           digestHex(body, static_cast<size_t>(length));
}

}  // namespace

void signAnswer(const uint8_t* key, const char* nonce, int status, const char* body, int length,
                char out[2 * DigestBytes + 1]) {
    std::string text = answerText(nonce, status, body, length);
    uint8_t mac[DigestBytes];
    hmacSha256(key, StationKeyBytes, reinterpret_cast<const uint8_t*>(text.data()), text.size(), mac);
    hexOf(mac, DigestBytes, out);
}

bool answerSignatureMatches(const uint8_t* key, const char* signature, const char* nonce, int status,
                            const char* body, int length) {
    uint8_t sent[DigestBytes];
    if (!bytesOfHex(signature, std::strlen(signature), sent, DigestBytes)) return false;
    std::string text = answerText(nonce, status, body, length);
    uint8_t mac[DigestBytes];
    hmacSha256(key, StationKeyBytes, reinterpret_cast<const uint8_t*>(text.data()), text.size(), mac);
    return sameBytes(mac, sent, DigestBytes);
}

// Covers at most the last 64 bytes: of 200 bytes those from offset 136, of 10 bytes all, of none
// the empty input. A difference before that tail doesn't show in the digest.
std::string tailDigest(const char* bytes, int length) {
    int n = length < 64 ? length : 64;
    return digestHex(bytes + length - n, static_cast<size_t>(n));
}

// Derives a separate key from the secret, so that the secret itself isn't used for sealing. The
// label is hashed without its terminating zero; another label gives another key, and what was
// sealed under the old one no longer opens.
void tableSealKey(const uint8_t* secret, uint8_t out[StationKeyBytes]) {
    static const char label[] = "lapboard station table";
    hmacSha256(secret, StationKeyBytes, reinterpret_cast<const uint8_t*>(label), sizeof label - 1, out);
}

// Clamps a number instead of refusing it: with bounds 0 and 255, 500 becomes 255 and -3 becomes 0.
// Anything else, a fraction such as 3.0 included, gives the fallback, which is returned without
// clamping.
int64_t intField(const nlohmann::json& object, const char* name, int64_t fallback, int64_t low, int64_t high) {
    if (!object.is_object()) return fallback;
    auto it = object.find(name);
    if (it == object.end()) return fallback;
    int64_t value;
    // Unsigned comes first because nlohmann's is_number_integer is true for unsigned values too,
    // and reading one above INT64_MAX as int64_t would turn it negative.
    if (it->is_number_unsigned())
        value = it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(it->get<uint64_t>());
    else if (it->is_number_integer())
        value = it->get<int64_t>();
    else
        return fallback;
    return value < low ? low : value > high ? high : value;
}

bool boolField(const nlohmann::json& object, const char* name, bool fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// An absent field, a field of another type and an empty string all come back as the empty string.
std::string textField(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::string();
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both times are milliseconds on the same clock, with 0 meaning no contact yet. That test precedes
// held, so held counts only after a first contact. Seconds are rounded down: a silence of 12999
// ms, if past ConnectedMillis, reads "12 s stil".
void formatLinkState(char out[32], int64_t lastContact, bool held, int64_t now) {
    if (lastContact == 0)
        std::snprintf(out, 32, "niet verbonden");
    else if (held || now - lastContact < ConnectedMillis)
        std::snprintf(out, 32, "verbonden");
    else
        std::snprintf(out, 32, "%lld s stil", static_cast<long long>((now - lastContact) / 1000));
}

void putLinkLines(ConsolePicture& picture, const char lines[LinkLines][FeedbackLength + 1]) {
    // The size must come from picture.links, since lines is a pointer here and its sizeof would be
    // a pointer's. Equal lines leave feedbackChanged alone, which spares a needless redraw.
    if (std::memcmp(lines, picture.links, sizeof picture.links) == 0) return;
    std::memcpy(picture.links, lines, sizeof picture.links);
    picture.feedbackChanged = true;
}

void formatLinkLine(char out[FeedbackLength + 1], const char* name, const char* state, int queue) {
    char line[160];
    // Tries ever shorter forms until one fits: "station Noord: verbonden / 3 in wachtrij", then
    // the same without "station ", then "Noord: verbonden / 3 wacht". With an empty queue the last
    // two are identical.
    for (int form = 0; form < 3; form++) {
        const char* prefix = form == 0 ? "station " : "";
        if (queue > 0)
            std::snprintf(line, sizeof line, "%s%s: %s / %d %s", prefix, name, state, queue,
                          form < 2 ? "in wachtrij" : "wacht");
        else
            std::snprintf(line, sizeof line, "%s%s: %s", prefix, name, state);
        if (std::strlen(line) <= static_cast<size_t>(FeedbackLength)) break;
    }
    // When even the shortest form is too long, its end is cut off here.
    std::snprintf(out, FeedbackLength + 1, "%s", line);
}

nlohmann::json outcomeJson(const KeyOutcome& outcome) {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < outcome.rowCount; i++) {
        const KeyRow& row = outcome.rows[i];
        char name[3 * MaxNameLength + 1];
        // A name that can't be encoded is sent empty, so that the row and its count still arrive.
        if (encodeJournalName(row.name ? row.name : "", name, sizeof name) < 0) name[0] = '\0';
        nlohmann::json r = {{"kind", nameOfKind(row.kind)}, {"place", row.place},       {"laps", row.laps},
                            {"lapTime", row.lapTime},        {"since", row.sinceLastLap}, {"sinceStart", row.sinceStart},
                            {"name", name}};
        // Only these two kinds carry the earlier press; for the others the reader sets an empty
        // duplicateOf and leaves duplicateMillis at its default.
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

// Reads what outcomeJson writes. After false the outcome may be partly filled and should be
// dropped; after true its row texts last until the next call.
bool outcomeOfJson(const nlohmann::json& json, KeyOutcome& outcome) {
    outcome = {};
    int64_t v;
    if (!json.is_object() || !json.contains("kind") || !json["kind"].is_string() ||
        !kindOfName(json["kind"].get<std::string>(), outcome.kind))
        return false;
    if (!intOf(json, "key", 0, 255, v)) return false;
    outcome.key = static_cast<uint8_t>(v);
    if (!intOf(json, "raceSeconds", INT32_MIN, INT32_MAX, v)) return false;
    outcome.raceSeconds = static_cast<int32_t>(v);
    // Optional, unlike key and raceSeconds: a missing or out-of-range count leaves the default. A
    // missing "journalled" likewise counts as true.
    if (intOf(json, "changed", 0, MaxGroups, v)) outcome.changed = static_cast<int>(v);
    outcome.journalled = boolField(json, "journalled", true);
    auto rows = json.find("rows");
    // Bounding the size before the loop keeps rowCount a valid index into rowNames and rowFirst.
    if (rows == json.end() || !rows->is_array() || rows->size() > static_cast<size_t>(MaxGroups)) return false;
    for (const nlohmann::json& r : *rows) {
        KeyRow& row = outcome.rows[outcome.rowCount];
        if (!r.is_object() || !r.contains("kind") || !r["kind"].is_string() ||
            !kindOfName(r["kind"].get<std::string>(), row.kind))
            return false;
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
        // Counted only once the row is complete, so a row refused halfway is never included in
        // rowCount.
        outcome.rowCount++;
    }
    return true;
}
