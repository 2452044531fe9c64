// The station's client on libcurl's multi interface: a fixed table of easy
// handles, kept from request to request, whose connections the multi handle
// keeps alive for the next; its sockets and time-outs gathered in one epoll
// descriptor for the station's wait.
#include "platform/curl_watch.h"
#include "platform/network_libraries.h"
#include "platform/station_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// Carries HTTP requests in a fixed table of slots and hands back their replies, lowest handle
// first among those finished. A slot goes from free to inFlight in sendStationRequest, to finished
// in takeFinished, and is free again once nextStationReply has copied its reply. libcurl's
// callbacks put its sockets in watchDescriptor and set timerDescriptor; driveStationClient reports
// what became ready back to libcurl. startStationClient must succeed first: while multi is null,
// nothing is sent or returned.
struct ClientSlot {
    CURL* easy;
    bool inFlight;  // sent, not finished
    bool finished;  // finished, reply not taken
    int handle;
    CURLcode result;
    // The errno of a failed connection, by which reasonOf tells a refusal from an unreachable
    // board.
    long osError;
    // Owned by the slot: libcurl keeps only the pointer, so the list must outlive the transfer.
    curl_slist* headers;
    bool overLimit;  // the reply's body did not fit
    int bodyLength;
    char body[StationReplyLimit];
    char sendBody[StationSendLimit];
    char url[StationUrlLength + StationUrlLength];
};

ClientSlot slots[StationClientRequests];
// libcurl, loaded by the first start: a board without stations never maps it.
const CurlLibrary* curl = nullptr;
CURLM* multi = nullptr;
char baseUrl[StationUrlLength + 1];
int nextHandle = 1;
// The client's sockets as libcurl wants them watched, and its next time-out,
// in one descriptor the station's wait can watch.
int watchDescriptor = -1;
int timerDescriptor = -1;
// Set while a finished request's reply waits to be taken: a drive may
// finish one (a refused connection) with nothing left for the wait to see.
int finishedDescriptor = -1;
bool finishedSignalled = false;

CurlWatch curlWatch = {&watchDescriptor, &timerDescriptor};

// Rounds of one drive: a connect, its first send, and one more; a socket
// that stays ready (a long body going out) waits for the next drive.
constexpr int StationDriveRounds = 3;

// Called for each piece of the body as it arrives. Returning fewer bytes than offered makes
// libcurl end the transfer with CURLE_WRITE_ERROR, and overLimit records that the size was the
// cause. A body of exactly StationReplyLimit bytes still fits.
size_t keepBody(char* data, size_t size, size_t count, void* cls) {
    ClientSlot* slot = static_cast<ClientSlot*>(cls);
    size_t bytes = size * count;
    if (slot->bodyLength + bytes > static_cast<size_t>(StationReplyLimit)) {
        slot->overLimit = true;
        return 0;  // ends the transfer
    }
    std::memcpy(slot->body + slot->bodyLength, data, bytes);
    slot->bodyLength += static_cast<int>(bytes);
    return bytes;
}

void takeFinished() {
    int left = 0;
    while (CURLMsg* message = curl->multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        for (ClientSlot& slot : slots) {
            if (!slot.inFlight || slot.easy != message->easy_handle) continue;
            slot.result = message->data.result;
            curl->easy_getinfo(slot.easy, CURLINFO_OS_ERRNO, &slot.osError);
            curl->multi_remove_handle(multi, slot.easy);
            slot.inFlight = false;
            slot.finished = true;
        }
    }
}

// Meant for a result other than CURLE_OK; a reply with an HTTP error status doesn't come here.
const char* reasonOf(const ClientSlot& slot) {
    switch (slot.result) {
        case CURLE_COULDNT_CONNECT:
            return slot.osError == ECONNREFUSED ? "verbinding geweigerd" : "geen verbinding met het bord";
        case CURLE_OPERATION_TIMEDOUT: return "geen antwoord op tijd";
        case CURLE_COULDNT_RESOLVE_HOST: return "naam van het bord onbekend";
        case CURLE_WRITE_ERROR: return slot.overLimit ? "antwoord te groot" : "antwoord niet te bewaren";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: return "verbinding verbroken";
        default: return "netwerkfout";
    }
}

// The descriptor readable exactly while a reply waits to be taken.
void signalFinished() {
    bool waiting = false;
    for (const ClientSlot& slot : slots)
        if (slot.finished) waiting = true;
    if (waiting == finishedSignalled) return;
    uint64_t count = 1;
    if (waiting ? ::write(finishedDescriptor, &count, sizeof count) < 0
                : ::read(finishedDescriptor, &count, sizeof count) < 0) {}  // a counter: it cannot fill
    finishedSignalled = waiting;
}

void dropSlot(ClientSlot& slot) {
    if (slot.inFlight) curl->multi_remove_handle(multi, slot.easy);
    slot.inFlight = false;
    slot.finished = false;
    if (slot.headers) curl->slist_free_all(slot.headers);
    slot.headers = nullptr;
}

}  // namespace

bool startStationClient(const char* url, char* problem, int capacity) {
    stopStationClient();
    if (!(curl = curlLibrary(problem, capacity))) return false;
    // The address is read by libcurl's own parser: the scheme, a host and a
    // port, nothing after.
    CURLU* parsed = curl->url();
    bool fits = url && std::strlen(url) < sizeof baseUrl;
    bool readable = fits && parsed && curl->url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK;
    char* scheme = nullptr;
    char* path = nullptr;
    char* query = nullptr;
    char* host = nullptr;
    if (readable) {
        curl->url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        curl->url_get(parsed, CURLUPART_PATH, &path, 0);
        curl->url_get(parsed, CURLUPART_HOST, &host, 0);
        if (curl->url_get(parsed, CURLUPART_QUERY, &query, 0) != CURLUE_OK) query = nullptr;
    }
    bool good = readable && scheme && std::strcmp(scheme, "http") == 0 && host && *host &&
                (!path || std::strcmp(path, "/") == 0 || *path == '\0') && !query && !std::strchr(url, '#') &&
                !std::strchr(url, '@');
    curl->free(scheme);
    curl->free(path);
    curl->free(query);
    curl->free(host);
    if (parsed) curl->url_cleanup(parsed);
    if (!good) {
        std::snprintf(problem, static_cast<size_t>(capacity), "geen adres van een bord (http://ADRES:POORT): %s",
                      url ? url : "");
        return false;
    }
    if (curl->global_init(CURL_GLOBAL_NOTHING) != CURLE_OK || !(multi = curl->multi_init())) {
        std::snprintf(problem, static_cast<size_t>(capacity), "libcurl start niet");
        return false;
    }
    watchDescriptor = ::epoll_create1(EPOLL_CLOEXEC);
    timerDescriptor = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    finishedDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    finishedSignalled = false;
    struct epoll_event timer = {};
    timer.events = EPOLLIN;
    timer.data.fd = timerDescriptor;
    struct epoll_event finished = {};
    finished.events = EPOLLIN;
    finished.data.fd = finishedDescriptor;
    if (watchDescriptor < 0 || timerDescriptor < 0 || finishedDescriptor < 0 ||
        ::epoll_ctl(watchDescriptor, EPOLL_CTL_ADD, timerDescriptor, &timer) != 0 ||
        ::epoll_ctl(watchDescriptor, EPOLL_CTL_ADD, finishedDescriptor, &finished) != 0) {
        stopStationClient();
        std::snprintf(problem, static_cast<size_t>(capacity), "epoll niet beschikbaar");
        return false;
    }
    curl->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &curlWatchSocket);
    curl->multi_setopt(multi, CURLMOPT_SOCKETDATA, &curlWatch);
    curl->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &curlWatchTimer);
    curl->multi_setopt(multi, CURLMOPT_TIMERDATA, &curlWatch);
    std::snprintf(baseUrl, sizeof baseUrl, "%s", url);
    size_t length = std::strlen(baseUrl);
    if (length > 0 && baseUrl[length - 1] == '/') baseUrl[length - 1] = '\0';
    for (ClientSlot& slot : slots) {
        slot.easy = curl->easy_init();
        slot.inFlight = slot.finished = false;
        slot.headers = nullptr;
        if (!slot.easy) {
            stopStationClient();
            std::snprintf(problem, static_cast<size_t>(capacity), "libcurl start niet");
            return false;
        }
    }
    return true;
}

int sendStationRequest(const char* method, const char* target, const char* const* headers, int headerCount,
                       const char* body, int length, int timeoutMillis) {
    if (!multi || length < 0 || length > StationSendLimit) return -1;
    ClientSlot* slot = nullptr;
    for (ClientSlot& s : slots)
        if (!s.inFlight && !s.finished) slot = &s;
    if (!slot) return -1;
    CURL* easy = slot->easy;
    curl->easy_reset(easy);
    std::snprintf(slot->url, sizeof slot->url, "%s%s", baseUrl, target);
    if (slot->headers) curl->slist_free_all(slot->headers);
    slot->headers = nullptr;
    for (int i = 0; i < headerCount; i++) slot->headers = curl->slist_append(slot->headers, headers[i]);
    // No waiting for "100 Continue": the board reads a body or refuses it on its headers.
    slot->headers = curl->slist_append(slot->headers, "Expect:");
    std::memcpy(slot->sendBody, body, static_cast<size_t>(length));
    slot->bodyLength = 0;
    slot->overLimit = false;
    slot->result = CURLE_OK;
    slot->osError = 0;
    curl->easy_setopt(easy, CURLOPT_URL, slot->url);
    // The target goes out as given: the signature covers its bytes.
    curl->easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl->easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl->easy_setopt(easy, CURLOPT_HTTPHEADER, slot->headers);
    curl->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMillis));
    long connectMillis = timeoutMillis < StationConnectMillis ? timeoutMillis : StationConnectMillis;
    curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMillis);
    curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keepBody);
    curl->easy_setopt(easy, CURLOPT_WRITEDATA, slot);
    if (std::strcmp(method, "GET") == 0 && length == 0) {
        curl->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
        curl->easy_setopt(easy, CURLOPT_POSTFIELDS, slot->sendBody);
        if (std::strcmp(method, "POST") != 0) curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    }
    if (curl->multi_add_handle(multi, easy) != CURLM_OK) return -1;
    slot->inFlight = true;
    slot->handle = nextHandle++;
    if (nextHandle <= 0) nextHandle = 1;
    return slot->handle;
}

void driveStationClient() {
    if (!multi) return;
    // libcurl hears of its sockets' events one by one, then of its time-outs;
    // only this way does it keep telling which sockets to watch. A socket
    // ready again at once (a connection to a board near by is open as soon
    // as it is asked for) is served in the same call, so that a request on
    // a new connection leaves now, not at the station's next pass.
    struct epoll_event ready[2 * StationClientRequests + 2];
    int running = 0;
    for (int round = 0; round < StationDriveRounds; round++) {
        int count = ::epoll_wait(watchDescriptor, ready, static_cast<int>(sizeof ready / sizeof ready[0]), 0);
        bool socketReady = false;
        for (int i = 0; i < count; i++) {
            if (ready[i].data.fd == timerDescriptor || ready[i].data.fd == finishedDescriptor) continue;
            socketReady = true;
            int flags = ((ready[i].events & (EPOLLIN | EPOLLHUP)) ? CURL_CSELECT_IN : 0) |
                        ((ready[i].events & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                        ((ready[i].events & EPOLLERR) ? CURL_CSELECT_ERR : 0);
            curl->multi_socket_action(multi, ready[i].data.fd, flags, &running);
        }
        if (round > 0 && !socketReady) break;
        uint64_t expirations;
        if (::read(timerDescriptor, &expirations, sizeof expirations) < 0) {}  // not due: nothing to take
        curl->multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    takeFinished();
    signalFinished();
}

bool nextStationReply(StationReply& reply) {
    if (!multi) return false;
    driveStationClient();
    ClientSlot* next = nullptr;
    for (ClientSlot& slot : slots)
        if (slot.finished && (!next || slot.handle < next->handle)) next = &slot;
    if (!next) return false;
    reply.handle = next->handle;
    reply.status = 0;
    reply.reason[0] = '\0';
    reply.bodyLength = 0;
    reply.signature[0] = '\0';
    if (next->result == CURLE_OK) {
        long status = 0;
        curl->easy_getinfo(next->easy, CURLINFO_RESPONSE_CODE, &status);
        curl_header* header = nullptr;
        if (curl->easy_header(next->easy, "X-Lapboard-Signature", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
            std::strlen(header->value) < sizeof reply.signature)
            std::snprintf(reply.signature, sizeof reply.signature, "%s", header->value);
        reply.status = static_cast<int>(status);
        reply.bodyLength = next->bodyLength;
        std::memcpy(reply.body, next->body, static_cast<size_t>(next->bodyLength));
    } else {
        std::snprintf(reply.reason, sizeof reply.reason, "%s", reasonOf(*next));
    }
    dropSlot(*next);
    signalFinished();
    return true;
}

int stationClientDescriptor() { return multi ? watchDescriptor : -1; }

// Finished slots count too; at StationClientRequests the next send returns -1.
int stationRequestsInFlight() {
    int count = 0;
    for (const ClientSlot& slot : slots)
        if (slot.inFlight || slot.finished) count++;
    return count;
}

void stopStationClient() {
    for (ClientSlot& slot : slots) {
        if (multi) dropSlot(slot);
        if (slot.easy) curl->easy_cleanup(slot.easy);
        slot.easy = nullptr;
    }
    if (multi) curl->multi_cleanup(multi);
    multi = nullptr;
    if (watchDescriptor >= 0) ::close(watchDescriptor);
    if (timerDescriptor >= 0) ::close(timerDescriptor);
    if (finishedDescriptor >= 0) ::close(finishedDescriptor);
    watchDescriptor = timerDescriptor = finishedDescriptor = -1;
    finishedSignalled = false;
}
