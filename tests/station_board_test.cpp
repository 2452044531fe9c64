// The main board's side of the stations in process: the real start-up and
// passes with the fake console and clock, the real endpoint on loopback, and
// signed requests sent through the station's real client.
#include <gtest/gtest.h>

#include <cstring>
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

uint8_t secretOf(char name) { return static_cast<uint8_t>(name); }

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
    // Its boot's clock is the board's (an exchange of no delay says so).
    nlohmann::json sync(const char* name, const nlohmann::json& presses, int queue, int* status = nullptr) {
        nlohmann::json body = {{"run", "00000000000000aa"}, {"queue", queue}, {"from", 0}, {"tail", ""},
                               {"wait", 0}, {"presses", presses}};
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
    // Stamped with the station's clock, the board's unless `stamp` is given.
    SignedSync signedSync(const char* name, const nlohmann::json& body, int64_t stamp = 0) {
        SignedSync s = {name, body.dump(), std::to_string(stamp ? stamp : clockMillis()), "", ""};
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
        nlohmann::json answer = nlohmann::json::parse(reply.body, reply.body + reply.bodyLength, nullptr, false);
        // Every answer and refusal carries the board's current challenge.
        if (answer.is_object() && answer.contains("challenge") && answer["challenge"].is_string())
            challenge = answer["challenge"];
        if (reply.status == 200) {
            // The answer is the board's: signed over this request's nonce.
            uint8_t secret[StationKeyBytes];
            std::memset(secret, secretOf(s.station[0]), sizeof secret);
            const char* nonce = s.nonce.c_str();
            EXPECT_TRUE(answerSignatureMatches(secret, reply.signature, nonce, 200, reply.body, reply.bodyLength));
            EXPECT_FALSE(answerSignatureMatches(secret, reply.signature, "00", 200, reply.body, reply.bodyLength));
            EXPECT_FALSE(answerSignatureMatches(secret, reply.signature, nonce, 200, reply.body, reply.bodyLength - 1));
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
// down: each such field counts as absent.
TEST_F(StationBoard, FieldsOfTheWrongTypeCountAsAbsent) {
    fakeTimeOfDay = 10 * 3600 + 60;
    int status = 0;
    nlohmann::json answer = post("Noord",
                                 withClock("Noord", {{"run", "00000000000000aa"}, {"queue", "drie"}, {"from", 0},
                                                     {"tail", 5}, {"wait", "lang"}, {"keys", false},
                                                     {"presses", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)},
                                                                   {"undo", "ja"}}}}}),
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
    sync("Noord", {{{"seq", 1}, {"key", 'a'}, {"stamp", stampAgo(0)}}}, 0);
    fakeMonotonicOffsetMillis += 30000;
    fakeTimeOfDay += 30;
    sync("Zuid", {{{"seq", 1}, {"key", 'b'}, {"stamp", stampAgo(0)}}}, 0);
    fakeMonotonicOffsetMillis += 29000;
    runPass();
    EXPECT_FALSE(saidSomewhere("60 s geen druk"));
    fakeMonotonicOffsetMillis += 2000;
    runPass();
    EXPECT_TRUE(saidSomewhere("Noord: 60 s geen druk, Zuid telt wel"));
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

}  // namespace
