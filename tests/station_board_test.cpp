// The main board's side of the stations in process: the real start-up and
// passes with the fake console and clock, the real endpoint on loopback, and
// signed requests sent through the station's real client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_loop.h"
#include "app/operator_feedback.h"
#include "app/station_board.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console.h"
#include "platform/fake/test_socket.h"
#include "platform/fake/test_socket.h"
#include "platform/platform_clock.h"
#include "platform/station_client.h"
#include "platform/station_endpoint.h"
#include "race/station_keys.h"
#include "stations/board_side.h"
#include "stations/messages.h"
#include "stations/signing.h"
#include "tests/test_directory.h"

namespace {

// The start time 0 is replaced by the clock at start-up, which SetUp puts at 10:00, so the tests
// find 36000 in the saved file.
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

// A press's stamp `ageMillis` before the board's clock now: the test's
// stations run their monotonic clock on the board's, offset 0.
int64_t stampAgo(int64_t ageMillis) { return clockMillis() - ageMillis; }

struct StationBoard : ::testing::Test {
    TestDirectory directory;
    std::string challenge;
    // What the directory holds before the board starts, beside kavrol.dat
    // and kavrol.stations ("" for none), and whether it starts as --takeover.
    std::string journalAtStart, queueAtStart, termAtStart;
    bool takeover = false;
    // Who signs the board's answers, and the seed of its key.
    std::string signer;
    char signerSeed = 'B';
    bool pairOnSetUp = true;  // else the test's own SetUp made the files

    void SetUp() override {
        writeFileBytes("kavrol.dat", Prepared);
        if (!journalAtStart.empty()) writeFileBytes("kavrol.log", journalAtStart);
        if (!queueAtStart.empty()) writeFileBytes("kavrol.queue", queueAtStart);
        if (!termAtStart.empty()) writeFileBytes("kavrol.term", termAtStart);
        stationSettings.takeover = takeover;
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
    // Its boot's clock is the board's (an exchange of no delay says so).
    nlohmann::json sync(const char* name, const nlohmann::json& presses, int queue, int* status = nullptr) {
        nlohmann::json body = {{"run", "00000000000000aa"}, {"queue", queue}, {"from", 0}, {"tail", ""},
                               {"wait", 0}, {"presses", presses}};
        return post(name, withClock(name, body), status);
    }
    // The same with the latest term the station has seen.
    nlohmann::json syncInTerm(const char* name, const nlohmann::json& term, const nlohmann::json& presses,
                              int* status = nullptr) {
        nlohmann::json body = {{"run", "00000000000000aa"}, {"queue", 0}, {"from", 0}, {"tail", ""},
                               {"wait", 0}, {"presses", presses}};
        for (auto& field : term.items()) body[field.key()] = field.value();
        return post(name, withClock(name, body), status);
    }
    // The body with its boot, whose clock is the board's.
    nlohmann::json withClock(const char* name, nlohmann::json body) {
        int64_t now = clockMillis();
        body["boots"] = {{{"id", std::string("boot-") + name}}};
        body["sample"] = {now, now, now, now};
        return body;
    }
    // Sent signed; signed again over the board's new challenge where it
    // refused one that is no longer its, as a station does.
    nlohmann::json post(const char* name, const nlohmann::json& body, int* status = nullptr, int64_t stamp = 0) {
        int own = 0;
        if (!status) status = &own;
        std::string over = challenge;
        nlohmann::json answer = send(signedSync(name, body, stamp), status);
        if (*status == 401 && challenge != over) answer = send(signedSync(name, body, stamp), status);
        return answer;
    }
    // A sync signed as station `name`, kept so that it can be sent again as a replay is.
    struct SignedSync {
        std::string station, body, time, nonce, signature;
    };
    // Stamped with the station's clock, the board's unless `stamp` is given;
    // signed with `signedBy`'s key where given, else with the station's own.
    SignedSync signedSync(const char* name, const nlohmann::json& body, int64_t stamp = 0, char signedBy = 0) {
        SignedSync s = {name, body.dump(), std::to_string(stamp ? stamp : clockMillis()), "", ""};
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
        nlohmann::json answer = nlohmann::json::parse(reply.body, reply.body + reply.bodyLength, nullptr, false);
        // Every answer and refusal carries the board's current challenge.
        if (answer.is_object() && answer.contains("challenge") && answer["challenge"].is_string())
            challenge = answer["challenge"];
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
        return answer;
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
    // A request of no paired station from `from`, on a connection of its
    // own, answered by passes of the board: the answer's status.
    int stranger(const char* from, bool signedWrongly) {
        int s = testConnect(from, stationEndpointPort());
        std::string headers = "X-Lapboard-Station: Noord\r\nX-Lapboard-Time: " + std::to_string(clockMillis()) +
                              "\r\nX-Lapboard-Nonce: " + std::string(2 * NonceBytes, '7') +
                              "\r\nX-Lapboard-Signature: " + std::string(2 * DigestBytes, 'e') + "\r\n";
        testSend(s, strangerRequest(signedWrongly ? headers : ""));
        std::string answer;
        for (int i = 0; i < 2000 && answer.find("\r\n") == std::string::npos; i++) {
            runPass();
            if (testReceive(s, 1, answer) < 0) break;
        }
        testClose(s);
        return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
    }
    static std::string strangerRequest(const std::string& headers) {
        return "POST /sync HTTP/1.1\r\nHost: board\r\n" + headers + "Content-Length: 2\r\n\r\n{}";
    }
    // The journal's refused lines, without their first two fields.
    static std::string refusedLines() {
        std::string journal = readFileBytes("kavrol.log"), lines;
        for (size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = journal.substr(at, end - at);
            size_t event = line.find("\trefused\t");
            if (event != std::string::npos) lines += line.substr(event + 1) + "\n";
        }
        return lines;
    }
    // GET /hello on a new connection from `from`, answered by passes of the
    // board: the answer, or "" when the board closed the connection first.
    std::string helloFrom(const char* from) {
        int s = testConnect(from, stationEndpointPort());
        testSend(s, "GET /hello HTTP/1.1\r\nHost: board\r\n\r\n");
        std::string answer;
        for (int i = 0; i < 2000 && answer.find("\r\n\r\n") == std::string::npos; i++) {
            runPass();
            if (testReceive(s, 1, answer) < 0) break;
        }
        testClose(s);
        return answer;
    }
    std::string link(int line) { return fakeShownPicture.links[line]; }
    // The board's warnings about silent stations, one a line.
    std::string silenceWarnings() {
        std::string said;
        for (int i = 0; i < feedbackTable.count; i++)
            if (std::strstr(feedbackTable.lines[i].text, "drukte 60 s niets")) said += std::string(feedbackTable.lines[i].text) + "\n";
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
    int64_t stamp = stampAgo(2000);
    nlohmann::json answer = sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"stamp", stamp}}}, 1, &status);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(answer["acked"], 1);
    ASSERT_EQ(answer["outcomes"].size(), 1u);
    EXPECT_EQ(answer["outcomes"][0]["kind"], "lap");
    std::string journal = answer["journal"];
    // Its source, then how the station's clock timed it: stamp, offset, uncertainty.
    EXPECT_NE(journal.find("\tlap\t61\t1\t58\t1\tNoord\t00000000000000aa\t1\t" + std::to_string(stamp) +
                           "\t0\t0\tmeasured\n"),
              std::string::npos)
        << journal;
    // The same press again (its answer lost): acknowledged, counted once.
    answer = sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(2500)}}}, 1, &status);
    EXPECT_EQ(answer["acked"], 1);
    EXPECT_TRUE(answer["outcomes"].empty());
    EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\na%Red Runners%1%58%58%58%\nb%Blue Team%0%99999%0%0%\n");
}

// "-" and a key at a station arrive as one undo press: its own lap goes,
// a lap the other station pressed too stays.
TEST_F(StationBoard, AnUndoPressTakesBackTheStationsOwnPressOnly) {
    fakeTimeOfDay = 10 * 3600 + 60;
    sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}, {{"seq", 2}, {"key", 'b'}, {"stamp", stampAgo(0)}}}, 0);
    sync("Zuid", {{{"seq", 1}, {"key", 'b'}, {"stamp", stampAgo(0)}}}, 0);
    nlohmann::json answer =
        sync("Noord", {{{"seq", 3}, {"key", 'a'}, {"undo", true}, {"stamp", stampAgo(0)}}, {{"seq", 4}, {"key", 'b'}, {"undo", true}, {"stamp", stampAgo(0)}}}, 0);
    ASSERT_EQ(answer["outcomes"].size(), 2u);
    EXPECT_EQ(answer["outcomes"][0]["kind"], "undo");
    EXPECT_EQ(answer["outcomes"][1]["kind"], "presswithdrawn");
    EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\nb%Blue Team%1%60%60%60%\na%Red Runners%0%99999%0%0%\n");
}

// A station that signs fields of the wrong type does not bring the board
// down, nor is any of them read as another value: the request is refused
// as bad and counts nothing. Optional fields left out are no fault.
TEST_F(StationBoard, FieldsOfTheWrongTypeAreRefusedAndAbsentOnesAreNot) {
    fakeTimeOfDay = 10 * 3600 + 60;
    const std::string before = readFileBytes("kavrol.dat");
    int status = 0;
    nlohmann::json answer = post("Noord",
                                 withClock("Noord", {{"run", "00000000000000aa"}, {"queue", "drie"}, {"from", 0},
                                                     {"tail", 5}, {"wait", "lang"}, {"keys", false},
                                                     {"presses", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)},
                                                                   {"undo", "ja"}}}}}),
                                 &status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(refusalOf(answer), "bad");
    EXPECT_EQ(readFileBytes("kavrol.dat"), before);
    // A press needs its boot and an exchange to be timed by: withClock() gives both.
    answer = post("Noord",
                  withClock("Noord", {{"run", "00000000000000aa"}, {"from", 0},
                                      {"presses", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}}}),
                  &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer["acked"], 1);
    EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\na%Red Runners%1%60%60%60%\nb%Blue Team%0%99999%0%0%\n");
}

TEST_F(StationBoard, TheLinkLinesSayWhoIsConnectedSilentOrQueued) {
    runPass();
    EXPECT_EQ(link(0), "station Noord: niet verbonden");
    EXPECT_EQ(link(1), "station Zuid: niet verbonden");
    // A sync without presses is still a sign of life, and it brings the queue length that the line
    // shows.
    sync("Noord", nlohmann::json::array(), 3);
    runPass();
    EXPECT_EQ(link(0), "station Noord: verbonden / 3 in wachtrij");
    // Only the monotonic clock moves: silence is measured on that one, apart from the time of day.
    // The queue length shown stays the last one reported.
    fakeMonotonicOffsetMillis += 20000;
    runPass();
    EXPECT_EQ(link(0), "station Noord: 20 s stil / 3 in wachtrij");
}

// A link line's colour follows how long the station has been silent:
// cyan as "verbonden" up to a minute, yellow beyond it, red once it is
// lost (five minutes, or never connected).
TEST_F(StationBoard, TheLinkLinesColourBySilence) {
    struct Step {
        int64_t silentSeconds;
        const char* line;
        uint8_t color;
    };
    const Step steps[] = {
        {0, "station Noord: verbonden", 11},   {60, "station Noord: 60 s stil", 11},
        {61, "station Noord: 61 s stil", 14},  {295, "station Noord: 295 s stil", 14},
        {300, "station Noord: 300 s stil", 12}, {3600, "station Noord: 3600 s stil", 12},
    };
    runPass();
    EXPECT_EQ(fakeShownPicture.linkColors[1], 12) << "Zuid, never connected";
    sync("Noord", nlohmann::json::array(), 0);
    int64_t start = fakeMonotonicOffsetMillis;
    for (const Step& step : steps) {
        fakeMonotonicOffsetMillis = start + step.silentSeconds * 1000;
        runPass();
        EXPECT_EQ(link(0), step.line);
        EXPECT_EQ(fakeShownPicture.linkColors[0], step.color) << step.line;
    }
}

TEST_F(StationBoard, AStationSilentForAMinuteWhileTheOtherCountsIsWarnedAbout) {
    fakeTimeOfDay = 10 * 3600 + 60;
    sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, 0);
    fakeMonotonicOffsetMillis += 30000;
    fakeTimeOfDay += 30;
    sync("Zuid", {{{"seq", 1}, {"key", 'b'}, {"stamp", stampAgo(0)}}}, 0);
    fakeMonotonicOffsetMillis += 29000;
    runPass();
    EXPECT_FALSE(saidSomewhere("drukte 60 s niets"));
    fakeMonotonicOffsetMillis += 2000;
    runPass();
    EXPECT_TRUE(saidSomewhere("Noord drukte 60 s niets, Zuid wel"));
}

// A request sent again, as recorded, is refused: as a replay while its
// challenge is fresh (the board remembers every nonce signed over a fresh
// one, at the highest rate it allows), as stale after that.
TEST_F(StationBoard, ARequestReplayedIsRefusedAsAReplayOrAsStale) {
    const struct {
        const char* what;
        int between;      // the station's requests between the request and its replay, 50 a second
        int64_t idle;     // ms after them
        const char* why;
    } cases[] = {
        {"at once", 0, 0, "replay"},
        {"after 40 requests", 40, 0, "replay"},
        {"after 1,100 requests at the highest rate", 1100, 0, "replay"},
        {"after 1,400 requests at the highest rate", 1400, 0, "replay"},
        {"31 s later, its challenge old", 0, 31000, "stale"},
    };
    nlohmann::json empty = {{"run", "00000000000000aa"}, {"queue", 0}, {"from", 0}, {"tail", ""},
                            {"wait", 0}, {"presses", nlohmann::json::array()}};
    for (const auto& c : cases) {
        // A challenge drawn just now: the replay comes within its life.
        fakeMonotonicOffsetMillis += ChallengeRotateMillis;
        fakeTimeOfDay += ChallengeRotateMillis / 1000;
        int status = 0;
        sync("Noord", nlohmann::json::array(), 0, &status);
        ASSERT_EQ(status, 200) << c.what;
        SignedSync recorded = signedSync("Noord", withClock("Noord", empty));
        send(recorded, &status);
        ASSERT_EQ(status, 200) << c.what;
        for (int i = 0; i < c.between; i++) {
            fakeMonotonicOffsetMillis += 20;  // the rate allowed: the bucket stays full
            sync("Noord", nlohmann::json::array(), 0, &status);
            ASSERT_EQ(status, 200) << c.what << ", request " << i;
        }
        fakeMonotonicOffsetMillis += 20 + c.idle;
        nlohmann::json answer = send(recorded, &status);
        EXPECT_EQ(status, 401) << c.what;
        EXPECT_EQ(refusalOf(answer), c.why) << c.what;
    }
}

// Fresh is by the board's clock: a request whose stamp, mapped by its
// boot's offset, lies within 30 s of it; for a boot whose offset the board
// does not know yet, one signed over a challenge of the last 30 s. However
// the station's clocks stand, and however they were stepped across a
// restart, it is never locked out.
TEST_F(StationBoard, AFreshRequestIsOneByTheBoardsClock) {
    const struct {
        const char* what;
        const char* boot;
        int64_t origin;    // the boot's monotonic clock minus the board's
        bool sample;       // the request reports an exchange of that boot
        int64_t sentAgo;   // its stamp, this long before the board's clock now (by the offset)
        int status;
        const char* why;
    } cases[] = {
        {"a boot whose offset is known: sent now", "eerste", -86400000, true, 0, 200, ""},
        {"29 s ago", "eerste", -86400000, true, 29000, 200, ""},
        {"31 s ago", "eerste", -86400000, true, 31000, 401, "stale"},
        {"31 s ahead", "eerste", -86400000, true, -31000, 401, "stale"},
        {"restarted, its clock a day behind the first boot's: no offset yet", "tweede", -2 * 86400000LL, false, 0, 200,
         ""},
        {"and after its first exchange", "tweede", -2 * 86400000LL, true, 0, 200, ""},
        {"restarted again, a day ahead of the board", "derde", 86400000, false, 0, 200, ""},
        {"and after its first exchange", "derde", 86400000, true, 0, 200, ""},
        {"the first boot again, its offset still known: 31 s ago is stale", "eerste", -86400000, false, 31000, 401,
         "stale"},
    };
    for (const auto& c : cases) {
        int64_t now = clockMillis(), mono = now + c.origin;
        nlohmann::json body = {{"run", "00000000000000aa"}, {"queue", 0}, {"from", 0}, {"tail", ""},
                               {"wait", 0}, {"presses", nlohmann::json::array()},
                               {"boots", {{{"id", c.boot}}}}};
        // An exchange of no delay 5 s before: offset -origin.
        if (c.sample) body["sample"] = {mono - 5000, now - 5000, now - 5000, mono - 5000};
        int status = 0;
        nlohmann::json answer = post("Noord", body, &status, mono - c.sentAgo);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(refusalOf(answer), c.why) << c.what;
        if (c.status == 200 && c.sample) {
            EXPECT_EQ(answer["clock"]["offset"], -c.origin) << c.what << ": the offset the board holds";
        }
        fakeMonotonicOffsetMillis += 1000;
    }
}

// A press of an earlier boot, which the board has no samples of, is timed
// by the offset the station says it kept of that boot; one of a boot the
// station knows no offset of waits, and so does every press after it.
TEST_F(StationBoard, AnEarlierBootsPressIsTimedByTheOffsetItsStationKept) {
    fakeTimeOfDay = 10 * 3600 + 60;
    const struct {
        const char* what;
        nlohmann::json boot;     // the press's boot, as the request names it
        int acked;
        const char* fields;      // the timing fields its line ends in; nullptr for no line
    } cases[] = {
        {"a boot with no offset", {{"id", "oud-1"}}, 0, nullptr},
        {"its offset as the board told it", {{"id", "oud-2"}, {"offset", 5000}, {"uncertainty", 3}, {"estimated", false}},
         1, "\t1797760855000\t5000\t3\tmeasured\n"},
        {"its offset estimated from another boot's",
         {{"id", "oud-3"}, {"offset", 6000}, {"uncertainty", 4}, {"estimated", true}}, 2,
         "\t1797760854000\t6000\t4\testimated\n"},
    };
    uint32_t seq = 0;
    for (const auto& c : cases) {
        int64_t now = clockMillis();
        nlohmann::json press = {{"seq", seq + 1}, {"key", seq == 0 ? 'a' : 'b'}, {"stamp", now - 5000 - 1000 * seq}, {"boot", 1}};
        nlohmann::json body = withClock("Noord", {{"run", "00000000000000aa"}, {"queue", 1}, {"from", 0}, {"tail", ""},
                                                  {"wait", 0}, {"presses", {press}}});
        body["boots"].push_back(c.boot);
        int status = 0;
        nlohmann::json answer = post("Noord", body, &status);
        ASSERT_EQ(status, 200) << c.what;
        EXPECT_EQ(answer["acked"], c.acked) << c.what;
        if (c.fields) {
            std::string journal = answer["journal"];
            std::string last = journal.substr(journal.rfind('\n', journal.size() - 2) + 1);
            EXPECT_NE(last.find(c.fields), std::string::npos) << c.what << ": " << last;
            seq++;
        }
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

// Refusals are counted, not journalled one by one: a reason's first at
// once, then one line a minute with how many there were since and from how
// many addresses; at the end, what was counted since the last line.
TEST_F(StationBoard, RefusalsAreJournalledOnceAMinuteAReasonWithTheirCount) {
    fakeMonotonicMillis = monotonicMillis();
    const int64_t start = fakeMonotonicMillis;
    const struct {
        const char* what;
        int64_t atMillis;
        int requests;      // each from the next address of `addresses`, round and round
        int addresses;     // 127.0.1.1 on
        bool signedWrongly;
        const char* lines;  // refused lines added after them
    } steps[] = {
        {"the first unsigned request", 0, 1, 1, false, "refused\t--\t-\tunsigned\t127.0.1.1\t1\t1\n"},
        {"30 more from 10 addresses", 1000, 30, 10, false, ""},
        {"the first wrongly signed one", 2000, 1, 1, true, "refused\t--\tNoord\tsignature\t127.0.1.1\t1\t1\n"},
        {"4 more", 3000, 4, 2, true, ""},
        {"not yet a minute after the first", 59999, 0, 1, false, ""},
        {"a minute after it: the count of each reason", 60000, 0, 1, false,
         "refused\t--\t-\tunsigned\t127.0.1.10\t30\t10\n"},
        {"and a minute after the first wrongly signed", 62000, 0, 1, false,
         "refused\t--\tNoord\tsignature\t127.0.1.2\t4\t2\n"},
        {"one more within the minute", 62500, 1, 1, false, ""},
        {"300 addresses: 256 told apart", 63000, 300, 300, true, ""},
        {"a minute after the last lines", 122000, 0, 1, false,
         "refused\t--\t-\tunsigned\t127.0.1.1\t1\t1\n"
         "refused\t--\tNoord\tsignature\t127.0.2.50\t300\t256\n"},
        {"one more within the minute again", 122500, 1, 1, false, ""},
    };
    std::string before = refusedLines();
    ASSERT_EQ(before, "");
    for (const auto& step : steps) {
        fakeMonotonicMillis = start + step.atMillis;
        for (int i = 0; i < step.requests; i++) {
            int n = i % step.addresses;
            char from[32];
            std::snprintf(from, sizeof from, "127.0.%d.%d", 1 + n / 250, 1 + n % 250);
            EXPECT_EQ(stranger(from, step.signedWrongly), 401) << step.what;
        }
        runPass();
        std::string now = refusedLines();
        EXPECT_EQ(now.substr(before.size()), step.lines) << step.what;
        before = now;
    }
    EXPECT_EQ(readFileBytes("kavrol.dat"), Prepared) << "nothing counted";
    closeStations();
    EXPECT_EQ(refusedLines().substr(before.size()), "refused\t--\t-\tunsigned\t127.0.1.1\t1\t1\n")
        << "the one counted since the last line, at the end";
}

// However many requests wait, a pass serves a bounded share of them before
// the board's own key: the rest are served in the passes after it.
TEST_F(StationBoard, APassServesABoundedShareOfRequestsBeforeTheKeys) {
    fakeTimeOfDay = 10 * 3600 + 60;
    // As many as strangers may have, beside the test's client (a stranger too).
    constexpr int Waiting = StationStrangerConnections - 1;
    static_assert(Waiting > RequestsPerServe, "more waiting than a pass serves");
    int sockets[Waiting];
    for (int i = 0; i < Waiting; i++) {
        char from[32];
        std::snprintf(from, sizeof from, "127.0.3.%d", i + 1);
        sockets[i] = testConnect(from, stationEndpointPort());
    }
    for (int i = 0; i < 200 && stationEndpointConnections() < Waiting + 1; i++) runPass();
    ASSERT_EQ(stationEndpointConnections(), Waiting + 1);
    for (int socket : sockets) testSend(socket, strangerRequest(""));
    feedKeys("a", 1);
    runPass();
    EXPECT_NE(readFileBytes("kavrol.log").find("\tlap\t61\t1\t60\t1\n"), std::string::npos) << "the key, in the pass";
    int answered = 0;
    std::string got[Waiting];
    for (int i = 0; i < Waiting; i++)
        if (testReceive(sockets[i], 0, got[i]) > 0) answered++;
    EXPECT_GT(answered, 0);
    EXPECT_LE(answered, RequestsPerServe) << "served in the key's pass";
    for (int pass = 0; pass < 100 && answered < Waiting; pass++) {
        runPass();
        for (int i = 0; i < Waiting; i++)
            if (got[i].empty() && testReceive(sockets[i], 0, got[i]) > 0) answered++;
    }
    EXPECT_EQ(answered, Waiting) << "every one, in the passes after it";
    for (int socket : sockets) testClose(socket);
}

// Strangers holding every connection they may have do not shut a paired
// station out: once a request of it was accepted, its address has the
// slots kept for stations.
TEST_F(StationBoard, StrangersCannotTakeTheSlotsOfAPairedStationsAddress) {
    // The test's client, which asked for the challenge only, is a stranger yet too.
    int strangers[StationStrangerConnections];
    for (int i = 0; i < StationStrangerConnections - 1; i++) {
        char from[32];
        std::snprintf(from, sizeof from, "127.0.4.%d", i + 1);
        strangers[i] = testConnect(from, stationEndpointPort());
    }
    for (int i = 0; i < 200 && stationEndpointConnections() < StationStrangerConnections; i++) runPass();
    ASSERT_EQ(stationEndpointConnections(), StationStrangerConnections);
    EXPECT_EQ(helloFrom("127.0.0.1"), "") << "the station's address, before an accepted request: a stranger too";
    int status = 0;
    sync("Noord", nlohmann::json::array(), 0, &status);
    ASSERT_EQ(status, 200) << "on the client's connection, open from before";
    // The client is no stranger now: one more stranger fills its place.
    strangers[StationStrangerConnections - 1] = testConnect("127.0.4.12", stationEndpointPort());
    for (int i = 0; i < 200 && stationEndpointConnections() < StationStrangerConnections + 1; i++) runPass();
    ASSERT_EQ(stationEndpointConnections(), StationStrangerConnections + 1);
    EXPECT_EQ(helloFrom("127.0.0.1").rfind("HTTP/1.1 200", 0), 0u) << "after it";
    EXPECT_EQ(helloFrom("127.0.4.99"), "") << "another stranger still";
    for (int s : strangers) testClose(s);
}

// "NAME drukte 60 s niets, ... wel" only while another place counts: a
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
    {"the keyboard counted 30 s later", "", 'b', 30, 61, "Noord drukte 60 s niets, het bord wel\n"},
    {"the keyboard fell silent too", "", 'b', 1, 120, ""},
    {"the other station fell silent too", "Zuid", 'b', 1, 120, ""},
    {"the other station pressed a key of no team", "Zuid", 'z', 30, 61, ""},
};

// The same after the finish has closed: nobody counts any more, and no
// warning says otherwise.
const SilenceCase ClosedCases[] = {
    {"the keyboard counted, the finish closed since", "", 'b', 30, 61, ""},
    {"the other station counted, the finish closed since", "Zuid", 'b', 30, 61, ""},
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.what; }

struct SilentStation : StationBoard, ::testing::WithParamInterface<SilenceCase> {
    int lapAt = 10 * 3600 + 60;  // the time of day of Noord's lap; the race began at 10:00
    // The monotonic clock and the race's time of day `seconds` after Noord's lap.
    void at(int seconds) {
        fakeMonotonicOffsetMillis = seconds * 1000LL;
        fakeTimeOfDay = lapAt + seconds;
    }
};

TEST_P(SilentStation, IsWarnedAboutOnlyWhileAnotherPlaceCounts) {
    const SilenceCase& c = GetParam();
    at(0);
    sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, 0);
    at(c.otherAt);
    if (c.other[0]) {
        sync(c.other, {{{"seq", 1}, {"key", c.key}, {"stamp", stampAgo(0)}}}, 0);
    } else {
        feedKeys(&c.key, 1);
        runPass();
    }
    at(c.lookAt);
    runPass();
    EXPECT_EQ(silenceWarnings(), c.warnings) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentStation, ::testing::ValuesIn(SilenceCases));

struct SilentAfterTheFinish : SilentStation {};

TEST_P(SilentAfterTheFinish, IsNotWarnedAbout) {
    const SilenceCase& c = GetParam();
    // The laps are the teams' last, within the finish's hour; the finish closes at 40 s.
    lapAt = 10 * 3600 + RaceLength + FinishOpenSeconds - 40;
    at(0);
    sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, 0);
    at(c.otherAt);
    if (c.other[0]) {
        sync(c.other, {{{"seq", 1}, {"key", c.key}, {"stamp", stampAgo(0)}}}, 0);
    } else {
        feedKeys(&c.key, 1);
        runPass();
    }
    at(c.lookAt);
    runPass();
    EXPECT_EQ(silenceWarnings(), c.warnings) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Closed, SilentAfterTheFinish, ::testing::ValuesIn(ClosedCases));

// The journal's lines that hold `text`, one a line.
std::string journalLinesWith(const std::string& text) {
    std::string journal = readFileBytes("kavrol.log"), lines;
    for (size_t at = 0; at < journal.size();) {
        size_t end = journal.find('\n', at);
        std::string line = journal.substr(at, end - at);
        if (line.find(text) != std::string::npos) lines += line.substr(24) + "\n";  // without the instant
        at = end + 1;
    }
    return lines;
}

// The term a station's sync names decides whether the board still counts:
// a later one than the race's is journalled, and from then on no press or
// key of this board counts; the board's answers carry its own term and the
// later one.
struct ClaimCase {
    const char* what;
    nlohmann::json term;     // the sync's term fields
    int status;
    bool counts;             // the board still counts afterwards
};

const ClaimCase ClaimCases[] = {
    {"a station that has seen no term", nlohmann::json::object(), 200, true},
    {"the board's own term", {{"term", 1}, {"board", "bord"}}, 200, true},
    {"an earlier board of the same number", {{"term", 1}, {"board", "Zuid"}}, 200, true},
    {"a later board of the same number", {{"term", 1}, {"board", "zz"}}, 200, false},
    {"a takeover's term", {{"term", 2}, {"board", "Noord"}}, 200, false},
    {"the highest term", {{"term", 999999}, {"board", "Noord"}}, 200, false},
    {"term 0", {{"term", 0}, {"board", "Noord"}}, 400, true},
    {"past the highest term", {{"term", 1000000}, {"board", "Noord"}}, 400, true},
    {"a term of the wrong type", {{"term", "2"}, {"board", "Noord"}}, 400, true},
    {"a term without its board", {{"term", 2}}, 400, true},
    {"a board that is no station's name", {{"term", 2}, {"board", "No ord"}}, 400, true},
};

void PrintTo(const ClaimCase& c, std::ostream* out) { *out << c.what; }

struct TermClaim : StationBoard, ::testing::WithParamInterface<ClaimCase> {};

TEST_P(TermClaim, ALaterTermThanTheRacesStopsTheBoardCounting) {
    const ClaimCase& c = GetParam();
    fakeTimeOfDay = 10 * 3600 + 60;
    int status = 0;
    nlohmann::json answer = syncInTerm("Noord", c.term, {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, &status);
    ASSERT_EQ(status, c.status) << answer.dump();
    if (status == 200) {
        EXPECT_EQ(answer["term"], 1);
        EXPECT_EQ(answer["board"], "bord");
        EXPECT_EQ(answer["acked"], c.counts ? 1 : 0);
        EXPECT_EQ(answer["outcomes"].size(), c.counts ? 1u : 0u);
        if (c.counts)
            EXPECT_FALSE(answer.contains("superseded")) << answer.dump();
        else
            EXPECT_EQ(answer["superseded"], c.term);
    }
    // Zuid, who has seen no term, is told of the later one; its press counts only where the board does.
    answer = sync("Zuid", {{{"seq", 1}, {"key", 'b'}, {"stamp", stampAgo(0)}}}, 0, &status);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(answer["acked"], c.counts ? 1 : 0);
    EXPECT_EQ(answer.contains("superseded"), !c.counts) << answer.dump();
    // The board's own key.
    fakeTimeOfDay += 30;
    feedKeys("a", 1);
    runPass();
    if (c.counts) {
        EXPECT_EQ(journalLinesWith("\tterm\t"), "");
        EXPECT_EQ(journalLinesWith("\tsuperseded\t"), "");
        // A request refused as bad counts none of its presses.
        EXPECT_EQ(readFileBytes("kavrol.dat"), c.status == 200
                                                   ? "36000%\na%Red Runners%2%30%60%90%\nb%Blue Team%1%60%60%60%\n"
                                                   : "36000%\nb%Blue Team%1%60%60%60%\na%Red Runners%1%90%90%90%\n");
        EXPECT_FALSE(saidSomewhere("dit bord telt niet meer"));
    } else {
        std::string board = c.term["board"], number = std::to_string(c.term["term"].get<int>());
        EXPECT_EQ(journalLinesWith("\tterm\t"), "\t60\tterm\t--\t" + number + "\t" + board + "\n");
        // The key is kept for the jury, apart from the race.
        EXPECT_EQ(journalLinesWith("\tsuperseded\t"), "\t90\tsuperseded\t61\t" + number + "\t" + board + "\n");
        EXPECT_EQ(journalLinesWith("\tlap\t"), "");
        EXPECT_EQ(readFileBytes("kavrol.dat"), Prepared);
        // Said when it learned, and again at the key.
        int said = 0;
        for (int i = 0; i < feedbackTable.count; i++)
            said += std::string(feedbackTable.lines[i].text) == "dit bord telt niet meer";
        EXPECT_EQ(said, 2) << c.what;
        EXPECT_TRUE(saidSomewhere("overgenomen door " + board + ";")) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TermClaim, ::testing::ValuesIn(ClaimCases));

// A superseded board's F5 makes no decision: the lap a station counted
// before stays where it is, and F5's keys go to the journal apart.
TEST_F(StationBoard, ASupersededBoardMovesNoLap) {
    fakeTimeOfDay = 10 * 3600 + 60;
    sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, 0);
    syncInTerm("Zuid", {{"term", 2}, {"board", "Noord"}}, nlohmann::json::array());
    feedKeys("\0\x3f" "ab", 4);
    runPass();
    EXPECT_EQ(journalLinesWith("\tjury\t"), "");
    EXPECT_EQ(journalLinesWith("\tsuperseded\t"), "\t60\tsuperseded\t61\t2\tNoord\n\t60\tsuperseded\t62\t2\tNoord\n");
    EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\na%Red Runners%1%60%60%60%\nb%Blue Team%0%99999%0%0%\n");
    EXPECT_FALSE(saidSomewhere("F5: ronde verplaatsen"));
}

// The board's term at start-up, from its directory: the first board's in a
// race's own directory, and in a station's directory taken over the term
// kavrol.term holds for it; --takeover begins one where the station is not
// the board of the race's latest term.
const char* const RaceJournal =
    "2026-12-20T09:00:00.000Z\t-3600\ttable\t--\t2\t0\tnew\n"
    "2026-12-20T09:00:00.000Z\t-3600\tteam\t61\t1\t0\t99999\t0\t0\tRed%20Runners\n"
    "2026-12-20T09:00:00.000Z\t-3600\tteam\t62\t2\t0\t99999\t0\t0\tBlue%20Team\n";
const char* const NoordQueue = "lapboard-queue\t1\tNoord\t00000000000000bb\n";

struct StartCase {
    const char* what;
    const char* queue;       // kavrol.queue, "" for none: a race's own directory
    const char* held;        // kavrol.term, "" for none
    const char* terms;       // the journal's term lines before the start (their instants left out)
    bool takeover;
    int number;              // the term its answers carry
    const char* board;
    const char* termFile;    // kavrol.term afterwards
    const char* journalled;  // the journal's term lines afterwards, as journalLinesWith() gives them
    bool counts;
};

const StartCase StartCases[] = {
    {"the race's own directory", "", "", "", false, 1, "bord", "<missing>", "", true},
    {"a race's own directory ignores a stray kavrol.term", "", "lapboard-term\t1\t7\tWest\n", "", false, 1, "bord",
     "lapboard-term\t1\t7\tWest\n", "", true},
    {"the race's own directory, shown a takeover's journal", "", "", "\t600\tterm\t--\t2\tNoord\n", false, 1, "bord",
     "<missing>", "\t600\tterm\t--\t2\tNoord\n", false},
    {"a takeover", NoordQueue, "lapboard-term\t1\t1\tbord\n", "", true, 2, "Noord", "lapboard-term\t1\t2\tNoord\n",
     "\t0\tterm\t--\t2\tNoord\n", true},
    {"a takeover by a station that never heard from a board", NoordQueue, "", "", true, 2, "Noord",
     "lapboard-term\t1\t2\tNoord\n", "\t0\tterm\t--\t2\tNoord\n", true},
    {"a takeover past the latest term the station saw", NoordQueue, "lapboard-term\t1\t4\tZuid\n",
     "\t600\tterm\t--\t3\tZuid\n", true, 5, "Noord", "lapboard-term\t1\t5\tNoord\n",
     "\t600\tterm\t--\t3\tZuid\n\t0\tterm\t--\t5\tNoord\n", true},
    {"a takeover restarted", NoordQueue, "lapboard-term\t1\t2\tNoord\n", "\t600\tterm\t--\t2\tNoord\n", true, 2,
     "Noord", "lapboard-term\t1\t2\tNoord\n", "\t600\tterm\t--\t2\tNoord\n", true},
    {"a takeover stopped before its term was journalled", NoordQueue, "lapboard-term\t1\t2\tNoord\n", "", true, 2,
     "Noord", "lapboard-term\t1\t2\tNoord\n", "\t0\tterm\t--\t2\tNoord\n", true},
    {"a taken-over board restarted", NoordQueue, "lapboard-term\t1\t2\tNoord\n", "\t600\tterm\t--\t2\tNoord\n",
     false, 2, "Noord", "lapboard-term\t1\t2\tNoord\n", "\t600\tterm\t--\t2\tNoord\n", true},
    {"a taken-over board restarted after a later takeover", NoordQueue, "lapboard-term\t1\t2\tNoord\n",
     "\t600\tterm\t--\t2\tNoord\n\t700\tterm\t--\t3\tZuid\n", false, 2, "Noord", "lapboard-term\t1\t2\tNoord\n",
     "\t600\tterm\t--\t2\tNoord\n\t700\tterm\t--\t3\tZuid\n", false},
    {"that board taking over again", NoordQueue, "lapboard-term\t1\t2\tNoord\n",
     "\t600\tterm\t--\t2\tNoord\n\t700\tterm\t--\t3\tZuid\n", true, 4, "Noord", "lapboard-term\t1\t4\tNoord\n",
     "\t600\tterm\t--\t2\tNoord\n\t700\tterm\t--\t3\tZuid\n\t0\tterm\t--\t4\tNoord\n", true},
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.what; }

// The term lines with instants, in the journal before the start.
std::string journalWithTerms(const char* terms) {
    std::string journal = RaceJournal, lines = terms;
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        journal += "2026-12-20T09:10:00.000Z" + lines.substr(at, end + 1 - at);
        at = end + 1;
    }
    return journal;
}

struct BoardTermAtStart : StationBoard, ::testing::WithParamInterface<StartCase> {
    BoardTermAtStart() {
        const StartCase& c = GetParam();
        journalAtStart = journalWithTerms(c.terms);
        queueAtStart = c.queue;
        termAtStart = c.held;
        takeover = c.takeover;
    }
};

TEST_P(BoardTermAtStart, IsTheDirectorysAndATakeoverBeginsOne) {
    const StartCase& c = GetParam();
    fakeTimeOfDay = 10 * 3600 + 60;
    int status = 0;
    nlohmann::json answer = sync("Zuid", {{{"seq", 1}, {"key", 'b'}, {"stamp", stampAgo(0)}}}, 0, &status);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(answer["term"], c.number);
    EXPECT_EQ(answer["board"], c.board);
    EXPECT_EQ(answer["acked"], c.counts ? 1 : 0);
    EXPECT_EQ(readFileBytes("kavrol.term"), c.termFile);
    std::string journalled = journalLinesWith("\tterm\t");
    EXPECT_EQ(journalled, c.journalled);
    EXPECT_EQ(saidSomewhere("dit bord telt niet meer"), !c.counts);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardTermAtStart, ::testing::ValuesIn(StartCases));

// A station's directory whose kavrol.term holds no term does not start as
// a board: without its term it could count beside the board of a later
// one. The file is left as it was.
TEST(StationBoardDeathTest, AKavrolTermThatHoldsNoTermStopsTheStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"no term at all", "Noord\n"},
        {"term 0", "lapboard-term\t1\t0\tNoord\n"},
        {"past the highest term", "lapboard-term\t1\t1000000\tNoord\n"},
        {"a line torn short", "lapboard-term\t1\t2\tNoord"},
        {"a board that is no station's name", "lapboard-term\t1\t2\tNo rd\n"},
        {"another version of the file", "lapboard-term\t2\t2\tNoord\n"},
        {"a second line", "lapboard-term\t1\t2\tNoord\nlapboard-term\t1\t3\tZuid\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDirectory directory;
        writeFileBytes("kavrol.dat", Prepared);
        writeFileBytes("kavrol.log", RaceJournal);
        writeFileBytes("kavrol.queue", NoordQueue);
        writeFileBytes("kavrol.term", c.text);
        clearKeyScript();
        std::snprintf(stationSettings.listen, sizeof stationSettings.listen, "127.0.0.1:0");
        stationSettings.takeover = true;
        EXPECT_EXIT(startUp(), ::testing::ExitedWithCode(ExitStationSetup),
                    "kavrol.term houdt geen termijn van het bord \\(lapboard-term 1 NUMMER BORD\\); herstel het");
        EXPECT_EQ(readFileBytes("kavrol.term"), c.text);
        EXPECT_EQ(directoryListing().find("kavrol.term.~nw"), std::string::npos);
        stationSettings = {};
    }
}
// Two stations press the same lap; Noord's press reaches the board late:
// a resend sent after a stall, or a request held on the way. Neither moves
// it: it is timed by its stamp, so it confirms the lap, or times it where
// it was pressed first.
struct LateCase {
    const char* what;
    int zuidAt, noordAt;   // seconds after 10:01:00 each pressed
    int arrivesAfter;      // seconds after its press Noord's request reaches the board
    int onTheWay;          // of them, seconds the request spent on the way
    const char* standings; // kavrol.dat after it
};

const LateCase LateCases[] = {
    {"pressed a second after Zuid, its resend sent 10 minutes later", 0, 1, 600, 0,
     "36000%\na%Red Runners%1%60%60%60%\nb%Blue Team%0%99999%0%0%\n"},
    {"pressed a second after Zuid, its request 25 s on the way", 0, 1, 25, 25,
     "36000%\na%Red Runners%1%60%60%60%\nb%Blue Team%0%99999%0%0%\n"},
    {"pressed two seconds before Zuid, 25 s on the way: it times the lap", 0, -2, 25, 25,
     "36000%\na%Red Runners%1%58%58%58%\nb%Blue Team%0%99999%0%0%\n"},
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.what; }

struct LatePress : StationBoard, ::testing::WithParamInterface<LateCase> {};

TEST_P(LatePress, IsTimedByItsStampNotByItsArrival) {
    const LateCase& c = GetParam();
    fakeTimeOfDay = 10 * 3600 + 60 + c.zuidAt;
    sync("Zuid", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, 0);
    int64_t noordStamp = stampAgo(0) + (c.noordAt - c.zuidAt) * 1000LL;
    fakeTimeOfDay = 10 * 3600 + 60 + c.noordAt + c.arrivesAfter;
    fakeMonotonicOffsetMillis += c.arrivesAfter * 1000LL;
    // Sent (t1) `onTheWay` before it arrives; its boot's last exchange a second before that.
    int64_t sent = stampAgo(c.onTheWay * 1000LL), last = sent - 1000;
    nlohmann::json body = {{"run", "00000000000000aa"}, {"queue", 1}, {"from", 0}, {"tail", ""}, {"wait", 0},
                           {"presses", {{{"seq", 1}, {"key", 'a'}, {"stamp", noordStamp}}}},
                           {"boots", {{{"id", "boot-Noord"}}}}, {"sample", {last, last, last, last}}};
    int status = 0;
    nlohmann::json answer = post("Noord", body, &status, sent);
    ASSERT_EQ(status, 200) << c.what << ": " << answer.dump();
    ASSERT_EQ(answer["outcomes"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["outcomes"][0]["kind"], "duplicate") << c.what;
    EXPECT_EQ(readFileBytes("kavrol.dat"), c.standings) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, LatePress, ::testing::ValuesIn(LateCases));
// A station holds its own secret key alone: signed with Noord's, a request
// that says it is Zuid's counts nothing, whatever it carries.
TEST_F(StationBoard, OneStationsKeyCannotSignAsAnother) {
    fakeTimeOfDay = 10 * 3600 + 60;
    nlohmann::json body = withClock("Zuid", {{"run", "00000000000000bb"}, {"queue", 1}, {"from", 0}, {"tail", ""},
                                             {"wait", 0}, {"presses", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}}});
    int status = 0;
    nlohmann::json answer = send(signedSync("Zuid", body, 0, 'N'), &status);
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
    nlohmann::json answer = sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, 1, &status);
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
    nlohmann::json answer = sync("Zuid", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, 1, &status);
    ASSERT_EQ(status, 200);  // send() checked the signature under Noord's public key
    EXPECT_EQ(answer["signer"], "Noord");
    EXPECT_EQ(answer["acked"], 1);
}

}  // namespace

// --- phones ---------------------------------------------------------------------

namespace {

// A phone's secret: its name, padded with '#'.
void phoneSecretOf(const std::string& name, uint8_t secret[PhoneSecretBytes]) {
    std::memset(secret, '#', PhoneSecretBytes);
    std::memcpy(secret, name.data(), name.size() < PhoneSecretBytes ? name.size() : PhoneSecretBytes);
}

void pairPhones(const std::vector<std::string>& names) {
    PhoneKeys phones = {};
    for (const std::string& name : names) {
        uint8_t secret[PhoneSecretBytes];
        phoneSecretOf(name, secret);
        ASSERT_EQ(addPhoneKey(phones, name.c_str(), secret, FakeDayMillis), StationChange::Done) << name;
    }
    ASSERT_TRUE(savePhoneKeys(PhoneKeysFileName, phones));
}

}  // namespace

struct PhoneBoard : StationBoard {
    std::vector<std::string> phoneNames = {"Kapitein", "Jury"};
    void SetUp() override {
        pairPhones(phoneNames);
        StationBoard::SetUp();
    }
    // A sync signed as phone `name` with its secret (`signedAs`'s where given),
    // its answer checked as the board's for that phone alone.
    nlohmann::json phoneSync(const std::string& name, const nlohmann::json& presses, int* status = nullptr,
                             const std::string& teams = "", const std::string& signedAs = "", int wait = 0) {
        nlohmann::json body = {{"run", "00000000000000bb"}, {"queue", 0}, {"from", 0}, {"wait", wait},
                               {"presses", presses}, {"teams", teams}};
        body = withClock(name.c_str(), body);
        int own = 0;
        if (!status) status = &own;
        nlohmann::json answer = phoneSend(name, body.dump(), signedAs, status);
        if (*status == 401 && refusalOf(answer) == "signature" && signedAs.empty())
            answer = phoneSend(name, body.dump(), signedAs, status);  // the challenge had turned
        return answer;
    }
    nlohmann::json phoneSend(const std::string& name, const std::string& body, const std::string& signedAs,
                             int* status) {
        uint8_t secret[PhoneSecretBytes];
        phoneSecretOf(signedAs.empty() ? name : signedAs, secret);
        std::string time = std::to_string(clockMillis());
        char nonce[2 * NonceBytes + 1], signature[PhoneSignatureHexLength + 1];
        freshNonce(nonce);
        phoneSignRequest(secret, "POST", SyncPath, time.c_str(), nonce, challenge.c_str(), body.data(),
                         static_cast<int>(body.size()), signature);
        std::string headers[4] = {std::string(StationHeader) + ": " + name, std::string(TimeHeader) + ": " + time,
                                  std::string(NonceHeader) + ": " + nonce,
                                  std::string(SignatureHeader) + ": " + signature};
        const char* list[4] = {headers[0].c_str(), headers[1].c_str(), headers[2].c_str(), headers[3].c_str()};
        StationReply& reply = call(
            sendStationRequest("POST", SyncPath, list, 4, body.data(), static_cast<int>(body.size()), 30000));
        *status = reply.status;
        nlohmann::json answer = nlohmann::json::parse(reply.body, reply.body + reply.bodyLength, nullptr, false);
        if (answer.is_object() && answer.contains("challenge") && answer["challenge"].is_string())
            challenge = answer["challenge"];
        if (reply.status == 200) {
            EXPECT_TRUE(phoneAnswerSignatureMatches(secret, reply.signature, nonce, 200, reply.body, reply.bodyLength));
            uint8_t other[PhoneSecretBytes];
            phoneSecretOf(name + "x", other);
            EXPECT_FALSE(phoneAnswerSignatureMatches(other, reply.signature, nonce, 200, reply.body, reply.bodyLength));
            EXPECT_FALSE(phoneAnswerSignatureMatches(secret, reply.signature, "00", 200, reply.body, reply.bodyLength));
        }
        return answer;
    }
};

// A phone's tap is a station's press: counted once, journalled under the
// phone's name with its timing, its verdict in an answer signed with the
// phone's own secret. The phone keeps no replica: the answer tells where
// the journal stands and carries none of it, nor the stations' table, and
// the team list only while the phone holds another.
TEST_F(PhoneBoard, ATapCountsAsAStationsPressAnsweredForThatPhoneAlone) {
    fakeTimeOfDay = 10 * 3600 + 60;
    int status = 0;
    int64_t stamp = stampAgo(2000);
    nlohmann::json answer = phoneSync("Kapitein", {{{"seq", 1}, {"key", 'a'}, {"stamp", stamp}}}, &status);
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer["acked"], 1);
    ASSERT_EQ(answer["outcomes"].size(), 1u);
    EXPECT_EQ(answer["outcomes"][0]["kind"], "lap");
    EXPECT_EQ(answer["journal"], "");
    EXPECT_FALSE(answer.contains("keys"));
    std::string journal = readFileBytes("kavrol.log");
    EXPECT_EQ(answer["size"], journal.size());
    EXPECT_NE(journal.find("\tlap\t61\t1\t58\t1\tKapitein\t00000000000000bb\t1\t" + std::to_string(stamp) +
                           "\t0\t0\tmeasured\n"),
              std::string::npos)
        << journal;
    // The teams in the table's order, whatever the standings' order.
    ASSERT_TRUE(answer.contains("teams"));
    nlohmann::json list = answer["teams"]["list"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["key"], 'a');
    EXPECT_EQ(list[0]["name"], "Red Runners");
    EXPECT_EQ(list[1]["key"], 'b');
    std::string digest = answer["teams"]["digest"];
    // The other phone's tap on the same lap: a press on it, the lap once.
    answer = phoneSync("Jury", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(1000)}}}, &status, digest);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(answer["outcomes"][0]["kind"], "duplicate");
    EXPECT_EQ(answer["outcomes"][0]["rows"][0]["first"], "Kapitein");
    EXPECT_FALSE(answer.contains("teams")) << "the phone holds the list";
    // Its own undo takes back its own press only.
    answer = phoneSync("Jury", {{{"seq", 2}, {"key", 'a'}, {"undo", true}, {"stamp", stampAgo(0)}}}, &status, digest);
    EXPECT_EQ(answer["outcomes"][0]["kind"], "presswithdrawn");
    EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\na%Red Runners%1%58%58%58%\nb%Blue Team%0%99999%0%0%\n");
}

// Only the phone's own secret signs for it: another phone's, a station's
// name with a phone's HMAC, a name nobody paired are all refused, count
// nothing, and are journalled as refused.
TEST_F(PhoneBoard, ARequestNotSignedWithThePhonesOwnSecretIsRefused) {
    fakeTimeOfDay = 10 * 3600 + 60;
    const struct {
        const char* what;
        const char* name;
        const char* signedAs;
        const char* why;
    } cases[] = {
        {"another phone's secret", "Kapitein", "Jury", "signature"},
        {"a station's name, an HMAC", "Noord", "Noord", "signature"},
        {"no such phone", "Scheids", "Scheids", "unknown"},
    };
    for (const auto& c : cases) {
        int status = 0;
        nlohmann::json answer =
            phoneSync(c.name, {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, &status, "", c.signedAs);
        EXPECT_EQ(status, 401) << c.what;
        EXPECT_EQ(refusalOf(answer), c.why) << c.what;
    }
    EXPECT_EQ(readFileBytes("kavrol.dat"), Prepared);
    EXPECT_NE(refusedLines().find("refused\t--\tKapitein\tsignature\t127.0.0.1\t1\t1\n"), std::string::npos)
        << refusedLines();
    EXPECT_NE(refusedLines().find("refused\t--\tScheids\tunknown\t127.0.0.1\t1\t1\n"), std::string::npos)
        << refusedLines();
}

// station remove ends a phone's pairing at once: the poll it holds is
// refused within the board's next look at the table, and every tap after
// it is refused as unknown and journalled as refused.
TEST_F(PhoneBoard, ARemovedPhonesTapsAreRefusedAndJournalled) {
    fakeTimeOfDay = 10 * 3600 + 60;
    int status = 0;
    nlohmann::json answer = phoneSync("Kapitein", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, &status);
    ASSERT_EQ(status, 200);
    std::string digest = answer["teams"]["digest"];
    // A held poll of the other phone, then its pairing ends.
    nlohmann::json body = {{"run", "00000000000000bb"}, {"from", answer["size"]}, {"wait", 20000},
                           {"presses", nlohmann::json::array()}, {"teams", digest}};
    body = withClock("Jury", body);
    std::string text = body.dump();
    uint8_t secret[PhoneSecretBytes];
    phoneSecretOf("Jury", secret);
    std::string time = std::to_string(clockMillis());
    char nonce[2 * NonceBytes + 1], signature[PhoneSignatureHexLength + 1];
    freshNonce(nonce);
    phoneSignRequest(secret, "POST", SyncPath, time.c_str(), nonce, challenge.c_str(), text.data(),
                     static_cast<int>(text.size()), signature);
    std::string headers[4] = {std::string(StationHeader) + ": Jury", std::string(TimeHeader) + ": " + time,
                              std::string(NonceHeader) + ": " + nonce, std::string(SignatureHeader) + ": " + signature};
    const char* list[4] = {headers[0].c_str(), headers[1].c_str(), headers[2].c_str(), headers[3].c_str()};
    int held = sendStationRequest("POST", SyncPath, list, 4, text.data(), static_cast<int>(text.size()), 30000);
    for (int i = 0; i < 200 && heldStationRequests() == 0; i++) {
        driveStationClient();
        runPass();
    }
    ASSERT_EQ(heldStationRequests(), 1) << "the poll is held";
    pairPhones({"Kapitein"});
    fakeMonotonicOffsetMillis += 1000;  // the board's next look at the table
    StationReply& ended = call(held);
    EXPECT_EQ(ended.status, 401);
    EXPECT_NE(std::string(ended.body, static_cast<size_t>(ended.bodyLength)).find("unknown"), std::string::npos);
    answer = phoneSync("Jury", {{{"seq", 1}, {"key", 'b'}, {"stamp", stampAgo(0)}}}, &status, digest);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(refusalOf(answer), "unknown");
    EXPECT_NE(refusedLines().find("refused\t--\tJury\tunknown\t"), std::string::npos) << refusedLines();
    EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\na%Red Runners%1%60%60%60%\nb%Blue Team%0%99999%0%0%\n");
    // The phone still paired counts on.
    answer = phoneSync("Kapitein", {{{"seq", 2}, {"key", 'b'}, {"stamp", stampAgo(0)}}}, &status, digest);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer["outcomes"][0]["kind"], "lap");
}

// As many phones as the board takes each have a link, and each the rate
// of a station: a burst in hand of its own.
struct ManyPhones : PhoneBoard {
    ManyPhones() {
        phoneNames.clear();
        for (int i = 0; i < MaxPhones; i++) phoneNames.push_back("t" + std::to_string(i));
    }
};

TEST_F(ManyPhones, EveryPhoneCountsWithARateOfItsOwn) {
    fakeTimeOfDay = 10 * 3600 + 60;
    fakeMonotonicMillis = monotonicMillis();
    for (int i = 0; i < MaxPhones; i++) {
        int status = 0;
        phoneSync(phoneNames[static_cast<size_t>(i)], nlohmann::json::array(), &status);
        EXPECT_EQ(status, 200) << phoneNames[static_cast<size_t>(i)];
    }
    int accepted = 0, status = 200;
    nlohmann::json answer;
    for (; accepted < 200 && status == 200; accepted++) answer = phoneSync("t7", nlohmann::json::array(), &status);
    EXPECT_EQ(accepted - 1, 100 - 1) << "the burst, less the request before";
    EXPECT_EQ(refusalOf(answer), "rate");
    phoneSync("t8", nlohmann::json::array(), &status);
    EXPECT_EQ(status, 200) << "another phone's bucket is its own";
}

// A kavrol.phones that others may read is refused with the reason on the
// operator's lines, and no phone of it counts, until it is private again.
struct SharedPhonesFile : PhoneBoard {
    void SetUp() override {
        pairPhones(phoneNames);
        std::filesystem::permissions(PhoneKeysFileName, std::filesystem::perms(0644));
        StationBoard::SetUp();
    }
};

TEST_F(SharedPhonesFile, IsRefusedAndSaidUntilItIsPrivate) {
    fakeTimeOfDay = 10 * 3600 + 60;
    // The operator's lines hold its start; the whole reason goes to standard error too.
    EXPECT_TRUE(saidWrapped("kavrol.phones: anderen dan de eigenaar mogen het lezen"));
    int status = 0;
    nlohmann::json answer = phoneSync("Kapitein", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, &status);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(refusalOf(answer), "unknown");
    std::filesystem::permissions(PhoneKeysFileName, std::filesystem::perms(0600));
    fakeMonotonicOffsetMillis += 1000;  // the board's next look at the table
    runPass();
    answer = phoneSync("Kapitein", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer["outcomes"][0]["kind"], "lap");
}
