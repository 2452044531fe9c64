// The stations' signatures and digests, and the key a station trusts for its board.
#include "stations/signing.h"

#include <cstring>

namespace {

// Opens the text of every signature and MAC here, so both ends must use the same value or none of
// their signatures hold.
constexpr const char* SignatureVersion = "lapboard-station-2";

void signatureHex(const uint8_t* secretKey, const std::string& text, char out[SignatureHexLength + 1]) {
    uint8_t signature[SignatureBytes];
    signText(secretKey, reinterpret_cast<const uint8_t*>(text.data()), text.size(), signature);
    hexOf(signature, SignatureBytes, out);
}

// False for a missing key and for hex that does not decode to SignatureBytes, as well as for a
// wrong signature. `signature` itself must not be null, since its length is taken.
bool signatureHolds(const uint8_t* publicKey, const char* signature, const std::string& text) {
    uint8_t sent[SignatureBytes];
    if (!publicKey || !bytesOfHex(signature, std::strlen(signature), sent, SignatureBytes)) return false;
    return signatureVerifies(publicKey, sent, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The word "answer" on the first line keeps this text apart from signedText()'s, so a request's
// signature cannot pass as an answer's. For the race's board the second line is empty: version and
// "answer", "", nonce, "200", digest of the body.
std::string answerText(const char* signer, const char* nonce, int status, const char* body, int length) {
    return std::string(SignatureVersion) + " answer\n" + signer + "\n" + nonce + "\n" + std::to_string(status) +
           "\n" + digestHex(body, static_cast<size_t>(length));
}

// The key of `signer` in `table`: the board line for "", else a station's.
const uint8_t* keyIn(const StationKeys& table, const char* signer) {
    // The board's key is returned as a pointer into `table`, so it is good only while that table
    // stays unchanged.
    if (!signer[0]) return table.hasBoard ? table.boardKey : nullptr;
    const StationKey* station = findStationKey(table, signer);
    return station ? station->publicKey : nullptr;
}

void macHex(const uint8_t* secret, const std::string& text, char out[PhoneSignatureHexLength + 1]) {
    uint8_t mac[DigestBytes];
    hmacSha256(secret, reinterpret_cast<const uint8_t*>(text.data()), text.size(), mac);
    hexOf(mac, DigestBytes, out);
}

// Makes the MAC again from the shared secret and compares, as there is no public half to check
// against. A null secret or hex of the wrong size fails before anything is computed.
bool macHolds(const uint8_t* secret, const char* signature, const std::string& text) {
    uint8_t sent[DigestBytes], mac[DigestBytes];
    if (!secret || !bytesOfHex(signature, std::strlen(signature), sent, DigestBytes)) return false;
    hmacSha256(secret, reinterpret_cast<const uint8_t*>(text.data()), text.size(), mac);
    bool same = sameBytes(sent, mac, DigestBytes);
    // The computed MAC is the valid signature of this text, so it is wiped whether or not the sent
    // one matched.
    wipeBytes(mac, sizeof mac);
    return same;
}

}  // namespace

std::string digestHex(const char* bytes, size_t length) {
    uint8_t digest[DigestBytes];
    sha256(reinterpret_cast<const uint8_t*>(bytes), length, digest);
    char hex[2 * DigestBytes + 1];
    hexOf(digest, DigestBytes, hex);
    return hex;
}

// Joins seven lines with no line end after the last: version, method, target, time, nonce,
// challenge, body digest. Signer and checker both build it here, so a change of order or separator
// changes both. Nothing is escaped, so the parts must hold no line break themselves.
std::string signedText(const char* method, const char* target, const char* time, const char* nonce,
                       const char* challenge, const char* body, int length) {
    // Kept in a variable because the list below borrows its characters until the loop ends.
    std::string hex = digestHex(body, static_cast<size_t>(length));
    std::string text = SignatureVersion;
    for (const char* part : {method, target, time, nonce, challenge, hex.c_str()}) {
        text += '\n';
        text += part;
    }
    return text;
}

void signRequest(const uint8_t* secretKey, const char* method, const char* target, const char* time,
                 const char* nonce, const char* challenge, const char* body, int length,
                 char out[SignatureHexLength + 1]) {
    signatureHex(secretKey, signedText(method, target, time, nonce, challenge, body, length), out);
}

// The text is built from the request as the checker received it, so a difference in one part, the
// body included, makes the signature fail.
bool signatureMatches(const uint8_t* publicKey, const char* signature, const char* method, const char* target,
                      const char* time, const char* nonce, const char* challenge, const char* body, int length) {
    return signatureHolds(publicKey, signature, signedText(method, target, time, nonce, challenge, body, length));
}

void signAnswer(const uint8_t* secretKey, const char* signer, const char* nonce, int status, const char* body,
                int length, char out[SignatureHexLength + 1]) {
    signatureHex(secretKey, answerText(signer, nonce, status, body, length), out);
}

// `nonce` must be the one the request was sent with: an answer to another request then fails, and
// so does one signed under another signer's name.
bool answerSignatureMatches(const uint8_t* publicKey, const char* signature, const char* signer, const char* nonce,
                            int status, const char* body, int length) {
    return signatureHolds(publicKey, signature, answerText(signer, nonce, status, body, length));
}

void phoneSignRequest(const uint8_t secret[PhoneSecretBytes], const char* method, const char* target, const char* time,
                      const char* nonce, const char* challenge, const char* body, int length,
                      char out[PhoneSignatureHexLength + 1]) {
    macHex(secret, signedText(method, target, time, nonce, challenge, body, length), out);
}

bool phoneSignatureMatches(const uint8_t secret[PhoneSecretBytes], const char* signature, const char* method,
                           const char* target, const char* time, const char* nonce, const char* challenge,
                           const char* body, int length) {
    return macHolds(secret, signature, signedText(method, target, time, nonce, challenge, body, length));
}

void phoneSignAnswer(const uint8_t secret[PhoneSecretBytes], const char* nonce, int status, const char* body,
                     int length, char out[PhoneSignatureHexLength + 1]) {
    // The empty signer must be the same here and in phoneAnswerSignatureMatches(), or no answer to
    // a phone would hold.
    macHex(secret, answerText("", nonce, status, body, length), out);
}

bool phoneAnswerSignatureMatches(const uint8_t secret[PhoneSecretBytes], const char* signature, const char* nonce,
                                 int status, const char* body, int length) {
    return macHolds(secret, signature, answerText("", nonce, status, body, length));
}

const uint8_t* trustedBoardKey(const StationKeys* kept, const StationKeys* brought, const uint8_t pin[BoardPinBytes],
                               const char* signer, const char* self) {
    // A station's own key never signs as its board: whoever holds it is this station.
    if (std::strcmp(signer, self) == 0) return nullptr;
    // A kept table decides alone: a signer it does not name gets nullptr, even when `brought` has
    // a key for it.
    if (kept) return keyIn(*kept, signer);
    const uint8_t* key = brought ? keyIn(*brought, signer) : nullptr;
    if (!key) return nullptr;
    // The pin is taken from the key that signs, not from the table's board line. So before a table
    // is kept, a station that took over is trusted only if its own key has the paired pin.
    uint8_t its[BoardPinBytes];
    boardPinOf(key, its);
    // The key returned lies in `brought`, which must stay as it is until the caller has checked
    // the signature.
    return sameBytes(its, pin, BoardPinBytes) ? key : nullptr;
}

bool freshNonce(char out[2 * NonceBytes + 1]) {
    uint8_t nonce[NonceBytes];
    if (!randomBytes(nonce, sizeof nonce)) {
        // An empty string replaces whatever `out` held, so an earlier nonce cannot be used again
        // by mistake.
        out[0] = '\0';
        return false;
    }
    hexOf(nonce, sizeof nonce, out);
    return true;
}

std::string tailDigest(const char* bytes, int length) {
    // The 64 must equal ReplicaTailBytes, or a replica's digest would cover other bytes than the
    // same call on the whole journal. Of 100 bytes it takes those from 36 on; of 10, all; of none,
    // it gives the digest of empty input.
    int n = length < 64 ? length : 64;
    return digestHex(bytes + length - n, static_cast<size_t>(n));
}
