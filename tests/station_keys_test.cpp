// kavrol.stations and kavrol.key on real files in a temporary directory, and
// the pairing code: its round trip, what a person may type, and what is
// refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform_files.h"
#include "race/station_keys.h"
#include "tests/test_directory.h"

namespace fs = std::filesystem;

namespace {

// The bytes follow i * 37 + 11 modulo 256: 0x0b, 0x30, 0x55, 0x7a and so on, and at i = 7 the sum
// 270 wraps to 14. As 37 is odd, no two of the 32 bytes are equal, so a swapped or dropped byte
// shows in a comparison. The buffer is static: the pointer stays valid after the return, and a
// later call writes the same values again.
const uint8_t* sampleSeed() {
    static uint8_t seed[StationKeyBytes];
    for (int i = 0; i < StationKeyBytes; i++) seed[i] = static_cast<uint8_t>(i * 37 + 11);
    return seed;
}

// Fifteen bytes falling from 200 to 200 - 14 * 7 = 102, with no wrap. The last byte must stay
// even: the tests that spoil a code's last letter count on that letter being A, which an odd byte
// would turn into Q.
const uint8_t* samplePin() {
    static uint8_t pin[BoardPinBytes];
    for (int i = 0; i < BoardPinBytes; i++) pin[i] = static_cast<uint8_t>(200 - i * 7);
    return pin;
}

// The array is copied into the returned string, so nothing refers to the local buffer afterwards.
// PairingCodeCapacity has to cover the name, the colon, the letters with their dashes and the
// closing null.
std::string codeOf(const char* name, const uint8_t* seed, const uint8_t* pin = samplePin()) {
    char code[PairingCodeCapacity];
    formatPairingCode(name, seed, pin, code);
    return code;
}

// Folds both outcomes of parsePairingCode into one string, so that a table of cases can compare
// acceptance and refusal alike: "ok:Jury" for a code that is taken, else the reason itself. The
// name is read only after a success.
std::string problemOf(const std::string& text) {
    char name[MaxStationNameLength + 1];
    uint8_t seed[StationKeyBytes], pin[BoardPinBytes];
    char problem[200] = "";
    bool ok = parsePairingCode(text.c_str(), name, seed, pin, problem, sizeof problem);
    return ok ? std::string("ok:") + name : problem;
}

// Wraps the global function of the same name, which writes into a caller's buffer. The call needs
// its leading :: because this one hides the global one inside the namespace. The buffer has room
// for 64 bytes, two digits each, and the closing null; a longer input would not fit.
std::string hexOf(const uint8_t* bytes, int length) {
    char hex[2 * 64 + 1];
    ::hexOf(bytes, static_cast<size_t>(length), hex);
    return hex;
}

// The mask keeps the set-id and sticky bits as well as the nine permission bits, so a comparison
// with 0600 also fails when one of those is set. fs::status follows a symbolic link, so for a link
// this is the mode of its target.
int modeOf(const char* path) { return static_cast<int>(fs::status(path).permissions() & fs::perms::mask); }

// Replaces the whole mode instead of adding bits to it. Called without an error_code,
// fs::permissions throws on failure, so a test can't run on with a mode that was never set.
void setMode(const char* path, int mode) { fs::permissions(path, static_cast<fs::perms>(mode)); }

// The public key of a seed, as the table holds it.
void publicKeyOf(const uint8_t* seed, uint8_t out[StationKeyBytes]) {
    // The other fields stay zero, so the key counts as a board's: station is false and the name is
    // empty. ASSERT_TRUE needs a function that returns void, which is why the result goes through
    // out; a failure leaves this helper but not the test that called it.
    OwnKey key = {};
    std::memcpy(key.seed, seed, StationKeyBytes);
    ASSERT_TRUE(ownPublicKey(key, out));
}

// The sizes follow from the bits: 32 seed bytes and 15 pin bytes are 376 bits, which takes 76
// letters of five bits, with four bits left over. In groups of four that is 19 groups and 18
// dashes, so with "Jury:" the code has 99 characters.
TEST(PairingCode, HasTheNameAndNineteenGroupsOfFourBase32Letters) {
    std::string code = codeOf("Jury", sampleSeed());
    ASSERT_EQ(code.size(), 5u + 76 + 18);
    EXPECT_EQ(code.substr(0, 5), "Jury:");
    for (size_t i = 5; i < code.size(); i++) {
        char c = code[i];
        // Each group and its dash take five characters. Counted from just after the colon, the
        // dashes are at 4, 9, 14 and so on, and the last group has none after it.
        if ((i - 5) % 5 == 4) EXPECT_EQ(c, '-') << i;
        else EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << i;
    }
    // RFC 4648's test vector: "fooba" is MZXW6YTB.
    uint8_t known[StationKeyBytes] = {0x66, 0x6f, 0x6f, 0x62, 0x61};  // "fooba"
    // Five bytes are 40 bits, exactly eight letters, so the first two groups depend on these five
    // bytes alone and the zeros after them don't matter. The 11 characters are "x:", eight letters
    // and one dash.
    EXPECT_EQ(codeOf("x", known).substr(0, 11), "x:MZXW-6YTB");
    // The pin follows the seed, as Python's base64.b32encode(bytes(32) + b"fooba" + bytes(10)) has it.
    uint8_t pin[BoardPinBytes] = {0x66, 0x6f, 0x6f, 0x62, 0x61};
    // A seed of zeros makes the place where the pin begins visible among the letters.
    uint8_t zeros[StationKeyBytes] = {};
    std::string letters;
    for (char c : codeOf("x", zeros, pin).substr(2))
        if (c != '-') letters += c;
    // The seed's 256 bits fill 51 letters and leave one bit over, so the 52nd letter holds that
    // zero bit and the first four bits of 0x66: 00110, which is G. There is no padding between
    // seed and pin. The pin's five known bytes end in the ninth letter of the middle part, and 51
    // + 9 + 16 makes 76.
    EXPECT_EQ(letters, std::string(51, 'A') + "GM33PMJQQ" + std::string(16, 'A'));
}

// Random bytes reach bit patterns that the fixed samples don't. The name holds an underscore, a
// digit and a dash on purpose: dashes are skipped among the letters after the colon, but the one
// in the name must come back.
TEST(PairingCode, RoundTripsEverySeedAndPinItTakes) {
    uint8_t seed[StationKeyBytes], pin[BoardPinBytes];
    for (int round = 0; round < 200; round++) {
        // An assertion, because without random bytes the buffers would be uninitialised and the
        // comparison below would mean nothing.
        ASSERT_TRUE(randomBytes(seed, sizeof seed));
        ASSERT_TRUE(randomBytes(pin, sizeof pin));
        std::string code = codeOf("Post_2-b", seed, pin);
        char name[MaxStationNameLength + 1];
        uint8_t seedBack[StationKeyBytes], pinBack[BoardPinBytes];
        char problem[200];
        ASSERT_TRUE(parsePairingCode(code.c_str(), name, seedBack, pinBack, problem, sizeof problem)) << problem;
        EXPECT_STREQ(name, "Post_2-b");
        EXPECT_EQ(std::memcmp(seed, seedBack, sizeof seed), 0);
        EXPECT_EQ(std::memcmp(pin, pinBack, sizeof pin), 0);
    }
}

// One typed text and the exact string problemOf must give for it; what is printed when the case
// fails.
struct CodeCase {
    const char* what;
    std::string text;
    std::string expected;  // "ok:NAME" or the problem
};

TEST(PairingCode, TakesWhatAPersonTypesAndRefusesTheRestWithAReason) {
    std::string code = codeOf("Jury", sampleSeed());
    std::string letters = code.substr(5);
    // The 76 letters without dashes, from which the cases below build their own spacing and
    // lengths.
    std::string bare;
    for (char c : letters)
        if (c != '-') bare += c;
    std::string lower;
    for (char c : code) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // The loop above lowered the name too. Names are compared exactly and keep their case, so
    // without this line the result would be "ok:jury".
    lower.replace(0, 4, "Jury");
    std::string spaced;
    // Puts a space before each letter at an even index and two dashes after each index divisible
    // by 7, so the text starts " X--Y Z" for letters X, Y and Z. Separators may thus stand in
    // places where the printed code has none.
    for (size_t i = 0; i < bare.size(); i++) spaced += std::string(i % 2 ? "" : " ") + bare[i] + (i % 7 ? "" : "--");
    std::string lastWrong = code;
    // With four zero bits at the end, a valid last letter is A (00000) or Q (10000). The sample
    // pin ends in 102, an even byte, so the letter here is A and becomes B (00001), which has a
    // bit set past the pin. From Q the swap would give A, a valid ending.
    lastWrong.back() = lastWrong.back() == 'A' ? 'B' : 'A';  // the last letter's four low bits are zero
    std::string withZero = code;
    // Index 7 is the third letter after "Jury:". The digit 0 is outside the base32 alphabet and
    // gets a reason of its own, with the hint that the letter O may be meant.
    withZero[7] = '0';
    std::string withComma = code;
    // Index 9 is the first dash, so the comma stands where a separator belongs and all 76 letters
    // are still there. The refusal is therefore about the character and not about the length.
    withComma[9] = ',';
    // Spaces around the name are dropped but a space inside it is refused, and A to Q is 17
    // letters, one past the limit of 16. Length is counted in letters without dashes: 75 is too
    // short, 77 too long, while exactly 52 is recognised as the old form, as a 32-byte secret
    // alone takes 256 / 5 = 51.2, so 52 letters.
    const CodeCase cases[] = {
        {"as printed", code, "ok:Jury"},
        {"lower case letters", lower, "ok:Jury"},
        {"no dashes", "Jury:" + bare, "ok:Jury"},
        {"extra dashes and spaces", "  Jury : " + spaced + " -\n", "ok:Jury"},
        {"no colon", "Jury" + bare, "geen \":\" tussen de naam van het station en de letters"},
        {"no name", ":" + bare, "de naam van het station voor de \":\" ontbreekt"},
        {"a bad name", "Ju ry:" + bare, "de naam voor de \":\" is geen stationsnaam (1 tot 16 tekens A-Z a-z 0-9 _ -)"},
        {"a name too long", "ABCDEFGHIJKLMNOPQ:" + bare,
         "de naam voor de \":\" is geen stationsnaam (1 tot 16 tekens A-Z a-z 0-9 _ -)"},
        {"a letter short", "Jury:" + bare.substr(1), "te kort: 75 van de 76 letters na de \":\""},
        {"a letter too many", "Jury:" + bare + "A", "te lang: meer dan 76 letters na de \":\""},
        {"a code of the earlier form: the secret alone, 52 letters", "Jury:" + bare.substr(0, 52),
         "een koppelcode van een oudere lapboard (52 letters, nu 76): maak een nieuwe met lapboard-admin station "
         "remove en station add"},
        {"a zero for an O", withZero, "het cijfer 0 komt in een koppelcode niet voor (alleen 2 tot 7); bedoelt u de letter O?"},
        {"a comma", withComma, "teken \",\" hoort niet in een koppelcode (alleen A-Z, 2-7 en -)"},
        {"a control byte", "Jury:\x01" + bare, "byte 1 hoort niet in een koppelcode (alleen A-Z, 2-7 en -)"},
        {"a last letter with bits past the pin", lastWrong, "de laatste letter klopt niet (een tikfout?)"},
        {"nothing", "", "geen \":\" tussen de naam van het station en de letters"},
    };
    for (const CodeCase& c : cases) EXPECT_EQ(problemOf(c.text), c.expected) << c.what;
}

// The code is wrong in its last letter only, so 75 good letters come before the error. The buffers
// start uninitialised, so the zeros expected at the end must be written by the parser: a caller
// that ignores the result is left with no part of a secret.
TEST(PairingCode, ARefusalWipesTheSeedAndThePin) {
    std::string code = codeOf("Jury", sampleSeed());
    code.back() = code.back() == 'A' ? 'B' : 'A';
    char name[MaxStationNameLength + 1];
    uint8_t seed[StationKeyBytes], pin[BoardPinBytes];
    char problem[200];
    ASSERT_FALSE(parsePairingCode(code.c_str(), name, seed, pin, problem, sizeof problem));
    uint8_t zeros[StationKeyBytes] = {};
    EXPECT_EQ(std::memcmp(seed, zeros, sizeof seed), 0);
    EXPECT_EQ(std::memcmp(pin, zeros, sizeof pin), 0);
}

TEST(StationKeysFile, SavedWithMode0600AndReadBack) {
    TestDirectory directory;
    StationKeys keys = {};
    keys.hasBoard = true;
    // Any 32 bytes will do as a key for the table; 0xbb makes the field in the file a plain run of
    // 64 letters b.
    std::memset(keys.boardKey, 0xbb, StationKeyBytes);
    keys.boardAddedMillis = 1797793200000;
    ASSERT_EQ(addStationKey(keys, "Jury", sampleSeed(), 1797793212345), StationChange::Done);
    // The bytes not named are zero, so the file must show 010203 and then 58 zeros.
    uint8_t other[StationKeyBytes] = {1, 2, 3};
    ASSERT_EQ(addStationKey(keys, "post-2", other, 1797793300000), StationChange::Done);
    ASSERT_TRUE(saveStationKeys(StationKeysFileName, keys));
    EXPECT_EQ(modeOf(StationKeysFileName), 0600);
    // The whole file is compared, byte for byte: the mark, the board, then the stations in the
    // order they were added, with tabs between fields. The milliseconds become UTC text:
    // 1797793212345 is 12.345 seconds after the board's 19:00:00.000, and 1797793300000 is 100
    // seconds after it, 19:01:40.
    EXPECT_EQ(readFileBytes(StationKeysFileName),
              "kavrol.stations 2\n"
              "board\t" + std::string(64, 'b') + "\t2026-12-20T19:00:00.000Z\n"
              "station\tJury\t" + hexOf(sampleSeed(), StationKeyBytes) + "\t2026-12-20T19:00:12.345Z\n"
              "station\tpost-2\t010203" + std::string(58, '0') + "\t2026-12-20T19:01:40.000Z\n");
    // Saving must leave no other file behind, such as a temporary one.
    EXPECT_EQ(directoryListing(), "kavrol.stations");

    StationKeys back = {};
    char problem[200] = "";
    ASSERT_TRUE(loadStationKeys(StationKeysFileName, back, problem, sizeof problem)) << problem;
    ASSERT_EQ(back.count, 2);
    EXPECT_TRUE(back.hasBoard);
    EXPECT_EQ(std::memcmp(back.boardKey, keys.boardKey, StationKeyBytes), 0);
    EXPECT_EQ(back.boardAddedMillis, 1797793200000);
    EXPECT_STREQ(back.stations[1].name, "post-2");
    EXPECT_EQ(back.stations[0].addedMillis, 1797793212345);
    const StationKey* jury = findStationKey(back, "Jury");
    ASSERT_NE(jury, nullptr);
    EXPECT_EQ(std::memcmp(jury->publicKey, sampleSeed(), StationKeyBytes), 0);
    EXPECT_EQ(findStationKey(back, "jury"), nullptr);  // names are exact

    // Removed and saved again: the file is replaced, still private.
    ASSERT_EQ(removeStationKey(back, "Jury"), StationChange::Done);
    ASSERT_TRUE(saveStationKeys(StationKeysFileName, back));
    EXPECT_EQ(modeOf(StationKeysFileName), 0600);
    // keys still holds both stations from before the save, so a count of one shows that loading
    // replaces the table instead of adding to it.
    ASSERT_TRUE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem));
    EXPECT_EQ(keys.count, 1);
    EXPECT_EQ(findStationKey(keys, "Jury"), nullptr);
    EXPECT_TRUE(keys.hasBoard);
}

TEST(StationKeysFile, AMissingFileIsAnEmptyTable) {
    TestDirectory directory;
    StationKeys keys = {};
    // Filled in beforehand, so the test passes only if loading clears the table itself. A missing
    // file is a success with nothing in it, not a refusal.
    keys.count = 3;
    keys.hasBoard = true;
    char problem[200] = "";
    EXPECT_TRUE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem));
    EXPECT_EQ(keys.count, 0);
    EXPECT_FALSE(keys.hasBoard);
}

TEST(StationKeysFile, AFileOthersMayReadIsRefused) {
    TestDirectory directory;
    StationKeys keys = {};
    // The table in memory is not empty when the loop starts, so the count of 0 below shows that a
    // refusal drops what was there.
    addStationKey(keys, "Jury", sampleSeed(), 0);
    ASSERT_TRUE(saveStationKeys(StationKeysFileName, keys));
    // Group may read, others may read, group may write, others may write: one bit at a time past
    // 0600, each of which is enough for a refusal. The reason has to name the command that mends
    // it.
    for (int mode : {0640, 0604, 0620, 0602}) {
        setMode(StationKeysFileName, mode);
        char problem[300] = "";
        EXPECT_FALSE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem)) << mode;
        EXPECT_NE(std::string(problem).find("chmod 600 kavrol.stations"), std::string::npos) << problem;
        EXPECT_EQ(keys.count, 0);
    }
    // Owner read alone is accepted: the check looks at what group and others may do and doesn't
    // demand exactly 0600.
    setMode(StationKeysFileName, 0400);
    char problem[300] = "";
    EXPECT_TRUE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem)) << problem;
}

// One file's content and the reason expected for it. The malformed stations are matched on the
// whole reason, the phones on a part of it, and the earlier form leaves the field empty because
// its cases share one text.
struct FileCase {
    const char* what;
    std::string text;
    std::string problem;
};

TEST(StationKeysFile, AMalformedLineIsRefusedByItsNumber) {
    TestDirectory directory;
    const std::string hex(64, 'a');
    const std::string mark = "kavrol.stations 2\n";
    // Starts with the tab that ends the key field and closes the line, so a key with at behind it
    // completes a station or a board line.
    const std::string at = "\t2026-12-20T19:00:12.345Z\n";
    const std::string good = "station\tJury\t" + hex + at;
    const std::string board = "board\t" + hex + at;
    std::string tooMany = mark;
    for (int i = 0; i <= MaxStations; i++) tooMany += "station\ts" + std::to_string(i) + "\t" + hex + at;
    const FileCase cases[] = {
        {"no mark", good, "regel 1: verwacht \"kavrol.stations 2\" als eerste regel"},
        {"another mark", "kavrol.stations 3\n" + good, "regel 1: verwacht \"kavrol.stations 2\" als eerste regel"},
        {"a station of three fields", mark + good + "station\tPost\t" + hex + "\n",
         "regel 3: verwacht station, naam, sleutel en tijdstip, gescheiden door een tab"},
        {"a station of five fields", mark + good + good.substr(0, good.size() - 1) + "\tx\n",
         "regel 3: verwacht station, naam, sleutel en tijdstip, gescheiden door een tab"},
        {"a line of neither kind", mark + "Jury\t" + hex + at, "regel 2: verwacht een regel \"board\" of \"station\""},
        {"a bad name", mark + "station\tJu ry\t" + hex + at,
         "regel 2: de naam is geen stationsnaam (1 tot 16 tekens A-Z a-z 0-9 _ -)"},
        {"a short key", mark + "\nstation\tJury\t" + hex.substr(2) + at, "regel 3: de sleutel van Jury is geen 64 hexcijfers"},
        {"a key not hex", mark + "station\tJury\t" + hex.substr(1) + "g" + at,
         "regel 2: de sleutel van Jury is geen 64 hexcijfers"},
        {"a bad instant", mark + "station\tJury\t" + hex + "\tgisteren\n",
         "regel 2: het tijdstip van Jury is geen tijd als 2026-12-20T19:00:12.345Z"},
        {"a name twice", mark + good + good, "regel 3: station Jury staat er al eerder in"},
        {"one station too many", tooMany, "regel 9: meer dan 7 stations"},
        {"a board of two fields", mark + "board\t" + hex + "\n",
         "regel 2: verwacht board, sleutel en tijdstip, gescheiden door een tab"},
        {"a board's short key", mark + "board\t" + hex.substr(1) + at,
         "regel 2: de sleutel van het bord is geen 64 hexcijfers"},
        {"a board's bad instant", mark + "board\t" + hex + "\t2026-12-20\n",
         "regel 2: het tijdstip van het bord is geen tijd als 2026-12-20T19:00:12.345Z"},
        {"two boards", mark + board + good + board, "regel 4: het bord staat er al eerder in"},
    };
    for (const FileCase& c : cases) {
        fileRemove(StationKeysFileName);
        writeFileBytes(StationKeysFileName, c.text);
        setMode(StationKeysFileName, 0600);
        StationKeys keys = {};
        char problem[300] = "";
        // Starts as true, so the loader must set it to false itself: a malformed file must not be
        // reported as the earlier form.
        bool oldForm = true;
        EXPECT_FALSE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem, &oldForm)) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
        EXPECT_FALSE(oldForm) << c.what;
        // A reason may be shown on a screen or end up in a log, so not even the first eight digits
        // of the key may be in it.
        EXPECT_EQ(std::string(problem).find(hex.substr(0, 8)), std::string::npos) << c.what;
        // In cases such as the name given twice, a valid station was already read when the bad
        // line came. A refusal must give an empty table, never the part read so far.
        EXPECT_EQ(keys.count, 0) << c.what;
        EXPECT_FALSE(keys.hasBoard) << c.what;
    }
    // A hand edit with CR LF and no last LF is still the table.
    writeFileBytes(StationKeysFileName, "kavrol.stations 2\r\nstation\tJury\t" + hex +
                                            "\t2026-12-20T19:00:12.345Z\r\n\r\nstation\tPost\t" + hex +
                                            "\t2026-12-20T19:00:12.345Z");
    StationKeys keys = {};
    char problem[300] = "";
    EXPECT_TRUE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem)) << problem;
    EXPECT_EQ(keys.count, 2);
}

// The earlier form held every station's secret where public keys are now:
// read as public keys, a stolen laptop's file would still name them. It is
// refused as what it is, whatever its lines.
TEST(StationKeysFile, TheEarlierFormWithSecretsIsRefusedNeverReadAsPublicKeys) {
    TestDirectory directory;
    const std::string secret(64, 'c');
    // The earlier form has no mark, just name, secret and instant. The case edited on Windows
    // begins with a blank line, so recognising the form can't depend on the first line having
    // content.
    const FileCase cases[] = {
        {"one station", "Jury\t" + secret + "\t2026-12-20T19:00:12.345Z\n", ""},
        {"three, as it was written", "Jury\t" + secret + "\t2026-12-20T19:00:12.345Z\npost-2\t" + secret +
                                         "\t2026-12-20T19:01:00.000Z\nZuid\t" + secret + "\t2026-12-20T19:02:00.000Z\n",
         ""},
        {"edited on Windows", "\r\nJury\t" + secret + "\t2026-12-20T19:00:12.345Z\r\n", ""},
    };
    for (const FileCase& c : cases) {
        fileRemove(StationKeysFileName);
        writeFileBytes(StationKeysFileName, c.text);
        setMode(StationKeysFileName, 0600);
        StationKeys keys = {};
        char problem[300] = "";
        // Starts as false, the reverse of the malformed cases, so that true can come only from the
        // loader.
        bool oldForm = false;
        EXPECT_FALSE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem, &oldForm)) << c.what;
        EXPECT_TRUE(oldForm) << c.what;
        EXPECT_EQ(std::string(problem),
                  "is van een oudere lapboard, met de geheime sleutels van alle stations: die gelden niet meer. "
                  "Koppel elk station opnieuw (lapboard-admin station add NAAM)")
            << c.what;
        EXPECT_EQ(keys.count, 0) << c.what;
        EXPECT_EQ(readFileBytes(StationKeysFileName), c.text) << c.what << ": reading changes nothing";
    }
}

TEST(StationKeysFile, ALinkOrADirectoryIsRefused) {
    TestDirectory directory;
    writeFileBytes("elsewhere", "");
    // The target is private, so its mode gives no ground for refusal and the reason must be that
    // the name is a link.
    setMode("elsewhere", 0600);
    fs::create_symlink("elsewhere", StationKeysFileName);
    StationKeys keys = {};
    char problem[300] = "";
    EXPECT_FALSE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem));
    EXPECT_STREQ(problem, "is een symbolische link; de sleutels horen in een gewoon bestand");
    // The link has to go first, as the directory is made under the same name.
    fileRemove(StationKeysFileName);
    ASSERT_TRUE(fs::create_directory(StationKeysFileName));
    EXPECT_FALSE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem));
    EXPECT_STREQ(problem, "is geen gewoon bestand");
}

TEST(StationKeysTable, AddRefusesABadNameAKnownNameAndAnEighthStation) {
    StationKeys keys = {};
    EXPECT_EQ(addStationKey(keys, "", sampleSeed(), 0), StationChange::BadName);
    // The limit is 16 characters: this name has 17 and is refused, zestienletters16 has exactly 16
    // and is taken.
    EXPECT_EQ(addStationKey(keys, "zeventienletters1", sampleSeed(), 0), StationChange::BadName);
    EXPECT_EQ(addStationKey(keys, "Jury!", sampleSeed(), 0), StationChange::BadName);
    EXPECT_EQ(addStationKey(keys, "zestienletters16", sampleSeed(), 0), StationChange::Done);
    EXPECT_EQ(addStationKey(keys, "zestienletters16", sampleSeed(), 0), StationChange::Exists);
    // Starts at 1 because one place is already taken: s1 to s6 bring the table to its seven
    // stations.
    for (int i = 1; i < MaxStations; i++)
        EXPECT_EQ(addStationKey(keys, ("s" + std::to_string(i)).c_str(), sampleSeed(), 0), StationChange::Done);
    EXPECT_EQ(addStationKey(keys, "achtste", sampleSeed(), 0), StationChange::Full);
    EXPECT_EQ(removeStationKey(keys, "onbekend"), StationChange::Unknown);
    // s3 was at index 3, after the 16-letter name, s1 and s2. Removing it moves the later stations
    // up one place, so s4 is at index 3 afterwards and the order of adding is kept. The last slot,
    // now past the count, must hold nothing of the station that moved out of it.
    EXPECT_EQ(removeStationKey(keys, "s3"), StationChange::Done);
    EXPECT_EQ(keys.count, MaxStations - 1);
    uint8_t zeros[sizeof(StationKey)] = {};
    EXPECT_EQ(std::memcmp(&keys.stations[keys.count], zeros, sizeof zeros), 0);  // the freed slot is wiped
    EXPECT_STREQ(keys.stations[3].name, "s4");
}

// The file has one line, of three fields fewer or more by its kind: a board has its seed, a
// station also its name and the pin of its board. The station is saved over the board's file and
// read into the same struct, so both the file and the struct must be replaced whole.
TEST(OwnKeyFile, ABoardsAndAStationsKeySavedWithMode0600AndReadBack) {
    TestDirectory directory;
    OwnKey board = {};
    std::memcpy(board.seed, sampleSeed(), StationKeyBytes);
    ASSERT_TRUE(saveOwnKey(OwnKeyFileName, board));
    EXPECT_EQ(modeOf(OwnKeyFileName), 0600);
    EXPECT_EQ(readFileBytes(OwnKeyFileName), "board\t" + hexOf(sampleSeed(), StationKeyBytes) + "\n");
    OwnKey back = {};
    char problem[300] = "";
    ASSERT_EQ(loadOwnKey(OwnKeyFileName, back, problem, sizeof problem), OwnKeyFile::Read) << problem;
    EXPECT_FALSE(back.station);
    EXPECT_STREQ(back.name, "");
    EXPECT_EQ(std::memcmp(back.seed, sampleSeed(), StationKeyBytes), 0);

    OwnKey station = {};
    station.station = true;
    std::snprintf(station.name, sizeof station.name, "Noord");
    std::memcpy(station.seed, sampleSeed(), StationKeyBytes);
    std::memcpy(station.pin, samplePin(), BoardPinBytes);
    ASSERT_TRUE(saveOwnKey(OwnKeyFileName, station));
    EXPECT_EQ(modeOf(OwnKeyFileName), 0600);
    EXPECT_EQ(readFileBytes(OwnKeyFileName), "station\tNoord\t" + hexOf(sampleSeed(), StationKeyBytes) + "\t" +
                                                 hexOf(samplePin(), BoardPinBytes) + "\n");
    ASSERT_EQ(loadOwnKey(OwnKeyFileName, back, problem, sizeof problem), OwnKeyFile::Read) << problem;
    EXPECT_TRUE(back.station);
    EXPECT_STREQ(back.name, "Noord");
    EXPECT_EQ(std::memcmp(back.pin, samplePin(), BoardPinBytes), 0);
    EXPECT_EQ(directoryListing(), "kavrol.key");
}

TEST(OwnKeyFile, MissingOrRefusedWithAReasonAndNeverTheKey) {
    TestDirectory directory;
    OwnKey key = {};
    char problem[300] = "";
    // A missing file has an answer of its own, apart from Refused, so a caller can tell a
    // directory without a key from one whose key can't be used.
    EXPECT_EQ(loadOwnKey(OwnKeyFileName, key, problem, sizeof problem), OwnKeyFile::Missing);
    const std::string seed = hexOf(sampleSeed(), StationKeyBytes);
    const std::string pin = hexOf(samplePin(), BoardPinBytes);
    // One text serves each malformed case: it says what form is expected and repeats nothing of
    // what the file holds.
    const std::string malformed =
        "is geen sleutel van lapboard (verwacht \"board\" en de sleutel, of \"station\", de naam, de sleutel en het "
        "bord, gescheiden door een tab)";
    const struct {
        const char* what;
        std::string text;
        int mode;
        std::string problem;
    } cases[] = {
        {"others may read it", "board\t" + seed + "\n", 0640,
         "anderen dan de eigenaar mogen het lezen of schrijven, en het bevat de geheime sleutel van deze laptop; "
         "geweigerd tot het privé is: chmod 600 kavrol.key"},
        {"others may write it", "board\t" + seed + "\n", 0602,
         "anderen dan de eigenaar mogen het lezen of schrijven, en het bevat de geheime sleutel van deze laptop; "
         "geweigerd tot het privé is: chmod 600 kavrol.key"},
        {"a short seed", "board\t" + seed.substr(2) + "\n", 0600, malformed},
        {"a station without its pin", "station\tNoord\t" + seed + "\n", 0600, malformed},
        {"a station's short pin", "station\tNoord\t" + seed + "\t" + pin.substr(2) + "\n", 0600, malformed},
        {"a station's bad name", "station\tNo ord\t" + seed + "\t" + pin + "\n", 0600, malformed},
        {"a line of another kind", "jury\t" + seed + "\n", 0600, malformed},
        {"empty", "", 0600, malformed},
    };
    for (const auto& c : cases) {
        fileRemove(OwnKeyFileName);
        writeFileBytes(OwnKeyFileName, c.text);
        setMode(OwnKeyFileName, c.mode);
        // Fills the struct with a pattern first, so the zeros compared below must come from
        // loadOwnKey. The comparison covers the whole struct, so no part of a seed may remain in
        // it after a refusal.
        std::memset(&key, 0x5a, sizeof key);
        EXPECT_EQ(loadOwnKey(OwnKeyFileName, key, problem, sizeof problem), OwnKeyFile::Refused) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
        // Skips the first two digits because the short seed lacks them: the eight digits from
        // index 2, 30557a9f, are in the file in each case that has a seed.
        EXPECT_EQ(std::string(problem).find(seed.substr(2, 8)), std::string::npos) << c.what;
        OwnKey zeros = {};
        EXPECT_EQ(std::memcmp(&key, &zeros, sizeof key), 0) << c.what << ": wiped";
        EXPECT_EQ(readFileBytes(OwnKeyFileName), c.text) << c.what;
    }
}

// The key a directory signs with as a board: made with the table's board
// line when there is neither, else it must be the table's.
TEST(BoardSigningKey, IsMadeOnceAndMustBeTheTables) {
    // Two identities are in play: otherSeed for the board and sampleSeed for station Noord. The
    // table holds public keys and kavrol.key holds the seed, so a match between the two has to go
    // through ownPublicKey.
    uint8_t otherSeed[StationKeyBytes] = {9, 9, 9};
    uint8_t otherKey[StationKeyBytes], noordKey[StationKeyBytes];
    publicKeyOf(otherSeed, otherKey);
    publicKeyOf(sampleSeed(), noordKey);
    // A key is made only when the table names neither a board nor a station. An existing key is
    // taken if the table agrees with it, or if it is a board's and the table has no board yet; a
    // station's key needs its own line in the table.
    const struct {
        const char* what;
        bool boardLine;        // the table names a board: otherSeed's
        bool noordLine;        // the table has station Noord, of sampleSeed
        const char* ownKey;    // kavrol.key: "", "board" (otherSeed), "station" (Noord, sampleSeed)
        const char* problem;   // "" when the key is taken
        bool made;             // a new board's key in kavrol.key and the table
    } cases[] = {
        {"neither: made", false, false, "", "", true},
        {"the table's board: taken", true, true, "board", "", false},
        {"a key, a table without a board: named in it", false, false, "board", "", false},
        {"a table naming a board, no key", true, false, "",
         "kavrol.key ontbreekt, maar kavrol.stations noemt al een bord of stations: verwijder kavrol.stations en "
         "koppel alle stations opnieuw", false},
        {"a table with stations, no key", false, true, "",
         "kavrol.key ontbreekt, maar kavrol.stations noemt al een bord of stations: verwijder kavrol.stations en "
         "koppel alle stations opnieuw", false},
        {"taken over: the station's own line", true, true, "station", "", false},
        {"taken over, its line missing", true, false, "station",
         "kavrol.key hoort niet bij kavrol.stations (de sleutel van dit station staat er niet in)", false},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so a kavrol.key written by one can't decide the outcome of the
        // next.
        TestDirectory directory;
        StationKeys keys = {};
        if (c.boardLine) {
            keys.hasBoard = true;
            std::memcpy(keys.boardKey, otherKey, StationKeyBytes);
        }
        if (c.noordLine) addStationKey(keys, "Noord", noordKey, 0);
        OwnKey written = {};
        if (std::strcmp(c.ownKey, "board") == 0) std::memcpy(written.seed, otherSeed, StationKeyBytes);
        if (std::strcmp(c.ownKey, "station") == 0) {
            written.station = true;
            std::snprintf(written.name, sizeof written.name, "Noord");
            std::memcpy(written.seed, sampleSeed(), StationKeyBytes);
        }
        // An empty ownKey writes no file, and readFileBytes then gives "<missing>", which the
        // check on made uses further down.
        if (c.ownKey[0]) ASSERT_TRUE(saveOwnKey(OwnKeyFileName, written));
        std::string before = readFileBytes(OwnKeyFileName);
        OwnKey own = {};
        // Starts as true, so where no change is expected the function must say so itself.
        bool changed = true;
        char problem[300] = "";
        bool ok = boardSigningKey(keys, own, 1797793200000, changed, problem, sizeof problem);
        EXPECT_EQ(ok, c.problem[0] == '\0') << c.what << ": " << problem;
        if (!ok) {
            EXPECT_STREQ(problem, c.problem) << c.what;
            EXPECT_EQ(readFileBytes(OwnKeyFileName), before) << c.what << ": kavrol.key as it was";
            OwnKey zeros = {};
            EXPECT_EQ(std::memcmp(&own, &zeros, sizeof own), 0) << c.what << ": wiped";
            continue;
        }
        uint8_t publicKey[StationKeyBytes];
        // Derives the public key anew from the key that was returned, so the comparisons with the
        // table test the pair and not two copies of one value.
        ASSERT_TRUE(ownPublicKey(own, publicKey));
        EXPECT_EQ(modeOf(OwnKeyFileName), 0600) << c.what;
        OwnKey onDisk = {};
        // For a key that was just made, this shows that it is already on disk when boardSigningKey
        // returns, and that it is the same one the caller got.
        ASSERT_EQ(loadOwnKey(OwnKeyFileName, onDisk, problem, sizeof problem), OwnKeyFile::Read) << c.what;
        EXPECT_EQ(std::memcmp(onDisk.seed, own.seed, StationKeyBytes), 0) << c.what;
        EXPECT_EQ(c.made, before == "<missing>") << c.what;
        // A station that takes over signs with its own key. The table's board line still names the
        // other key, so the match must be with Noord's line, and the table stays as it was.
        if (own.station) {
            EXPECT_EQ(std::memcmp(publicKey, noordKey, StationKeyBytes), 0) << c.what;
            EXPECT_FALSE(changed) << c.what;
        } else {
            ASSERT_TRUE(keys.hasBoard) << c.what;
            EXPECT_EQ(std::memcmp(keys.boardKey, publicKey, StationKeyBytes), 0) << c.what;
            // Without a board line at the start, the call adds one to keys and reports it through
            // changed, also when the key already existed. With a board line nothing is added, and
            // the time passed in is not used.
            EXPECT_EQ(changed, !c.boardLine) << c.what;
            if (changed) EXPECT_EQ(keys.boardAddedMillis, 1797793200000) << c.what;
        }
    }
}

}  // namespace

// kavrol.phones holds the phones' secrets: private like kavrol.key, read
// back whole, a malformed line or a file others may read refused with its
// reason and the file left as it is.
TEST(PhoneKeysFile, SavedWithMode0600AndReadBack) {
    TestDirectory directory;
    PhoneKeys keys = {};
    ASSERT_EQ(addPhoneKey(keys, "Kapitein", sampleSeed(), 1797793212345), StationChange::Done);
    uint8_t other[PhoneSecretBytes] = {9, 8, 7};
    ASSERT_EQ(addPhoneKey(keys, "jury-2", other, 1797793300000), StationChange::Done);
    // Neither refused add may leave a trace: the file compared below has two phones only.
    ASSERT_EQ(addPhoneKey(keys, "jury-2", other, 0), StationChange::Exists);
    ASSERT_EQ(addPhoneKey(keys, "jury 3", other, 0), StationChange::BadName);
    ASSERT_TRUE(savePhoneKeys(PhoneKeysFileName, keys));
    EXPECT_EQ(modeOf(PhoneKeysFileName), 0600);
    EXPECT_EQ(readFileBytes(PhoneKeysFileName),
              "kavrol.phones 1\n"
              "phone\tKapitein\t" + hexOf(sampleSeed(), PhoneSecretBytes) + "\t2026-12-20T19:00:12.345Z\n"
              "phone\tjury-2\t090807" + std::string(58, '0') + "\t2026-12-20T19:01:40.000Z\n");
    PhoneKeys back = {};
    char problem[200] = "";
    ASSERT_TRUE(loadPhoneKeys(PhoneKeysFileName, back, problem, sizeof problem)) << problem;
    ASSERT_EQ(back.count, 2);
    const PhoneKey* jury = findPhoneKey(back, "jury-2");
    ASSERT_NE(jury, nullptr);
    EXPECT_EQ(std::memcmp(jury->secret, other, PhoneSecretBytes), 0);
    EXPECT_EQ(jury->addedMillis, 1797793300000);
    ASSERT_EQ(removePhoneKey(back, "Kapitein"), StationChange::Done);
    // A second removal finds nothing and says so, instead of passing as done.
    EXPECT_EQ(removePhoneKey(back, "Kapitein"), StationChange::Unknown);
    EXPECT_EQ(findPhoneKey(back, "Kapitein"), nullptr);
    EXPECT_EQ(back.count, 1);
}

TEST(PhoneKeysFile, AMalformedFileOrOneOthersMayReadIsRefusedWithItsReason) {
    TestDirectory directory;
    const std::string hex(64, 'a'), at = "\t2026-12-20T19:00:00.000Z\n";
    std::string full = "kavrol.phones 1\n";
    // Inclusive again: with a limit of 32 this writes 33 phones, p0 to p32.
    for (int i = 0; i <= MaxPhones; i++) full += "phone\tp" + std::to_string(i) + "\t" + hex + at;
    const FileCase cases[] = {
        {"no mark", "phone\tJury\t" + hex + at, "regel 1: verwacht \"kavrol.phones 1\""},
        {"a short secret", "kavrol.phones 1\nphone\tJury\t" + hex.substr(2) + at, "regel 2: verwacht \"phone\""},
        {"a bad name", "kavrol.phones 1\n\nphone\tJ ury\t" + hex + at, "regel 3: verwacht \"phone\""},
        {"no instant", "kavrol.phones 1\nphone\tJury\t" + hex + "\n", "regel 2: verwacht \"phone\""},
        {"twice", "kavrol.phones 1\nphone\tJury\t" + hex + at + "phone\tJury\t" + hex + at,
         "regel 3: telefoon Jury staat er twee keer in"},
        {"one too many", full, "meer dan 32 telefoons"},
    };
    for (const FileCase& c : cases) {
        writeFileBytes(PhoneKeysFileName, c.text);
        setMode(PhoneKeysFileName, 0600);
        PhoneKeys keys = {};
        // A table that claims one phone beforehand, so the count of 0 must come from the refusal.
        keys.count = 1;
        char problem[300] = "";
        EXPECT_FALSE(loadPhoneKeys(PhoneKeysFileName, keys, problem, sizeof problem)) << c.what;
        EXPECT_NE(std::string(problem).find(c.problem), std::string::npos) << c.what << ": " << problem;
        EXPECT_EQ(std::string(problem).find(hex), std::string::npos) << "no secret in the reason";
        EXPECT_EQ(keys.count, 0) << c.what;
        EXPECT_EQ(readFileBytes(PhoneKeysFileName), c.text) << "left as it is";
    }
    // The content is valid from here on, so the refusals in the loop can come only from the mode.
    // Once the mode is 0600 again the same file is read, which confirms it.
    writeFileBytes(PhoneKeysFileName, "kavrol.phones 1\nphone\tJury\t" + hex + at);
    for (int mode : {0640, 0604}) {
        setMode(PhoneKeysFileName, mode);
        PhoneKeys keys = {};
        char problem[300] = "";
        EXPECT_FALSE(loadPhoneKeys(PhoneKeysFileName, keys, problem, sizeof problem)) << mode;
        EXPECT_NE(std::string(problem).find("chmod 600 kavrol.phones"), std::string::npos) << problem;
    }
    setMode(PhoneKeysFileName, 0600);
    PhoneKeys keys = {};
    char problem[300] = "";
    EXPECT_TRUE(loadPhoneKeys(PhoneKeysFileName, keys, problem, sizeof problem)) << problem;
    EXPECT_EQ(keys.count, 1);
}
