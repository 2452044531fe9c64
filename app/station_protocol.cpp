// The stations' signatures and link lines.
#include "app/station_protocol.h"

#include <cstdint>
#include <cstring>

namespace {

// Builds and checks the signatures on requests and answers, and words the link lines. Signing and
// checking rebuild the same text from the same parts, so a change in their order or number must
// reach station and board together. An answer's text differs from a request's in its very first
// line, so the one signature does not pass for the other. Nothing is kept between calls: key,
// nonce and challenge come from the caller.
constexpr const char* SignatureVersion = "lapboard-station-1";

}  // namespace

std::string digestHex(const char* bytes, size_t length) {
    uint8_t digest[DigestBytes];
    sha256(reinterpret_cast<const uint8_t*>(bytes), length, digest);
    // Two digits a byte and a NUL, 2 * 32 + 1 = 65; the conversion to a string on return needs
    // that NUL.
    char hex[2 * DigestBytes + 1];
    hexOf(digest, DigestBytes, hex);
    return hex;
}

std::string signedText(const char* method, const char* target, const char* time, const char* nonce,
                       const char* challenge, const char* body, int length) {
    // The body goes in as 64 hex digits whatever its size, so line feeds or NULs in it cannot
    // shift the other parts. length must not be negative: the cast would make -1 a huge count.
    std::string hex = digestHex(body, static_cast<size_t>(length));
    std::string text = SignatureVersion;
    // A line feed goes before each part and none after the last, which gives seven lines. An empty
    // challenge still takes its line, so the digest stays the seventh.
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

bool signatureMatches(const uint8_t* key, const char* signature, const char* method, const char* target,
                      const char* time, const char* nonce, const char* challenge, const char* body, int length) {
    uint8_t sent[DigestBytes];
    // A signature that cannot be read as DigestBytes of hex is refused before any HMAC is
    // computed. strlen() needs a string, so an absent signature must come in as "" and not as
    // null.
    if (!bytesOfHex(signature, std::strlen(signature), sent, DigestBytes)) return false;
    std::string text = signedText(method, target, time, nonce, challenge, body, length);
    uint8_t mac[DigestBytes];
    hmacSha256(key, StationKeyBytes, reinterpret_cast<const uint8_t*>(text.data()), text.size(), mac);
    return sameBytes(mac, sent, DigestBytes);
}

namespace {

// For nonce "ab" and status 200 the lines are "lapboard-station-1 answer", "ab", "200" and the
// body's digest. The nonce ties the answer to its one request, and a changed status breaks the
// signature.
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

std::string tailDigest(const char* bytes, int length) {
    // With length 100 the digest covers bytes 36 to 99, with length 10 all ten, and with 0 it is
    // the digest of nothing.
    int n = length < 64 ? length : 64;
    return digestHex(bytes + length - n, static_cast<size_t>(n));
}

void tableSealKey(const uint8_t* secret, uint8_t out[StationKeyBytes]) {
    static const char label[] = "lapboard station table";
    // The label's closing NUL is left out: 22 bytes go in. Another label gives other keys, so a
    // table sealed under the old ones would no longer open.
    hmacSha256(secret, StationKeyBytes, reinterpret_cast<const uint8_t*>(label), sizeof label - 1, out);
}

void formatLinkState(char out[32], int64_t lastContact, bool held, int64_t now) {
    // Tested before held, so a first request still open without any contact reads as not
    // connected.
    if (lastContact == 0)
        std::snprintf(out, 32, "niet verbonden");
    else if (held || now - lastContact < ConnectedMillis)
        std::snprintf(out, 32, "verbonden");
    else
        std::snprintf(out, 32, "%lld s stil", static_cast<long long>((now - lastContact) / 1000));
}

void putLinkLines(ConsolePicture& picture, const char lines[LinkLines][FeedbackLength + 1]) {
    // All bytes are compared, those behind each NUL too, so callers should clear the lines first
    // or leftovers count as a change. The size comes from the picture because lines is only a
    // pointer here.
    if (std::memcmp(lines, picture.links, sizeof picture.links) == 0) return;
    std::memcpy(picture.links, lines, sizeof picture.links);
    picture.feedbackChanged = true;
}

void formatLinkLine(char out[FeedbackLength + 1], const char* name, const char* state, int queue) {
    char line[160];
    // "station Jury: 12 s stil / 3 in wachtrij" is 39 characters and stays in form 0; a name two
    // letters longer makes 41, and form 1 brings it to 33.
    for (int form = 0; form < 3; form++) {
        const char* prefix = form == 0 ? "station " : "";
        if (queue > 0)
            std::snprintf(line, sizeof line, "%s%s: %s / %d %s", prefix, name, state, queue,
                          form < 2 ? "in wachtrij" : "wacht");
        else
            std::snprintf(line, sizeof line, "%s%s: %s", prefix, name, state);
        if (std::strlen(line) <= static_cast<size_t>(FeedbackLength)) break;
    }
    // Where even the last form is too long, this cuts it to FeedbackLength.
    std::snprintf(out, FeedbackLength + 1, "%s", line);
}
