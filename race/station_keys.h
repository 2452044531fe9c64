// The counting stations paired with a race: the file "kavrol.stations" with
// the public keys of the race's board and of each station, the file
// "kavrol.key" with the one secret key of this directory, and the pairing
// code that carries a station's secret to its laptop.
//
// kavrol.stations, LF-ended lines, the first of them the form's mark:
//   kavrol.stations 2
//   board <TAB> PUBLIC <TAB> ADDED
//   station <TAB> NAME <TAB> PUBLIC <TAB> ADDED
// PUBLIC an Ed25519 public key as 64 lowercase hex digits; NAME 1 to 16
// bytes of A-Z a-z 0-9 _ -; ADDED the instant it was added, ISO 8601 UTC
// with milliseconds as in the journal. At most one board line. The table
// holds no secret, but it says who may count: it is written with mode 0600
// and a file that others may read or write is refused. A file of the
// earlier form (NAME, a secret, ADDED; no mark) is refused as such, never
// read as public keys.
//
// kavrol.key, one line, mode 0600, refused when others may read it:
//   board <TAB> SEED                           in the race's directory
//   station <TAB> NAME <TAB> SEED <TAB> PIN    in a station's
// SEED the 32 bytes the secret key is made of, PIN the digest of the public
// key of the board the station was paired with (boardPinOf), both as hex. A
// station that takes over signs as the board with its own kavrol.key.
//
// Pairing code: NAME ":" and the station's seed followed by its pin, in
// base32 (RFC 4648 alphabet A-Z 2-7, no padding: 76 letters, the last 4
// bits zero) in groups of 4 joined by "-":
//   Noord:ABCD-EFGH-...-WXYZ
//
// kavrol.phones, the phones paired as stations of their own kind: each
// signs with a secret it shares with the board (an HMAC key), since a page
// over plain HTTP has no Ed25519 of its own. So this file holds secrets: it
// is the board's alone, never handed on (a station that takes over counts
// without the phones), mode 0600, refused when others may read it:
//   kavrol.phones 1
//   phone <TAB> NAME <TAB> SECRET <TAB> ADDED
// SECRET 32 bytes as 64 lowercase hex digits; NAME and ADDED as above. A
// phone's name is not a station's too (lapboard-admin sees to that).
//
// No function here writes a secret into a message. Buffers that held a
// secret are wiped (wipeBytes) when done with.
#pragma once

#include <cstdint>

#include "platform/station_crypto.h"
#include "race/journal.h"

constexpr const char* StationKeysFileName = "kavrol.stations";
constexpr const char* OwnKeyFileName = "kavrol.key";
// Seven stations and the main board's keyboard: the eight places whose presses
// the replay tells apart.
constexpr int MaxStations = 7;
// The digest of a board's public key that a pairing code carries: enough
// that no other key can be made to match it, short enough to type.
constexpr int BoardPinBytes = 15;
// MaxStationNameLength comes from race/journal.h, which the journal shares.
constexpr int PairingCodeLetters = ((StationKeyBytes + BoardPinBytes) * 8 + 4) / 5;
// NAME, ":", 19 groups of 4 letters with 18 dashes, NUL.
constexpr int PairingCodeCapacity = MaxStationNameLength + 1 + PairingCodeLetters + PairingCodeLetters / 4 + 1;

struct StationKey {
    char name[MaxStationNameLength + 1];
    uint8_t publicKey[StationKeyBytes];
    int64_t addedMillis;  // milliseconds since 1970-01-01T00:00:00Z
};

// The race's board and the paired stations, in the order they were added.
struct StationKeys {
    bool hasBoard;
    uint8_t boardKey[StationKeyBytes];  // the race's board's public key
    int64_t boardAddedMillis;
    StationKey stations[MaxStations];
    int count;
};

// This directory's secret: the race's board's, or a station's.
struct OwnKey {
    bool station;
    char name[MaxStationNameLength + 1];  // the station's; "" for the board
    uint8_t seed[StationKeyBytes];
    uint8_t pin[BoardPinBytes];           // a station's: its board's, from the pairing code
};

// True for a name of 1 to 16 bytes of A-Z a-z 0-9 _ -.
bool validStationName(const char* name);

// Reads the file at `path` into `keys`. A missing file is an empty table.
// False, with `problem` (capacity `capacity`, Dutch, without the file's name
// and never with a key) saying why, for a malformed line (by its number),
// a file of the earlier form (then `oldForm`, when given, is set: the
// caller may replace the file; the secrets it held are wiped from memory),
// a file others may read or write, a link, anything but a regular file, a
// read error. On false `keys` is empty.
bool loadStationKeys(const char* path, StationKeys& keys, char* problem, int capacity, bool* oldForm = nullptr);

// Writes the table to `path`: a new file of mode 0600 beside it, flushed,
// renamed over it, and the directory flushed, so that the path holds the old
// table or the new one whole, also after a power cut. On failure the path
// keeps what it held and no temporary is left. True on success.
bool saveStationKeys(const char* path, const StationKeys& keys);

// The table as the file's text, into `out`; the length, or -1 when it does
// not fit. What a board hands on to its stations.
int formatStationKeys(const StationKeys& keys, char* out, int capacity);
// The reverse, with the checks and messages of loadStationKeys().
bool parseStationKeys(const char* text, int length, StationKeys& keys, char* problem, int capacity,
                      bool* oldForm = nullptr);

// The station of that name, or nullptr.
const StationKey* findStationKey(const StationKeys& keys, const char* name);

enum class StationChange { Done, BadName, Exists, Full, Unknown };

// Adds a station; refuses a bad name, a name already paired, an eighth station.
StationChange addStationKey(StationKeys& keys, const char* name, const uint8_t publicKey[StationKeyBytes],
                            int64_t addedMillis);
// Removes a station; its slot is wiped. Unknown when it is not paired.
StationChange removeStationKey(StationKeys& keys, const char* name);

// Wipes the table and empties it.
void wipeStationKeys(StationKeys& keys);

enum class OwnKeyFile { Read, Missing, Refused };

// Reads kavrol.key at `path`. Missing when nothing has the name; Refused,
// with `problem` (Dutch, never with the key), for a file others may read
// or write, a link, anything but a regular file, a malformed line or a read
// error. On anything but Read `key` is wiped.
OwnKeyFile loadOwnKey(const char* path, OwnKey& key, char* problem, int capacity);

// Writes kavrol.key as saveStationKeys() writes the table: mode 0600 from
// its creation, whole or not at all. True on success.
bool saveOwnKey(const char* path, const OwnKey& key);

// The public key of `key`. False when the library cannot start.
bool ownPublicKey(const OwnKey& key, uint8_t publicKey[StationKeyBytes]);

// The pin of a board's public key: the first BoardPinBytes of its SHA-256.
void boardPinOf(const uint8_t publicKey[StationKeyBytes], uint8_t pin[BoardPinBytes]);

// The key this directory signs with as a board, and its table: kavrol.key
// read, or, where neither it nor the table names a board or a station yet,
// a new board's key saved to kavrol.key and set as the table's board line,
// added at `nowMillis` (then `tableChanged`: the caller saves the table; so
// too when the table had no board line). The key must be the table's: its
// board line, or, in a directory taken over, the line of the station it is.
// False, with the reason in Dutch in `problem` (naming the file) and `own`
// wiped, when it is missing while the table names a board or stations, is
// not the table's, cannot be read, made or saved, or there is no source of
// randomness.
bool boardSigningKey(StationKeys& keys, OwnKey& own, int64_t nowMillis, bool& tableChanged, char* problem,
                     int capacity);

// The pairing code of a station into `out`: its name, its seed and the pin
// of the board it is to trust.
void formatPairingCode(const char* name, const uint8_t seed[StationKeyBytes], const uint8_t pin[BoardPinBytes],
                       char out[PairingCodeCapacity]);

// Reads a pairing code as typed or scanned: lower case letters, missing or
// extra dashes and spaces, blanks around it and around the ":" are taken.
// Anything else is refused with `problem` (Dutch, no part of the secret in
// it); `seed` and `pin` are then wiped.
bool parsePairingCode(const char* text, char name[MaxStationNameLength + 1], uint8_t seed[StationKeyBytes],
                      uint8_t pin[BoardPinBytes], char* problem, int capacity);

constexpr const char* PhoneKeysFileName = "kavrol.phones";
// The phones paired at once. Each is a station to the board: its nonces,
// clocks and rate, some 55 KB; a phone's press is a station's in the
// journal. Thirty-two cover a hall's captains, jury and volunteers.
constexpr int MaxPhones = 32;

struct PhoneKey {
    char name[MaxStationNameLength + 1];
    uint8_t secret[PhoneSecretBytes];
    int64_t addedMillis;
};

struct PhoneKeys {
    PhoneKey phones[MaxPhones];
    int count;
};

// kavrol.phones as loadStationKeys() reads kavrol.stations: a missing file
// is an empty table; false with `problem` (Dutch, never with a secret) for
// a malformed line, a file others may read or write, a link, anything but a
// regular file. On false `keys` is empty.
bool loadPhoneKeys(const char* path, PhoneKeys& keys, char* problem, int capacity);
// Written as saveStationKeys() writes the table: whole or not at all, 0600.
bool savePhoneKeys(const char* path, const PhoneKeys& keys);
bool parsePhoneKeys(const char* text, int length, PhoneKeys& keys, char* problem, int capacity);
int formatPhoneKeys(const PhoneKeys& keys, char* out, int capacity);
const PhoneKey* findPhoneKey(const PhoneKeys& keys, const char* name);
// Refuses a bad name, a name already paired, a phone beyond MaxPhones.
StationChange addPhoneKey(PhoneKeys& keys, const char* name, const uint8_t secret[PhoneSecretBytes],
                          int64_t addedMillis);
StationChange removePhoneKey(PhoneKeys& keys, const char* name);
void wipePhoneKeys(PhoneKeys& keys);
