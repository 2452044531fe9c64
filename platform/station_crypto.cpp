// The stations' cryptography, on libsodium.
#include "platform/station_crypto.h"

#include <sodium.h>

// Wraps libsodium's SHA-256, HMAC and Ed25519 calls over buffers the caller owns. Hashing, key
// making, signing and verifying pass through startCrypto() first, so callers need no set-up order;
// comparing, hex and wiping do not. keyPairOfSeed() turns a seed into the secret key signText()
// takes and the public key signatureVerifies() checks against. The start result is the only state
// kept between calls.
bool startCrypto() {
    // Negative means not started: a failed start leaves -1 here, so the next call tries again.
    static int started = -2;
    if (started < 0) started = sodium_init();  // 0 the first time, 1 after
    return started >= 0;
}

void sha256(const uint8_t* text, size_t length, uint8_t out[DigestBytes]) {
    startCrypto();
    crypto_hash_sha256(out, text, length);
}

void hmacSha256(const uint8_t key[PhoneSecretBytes], const uint8_t* text, size_t length, uint8_t out[DigestBytes]) {
    static_assert(PhoneSecretBytes == crypto_auth_hmacsha256_KEYBYTES, "a phone's secret is an HMAC key whole");
    startCrypto();
    crypto_auth_hmacsha256(out, text, length, key);
}

bool sameBytes(const uint8_t* a, const uint8_t* b, size_t length) { return sodium_memcmp(a, b, length) == 0; }

bool keyPairOfSeed(const uint8_t seed[StationKeyBytes], uint8_t publicKey[StationKeyBytes],
                   uint8_t secretKey[SigningKeyBytes]) {
    static_assert(crypto_sign_SEEDBYTES == StationKeyBytes && crypto_sign_PUBLICKEYBYTES == StationKeyBytes,
                  "a station's seed and public key");
    static_assert(crypto_sign_SECRETKEYBYTES == SigningKeyBytes && crypto_sign_BYTES == SignatureBytes,
                  "Ed25519's secret key and signature");
    if (!startCrypto()) return false;
    return crypto_sign_seed_keypair(publicKey, secretKey, seed) == 0;
}

void signText(const uint8_t secretKey[SigningKeyBytes], const uint8_t* text, size_t length,
              uint8_t out[SignatureBytes]) {
    startCrypto();
    // No length is asked back, since a detached Ed25519 signature is always SignatureBytes long.
    crypto_sign_detached(out, nullptr, text, length, secretKey);
}

bool signatureVerifies(const uint8_t publicKey[StationKeyBytes], const uint8_t signature[SignatureBytes],
                       const uint8_t* text, size_t length) {
    if (!startCrypto()) return false;
    return crypto_sign_verify_detached(signature, text, length, publicKey) == 0;
}

void hexOf(const uint8_t* bytes, size_t length, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * length] = '\0';
}

// On a bad digit `out` already holds the bytes decoded before it, so use it only after true.
bool bytesOfHex(const char* text, size_t textLength, uint8_t* out, size_t length) {
    if (textLength != 2 * length) return false;
    for (size_t i = 0; i < textLength; i++) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) return false;
        // The even digit overwrites the old byte and the odd one fills its low half: "4f" gives
        // 64, then 64 | 15 = 79.
        if (i % 2 == 0)
            out[i / 2] = static_cast<uint8_t>(v << 4);
        else
            out[i / 2] = static_cast<uint8_t>(out[i / 2] | v);
    }
    return true;
}

// A plain memset before a buffer's end of life may be optimised away; sodium_memzero is not.
void wipeBytes(void* bytes, size_t length) { sodium_memzero(bytes, length); }
