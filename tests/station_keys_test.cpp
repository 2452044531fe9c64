// kavrol.stations on real files in a temporary directory, and the pairing
// code: its round trip, what a person may type, and what is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform_files.h"
#include "race/station_keys.h"
#include "tests/test_directory.h"

namespace fs = std::filesystem;

namespace {

// Exercises a station's secret in its three forms: the code a person types over, the lines of the
// key file, and the table in memory. The small helpers turn each parse into one string, so the
// case tables can compare a success and a refusal in the same way. The file tests save or write a
// file, set its mode where that matters, load it and then look at both the result and the table
// left behind. They use bare file names, so each makes its TestDirectory before touching a file.
// The sample secret is refilled with the same bytes at each call, which keeps the tests
// independent of their order.
const uint8_t* sampleSecret() {
    static uint8_t secret[StationKeyBytes];
    for (int i = 0; i < StationKeyBytes; i++) secret[i] = static_cast<uint8_t>(i * 37 + 11);
    return secret;
}

std::string codeOf(const char* name, const uint8_t* secret) {
    char code[PairingCodeCapacity];
    formatPairingCode(name, secret, code);
    return code;
}

// Folds both outcomes into one string: "ok:" and the parsed name on success, otherwise the problem
// text. That lets a table row state its whole expectation in one field.
std::string problemOf(const std::string& text) {
    char name[MaxStationNameLength + 1];
    uint8_t secret[StationKeyBytes];
    char problem[200] = "";
    bool ok = parsePairingCode(text.c_str(), name, secret, problem, sizeof problem);
    return ok ? std::string("ok:") + name : problem;
}

// The mask keeps all permission bits, the special ones above 0777 too, so comparing with 0600 also
// shows that none of those is set.
int modeOf(const char* path) { return static_cast<int>(fs::status(path).permissions() & fs::perms::mask); }

void setMode(const char* path, int mode) { fs::permissions(path, static_cast<fs::perms>(mode)); }

TEST(PairingCode, HasTheNameAndThirteenGroupsOfFourBase32Letters) {
    std::string code = codeOf("Jury", sampleSecret());
    // 32 bytes are 256 bits, and at 5 bits a letter that takes 52 letters (260 bits, the last 4
    // zero). Thirteen groups of four have 12 dashes between them; the 5 is "Jury:".
    ASSERT_EQ(code.size(), 5u + 52 + 12);
    EXPECT_EQ(code.substr(0, 5), "Jury:");
    for (size_t i = 5; i < code.size(); i++) {
        char c = code[i];
        // After the name each group takes five places, four letters and a dash, so the dashes fall
        // at i = 9, 14, 19 and so on.
        if ((i - 5) % 5 == 4) EXPECT_EQ(c, '-') << i;
        else EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << i;
    }
    // RFC 4648's test vector: "fooba" is MZXW6YTB.
    uint8_t known[StationKeyBytes] = {0x66, 0x6f, 0x6f, 0x62, 0x61};  // "fooba"
    // Five bytes are 40 bits, exactly eight letters, so the zero bytes that follow in the secret
    // can't change the part compared here.
    EXPECT_EQ(codeOf("x", known).substr(0, 11), "x:MZXW-6YTB");
}

// The name has a dash, an underscore, a digit and both cases, so it also shows that a dash before
// the colon belongs to the name while those after it only separate groups.
TEST(PairingCode, RoundTripsEverySecretItTakes) {
    uint8_t secret[StationKeyBytes];
    for (int round = 0; round < 200; round++) {
        ASSERT_TRUE(randomBytes(secret, sizeof secret));
        std::string code = codeOf("Post_2-b", secret);
        char name[MaxStationNameLength + 1];
        uint8_t back[StationKeyBytes];
        char problem[200];
        ASSERT_TRUE(parsePairingCode(code.c_str(), name, back, problem, sizeof problem)) << problem;
        EXPECT_STREQ(name, "Post_2-b");
        EXPECT_EQ(std::memcmp(secret, back, sizeof secret), 0);
    }
}

struct CodeCase {
    const char* what;
    std::string text;
    std::string expected;  // "ok:NAME" or the problem
};

TEST(PairingCode, TakesWhatAPersonTypesAndRefusesTheRestWithAReason) {
    std::string code = codeOf("Jury", sampleSecret());
    std::string letters = code.substr(5);
    std::string bare;
    for (char c : letters)
        if (c != '-') bare += c;
    std::string lower;
    for (char c : code) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Only the letters after the colon may change case. The name is compared exactly, so it is put
    // back as it was.
    lower.replace(0, 4, "Jury");
    std::string spaced;
    // Puts a space before every even letter and two dashes after every seventh, starting with the
    // first, so the separators fall out of step with the groups of four.
    for (size_t i = 0; i < bare.size(); i++) spaced += std::string(i % 2 ? "" : " ") + bare[i] + (i % 7 ? "" : "--");
    std::string lastWrong = code;
    // The sample's last byte is 31 * 37 + 11 = 1158, or 134 modulo 256. It is even, so the code
    // ends in A and this makes it B, which sets a bit past the secret. A sample with an odd last
    // byte would end in Q, and the A put there would be a valid code for another secret.
    lastWrong.back() = lastWrong.back() == 'A' ? 'B' : 'A';  // the last letter's four low bits are zero
    std::string withZero = code;
    withZero[7] = '0';
    std::string withComma = code;
    // Index 9 is the first dash, so all 52 letters are still there and only the comma itself can
    // be the reason for the refusal.
    withComma[9] = ',';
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
        {"a letter short", "Jury:" + bare.substr(1), "te kort: 51 van de 52 letters na de \":\""},
        {"a letter too many", "Jury:" + bare + "A", "te lang: meer dan 52 letters na de \":\""},
        {"a zero for an O", withZero, "het cijfer 0 komt in een koppelcode niet voor (alleen 2 tot 7); bedoelt u de letter O?"},
        {"a comma", withComma, "teken \",\" hoort niet in een koppelcode (alleen A-Z, 2-7 en -)"},
        {"a control byte", "Jury:\x01" + bare, "byte 1 hoort niet in een koppelcode (alleen A-Z, 2-7 en -)"},
        {"a last letter with bits past the secret", lastWrong, "de laatste letter klopt niet (een tikfout?)"},
        {"nothing", "", "geen \":\" tussen de naam van het station en de letters"},
    };
    // Compares the complete Dutch text, so a change of wording in the parser has to be made in
    // this table too.
    for (const CodeCase& c : cases) EXPECT_EQ(problemOf(c.text), c.expected) << c.what;
}

// The mistake is in the very last letter, after all the others have been accepted. The buffer
// isn't initialised here, so the zeros have to come from the parser.
TEST(PairingCode, ARefusalWipesTheSecret) {
    std::string code = codeOf("Jury", sampleSecret());
    code.back() = code.back() == 'A' ? 'B' : 'A';
    char name[MaxStationNameLength + 1];
    uint8_t secret[StationKeyBytes];
    char problem[200];
    ASSERT_FALSE(parsePairingCode(code.c_str(), name, secret, problem, sizeof problem));
    uint8_t zeros[StationKeyBytes] = {};
    EXPECT_EQ(std::memcmp(secret, zeros, sizeof zeros), 0);
}

TEST(StationKeysFile, SavedWithMode0600AndReadBack) {
    TestDirectory directory;
    StationKeys keys = {};
    ASSERT_EQ(addStationKey(keys, "Jury", sampleSecret(), 1797793212345), StationChange::Done);
    uint8_t other[StationKeyBytes] = {1, 2, 3};
    ASSERT_EQ(addStationKey(keys, "post-2", other, 1797793300000), StationChange::Done);
    ASSERT_TRUE(saveStationKeys(StationKeysFileName, keys));
    EXPECT_EQ(modeOf(StationKeysFileName), 0600);
    std::string text = readFileBytes(StationKeysFileName);
    EXPECT_EQ(text.substr(0, 5), "Jury\t");
    // Ties the milliseconds to their written form: 1797793212345 is 2026-12-20T19:00:12.345Z. It
    // also fixes the order of the lines, which is that of adding, and the secret as lower case hex
    // from its first byte.
    EXPECT_NE(text.find("\t2026-12-20T19:00:12.345Z\npost-2\t0102030000"), std::string::npos) << text;
    // The key file is the only entry, so saving leaves no temporary file behind.
    EXPECT_EQ(directoryListing(), "kavrol.stations");

    StationKeys back = {};
    char problem[200] = "";
    ASSERT_TRUE(loadStationKeys(StationKeysFileName, back, problem, sizeof problem)) << problem;
    ASSERT_EQ(back.count, 2);
    EXPECT_STREQ(back.stations[1].name, "post-2");
    EXPECT_EQ(back.stations[0].addedMillis, 1797793212345);
    const StationKey* jury = findStationKey(back, "Jury");
    ASSERT_NE(jury, nullptr);
    EXPECT_EQ(std::memcmp(jury->secret, sampleSecret(), StationKeyBytes), 0);
    EXPECT_EQ(findStationKey(back, "jury"), nullptr);  // names are exact

    // Removed and saved again: the file is replaced, still private.
    ASSERT_EQ(removeStationKey(back, "Jury"), StationChange::Done);
    ASSERT_TRUE(saveStationKeys(StationKeysFileName, back));
    EXPECT_EQ(modeOf(StationKeysFileName), 0600);
    // Loads into the table that still holds both stations: a count of 1 shows that loading
    // replaces what was there and doesn't add to it.
    ASSERT_TRUE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem));
    EXPECT_EQ(keys.count, 1);
    EXPECT_EQ(findStationKey(keys, "Jury"), nullptr);
}

TEST(StationKeysFile, AMissingFileIsAnEmptyTable) {
    TestDirectory directory;
    StationKeys keys = {};
    // A count left over from before, so the zero below must come from the loader. No file is a
    // success with no stations, not a failure.
    keys.count = 3;
    char problem[200] = "";
    EXPECT_TRUE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem));
    EXPECT_EQ(keys.count, 0);
}

TEST(StationKeysFile, AFileOthersMayReadIsRefused) {
    TestDirectory directory;
    StationKeys keys = {};
    addStationKey(keys, "Jury", sampleSecret(), 0);
    ASSERT_TRUE(saveStationKeys(StationKeysFileName, keys));
    // Group read, others read, group write and others write, one at a time: a single such bit is
    // enough for a refusal. A failure prints the mode in decimal, 0640 as 416.
    for (int mode : {0640, 0604, 0620, 0602}) {
        setMode(StationKeysFileName, mode);
        char problem[300] = "";
        EXPECT_FALSE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem)) << mode;
        EXPECT_NE(std::string(problem).find("chmod 600 kavrol.stations"), std::string::npos) << problem;
        // On the first pass the table still holds Jury from the add above, so this shows that a
        // refusal empties it.
        EXPECT_EQ(keys.count, 0);
    }
    // The rule is about the bits of group and others, not about exactly 0600: a file its owner can
    // only read is accepted.
    setMode(StationKeysFileName, 0400);
    char problem[300] = "";
    EXPECT_TRUE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem)) << problem;
}

struct FileCase {
    const char* what;
    std::string text;
    std::string problem;
};

TEST(StationKeysFile, AMalformedLineIsRefusedByItsNumber) {
    TestDirectory directory;
    // Parentheses matter: with braces this would be a string of two characters, not 64 times the
    // letter a.
    const std::string hex(64, 'a');
    const std::string good = "Jury\t" + hex + "\t2026-12-20T19:00:12.345Z\n";
    std::string nine;
    // s0 to s8, one more than the table holds, so the ninth line is the one refused.
    for (int i = 0; i < 9; i++) nine += "s" + std::to_string(i) + "\t" + hex + "\t2026-12-20T19:00:12.345Z\n";
    const FileCase cases[] = {
        {"two fields", good + "Post\t" + hex + "\n", "regel 2: verwacht naam, sleutel en tijdstip, gescheiden door een tab"},
        {"four fields", good + good.substr(0, good.size() - 1) + "\tx\n",
         "regel 2: verwacht naam, sleutel en tijdstip, gescheiden door een tab"},
        {"a bad name", "Ju ry\t" + hex + "\t2026-12-20T19:00:12.345Z\n",
         "regel 1: de naam is geen stationsnaam (1 tot 16 tekens A-Z a-z 0-9 _ -)"},
        {"a short secret", "\nJury\t" + hex.substr(2) + "\t2026-12-20T19:00:12.345Z\n",
         "regel 2: de sleutel van Jury is geen 64 hexcijfers"},
        {"a secret not hex", "Jury\t" + hex.substr(1) + "g\t2026-12-20T19:00:12.345Z\n",
         "regel 1: de sleutel van Jury is geen 64 hexcijfers"},
        {"a bad instant", "Jury\t" + hex + "\tgisteren\n",
         "regel 1: het tijdstip van Jury is geen tijd als 2026-12-20T19:00:12.345Z"},
        {"a name twice", good + good, "regel 2: station Jury staat er al eerder in"},
        {"nine stations", nine, "regel 9: meer dan 8 stations"},
    };
    for (const FileCase& c : cases) {
        fileRemove(StationKeysFileName);
        writeFileBytes(StationKeysFileName, c.text);
        // A new file's mode depends on the umask. Without this the load could be refused for its
        // mode before a line is looked at.
        setMode(StationKeysFileName, 0600);
        StationKeys keys = {};
        char problem[300] = "";
        EXPECT_FALSE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem)) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
        // No part of the secret may end up in a message, which could be shown or logged; the first
        // eight digits stand for the whole.
        EXPECT_EQ(std::string(problem).find(hex.substr(0, 8)), std::string::npos) << c.what;
        EXPECT_EQ(keys.count, 0) << c.what;
    }
    // A hand edit with CR LF and no last LF is still the table.
    writeFileBytes(StationKeysFileName, "Jury\t" + hex + "\t2026-12-20T19:00:12.345Z\r\n\r\nPost\t" + hex +
                                            "\t2026-12-20T19:00:12.345Z");
    StationKeys keys = {};
    char problem[300] = "";
    EXPECT_TRUE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem)) << problem;
    // The line between the two holds only CR LF and is skipped. Blank lines do count in the
    // numbering, as the short secret case above shows with its "regel 2".
    EXPECT_EQ(keys.count, 2);
}

TEST(StationKeysFile, ALinkOrADirectoryIsRefused) {
    TestDirectory directory;
    writeFileBytes("elsewhere", "");
    // The target is private and empty, which would load if it were a plain file, so the link
    // itself is the only reason left to refuse.
    setMode("elsewhere", 0600);
    fs::create_symlink("elsewhere", StationKeysFileName);
    StationKeys keys = {};
    char problem[300] = "";
    EXPECT_FALSE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem));
    EXPECT_STREQ(problem, "is een symbolische link; de sleutels horen in een gewoon bestand");
    fileRemove(StationKeysFileName);
    // create_directory returns true only when it makes a new directory, so this also confirms that
    // the link is gone.
    ASSERT_TRUE(fs::create_directory(StationKeysFileName));
    EXPECT_FALSE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem));
    EXPECT_STREQ(problem, "is geen gewoon bestand");
}

TEST(StationKeysTable, AddRefusesABadNameAKnownNameAndANinthStation) {
    StationKeys keys = {};
    EXPECT_EQ(addStationKey(keys, "", sampleSecret(), 0), StationChange::BadName);
    // 17 characters, one over the limit; "zestienletters16" below has exactly 16 and is accepted.
    EXPECT_EQ(addStationKey(keys, "zeventienletters1", sampleSecret(), 0), StationChange::BadName);
    EXPECT_EQ(addStationKey(keys, "Jury!", sampleSecret(), 0), StationChange::BadName);
    EXPECT_EQ(addStationKey(keys, "zestienletters16", sampleSecret(), 0), StationChange::Done);
    EXPECT_EQ(addStationKey(keys, "zestienletters16", sampleSecret(), 0), StationChange::Exists);
    // Starts at 1 because the 16-letter name already has the first place: s1 to s7 fill the other
    // seven of the eight.
    for (int i = 1; i < MaxStations; i++)
        EXPECT_EQ(addStationKey(keys, ("s" + std::to_string(i)).c_str(), sampleSecret(), 0), StationChange::Done);
    EXPECT_EQ(addStationKey(keys, "negende", sampleSecret(), 0), StationChange::Full);
    EXPECT_EQ(removeStationKey(keys, "onbekend"), StationChange::Unknown);
    EXPECT_EQ(removeStationKey(keys, "s3"), StationChange::Done);
    EXPECT_EQ(keys.count, MaxStations - 1);
    uint8_t zeros[sizeof(StationKey)] = {};
    EXPECT_EQ(std::memcmp(&keys.stations[keys.count], zeros, sizeof zeros), 0);  // the freed slot is wiped
    // Removing s3 from index 3 moves the later stations down one and keeps their order, so s4 is
    // now there. The old last place is left over, and it must be wiped or a copy of s7's secret
    // would remain in it.
    EXPECT_STREQ(keys.stations[3].name, "s4");
}

}  // namespace
