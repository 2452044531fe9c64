// The main board's side of the stations in process: the real start-up and
// passes with the fake console and clock, the real endpoint on loopback, and
// signed requests sent through the station's real client.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "app/main_loop.h"
#include "app/operator_feedback.h"
#include "app/station_board.h"
#include "app/station_protocol.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console.h"
#include "platform/station_client.h"
#include "platform/station_endpoint.h"
#include "race/station_keys.h"
#include "tests/test_directory.h"

namespace {

// The start time 0 is replaced by the clock at start-up, which SetUp puts at 10:00, so the tests
// find 36000 in the saved file.
const char* const Prepared = "0%\na%Red Runners%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\n";

// A station's secret is the first letter of its name, repeated over the whole key. SetUp stores it
// and post signs with it, so a station added here needs a first letter of its own to have a secret
// of its own.
uint8_t secretOf(char name) { return static_cast<uint8_t>(name); }

struct StationBoard : ::testing::Test {
    TestDirectory directory;
    // Received in the answer to the hello request in SetUp. Every signature made by post covers
    // it, so no sync can be signed before that.
    std::string challenge;
    // Raised by one for each post, so no two requests of a test carry the same time.
    int64_t signedAt = 1797780000000;

    // The standings, the station keys and the listen address have to be in place before startUp,
    // which reads them. Port 0 lets the system pick a free port; stationEndpointPort then tells
    // which one the client has to call.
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
        // The settings are global; left as they are, the listen address would stay set for the
        // tests that follow.
        stationSettings = {};
    }
    // Passes of the board until the request's answer is back.
    StationReply& call(int handle) {
        // Static, so the returned reference stays valid, but the next call overwrites what it
        // refers to. Client and board are driven in turn on this one thread; without runPass here
        // the board would never get to answer.
        static StationReply reply;
        for (int i = 0; i < 2000; i++) {
            driveStationClient();
            runPass();
            // Replies to other requests are taken out and dropped while looking for the one with
            // this handle.
            while (nextStationReply(reply))
                if (reply.handle == handle) return reply;
        }
        ADD_FAILURE() << "no answer";
        reply.status = -1;
        return reply;
    }
    // A signed sync of `name` with its presses; the answer's status and body.
    nlohmann::json sync(const char* name, const nlohmann::json& presses, int queue, int* status = nullptr) {
        // By default the body describes a station without a journal of its own: it asks from 0
        // with an empty tail, and does not want the board to hold back its answer.
        nlohmann::json body = {{"run", "00000000000000aa"}, {"queue", queue}, {"from", 0}, {"tail", ""},
                               {"wait", 0}, {"presses", presses}};
        return post(name, body, status);
    }
    nlohmann::json post(const char* name, const nlohmann::json& body, int* status = nullptr) {
        std::string text = body.dump();
        uint8_t secret[StationKeyBytes];
        std::memset(secret, secretOf(name[0]), sizeof secret);
        char time[24], nonce[2 * NonceBytes + 1], signature[2 * DigestBytes + 1];
        std::snprintf(time, sizeof time, "%lld", static_cast<long long>(++signedAt));
        uint8_t n[NonceBytes];
        // A new nonce makes each post a request of its own, even when it repeats a press with the
        // same number.
        randomBytes(n, sizeof n);
        hexOf(n, sizeof n, nonce);
        // The signature covers the exact bytes of `text`, and the same string is sent below.
        // Dumping the JSON a second time, or changing it in between, could make the two differ.
        signRequest(secret, "POST", SyncPath, time, nonce, challenge.c_str(), text.data(),
                    static_cast<int>(text.size()), signature);
        std::string headers[4] = {std::string(StationHeader) + ": " + name, std::string(TimeHeader) + ": " + time,
                                  std::string(NonceHeader) + ": " + nonce, std::string(SignatureHeader) + ": " + signature};
        // These only point into `headers`, which has to live on until the request is sent.
        const char* list[4] = {headers[0].c_str(), headers[1].c_str(), headers[2].c_str(), headers[3].c_str()};
        StationReply& reply = call(sendStationRequest("POST", SyncPath, list, 4, text.data(),
                                                      static_cast<int>(text.size()), 2000));
        if (status) *status = reply.status;
        if (reply.status == 200) {
            // The answer is the board's: signed over this request's nonce.
            EXPECT_TRUE(answerSignatureMatches(secret, reply.signature, nonce, 200, reply.body, reply.bodyLength));
            // The signature must be tied to this one exchange: it fails for another nonce and for
            // a body that is a single byte shorter.
            EXPECT_FALSE(answerSignatureMatches(secret, reply.signature, "00", 200, reply.body, reply.bodyLength));
            EXPECT_FALSE(answerSignatureMatches(secret, reply.signature, nonce, 200, reply.body, reply.bodyLength - 1));
        }
        // With exceptions off, an answer that is not JSON gives a discarded value instead of
        // ending the test.
        return nlohmann::json::parse(reply.body, reply.body + reply.bodyLength, nullptr, false);
    }
    std::string link(int line) { return fakeShownPicture.links[line]; }
    bool saidSomewhere(const std::string& text) {
        for (int i = 0; i < feedbackTable.count; i++)
            if (std::string(feedbackTable.lines[i].text).find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(StationBoard, APressCountsOnceWithItsVerdictAndTheJournalItLacks) {
    fakeTimeOfDay = 10 * 3600 + 60;
    int status = 0;
    // The board's clock stands at 60 s and the press is 2000 ms old, so the lap counts as 58 s.
    // That number returns in the journal line and in the saved file.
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
    // The board knows the press by its sequence number, not by its age: 2500 ms would have given
    // another lap time, but the file keeps the 58.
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
    // Red's lap was pressed at Noord alone, so it disappears and the group is back at 0 laps and
    // 99999. Blue's was pressed at Zuid too: only Noord's press is withdrawn and the lap of 60 s
    // stays.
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
    // The text in "undo" counts as no undo, so the press is an ordinary one and gives Red a lap of
    // 60 s.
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

TEST_F(StationBoard, AStationSilentForAMinuteWhileTheOtherCountsIsWarnedAbout) {
    fakeTimeOfDay = 10 * 3600 + 60;
    sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"age", 0}}}, 0);
    fakeMonotonicOffsetMillis += 30000;
    fakeTimeOfDay += 30;
    sync("Zuid", {{{"seq", 1}, {"key", 'b'}, {"age", 0}}}, 0);
    // Together 59 s since Noord's press, just too early for the warning; the 2 s added below bring
    // it to 61. Zuid's press in between is what makes the silence worth a warning.
    fakeMonotonicOffsetMillis += 29000;
    runPass();
    EXPECT_FALSE(saidSomewhere("60 s geen druk"));
    fakeMonotonicOffsetMillis += 2000;
    runPass();
    EXPECT_TRUE(saidSomewhere("Noord: 60 s geen druk, Zuid telt wel"));
}

}  // namespace
