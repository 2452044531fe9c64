// The stations' signatures, the key a station trusts, and verdicts on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/operator_feedback.h"
#include "platform/station_crypto.h"
#include "stations/clock_sync.h"
#include "race/station_keys.h"
#include "stations/messages.h"
#include "stations/signing.h"

namespace {

// The secret key, public key and pin of a seed.
struct Keys {
    uint8_t secret[SigningKeyBytes];
    uint8_t publicKey[StationKeyBytes];
    uint8_t pin[BoardPinBytes];
};

// The seed is one byte repeated, so the same fill gives the same keys in each test and different
// fills stand for different parties: 1 is Noord, 2 Zuid, 7 the board and 9 a stranger. The check
// is an EXPECT because ASSERT needs a function that returns void; if making the keys fails, the
// failure is recorded and the test runs on with whatever the arrays hold.
Keys keysOf(uint8_t fill) {
    uint8_t seed[StationKeyBytes];
    std::memset(seed, fill, sizeof seed);
    Keys keys;
    EXPECT_TRUE(keyPairOfSeed(seed, keys.publicKey, keys.secret));
    boardPinOf(keys.publicKey, keys.pin);
    return keys;
}

// hexOf gets a buffer one character longer than the two digits per byte, and resize takes that
// character off again: 3 bytes make a string of 7, then of 6. Left on, it would count in the
// string's length and no comparison with a literal would hold.
std::string hexText(const uint8_t* bytes, size_t length) {
    std::string hex(2 * length + 1, '\0');
    hexOf(bytes, length, &hex[0]);
    hex.resize(2 * length);
    return hex;
}

// RFC 8032, section 7.1, tests 1 and 2: libsodium's Ed25519 is the standard's.
TEST(StationCrypto, Ed25519MatchesRfc8032) {
    // The message is in hex like the other fields: the first case signs no bytes at all, the
    // second the single byte 0x72.
    const struct {
        const char *seed, *publicKey, *message, *signature;
    } cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
         "655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
         "b00d291612bb0c00"},
    };
    for (const auto& c : cases) {
        // The message buffer holds just the longest message of the cases, one byte; a case with a
        // longer message needs a larger one.
        uint8_t seed[StationKeyBytes], publicKey[StationKeyBytes], secret[SigningKeyBytes], message[1];
        ASSERT_TRUE(bytesOfHex(c.seed, 64, seed, sizeof seed));
        // Two digits a byte: "72" gives length 1 and "" gives 0, so the empty message goes through
        // the same calls as the other.
        size_t length = std::strlen(c.message) / 2;
        ASSERT_TRUE(bytesOfHex(c.message, 2 * length, message, length));
        ASSERT_TRUE(keyPairOfSeed(seed, publicKey, secret));
        EXPECT_EQ(hexText(publicKey, sizeof publicKey), c.publicKey);
        uint8_t signature[SignatureBytes];
        signText(secret, message, length, signature);
        EXPECT_EQ(hexText(signature, sizeof signature), c.signature);
        EXPECT_TRUE(signatureVerifies(publicKey, signature, message, length));
        // XOR with 4 flips a single bit, so the byte is sure to differ from what it was; key and
        // message stay as they were, and the refusal can only come from the signature.
        signature[10] ^= 4;
        EXPECT_FALSE(signatureVerifies(publicKey, signature, message, length));
    }
}

// A signature covers every part of the request: change any one and it fails.
TEST(StationProtocol, SignatureCoversEveryPart) {
    Keys noord = keysOf(1), zuid = keysOf(2);
    const char* body = "{\"presses\":[]}";
    int length = static_cast<int>(std::strlen(body));
    char signature[SignatureHexLength + 1];
    signRequest(noord.secret, "POST", "/sync", "1797780000000", "00112233445566778899aabbccddeeff", "c0ffee", body,
                length, signature);
    // A signature of 64 bytes, two hex digits a byte; the buffer has one character more for the
    // terminator that strlen stops at.
    EXPECT_EQ(std::strlen(signature), 128u);
    // The unchanged request has to be accepted first: without this, a signatureMatches that
    // refused everything would pass all the checks below.
    EXPECT_TRUE(signatureMatches(noord.publicKey, signature, "POST", "/sync", "1797780000000",
                                 "00112233445566778899aabbccddeeff", "c0ffee", body, length));
    // Each row differs from the signed request in one part only, in the order method, target,
    // time, nonce, challenge, body, so a part left out of the signed text makes just its own row
    // fail. A part added to the signature needs a row here.
    struct Case {
        const char *method, *target, *time, *nonce, *challenge, *body;
    } cases[] = {
        {"GET", "/sync", "1797780000000", "00112233445566778899aabbccddeeff", "c0ffee", body},
        {"POST", "/sync?x", "1797780000000", "00112233445566778899aabbccddeeff", "c0ffee", body},
        {"POST", "/sync", "1797780000001", "00112233445566778899aabbccddeeff", "c0ffee", body},
        {"POST", "/sync", "1797780000000", "00112233445566778899aabbccddeefe", "c0ffee", body},
        {"POST", "/sync", "1797780000000", "00112233445566778899aabbccddeeff", "c0ffef", body},
        {"POST", "/sync", "1797780000000", "00112233445566778899aabbccddeeff", "c0ffee", "{\"presses\":[1]}"},
    };
    // The length is taken from each row's own body, since the last one is a byte longer than the
    // body signed: 15 against 14.
    for (const Case& c : cases)
        EXPECT_FALSE(signatureMatches(noord.publicKey, signature, c.method, c.target, c.time, c.nonce, c.challenge,
                                      c.body, static_cast<int>(std::strlen(c.body))))
            << c.method << " " << c.target << " " << c.time << " " << c.nonce << " " << c.challenge << " " << c.body;
    // Another station's public key does not take it: one station cannot sign as another.
    EXPECT_FALSE(signatureMatches(zuid.publicKey, signature, "POST", "/sync", "1797780000000",
                                  "00112233445566778899aabbccddeeff", "c0ffee", body, length));
    // Half a signature, 64 good hex digits of the 128, tests the length apart from the digits. It
    // is kept in a named string because the loop below uses its c_str(), which is valid only while
    // the string lives.
    std::string cut = std::string(signature).substr(0, 64);
    for (const char* bad : {"", "zz", "5bdcc146", cut.c_str()})
        EXPECT_FALSE(signatureMatches(noord.publicKey, bad, "POST", "/sync", "1797780000000",
                                      "00112233445566778899aabbccddeeff", "c0ffee", body, length));
}

// An answer's signature covers who signs, the request's nonce, the status
// and the body.
TEST(StationProtocol, AnswerSignatureCoversItsSignerNonceStatusAndBody) {
    Keys board = keysOf(7), noord = keysOf(1);
    const char* body = "{\"acked\":3}";
    int length = static_cast<int>(std::strlen(body));
    char signature[SignatureHexLength + 1];
    // An empty signer name stands for the board itself; a station that answers in the board's
    // place signs under its own name, as the "another signer" row and the trust test below have
    // it.
    signAnswer(board.secret, "", "00112233445566778899aabbccddeeff", 200, body, length, signature);
    EXPECT_TRUE(answerSignatureMatches(board.publicKey, signature, "", "00112233445566778899aabbccddeeff", 200, body,
                                       length));
    // As with the requests, one thing changes per row. The last row passes the same body with a
    // length one less, so 10 of its 11 bytes are taken: the length given decides what is verified,
    // not the terminator.
    const struct {
        const char* what;
        const uint8_t* publicKey;
        const char *signer, *nonce;
        int status, length;
    } cases[] = {
        {"another key", noord.publicKey, "", "00112233445566778899aabbccddeeff", 200, length},
        {"another signer", board.publicKey, "Noord", "00112233445566778899aabbccddeeff", 200, length},
        {"another nonce", board.publicKey, "", "00112233445566778899aabbccddeefe", 200, length},
        {"another status", board.publicKey, "", "00112233445566778899aabbccddeeff", 201, length},
        {"a body cut short", board.publicKey, "", "00112233445566778899aabbccddeeff", 200, length - 1},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(answerSignatureMatches(c.publicKey, signature, c.signer, c.nonce, c.status, body, c.length))
            << c.what;
}

// Which key a station named Zuid trusts for its board: from the table it
// keeps, else from the one the answer brings, but only by the pin it was
// paired with; never its own.
TEST(StationProtocol, AStationTrustsOnlyItsBoardsKeyOrAStationsThatTookOver) {
    Keys board = keysOf(7), noord = keysOf(1), zuid = keysOf(2), stranger = keysOf(9);
    StationKeys table = {};
    table.hasBoard = true;
    std::memcpy(table.boardKey, board.publicKey, StationKeyBytes);
    addStationKey(table, "Noord", noord.publicKey, 0);
    addStationKey(table, "Zuid", zuid.publicKey, 0);
    // A table as a stranger's board hands it: its own key for the board's.
    StationKeys forged = table;
    std::memcpy(forged.boardKey, stranger.publicKey, StationKeyBytes);
    // A row with a kept table must be decided by that table alone, even when the answer brings
    // another. Without one, the key the signer's name leads to in the brought table must fit the
    // pin: Noord is trusted with Noord's pin and refused with the board's. The name Zuid is
    // refused both ways, even where its pin fits, or a station could take an answer signed by
    // itself for the board's.
    const struct {
        const char* what;
        const StationKeys *kept, *brought;
        const uint8_t* pin;
        const char* signer;
        const uint8_t* trusted;  // nullptr: none
    } cases[] = {
        {"kept: the board", &table, nullptr, board.pin, "", board.publicKey},
        {"kept: a station that took over", &table, nullptr, board.pin, "Noord", noord.publicKey},
        {"kept: never its own key", &table, nullptr, board.pin, "Zuid", nullptr},
        {"kept: a name not in it", &table, nullptr, board.pin, "West", nullptr},
        {"kept: the kept table, not the one brought", &table, &forged, board.pin, "", board.publicKey},
        {"first: the board by its pin", nullptr, &table, board.pin, "", board.publicKey},
        {"first: a board of another pin", nullptr, &forged, board.pin, "", nullptr},
        {"first: paired with a board that took over", nullptr, &table, noord.pin, "Noord", noord.publicKey},
        {"first: a station not pinned", nullptr, &table, board.pin, "Noord", nullptr},
        {"first: its own key, even pinned", nullptr, &table, zuid.pin, "Zuid", nullptr},
        {"first: no table brought", nullptr, nullptr, board.pin, "", nullptr},
    };
    for (const auto& c : cases) {
        const uint8_t* trusted = trustedBoardKey(c.kept, c.brought, c.pin, c.signer, "Zuid");
        // The two outcomes are checked apart because memcmp must not be given a null pointer; the
        // ASSERT ends the test before that can happen. Keys are compared by their bytes, as the
        // function is never handed the expected pointer and so cannot return it.
        if (!c.trusted) {
            EXPECT_EQ(trusted, nullptr) << c.what;
        } else {
            ASSERT_NE(trusted, nullptr) << c.what;
            EXPECT_EQ(std::memcmp(trusted, c.trusted, StationKeyBytes), 0) << c.what;
        }
    }
}

// Writes an outcome of two rows as text, reads it back into a fresh object and compares the
// fields. The first name holds the byte 0x82, which is not valid UTF-8 by itself, and a percent
// sign: both must come back unchanged, so the text has to carry names in a form that loses no
// byte.
TEST(StationProtocol, VerdictSurvivesTheWireWithItsNames) {
    KeyOutcome outcome = {};
    outcome.kind = KeyKind::Duplicate;
    outcome.key = 'b';
    outcome.raceSeconds = 3605;
    outcome.journalled = true;
    outcome.rowCount = 2;
    outcome.rows[0] = {KeyKind::Duplicate, 3, 12, 0, 301, false, "Caf\x82 Zo%", "Jury", 2400};
    // This row has no earlier press to name, so its duplicateOf is null: the writer has to cope
    // with a null there as well as with the "Jury" of the row above.
    outcome.rows[1] = {KeyKind::Lap, 0, 13, 299, 299, false, "De Snelle", nullptr, 0};
    KeyOutcome back;
    std::string text = writeVerdict(outcome);
    // The length is passed along with the text. A failed read must end the test here, since back
    // was not initialised and the checks below would read it.
    ASSERT_TRUE(readVerdict(text.data(), static_cast<int>(text.size()), back));
    EXPECT_EQ(back.kind, KeyKind::Duplicate);
    EXPECT_EQ(back.key, 'b');
    EXPECT_EQ(back.raceSeconds, 3605);
    // An ASSERT, because the checks below index both rows.
    ASSERT_EQ(back.rowCount, 2);
    EXPECT_STREQ(back.rows[0].name, "Caf\x82 Zo%");
    EXPECT_STREQ(back.rows[0].duplicateOf, "Jury");
    EXPECT_EQ(back.rows[0].duplicateMillis, 2400);
    EXPECT_EQ(back.rows[0].laps, 12);
    EXPECT_EQ(back.rows[1].kind, KeyKind::Lap);
    EXPECT_EQ(back.rows[1].lapTime, 299);
    EXPECT_STREQ(back.rows[1].name, "De Snelle");
}

// Each text fails for a reason of its own: an array instead of an object, an object with nothing
// in it, a verdict with only its kind, a kind that does not exist, a key of 300 where a byte ends
// at 255, and a row with only its kind. The fourth and fifth are otherwise complete, so nothing
// else hides the fault under test.
TEST(StationProtocol, MalformedVerdictsAreRefused) {
    for (const char* text : {"[]", "{}", "{\"kind\":\"lap\"}", "{\"kind\":\"fly\",\"key\":98,\"raceSeconds\":1,\"rows\":[]}",
                             "{\"kind\":\"lap\",\"key\":300,\"raceSeconds\":1,\"rows\":[]}",
                             "{\"kind\":\"lap\",\"key\":98,\"raceSeconds\":1,\"rows\":[{\"kind\":\"lap\"}]}"}) {
        KeyOutcome back;
        EXPECT_FALSE(readVerdict(text, static_cast<int>(std::strlen(text)), back)) << text;
    }
}

// The board's messages as a station reads them: a field of another type or
// out of its bounds leaves the message unread, never read as another value;
// an absent optional field is no fault.
TEST(StationProtocol, AMessageWithAFieldOfAnotherTypeIsNotRead) {
    enum Reader { Answer, Hello, Refused, Verdict };
    // Both texts are left open for the cases to finish. A case that begins with a comma adds a
    // field to the row, as in ,"name":5}]} while one that begins with }] closes the row and list
    // first and adds to the verdict itself.
    const std::string row = "{\"kind\":\"lap\",\"place\":0,\"laps\":1,\"lapTime\":60,\"since\":60";
    const std::string verdict = "{\"kind\":\"lap\",\"key\":97,\"raceSeconds\":60,\"rows\":[" + row;
    // The limits are tested on both sides: acked takes 4294967295, the largest 32-bit unsigned
    // number, and refuses one more; size takes 2^53 - 1, up to which a double holds every whole
    // number exactly, and refuses 2^53. A time may be negative, an offset may not. The last key
    // and place rows repeat a name that the text already holds with a good value, and the bad
    // second one must still spoil the message.
    const struct {
        Reader reader;
        std::string text;
        bool read;
    } cases[] = {
        {Answer, "{}", true},
        {Answer, "{\"acked\":4294967295,\"offset\":0,\"journal\":\"\",\"size\":9007199254740991,\"time\":-5}", true},
        {Answer, "{\"acked\":\"1\"}", false},
        {Answer, "{\"acked\":-1}", false},
        {Answer, "{\"acked\":4294967296}", false},
        {Answer, "{\"restart\":\"ja\"}", false},
        {Answer, "{\"restart\":1}", false},
        {Answer, "{\"offset\":-1}", false},
        {Answer, "{\"offset\":\"0\"}", false},
        {Answer, "{\"journal\":5}", false},
        {Answer, "{\"size\":9007199254740992}", false},
        {Answer, "{\"time\":1.5}", false},
        {Answer, "{\"keys\":[]}", false},
        {Answer, "{\"outcomes\":{}}", false},
        {Answer, "[]", false},
        {Hello, "{}", true},
        {Hello, "{\"challenge\":5}", false},
        {Refused, "{\"refused\":\"bad\"}", true},
        {Refused, "{\"refused\":5}", false},
        {Refused, "{\"refused\":\"bad\",\"challenge\":false}", false},
        {Verdict, verdict + "}]}", true},
        {Verdict, verdict + "}],\"journalled\":\"ja\"}", false},
        {Verdict, verdict + "}],\"changed\":\"1\"}", false},
        {Verdict, verdict + "}],\"key\":97.0}", false},
        {Verdict, verdict + ",\"sinceStart\":1}]}", false},
        {Verdict, verdict + ",\"name\":5}]}", false},
        {Verdict, verdict + ",\"first\":null}]}", false},
        {Verdict, verdict + ",\"firstMillis\":\"2\"}]}", false},
        {Verdict, verdict + ",\"place\":\"1\"}]}", false},
    };
    for (const auto& c : cases) {
        const char* text = c.text.c_str();
        int length = static_cast<int>(c.text.size());
        // Being static, this one object serves all the Answer cases and still holds what earlier
        // ones left, so only the returned verdict is checked in the loop; the check of absent
        // fields below uses an object of its own.
        static SyncAnswer answer;
        std::string challenge;
        Refusal refusal;
        KeyOutcome outcome;
        // Just one reader runs per case; Verdict has no test of its own and falls to the last
        // branch, where any reader added to the enum would also end up.
        bool read = c.reader == Answer    ? readSyncAnswer(text, length, answer)
                    : c.reader == Hello   ? readHello(text, length, challenge)
                    : c.reader == Refused ? readRefusal(text, length, refusal)
                                          : readVerdict(text, length, outcome);
        EXPECT_EQ(read, c.read) << c.text;
    }
    // What an answer leaves out is read as absent.
    static SyncAnswer empty;
    ASSERT_TRUE(readSyncAnswer("{}", 2, empty));
    // -1 can mean "absent" because the reader refuses a negative offset on the wire, while 0 is a
    // real one.
    EXPECT_EQ(empty.offset, -1);
    // The journal and the time need flags of their own: an empty journal and a negative time are
    // both accepted above, so no value is left over to mean "absent".
    EXPECT_FALSE(empty.hasJournal);
    EXPECT_FALSE(empty.hasTime);
    EXPECT_EQ(empty.verdictCount, 0);
}

// The line gives up words as it gets too long. With 39 characters the second case keeps
// everything; the third would take 45 and drops "station ", leaving 37; the fourth would still
// take 50 without it, so "in wachtrij" shrinks to "w" and 40 remain. An empty queue is not
// mentioned at all.
TEST(StationProtocol, LinkLinesFitTheOperatorsWidth) {
    struct Case {
        const char *name, *state;
        int queue;
        const char* line;
    } cases[] = {
        {"Jury", "verbonden", 0, "station Jury: verbonden"},
        {"Jury", "12 s stil", 3, "station Jury: 12 s stil / 3 in wachtrij"},
        {"Jury", "niet verbonden", 12, "Jury: niet verbonden / 12 in wachtrij"},
        {"Achterkant-Hal-2", "niet verbonden", 120, "Achterkant-Hal-2: niet verbonden / 120 w"},
    };
    for (const Case& c : cases) {
        char out[FeedbackLength + 1];
        formatLinkLine(out, c.name, c.state, c.queue);
        EXPECT_STREQ(out, c.line);
    }
}

// One exchange's four times make a sample, the NTP way; times that cannot
// be one exchange's make none.
TEST(ClockSync, FourTimesMakeASampleOfOffsetAndDelay) {
    // t1 and t4 are the station's clock at sending and receiving, t2 and t3 the board's at reading
    // and answering. The offset is ((t2 - t1) + (t3 - t4)) / 2 and the delay (t4 - t1) - (t3 -
    // t2). For the board 1 h ahead: (3600010 + 3599990) / 2 = 3600000, and 20 - 0 = 20. The odd
    // sum is -1, which plain integer division would turn into 0 instead of -1. The last row would
    // have a delay of 500 - 1000, below zero, so it makes no sample.
    const struct {
        const char* what;
        int64_t t1, t2, t3, t4;
        bool made;
        int64_t offset, delay;
    } cases[] = {
        {"clocks that agree, 10 ms each way", 1000, 1010, 1010, 1020, true, 0, 20},
        {"the board 1 h ahead", 1000, 3601010, 3601010, 1020, true, 3600000, 20},
        {"the board far behind a station's monotonic clock", 90000000, 1000, 1002, 90000012, true, -89999005, 10},
        {"a long poll held 5 s: the hold is subtracted", 1000, 1010, 6010, 6020, true, 0, 20},
        {"an answer held 20 s on the way: a long delay", 1000, 1010, 1010, 21020, true, -10000, 20020},
        {"no time on the way", 1000, 5000, 5000, 1000, true, 4000, 0},
        {"an odd sum rounds toward minus infinity", 0, 0, 0, 1, true, -1, 1},
        {"the answer before the request", 1000, 1010, 1010, 999, false, 0, 0},
        {"the board answered before it read", 1000, 1010, 1009, 1020, false, 0, 0},
        {"longer at the board than on the whole way", 1000, 1000, 2000, 1500, false, 0, 0},
    };
    for (const auto& c : cases) {
        ClockSample sample = {};
        ASSERT_EQ(clockSampleOf(c.t1, c.t2, c.t3, c.t4, sample), c.made) << c.what;
        // Where no sample is made there is no offset or delay to compare.
        if (!c.made) continue;
        EXPECT_EQ(sample.offset, c.offset) << c.what;
        EXPECT_EQ(sample.delay, c.delay) << c.what;
    }
}

// Of the latest samples, the one of least delay gives the offset, with half
// its delay as its uncertainty; older ones drop out.
TEST(ClockSync, TheLeastDelayOfTheRecentSamplesWins) {
    // A sample is its exchange, offset and delay, in that order. Half an odd delay rounds up: 9
    // gives 5. The repeated exchange has delay 0 and would win with 999 if it counted. In the last
    // case nine samples are added and eight kept: the first, with delay 0, would otherwise win
    // with offset 0.
    const struct {
        const char* what;
        std::vector<ClockSample> samples;  // oldest first
        int64_t offset, uncertainty;
    } cases[] = {
        {"one sample", {{1, 100, 9}}, 100, 5},
        {"the quickest of three", {{1, 100, 40}, {2, 130, 4}, {3, 90, 60}}, 130, 2},
        {"a slow one later does not displace it", {{1, 130, 4}, {2, 5000, 20000}}, 130, 2},
        {"of equal delays, the latest", {{1, 100, 4}, {2, 110, 4}}, 110, 2},
        {"the same exchange twice counts once", {{1, 100, 4}, {1, 999, 0}}, 100, 2},
        {"a quick one 8 samples ago has dropped out",
         {{1, 0, 0}, {2, 50, 10}, {3, 50, 10}, {4, 50, 10}, {5, 50, 10}, {6, 50, 10}, {7, 50, 10}, {8, 50, 10}, {9, 60, 12}},
         50, 5},
    };
    for (const auto& c : cases) {
        ClockSamples samples = {};
        for (const ClockSample& s : c.samples) addClockSample(samples, s);
        ClockOffset best = {};
        ASSERT_TRUE(bestClockOffset(samples, best)) << c.what;
        EXPECT_EQ(best.offset, c.offset) << c.what;
        EXPECT_EQ(best.uncertainty, c.uncertainty) << c.what;
    }
    // With no samples there is no offset to give, and the caller learns that from the return
    // value.
    ClockSamples none = {};
    ClockOffset best;
    EXPECT_FALSE(bestClockOffset(none, best));
}

// A stamp is fresh within 30 s of the board's clock, widened by the offset's uncertainty.
TEST(ClockSync, AStampIsFreshWithinThirtySecondsOfTheBoardsClock) {
    // The offset is added to the stamp before it is compared with now, and the limit counts in
    // both directions and includes its end: 30000 ms apart is fresh, 30001 is not, and an
    // uncertainty of 5 stretches it to 30005. With an offset of a day, a stamp equal to now is a
    // day off and refused.
    const struct {
        int64_t stamp;
        ClockOffset offset;
        int64_t now;
        bool fresh;
    } cases[] = {
        {1000, {0, 0}, 1000, true},        {1000, {0, 0}, 31000, true},   {1000, {0, 0}, 31001, false},
        {31001, {0, 0}, 1000, false},      {1000, {0, 5}, 31005, true},   {1000, {-86400000, 0}, 1000 - 86400000, true},
        {1000, {86400000, 0}, 1000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stampFresh(c.stamp, c.offset, c.now), c.fresh) << c.stamp << " + " << c.offset.offset << " at " << c.now;
}

}  // namespace
