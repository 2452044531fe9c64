// The cryptography of the counting stations, from libsodium: random bytes,
// HMAC-SHA-256 and SHA-256, a comparison that takes the same time whatever
// differs, and a sealed box (XSalsa20-Poly1305) for texts that must not
// travel in the clear.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int DigestBytes = 32;     // HMAC-SHA-256 and SHA-256
constexpr int StationKeyBytes = 32; // a station's secret
constexpr int SealOverheadBytes = 24 + 16;  // the nonce and the tag a sealed text adds

// Starts the library; false when it cannot (no source of randomness).
// Every function below calls it first; calling it again is cheap.
bool startCrypto();

// `count` random bytes from the system's source. False when there is none.
// In platform_random (platform/station_random.cpp), which a program links
// with platform_crypto; tests may link fake_random instead.
bool randomBytes(uint8_t* out, size_t count);

// HMAC-SHA-256 of `text` under `key`.
void hmacSha256(const uint8_t* key, size_t keyLength, const uint8_t* text, size_t textLength,
                uint8_t out[DigestBytes]);
// SHA-256 of `text`.
void sha256(const uint8_t* text, size_t length, uint8_t out[DigestBytes]);

// True when both hold the same `length` bytes; its time does not depend on
// where they differ.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t length);

// `text` sealed under `key` (StationKeyBytes) into `out`, which holds
// length + SealOverheadBytes bytes: a fresh random nonce, then the
// authenticated cipher text.
bool sealText(const uint8_t* key, const uint8_t* text, size_t length, uint8_t* out);
// The reverse: false when `sealed` was not made under `key` or was changed.
// `out` holds length - SealOverheadBytes bytes.
bool openSealedText(const uint8_t* key, const uint8_t* sealed, size_t length, uint8_t* out);

// Lowercase hex of `length` bytes into `out` (2 * length + 1 bytes, NUL-terminated).
void hexOf(const uint8_t* bytes, size_t length, char* out);
// The reverse; false unless `text` is exactly 2 * length hex digits.
bool bytesOfHex(const char* text, size_t textLength, uint8_t* out, size_t length);

// Overwrites `length` bytes so that no copy of a secret lingers.
void wipeBytes(void* bytes, size_t length);
