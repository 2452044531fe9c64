// Answers every request from the fixed route table: GET and HEAD only.
#include "web/routes.h"

#include <cstring>

#include "platform/http_server.h"
#include "platform/qr_code.h"
#include "web/live_state.h"
#include "web/pages.h"

namespace {

// Set by setPublicAddress(); when not empty it wins over the request's Host and over the fallback.
std::string publicUrl;     // --url, as given
std::string fallbackHost;  // this machine's address for phones
int listenPort = 8080;

const char* const PageSecurity =
    "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'";

// Sets status, type and body but leaves the headers pushed so far. It also replaces a body that a
// route had already filled in.
void plain(HttpAnswer& answer, int status, const char* text) {
    answer.status = status;
    answer.contentType = "text/plain; charset=utf-8";
    answer.body = text;
}

// Gives 0 to 15, or -1 for any other character; the team route tests both digits before it
// combines them.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A Host header fit to put in the QR code: a name or address and a port,
// and not this machine's loopback (a phone cannot reach that).
bool usableHost(const char* host) {
    size_t length = std::strlen(host);
    // An absent Host arrives here as an empty string and is refused, which sends qrAddress() to
    // the fallback address.
    if (length == 0 || length > 100) return false;
    for (const char* p = host; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    // Only the start is compared, so a port behind the name makes no difference: "localhost:8080"
    // is refused just like "localhost".
    return std::strncmp(host, "localhost", 9) != 0 && std::strncmp(host, "127.", 4) != 0 &&
           std::strncmp(host, "[::1]", 5) != 0;
}

std::string qrAddress(const char* host) {
    // The first that applies wins: the given --url, then the Host the client itself used, then
    // this machine's address with the listening port.
    if (!publicUrl.empty()) return publicUrl;
    if (usableHost(host)) return std::string("http://") + host + "/";
    // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
    // port. A colon in the text is what tells the two kinds apart.
    std::string h = fallbackHost.find(':') != std::string::npos ? "[" + fallbackHost + "]" : fallbackHost;
    return "http://" + h + ":" + std::to_string(listenPort) + "/";
}

}  // namespace

void setPublicAddress(const std::string& url, const std::string& host, int port) {
    publicUrl = url;
    // Keeps the fallback from being empty, which would give a URL without a host.
    fallbackHost = host.empty() ? "127.0.0.1" : host;
    listenPort = port;
}

std::string currentEvent() {
    // The blank line ends the event, and the JSON has to stay on one line because a line break
    // would end the data field. At version 7 the event starts with "id: 7".
    return "id: " + std::to_string(liveState.version) + "\ndata: " + *standingsJson() + "\n\n";
}

// In an event stream a line that starts with a colon is a comment: it keeps the connection busy
// without raising an event in the browser.
const char* keepAliveComment() { return ": keep-alive\n\n"; }

void answerHttpRequest(const HttpRequest& request, HttpAnswer& answer) {
    answer.headers.push_back({"X-Content-Type-Options", "nosniff"});
    answer.headers.push_back({"Referrer-Policy", "no-referrer"});
    if (std::strcmp(request.method, "GET") != 0 && std::strcmp(request.method, "HEAD") != 0) {
        plain(answer, 405, "Alleen GET en HEAD.\n");
        answer.headers.push_back({"Allow", "GET, HEAD"});
        return;
    }
    const char* path = request.path;
    // Must stay the last header pushed before the routes: /events and the icon change its value
    // through headers.back().
    answer.headers.push_back({"Cache-Control", "no-cache"});
    if (std::strcmp(path, "/") == 0 || std::strcmp(path, "/board") == 0) {
        answer.contentType = "text/html; charset=utf-8";
        // Only "/" and "/board" get here, so the character after the slash is enough to tell them
        // apart.
        answer.body = path[1] == '\0' ? mainPage() : boardPage();
        answer.headers.push_back({"Content-Security-Policy", PageSecurity});
    } else if (std::strcmp(path, "/live.js") == 0) {
        // Built at the first request and then shared by later answers, so the script is not copied
        // for each client.
        static const auto script = std::make_shared<const std::string>(liveScript());
        answer.contentType = "text/javascript; charset=utf-8";
        answer.shared = script;
    } else if (std::strcmp(path, "/standings.json") == 0) {
        answer.contentType = "application/json";
        answer.shared = standingsJson();
        answer.headers.push_back({"Access-Control-Allow-Origin", "*"});
    } else if (std::strcmp(path, "/events") == 0) {
        answer.contentType = "text/event-stream";
        // Has to come before the pushes below, while back() is still Cache-Control.
        answer.headers.back().second = "no-store";
        answer.headers.push_back({"X-Accel-Buffering", "no"});
        answer.headers.push_back({"Access-Control-Allow-Origin", "*"});
        // Every client, reconnecting or new, gets the current state at once.
        answer.body = "retry: 3000\n" + currentEvent();
        answer.stream = true;
    } else if (std::strncmp(path, "/teams/", 7) == 0 && std::strlen(path) == 9 && hexDigit(path[7]) >= 0 &&
               hexDigit(path[8]) >= 0) {
        // The length test guarantees exactly two characters after "/teams/". "/teams/1f" gives 1 *
        // 16 + 15 = team key 31, and two digits cannot exceed 255, so the cast loses nothing.
        std::string team = teamJson(static_cast<uint8_t>(hexDigit(path[7]) * 16 + hexDigit(path[8])));
        if (team.empty()) {
            plain(answer, 404, "Geen team met die toets.\n");
            return;
        }
        answer.contentType = "application/json";
        answer.body = team;
        answer.headers.push_back({"Access-Control-Allow-Origin", "*"});
    } else if (std::strcmp(path, "/favicon.svg") == 0 || std::strcmp(path, "/favicon.ico") == 0) {
        // A browser asks /favicon.ico of its own accord; both get the icon.
        static const auto icon = std::make_shared<const std::string>(faviconSvg());
        answer.contentType = "image/svg+xml";
        answer.shared = icon;
        // Replaces "no-cache", still the last header here: a browser may keep the icon for a day.
        answer.headers.back().second = "max-age=86400";
    } else if (std::strcmp(path, "/qr.svg") == 0) {
        answer.body = qrCodeSvg(qrAddress(request.host));
        // An empty picture would print as a blank poster: say why instead.
        if (answer.body.empty()) {
            plain(answer, 500, "Dit adres past niet in een QR-code; kies een kortere --url.\n");
            return;
        }
        answer.contentType = "image/svg+xml";
    } else {
        plain(answer, 404, "Niet gevonden.\n");
    }
}
