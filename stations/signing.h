// The stations' signatures, digests and the sealed table of stations.
//
// A request's signature is HMAC-SHA-256 under the station's secret over the
// method, the target, the station's timestamp, a fresh nonce, the board's
// challenge and the body's SHA-256 (signedText). The board signs its answer
// under the same secret over the request's nonce, the status and the body,
// so that a station takes journal bytes and verdicts from its board alone.
// The secret itself never travels; the messages that carry all this are in
// stations/messages.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/station_crypto.h"
#include "race/station_keys.h"
#include "stations/messages.h"

// The text a request's signature covers.
std::string signedText(const char* method, const char* target, const char* time, const char* nonce,
                       const char* challenge, const char* body, int length);

// The request's signature under `key` (StationKeyBytes), as 64 hex digits
// and a NUL into `out`.
void signRequest(const uint8_t* key, const char* method, const char* target, const char* time, const char* nonce,
                 const char* challenge, const char* body, int length, char out[2 * DigestBytes + 1]);

// True when `signature` (hex, as sent) is the request's under `key`; the
// comparison takes the same time wherever it differs.
bool signatureMatches(const uint8_t* key, const char* signature, const char* method, const char* target,
                      const char* time, const char* nonce, const char* challenge, const char* body, int length);

// The answer's signature, and its check, over the request's nonce.
void signAnswer(const uint8_t* key, const char* nonce, int status, const char* body, int length,
                char out[2 * DigestBytes + 1]);
bool answerSignatureMatches(const uint8_t* key, const char* signature, const char* nonce, int status,
                            const char* body, int length);

// A fresh random nonce as hex. False, with no nonce, when the system has no
// source of randomness: a request is then not sent at all.
bool freshNonce(char out[2 * NonceBytes + 1]);

// Hex SHA-256 of the last min(64, length) bytes of `bytes`: the tail a
// station reports of its replica.
std::string tailDigest(const char* bytes, int length);

// Lowercase hex SHA-256 of the bytes.
std::string digestHex(const char* bytes, size_t length);

// The key the board seals its station table under for one station (derived
// from that station's secret, never the secret itself).
void tableSealKey(const uint8_t* secret, uint8_t out[StationKeyBytes]);

// The board's table of stations for one station's takeover, as hex, sealed
// under a key derived from that station's `secret`; "" when the station
// already holds the table of digest `held`, or it cannot be sealed.
std::string sealStationTable(const StationKeys& keys, const uint8_t* secret, const std::string& held);

// The reverse, at the station: true with the table in `keys` and its digest
// when `sealedHex` opens under `secret` and reads as a table. The caller
// wipes `keys` (wipeStationKeys) when done with it.
bool openStationTable(const std::string& sealedHex, const uint8_t* secret, StationKeys& keys, std::string& digest);
