// kavrol.stations, kavrol.key and the pairing code.
#include "race/station_keys.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_files.h"
#include "race/journal.h"

namespace {

// Keeps two tables of keys and this machine's own key in private text files, and turns a seed and
// a pin into a code of letters and back. Loading runs through readPrivateText(), which refuses
// links, other non-regular files and files shared with others, and then through a parser that
// leaves its output wiped when it refuses. Saving formats the whole text first and passes it to
// replacePrivateFile(), which renames a finished file into place. boardSigningKey() holds the own
// key against the station table and may add the board to it, in memory only; tableChanged reports
// that. The tables' loaders and savers use static buffers, so one call of each may run at a time.
constexpr char Base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr const char* TableMark = "kavrol.stations 2";
constexpr int PayloadBytes = StationKeyBytes + BoardPinBytes;
// Room for the whole table and a few blank lines; a longer file is no table of ours.
constexpr int MaxFileBytes = 4096;
// The length of an instant written as 2026-12-20T19:00:12.345Z: 10 for the date, 12 for the time
// and one each for T and Z.
constexpr int InstantLength = 24;
constexpr int HexKeyLength = 2 * StationKeyBytes;
// One more than the longest line has. A station line with a fifth field therefore counts 5 and
// fails the test for 4, instead of being taken with its tail ignored.
constexpr int MaxFields = 5;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The journal's rule for a station's name.
bool validName(const char* name, int length) { return validStationName(name, length); }

// The text goes in through "%s", so a percent sign in it is printed as it stands. A text that does
// not fit is cut off, still with its NUL.
void say(char* problem, int capacity, const char* text) {
    if (capacity > 0) std::snprintf(problem, static_cast<size_t>(capacity), "%s", text);
}

int indexOf(const char* text, int from, int length, char c) {
    for (int i = from; i < length; i++)
        if (text[i] == c) return i;
    return -1;
}

// A slice of the caller's line without a NUL of its own, valid only while that line's buffer is
// left alone. is() compares the lengths first, so "boards" or "boa" does not pass for "board".
struct Field {
    const char* text;
    int length;
    bool is(const char* word) const {
        return length == static_cast<int>(std::strlen(word)) && std::memcmp(text, word, static_cast<size_t>(length)) == 0;
    }
};

// The tab-separated fields of a line; their count, MaxFields + 1 for more.
int splitFields(const char* line, int length, Field fields[MaxFields]) {
    // At least one field always comes back, if only an empty one, so callers may look at the first
    // field whatever the count. A tab at the end adds an empty field: "board" followed by a tab
    // gives 2.
    int count = 0;
    for (int start = 0;;) {
        int tab = indexOf(line, start, length, '\t');
        int end = tab < 0 ? length : tab;
        // Tested before the store, because a sixth field would land beyond the array. The first
        // five are filled by then.
        if (count == MaxFields) return MaxFields + 1;
        fields[count++] = {line + start, end - start};
        if (tab < 0) return count;
        start = tab + 1;
    }
}

bool keyOfHex(const Field& field, uint8_t out[StationKeyBytes]) {
    return bytesOfHex(field.text, static_cast<size_t>(field.length), out, StationKeyBytes);
}

bool instantOf(const Field& field, int64_t& millis) {
    // The length is fixed here so that only the form the formatters write is read back, whatever
    // else parseInstant() might take.
    return field.length == InstantLength && parseInstant(field.text, field.length, millis);
}

// A line of the earlier form: a name, 64 hex digits (a station's secret) and
// an instant.
bool oldFormLine(const char* line, int length) {
    Field fields[MaxFields];
    uint8_t secret[StationKeyBytes];
    // The count comes first in the chain because only with 3 fields are the first two certain to
    // be filled. The third field is not looked at, so a damaged instant does not hide that the
    // line is of the earlier form.
    bool old = splitFields(line, length, fields) == 3 && validName(fields[0].text, fields[0].length) &&
               keyOfHex(fields[1], secret);
    // The key was decoded only to see whether it is one; nothing of it may stay on the stack.
    wipeBytes(secret, sizeof secret);
    return old;
}

// One line after the mark into the table; false with the problem set.
bool parseLine(const char* line, int length, int lineNumber, StationKeys& keys, char* problem, int capacity) {
    char why[160];
    // The two accepted lines return from inside the branches. Every other branch fills `why`, so
    // the code after them can report it without a test. A refused board line may already have
    // written its key into `keys`; parseStationKeys() wipes the whole table on false.
    Field f[MaxFields];
    int count = splitFields(line, length, f);
    if (f[0].is("board")) {
        if (count != 3)
            std::snprintf(why, sizeof why, "regel %d: verwacht board, sleutel en tijdstip, gescheiden door een tab",
                          lineNumber);
        else if (keys.hasBoard)
            std::snprintf(why, sizeof why, "regel %d: het bord staat er al eerder in", lineNumber);
        else if (!keyOfHex(f[1], keys.boardKey))
            std::snprintf(why, sizeof why, "regel %d: de sleutel van het bord is geen 64 hexcijfers", lineNumber);
        else if (!instantOf(f[2], keys.boardAddedMillis))
            std::snprintf(why, sizeof why,
                          "regel %d: het tijdstip van het bord is geen tijd als 2026-12-20T19:00:12.345Z", lineNumber);
        else
            return keys.hasBoard = true;
    } else if (!f[0].is("station")) {
        std::snprintf(why, sizeof why, "regel %d: verwacht een regel \"board\" of \"station\"", lineNumber);
    } else if (count != 4) {
        std::snprintf(why, sizeof why,
                      "regel %d: verwacht station, naam, sleutel en tijdstip, gescheiden door een tab", lineNumber);
    } else if (!validName(f[1].text, f[1].length)) {
        std::snprintf(why, sizeof why, "regel %d: de naam is geen stationsnaam (1 tot 16 tekens A-Z a-z 0-9 _ -)",
                      lineNumber);
    } else if (keys.count >= MaxStations) {
        std::snprintf(why, sizeof why, "regel %d: meer dan %d stations", lineNumber, MaxStations);
    } else {
        // The entry is built in the slot just beyond the ones in use. findStationKey() looks only
        // below `count`, so with two stations it compares slots 0 and 1 and never finds the new
        // name in slot 2 itself. Raising `count` comes last, once every field has been read.
        StationKey& key = keys.stations[keys.count];
        std::memcpy(key.name, f[1].text, static_cast<size_t>(f[1].length));
        key.name[f[1].length] = '\0';
        if (findStationKey(keys, key.name) != nullptr) {
            std::snprintf(why, sizeof why, "regel %d: station %s staat er al eerder in", lineNumber, key.name);
        } else if (!keyOfHex(f[2], key.publicKey)) {
            std::snprintf(why, sizeof why, "regel %d: de sleutel van %s is geen 64 hexcijfers", lineNumber, key.name);
        } else if (!instantOf(f[3], key.addedMillis)) {
            std::snprintf(why, sizeof why,
                          "regel %d: het tijdstip van %s is geen tijd als 2026-12-20T19:00:12.345Z", lineNumber,
                          key.name);
        } else {
            keys.count++;
            return true;
        }
        // Clears the half-filled slot. `why` already holds its own copy of the name, so the
        // message outlives the wipe.
        wipeBytes(&key, sizeof key);
    }
    say(problem, capacity, why);
    return false;
}

// Replaces `path` whole with `text`, in a new private file flushed and
// renamed over it, and the directory flushed.
bool replacePrivateFile(const char* path, const char* text, int length) {
    char temporary[4096];
    // The temporary name is the path with a suffix, which puts it in the same directory; a rename
    // cannot replace a file across file systems.
    int n = std::snprintf(temporary, sizeof temporary, "%s.~nw", path);
    // A length of -1 from a formatter that ran out of room ends here as a failed save, with the
    // file at `path` untouched. A path cut off by snprintf is refused too, since it would name
    // some other file.
    bool ok = length >= 0 && n > 0 && n < static_cast<int>(sizeof temporary) && fileRemove(temporary);
    int file = ok ? fileCreatePrivate(temporary) : -1;
    ok = file >= 0;
    if (ok) {
        // The text is flushed before the rename, or a power cut could leave the final name on a
        // file whose contents never reached the disk. The close stands first in its own condition
        // so that the handle is given back after a failed write as well.
        ok = fileWriteAll(file, text, length) && fileSync(file);
        ok = fileClose(file) && ok;
    }
    ok = ok && fileRename(temporary, path);
    if (!ok) {
        fileRemove(temporary);
        return false;
    }
    // False from here differs from the failures above: the new text already stands under `path`,
    // and only its surviving a power cut is uncertain.
    return syncDirectoryOf(path);
}

// Missing is kept apart from Refused because the tables' loaders take an absent file for an empty
// table. `problem` is set for Refused only.
enum class PrivateText { Read, Missing, Refused };

// The whole of a small private file into `text`; `shared` is the problem
// when others may read or write it. The caller wipes `text`.
PrivateText readPrivateText(const char* path, char* text, int capacity, int& length, const char* shared,
                            char* problem, int problemCapacity) {
    length = 0;
    OpenResult why;
    int file = fileOpenRead(path, why);
    if (file < 0) {
        if (why == OpenResult::SymbolicLink) {
            say(problem, problemCapacity, "is een symbolische link; de sleutels horen in een gewoon bestand");
        } else if (why == OpenResult::NotARegularFile) {
            // Only a name that nothing bears counts as Missing. A file that exists but cannot be
            // opened must not pass for an empty table, which the next save would then write over
            // it.
            say(problem, problemCapacity, "is geen gewoon bestand");
        } else if (fileNameFree(path)) {
            return PrivateText::Missing;
        } else {
            say(problem, problemCapacity, "kan niet geopend worden");
        }
        return PrivateText::Refused;
    }
    // Asked of the open handle and not of the path, so the answer belongs to the very file whose
    // bytes are read next.
    if (fileSharedWithOthers(file)) {
        fileClose(file);
        say(problem, problemCapacity, shared);
        return PrivateText::Refused;
    }
    // The byte is read before the room is tested. With a capacity of 4096, a file of 4096 bytes
    // still meets FileEnd and is accepted, while a 4097th byte stays in `c`, unstored, and makes
    // the file too large. The text gets no NUL; `length` alone marks its end.
    int c;
    while ((c = fileReadByte(file)) >= 0 && length < capacity) text[length++] = static_cast<char>(c);
    fileClose(file);
    // This test must precede the one for FileEnd, which would otherwise report a read error as a
    // file that is too large.
    if (c == FileReadError) {
        say(problem, problemCapacity, "kan niet gelezen worden");
        return PrivateText::Refused;
    }
    if (c != FileEnd) {
        say(problem, problemCapacity, "is te groot");
        return PrivateText::Refused;
    }
    return PrivateText::Read;
}

}  // namespace

bool validStationName(const char* name) {
    // The length is compared while it is still a size_t, so a very long string cannot turn into a
    // small or negative int on its way to validName().
    size_t length = std::strlen(name);
    return length <= MaxStationNameLength && validName(name, static_cast<int>(length));
}

// The zeroed struct is also the empty table, with no board and a count of 0. The parser and the
// loader rely on that and start with a wipe instead of setting fields.
void wipeStationKeys(StationKeys& keys) { wipeBytes(&keys, sizeof keys); }

// The pointer leads into the table itself. removeStationKey() moves later entries down, after
// which it may show another station, so it should not be held across a removal.
const StationKey* findStationKey(const StationKeys& keys, const char* name) {
    for (int i = 0; i < keys.count; i++)
        if (std::strcmp(keys.stations[i].name, name) == 0) return &keys.stations[i];
    return nullptr;
}

StationChange addStationKey(StationKeys& keys, const char* name, const uint8_t publicKey[StationKeyBytes],
                            int64_t addedMillis) {
    // All refusals come before the first write, so the table is unchanged unless the result is
    // Done. A name already present gives Exists even when the table is full.
    if (!validStationName(name)) return StationChange::BadName;
    if (findStationKey(keys, name) != nullptr) return StationChange::Exists;
    if (keys.count >= MaxStations) return StationChange::Full;
    StationKey& key = keys.stations[keys.count++];
    std::snprintf(key.name, sizeof key.name, "%s", name);
    std::memcpy(key.publicKey, publicKey, StationKeyBytes);
    key.addedMillis = addedMillis;
    return StationChange::Done;
}

StationChange removeStationKey(StationKeys& keys, const char* name) {
    for (int i = 0; i < keys.count; i++) {
        if (std::strcmp(keys.stations[i].name, name) != 0) continue;
        // Later entries move down one place, which keeps their order in the file. Removing slot 1
        // of four copies 2 to 1 and 3 to 2; slot 3 then holds a stale double, which is wiped after
        // the count has dropped to 3.
        for (int j = i; j + 1 < keys.count; j++) keys.stations[j] = keys.stations[j + 1];
        keys.count--;
        wipeBytes(&keys.stations[keys.count], sizeof keys.stations[keys.count]);
        return StationChange::Done;
    }
    return StationChange::Unknown;
}

int formatStationKeys(const StationKeys& keys, char* out, int capacity) {
    char hex[HexKeyLength + 1];
    char instant[InstantLength + 1];
    // snprintf returns the length it wanted, also when it had to cut. `used` may thus pass
    // `capacity`, and each later write is made only while it has not, since `capacity - used`
    // would turn into a huge size. With capacity 20 the mark takes 18, a board line of 96 brings
    // `used` to 114, and the result is -1.
    int used = std::snprintf(out, static_cast<size_t>(capacity > 0 ? capacity : 0), "%s\n", TableMark);
    if (keys.hasBoard && used >= 0 && used < capacity) {
        hexOf(keys.boardKey, StationKeyBytes, hex);
        formatInstant(keys.boardAddedMillis, instant);
        used += std::snprintf(out + used, static_cast<size_t>(capacity - used), "board\t%s\t%s\n", hex, instant);
    }
    for (int i = 0; i < keys.count && used >= 0 && used < capacity; i++) {
        const StationKey& key = keys.stations[i];
        hexOf(key.publicKey, StationKeyBytes, hex);
        formatInstant(key.addedMillis, instant);
        used += std::snprintf(out + used, static_cast<size_t>(capacity - used), "station\t%s\t%s\t%s\n", key.name, hex,
                              instant);
    }
    return used >= 0 && used < capacity ? used : -1;
}

bool parseStationKeys(const char* text, int length, StationKeys& keys, char* problem, int capacity, bool* oldForm) {
    // An empty text, or one of blank lines only, is accepted as the empty table; the mark is
    // required only once there is something to read.
    wipeStationKeys(keys);
    if (oldForm) *oldForm = false;
    int lineNumber = 0;
    bool marked = false;
    for (int start = 0; start < length;) {
        // Blank lines are counted although they are skipped, so the number in a message is the one
        // an editor shows.
        lineNumber++;
        int end = indexOf(text, start, length, '\n');
        // `next` is fixed before the end is adjusted, and `start` moves on before a blank line is
        // skipped; otherwise the loop would stay on that line. A last line without LF is read like
        // the others.
        int next = end < 0 ? length : end + 1;
        if (end < 0) end = length;
        const char* line = text + start;
        int lineLength = end - start;
        start = next;
        if (lineLength > 0 && line[lineLength - 1] == '\r') lineLength--;  // a hand edit on Windows
        if (lineLength == 0) continue;
        bool ok = true;
        // Once the mark has been seen, each line goes to parseLine(), so a second mark further
        // down is refused as an unknown kind of line. The earlier form is looked for only while
        // the mark is still awaited.
        if (marked) {
            ok = parseLine(line, lineLength, lineNumber, keys, problem, capacity);
        } else if (lineLength == static_cast<int>(std::strlen(TableMark)) &&
                   std::memcmp(line, TableMark, static_cast<size_t>(lineLength)) == 0) {
            marked = true;
        } else if (oldFormLine(line, lineLength)) {
            // Those secrets let one station sign as another: they are not read as public keys.
            say(problem, capacity,
                "is van een oudere lapboard, met de geheime sleutels van alle stations: die gelden niet meer. "
                "Koppel elk station opnieuw (lapboard-admin station add NAAM)");
            // Lets the caller tell this refusal from a damaged table without comparing message
            // texts.
            if (oldForm) *oldForm = true;
            ok = false;
        } else {
            char why[160];
            std::snprintf(why, sizeof why, "regel %d: verwacht \"%s\" als eerste regel", lineNumber, TableMark);
            say(problem, capacity, why);
            ok = false;
        }
        if (!ok) {
            // Lines before the bad one may already have been stored. A refusal leaves no part of
            // the table in use.
            wipeStationKeys(keys);
            return false;
        }
    }
    return true;
}

bool loadStationKeys(const char* path, StationKeys& keys, char* problem, int capacity, bool* oldForm) {
    wipeStationKeys(keys);
    if (oldForm) *oldForm = false;
    static char text[MaxFileBytes];
    int length = 0;
    PrivateText read = readPrivateText(path, text, MaxFileBytes, length,
                                       "anderen dan de eigenaar mogen het lezen of schrijven, en het zegt welke "
                                       "stations mogen tellen; geweigerd tot het privé is: chmod 600 kavrol.stations",
                                       problem, capacity);
    bool ok = read == PrivateText::Missing ||
              (read == PrivateText::Read && parseStationKeys(text, length, keys, problem, capacity, oldForm));
    // The table itself holds public keys, but a refused file of the earlier form has brought
    // station secrets into this buffer.
    wipeBytes(text, sizeof text);
    return ok;
}

bool saveStationKeys(const char* path, const StationKeys& keys) {
    static char text[MaxFileBytes];
    // The buffer is as large as the loader's, and the formatter needs one byte of it for the NUL.
    // A saved text is thus at most 4095 bytes, and the loader accepts 4096.
    int length = formatStationKeys(keys, text, sizeof text);
    bool ok = replacePrivateFile(path, text, length);
    wipeBytes(text, sizeof text);
    return ok;
}

OwnKeyFile loadOwnKey(const char* path, OwnKey& key, char* problem, int capacity) {
    // The wipe also sets `station` to false, which is what a board line leaves it at.
    wipeBytes(&key, sizeof key);
    char text[256];
    int length = 0;
    PrivateText read = readPrivateText(path, text, sizeof text, length,
                                       "anderen dan de eigenaar mogen het lezen of schrijven, en het bevat de geheime "
                                       "sleutel van deze laptop; geweigerd tot het privé is: chmod 600 kavrol.key",
                                       problem, capacity);
    if (read != PrivateText::Read) {
        wipeBytes(text, sizeof text);
        return read == PrivateText::Missing ? OwnKeyFile::Missing : OwnKeyFile::Refused;
    }
    // Only one closing LF is taken off. The file is a single line, and unlike in the tables a CR
    // before the LF stays part of the last field.
    if (length > 0 && text[length - 1] == '\n') length--;
    // The fields point into `text`, so everything wanted must be decoded or copied before the
    // buffer is wiped below.
    Field f[MaxFields];
    int count = splitFields(text, length, f);
    bool ok = false;
    if (count == 2 && f[0].is("board")) {
        ok = keyOfHex(f[1], key.seed);
    } else if (count == 4 && f[0].is("station") && validName(f[1].text, f[1].length)) {
        // These are set before the key and the pin are known to be good. The wipe after a failure
        // takes them back, so the caller never sees a name without its key.
        key.station = true;
        std::memcpy(key.name, f[1].text, static_cast<size_t>(f[1].length));
        key.name[f[1].length] = '\0';
        ok = keyOfHex(f[2], key.seed) &&
             bytesOfHex(f[3].text, static_cast<size_t>(f[3].length), key.pin, BoardPinBytes);
    }
    wipeBytes(text, sizeof text);
    if (ok) return OwnKeyFile::Read;
    wipeBytes(&key, sizeof key);
    say(problem, capacity,
        "is geen sleutel van lapboard (verwacht \"board\" en de sleutel, of \"station\", de naam, de sleutel en het "
        "bord, gescheiden door een tab)");
    return OwnKeyFile::Refused;
}

bool saveOwnKey(const char* path, const OwnKey& key) {
    char seed[HexKeyLength + 1], pin[2 * BoardPinBytes + 1];
    char text[256];
    hexOf(key.seed, StationKeyBytes, seed);
    hexOf(key.pin, BoardPinBytes, pin);
    // The seed is written, not the key pair; ownPublicKey() works the public half out again at
    // each need. A board's line has no pin.
    int length = key.station ? std::snprintf(text, sizeof text, "station\t%s\t%s\t%s\n", key.name, seed, pin)
                             : std::snprintf(text, sizeof text, "board\t%s\n", seed);
    // A line cut off by the buffer would read back as a broken key, so it is refused before it can
    // replace a good file.
    bool ok = length > 0 && length < static_cast<int>(sizeof text) && replacePrivateFile(path, text, length);
    wipeBytes(seed, sizeof seed);
    wipeBytes(text, sizeof text);
    return ok;
}

bool ownPublicKey(const OwnKey& key, uint8_t publicKey[StationKeyBytes]) {
    uint8_t secret[SigningKeyBytes];
    // keyPairOfSeed() delivers both halves. Only the public one is wanted here, and the secret one
    // is wiped whether or not the call succeeded.
    bool ok = keyPairOfSeed(key.seed, publicKey, secret);
    wipeBytes(secret, sizeof secret);
    return ok;
}

void boardPinOf(const uint8_t publicKey[StationKeyBytes], uint8_t pin[BoardPinBytes]) {
    uint8_t digest[DigestBytes];
    // The pin is the first BoardPinBytes bytes of the SHA-256 digest of the public key, so it can
    // be worked out again by whoever has that key.
    sha256(publicKey, StationKeyBytes, digest);
    std::memcpy(pin, digest, BoardPinBytes);
}

bool boardSigningKey(StationKeys& keys, OwnKey& own, int64_t nowMillis, bool& tableChanged, char* problem,
                     int capacity) {
    // Set to true further down only together with a true result, so a refused call leaves nothing
    // for the caller to save.
    tableChanged = false;
    char why[200];
    OwnKeyFile read = loadOwnKey(OwnKeyFileName, own, why, sizeof why);
    uint8_t publicKey[StationKeyBytes];
    bool ok = false;
    if (read == OwnKeyFile::Refused) {
        std::snprintf(problem, static_cast<size_t>(capacity), "%s: %s", OwnKeyFileName, why);
    } else if (read == OwnKeyFile::Missing && (keys.hasBoard || keys.count > 0)) {
        // Made anew, it would not be the key the stations were paired with.
        std::snprintf(problem, static_cast<size_t>(capacity),
                      "%s ontbreekt, maar %s noemt al een bord of stations: verwijder %s en koppel alle stations "
                      "opnieuw",
                      OwnKeyFileName, StationKeysFileName, StationKeysFileName);
    } else if (read == OwnKeyFile::Missing) {
        // Reached only when neither the key file nor any entry in the table exists: the first run
        // in this directory.
        own = {};
        ok = randomBytes(own.seed, sizeof own.seed) && ownPublicKey(own, publicKey);
        if (!ok)
            std::snprintf(problem, static_cast<size_t>(capacity), "geen bron van willekeurige getallen voor %s",
                          OwnKeyFileName);
        else if (!(ok = saveOwnKey(OwnKeyFileName, own)))
            std::snprintf(problem, static_cast<size_t>(capacity), "%s kan niet geschreven worden", OwnKeyFileName);
        // The table names the board only after the key file has been written. Should the program
        // stop before the table is saved, the next run finds a board key and a table without a
        // board, and the branch further down enters it then.
        if (ok) {
            keys.hasBoard = true;
            std::memcpy(keys.boardKey, publicKey, StationKeyBytes);
            keys.boardAddedMillis = nowMillis;
            tableChanged = true;
        }
    } else if (!ownPublicKey(own, publicKey)) {
        std::snprintf(problem, static_cast<size_t>(capacity), "geen bron van willekeurige getallen");
    } else {
        // The own key may be a station's as well as a board's. A station's is looked up under its
        // own name, a board's is held against the board line. `listed` stays null where the table
        // has no such entry, and the null test must come before sameBytes() reads through it.
        const StationKey* line = own.station ? findStationKey(keys, own.name) : nullptr;
        const uint8_t* listed = own.station ? (line ? line->publicKey : nullptr) : keys.hasBoard ? keys.boardKey : nullptr;
        if (!own.station && !keys.hasBoard) {
            // Paired before the table named its board (or the table is new): it names this one now.
            keys.hasBoard = true;
            std::memcpy(keys.boardKey, publicKey, StationKeyBytes);
            keys.boardAddedMillis = nowMillis;
            tableChanged = ok = true;
        } else if (!listed || !sameBytes(listed, publicKey, StationKeyBytes)) {
            std::snprintf(problem, static_cast<size_t>(capacity), "%s hoort niet bij %s (%s)", OwnKeyFileName,
                          StationKeysFileName,
                          own.station ? "de sleutel van dit station staat er niet in" : "een ander bord");
        } else {
            ok = true;
        }
    }
    // A caller that ignores the result holds no seed that the table disagrees with.
    if (!ok) wipeBytes(&own, sizeof own);
    return ok;
}

void formatPairingCode(const char* name, const uint8_t seed[StationKeyBytes], const uint8_t pin[BoardPinBytes],
                       char out[PairingCodeCapacity]) {
    uint8_t payload[PayloadBytes];
    std::memcpy(payload, seed, StationKeyBytes);
    std::memcpy(payload + StationKeyBytes, pin, BoardPinBytes);
    // The writes below are not measured against PairingCodeCapacity, so `name` must be one that
    // validStationName() accepts.
    int used = std::snprintf(out, PairingCodeCapacity, "%s:", name);
    unsigned buffer = 0;
    int bits = 0, letters = 0;
    // Bytes go in at the low end of `buffer` and letters come off the top, five bits each; `bits`
    // counts those not yet used. The bytes 255 and 0 give 11111 (7), then 11100 (4), then 00000
    // (A), with one bit left. The index may reach PayloadBytes itself, which supplies one byte of
    // zeros: 32 bytes are 256 bits, so 51 letters leave one bit and the 52nd is that bit and four
    // zeros.
    for (int i = 0; i <= PayloadBytes && letters < PairingCodeLetters; ) {
        if (bits < 5) {
            // The last letter takes the bits left over, filled with zeros.
            buffer = (buffer << 8) | (i < PayloadBytes ? payload[i] : 0);
            bits += 8;
            i++;
        }
        while (bits >= 5 && letters < PairingCodeLetters) {
            // The hyphen goes before letters 5, 9 and so on, not after every fourth, so a code
            // does not end in one.
            if (letters > 0 && letters % 4 == 0) out[used++] = '-';
            // Used bits are never cleared from `buffer`. The mask keeps the five wanted here, and
            // older ones are shifted out at the top, which is well defined for an unsigned.
            out[used++] = Base32Alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
            letters++;
        }
    }
    out[used] = '\0';
    buffer = 0;
    wipeBytes(payload, sizeof payload);
}

bool parsePairingCode(const char* text, char name[MaxStationNameLength + 1], uint8_t seed[StationKeyBytes],
                      uint8_t pin[BoardPinBytes], char* problem, int capacity) {
    // An empty `why` means no problem so far. The letter loop and the tests after it go on only
    // while it is empty, so the first problem found is the one reported.
    char why[200] = "";
    uint8_t payload[PayloadBytes] = {};
    int length = static_cast<int>(std::strlen(text));
    int colon = indexOf(text, 0, length, ':');
    // Without a colon `to` is -1, which keeps both trimming loops from running, so the text is
    // never indexed with it.
    int from = 0, to = colon;
    while (from < to && blank(text[from])) from++;
    while (to > from && blank(text[to - 1])) to--;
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
        // `bits` counts the bits not yet made into a byte. Those left at the end must be zero,
        // because formatPairingCode() fills its last letter with zeros; a one among them shows
        // that some letter was mistyped.
        int bits = 0, letters = 0, bytes = 0;
        for (int i = colon + 1; i < length && why[0] == '\0'; i++) {
            char c = text[i];
            // Hyphens and blanks may stand anywhere or be left out: the groups of four only help
            // the reader and carry nothing.
            if (blank(c) || c == '-') continue;
            // The inverse of Base32Alphabet, with small letters taken as capitals: b and B are
            // both 1, and 4 is 26 + 2 = 28.
            int value = -1;
            if (c >= 'a' && c <= 'z') value = c - 'a';
            else if (c >= 'A' && c <= 'Z') value = c - 'A';
            else if (c >= '2' && c <= '7') value = 26 + c - '2';
            if (value < 0) {
                // A plain char may be signed. Without the cast, a byte of 128 or more would be
                // reported as a huge number instead of its own value.
                unsigned byte = static_cast<unsigned char>(c);
                if (c == '0' || c == '1' || c == '8' || c == '9')
                    std::snprintf(why, sizeof why, "het cijfer %c komt in een koppelcode niet voor (alleen 2 tot 7)%s",
                                  c, c == '0' ? "; bedoelt u de letter O?" : c == '1' ? "; bedoelt u de letter I?" : "");
                else if (byte > 32 && byte < 127)
                    std::snprintf(why, sizeof why, "teken \"%c\" hoort niet in een koppelcode (alleen A-Z, 2-7 en -)", c);
                else
                    std::snprintf(why, sizeof why, "byte %u hoort niet in een koppelcode (alleen A-Z, 2-7 en -)", byte);
            } else if (++letters > PairingCodeLetters) {
                // The count is tested before the letter's bits are used, so a text that is too
                // long cannot write beyond `payload`.
                std::snprintf(why, sizeof why, "te lang: meer dan %d letters na de \":\"", PairingCodeLetters);
            } else {
                // At most 7 bits wait here before a letter adds 5, so 12 bits are enough. In that
                // fullest case the byte is taken from the upper 8 and 4 bits stay behind.
                buffer = ((buffer << 5) | static_cast<unsigned>(value)) & 0xfff;
                bits += 5;
                if (bits >= 8) {
                    payload[bytes++] = static_cast<uint8_t>(buffer >> (bits - 8));
                    bits -= 8;
                }
            }
        }
        // A code of the earlier form carried the secret alone, in 52 letters.
        if (why[0] == '\0' && letters == 52)
            std::snprintf(why, sizeof why,
                          "een koppelcode van een oudere lapboard (52 letters, nu %d): maak een nieuwe met "
                          "lapboard-admin station remove en station add",
                          PairingCodeLetters);
        else if (why[0] == '\0' && letters < PairingCodeLetters)
            std::snprintf(why, sizeof why, "te kort: %d van de %d letters na de \":\"", letters, PairingCodeLetters);
        else if (why[0] == '\0' && (buffer & ((1u << bits) - 1)) != 0)
            std::snprintf(why, sizeof why, "de laatste letter klopt niet (een tikfout?)");
        buffer = 0;
    }
    // Copied without looking at `why`; after a refusal both are wiped below, and the name is
    // emptied, so the caller gets no part of a bad code.
    std::memcpy(seed, payload, StationKeyBytes);
    std::memcpy(pin, payload + StationKeyBytes, BoardPinBytes);
    wipeBytes(payload, sizeof payload);
    if (why[0] == '\0') return true;
    wipeBytes(seed, StationKeyBytes);
    wipeBytes(pin, BoardPinBytes);
    name[0] = '\0';
    say(problem, capacity, why);
    return false;
}

namespace {

constexpr const char* PhoneTableMark = "kavrol.phones 1";
// Bounds reading and writing alike: savePhoneKeys() fails when the text and its NUL do not fit.
constexpr int MaxPhoneFileBytes = 8192;

}  // namespace

void wipePhoneKeys(PhoneKeys& keys) { wipeBytes(&keys, sizeof keys); }

const PhoneKey* findPhoneKey(const PhoneKeys& keys, const char* name) {
    for (int i = 0; i < keys.count; i++)
        if (std::strcmp(keys.phones[i].name, name) == 0) return &keys.phones[i];
    return nullptr;
}

StationChange addPhoneKey(PhoneKeys& keys, const char* name, const uint8_t secret[PhoneSecretBytes],
                          int64_t addedMillis) {
    // parsePhoneKeys() adds its lines through here too, so a table read from a file meets the same
    // limits on names, doubles and number as one built by calls.
    if (!validStationName(name)) return StationChange::BadName;
    if (findPhoneKey(keys, name) != nullptr) return StationChange::Exists;
    if (keys.count >= MaxPhones) return StationChange::Full;
    PhoneKey& key = keys.phones[keys.count++];
    std::snprintf(key.name, sizeof key.name, "%s", name);
    std::memcpy(key.secret, secret, PhoneSecretBytes);
    key.addedMillis = addedMillis;
    return StationChange::Done;
}

StationChange removePhoneKey(PhoneKeys& keys, const char* name) {
    for (int i = 0; i < keys.count; i++) {
        if (std::strcmp(keys.phones[i].name, name) != 0) continue;
        for (int j = i; j + 1 < keys.count; j++) keys.phones[j] = keys.phones[j + 1];
        keys.count--;
        // After the shift this slot still holds a copy of the last phone's secret, or the removed
        // one's own if that was the last.
        wipeBytes(&keys.phones[keys.count], sizeof keys.phones[keys.count]);
        return StationChange::Done;
    }
    return StationChange::Unknown;
}

int formatPhoneKeys(const PhoneKeys& keys, char* out, int capacity) {
    // Sized for a station's key and filled with a phone's secret, so PhoneSecretBytes may not
    // exceed StationKeyBytes.
    char hex[HexKeyLength + 1];
    char instant[InstantLength + 1];
    int used = std::snprintf(out, static_cast<size_t>(capacity > 0 ? capacity : 0), "%s\n", PhoneTableMark);
    for (int i = 0; i < keys.count && used >= 0 && used < capacity; i++) {
        const PhoneKey& key = keys.phones[i];
        hexOf(key.secret, PhoneSecretBytes, hex);
        formatInstant(key.addedMillis, instant);
        used += std::snprintf(out + used, static_cast<size_t>(capacity - used), "phone\t%s\t%s\t%s\n", key.name, hex,
                              instant);
    }
    // formatStationKeys() has no such wipe, as its digits are those of public keys; these spell a
    // secret.
    wipeBytes(hex, sizeof hex);
    return used >= 0 && used < capacity ? used : -1;
}

bool parsePhoneKeys(const char* text, int length, PhoneKeys& keys, char* problem, int capacity) {
    wipePhoneKeys(keys);
    int lineNumber = 0;
    bool marked = false;
    for (int start = 0; start < length;) {
        lineNumber++;
        int end = indexOf(text, start, length, '\n');
        int next = end < 0 ? length : end + 1;
        if (end < 0) end = length;
        const char* line = text + start;
        int lineLength = end - start;
        start = next;
        if (lineLength > 0 && line[lineLength - 1] == '\r') lineLength--;
        if (lineLength == 0) continue;
        // Stays empty for an accepted line; any text in it ends the parse below.
        char why[160] = "";
        if (!marked) {
            marked = lineLength == static_cast<int>(std::strlen(PhoneTableMark)) &&
                     std::memcmp(line, PhoneTableMark, static_cast<size_t>(lineLength)) == 0;
            if (!marked)
                std::snprintf(why, sizeof why, "regel %d: verwacht \"%s\" als eerste regel", lineNumber, PhoneTableMark);
        } else {
            Field f[MaxFields];
            int count = splitFields(line, lineLength, f);
            uint8_t secret[PhoneSecretBytes];
            int64_t added = 0;
            // Filled only when the count, the first word and the name are all right. The test for
            // an empty name thus stands for all three, and it keeps the third and fourth fields
            // from being read when they were never set.
            char name[MaxStationNameLength + 1] = "";
            if (count == 4 && f[0].is("phone") && validName(f[1].text, f[1].length)) {
                std::memcpy(name, f[1].text, static_cast<size_t>(f[1].length));
                name[f[1].length] = '\0';
            }
            // keyOfHex() writes StationKeyBytes bytes, so `secret` must have at least that many.
            if (!name[0] || !keyOfHex(f[2], secret) || !instantOf(f[3], added)) {
                std::snprintf(why, sizeof why,
                              "regel %d: verwacht \"phone\", de naam, de geheime sleutel (64 hex) en het tijdstip, "
                              "gescheiden door een tab",
                              lineNumber);
            } else {
                // A BadName needs no message here, because the name has already passed the same
                // rule.
                StationChange change = addPhoneKey(keys, name, secret, added);
                if (change == StationChange::Exists)
                    std::snprintf(why, sizeof why, "regel %d: telefoon %s staat er twee keer in", lineNumber, name);
                if (change == StationChange::Full)
                    std::snprintf(why, sizeof why, "regel %d: meer dan %d telefoons", lineNumber, MaxPhones);
            }
            // Wiped after every line, accepted or not; addPhoneKey() has taken its own copy.
            wipeBytes(secret, sizeof secret);
        }
        if (why[0]) {
            say(problem, capacity, why);
            wipePhoneKeys(keys);
            return false;
        }
    }
    return true;
}

bool loadPhoneKeys(const char* path, PhoneKeys& keys, char* problem, int capacity) {
    wipePhoneKeys(keys);
    static char text[MaxPhoneFileBytes];
    int length = 0;
    PrivateText read = readPrivateText(path, text, MaxPhoneFileBytes, length,
                                       "anderen dan de eigenaar mogen het lezen of schrijven, en het bevat de geheime "
                                       "sleutels van de telefoons; geweigerd tot het privé is: chmod 600 kavrol.phones",
                                       problem, capacity);
    // As with the stations, no file means no phones and counts as success, with `problem` left as
    // it was.
    bool ok = read == PrivateText::Missing ||
              (read == PrivateText::Read && parsePhoneKeys(text, length, keys, problem, capacity));
    wipeBytes(text, sizeof text);
    return ok;
}

bool savePhoneKeys(const char* path, const PhoneKeys& keys) {
    static char text[MaxPhoneFileBytes];
    int length = formatPhoneKeys(keys, text, sizeof text);
    // A table that did not fit arrives here with length -1 and is refused before the present file
    // is touched.
    bool ok = replacePrivateFile(path, text, length);
    wipeBytes(text, sizeof text);
    return ok;
}
