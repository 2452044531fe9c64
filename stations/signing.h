// The stations' signatures and digests, and the key a station trusts for its
// board.
//
// Every station's signature is Ed25519 (a phone's is an HMAC, below). A request's is made with the station's own
// secret key over the method, the target, the station's timestamp, a fresh
// nonce, the board's challenge and the body's SHA-256 (signedText); the
// board checks it against the station's public key in kavrol.stations. The
// board signs its answer with its own secret key over who signs (its name
// as a station after a takeover, "" for the race's board), the request's
// nonce, the status and the body, so that a station takes journal bytes and
// verdicts from its board alone. No secret key travels, and no station
// holds another's; the messages that carry all this are in
// stations/messages.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/station_crypto.h"
#include "race/station_keys.h"
#include "stations/messages.h"

constexpr int SignatureHexLength = 2 * SignatureBytes;

// The text a request's signature covers.
std::string signedText(const char* method, const char* target, const char* time, const char* nonce,
                       const char* challenge, const char* body, int length);

// The request's signature with `secretKey` (SigningKeyBytes), as hex and a
// NUL into `out`.
void signRequest(const uint8_t* secretKey, const char* method, const char* target, const char* time,
                 const char* nonce, const char* challenge, const char* body, int length,
                 char out[SignatureHexLength + 1]);

// True when `signature` (hex, as sent) is the request's under `publicKey`.
bool signatureMatches(const uint8_t* publicKey, const char* signature, const char* method, const char* target,
                      const char* time, const char* nonce, const char* challenge, const char* body, int length);

// The answer's signature by `signer` ("" for the race's board), and its
// check, over the request's nonce.
void signAnswer(const uint8_t* secretKey, const char* signer, const char* nonce, int status, const char* body,
                int length, char out[SignatureHexLength + 1]);
bool answerSignatureMatches(const uint8_t* publicKey, const char* signature, const char* signer, const char* nonce,
                            int status, const char* body, int length);

// A phone's signatures: HMAC-SHA-256 with the secret it shares with the
// board alone (kavrol.phones), over the same texts as a station's request
// and the board's answer (the signer always "": a phone never takes over).
// As hex, 64 digits.
constexpr int PhoneSignatureHexLength = 2 * DigestBytes;
void phoneSignRequest(const uint8_t secret[PhoneSecretBytes], const char* method, const char* target, const char* time,
                      const char* nonce, const char* challenge, const char* body, int length,
                      char out[PhoneSignatureHexLength + 1]);
// Compared in a time that does not depend on where it differs.
bool phoneSignatureMatches(const uint8_t secret[PhoneSecretBytes], const char* signature, const char* method,
                           const char* target, const char* time, const char* nonce, const char* challenge,
                           const char* body, int length);
void phoneSignAnswer(const uint8_t secret[PhoneSecretBytes], const char* nonce, int status, const char* body,
                     int length, char out[PhoneSignatureHexLength + 1]);
bool phoneAnswerSignatureMatches(const uint8_t secret[PhoneSecretBytes], const char* signature, const char* nonce,
                                 int status, const char* body, int length);

// The public key a station named `self` trusts for a board whose answer
// says it is signed by `signer`: "" the race's board, or the station of that
// name that took over (never `self`). From the table the station keeps
// (`kept`, nullptr before it keeps one); before that, from the table the
// answer brings (`brought`), and only when that key's pin is `pin`, the one
// the station was paired with. nullptr when no key is trusted: the answer
// is then not taken. The takeover's rules narrow which station may sign as
// the board here, and nowhere else.
const uint8_t* trustedBoardKey(const StationKeys* kept, const StationKeys* brought, const uint8_t pin[BoardPinBytes],
                               const char* signer, const char* self);

// A fresh random nonce as hex. False, with no nonce, when the system has no
// source of randomness: a request is then not sent at all.
bool freshNonce(char out[2 * NonceBytes + 1]);

// Hex SHA-256 of the last min(64, length) bytes of `bytes`: the tail a
// station reports of its replica.
std::string tailDigest(const char* bytes, int length);

// Lowercase hex SHA-256 of the bytes.
std::string digestHex(const char* bytes, size_t length);
