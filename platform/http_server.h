// The HTTP server of the live results: libmicrohttpd on one thread, with an
// epoll loop the program drives, and streams that sleep until there is news.
//
// The server knows no routes. For every request it calls answerHttpRequest(),
// which the program linked with it provides. A stream answer keeps the
// connection open: it first sends its own opening text, then every message
// published after it was opened, then keep-alive texts; its body is plain
// bytes up to the close (never chunked). A stream that falls behind skips
// straight to the newest message, so a slow reader never holds more than one
// message. Everything runs on the calling thread, but for the writes of a
// published message or keep-alive to the sleeping streams, which a few
// threads share out and which are all done when httpPublish() or
// httpKeepAlive() returns: the program's own work between two calls needs no
// locks, and answerHttpRequest() is only ever called on the calling thread.
#pragma once

#include "platform/platform_clock.h"  // monotonicMillis(), for the streams' waits

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/local_addresses.h"  // localAddresses(): the address a phone points at

struct HttpServerSettings {
    std::string address;          // numeric IPv4 or IPv6 address to listen on; "::" is dual-stack
    int port;
    int maxConnections;           // beyond this, the connection that has waited longest for a request
                                  // (2 s at least), or else the oldest stream (open a tenth of its
                                  // lifetime, or a minute, at least) is closed to make room; with none,
                                  // the newcomer is answered 503 as it is accepted
    int maxPerAddress;            // connections from one client, an IPv4 address or an IPv6 /64;
                                  // beyond, refused at accept; 0: no bound
    int requestTimeoutSeconds;    // a request, headers and body, must be complete within this
    int idleTimeoutSeconds;       // a connection with no progress this long is closed
    int streamLifetimeSeconds;    // a sleeping stream is closed after 0.75 to 1.25 times this, for its
                                  // client to reopen (an event stream's client does); 0: never
};

struct HttpRequest {
    const char* method;       // as sent
    const char* path;         // the URL's path, percent-decoded by the library; no query
    const char* lastEventId;  // the Last-Event-ID header, or "" when absent
    const char* host;         // the Host header, or "" when absent
    bool head;                // HEAD: the answer's headers only
};

struct HttpAnswer {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;  // further response headers
    std::string body;     // the whole body, or a stream's opening text
    // Instead of `body`: a body shared with other answers. The server keeps
    // the prepared answer while the same text comes back, so that a body
    // asked for again and again costs no copy; the headers must then be the
    // same each time too.
    std::shared_ptr<const std::string> shared;
    bool stream = false;  // keep the connection open for published messages
};

// Provided by the program: answers one request. Called on the server's thread
// from within httpServerServe().
void answerHttpRequest(const HttpRequest& request, HttpAnswer& answer);

// Raises the soft limit on open files as far as `wanted` connections need,
// and returns how many connections fit under it (at most `wanted`), with the
// limit in `fileLimit`. Every connection is a descriptor.
int httpFitConnections(int wanted, long& fileLimit);

// Starts listening. A GET or HEAD that announces a body, a request with
// two differing Content-Lengths, Content-Length beside Transfer-Encoding,
// HTTP/1.1 without exactly one Host, a NUL in the target (raw or %00), a
// header name that is no token ("Content-Length : 5"), or a CR not followed
// by LF is answered 400 and the connection closed, the body unread. A raw
// NUL or lone CR anywhere on a connection counts, as none carries a body. False, with the reason in
// `problem`, when the address is not numeric or cannot be bound.
bool httpServerStart(const HttpServerSettings& settings, std::string& problem);

// Waits until the network, the descriptor `alsoWatch` (-1 for none), the
// descriptor `alsoWake` (-1 for none) or `maxMillis` calls for attention,
// then does the network's work: reads requests, answers them, writes
// streams, drops slow and idle clients. Returns true when `alsoWatch` is
// readable; `alsoWake` only ends the wait.
bool httpServerServe(int alsoWatch, int maxMillis, int alsoWake = -1);

// Makes `message` the newest message of every open stream: a sleeping
// stream's socket is given it whole at once (one write, from up to four
// threads for many streams); a stream whose socket takes only part of it,
// or that is still writing, goes on with the rest in the library's loop.
void httpPublish(std::shared_ptr<const std::string> message);

// Sends `text` (a keep-alive) to every open stream that has nothing else to send.
void httpKeepAlive(std::shared_ptr<const std::string> text);

// The number of open connections, and of those the open streams.
int httpOpenConnections();
int httpOpenStreams();


