// The stations' endpoint and client over real sockets on loopback: what a
// request carries up, long polls, the bounds, clients that leave.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fake/test_socket.h"
#include "platform/station_client.h"
#include "platform/station_endpoint.h"

namespace {

int64_t millisNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

StationRequest request;  // large: the body

struct Endpoint {
    Endpoint() {
        char problem[200] = "";
        ok = openStationEndpoint("127.0.0.1", 0, problem, sizeof problem);
        EXPECT_TRUE(ok) << problem;
        port = stationEndpointPort();
    }
    ~Endpoint() { closeStationEndpoint(); }
    bool ok;
    int port;
};

int connectFrom(const char* from, int port) {
    int s = testConnect(from, port);
    EXPECT_GE(s, 0) << from;
    return s;
}

void sendText(int s, const std::string& text) { ASSERT_TRUE(testSend(s, text)); }

// Drives the endpoint until a request comes up; false after `millis`.
bool awaitRequest(int millis) {
    int64_t end = millisNow() + millis;
    while (millisNow() < end) {
        driveStationClient();  // when the test's client is the other end
        if (nextStationRequest(request)) return true;
        testReadable(stationEndpointDescriptor(), 5);
    }
    return false;
}

// Drives the endpoint while reading what `s` receives: one whole answer
// (its headers and Content-Length bytes), or what came before a close or
// the end of `millis`.
std::string driveAndRead(int s, int millis) {
    std::string got;
    int64_t end = millisNow() + millis;
    while (millisNow() < end) {
        nextStationRequest(request);  // the endpoint's work; nothing new expected
        size_t head = got.find("\r\n\r\n");
        size_t length = got.find("Content-Length: ");
        if (head != std::string::npos && length != std::string::npos &&
            got.size() >= head + 4 + std::stoul(got.substr(length + 16)))
            break;
        if (testReceive(s, 10, got) < 0) break;
    }
    return got;
}

// True when the endpoint closes `s` within `millis` (while driven).
bool closedWithin(int s, int millis) {
    int64_t end = millisNow() + millis;
    while (millisNow() < end) {
        nextStationRequest(request);
        std::string ignored;
        if (testReceive(s, 10, ignored) < 0) return true;
    }
    return false;
}

std::string post(const std::string& target, const std::string& body, const std::string& extra = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: board\r\n" + extra + "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(StationEndpoint, HandsUpTheRequestAsSentAndSendsTheAnswer) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    int s = connectFrom("127.0.0.1", endpoint.port);
    std::string body = "{\"run\":\"00ff\",\"presses\":[]}";
    sendText(s, post("/sync?x=%41b", body,
                     "X-Lapboard-Station: Jury\r\nX-Lapboard-Time: 1700000000000\r\n"
                     "X-Lapboard-Nonce: 0123456789abcdef0123456789abcdef\r\nX-Lapboard-Signature: " +
                         std::string(64, 'a') + "\r\n"));
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_STREQ(request.method, "POST");
    EXPECT_STREQ(request.target, "/sync?x=%41b");
    EXPECT_STREQ(request.peer, "127.0.0.1");
    EXPECT_STREQ(request.station, "Jury");
    EXPECT_STREQ(request.time, "1700000000000");
    EXPECT_STREQ(request.nonce, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(std::string(request.signature), std::string(64, 'a'));
    EXPECT_FALSE(request.tooLarge);
    EXPECT_EQ(std::string(request.body, static_cast<size_t>(request.bodyLength)), body);
    EXPECT_EQ(heldStationRequests(), 1);
    int id = request.id;
    EXPECT_FALSE(nextStationRequest(request)) << "handed up once";
    answerStationRequest(id, 200, "application/json", "{\"acked\":0}", 11);
    std::string answer = driveAndRead(s, 3000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("application/json"), std::string::npos);
    EXPECT_NE(answer.find("\r\n\r\n{\"acked\":0}"), std::string::npos);
    EXPECT_EQ(heldStationRequests(), 0);
    testClose(s);
}

TEST(StationEndpoint, AbsentHeadersAreEmptyAndAGetHasNoBody) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    int s = connectFrom("127.0.0.1", endpoint.port);
    sendText(s, "GET /hello HTTP/1.1\r\nHost: board\r\nX-Lapboard-Nonce: " + std::string(200, 'b') + "\r\n\r\n");
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_STREQ(request.method, "GET");
    EXPECT_STREQ(request.target, "/hello");
    EXPECT_STREQ(request.station, "");
    EXPECT_STREQ(request.signature, "");
    EXPECT_STREQ(request.nonce, "") << "too long for its field: not cut to pass for another";
    EXPECT_EQ(request.bodyLength, 0);
    testClose(s);
}

// A long poll: the answer comes later than both the request's deadline and
// the library's idle time, and still arrives on the same connection.
TEST(StationEndpoint, AHeldRequestIsNotTimedOut) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    int s = connectFrom("127.0.0.1", endpoint.port);
    sendText(s, post("/sync", "{}"));
    ASSERT_TRUE(awaitRequest(3000));
    keepSlotsForAddress(request.peer);  // as the board does for a request it accepts
    int id = request.id;
    int64_t until = millisNow() + (StationRequestSeconds + 6) * 1000;
    while (millisNow() < until) {
        EXPECT_FALSE(nextStationRequest(request));
        testSleepMillis(50);
    }
    ASSERT_EQ(heldStationRequests(), 1);
    answerStationRequest(id, 200, "application/json", "{}", 2);
    std::string answer = driveAndRead(s, 3000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    // The connection is kept alive: a second request on it.
    sendText(s, post("/sync", "{\"n\":2}"));
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_EQ(std::string(request.body, static_cast<size_t>(request.bodyLength)), "{\"n\":2}");
    EXPECT_NE(request.id, id);
    testClose(s);
}

// The body over the bound is never read: the request comes up on its
// headers alone, and the answer closes the connection.
TEST(StationEndpoint, ABodyOverTheBoundComesUpUnread) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    for (size_t size : {static_cast<size_t>(StationBodyLimit) + 1, static_cast<size_t>(10) * 1000 * 1000}) {
        int s = connectFrom("127.0.0.1", endpoint.port);
        sendText(s, "POST /sync HTTP/1.1\r\nHost: board\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
        ASSERT_TRUE(awaitRequest(3000)) << size;
        EXPECT_TRUE(request.tooLarge);
        EXPECT_EQ(request.bodyLength, 0);
        testSend(s, std::string(1000, 'b'));  // the body begins: held, it is not read
        testSleepMillis(50);
        EXPECT_FALSE(nextStationRequest(request));
        EXPECT_FALSE(testReadable(stationEndpointDescriptor(), 0)) << "the board's wait on it would spin";
        answerStationRequest(request.id, 413, "text/plain", "te groot\n", 9);
        std::string answer = driveAndRead(s, 3000);
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
        EXPECT_TRUE(closedWithin(s, 2000));
        testClose(s);
    }
    // A body right at the bound is read whole.
    int s = connectFrom("127.0.0.1", endpoint.port);
    sendText(s, post("/sync", std::string(StationBodyLimit, 'x')));
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_FALSE(request.tooLarge);
    EXPECT_EQ(request.bodyLength, StationBodyLimit);
    testClose(s);
}

TEST(StationEndpoint, AChunkedBodyOverTheBoundIsTooLarge) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    int s = connectFrom("127.0.0.1", endpoint.port);
    std::string chunk(40000, 'y');
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    sendText(s, "POST /sync HTTP/1.1\r\nHost: board\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
                    chunk + "\r\n" + size + "\r\n" + chunk + "\r\n0\r\n\r\n");
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_TRUE(request.tooLarge);
    EXPECT_EQ(request.bodyLength, 0);
    testClose(s);
}

// Four connections from one address; the fifth is refused. Of the
// connections, strangers have 12: the thirteenth stranger is refused at
// accept, while the addresses kept for stations and phones still have the
// rest. One connection past the limit is left unaccepted: it holds nothing
// and is not served until a place is free.
TEST(StationEndpoint, KeepsItsConnectionBounds) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    constexpr int KeptFull = (StationConnectionLimit - StationStrangerConnections) / StationConnectionsPerAddress;
    static_assert(KeptFull * StationConnectionsPerAddress == StationConnectionLimit - StationStrangerConnections,
                  "the kept addresses fill the rest exactly");
    static_assert(KeptFull < StationKeptAddresses, "one more kept address for the connection past the limit");
    char keptText[KeptFull + 1][32];
    const char* kept[KeptFull + 1];
    for (int k = 0; k <= KeptFull; k++) {
        std::snprintf(keptText[k], sizeof keptText[k], "127.0.1.%d", k + 1);
        kept[k] = keptText[k];
        keepSlotsForAddress(kept[k]);
    }
    const std::string hello = "GET /hello HTTP/1.1\r\nHost: board\r\n\r\n";
    int open[StationConnectionLimit];
    int count = 0;
    const char* strangers[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    for (const char* from : strangers) {
        for (int i = 0; i < StationConnectionsPerAddress; i++) open[count++] = connectFrom(from, endpoint.port);
        int extra = connectFrom(from, endpoint.port);
        EXPECT_TRUE(closedWithin(extra, 1000)) << "a fifth from " << from;
        testClose(extra);
    }
    ASSERT_EQ(count, StationStrangerConnections);
    // Each stranger's request waits for its answer, so that its time does not run out meanwhile.
    for (int i = 0; i < count; i++) sendText(open[i], hello);
    int served = 0;
    while (served < count && awaitRequest(3000)) served++;
    EXPECT_EQ(served, count);
    int stranger = connectFrom("127.0.0.4", endpoint.port);
    sendText(stranger, hello);
    EXPECT_TRUE(closedWithin(stranger, 1000)) << "a thirteenth stranger";
    EXPECT_FALSE(nextStationRequest(request)) << "a thirteenth stranger's request";
    testClose(stranger);
    // The addresses kept for stations have the rest.
    for (int k = 0; k < KeptFull; k++)
        for (int i = 0; i < StationConnectionsPerAddress; i++) open[count++] = connectFrom(kept[k], endpoint.port);
    ASSERT_EQ(count, StationConnectionLimit);
    int extra = connectFrom(kept[KeptFull], endpoint.port);
    sendText(extra, hello);
    EXPECT_FALSE(awaitRequest(1000)) << "one past the limit";
    EXPECT_EQ(stationEndpointConnections(), StationConnectionLimit);
    EXPECT_FALSE(testReadable(stationEndpointDescriptor(), 0)) << "the board's wait on it would spin";
    for (int i = StationStrangerConnections; i < count; i++) sendText(open[i], hello);
    served = 0;
    while (served < count - StationStrangerConnections && awaitRequest(3000)) {
        std::string peer = request.peer;
        EXPECT_TRUE(peer.rfind("127.0.1.", 0) == 0 && peer != kept[KeptFull]) << peer;
        served++;
    }
    EXPECT_EQ(served, count - StationStrangerConnections) << "each kept address's";
    testClose(open[0]);
    ASSERT_TRUE(awaitRequest(3000)) << "the one past the limit, once a place is free";
    EXPECT_STREQ(request.peer, kept[KeptFull]);
    testClose(extra);
    open[0] = -1;
    for (int i = 1; i < count; i++) testClose(open[i]);
}

// A request not whole within its time is closed, a trickling one too; and
// so is a connection that sends nothing.
TEST(StationEndpoint, ARequestHasItsTimeToArrive) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    int silent = connectFrom("127.0.0.1", endpoint.port);
    int trickle = connectFrom("127.0.0.1", endpoint.port);
    std::string text = post("/sync", std::string(100, 'z'));
    int64_t start = millisNow();
    size_t sent = 0;
    bool closed = false;
    while (!closed && millisNow() - start < (StationRequestSeconds + 3) * 1000) {
        if (sent < text.size()) testSend(trickle, text.substr(sent++, 1));
        closed = closedWithin(trickle, 100);
    }
    EXPECT_TRUE(closed) << "a request trickled in a byte each 100 ms";
    EXPECT_LT(sent, text.size());
    EXPECT_TRUE(closedWithin(silent, 2000));
    EXPECT_FALSE(nextStationRequest(request));
    testClose(silent);
    testClose(trickle);
}

// How a connection may hold its slot without a whole request, or after
// one: a stranger's connection ends StationStrangerSeconds after it was
// accepted, one of an address kept for stations after StationRequestSeconds
// without a whole request. The kept connection opens first: had both the
// same time, it would end first.
enum class Holding { Silent, Trickle, SlowBody, IdleAfterAnswer };
struct HoldingCase {
    const char* what;
    Holding how;
};

TEST(StationEndpoint, AStrangerHoldsItsSlotForLessTimeThanAStation) {
    const HoldingCase cases[] = {
        {"a connection that sends nothing", Holding::Silent},
        {"a request trickled in a byte each 100 ms", Holding::Trickle},
        {"whole headers and a body trickled", Holding::SlowBody},
        {"a connection kept open after its answer", Holding::IdleAfterAnswer},
    };
    const std::string text = post("/sync", std::string(200, 'z'));
    const size_t headers = text.find("\r\n\r\n") + 4;
    for (const HoldingCase& c : cases) {
        Endpoint endpoint;
        ASSERT_TRUE(endpoint.ok);
        keepSlotsForAddress("127.0.0.3");
        int station = connectFrom("127.0.0.3", endpoint.port);
        int stranger = connectFrom("127.0.0.2", endpoint.port);
        int both[2] = {station, stranger};
        size_t sent[2] = {0, 0};
        if (c.how == Holding::SlowBody)
            for (int i = 0; i < 2; i++) sendText(both[i], text.substr(0, sent[i] = headers));
        if (c.how == Holding::IdleAfterAnswer) {
            for (int i = 0; i < 2; i++) {
                sendText(both[i], text);
                ASSERT_TRUE(awaitRequest(3000)) << c.what;
                answerStationRequest(request.id, 401, "application/json", "{}", 2);
                EXPECT_EQ(driveAndRead(both[i], 3000).rfind("HTTP/1.1 401", 0), 0u) << c.what;
            }
        }
        bool closed[2] = {false, false};
        bool stationOpenWhenStrangerClosed = false;
        int64_t start = millisNow();
        while (!(closed[0] && closed[1]) && millisNow() - start < (StationRequestSeconds + 5) * 1000) {
            for (int i = 0; i < 2; i++) {
                if (closed[i]) continue;
                if ((c.how == Holding::Trickle || c.how == Holding::SlowBody) && sent[i] < text.size())
                    testSend(both[i], text.substr(sent[i]++, 1));
                closed[i] = closedWithin(both[i], 50);
                if (i == 1 && closed[1]) stationOpenWhenStrangerClosed = !closed[0];
            }
        }
        EXPECT_TRUE(closed[1]) << c.what << ": the stranger's";
        EXPECT_TRUE(closed[0]) << c.what << ": the station's";
        EXPECT_TRUE(stationOpenWhenStrangerClosed) << c.what;
        EXPECT_LT(sent[0], text.size()) << c.what << ": ended before its request was whole";
        EXPECT_FALSE(nextStationRequest(request)) << c.what;
        testClose(station);
        testClose(stranger);
    }
}

// The endpoint keeps StationKeptAddresses addresses: naming one more
// forgets the one named longest ago, which is a stranger again.
TEST(StationEndpoint, KeepsTheAddressesNamedLatest) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    char first[32] = "", again[32] = "", latest[32] = "";
    for (int i = 0; i <= StationKeptAddresses; i++) {
        char address[32];
        std::snprintf(address, sizeof address, "127.0.5.%d", i + 1);
        keepSlotsForAddress(address);
        if (i == 0) std::snprintf(first, sizeof first, "%s", address);
        if (i == 1) std::snprintf(again, sizeof again, "%s", address);
        if (i == 1) keepSlotsForAddress(first);  // named again: the second is now the one named longest ago
        if (i == StationKeptAddresses) std::snprintf(latest, sizeof latest, "%s", address);
    }
    int strangers[StationStrangerConnections];
    for (int i = 0; i < StationStrangerConnections; i++) {
        char from[32];
        std::snprintf(from, sizeof from, "127.0.6.%d", i + 1);
        strangers[i] = connectFrom(from, endpoint.port);
    }
    int64_t end = millisNow() + 3000;
    while (stationEndpointConnections() < StationStrangerConnections && millisNow() < end) nextStationRequest(request);
    ASSERT_EQ(stationEndpointConnections(), StationStrangerConnections);
    const struct {
        const char* from;
        bool kept;
    } cases[] = {{first, true}, {again, false}, {latest, true}};
    for (const auto& c : cases) {
        int s = connectFrom(c.from, endpoint.port);
        sendText(s, "GET /hello HTTP/1.1\r\nHost: board\r\n\r\n");
        bool served = awaitRequest(1000);
        EXPECT_EQ(served, c.kept) << c.from;
        if (served) {
            EXPECT_STREQ(request.peer, c.from);
        }
        testClose(s);
    }
    for (int s : strangers) testClose(s);
}

// A paired station's request waits on no stranger's: it is handed up
// before those that arrived before it.
TEST(StationEndpoint, AKeptAddressIsServedBeforeStrangers) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    keepSlotsForAddress("127.0.0.7");
    const char* order[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.7"};
    int s[4];
    for (int i = 0; i < 4; i++) s[i] = connectFrom(order[i], endpoint.port);
    int64_t end = millisNow() + 3000;
    while (stationEndpointConnections() < 4 && millisNow() < end) nextStationRequest(request);
    ASSERT_EQ(stationEndpointConnections(), 4);
    for (int i = 0; i < 3; i++) sendText(s[i], post("/sync", "{}"));
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_STREQ(request.peer, "127.0.0.2") << "the first stranger's, alone yet";
    sendText(s[3], post("/sync", "{}"));
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_STREQ(request.peer, "127.0.0.7") << "the station's, before the strangers waiting";
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_STREQ(request.peer, "127.0.0.3");
    for (int socket : s) testClose(socket);
}

// A client that leaves while its request is held frees its slot, and the
// late answer to it changes nothing.
TEST(StationEndpoint, AClientThatLeavesFreesItsSlot) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    for (int round = 0; round < 3; round++) {
        int held[StationConnectionsPerAddress];
        int ids[StationConnectionsPerAddress];
        for (int i = 0; i < StationConnectionsPerAddress; i++) {
            held[i] = connectFrom("127.0.0.1", endpoint.port);
            sendText(held[i], post("/sync", "{}"));
            ASSERT_TRUE(awaitRequest(3000));
            ids[i] = request.id;
        }
        EXPECT_EQ(heldStationRequests(), StationConnectionsPerAddress);
        for (int i = 0; i < StationConnectionsPerAddress; i++) testClose(held[i]);
        int64_t end = millisNow() + 3000;
        while ((heldStationRequests() > 0 || stationEndpointConnections() > 0) && millisNow() < end) {
            nextStationRequest(request);
            testSleepMillis(10);
        }
        EXPECT_EQ(heldStationRequests(), 0);
        EXPECT_EQ(stationEndpointConnections(), 0);
        for (int id : ids) answerStationRequest(id, 200, "text/plain", "late", 4);
    }
}

// --- the client against the endpoint -------------------------------------

namespace {

StationReply reply;  // large: the body

// The endpoint and a client of it; the client stops before the endpoint closes.
struct Link {
    Endpoint endpoint;
    Link() {
        char problem[200] = "";
        std::string url = "http://127.0.0.1:" + std::to_string(endpoint.port);
        ok = endpoint.ok && startStationClient(url.c_str(), problem, sizeof problem);
        if (endpoint.ok) {
            EXPECT_TRUE(ok) << problem;
        }
    }
    ~Link() { stopStationClient(); }
    bool ok;
};

// Drives both ends until the client has a reply; false after `millis`.
// Requests reaching the endpoint meanwhile are left held.
bool awaitReply(int millis) {
    int64_t end = millisNow() + millis;
    while (millisNow() < end) {
        if (nextStationReply(reply)) return true;
        testReadable(stationEndpointDescriptor(), 5);
    }
    return false;
}

int sendSigned(const std::string& body, int timeoutMillis) {
    const char* headers[] = {"X-Lapboard-Station: Jury", "X-Lapboard-Time: 1700000000123",
                             "X-Lapboard-Nonce: 00112233445566778899aabbccddeeff", "Content-Type: application/json"};
    int handle = sendStationRequest("POST", "/sync?a=1", headers, 4, body.data(), static_cast<int>(body.size()),
                                    timeoutMillis);
    driveStationClient();
    return handle;
}

}  // namespace

TEST(StationClient, ARequestAndItsAnswerCrossOverAKeptConnection) {
    Link link;
    ASSERT_TRUE(link.ok);
    for (int round = 1; round <= 3; round++) {
        std::string body = "{\"presses\":[" + std::to_string(round) + "]}";
        int handle = sendSigned(body, 5000);
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(awaitRequest(3000));
        EXPECT_STREQ(request.method, "POST");
        EXPECT_STREQ(request.target, "/sync?a=1");
        EXPECT_STREQ(request.station, "Jury");
        EXPECT_STREQ(request.time, "1700000000123");
        EXPECT_STREQ(request.nonce, "00112233445566778899aabbccddeeff");
        EXPECT_STREQ(request.signature, "");
        EXPECT_EQ(std::string(request.body, static_cast<size_t>(request.bodyLength)), body);
        std::string answer = "{\"acked\":" + std::to_string(round) + "}";
        answerStationRequest(request.id, 200, "application/json", answer.data(), static_cast<int>(answer.size()));
        ASSERT_TRUE(awaitReply(3000));
        EXPECT_EQ(reply.handle, handle);
        EXPECT_EQ(reply.status, 200);
        EXPECT_STREQ(reply.reason, "");
        EXPECT_EQ(std::string(reply.body, static_cast<size_t>(reply.bodyLength)), answer);
        EXPECT_EQ(stationEndpointAccepted(), 1) << "the connection is reused";
    }
    EXPECT_EQ(stationRequestsInFlight(), 0);
}

TEST(StationClient, ALongPollAnsweredLaterArrives) {
    Link link;
    ASSERT_TRUE(link.ok);
    int handle = sendSigned("{\"wait\":25000}", 30000);
    ASSERT_TRUE(awaitRequest(3000));
    int id = request.id;
    EXPECT_FALSE(awaitReply(2000)) << "nothing before the answer";
    answerStationRequest(id, 200, "application/json", "{\"late\":true}", 13);
    ASSERT_TRUE(awaitReply(3000));
    EXPECT_EQ(reply.handle, handle);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(std::string(reply.body, static_cast<size_t>(reply.bodyLength)), "{\"late\":true}");
}

TEST(StationClient, ABodyOverTheBoundIsRefusedOnItsHeaders) {
    Link link;
    ASSERT_TRUE(link.ok);
    int handle = sendSigned(std::string(StationBodyLimit + 5000, 'q'), 5000);
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_TRUE(request.tooLarge);
    answerStationRequest(request.id, 413, "text/plain", "te groot\n", 9);
    ASSERT_TRUE(awaitReply(3000));
    EXPECT_EQ(reply.handle, handle);
    EXPECT_EQ(reply.status, 413);
    // The next request goes out on a new connection and is served.
    sendSigned("{}", 5000);
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_FALSE(request.tooLarge);
    answerStationRequest(request.id, 200, "application/json", "{}", 2);
    ASSERT_TRUE(awaitReply(3000));
    EXPECT_EQ(reply.status, 200);
}

// A client that gives up on a held request: its reply says so, and the
// endpoint frees the slot; the late answer changes nothing.
TEST(StationClient, AClientThatGivesUpFreesItsSlotOnTheBoard) {
    Link link;
    ASSERT_TRUE(link.ok);
    int handle = sendSigned("{}", 500);
    ASSERT_TRUE(awaitRequest(3000));
    int id = request.id;
    ASSERT_TRUE(awaitReply(3000));
    EXPECT_EQ(reply.handle, handle);
    EXPECT_EQ(reply.status, 0);
    EXPECT_STREQ(reply.reason, "geen antwoord op tijd");
    int64_t end = millisNow() + 3000;
    while (heldStationRequests() > 0 && millisNow() < end) {
        nextStationRequest(request);
        testSleepMillis(10);
    }
    EXPECT_EQ(heldStationRequests(), 0);
    answerStationRequest(id, 200, "application/json", "{}", 2);
    EXPECT_FALSE(awaitReply(300));
}

TEST(StationClient, AClosedPortFailsAtOnceWithAReason) {
    char problem[200] = "";
    std::string url = "http://127.0.0.1:" + std::to_string(testClosedPort());
    ASSERT_TRUE(startStationClient(url.c_str(), problem, sizeof problem)) << problem;
    int handle = sendStationRequest("GET", "/hello", nullptr, 0, nullptr, 0, 60000);
    driveStationClient();
    ASSERT_GT(handle, 0);
    // Long before its own time of a minute: the refusal is reported as it comes.
    ASSERT_TRUE(awaitReply(2000));
    EXPECT_EQ(reply.handle, handle);
    EXPECT_EQ(reply.status, 0);
    EXPECT_STREQ(reply.reason, "verbinding geweigerd");
    stopStationClient();
}

TEST(StationClient, AtMostFourInFlight) {
    Link link;
    ASSERT_TRUE(link.ok);
    int handles[StationClientRequests];
    for (int& handle : handles) {
        handle = sendSigned("{}", 5000);
        EXPECT_GT(handle, 0);
    }
    EXPECT_EQ(sendSigned("{}", 5000), -1);
    EXPECT_EQ(sendStationRequest("POST", "/sync", nullptr, 0, "", StationSendLimit + 1, 5000), -1);
    int ids[StationClientRequests];
    for (int& id : ids) {
        ASSERT_TRUE(awaitRequest(3000));
        id = request.id;
    }
    for (int id : ids) answerStationRequest(id, 200, "application/json", "{}", 2);
    int replies = 0;
    while (replies < StationClientRequests && awaitReply(3000)) replies++;
    EXPECT_EQ(replies, StationClientRequests);
    EXPECT_GT(sendSigned("{}", 5000), 0) << "a place is free again";
}

TEST(StationClient, AReplyOverItsBufferIsNotTaken) {
    Link link;
    ASSERT_TRUE(link.ok);
    sendSigned("{}", 5000);
    ASSERT_TRUE(awaitRequest(3000));
    static char big[StationReplyLimit + 1];
    std::memset(big, 'j', sizeof big);
    answerStationRequest(request.id, 200, "application/json", big, sizeof big);
    ASSERT_TRUE(awaitReply(3000));
    EXPECT_EQ(reply.status, 0);
    EXPECT_STREQ(reply.reason, "antwoord te groot");
    // Right at the bound it fits.
    sendSigned("{}", 5000);
    ASSERT_TRUE(awaitRequest(3000));
    answerStationRequest(request.id, 200, "application/json", big, StationReplyLimit);
    ASSERT_TRUE(awaitReply(3000));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.bodyLength, StationReplyLimit);
}

TEST(StationClient, TakesOnlyTheAddressOfABoard) {
    struct Case {
        const char* url;
        bool good;
    } cases[] = {
        {"http://127.0.0.1:8080", true},   {"http://[::1]:8080", true},      {"http://bord.local:8080/", true},
        {"http://bord", true},             {"https://127.0.0.1:8080", false}, {"ftp://127.0.0.1", false},
        {"127.0.0.1:8080", false},         {"http://127.0.0.1:8080/sync", false},
        {"http://127.0.0.1:8080?x=1", false}, {"http://user@127.0.0.1:8080", false}, {"", false},
    };
    for (const Case& c : cases) {
        char problem[200] = "";
        EXPECT_EQ(startStationClient(c.url, problem, sizeof problem), c.good) << c.url;
        if (!c.good) {
            EXPECT_NE(std::string(problem).find("geen adres van een bord"), std::string::npos) << c.url;
        }
        stopStationClient();
    }
}

// Closing with requests held, and one on its way, leaves nothing behind:
// the endpoint opens again at once.
TEST(StationClient, TheEndpointClosesWithRequestsHeld) {
    for (int round = 0; round < 2; round++) {
        Link link;
        ASSERT_TRUE(link.ok);
        sendSigned("{}", 5000);
        ASSERT_TRUE(awaitRequest(3000));
        sendSigned("{}", 5000);
        ASSERT_TRUE(awaitRequest(3000));
        sendSigned("{}", 5000);
        EXPECT_EQ(heldStationRequests(), 2);
    }
}

// The station's wait watches one descriptor: it becomes readable when the
// reply comes (or the refusal), with nothing driving the client meanwhile.
TEST(StationClient, ItsDescriptorWakesTheStationForAReply) {
    Link link;
    ASSERT_TRUE(link.ok);
    ASSERT_GE(stationClientDescriptor(), 0);
    int handle = sendSigned("{}", 10000);
    ASSERT_TRUE(awaitRequest(3000));
    int id = request.id;
    // Before the answer it wakes only for libcurl's own time-outs, and a
    // drive takes what woke it: a wait on it does not spin.
    int wakes = 0;
    for (int64_t end = millisNow() + 1000; millisNow() < end;) {
        driveStationClient();
        EXPECT_FALSE(testReadable(stationClientDescriptor(), 0)) << "readable right after a drive";
        if (testReadable(stationClientDescriptor(), 50)) wakes++;
    }
    EXPECT_LT(wakes, 10);
    EXPECT_FALSE(nextStationReply(reply));
    answerStationRequest(id, 200, "application/json", "{\"ok\":1}", 8);
    // Woken by the reply's bytes, not by a time-out of libcurl's own, which
    // comes later.
    ASSERT_TRUE(testReadable(stationClientDescriptor(), 1000));
    ASSERT_TRUE(nextStationReply(reply));
    EXPECT_EQ(reply.handle, handle);
    EXPECT_EQ(reply.status, 200);
    // Its reply taken, nothing is left to wake for: the wait does not spin.
    driveStationClient();
    EXPECT_FALSE(testReadable(stationClientDescriptor(), 0)) << "readable after the reply was taken";
    stopStationClient();

    char problem[200] = "";
    std::string url = "http://127.0.0.1:" + std::to_string(testClosedPort());
    ASSERT_TRUE(startStationClient(url.c_str(), problem, sizeof problem)) << problem;
    handle = sendStationRequest("GET", "/hello", nullptr, 0, nullptr, 0, 60000);
    // The refusal may come within this drive: the descriptor still wakes for its reply.
    driveStationClient();
    bool refused = false;
    for (int pass = 0; pass < 10 && !refused; pass++) {
        ASSERT_TRUE(testReadable(stationClientDescriptor(), 2000)) << "pass " << pass;
        refused = nextStationReply(reply);
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(reply.handle, handle);
    EXPECT_STREQ(reply.reason, "verbinding geweigerd");
}

// Headers beyond the library's memory bound are refused by the library:
// nothing is handed up, and the connection is answered or closed.
TEST(StationEndpoint, OversizedHeadersAreRefusedByTheLibrary) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.ok);
    int s = connectFrom("127.0.0.1", endpoint.port);
    std::string head = "GET /hello HTTP/1.1\r\nHost: board\r\n";
    for (int i = 0; i < 40; i++) head += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    testSend(s, head + "\r\n");
    std::string answer = driveAndRead(s, 3000);
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << answer.substr(0, 80);
    EXPECT_FALSE(nextStationRequest(request));
    EXPECT_EQ(heldStationRequests(), 0) << "handed up while the answer was read";
    testClose(s);
}

// An IPv6 endpoint, and the client to it by its bracketed address.
TEST(StationClient, OverIpv6Loopback) {
    char problem[200] = "";
    if (!openStationEndpoint("::1", 0, problem, sizeof problem)) GTEST_SKIP() << "no IPv6 loopback: " << problem;
    std::string url = "http://[::1]:" + std::to_string(stationEndpointPort());
    ASSERT_TRUE(startStationClient(url.c_str(), problem, sizeof problem)) << problem;
    int handle = sendSigned("{}", 5000);
    ASSERT_TRUE(awaitRequest(3000));
    EXPECT_STREQ(request.peer, "::1");
    answerStationRequest(request.id, 200, "application/json", "{}", 2);
    ASSERT_TRUE(awaitReply(3000));
    EXPECT_EQ(reply.handle, handle);
    EXPECT_EQ(reply.status, 200);
    stopStationClient();
    closeStationEndpoint();
    char refused[200] = "";
    EXPECT_FALSE(openStationEndpoint("bord.local", 0, refused, sizeof refused));
    EXPECT_NE(std::string(refused).find("geen numeriek adres"), std::string::npos) << refused;
}
