// The stations' cryptography, on libsodium.
#include "platform/station_crypto.h"

#include <sodium.h>

bool startCrypto() {
    static int started = -2;
    if (started < 0) started = sodium_init();  // 0 the first time, 1 after
    return started >= 0;
}

void hmacSha256(const uint8_t* key, size_t keyLength, const uint8_t* text, size_t textLength,
                uint8_t out[DigestBytes]) {
    startCrypto();
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key, keyLength);
    crypto_auth_hmacsha256_update(&state, text, textLength);
    crypto_auth_hmacsha256_final(&state, out);
    sodium_memzero(&state, sizeof state);
}

void sha256(const uint8_t* text, size_t length, uint8_t out[DigestBytes]) {
    startCrypto();
    crypto_hash_sha256(out, text, length);
}

bool sameBytes(const uint8_t* a, const uint8_t* b, size_t length) { return sodium_memcmp(a, b, length) == 0; }

bool sealText(const uint8_t* key, const uint8_t* text, size_t length, uint8_t* out) {
    static_assert(crypto_secretbox_KEYBYTES == StationKeyBytes, "a station's key is a secretbox key");
    static_assert(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES == SealOverheadBytes, "the seal's overhead");
    if (!startCrypto()) return false;
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    return crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, text, length, out, key) == 0;
}

bool openSealedText(const uint8_t* key, const uint8_t* sealed, size_t length, uint8_t* out) {
    if (length < static_cast<size_t>(SealOverheadBytes) || !startCrypto()) return false;
    return crypto_secretbox_open_easy(out, sealed + crypto_secretbox_NONCEBYTES, length - crypto_secretbox_NONCEBYTES,
                                      sealed, key) == 0;
}

void hexOf(const uint8_t* bytes, size_t length, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * length] = '\0';
}

bool bytesOfHex(const char* text, size_t textLength, uint8_t* out, size_t length) {
    if (textLength != 2 * length) return false;
    for (size_t i = 0; i < textLength; i++) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) return false;
        if (i % 2 == 0)
            out[i / 2] = static_cast<uint8_t>(v << 4);
        else
            out[i / 2] = static_cast<uint8_t>(out[i / 2] | v);
    }
    return true;
}

void wipeBytes(void* bytes, size_t length) { sodium_memzero(bytes, length); }
