// The stations' endpoint on libmicrohttpd: external epoll driven from the
// board's own loop, a fixed table of connection slots, and each complete
// request's connection suspended until the program answers it.
#include "platform/station_endpoint.h"

#include "platform/network_libraries.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <microhttpd.h>

namespace {

// Request line and headers must fit here, beside the library's read buffer.
constexpr size_t ConnectionMemory = 32 * 1024;
// A connection that makes no progress while the answer goes out: the
// request's own deadline is kept here, the library's only covers the answer.
constexpr unsigned AnswerIdleSeconds = StationRequestSeconds + 5;

enum class Phase {
    Reading,   // waiting for (the rest of) a request
    Complete,  // complete, suspended, not handed up yet
    Held,      // handed up, suspended until answered
    Answered,  // resumed with its answer, which goes out with the next run
    Gone       // its client left while it slept; resumed only to close
};

struct EndpointSlot {
    bool inUse;
    MHD_Connection* connection;
    int socket;
    char peer[StationPeerLength];  // the client's address as text
    int64_t acceptedAt;
    Phase phase;
    int id;
    int64_t waitingSince;  // a request is awaited since then; -1 when none
    bool tooLarge;
    bool discarding;  // a chunked body past the limit: read to its end, kept nowhere
    int bodyLength;
    char method[sizeof StationRequest::method];
    char target[StationTargetLength + 1];
    MHD_Response* answer;
    int answerStatus;
    char body[StationBodyLimit];
};

EndpointSlot slots[StationConnectionLimit];

// The addresses whose connections may use every slot.
struct KeptAddress {
    char peer[StationPeerLength];  // "" for a free entry
    int64_t until;
    long named;                    // when it was named last, in calls
};
KeptAddress keptAddresses[StationKeptAddresses];
long namings = 0;
// libmicrohttpd, loaded by the first opening: a board without stations never maps it.
const MicrohttpdLibrary* mhd = nullptr;
MHD_Daemon* endpointDaemon = nullptr;
int epollDescriptor = -1;
int listeningPort = 0;
int openConnections = 0;
long acceptedConnections = 0;
int nextId = 1;
bool closing = false;  // no request is held from here on
// A request's context: its request line seen, or its first call done.
int freshRequest;
int readingBody;

int64_t nowMillis() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void copyText(char* out, size_t capacity, const char* text) {
    size_t length = text ? std::strlen(text) : 0;
    if (length >= capacity) length = 0;  // cut short it could pass for another value
    std::memcpy(out, text ? text : "", length);
    out[length] = '\0';
}

bool keptAddress(const char* peer, int64_t now) {
    for (const KeptAddress& kept : keptAddresses)
        if (kept.peer[0] && now < kept.until && std::strcmp(kept.peer, peer) == 0) return true;
    return false;
}

// IPv4 and IPv6 as text; an IPv4 client of a dual-stack endpoint shows as itself.
void addressText(const struct sockaddr* address, char* out, size_t capacity) {
    out[0] = '\0';
    if (!address) return;
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr, out,
                  static_cast<socklen_t>(capacity));
    } else if (address->sa_family == AF_INET6) {
        const struct in6_addr& a = reinterpret_cast<const struct sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) inet_ntop(AF_INET, &a.s6_addr[12], out, static_cast<socklen_t>(capacity));
        else inet_ntop(AF_INET6, &a, out, static_cast<socklen_t>(capacity));
    }
}

// At accept: a stranger only while fewer than StationStrangerConnections
// strangers are connected, so that the rest of the slots stay the stations'.
MHD_Result onAccept(void*, const struct sockaddr* address, socklen_t) {
    char peer[StationPeerLength];
    addressText(address, peer, sizeof peer);
    int64_t now = nowMillis();
    if (keptAddress(peer, now)) return MHD_YES;
    int strangers = 0;
    for (const EndpointSlot& slot : slots)
        if (slot.inUse && !keptAddress(slot.peer, now)) strangers++;
    return strangers < StationStrangerConnections ? MHD_YES : MHD_NO;
}

EndpointSlot* slotOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = mhd->get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<EndpointSlot*>(info->socket_context) : nullptr;
}

void onConnection(void*, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        openConnections++;
        acceptedConnections++;
        *socketContext = nullptr;
        for (EndpointSlot& slot : slots) {
            if (slot.inUse) continue;
            const MHD_ConnectionInfo* info = mhd->get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo* client = mhd->get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            slot.inUse = true;
            slot.connection = connection;
            slot.socket = info ? info->connect_fd : -1;
            addressText(client ? client->client_addr : nullptr, slot.peer, sizeof slot.peer);
            slot.acceptedAt = nowMillis();
            slot.phase = Phase::Reading;
            slot.id = 0;
            slot.waitingSince = slot.acceptedAt;
            slot.answer = nullptr;
            *socketContext = &slot;
            return;
        }
        return;
    }
    openConnections--;
    EndpointSlot* slot = static_cast<EndpointSlot*>(*socketContext);
    if (!slot) return;
    if (slot->answer) mhd->destroy_response(slot->answer);
    slot->answer = nullptr;
    slot->inUse = false;
    slot->connection = nullptr;
    slot->id = 0;
    *socketContext = nullptr;
}

void onCompleted(void*, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    // A kept-alive connection waits for its next request, with a new deadline.
    EndpointSlot* slot = slotOf(connection);
    if (!slot) return;
    slot->phase = Phase::Reading;
    slot->id = 0;
    slot->waitingSince = nowMillis();
}

void* onUri(void*, const char* uri, MHD_Connection* connection) {
    // The target as sent, before the library decodes it: the signature covers these bytes.
    EndpointSlot* slot = slotOf(connection);
    if (slot) copyText(slot->target, sizeof slot->target, uri);
    return &freshRequest;
}

// The request is whole (or its body too large to read): its connection
// sleeps until the program answers it.
void completeRequest(EndpointSlot* slot) {
    slot->phase = Phase::Complete;
    slot->id = nextId++;
    if (nextId <= 0) nextId = 1;
    slot->waitingSince = -1;
    mhd->suspend_connection(slot->connection);
}

// Content-Length over the limit; an unreadable one the library refuses itself.
bool announcesTooMuch(MHD_Connection* connection) {
    const char* length = mhd->lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!length) return false;
    unsigned long long value = 0;
    for (const char* c = length; *c; c++) {
        if (*c < '0' || *c > '9') return false;
        if (value > static_cast<unsigned long long>(StationBodyLimit)) return true;
        value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    return value > static_cast<unsigned long long>(StationBodyLimit);
}

MHD_Result onRequest(void*, MHD_Connection* connection, const char*, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** requestContext) {
    EndpointSlot* slot = slotOf(connection);
    if (!slot || slot->phase == Phase::Gone || closing) return MHD_NO;
    if (slot->phase == Phase::Answered) {
        MHD_Response* answer = slot->answer;
        slot->answer = nullptr;
        if (!answer) return MHD_NO;
        MHD_Result result = mhd->queue_response(connection, static_cast<unsigned>(slot->answerStatus), answer);
        mhd->destroy_response(answer);
        return result;
    }
    if (slot->phase != Phase::Reading) return MHD_YES;  // asleep: nothing to do until answered
    if (*requestContext != &readingBody) {
        *requestContext = &readingBody;
        copyText(slot->method, sizeof slot->method, method);
        slot->bodyLength = 0;
        slot->tooLarge = false;
        slot->discarding = false;
        // Handed up before a byte of the body is read.
        if (announcesTooMuch(connection)) {
            slot->tooLarge = true;
            completeRequest(slot);
        }
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        size_t size = *uploadSize;
        *uploadSize = 0;
        if (!slot->discarding && slot->bodyLength + size > static_cast<size_t>(StationBodyLimit)) {
            // Only a chunked body gets here: its size shows only as it comes.
            slot->discarding = true;
            slot->tooLarge = true;
            slot->bodyLength = 0;
        }
        if (!slot->discarding) {
            std::memcpy(slot->body + slot->bodyLength, upload, size);
            slot->bodyLength += static_cast<int>(size);
        }
        return MHD_YES;
    }
    completeRequest(slot);
    return MHD_YES;
}

void copyHeader(MHD_Connection* connection, const char* name, char* out, size_t capacity) {
    copyText(out, capacity, mhd->lookup_connection_value(connection, MHD_HEADER_KIND, name));
}

// Ends a sleeping connection: resumed only to be closed.
void dropSleeping(EndpointSlot& slot) {
    slot.phase = Phase::Gone;
    slot.id = 0;
    if (slot.socket >= 0) ::shutdown(slot.socket, SHUT_RDWR);
    mhd->resume_connection(slot.connection);
}

// The library does not watch a suspended connection, so a client that went
// away while its request was held is seen here, and its slot freed.
void dropAbandoned() {
    struct pollfd sleepers[StationConnectionLimit];
    EndpointSlot* sleeping[StationConnectionLimit];
    int count = 0;
    for (EndpointSlot& slot : slots) {
        if (!slot.inUse || slot.socket < 0 || (slot.phase != Phase::Complete && slot.phase != Phase::Held)) continue;
        sleepers[count] = {slot.socket, POLLRDHUP, 0};
        sleeping[count++] = &slot;
    }
    if (count == 0 || ::poll(sleepers, static_cast<nfds_t>(count), 0) <= 0) return;
    for (int i = 0; i < count; i++)
        if (sleepers[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) dropSleeping(*sleeping[i]);
}

// A request not complete within its time, and a stranger's connection past
// its own: the library sees a client that trickles bytes as busy, so the
// deadlines are kept here.
void dropSlowRequests() {
    int64_t now = nowMillis();
    for (EndpointSlot& slot : slots) {
        if (!slot.inUse || slot.socket < 0 || (slot.phase != Phase::Reading && slot.phase != Phase::Answered))
            continue;
        bool late;
        if (keptAddress(slot.peer, now))
            late = slot.phase == Phase::Reading && slot.waitingSince >= 0 &&
                   now - slot.waitingSince >= StationRequestSeconds * 1000;
        else
            late = now - slot.acceptedAt >= StationStrangerSeconds * 1000;
        if (!late) continue;
        slot.waitingSince = -1;
        slot.acceptedAt = now;  // shut once; the library closes it at its next run
        ::shutdown(slot.socket, SHUT_RDWR);
    }
}

}  // namespace

bool openStationEndpoint(const char* address, int port, char* problem, int capacity) {
    if (endpointDaemon) {
        std::snprintf(problem, static_cast<size_t>(capacity), "het stationsadres is al open");
        return false;
    }
    if (!(mhd = microhttpdLibrary(problem, capacity))) return false;
    ::signal(SIGPIPE, SIG_IGN);
    struct sockaddr_in v4;
    struct sockaddr_in6 v6;
    std::memset(&v4, 0, sizeof v4);
    std::memset(&v6, 0, sizeof v6);
    const struct sockaddr* socketAddress;
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (port < 0 || port > 65535) {
        std::snprintf(problem, static_cast<size_t>(capacity), "geen geldige poort: %d", port);
        return false;
    }
    if (inet_pton(AF_INET, address, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        socketAddress = reinterpret_cast<const struct sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, address, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        socketAddress = reinterpret_cast<const struct sockaddr*>(&v6);
        flags |= IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr) ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
    } else {
        std::snprintf(problem, static_cast<size_t>(capacity), "geen numeriek adres: %s", address);
        return false;
    }
    for (EndpointSlot& slot : slots) {
        slot.inUse = false;
        slot.answer = nullptr;
    }
    for (KeptAddress& kept : keptAddresses) kept = {};
    openConnections = 0;
    acceptedConnections = 0;
    endpointDaemon = mhd->start_daemon(flags, static_cast<uint16_t>(port), &onAccept, nullptr, &onRequest, nullptr,
                              MHD_OPTION_SOCK_ADDR, socketAddress,
                              MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(StationConnectionLimit),
                              MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(StationConnectionsPerAddress),
                              MHD_OPTION_CONNECTION_TIMEOUT, AnswerIdleSeconds,
                              MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory,
                              MHD_OPTION_URI_LOG_CALLBACK, &onUri, nullptr,
                              MHD_OPTION_NOTIFY_CONNECTION, &onConnection, nullptr,
                              MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, nullptr,
                              MHD_OPTION_END);
    if (!endpointDaemon) {
        std::snprintf(problem, static_cast<size_t>(capacity), "kan niet luisteren op %s poort %d", address, port);
        return false;
    }
    const MHD_DaemonInfo* epoll = mhd->get_daemon_info(endpointDaemon, MHD_DAEMON_INFO_EPOLL_FD);
    const MHD_DaemonInfo* bound = mhd->get_daemon_info(endpointDaemon, MHD_DAEMON_INFO_BIND_PORT);
    epollDescriptor = epoll ? epoll->epoll_fd : -1;
    listeningPort = bound ? bound->port : port;
    if (epollDescriptor < 0 || listeningPort == 0) {
        mhd->stop_daemon(endpointDaemon);
        endpointDaemon = nullptr;
        std::snprintf(problem, static_cast<size_t>(capacity), "epoll niet beschikbaar");
        return false;
    }
    return true;
}

int stationEndpointPort() { return endpointDaemon ? listeningPort : 0; }

int stationEndpointDescriptor() { return endpointDaemon ? epollDescriptor : -1; }

bool nextStationRequest(StationRequest& request) {
    if (!endpointDaemon) return false;
    mhd->run(endpointDaemon);
    dropSlowRequests();
    dropAbandoned();
    mhd->run(endpointDaemon);
    // A paired station's request waits on no stranger's.
    int64_t now = nowMillis();
    EndpointSlot* next = nullptr;
    bool nextKept = false;
    for (EndpointSlot& slot : slots) {
        if (!slot.inUse || slot.phase != Phase::Complete) continue;
        bool kept = keptAddress(slot.peer, now);
        if (!next || (kept && !nextKept) || (kept == nextKept && slot.id < next->id)) {
            next = &slot;
            nextKept = kept;
        }
    }
    if (!next) return false;
    next->phase = Phase::Held;
    request.id = next->id;
    std::memcpy(request.method, next->method, sizeof request.method);
    std::memcpy(request.target, next->target, sizeof request.target);
    std::memcpy(request.peer, next->peer, sizeof request.peer);
    copyHeader(next->connection, "X-Lapboard-Station", request.station, sizeof request.station);
    copyHeader(next->connection, "X-Lapboard-Time", request.time, sizeof request.time);
    copyHeader(next->connection, "X-Lapboard-Nonce", request.nonce, sizeof request.nonce);
    copyHeader(next->connection, "X-Lapboard-Signature", request.signature, sizeof request.signature);
    request.tooLarge = next->tooLarge;
    request.bodyLength = next->tooLarge ? 0 : next->bodyLength;
    std::memcpy(request.body, next->body, static_cast<size_t>(request.bodyLength));
    return true;
}

namespace {

constexpr const char* PagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void answerWith(int id, int status, const char* contentType, const char* body, int length, const char* signature,
                bool page) {
    if (!endpointDaemon || id == 0) return;
    for (EndpointSlot& slot : slots) {
        if (!slot.inUse || slot.id != id || slot.phase != Phase::Held) continue;
        MHD_Response* answer = mhd->create_response_from_buffer(static_cast<size_t>(length > 0 ? length : 0),
                                                               const_cast<char*>(body ? body : ""),
                                                               MHD_RESPMEM_MUST_COPY);
        if (answer) {
            mhd->add_response_header(answer, MHD_HTTP_HEADER_CONTENT_TYPE, contentType ? contentType : "text/plain");
            if (signature) mhd->add_response_header(answer, "X-Lapboard-Signature", signature);
            if (page) {
                mhd->add_response_header(answer, "Content-Security-Policy", PagePolicy);
                mhd->add_response_header(answer, "X-Content-Type-Options", "nosniff");
                mhd->add_response_header(answer, "Referrer-Policy", "no-referrer");
                mhd->add_response_header(answer, "Cache-Control", "max-age=86400");
            } else {
                mhd->add_response_header(answer, "Cache-Control", "no-store");
            }
            // The unread body would be taken for the next request.
            if (slot.tooLarge) mhd->add_response_header(answer, MHD_HTTP_HEADER_CONNECTION, "close");
        }
        slot.answer = answer;
        slot.answerStatus = status;
        slot.phase = Phase::Answered;
        mhd->resume_connection(slot.connection);
        // The first run takes it out of its sleep, the second sends.
        mhd->run(endpointDaemon);
        mhd->run(endpointDaemon);
        return;
    }
}

}  // namespace

void answerStationRequest(int id, int status, const char* contentType, const char* body, int length,
                          const char* signature) {
    answerWith(id, status, contentType, body, length, signature, false);
}

void answerStationPage(int id, const char* contentType, const char* body, int length) {
    answerWith(id, 200, contentType, body, length, nullptr, true);
}

void keepSlotsForAddress(const char* peer) {
    if (!peer || !peer[0] || std::strlen(peer) >= static_cast<size_t>(StationPeerLength)) return;
    int64_t now = nowMillis();
    KeptAddress* entry = nullptr;
    for (KeptAddress& kept : keptAddresses) {
        if (std::strcmp(kept.peer, peer) == 0) {
            entry = &kept;
            break;
        }
        // Else a free entry, or the one named longest ago.
        if (!entry || (entry->peer[0] && (!kept.peer[0] || kept.named < entry->named))) entry = &kept;
    }
    std::snprintf(entry->peer, sizeof entry->peer, "%s", peer);
    entry->until = now + StationKeptMillis;
    entry->named = ++namings;
}

int heldStationRequests() {
    if (!endpointDaemon) return 0;
    dropAbandoned();
    int count = 0;
    for (const EndpointSlot& slot : slots)
        if (slot.inUse && (slot.phase == Phase::Complete || slot.phase == Phase::Held)) count++;
    return count;
}

int stationEndpointConnections() { return endpointDaemon ? openConnections : 0; }

long stationEndpointAccepted() { return acceptedConnections; }

void closeStationEndpoint() {
    if (!endpointDaemon) return;
    // The library will not stop with connections asleep: each is woken to
    // close, and none is put to sleep any more.
    closing = true;
    for (EndpointSlot& slot : slots)
        if (slot.inUse && (slot.phase == Phase::Complete || slot.phase == Phase::Held)) dropSleeping(slot);
    mhd->run(endpointDaemon);
    mhd->run(endpointDaemon);
    mhd->stop_daemon(endpointDaemon);
    closing = false;
    endpointDaemon = nullptr;
    epollDescriptor = -1;
    listeningPort = 0;
    openConnections = 0;
    for (EndpointSlot& slot : slots) {
        slot.inUse = false;
        slot.answer = nullptr;
    }
}
