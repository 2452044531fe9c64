// The publisher's client: one libcurl easy handle, so its connection stays
// open from one state to the next.
#include "platform/http_publisher.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>

namespace {

// State shared by the calls below: publisherStart checks the URL and configures the handle once,
// and each publisherSend then changes only the body. It must therefore succeed before the first
// send.
CURL* handle = nullptr;
// libcurl keeps the pointer, not a copy, so the list has to live as long as the handle uses it.
curl_slist* headers = nullptr;
int port = 0;

// Claims the whole reply as consumed: a smaller count would make libcurl fail the transfer, and
// with no callback it would write the reply to standard output.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool publisherStart(const std::string& url, std::string& problem) {
    // http://ADDR:PORT/PATH or http://[V6]:PORT/PATH, numeric: no name is
    // looked up, and the sandbox allows exactly this port.
    const std::string scheme = "http://";
    size_t slash = url.find('/', scheme.size());
    size_t colon = url.rfind(':', slash);
    if (url.compare(0, scheme.size(), scheme) != 0 || slash == std::string::npos || colon == std::string::npos ||
        colon < scheme.size()) {
        problem = "--publish wil http://ADRES:POORT/PAD: " + url;
        return false;
    }
    std::string address = url.substr(scheme.size(), colon - scheme.size());
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    unsigned char bytes[16];
    bool numeric = inet_pton(AF_INET, address.c_str(), bytes) == 1 || inet_pton(AF_INET6, address.c_str(), bytes) == 1;
    char* end = nullptr;
    long number = std::strtol(url.c_str() + colon + 1, &end, 10);
    // The number must end right at the slash, so 80a fails; an empty port gives 0 and fails the
    // range.
    if (!numeric || end != url.c_str() + slash || number < 1 || number > 65535) {
        problem = "--publish wil een numeriek adres en een poort: " + url;
        return false;
    }
    if (curl_global_init(CURL_GLOBAL_NOTHING) != CURLE_OK || !(handle = curl_easy_init())) {
        problem = "libcurl start niet";
        return false;
    }
    port = static_cast<int>(number);
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip before each body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 500L);
    // Bounds the whole transfer, connecting included.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 1000L);
    curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    // Ignores proxy settings from the environment, so the connection goes straight to the checked
    // address and port.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    return true;
}

int publisherPort() { return port; }

bool publisherSend(const std::string& body, std::string& problem) {
    if (!handle) return false;
    // libcurl only borrows these bytes; body outlives the blocking perform below.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        problem = std::string("publiceren mislukt: ") + curl_easy_strerror(result);
        return false;
    }
    // An HTTP error status still counts as CURLE_OK, so it is checked separately.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        problem = "publiceren mislukt: de publisher antwoordt " + std::to_string(status);
        return false;
    }
    return true;
}
