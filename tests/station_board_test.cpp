// The main board's side of the stations in process: the real start-up and
// passes with the fake console and clock, the real endpoint on loopback, and
// signed requests sent through the station's real client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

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

const char* const Prepared = "0%\na%Red Runners%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\n";

uint8_t secretOf(char name) { return static_cast<uint8_t>(name); }

// The reason of a refusal's answer; "" for any other answer.
std::string refusalOf(const nlohmann::json& answer) {
    auto why = answer.is_object() ? answer.find("refused") : answer.end();
    return why != answer.end() && why->is_string() ? why->get<std::string>() : "";
}

struct StationBoard : ::testing::Test {
    TestDirectory directory;
    std::string challenge;
    int64_t signedAt = 1797780000000;

    void SetUp() override {
        writeFileBytes("kavrol.dat", Prepared);
        StationKeys keys = {};
        for (const char* name : {"Noord", "Zuid"}) {
            uint8_t secret[StationKeyBytes];
            std::memset(secret, secretOf(name[0]), sizeof secret);
            addStationKey(keys, name, secret, FakeDayMillis);
        }
        ASSERT_TRUE(saveStationKeys(StationKeysFileName, keys));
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
    SignedSync signedSync(const char* name, const nlohmann::json& body) {
        SignedSync s = {name, body.dump(), std::to_string(++signedAt), "", ""};
        uint8_t secret[StationKeyBytes];
        std::memset(secret, secretOf(name[0]), sizeof secret);
        char nonce[2 * NonceBytes + 1], signature[2 * DigestBytes + 1];
        uint8_t n[NonceBytes];
        randomBytes(n, sizeof n);
        hexOf(n, sizeof n, nonce);
        signRequest(secret, "POST", SyncPath, s.time.c_str(), nonce, challenge.c_str(), s.body.data(),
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
            // The answer is the board's: signed over this request's nonce.
            uint8_t secret[StationKeyBytes];
            std::memset(secret, secretOf(s.station[0]), sizeof secret);
            const char* nonce = s.nonce.c_str();
            EXPECT_TRUE(answerSignatureMatches(secret, reply.signature, nonce, 200, reply.body, reply.bodyLength));
            EXPECT_FALSE(answerSignatureMatches(secret, reply.signature, "00", 200, reply.body, reply.bodyLength));
            EXPECT_FALSE(answerSignatureMatches(secret, reply.signature, nonce, 200, reply.body, reply.bodyLength - 1));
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
    // A request of no paired station from `from`, on a connection of its
    // own, answered by passes of the board: the answer's status.
    int stranger(const char* from, bool signedWrongly) {
        int s = testConnect(from, stationEndpointPort());
        std::string headers = "X-Lapboard-Station: Noord\r\nX-Lapboard-Time: " + std::to_string(++signedAt) +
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
            if (std::strstr(feedbackTable.lines[i].text, "geen druk")) said += std::string(feedbackTable.lines[i].text) + "\n";
        return said;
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

}  // namespace
