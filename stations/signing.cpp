// The stations' signatures, digests and the sealed table of stations.
#include "stations/signing.h"

#include <cstring>

namespace {

constexpr const char* SignatureVersion = "lapboard-station-1";

// The longest table of stations as text.
constexpr int TableTextBytes = MaxStations * 128;

void macHex(const uint8_t* key, const std::string& text, char out[2 * DigestBytes + 1]) {
    uint8_t mac[DigestBytes];
    hmacSha256(key, StationKeyBytes, reinterpret_cast<const uint8_t*>(text.data()), text.size(), mac);
    hexOf(mac, DigestBytes, out);
}

bool macMatches(const uint8_t* key, const char* signature, const std::string& text) {
    uint8_t sent[DigestBytes];
    if (!bytesOfHex(signature, std::strlen(signature), sent, DigestBytes)) return false;
    uint8_t mac[DigestBytes];
    hmacSha256(key, StationKeyBytes, reinterpret_cast<const uint8_t*>(text.data()), text.size(), mac);
    return sameBytes(mac, sent, DigestBytes);
}

std::string answerText(const char* nonce, int status, const char* body, int length) {
    return std::string(SignatureVersion) + " answer\n" + nonce + "\n" + std::to_string(status) + "\n" +
           digestHex(body, static_cast<size_t>(length));
}

}  // namespace

std::string digestHex(const char* bytes, size_t length) {
    uint8_t digest[DigestBytes];
    sha256(reinterpret_cast<const uint8_t*>(bytes), length, digest);
    char hex[2 * DigestBytes + 1];
    hexOf(digest, DigestBytes, hex);
    return hex;
}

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
    macHex(key, signedText(method, target, time, nonce, challenge, body, length), out);
}

bool signatureMatches(const uint8_t* key, const char* signature, const char* method, const char* target,
                      const char* time, const char* nonce, const char* challenge, const char* body, int length) {
    return macMatches(key, signature, signedText(method, target, time, nonce, challenge, body, length));
}

void signAnswer(const uint8_t* key, const char* nonce, int status, const char* body, int length,
                char out[2 * DigestBytes + 1]) {
    macHex(key, answerText(nonce, status, body, length), out);
}

bool answerSignatureMatches(const uint8_t* key, const char* signature, const char* nonce, int status,
                            const char* body, int length) {
    return macMatches(key, signature, answerText(nonce, status, body, length));
}

bool freshNonce(char out[2 * NonceBytes + 1]) {
    uint8_t nonce[NonceBytes];
    if (!randomBytes(nonce, sizeof nonce)) {
        out[0] = '\0';
        return false;
    }
    hexOf(nonce, sizeof nonce, out);
    return true;
}

std::string tailDigest(const char* bytes, int length) {
    int n = length < 64 ? length : 64;
    return digestHex(bytes + length - n, static_cast<size_t>(n));
}

void tableSealKey(const uint8_t* secret, uint8_t out[StationKeyBytes]) {
    static const char label[] = "lapboard station table";
    hmacSha256(secret, StationKeyBytes, reinterpret_cast<const uint8_t*>(label), sizeof label - 1, out);
}

std::string sealStationTable(const StationKeys& keys, const uint8_t* secret, const std::string& held) {
    static char text[TableTextBytes];
    int length = formatStationKeys(keys, text, sizeof text);
    if (length < 0 || digestHex(text, static_cast<size_t>(length)) == held) {
        wipeBytes(text, sizeof text);
        return std::string();
    }
    uint8_t sealKey[StationKeyBytes];
    tableSealKey(secret, sealKey);
    static uint8_t sealed[sizeof text + SealOverheadBytes];
    bool ok = sealText(sealKey, reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length), sealed);
    wipeBytes(sealKey, sizeof sealKey);
    wipeBytes(text, sizeof text);
    if (!ok) return std::string();
    size_t n = static_cast<size_t>(length) + SealOverheadBytes;
    std::string hex(2 * n + 1, '\0');
    hexOf(sealed, n, &hex[0]);
    hex.resize(2 * n);
    return hex;
}

bool openStationTable(const std::string& sealedHex, const uint8_t* secret, StationKeys& keys, std::string& digest) {
    static uint8_t sealed[TableTextBytes + SealOverheadBytes];
    size_t n = sealedHex.size() / 2;
    if (n <= static_cast<size_t>(SealOverheadBytes) || n > sizeof sealed ||
        !bytesOfHex(sealedHex.c_str(), sealedHex.size(), sealed, n))
        return false;
    uint8_t key[StationKeyBytes];
    tableSealKey(secret, key);
    static char text[sizeof sealed];
    int length = static_cast<int>(n) - SealOverheadBytes;
    bool opened = openSealedText(key, sealed, n, reinterpret_cast<uint8_t*>(text));
    wipeBytes(key, sizeof key);
    char problem[200];
    bool read = opened && parseStationKeys(text, length, keys, problem, sizeof problem);
    if (read) digest = digestHex(text, static_cast<size_t>(length));
    wipeBytes(text, sizeof text);
    return read;
}
