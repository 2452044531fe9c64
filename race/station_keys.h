// The counting stations paired with a race: the file "kavrol.stations" with
// each station's name and secret, and the pairing code that carries one
// station's secret to its laptop.
//
// File format, one line a station, LF-ended:
//   NAME <TAB> SECRET <TAB> ADDED
// NAME 1 to 16 bytes of A-Z a-z 0-9 _ -; SECRET 64 lowercase hex digits (32
// bytes); ADDED the instant it was added, ISO 8601 UTC with milliseconds as
// in the journal. The file holds secrets: it is written with mode 0600 and a
// file that others may read is refused.
//
// Pairing code: NAME ":" and the secret in base32 (RFC 4648 alphabet A-Z 2-7,
// no padding: 52 letters, the last 4 bits zero) in groups of 4 joined by "-":
//   Jury:ABCD-EFGH-...-WXYZ
//
// No function here writes a secret into a message. Tables and buffers that
// held a secret are wiped (wipeBytes) when done with.
#pragma once

#include <cstdint>

#include "platform/station_crypto.h"
#include "race/journal.h"

constexpr const char* StationKeysFileName = "kavrol.stations";
constexpr int MaxStations = 8;
// MaxStationNameLength comes from race/journal.h, which the journal shares.
constexpr int PairingCodeLetters = 52;
// NAME, ":", 13 groups of 4 letters with 12 dashes, NUL.
constexpr int PairingCodeCapacity = MaxStationNameLength + 1 + PairingCodeLetters + 12 + 1;

struct StationKey {
    char name[MaxStationNameLength + 1];
    uint8_t secret[StationKeyBytes];
    int64_t addedMillis;  // milliseconds since 1970-01-01T00:00:00Z
};

// The paired stations in the order they were added.
struct StationKeys {
    StationKey stations[MaxStations];
    int count;
};

// True for a name of 1 to 16 bytes of A-Z a-z 0-9 _ -.
bool validStationName(const char* name);

// Reads the file at `path` into `keys`. A missing file is an empty table.
// False, with `problem` (capacity `capacity`, Dutch, without the file's name
// and never with a secret) saying why, for a malformed line (by its number),
// a file others may read or write, a link, anything but a regular file, a
// read error. On false `keys` is empty.
bool loadStationKeys(const char* path, StationKeys& keys, char* problem, int capacity);

// Writes the table to `path`: a new file of mode 0600 beside it, flushed,
// renamed over it, and the directory flushed, so that the path holds the old
// table or the new one whole, also after a power cut. On failure the path
// keeps what it held and no temporary is left. True on success.
bool saveStationKeys(const char* path, const StationKeys& keys);

// The table as the file's text, into `out`; the length, or -1 when it does
// not fit. For handing the table on sealed; wipe `out` after use.
int formatStationKeys(const StationKeys& keys, char* out, int capacity);
// The reverse, with the checks and messages of loadStationKeys().
bool parseStationKeys(const char* text, int length, StationKeys& keys, char* problem, int capacity);

// The station of that name, or nullptr.
const StationKey* findStationKey(const StationKeys& keys, const char* name);

enum class StationChange { Done, BadName, Exists, Full, Unknown };

// Adds a station; refuses a bad name, a name already paired, a ninth station.
StationChange addStationKey(StationKeys& keys, const char* name, const uint8_t secret[StationKeyBytes],
                            int64_t addedMillis);
// Removes a station; its slot is wiped. Unknown when it is not paired.
StationChange removeStationKey(StationKeys& keys, const char* name);

// Wipes every secret and empties the table.
void wipeStationKeys(StationKeys& keys);

// The pairing code of a station into `out`.
void formatPairingCode(const char* name, const uint8_t secret[StationKeyBytes], char out[PairingCodeCapacity]);

// Reads a pairing code as typed or scanned: lower case letters, missing or
// extra dashes and spaces, blanks around it and around the ":" are taken.
// Anything else is refused with `problem` (Dutch, no part of the secret in
// it); `secret` is then wiped.
bool parsePairingCode(const char* text, char name[MaxStationNameLength + 1], uint8_t secret[StationKeyBytes],
                      char* problem, int capacity);
