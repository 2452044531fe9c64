// The stations' signatures, the key a station trusts, and verdicts on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/operator_feedback.h"
#include "platform/station_crypto.h"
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

Keys keysOf(uint8_t fill) {
    uint8_t seed[StationKeyBytes];
    std::memset(seed, fill, sizeof seed);
    Keys keys;
    EXPECT_TRUE(keyPairOfSeed(seed, keys.publicKey, keys.secret));
    boardPinOf(keys.publicKey, keys.pin);
    return keys;
}

std::string hexText(const uint8_t* bytes, size_t length) {
    std::string hex(2 * length + 1, '\0');
    hexOf(bytes, length, &hex[0]);
    hex.resize(2 * length);
    return hex;
}

// RFC 8032, section 7.1, tests 1 and 2: libsodium's Ed25519 is the standard's.
TEST(StationCrypto, Ed25519MatchesRfc8032) {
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
        uint8_t seed[StationKeyBytes], publicKey[StationKeyBytes], secret[SigningKeyBytes], message[1];
        ASSERT_TRUE(bytesOfHex(c.seed, 64, seed, sizeof seed));
        size_t length = std::strlen(c.message) / 2;
        ASSERT_TRUE(bytesOfHex(c.message, 2 * length, message, length));
        ASSERT_TRUE(keyPairOfSeed(seed, publicKey, secret));
        EXPECT_EQ(hexText(publicKey, sizeof publicKey), c.publicKey);
        uint8_t signature[SignatureBytes];
        signText(secret, message, length, signature);
        EXPECT_EQ(hexText(signature, sizeof signature), c.signature);
        EXPECT_TRUE(signatureVerifies(publicKey, signature, message, length));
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
    EXPECT_EQ(std::strlen(signature), 128u);
    EXPECT_TRUE(signatureMatches(noord.publicKey, signature, "POST", "/sync", "1797780000000",
                                 "00112233445566778899aabbccddeeff", "c0ffee", body, length));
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
    for (const Case& c : cases)
        EXPECT_FALSE(signatureMatches(noord.publicKey, signature, c.method, c.target, c.time, c.nonce, c.challenge,
                                      c.body, static_cast<int>(std::strlen(c.body))))
            << c.method << " " << c.target << " " << c.time << " " << c.nonce << " " << c.challenge << " " << c.body;
    // Another station's public key does not take it: one station cannot sign as another.
    EXPECT_FALSE(signatureMatches(zuid.publicKey, signature, "POST", "/sync", "1797780000000",
                                  "00112233445566778899aabbccddeeff", "c0ffee", body, length));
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
    signAnswer(board.secret, "", "00112233445566778899aabbccddeeff", 200, body, length, signature);
    EXPECT_TRUE(answerSignatureMatches(board.publicKey, signature, "", "00112233445566778899aabbccddeeff", 200, body,
                                       length));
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
        if (!c.trusted) {
            EXPECT_EQ(trusted, nullptr) << c.what;
        } else {
            ASSERT_NE(trusted, nullptr) << c.what;
            EXPECT_EQ(std::memcmp(trusted, c.trusted, StationKeyBytes), 0) << c.what;
        }
    }
}

TEST(StationProtocol, VerdictSurvivesTheWireWithItsNames) {
    KeyOutcome outcome = {};
    outcome.kind = KeyKind::Duplicate;
    outcome.key = 'b';
    outcome.raceSeconds = 3605;
    outcome.journalled = true;
    outcome.rowCount = 2;
    outcome.rows[0] = {KeyKind::Duplicate, 3, 12, 0, 301, false, "Caf\x82 Zo%", "Jury", 2400};
    outcome.rows[1] = {KeyKind::Lap, 0, 13, 299, 299, false, "De Snelle", nullptr, 0};
    KeyOutcome back;
    std::string text = writeVerdict(outcome);
    ASSERT_TRUE(readVerdict(text.data(), static_cast<int>(text.size()), back));
    EXPECT_EQ(back.kind, KeyKind::Duplicate);
    EXPECT_EQ(back.key, 'b');
    EXPECT_EQ(back.raceSeconds, 3605);
    ASSERT_EQ(back.rowCount, 2);
    EXPECT_STREQ(back.rows[0].name, "Caf\x82 Zo%");
    EXPECT_STREQ(back.rows[0].duplicateOf, "Jury");
    EXPECT_EQ(back.rows[0].duplicateMillis, 2400);
    EXPECT_EQ(back.rows[0].laps, 12);
    EXPECT_EQ(back.rows[1].kind, KeyKind::Lap);
    EXPECT_EQ(back.rows[1].lapTime, 299);
    EXPECT_STREQ(back.rows[1].name, "De Snelle");
}

TEST(StationProtocol, MalformedVerdictsAreRefused) {
    for (const char* text : {"[]", "{}", "{\"kind\":\"lap\"}", "{\"kind\":\"fly\",\"key\":98,\"raceSeconds\":1,\"rows\":[]}",
                             "{\"kind\":\"lap\",\"key\":300,\"raceSeconds\":1,\"rows\":[]}",
                             "{\"kind\":\"lap\",\"key\":98,\"raceSeconds\":1,\"rows\":[{\"kind\":\"lap\"}]}"}) {
        KeyOutcome back;
        EXPECT_FALSE(readVerdict(text, static_cast<int>(std::strlen(text)), back)) << text;
    }
}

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

}  // namespace
