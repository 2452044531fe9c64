// kavrol.stations and the pairing code.
#include "race/station_keys.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_files.h"
#include "race/journal.h"

namespace {

// Keeps the table of station names and secrets, moves it to and from a text file with one
// tab-separated line per station, and turns a single entry into a pairing code and back. Loading
// reads the file into one buffer, which parseStationKeys cuts into lines for parseLine; saving
// formats the table and puts it in place by renaming a temporary. Both parsers are all or nothing:
// a refusal leaves the output wiped and the reason in `problem`. Text buffers that held secrets
// are wiped before the functions return.
constexpr char Base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// A line: the longest name, the hex secret, the instant and two tabs and LF.
constexpr int MaxLineLength = MaxStationNameLength + 1 + 2 * StationKeyBytes + 1 + 24 + 1;
// Room for the whole table and a few blank lines; a longer file is no table of ours.
constexpr int MaxFileBytes = 4096;
// The length of an instant such as 2026-12-20T19:00:12.345Z, without the NUL.
constexpr int InstantLength = 24;

// CR and LF count too, so a pairing code broken over several lines still reads.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The journal's rule for a station's name.
bool validName(const char* name, int length) { return validStationName(name, length); }

// Cuts the text to the caller's buffer; with a capacity of 0 nothing is written.
void say(char* problem, int capacity, const char* text) {
    if (capacity > 0) std::snprintf(problem, static_cast<size_t>(capacity), "%s", text);
}

// `length` is the end of the whole text, not a count from `from`: in "a\tb\tc" a search from 2
// with length 5 gives 3.
int indexOf(const char* text, int from, int length, char c) {
    for (int i = from; i < length; i++)
        if (text[i] == c) return i;
    return -1;
}

// One line of the file into the table; false with the problem set.
bool parseLine(const char* line, int length, int lineNumber, StationKeys& keys, char* problem, int capacity) {
    char why[160];
    int firstTab = indexOf(line, 0, length, '\t');
    int secondTab = firstTab < 0 ? -1 : indexOf(line, firstTab + 1, length, '\t');
    // Exactly two tabs are accepted; without a first one, secondTab is already -1 and this branch
    // takes the line.
    if (secondTab < 0 || indexOf(line, secondTab + 1, length, '\t') >= 0) {
        std::snprintf(why, sizeof why, "regel %d: verwacht naam, sleutel en tijdstip, gescheiden door een tab",
                      lineNumber);
    } else if (!validName(line, firstTab)) {
        std::snprintf(why, sizeof why, "regel %d: de naam is geen stationsnaam (1 tot 16 tekens A-Z a-z 0-9 _ -)",
                      lineNumber);
    } else if (keys.count >= MaxStations) {
        std::snprintf(why, sizeof why, "regel %d: meer dan %d stations", lineNumber, MaxStations);
    } else {
        // The slot just past the used ones is filled while `count` still leaves it out, so the
        // duplicate search below compares only with earlier lines and never with this one.
        StationKey& key = keys.stations[keys.count];
        std::memcpy(key.name, line, static_cast<size_t>(firstTab));
        key.name[firstTab] = '\0';
        const char* instant = line + secondTab + 1;
        int instantLength = length - secondTab - 1;
        if (findStationKey(keys, key.name) != nullptr) {
            std::snprintf(why, sizeof why, "regel %d: station %s staat er al eerder in", lineNumber, key.name);
        } else if (!bytesOfHex(line + firstTab + 1, static_cast<size_t>(secondTab - firstTab - 1), key.secret,
                               StationKeyBytes)) {
            std::snprintf(why, sizeof why, "regel %d: de sleutel van %s is geen 64 hexcijfers", lineNumber, key.name);
        } else if (instantLength != InstantLength || !parseInstant(instant, instantLength, key.addedMillis)) {
            std::snprintf(why, sizeof why,
                          "regel %d: het tijdstip van %s is geen tijd als 2026-12-20T19:00:12.345Z", lineNumber,
                          key.name);
        } else {
            // Only here, after every check, does the slot become part of the table.
            keys.count++;
            return true;
        }
        // A refused line may already have left its name and secret in the slot, which `count` does
        // not cover.
        wipeBytes(&key, sizeof key);
    }
    say(problem, capacity, why);
    return false;
}

// Writes the text to a new private file `temporary` and flushes it.
bool writePrivateFile(const char* temporary, const char* text, int length) {
    int file = fileCreatePrivate(temporary);
    if (file < 0) return false;
    bool ok = fileWriteAll(file, text, length) && fileSync(file);
    // fileClose() stands first so that the file is closed after a failed write as well, and a
    // failing close also makes the result false.
    return fileClose(file) && ok;
}

}  // namespace

// The length is compared as size_t before it is narrowed to int.
bool validStationName(const char* name) {
    size_t length = std::strlen(name);
    return length <= MaxStationNameLength && validName(name, static_cast<int>(length));
}

// parseStationKeys() and loadStationKeys() rely on `count` being 0 afterwards.
void wipeStationKeys(StationKeys& keys) { wipeBytes(&keys, sizeof keys); }

// The result points into `keys`: a later removal shifts the entries, after which it may show
// another station or a wiped slot. Names are compared case-sensitively.
const StationKey* findStationKey(const StationKeys& keys, const char* name) {
    for (int i = 0; i < keys.count; i++)
        if (std::strcmp(keys.stations[i].name, name) == 0) return &keys.stations[i];
    return nullptr;
}

// Changes the table only when it returns Done. A known name gives Exists even when the table is
// full, and its old secret stays; a new secret needs a removal first.
StationChange addStationKey(StationKeys& keys, const char* name, const uint8_t secret[StationKeyBytes],
                            int64_t addedMillis) {
    if (!validStationName(name)) return StationChange::BadName;
    if (findStationKey(keys, name) != nullptr) return StationChange::Exists;
    if (keys.count >= MaxStations) return StationChange::Full;
    StationKey& key = keys.stations[keys.count++];
    std::snprintf(key.name, sizeof key.name, "%s", name);
    std::memcpy(key.secret, secret, StationKeyBytes);
    key.addedMillis = addedMillis;
    return StationChange::Done;
}

StationChange removeStationKey(StationKeys& keys, const char* name) {
    for (int i = 0; i < keys.count; i++) {
        if (std::strcmp(keys.stations[i].name, name) != 0) continue;
        // Closes the gap and keeps the order: with four stations, removing index 1 moves 2 to 1
        // and 3 to 2, and slot 3 is left over.
        for (int j = i; j + 1 < keys.count; j++) keys.stations[j] = keys.stations[j + 1];
        keys.count--;
        // `count` is already lowered, so this is the former last slot, which still holds a copy of
        // a secret after the shift.
        wipeBytes(&keys.stations[keys.count], sizeof keys.stations[keys.count]);
        return StationChange::Done;
    }
    return StationChange::Unknown;
}

int formatStationKeys(const StationKeys& keys, char* out, int capacity) {
    int used = 0;
    if (capacity > 0) out[0] = '\0';
    for (int i = 0; i < keys.count; i++) {
        const StationKey& key = keys.stations[i];
        char hex[2 * StationKeyBytes + 1];
        char instant[InstantLength + 1];
        hexOf(key.secret, StationKeyBytes, hex);
        formatInstant(key.addedMillis, instant);
        int n = std::snprintf(out + used, static_cast<size_t>(capacity - used), "%s\t%s\t%s\n", key.name, hex,
                              instant);
        // Wiped before the length check, so that the early return is covered too.
        wipeBytes(hex, sizeof hex);
        // n equal to the room left is also a failure, because the NUL then took the place of the
        // LF.
        if (n < 0 || n >= capacity - used) {
            wipeBytes(out, static_cast<size_t>(capacity));
            return -1;
        }
        used += n;
    }
    return used;
}

bool parseStationKeys(const char* text, int length, StationKeys& keys, char* problem, int capacity) {
    wipeStationKeys(keys);
    int lineNumber = 0;
    for (int start = 0; start < length;) {
        lineNumber++;
        int end = indexOf(text, start, length, '\n');
        // Fixed before `end` and the line length are adjusted: for "ab\r\n" end is 3, next is 4,
        // and the line shrinks from 3 to 2 bytes. A last line without LF runs to the end of the
        // text.
        int next = end < 0 ? length : end + 1;
        if (end < 0) end = length;
        int lineLength = end - start;
        if (lineLength > 0 && text[start + lineLength - 1] == '\r') lineLength--;  // a hand edit on Windows
        // Empty lines are skipped but still counted, so the number in a message matches the line
        // in an editor.
        if (lineLength > 0 && !parseLine(text + start, lineLength, lineNumber, keys, problem, capacity)) {
            wipeStationKeys(keys);
            return false;
        }
        start = next;
    }
    return true;
}

// A file that does not exist is no error: the result is true with an empty table. Every other
// failure to open gives false.
bool loadStationKeys(const char* path, StationKeys& keys, char* problem, int capacity) {
    wipeStationKeys(keys);
    OpenResult why;
    int file = fileOpenRead(path, why);
    if (file < 0) {
        if (why == OpenResult::SymbolicLink) {
            say(problem, capacity, "is een symbolische link; de sleutels horen in een gewoon bestand");
        } else if (why == OpenResult::NotARegularFile) {
            say(problem, capacity, "is geen gewoon bestand");
        } else if (fileNameFree(path)) {
            return true;  // no station paired yet
        } else {
            say(problem, capacity, "kan niet geopend worden");
        }
        return false;
    }
    // Asked of the open file rather than the path, so the answer concerns the very file that is
    // read below.
    if (fileSharedWithOthers(file)) {
        fileClose(file);
        say(problem, capacity,
            "anderen dan de eigenaar mogen het lezen of schrijven, en het bevat de geheime sleutels van de "
            "stations; geweigerd tot het privé is: chmod 600 kavrol.stations");
        return false;
    }
    // Static, so two loads must not run at the same time.
    static char text[MaxFileBytes];
    int length = 0;
    // Keeps why the loop stopped. The byte is read before the length is tested, so a file of
    // exactly MaxFileBytes still meets FileEnd and is accepted, while one byte more leaves a value
    // of 0 or above and counts as too large.
    int c;
    while ((c = fileReadByte(file)) >= 0 && length < MaxFileBytes) text[length++] = static_cast<char>(c);
    fileClose(file);
    bool ok = false;
    if (c == FileReadError)
        say(problem, capacity, "kan niet gelezen worden");
    else if (c != FileEnd)
        say(problem, capacity, "is te groot voor een tabel van stations");
    else
        ok = parseStationKeys(text, length, keys, problem, capacity);
    wipeBytes(text, sizeof text);
    return ok;
}

bool saveStationKeys(const char* path, const StationKeys& keys) {
    // MaxLineLength already includes the LF; the extra byte per line leaves room for the NUL even
    // with a full table.
    static char text[MaxStations * (MaxLineLength + 1)];
    int length = formatStationKeys(keys, text, sizeof text);
    char temporary[4096];
    int n = std::snprintf(temporary, sizeof temporary, "%s.~nw", path);
    // Each step runs only if the ones before it succeeded. A cut-off temporary name would mean
    // another file, hence the check on n; a leftover temporary is removed before the new one is
    // created.
    bool ok = length >= 0 && n > 0 && n < static_cast<int>(sizeof temporary) && fileRemove(temporary);
    ok = ok && writePrivateFile(temporary, text, length);
    if (length > 0) wipeBytes(text, static_cast<size_t>(length));
    // Until this rename succeeds, the file at `path` keeps its former text.
    ok = ok && fileRename(temporary, path);
    if (!ok) {
        fileRemove(temporary);
        return false;
    }
    // False here means that the new table is already in place but the directory's flush failed.
    return syncDirectoryOf(path);
}

void formatPairingCode(const char* name, const uint8_t secret[StationKeyBytes], char out[PairingCodeCapacity]) {
    // The name must be a valid station name, because `used` goes on as an index into `out`.
    int used = std::snprintf(out, PairingCodeCapacity, "%s:", name);
    unsigned buffer = 0;
    int bits = 0, letters = 0;
    // Bytes enter `buffer` at the low end and letters leave from the top of its lowest `bits`
    // bits; older bits above them are masked off. Bytes 255 and 0 give 31 ('7'), then 28 ('4'),
    // then 0 ('A'), with one bit left. The round with i equal to StationKeyBytes supplies only
    // zeros for the last letter.
    for (int i = 0; i <= StationKeyBytes && letters < PairingCodeLetters; ) {
        if (bits < 5) {
            // The last letter takes the bits left over, filled with zeros.
            buffer = (buffer << 8) | (i < StationKeyBytes ? secret[i] : 0);
            bits += 8;
            i++;
        }
        while (bits >= 5 && letters < PairingCodeLetters) {
            // A dash goes before every fifth letter of a run, but none directly after the colon.
            if (letters > 0 && letters % 4 == 0) out[used++] = '-';
            out[used++] = Base32Alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
            letters++;
        }
    }
    out[used] = '\0';
    buffer = 0;
}

bool parsePairingCode(const char* text, char name[MaxStationNameLength + 1], uint8_t secret[StationKeyBytes],
                      char* problem, int capacity) {
    // Stays empty as long as nothing is wrong; the loop and the final result both test it.
    char why[160] = "";
    int length = static_cast<int>(std::strlen(text));
    int colon = indexOf(text, 0, length, ':');
    // Without a colon `to` is -1, so neither trimming loop runs.
    int from = 0, to = colon;
    while (from < to && blank(text[from])) from++;
    while (to > from && blank(text[to - 1])) to--;
    std::memset(secret, 0, StationKeyBytes);
    name[0] = '\0';
    if (colon < 0) {
        std::snprintf(why, sizeof why, "geen \":\" tussen de naam van het station en de letters");
    } else if (to == from) {
        std::snprintf(why, sizeof why, "de naam van het station voor de \":\" ontbreekt");
    } else if (!validName(text + from, to - from)) {
        std::snprintf(why, sizeof why, "de naam voor de \":\" is geen stationsnaam (1 tot 16 tekens A-Z a-z 0-9 _ -)");
    } else {
        std::memcpy(name, text + from, static_cast<size_t>(to - from));
        name[to - from] = '\0';
        unsigned buffer = 0;
        int bits = 0, letters = 0, bytes = 0;
        for (int i = colon + 1; i < length && why[0] == '\0'; i++) {
            char c = text[i];
            // Blanks and dashes are skipped wherever they stand, so the grouping need not be
            // typed.
            if (blank(c) || c == '-') continue;
            int value = -1;
            if (c >= 'a' && c <= 'z') value = c - 'a';
            else if (c >= 'A' && c <= 'Z') value = c - 'A';
            else if (c >= '2' && c <= '7') value = 26 + c - '2';
            if (value < 0) {
                // Unsigned, so that bytes above 127 are reported as 128 to 255 and not as negative
                // numbers.
                unsigned byte = static_cast<unsigned char>(c);
                if (c == '0' || c == '1' || c == '8' || c == '9')
                    std::snprintf(why, sizeof why, "het cijfer %c komt in een koppelcode niet voor (alleen 2 tot 7)%s",
                                  c, c == '0' ? "; bedoelt u de letter O?" : c == '1' ? "; bedoelt u de letter I?" : "");
                else if (byte > 32 && byte < 127)
                    std::snprintf(why, sizeof why, "teken \"%c\" hoort niet in een koppelcode (alleen A-Z, 2-7 en -)", c);
                else
                    std::snprintf(why, sizeof why, "byte %u hoort niet in een koppelcode (alleen A-Z, 2-7 en -)", byte);
            } else if (++letters > PairingCodeLetters) {
                std::snprintf(why, sizeof why, "te lang: meer dan %d letters na de \":\"", PairingCodeLetters);
            } else {
                // At most 7 bits wait here before 5 more arrive, so 12 bits hold everything still
                // needed. '7' and '4' give 31 and 28, together 1020 in 10 bits; shifted right by 2
                // that is byte 255, and 2 bits wait.
                buffer = ((buffer << 5) | static_cast<unsigned>(value)) & 0xfff;
                bits += 5;
                if (bits >= 8) {
                    secret[bytes++] = static_cast<uint8_t>(buffer >> (bits - 8));
                    bits -= 8;
                }
            }
        }
        // The bits left after the last whole byte must be the zeros that formatPairingCode()
        // filled in. For 32 bytes, 52 letters carry 260 bits and 4 are left over, so the last
        // letter can only be A or Q.
        if (why[0] == '\0' && letters < PairingCodeLetters)
            std::snprintf(why, sizeof why, "te kort: %d van de %d letters na de \":\"", letters, PairingCodeLetters);
        else if (why[0] == '\0' && (buffer & ((1u << bits) - 1)) != 0)
            std::snprintf(why, sizeof why, "de laatste letter klopt niet (een tikfout?)");
        buffer = 0;
    }
    if (why[0] == '\0') return true;
    // Bytes decoded before the error was found are already in the caller's array.
    wipeBytes(secret, StationKeyBytes);
    name[0] = '\0';
    say(problem, capacity, why);
    return false;
}
