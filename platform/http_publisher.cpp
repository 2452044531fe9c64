// The publisher's client: one libcurl easy handle on a multi handle, which
// keeps its connection open from one state to the next; its sockets and
// time-out gathered in one epoll descriptor for the caller's wait.
#include "platform/curl_watch.h"
#include "platform/http_publisher.h"
#include "platform/network_libraries.h"

#include <arpa/inet.h>
#include <cerrno>
#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

// libcurl, loaded by the start: without --publish lapboard-web never maps it.
const CurlLibrary* curl = nullptr;
CURLM* multi = nullptr;
CURL* handle = nullptr;
// libcurl does not copy a header list, so this one has to outlive each transfer that uses the
// handle.
curl_slist* headers = nullptr;
int port = 0;
int watchDescriptor = -1;
int timerDescriptor = -1;
// libcurl reads the body in place: the state in flight is kept until it ends.
std::shared_ptr<const std::string> inFlight;
// The one state held back while another is in flight; a newer one replaces it.
std::shared_ptr<const std::string> waiting;

// Claims the whole answer as taken: a smaller count would make libcurl abort the transfer, and
// with no write function at all it would print the body on standard output.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Holds the addresses of the descriptors, not their values, since both are still -1 here and the
// start fills them in later.
CurlWatch curlWatch = {&watchDescriptor, &timerDescriptor};

// Expects the handle to be off the multi handle. If adding it fails, the body is dropped and
// nothing counts as in flight.
void startTransfer(std::shared_ptr<const std::string> body) {
    inFlight = std::move(body);
    curl->easy_setopt(handle, CURLOPT_POSTFIELDS, inFlight->data());
    // With an explicit size libcurl does not look for a terminating zero in the body.
    curl->easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(inFlight->size()));
    if (curl->multi_add_handle(multi, handle) != CURLM_OK) inFlight.reset();
    int running = 0;
    // Reporting a time-out at once gets the transfer going now instead of at the next drive.
    curl->multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
}

}  // namespace

bool publisherStart(const std::string& url, std::string& problem) {
    // http://ADDR:PORT/PATH or http://[V6]:PORT/PATH, numeric: no name is
    // looked up, and the sandbox allows exactly this port.
    const std::string scheme = "http://";
    size_t slash = url.find('/', scheme.size());
    // The last colon before the slash, so those inside a bracketed V6 address stay in the address.
    // Without a port this finds the scheme's own colon at index 4, which is below 7 and is
    // refused.
    size_t colon = url.rfind(':', slash);
    if (url.compare(0, scheme.size(), scheme) != 0 || slash == std::string::npos || colon == std::string::npos ||
        colon < scheme.size()) {
        problem = "--publish wil http://ADRES:POORT/PAD: " + url;
        return false;
    }
    std::string address = url.substr(scheme.size(), colon - scheme.size());
    // inet_pton takes a V6 address only without its brackets.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    unsigned char bytes[16];
    bool numeric = inet_pton(AF_INET, address.c_str(), bytes) == 1 || inet_pton(AF_INET6, address.c_str(), bytes) == 1;
    char* end = nullptr;
    long number = std::strtol(url.c_str() + colon + 1, &end, 10);
    // The number must run right up to the slash: "80x" stops early and is refused, and an empty
    // port reads as 0, below the range.
    if (!numeric || end != url.c_str() + slash || number < 1 || number > 65535) {
        problem = "--publish wil een numeriek adres en een poort: " + url;
        return false;
    }
    char why[256];
    if (!(curl = curlLibrary(why, sizeof why))) {
        problem = why;
        return false;
    }
    if (curl->global_init(CURL_GLOBAL_NOTHING) != CURLE_OK || !(multi = curl->multi_init()) ||
        !(handle = curl->easy_init())) {
        problem = "libcurl start niet";
        return false;
    }
    watchDescriptor = ::epoll_create1(EPOLL_CLOEXEC);
    timerDescriptor = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    struct epoll_event timer = {};
    timer.events = EPOLLIN;
    timer.data.fd = timerDescriptor;
    if (watchDescriptor < 0 || timerDescriptor < 0 ||
        ::epoll_ctl(watchDescriptor, EPOLL_CTL_ADD, timerDescriptor, &timer) != 0) {
        problem = "epoll niet beschikbaar";
        return false;
    }
    // The callbacks must be in place before the first transfer is added, or its sockets and
    // time-outs would not reach the epoll descriptor.
    curl->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &curlWatchSocket);
    curl->multi_setopt(multi, CURLMOPT_SOCKETDATA, &curlWatch);
    curl->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &curlWatchTimer);
    curl->multi_setopt(multi, CURLMOPT_TIMERDATA, &curlWatch);
    port = static_cast<int>(number);
    headers = curl->slist_append(headers, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip before each body.
    headers = curl->slist_append(headers, "Expect:");
    curl->easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl->easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 500L);
    // This limit covers the whole transfer, connecting included, so a silent publisher holds up
    // the waiting state for about a second at most.
    curl->easy_setopt(handle, CURLOPT_TIMEOUT_MS, 1000L);
    curl->easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
    curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    // The star turns off any proxy the environment names.
    curl->easy_setopt(handle, CURLOPT_NOPROXY, "*");
    return true;
}

int publisherPort() { return port; }

int publisherDescriptor() { return multi ? watchDescriptor : -1; }

// Keeps only the newest state: with A in flight, offering B and then C sends A and C, and B is
// dropped.
void publisherOffer(std::shared_ptr<const std::string> body) {
    if (!multi || !body) return;
    if (inFlight) waiting = std::move(body);
    else startTransfer(std::move(body));
}

bool publisherBusy() { return inFlight || waiting; }

// Returns true only when a transfer has ended; sent is set only then, and problem only if it
// failed.
bool publisherDrive(bool& sent, std::string& problem) {
    if (!multi) return false;
    // libcurl hears of its sockets' events one by one, then of its time-outs;
    // between states too, for a kept connection the publisher closes.
    struct epoll_event ready[8];
    // A zero time-out makes this a poll; a failure gives -1 and the loop is skipped.
    int count = ::epoll_wait(watchDescriptor, ready, 8, 0);
    int running = 0;
    for (int i = 0; i < count; i++) {
        if (ready[i].data.fd == timerDescriptor) continue;
        // A hang-up is passed on as readable, so that libcurl reads and finds the end of the
        // connection itself.
        int flags = ((ready[i].events & (EPOLLIN | EPOLLHUP)) ? CURL_CSELECT_IN : 0) |
                    ((ready[i].events & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                    ((ready[i].events & EPOLLERR) ? CURL_CSELECT_ERR : 0);
        curl->multi_socket_action(multi, ready[i].data.fd, flags, &running);
    }
    uint64_t expirations;
    // Reading clears the expiry; otherwise the descriptor would stay ready and the caller's wait
    // would return at once.
    if (::read(timerDescriptor, &expirations, sizeof expirations) < 0) {}  // not due: nothing to take
    curl->multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    if (!inFlight) return false;
    int left = 0;
    CURLMsg* message = nullptr;
    while ((message = curl->multi_info_read(multi, &left)) && message->msg != CURLMSG_DONE) {}
    if (!message) return false;
    // Copied now, because the message is no longer valid once the handle is removed.
    CURLcode result = message->data.result;
    long status = 0;
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The handle must come off before it can be added again, and before the body it points into is
    // released.
    curl->multi_remove_handle(multi, handle);
    inFlight.reset();
    // Redirects are not followed, so a 302 counts as a failure like any other status outside 200
    // to 299.
    sent = result == CURLE_OK && status >= 200 && status <= 299;
    if (result != CURLE_OK) problem = std::string("publiceren mislukt: ") + curl->easy_strerror(result);
    else if (!sent) problem = "publiceren mislukt: de publisher antwoordt " + std::to_string(status);
    // Runs after a failure too: the failed state is not retried, the newer one takes its place.
    if (waiting) {
        std::shared_ptr<const std::string> next = std::move(waiting);
        waiting.reset();
        startTransfer(std::move(next));
    }
    return true;
}
