// The stations' signatures, and the link lines the operator sees.
//
// A signature is HMAC-SHA-256 under the station's secret over the method,
// the target, the station's timestamp, a fresh nonce, the board's challenge
// and the body's SHA-256 (signedText). The secret itself never travels.
// The messages and their fields are in stations/messages.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform_console.h"
#include "platform/station_crypto.h"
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

// The board signs its answer to a signed request under the same secret,
// over the request's nonce, the status and the body, so that a station takes
// journal bytes and verdicts from its board alone.
void signAnswer(const uint8_t* key, const char* nonce, int status, const char* body, int length,
                char out[2 * DigestBytes + 1]);
bool answerSignatureMatches(const uint8_t* key, const char* signature, const char* nonce, int status,
                            const char* body, int length);

// Hex SHA-256 of the last min(64, length) bytes before `end` in `bytes`: the
// tail a station reports of its replica.
std::string tailDigest(const char* bytes, int length);

// The key the board seals its station table under for one station (derived
// from that station's secret, never the secret itself).
void tableSealKey(const uint8_t* secret, uint8_t out[StationKeyBytes]);

// Lowercase hex SHA-256 of the bytes.
std::string digestHex(const char* bytes, size_t length);

// A contact this recent counts as a link that stands.
constexpr int64_t ConnectedMillis = 8000;

// The state a link line shows: "niet verbonden" (never a contact),
// "verbonden" (one within ConnectedMillis, or a request held open), or
// "12 s stil"; `lastContact` and `now` on the monotonic clock, 0 for none.
void formatLinkState(char out[32], int64_t lastContact, bool held, int64_t now);

// A link line, "station Jury: 12 s stil / 3 in wachtrij" (no queue part
// for 0), shortened to the operator's 40 characters where a long name needs
// it: the word "station" goes first, then "in wachtrij" becomes "wacht".
void formatLinkLine(char out[FeedbackLength + 1], const char* name, const char* state, int queue);

// The link lines into the picture; a change marks its feedback changed, so
// that a front end redraws a line that changed with the clock alone.
void putLinkLines(ConsolePicture& picture, const char lines[LinkLines][FeedbackLength + 1]);
