// The cryptography of the counting stations, from libsodium: random bytes,
// SHA-256, HMAC-SHA-256, Ed25519 signatures, and a comparison that takes the same time
// whatever differs.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int DigestBytes = 32;      // SHA-256
constexpr int StationKeyBytes = 32;  // a public key, and the seed its secret key is made of
constexpr int SigningKeyBytes = 64;  // a secret key as signing takes it (seed and public key)
constexpr int SignatureBytes = 64;   // an Ed25519 signature

// Starts the library; false when it cannot (no source of randomness).
// Every function below calls it first; calling it again is cheap.
bool startCrypto();

// `count` random bytes from the system's source. False when there is none.
// In platform_random (platform/station_random.cpp), which a program links
// with platform_crypto; tests may link fake_random instead.
bool randomBytes(uint8_t* out, size_t count);

// SHA-256 of `text`.
void sha256(const uint8_t* text, size_t length, uint8_t out[DigestBytes]);

// The Ed25519 key pair made of `seed`: the public key, and the secret key
// that signText() takes. False when the library cannot start; the caller
// wipes `secretKey` when done with it.
bool keyPairOfSeed(const uint8_t seed[StationKeyBytes], uint8_t publicKey[StationKeyBytes],
                   uint8_t secretKey[SigningKeyBytes]);

// The Ed25519 signature of `text` under `secretKey`.
void signText(const uint8_t secretKey[SigningKeyBytes], const uint8_t* text, size_t length,
              uint8_t out[SignatureBytes]);

// True when `signature` is the signature of `text` under `publicKey`.
bool signatureVerifies(const uint8_t publicKey[StationKeyBytes], const uint8_t signature[SignatureBytes],
                       const uint8_t* text, size_t length);

// HMAC-SHA-256 of `text` under `key` (PhoneSecretBytes): how a phone, which
// has no Ed25519 of its own in a page served over plain HTTP, signs.
constexpr int PhoneSecretBytes = 32;
void hmacSha256(const uint8_t key[PhoneSecretBytes], const uint8_t* text, size_t length, uint8_t out[DigestBytes]);

// True when both hold the same `length` bytes; its time does not depend on
// where they differ.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t length);

// Lowercase hex of `length` bytes into `out` (2 * length + 1 bytes, NUL-terminated).
void hexOf(const uint8_t* bytes, size_t length, char* out);
// The reverse; false unless `text` is exactly 2 * length hex digits.
bool bytesOfHex(const char* text, size_t textLength, uint8_t* out, size_t length);

// Overwrites `length` bytes so that no copy of a secret lingers.
void wipeBytes(void* bytes, size_t length);
