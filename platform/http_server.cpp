// The HTTP server on libmicrohttpd: external epoll on one thread, suspended
// connections for the streams, a fixed table of connection slots, and a few
// threads that write a new state straight to the sleeping streams' sockets.
#include "platform/http_server.h"
#include "platform/platform_clock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <random>
#include <mutex>
#include <thread>
#include <strings.h>
#include <microhttpd.h>

namespace {

// Room for the connections above the bound, so that they can be told 503;
// beyond that the library refuses them at accept.
constexpr int OverflowConnections = 64;
// Descriptors besides the connections: listening socket, epoll, inotify,
// standard streams, the race files, the publisher's connection.
constexpr int SpareDescriptors = 32;
constexpr int MaxSlots = 8192;
// Request line and headers must fit here, beside the answer's headers.
constexpr size_t ConnectionMemory = 16 * 1024;
constexpr int MaxRequestHeaders = 64;
// The library's buffer for a stream's own writes: its opening text and the
// rest of a state a slow reader did not take at once. The fan-out writes the
// states themselves, whole, so a small block serves.
constexpr size_t StreamBlock = 4096;
// The kernel's send buffer of a stream: a dozen states of 30 teams.
constexpr size_t StreamSendBuffer = 64 * 1024;

struct Slot {
    bool inUse;
    MHD_Connection* connection;
    int socket;
    int64_t waitingSince;  // a request's headers are awaited since then; -1 when none
    bool overLimit;        // opened beyond the bound: answered 503
    bool stream;
    bool suspended;
    std::shared_ptr<const std::string> sending;  // the text being written
    size_t offset;
    uint64_t sequence;  // the newest published message this stream has taken
    bool keepAliveDue;
    bool peerGone;  // the client closed while the stream slept
    bool tuned;     // its socket sends at once (no cork), for the direct writes
    bool handBack;  // a direct write did not finish: the library writes the rest
    bool badBytes;  // a raw NUL or a CR without LF came in: the request is refused
    bool lastWasCR; // the last byte read was a CR, its LF still to come
    bool counted;   // counted in its client's entry of the address table
    uint64_t client;     // its client: an IPv4 address, or an IPv6 address's /64
    int64_t streamUntil; // a stream is closed at this instant, for its client to reopen
    int64_t streamSince;
    bool evicted;   // closed to make room for a new client, its slot not yet free
};

Slot slots[MaxSlots];
int freeSlots[MaxSlots];
int freeCount = 0;
int openConnections = 0;
int openStreams = 0;
HttpServerSettings settings;
int evictedPending = 0;  // evicted connections the library has not closed yet
std::minstd_rand lifetimeSpread;

// The connections of each client: an IPv4 address, or the /64 of an IPv6
// address (one host often has a whole /64 to pick addresses from). Open
// addressing, with no tombstones: an entry at 0 is removed by moving the
// rest of its run back.
struct ClientCount {
    uint64_t client;
    int count;  // 0: free
};
constexpr int ClientTableSize = 16384;  // a power of two, above MaxSlots and the overflow
ClientCount clientCounts[ClientTableSize];

uint64_t clientOf(const struct sockaddr* address) {
    if (!address) return 0;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const struct sockaddr_in*>(address);
        return 0xffff00000000ull | ntohl(v4->sin_addr.s_addr);
    }
    if (address->sa_family != AF_INET6) return 0;
    const auto* v6 = reinterpret_cast<const struct sockaddr_in6*>(address);
    const uint8_t* b = v6->sin6_addr.s6_addr;
    // An IPv4 client of a dual-stack socket is its IPv4 address, as above.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
        return 0xffff00000000ull | (uint64_t{b[12]} << 24) | (uint64_t{b[13]} << 16) | (uint64_t{b[14]} << 8) | b[15];
    // The /64 itself. The IPv4 clients' values above are the /64s
    // 0:0:ffff:X::/64, inside ::/8, which is reserved and never routed.
    uint64_t prefix = 0;
    for (int i = 0; i < 8; i++) prefix = prefix << 8 | b[i];
    return prefix;
}

int clientHome(uint64_t client) { return static_cast<int>((client * 0x9E3779B97F4A7C15ull) >> 50); }

ClientCount* findClient(uint64_t client) {
    for (int i = clientHome(client);; i = (i + 1) & (ClientTableSize - 1)) {
        if (clientCounts[i].count == 0) return nullptr;
        if (clientCounts[i].client == client) return &clientCounts[i];
    }
}

void countClient(uint64_t client) {
    int i = clientHome(client);
    while (clientCounts[i].count != 0 && clientCounts[i].client != client) i = (i + 1) & (ClientTableSize - 1);
    clientCounts[i].client = client;
    clientCounts[i].count++;
}

void uncountClient(uint64_t client) {
    ClientCount* entry = findClient(client);
    if (!entry || --entry->count > 0) return;
    // Moves back each entry of the run after it that may sit in the hole.
    int hole = static_cast<int>(entry - clientCounts);
    for (int i = (hole + 1) & (ClientTableSize - 1); clientCounts[i].count != 0; i = (i + 1) & (ClientTableSize - 1)) {
        int home = clientHome(clientCounts[i].client);
        bool movable = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
        if (!movable) continue;
        clientCounts[hole] = clientCounts[i];
        clientCounts[i].count = 0;
        hole = i;
    }
}

// Refuses at accept a client that holds its bound already.
MHD_Result onAccept(void*, const struct sockaddr* address, socklen_t) {
    if (settings.maxPerAddress <= 0) return MHD_YES;
    const ClientCount* entry = findClient(clientOf(address));
    return entry && entry->count >= settings.maxPerAddress ? MHD_NO : MHD_YES;
}

// A client sends its request as it connects: one still awaited after this
// long is slow on purpose, or a connection kept alive for nothing.
constexpr int64_t EvictWaitingAfterMillis = 2000;
// A stream is not closed for a newcomer before a tenth of its lifetime (or a
// minute), so that a crowd larger than the server takes turns, not thrashes.
int64_t evictStreamAfterMillis() {
    return settings.streamLifetimeSeconds > 0 ? static_cast<int64_t>(settings.streamLifetimeSeconds) * 100 : 60000;
}

// The server is full: makes room for a new client by closing the connection
// that has waited longest for a request (a slow or kept-alive one), or else
// the oldest sleeping stream, whose client reopens it and is given the
// newest state at once. False when there is none old enough.
bool evictOldest(const Slot* newcomer) {
    Slot* waiting = nullptr;
    Slot* stream = nullptr;
    int64_t now = monotonicMillis();
    int64_t streamAge = evictStreamAfterMillis();
    for (Slot& slot : slots) {
        if (!slot.inUse || slot.evicted || slot.overLimit || &slot == newcomer || slot.socket < 0) continue;
        if (slot.waitingSince >= 0 && now - slot.waitingSince >= EvictWaitingAfterMillis &&
            (!waiting || slot.waitingSince < waiting->waitingSince))
            waiting = &slot;
        if (slot.stream && slot.suspended && !slot.peerGone && now - slot.streamSince >= streamAge &&
            (!stream || slot.streamSince < stream->streamSince))
            stream = &slot;
    }
    Slot* victim = waiting ? waiting : stream;
    if (!victim) return false;
    // The library closes it once it sees the socket shut; a sleeping stream
    // is woken to end by the next look at the sleepers.
    ::shutdown(victim->socket, SHUT_RDWR);
    victim->evicted = true;
    victim->waitingSince = -1;
    evictedPending++;
    return true;
}
// The slot of each connection's socket, for the bytes read on it.
constexpr int MaxSocket = 65536;
Slot* slotOfSocket[MaxSocket];

MHD_Daemon* server = nullptr;
int epollDescriptor = -1;
std::shared_ptr<const std::string> latestMessage;
uint64_t latestSequence = 0;
std::shared_ptr<const std::string> keepAliveText;
int64_t lastDeadlineScan = 0;
// A request's context: fresh from the URI log, with a NUL in its target,
// or headers seen and waiting for the second call.
int freshRequest;
int nulInTarget;
int headersSeen;

const char OverLimitAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 5\r\n"
    "Connection: close\r\nContent-Length: 43\r\n\r\nTe veel verbindingen; probeer het zo weer.\n";

Slot* slotOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Slot*>(info->socket_context) : nullptr;
}

void endStream(Slot* slot) {
    if (!slot->stream) return;
    slot->stream = false;
    slot->suspended = false;
    slot->sending.reset();
    openStreams--;
}

void onConnection(void*, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        openConnections++;
        if (freeCount == 0) {
            *socketContext = nullptr;
            return;
        }
        Slot* slot = &slots[freeSlots[--freeCount]];
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        slot->inUse = true;
        slot->connection = connection;
        slot->socket = info ? info->connect_fd : -1;
        slot->waitingSince = monotonicMillis();
        slot->evicted = false;
        const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        slot->client = clientOf(peer ? peer->client_addr : nullptr);
        countClient(slot->client);
        slot->counted = true;
        slot->overLimit = openConnections - evictedPending > settings.maxConnections && !evictOldest(slot);
        if (slot->overLimit && slot->socket >= 0) {
            // Told at once, before it sends a byte, and dropped within a
            // second: a slow client over the bound holds nothing.
            ::send(slot->socket, OverLimitAnswer, sizeof OverLimitAnswer - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            ::shutdown(slot->socket, SHUT_WR);
            slot->waitingSince -= static_cast<int64_t>(settings.requestTimeoutSeconds) * 1000 - 1000;
        }
        slot->stream = false;
        slot->suspended = false;
        slot->offset = 0;
        slot->keepAliveDue = false;
        slot->peerGone = false;
        slot->tuned = false;
        slot->handBack = false;
        slot->badBytes = false;
        slot->lastWasCR = false;
        if (slot->socket >= 0 && slot->socket < MaxSocket) slotOfSocket[slot->socket] = slot;
        *socketContext = slot;
    } else {
        openConnections--;
        Slot* slot = static_cast<Slot*>(*socketContext);
        if (!slot) return;
        endStream(slot);
        if (slot->socket >= 0 && slot->socket < MaxSocket) slotOfSocket[slot->socket] = nullptr;
        if (slot->counted) uncountClient(slot->client);
        slot->counted = false;
        if (slot->evicted) evictedPending--;
        slot->evicted = false;
        slot->inUse = false;
        slot->connection = nullptr;
        freeSlots[freeCount++] = static_cast<int>(slot - slots);
        *socketContext = nullptr;
    }
}

void onCompleted(void*, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    // The next request on a kept-alive connection has its own deadline.
    Slot* slot = slotOf(connection);
    if (slot) slot->waitingSince = monotonicMillis();
}

ssize_t readStream(void* cls, uint64_t, char* buffer, size_t max) {
    Slot* slot = static_cast<Slot*>(cls);
    if (!slot->stream || slot->peerGone) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (!slot->sending || slot->offset >= slot->sending->size()) {
        if (latestMessage && latestSequence > slot->sequence) {
            slot->sending = latestMessage;
            slot->sequence = latestSequence;
            slot->keepAliveDue = false;
        } else if (slot->keepAliveDue && keepAliveText) {
            slot->sending = keepAliveText;
            slot->keepAliveDue = false;
        } else {
            // All the library was given has gone out (it asks again only
            // then): from here the stream's socket is the fan-out's to write,
            // until it is resumed. Its bytes go out as written, not corked.
            if (!slot->tuned && slot->socket >= 0) {
                int on = 1, off = 0;
                ::setsockopt(slot->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ::setsockopt(slot->socket, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
                // A reader that stalls holds this much in the kernel, not the
                // megabytes its buffer would otherwise grow to.
                int buffer = static_cast<int>(StreamSendBuffer);
                ::setsockopt(slot->socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
                slot->tuned = true;
            }
            // Nothing held while asleep: its opening text is its own copy.
            slot->sending.reset();
            slot->suspended = true;
            MHD_suspend_connection(slot->connection);
            return 0;
        }
        slot->offset = 0;
    }
    size_t count = slot->sending->size() - slot->offset;
    if (count > max) count = max;
    std::memcpy(buffer, slot->sending->data() + slot->offset, count);
    slot->offset += count;
    return static_cast<ssize_t>(count);
}

void streamFinished(void* cls) { endStream(static_cast<Slot*>(cls)); }

struct HeaderCount {
    int all;
    int hosts;
    int lengths;
    bool lengthsDiffer;
    const char* firstLength;
    bool transferEncoding;
    bool badName;
};

MHD_Result countHeader(void* cls, MHD_ValueKind, const char* name, const char* value) {
    HeaderCount* count = static_cast<HeaderCount*>(cls);
    count->all++;
    // "Content-Length : 5" is no Content-Length to the library, but is one
    // to a lenient proxy in front: a name is a token, nothing else.
    for (const char* p = name; *p; p++)
        if (*p <= ' ' || *p >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", *p)) count->badName = true;
    if (strcasecmp(name, MHD_HTTP_HEADER_HOST) == 0) count->hosts++;
    if (strcasecmp(name, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) count->transferEncoding = true;
    if (strcasecmp(name, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
        const char* v = value ? value : "";
        if (count->lengths++ == 0) count->firstLength = v;
        else if (std::strcmp(count->firstLength, v) != 0) count->lengthsDiffer = true;
    }
    return MHD_YES;
}

// Why a request is refused with 400 before anything else, or null. Each is
// a way to smuggle a second request past a proxy or to reach another route.
const char* malformed(const HeaderCount& count, const char* version, bool nul, bool badBytes, bool reading) {
    if (nul) return "Een NUL in het adres.\n";
    if (badBytes) return "Een NUL of een losse CR in het verzoek.\n";
    if (count.badName) return "Een kopregel met een ongeldige naam.\n";
    if (count.lengthsDiffer) return "Twee verschillende Content-Length-regels.\n";
    if (count.lengths > 0 && count.transferEncoding) return "Content-Length naast Transfer-Encoding.\n";
    bool http11 = std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
    if (http11 && count.hosts != 1) return "HTTP/1.1 wil precies een Host-regel.\n";
    if (count.hosts > 1) return "Meer dan een Host-regel.\n";
    bool announcesBody = count.transferEncoding || (count.lengths > 0 && std::strcmp(count.firstLength, "0") != 0);
    if (reading && announcesBody) return "Een GET of HEAD heeft geen inhoud.\n";
    return nullptr;
}

void* onUri(void*, const char* uri, MHD_Connection*) {
    // The library decodes %00 into a NUL that would cut the path short.
    return std::strstr(uri, "%00") ? &nulInTarget : &freshRequest;
}

const char* headerOr(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? value : "";
}

// Prepared answers of shared bodies, newest last; each holds its body.
struct PreparedAnswer {
    const std::string* body;
    int status;
    MHD_Response* response;
};
constexpr int PreparedCount = 8;
PreparedAnswer prepared[PreparedCount];

void releaseBody(void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }

void addHeaders(MHD_Response* response, const HttpAnswer& answer) {
    MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
    for (const auto& header : answer.headers)
        MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
}

MHD_Response* preparedFor(const HttpAnswer& answer) {
    for (PreparedAnswer& p : prepared)
        if (p.response && p.body == answer.shared.get() && p.status == answer.status) return p.response;
    auto* holder = new std::shared_ptr<const std::string>(answer.shared);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        answer.shared->size(), const_cast<char*>(answer.shared->data()), &releaseBody, holder);
    if (!response) {
        delete holder;
        return nullptr;
    }
    addHeaders(response, answer);
    // The oldest goes; connections still sending it keep it until they are done.
    if (prepared[0].response) MHD_destroy_response(prepared[0].response);
    for (int i = 1; i < PreparedCount; i++) prepared[i - 1] = prepared[i];
    prepared[PreparedCount - 1] = PreparedAnswer{answer.shared.get(), answer.status, response};
    return response;
}

MHD_Result queueFixed(MHD_Connection* connection, const HttpAnswer& answer) {
    if (answer.shared) {
        MHD_Response* response = preparedFor(answer);
        if (!response) return MHD_NO;
        return MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    }
    MHD_Response* response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    addHeaders(response, answer);
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result onRequest(void*, MHD_Connection* connection, const char* url, const char* method, const char* version,
                     const char*, size_t* uploadSize, void** requestContext) {
    Slot* slot = slotOf(connection);
    bool reading = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
    HttpAnswer answer;
    if (*requestContext != &headersSeen) {
        bool nul = *requestContext == &nulInTarget;
        *requestContext = &headersSeen;
        HeaderCount count = {0, 0, 0, false, "", false, false};
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &countHeader, &count);
        const char* fault = malformed(count, version, nul, slot && slot->badBytes, reading);
        if (!slot || slot->overLimit) {
            answer.status = 503;
            answer.body = "Te veel verbindingen; probeer het zo weer.\n";
            answer.headers.push_back({"Retry-After", "5"});
        } else if (fault) {
            answer.status = 400;
            answer.body = fault;
        } else if (count.all > MaxRequestHeaders) {
            answer.status = 431;
            answer.body = "Te veel kopregels.\n";
        }
        if (answer.status != 200) {
            // Answered before a byte of any body is read; the connection
            // then closes, so no leftover is taken for a next request.
            if (slot) slot->waitingSince = -1;
            answer.headers.push_back({"Connection", "close"});
            return queueFixed(connection, answer);
        }
        // GET and HEAD, which have no body, are answered with the next call,
        // so the connection can stay open. Any other method is refused at
        // once: its body is never read.
        if (reading) return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    // The request is complete: its deadline no longer runs.
    if (slot) slot->waitingSince = -1;
    if (!slot) return MHD_NO;
    HttpRequest request;
    request.method = method;
    request.path = url;
    request.lastEventId = headerOr(connection, "Last-Event-ID");
    request.host = headerOr(connection, MHD_HTTP_HEADER_HOST);
    request.head = std::strcmp(method, "HEAD") == 0;
    answerHttpRequest(request, answer);
    if (!reading) answer.headers.push_back({"Connection", "close"});
    if (!answer.stream || request.head) return queueFixed(connection, answer);

    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, StreamBlock, &readStream, slot,
                                                               &streamFinished);
    if (!response) return MHD_NO;
    // The body as plain bytes to the close, never chunked: the fan-out then
    // writes a state to the socket exactly as the library would.
    MHD_set_response_options(response, MHD_RF_HTTP_VERSION_1_0_ONLY, MHD_RO_END);
    addHeaders(response, answer);
    slot->stream = true;
    slot->suspended = false;
    slot->sending = std::make_shared<const std::string>(std::move(answer.body));
    slot->offset = 0;
    slot->sequence = latestSequence;
    slot->keepAliveDue = false;
    slot->streamSince = monotonicMillis();
    slot->streamUntil = -1;
    if (settings.streamLifetimeSeconds > 0) {
        // Spread over 0.75 to 1.25 of the lifetime: streams opened together
        // are not all reopened together.
        int64_t lifetime = static_cast<int64_t>(settings.streamLifetimeSeconds) * 1000;
        slot->streamUntil = slot->streamSince + lifetime * 3 / 4 +
                            static_cast<int64_t>(lifetimeSpread() % static_cast<uint64_t>(lifetime / 2 + 1));
    }
    openStreams++;
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return result;
}

void endAbandonedStreams();

// Closes the connections whose request has taken too long: a client that
// trickles its request never looks idle to the library.
void dropSlowRequests(int64_t now) {
    int64_t limit = static_cast<int64_t>(settings.requestTimeoutSeconds) * 1000;
    for (Slot& slot : slots) {
        if (!slot.inUse || slot.waitingSince < 0 || now - slot.waitingSince < limit) continue;
        slot.waitingSince = -1;
        if (slot.socket >= 0) ::shutdown(slot.socket, SHUT_RDWR);
    }
}

// The library does not watch a sleeping stream: a client that went away
// would keep its slot until the next message. Their sockets are looked at
// here, and a stream whose client has gone is woken to end.
struct pollfd sleepers[MaxSlots];
Slot* sleeperSlots[MaxSlots];

void endAbandonedStreams() {
    int count = 0;
    int64_t now = monotonicMillis();
    for (Slot& slot : slots) {
        if (!slot.inUse || !slot.stream || !slot.suspended || slot.socket < 0) continue;
        // Its lifetime over: closed, and its client reopens it.
        if (slot.streamUntil >= 0 && now >= slot.streamUntil) {
            slot.streamUntil = -1;
            ::shutdown(slot.socket, SHUT_RDWR);
        }
        sleepers[count] = {slot.socket, POLLRDHUP, 0};
        sleeperSlots[count++] = &slot;
    }
    if (count == 0 || ::poll(sleepers, static_cast<nfds_t>(count), 0) <= 0) return;
    for (int i = 0; i < count; i++) {
        if (!(sleepers[i].revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
        Slot* slot = sleeperSlots[i];
        slot->peerGone = true;
        slot->suspended = false;
        MHD_resume_connection(slot->connection);
    }
}

// --- the fan-out ------------------------------------------------------------
//
// One send() a sleeping stream, the whole text at once and never waiting;
// the streams are shared out between the calling thread and a few writer
// threads, and the call returns when all are done, so no slot is ever
// touched by two threads at a time. A stream whose socket did not take the
// whole text (a slow reader) is handed back to the library, which writes the
// rest as the socket drains and then the newest state.

// Threads writing at once, the calling one included; more gain little, as
// the kernel's loopback and the clients' reading become the bound.
constexpr int MaxFanOutThreads = 4;
// Fewer streams than this are written by the calling thread alone: waking
// another thread costs more than it saves.
constexpr int StreamsPerFanOutThread = 128;

Slot* fanOutSlots[MaxSlots];
std::shared_ptr<const std::string> fanOutText;
bool fanOutIsMessage;
uint64_t fanOutSequence;
std::mutex fanOutLock;
std::condition_variable fanOutStart;
std::condition_variable fanOutEnd;
uint64_t fanOutRound = 0;
int fanOutShares = 1;   // shares of the current round
int fanOutPending = 0;  // writer shares not done yet
int fanOutWriters = 0;  // writer threads running

void writeShare(int share, int shares, int count) {
    const std::string& text = *fanOutText;
    int first = static_cast<int>(static_cast<long>(count) * share / shares);
    int last = static_cast<int>(static_cast<long>(count) * (share + 1) / shares);
    for (int i = first; i < last; i++) {
        Slot* slot = fanOutSlots[i];
        ssize_t sent = ::send(slot->socket, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (fanOutIsMessage) {
            slot->sequence = fanOutSequence;
            slot->keepAliveDue = false;
        }
        if (sent == static_cast<ssize_t>(text.size())) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            slot->peerGone = true;
        } else {
            slot->sending = fanOutText;
            slot->offset = sent > 0 ? static_cast<size_t>(sent) : 0;
        }
        slot->handBack = true;
    }
}

int fanOutCount = 0;

void writerThread(int share) {
    uint64_t seen = 0;
    for (;;) {
        int shares;
        {
            std::unique_lock<std::mutex> hold(fanOutLock);
            fanOutStart.wait(hold, [&] { return fanOutRound != seen; });
            seen = fanOutRound;
            shares = fanOutShares;
        }
        if (share < shares) writeShare(share, shares, fanOutCount);
        std::lock_guard<std::mutex> hold(fanOutLock);
        if (share < shares && --fanOutPending == 0) fanOutEnd.notify_one();
    }
}

// Writes `text` to every sleeping stream; a message also becomes what they
// have taken. Streams busy writing take the newest message themselves.
void fanOut(const std::shared_ptr<const std::string>& text, bool message) {
    int count = 0;
    for (Slot& slot : slots)
        if (slot.inUse && slot.stream && slot.suspended && !slot.peerGone && slot.socket >= 0)
            fanOutSlots[count++] = &slot;
    if (count == 0) return;
    fanOutText = text;
    fanOutIsMessage = message;
    fanOutSequence = latestSequence;
    fanOutCount = count;
    int shares = count / StreamsPerFanOutThread;
    if (shares > MaxFanOutThreads) shares = MaxFanOutThreads;
    if (shares < 1) shares = 1;
    // The writers start on first need: they then share the nice value and
    // the sandbox the program has given itself by then.
    while (fanOutWriters < shares - 1) {
        std::thread(writerThread, fanOutWriters + 1).detach();
        fanOutWriters++;
    }
    if (shares > 1) {
        std::lock_guard<std::mutex> hold(fanOutLock);
        fanOutShares = shares;
        fanOutPending = shares - 1;
        fanOutRound++;
        fanOutStart.notify_all();
    }
    writeShare(0, shares, count);
    if (shares > 1) {
        std::unique_lock<std::mutex> hold(fanOutLock);
        fanOutEnd.wait(hold, [] { return fanOutPending == 0; });
    }
    fanOutText.reset();
    for (int i = 0; i < count; i++) {
        Slot* slot = fanOutSlots[i];
        if (!slot->handBack) continue;
        slot->handBack = false;
        slot->suspended = false;
        MHD_resume_connection(slot->connection);
    }
}

void markKeepAliveDue() {
    for (Slot& slot : slots)
        if (slot.inUse && slot.stream && !slot.suspended) slot.keepAliveDue = true;
}

}  // namespace

// Every byte the library reads from a client, before it parses them. It
// ends a path at a raw NUL and a header at a lone CR, where a proxy in front
// may read on: such a request is refused whole. No request here has a body
// (GET and HEAD only; any other is refused unread), so every byte on a
// connection belongs to a request line or a header.
extern "C" ssize_t recv(int socket, void* buffer, size_t length, int flags) {
    ssize_t got = ::syscall(SYS_recvfrom, socket, buffer, length, flags, nullptr, nullptr);
    Slot* slot = socket >= 0 && socket < MaxSocket ? slotOfSocket[socket] : nullptr;
    if (got <= 0 || !slot || (flags & MSG_PEEK)) return got;
    const char* bytes = static_cast<const char*>(buffer);
    for (ssize_t i = 0; i < got; i++) {
        if (bytes[i] == '\0' || (slot->lastWasCR && bytes[i] != '\n')) slot->badBytes = true;
        slot->lastWasCR = bytes[i] == '\r';
    }
    return got;
}

int httpFitConnections(int wanted, long& fileLimit) {
    // The usual soft limit of 1024 would cap the streams below the bound.
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
        fileLimit = -1;
        return wanted;
    }
    rlim_t needed = static_cast<rlim_t>(wanted) + OverflowConnections + SpareDescriptors;
    if (files.rlim_cur < needed && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = needed < files.rlim_max ? needed : files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    fileLimit = files.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(files.rlim_cur);
    if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= needed) return wanted;
    long fits = static_cast<long>(files.rlim_cur) - OverflowConnections - SpareDescriptors;
    return fits < 1 ? 1 : static_cast<int>(fits);
}

bool httpServerStart(const HttpServerSettings& wanted, std::string& problem) {
    settings = wanted;
    ::signal(SIGPIPE, SIG_IGN);
    freeCount = 0;
    for (int i = MaxSlots - 1; i >= 0; i--) freeSlots[freeCount++] = i;

    struct sockaddr_in v4;
    struct sockaddr_in6 v6;
    std::memset(&v4, 0, sizeof v4);
    std::memset(&v6, 0, sizeof v6);
    const struct sockaddr* address;
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO;
    if (inet_pton(AF_INET, settings.address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(settings.port));
        address = reinterpret_cast<const struct sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, settings.address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(settings.port));
        address = reinterpret_cast<const struct sockaddr*>(&v6);
        // "::" takes IPv4 clients too, as Linux servers usually listen.
        flags |= IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr) ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
    } else {
        problem = "geen numeriek adres: " + settings.address;
        return false;
    }
    int limit = settings.maxConnections + OverflowConnections;
    if (limit > MaxSlots) limit = MaxSlots;
    for (ClientCount& entry : clientCounts) entry.count = 0;
    evictedPending = 0;
    // The bound per client is kept here, by IPv4 address or IPv6 /64 (the
    // library's own counts whole addresses).
    server = MHD_start_daemon(flags, static_cast<uint16_t>(settings.port), &onAccept, nullptr, &onRequest, nullptr,
                              MHD_OPTION_SOCK_ADDR, address,
                              MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limit),
                              MHD_OPTION_URI_LOG_CALLBACK, &onUri, nullptr,
                              MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(settings.idleTimeoutSeconds),
                              MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory,
                              MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
                              MHD_OPTION_NOTIFY_CONNECTION, &onConnection, nullptr,
                              MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, nullptr,
                              MHD_OPTION_END);
    if (!server) {
        problem = "kan niet luisteren op " + settings.address + " poort " + std::to_string(settings.port);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(server, MHD_DAEMON_INFO_EPOLL_FD);
    epollDescriptor = info ? info->epoll_fd : -1;
    if (epollDescriptor < 0) {
        problem = "epoll niet beschikbaar";
        return false;
    }
    return true;
}

bool httpServerServe(int alsoWatch, int maxMillis, int alsoWake) {
    MHD_UNSIGNED_LONG_LONG libraryTimeout = 0;
    int timeout = maxMillis;
    if (MHD_get_timeout(server, &libraryTimeout) == MHD_YES && libraryTimeout < static_cast<unsigned long long>(timeout))
        timeout = static_cast<int>(libraryTimeout);
    // Slow requests are looked at twice a second.
    if (timeout > 500) timeout = 500;
    // A descriptor of -1 is left out by poll() itself.
    struct pollfd waits[3] = {{epollDescriptor, POLLIN, 0}, {alsoWatch, POLLIN, 0}, {alsoWake, POLLIN, 0}};
    int ready = ::poll(waits, 3, timeout);
    bool watched = ready > 0 && alsoWatch >= 0 && (waits[1].revents & POLLIN);
    MHD_run(server);
    int64_t now = monotonicMillis();
    if (now - lastDeadlineScan >= 250) {
        lastDeadlineScan = now;
        dropSlowRequests(now);
        endAbandonedStreams();
        MHD_run(server);
    }
    return watched;
}

void httpPublish(std::shared_ptr<const std::string> message) {
    latestMessage = std::move(message);
    latestSequence++;
    fanOut(latestMessage, true);
    // Streams handed back, or busy, go on with what is left and the newest.
    MHD_run(server);
}

void httpKeepAlive(std::shared_ptr<const std::string> text) {
    keepAliveText = std::move(text);
    markKeepAliveDue();
    fanOut(keepAliveText, false);
    MHD_run(server);
}

int httpOpenConnections() { return openConnections; }
int httpOpenStreams() { return openStreams; }

