// The main board's side of the stations in process: the real start-up and
// passes with the fake console and clock, the real endpoint on loopback, and
// signed requests sent through the station's real client.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/main_loop.h"
#include "app/operator_feedback.h"
#include "app/station_board.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console.h"
#include "platform/platform_clock.h"
#include "platform/station_client.h"
#include "platform/station_endpoint.h"
#include "race/station_keys.h"
#include "stations/messages.h"
#include "stations/signing.h"
#include "tests/test_directory.h"

namespace {

const char* const Prepared = "0%\na%Red Runners%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\n";

// Each station's keys made of a seed filled with its name's first letter;
// the board's of 'B'.
struct KeyPair {
    uint8_t secret[SigningKeyBytes];
    uint8_t publicKey[StationKeyBytes];
};

KeyPair keysOf(char name) {
    OwnKey own = {};
    std::memset(own.seed, name, sizeof own.seed);
    KeyPair keys;
    keyPairOfSeed(own.seed, keys.publicKey, keys.secret);
    return keys;
}

// The race's directory as lapboard-admin station add leaves it: the
// board's kavrol.key and the table with its public key and the stations'.
void pairStations(std::initializer_list<const char*> names) {
    OwnKey board = {};
    std::memset(board.seed, 'B', sizeof board.seed);
    ASSERT_TRUE(saveOwnKey(OwnKeyFileName, board));
    StationKeys keys = {};
    keys.hasBoard = true;
    KeyPair boardKeys = keysOf('B');
    std::memcpy(keys.boardKey, boardKeys.publicKey, StationKeyBytes);
    for (const char* name : names) {
        KeyPair station = keysOf(name[0]);
        addStationKey(keys, name, station.publicKey, FakeDayMillis);
    }
    ASSERT_TRUE(saveStationKeys(StationKeysFileName, keys));
}

// The reason of a refusal's answer; "" for any other answer.
std::string refusalOf(const nlohmann::json& answer) {
    auto why = answer.is_object() ? answer.find("refused") : answer.end();
    return why != answer.end() && why->is_string() ? why->get<std::string>() : "";
}

struct StationBoard : ::testing::Test {
    TestDirectory directory;
    std::string challenge;
    int64_t signedAt = 1797780000000;
    // Who signs the board's answers, and the seed of its key.
    std::string signer;
    char signerSeed = 'B';
    bool pairOnSetUp = true;  // else the test's own SetUp made the files

    void SetUp() override {
        writeFileBytes("kavrol.dat", Prepared);
        if (pairOnSetUp) pairStations({"Noord", "Zuid"});
        fakeTimeOfDay = 10 * 3600;
        fakeMonotonicOffsetMillis = 0;
        fakeMonotonicMillis = FakeMonotonicFollowsSystem;
        clearKeyScript();
        std::snprintf(stationSettings.listen, sizeof stationSettings.listen, "127.0.0.1:0");
        startUp();
        char url[64];
        std::snprintf(url, sizeof url, "http://127.0.0.1:%d", stationEndpointPort());
        char problem[128];
        ASSERT_TRUE(startStationClient(url, problem, sizeof problem)) << problem;
        StationReply& hello = call(sendStationRequest("GET", HelloPath, nullptr, 0, nullptr, 0, 2000));
        challenge = nlohmann::json::parse(hello.body, hello.body + hello.bodyLength)["challenge"];
    }
    void TearDown() override {
        stopStationClient();
        closeStations();
        stationSettings = {};
        fakeMonotonicMillis = FakeMonotonicFollowsSystem;
    }
    // Passes of the board until the request's answer is back.
    StationReply& call(int handle) {
        static StationReply reply;
        for (int i = 0; i < 2000; i++) {
            driveStationClient();
            runPass();
            while (nextStationReply(reply))
                if (reply.handle == handle) return reply;
        }
        ADD_FAILURE() << "no answer";
        reply.status = -1;
        return reply;
    }
    // A signed sync of `name` with its presses; the answer's status and body.
    nlohmann::json sync(const char* name, const nlohmann::json& presses, int queue, int* status = nullptr) {
        nlohmann::json body = {{"run", "00000000000000aa"}, {"queue", queue}, {"from", 0}, {"tail", ""},
                               {"wait", 0}, {"presses", presses}};
        return post(name, body, status);
    }
    nlohmann::json post(const char* name, const nlohmann::json& body, int* status = nullptr) {
        return send(signedSync(name, body), status);
    }
    // A sync signed as station `name`, kept so that it can be sent again as a replay is.
    struct SignedSync {
        std::string station, body, time, nonce, signature;
    };
    SignedSync signedSync(const char* name, const nlohmann::json& body, char signedBy = 0) {
        SignedSync s = {name, body.dump(), std::to_string(++signedAt), "", ""};
        KeyPair keys = keysOf(signedBy ? signedBy : name[0]);
        char nonce[2 * NonceBytes + 1], signature[SignatureHexLength + 1];
        uint8_t n[NonceBytes];
        randomBytes(n, sizeof n);
        hexOf(n, sizeof n, nonce);
        signRequest(keys.secret, "POST", SyncPath, s.time.c_str(), nonce, challenge.c_str(), s.body.data(),
                    static_cast<int>(s.body.size()), signature);
        s.nonce = nonce;
        s.signature = signature;
        return s;
    }
    nlohmann::json send(const SignedSync& s, int* status = nullptr) {
        std::string headers[4] = {std::string(StationHeader) + ": " + s.station,
                                  std::string(TimeHeader) + ": " + s.time, std::string(NonceHeader) + ": " + s.nonce,
                                  std::string(SignatureHeader) + ": " + s.signature};
        const char* list[4] = {headers[0].c_str(), headers[1].c_str(), headers[2].c_str(), headers[3].c_str()};
        StationReply& reply = call(sendStationRequest("POST", SyncPath, list, 4, s.body.data(),
                                                      static_cast<int>(s.body.size()), 2000));
        if (status) *status = reply.status;
        if (reply.status == 200) {
            // The answer is the board's: signed with its own key over this request's nonce.
            KeyPair signing = keysOf(signerSeed), station = keysOf(s.station[0]);
            const uint8_t* board = signing.publicKey;
            const char* nonce = s.nonce.c_str();
            const char* by = signer.c_str();
            EXPECT_TRUE(answerSignatureMatches(board, reply.signature, by, nonce, 200, reply.body, reply.bodyLength));
            EXPECT_FALSE(answerSignatureMatches(board, reply.signature, by, "00", 200, reply.body, reply.bodyLength));
            EXPECT_FALSE(
                answerSignatureMatches(board, reply.signature, by, nonce, 200, reply.body, reply.bodyLength - 1));
            if (s.station[0] != signerSeed)
                EXPECT_FALSE(answerSignatureMatches(station.publicKey, reply.signature, by, nonce, 200,
                                                    reply.body, reply.bodyLength));
        }
        return nlohmann::json::parse(reply.body, reply.body + reply.bodyLength, nullptr, false);
    }
    // The syncs with no presses that `name` sends until the board refuses
    // one, at most `bound`: how many it answered, and the refusal's reason.
    int acceptedUntilRefused(const char* name, int bound, std::string* refusal) {
        for (int accepted = 0; accepted < bound; accepted++) {
            int status = 0;
            nlohmann::json answer = sync(name, nlohmann::json::array(), 0, &status);
            if (status != 200) {
                *refusal = std::to_string(status) + " " + refusalOf(answer);
                return accepted;
            }
        }
        *refusal = "";
        return bound;
    }
    std::string link(int line) { return fakeShownPicture.links[line]; }
    // The board's warnings about silent stations, one a line.
    std::string silenceWarnings() {
        std::string said;
        for (int i = 0; i < feedbackTable.count; i++)
            if (std::strstr(feedbackTable.lines[i].text, "geen druk")) said += std::string(feedbackTable.lines[i].text) + "\n";
        return said;
    }
    // Said on the operator's lines, also when wrapped over several.
    bool saidWrapped(const std::string& text) {
        std::string all;
        for (int i = 0; i < feedbackTable.count; i++) all += std::string(feedbackTable.lines[i].text) + " ";
        return all.find(text) != std::string::npos;
    }
    bool saidSomewhere(const std::string& text) {
        for (int i = 0; i < feedbackTable.count; i++)
            if (std::string(feedbackTable.lines[i].text).find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(StationBoard, APressCountsOnceWithItsVerdictAndTheJournalItLacks) {
    fakeTimeOfDay = 10 * 3600 + 60;
    int status = 0;
    nlohmann::json answer = sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"age", 2000}}}, 1, &status);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(answer["acked"], 1);
    ASSERT_EQ(answer["outcomes"].size(), 1u);
    EXPECT_EQ(answer["outcomes"][0]["kind"], "lap");
    std::string journal = answer["journal"];
    EXPECT_NE(journal.find("\tlap\t61\t1\t58\t1\tNoord\t00000000000000aa\t1\n"), std::string::npos) << journal;
    // The same press again (its answer lost): acknowledged, counted once.
    answer = sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"age", 2500}}}, 1, &status);
    EXPECT_EQ(answer["acked"], 1);
    EXPECT_TRUE(answer["outcomes"].empty());
    EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\na%Red Runners%1%58%58%58%\nb%Blue Team%0%99999%0%0%\n");
}

// "-" and a key at a station arrive as one undo press: its own lap goes,
// a lap the other station pressed too stays.
TEST_F(StationBoard, AnUndoPressTakesBackTheStationsOwnPressOnly) {
    fakeTimeOfDay = 10 * 3600 + 60;
    sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"age", 0}}, {{"seq", 2}, {"key", 'b'}, {"age", 0}}}, 0);
    sync("Zuid", {{{"seq", 1}, {"key", 'b'}, {"age", 0}}}, 0);
    nlohmann::json answer =
        sync("Noord", {{{"seq", 3}, {"key", 'a'}, {"undo", true}, {"age", 0}}, {{"seq", 4}, {"key", 'b'}, {"undo", true}, {"age", 0}}}, 0);
    ASSERT_EQ(answer["outcomes"].size(), 2u);
    EXPECT_EQ(answer["outcomes"][0]["kind"], "undo");
    EXPECT_EQ(answer["outcomes"][1]["kind"], "presswithdrawn");
    EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\nb%Blue Team%1%60%60%60%\na%Red Runners%0%99999%0%0%\n");
}

// A station that signs fields of the wrong type does not bring the board
// down: each such field counts as absent.
TEST_F(StationBoard, FieldsOfTheWrongTypeCountAsAbsent) {
    fakeTimeOfDay = 10 * 3600 + 60;
    int status = 0;
    nlohmann::json answer = post("Noord",
                                 {{"run", "00000000000000aa"}, {"queue", "drie"}, {"from", 0}, {"tail", 5},
                                  {"wait", "lang"}, {"keys", false},
                                  {"presses", {{{"seq", 1}, {"key", 'a'}, {"age", 0}, {"undo", "ja"}}}}},
                                 &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer["acked"], 1);
    EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\na%Red Runners%1%60%60%60%\nb%Blue Team%0%99999%0%0%\n");
}

TEST_F(StationBoard, TheLinkLinesSayWhoIsConnectedSilentOrQueued) {
    runPass();
    EXPECT_EQ(link(0), "station Noord: niet verbonden");
    EXPECT_EQ(link(1), "station Zuid: niet verbonden");
    sync("Noord", nlohmann::json::array(), 3);
    runPass();
    EXPECT_EQ(link(0), "station Noord: verbonden / 3 in wachtrij");
    fakeMonotonicOffsetMillis += 20000;
    runPass();
    EXPECT_EQ(link(0), "station Noord: 20 s stil / 3 in wachtrij");
}

TEST_F(StationBoard, AStationSilentForAMinuteWhileTheOtherCountsIsWarnedAbout) {
    fakeTimeOfDay = 10 * 3600 + 60;
    sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"age", 0}}}, 0);
    fakeMonotonicOffsetMillis += 30000;
    fakeTimeOfDay += 30;
    sync("Zuid", {{{"seq", 1}, {"key", 'b'}, {"age", 0}}}, 0);
    fakeMonotonicOffsetMillis += 29000;
    runPass();
    EXPECT_FALSE(saidSomewhere("60 s geen druk"));
    fakeMonotonicOffsetMillis += 2000;
    runPass();
    EXPECT_TRUE(saidSomewhere("Noord: 60 s geen druk, Zuid telt wel"));
}

// A request sent again, as recorded, is refused for as long as the board
// remembers its nonce: it keeps the station's latest 1,024.
TEST_F(StationBoard, ARequestReplayedWhileItsNonceIsRememberedIsRefused) {
    const struct {
        const char* what;
        int between;  // the station's requests between the request and its replay
    } cases[] = {
        {"at once", 0},
        {"after 40 requests", 40},
        {"after 1,023 requests: the oldest nonce remembered", 1023},
    };
    nlohmann::json empty = {{"run", "00000000000000aa"}, {"queue", 0}, {"from", 0}, {"tail", ""},
                            {"wait", 0}, {"presses", nlohmann::json::array()}};
    for (const auto& c : cases) {
        SignedSync recorded = signedSync("Noord", empty);
        int status = 0;
        send(recorded, &status);
        ASSERT_EQ(status, 200) << c.what;
        for (int i = 0; i < c.between; i++) {
            fakeMonotonicOffsetMillis += 20;  // the rate allowed: the bucket stays full
            sync("Noord", nlohmann::json::array(), 0, &status);
            ASSERT_EQ(status, 200) << c.what << ", request " << i;
        }
        fakeMonotonicOffsetMillis += 20;
        nlohmann::json answer = send(recorded, &status);
        EXPECT_EQ(status, 401) << c.what;
        EXPECT_EQ(refusalOf(answer), "replay") << c.what;
    }
}

// However long a station was idle, it has a burst of 100 requests in hand
// and 50 a second after that; no time passes during a burst.
TEST_F(StationBoard, AnIdleStationHasABurstInHandAndNoMore) {
    fakeMonotonicMillis = monotonicMillis();
    std::string refusal;
    acceptedUntilRefused("Noord", 1000, &refusal);
    ASSERT_EQ(refusal, "429 rate") << "the first burst was never refused";
    const struct {
        const char* what;
        int64_t idleMillis;
        int accepted;
    } cases[] = {
        {"an hour idle banks the burst", 3600000, 100},
        {"a second idle banks 50", 1000, 50},
        {"a day idle banks the burst", 86400000, 100},
    };
    for (const auto& c : cases) {
        fakeMonotonicMillis += c.idleMillis;
        EXPECT_EQ(acceptedUntilRefused("Noord", 1000, &refusal), c.accepted) << c.what;
        EXPECT_EQ(refusal, "429 rate") << c.what;
    }
    // Another station's bucket is its own.
    EXPECT_EQ(acceptedUntilRefused("Zuid", 1000, &refusal), 100);
}

// "NAME: 60 s geen druk, ... telt wel" only while another place counts: a
// station or the board's keyboard with a lap in the last 60 s. Noord counts
// a lap at 0 s; the other place presses once.
struct SilenceCase {
    const char* what;
    const char* other;  // "Zuid", or "" for the board's keyboard
    char key;
    int otherAt;        // seconds
    int lookAt;
    const char* warnings;
};

const SilenceCase SilenceCases[] = {
    {"the keyboard counted 30 s later", "", 'b', 30, 61, "Noord: 60 s geen druk, het bord telt wel\n"},
    {"the keyboard fell silent too", "", 'b', 1, 120, ""},
    {"the other station fell silent too", "Zuid", 'b', 1, 120, ""},
    {"the other station pressed a key of no team", "Zuid", 'z', 30, 61, ""},
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.what; }

struct SilentStation : StationBoard, ::testing::WithParamInterface<SilenceCase> {
    // The monotonic clock and the race's time of day `seconds` after Noord's lap.
    void at(int seconds) {
        fakeMonotonicOffsetMillis = seconds * 1000LL;
        fakeTimeOfDay = 10 * 3600 + 60 + seconds;
    }
};

TEST_P(SilentStation, IsWarnedAboutOnlyWhileAnotherPlaceCounts) {
    const SilenceCase& c = GetParam();
    at(0);
    sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"age", 0}}}, 0);
    at(c.otherAt);
    if (c.other[0]) {
        sync(c.other, {{{"seq", 1}, {"key", c.key}, {"age", 0}}}, 0);
    } else {
        feedKeys(&c.key, 1);
        runPass();
    }
    at(c.lookAt);
    runPass();
    EXPECT_EQ(silenceWarnings(), c.warnings) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentStation, ::testing::ValuesIn(SilenceCases));

// A station holds its own secret key alone: signed with Noord's, a request
// that says it is Zuid's counts nothing, whatever it carries.
TEST_F(StationBoard, OneStationsKeyCannotSignAsAnother) {
    fakeTimeOfDay = 10 * 3600 + 60;
    nlohmann::json body = {{"run", "00000000000000bb"}, {"queue", 1}, {"from", 0}, {"tail", ""},
                           {"wait", 0}, {"presses", {{{"seq", 1}, {"key", 'a'}, {"age", 0}}}}};
    int status = 0;
    nlohmann::json answer = send(signedSync("Zuid", body, 'N'), &status);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(refusalOf(answer), "signature");
    EXPECT_EQ(readFileBytes("kavrol.dat"), Prepared);
    // Zuid's own key: the same press counts.
    answer = send(signedSync("Zuid", body), &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer["acked"], 1);
}

// The table of public keys travels plainly in the board's signed answer, to
// a station that holds another; it holds no secret.
TEST_F(StationBoard, TheAnswerHandsOnThePublicTableUntilTheStationHoldsIt) {
    nlohmann::json body = {{"run", "00000000000000aa"}, {"queue", 0}, {"from", 0}, {"tail", ""},
                           {"wait", 0}, {"presses", nlohmann::json::array()}, {"keys", ""}};
    nlohmann::json answer = post("Noord", body);
    std::string table = readFileBytes(StationKeysFileName);
    ASSERT_TRUE(answer.contains("keys"));
    EXPECT_EQ(answer["keys"], table);
    EXPECT_EQ(answer.value("signer", ""), "");
    std::string boardSeed(64, '\0');
    uint8_t seed[StationKeyBytes];
    std::memset(seed, 'B', sizeof seed);
    hexOf(seed, sizeof seed, &boardSeed[0]);
    boardSeed.resize(64);
    EXPECT_EQ(table.find(boardSeed), std::string::npos) << "the board's secret is in the table it hands on";
    body["keys"] = digestHex(table.data(), table.size());
    answer = post("Noord", body);
    EXPECT_FALSE(answer.contains("keys")) << answer.dump();
    // A station paired meanwhile: the table changed, and is handed on again.
    StationKeys keys = {};
    char problem[200];
    ASSERT_TRUE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem)) << problem;
    KeyPair west = keysOf('W');
    addStationKey(keys, "West", west.publicKey, FakeDayMillis);
    ASSERT_TRUE(saveStationKeys(StationKeysFileName, keys));
    fakeMonotonicOffsetMillis += 1500;
    runPass();
    answer = post("Noord", body);
    ASSERT_TRUE(answer.contains("keys"));
    EXPECT_EQ(answer["keys"], readFileBytes(StationKeysFileName));
    EXPECT_NE(std::string(answer["keys"]).find("station\tWest\t"), std::string::npos);
}

// A board started on a race with no station paired makes its own key when it
// first needs it: kavrol.key, private, named as the board in the table.
struct FirstStart : StationBoard {
    void SetUp() override {
        pairOnSetUp = false;  // neither kavrol.stations nor kavrol.key
        StationBoard::SetUp();
    }
};

TEST_F(FirstStart, TheBoardMakesItsKeyAndNamesItInTheTable) {
    ASSERT_TRUE(fileExists(OwnKeyFileName));
    EXPECT_EQ(static_cast<int>(std::filesystem::status(OwnKeyFileName).permissions() & std::filesystem::perms::mask),
              0600);
    OwnKey own = {};
    char problem[200] = "";
    ASSERT_EQ(loadOwnKey(OwnKeyFileName, own, problem, sizeof problem), OwnKeyFile::Read) << problem;
    EXPECT_FALSE(own.station);
    uint8_t publicKey[StationKeyBytes];
    ASSERT_TRUE(ownPublicKey(own, publicKey));
    StationKeys keys = {};
    ASSERT_TRUE(loadStationKeys(StationKeysFileName, keys, problem, sizeof problem)) << problem;
    ASSERT_TRUE(keys.hasBoard);
    EXPECT_EQ(std::memcmp(keys.boardKey, publicKey, StationKeyBytes), 0);
    EXPECT_EQ(keys.count, 0);
    // Started again, it keeps that key.
    closeStations();
    stopStationClient();
    std::string table = readFileBytes(StationKeysFileName), key = readFileBytes(OwnKeyFileName);
    startUp();
    EXPECT_EQ(readFileBytes(StationKeysFileName), table);
    EXPECT_EQ(readFileBytes(OwnKeyFileName), key);
}

// What stops the board from signing stops it from answering: each station
// is refused, and the organiser is told why.
struct BoardCannotSign : StationBoard, ::testing::WithParamInterface<int> {
    void SetUp() override {
        pairStations({"Noord", "Zuid"});
        pairOnSetUp = false;
        if (GetParam() == 0) std::filesystem::remove(OwnKeyFileName);
        if (GetParam() == 1)
            writeFileBytes(StationKeysFileName, "Noord\t" + std::string(64, 'c') + "\t2026-12-20T09:00:00.000Z\n");
        if (GetParam() == 2) {
            OwnKey other = {};
            std::memset(other.seed, 'X', sizeof other.seed);
            saveOwnKey(OwnKeyFileName, other);
        }
        StationBoard::SetUp();
    }
};

TEST_P(BoardCannotSign, RefusesEveryStationAndSaysWhy) {
    const char* const said[] = {
        // The start of each, as the two lines of the operator show it; the rest is on standard error.
        "kavrol.key ontbreekt, maar kavrol.stations noemt al een bord",
        "kavrol.stations: is van een oudere lapboard, met de geheime sleutels",
        "kavrol.key hoort niet bij kavrol.stations (een ander bord)",
    };
    std::string table = readFileBytes(StationKeysFileName), key = readFileBytes(OwnKeyFileName);
    runPass();
    EXPECT_TRUE(saidWrapped(said[GetParam()])) << said[GetParam()];
    int status = 0;
    nlohmann::json answer = sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"age", 0}}}, 1, &status);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(refusalOf(answer), "unknown");
    EXPECT_EQ(readFileBytes("kavrol.dat"), Prepared);
    EXPECT_EQ(readFileBytes(StationKeysFileName), table);
    EXPECT_EQ(readFileBytes(OwnKeyFileName), key);
}

INSTANTIATE_TEST_SUITE_P(LostKeyOldTableOtherKey, BoardCannotSign, ::testing::Values(0, 1, 2));

// A station that took over signs as the board with its own key: the other
// stations know it from the table they keep.
struct TakenOver : StationBoard {
    void SetUp() override {
        pairStations({"Noord", "Zuid"});
        OwnKey noord = {};
        noord.station = true;
        std::snprintf(noord.name, sizeof noord.name, "Noord");
        std::memset(noord.seed, 'N', sizeof noord.seed);
        ASSERT_TRUE(saveOwnKey(OwnKeyFileName, noord));
        pairOnSetUp = false;
        signer = "Noord";
        signerSeed = 'N';
        StationBoard::SetUp();
    }
};

TEST_F(TakenOver, ItsAnswersAreSignedWithTheKeyOfTheStationItWas) {
    int status = 0;
    nlohmann::json answer = sync("Zuid", {{{"seq", 1}, {"key", 'a'}, {"age", 0}}}, 1, &status);
    ASSERT_EQ(status, 200);  // send() checked the signature under Noord's public key
    EXPECT_EQ(answer["signer"], "Noord");
    EXPECT_EQ(answer["acked"], 1);
}

}  // namespace
