// lapboard-web: live results for spectators, read from the race directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file_watch.h"
#include "platform/http_publisher.h"
#include "platform/http_server.h"
#include "platform/sandbox.h"
#include "web/live_state.h"
#include "web/race_watch.h"
#include "web/routes.h"
#include "web/site.h"

namespace {

// Returned when the command line or the publisher URL is refused; ExitCannotStart covers a
// directory that does not open, a server that does not start and a --site stream that could not be
// written in full.
constexpr int ExitUsage = 2;
constexpr int ExitCannotStart = 1;
// Counted from the previous keep-alive, not from the last event: publishing a state does not
// postpone it.
constexpr int64_t KeepAliveMillis = 15000;
// A journal line comes just before the standings save it belongs with: the
// event waits this long for the save, so that both arrive together.
constexpr int64_t JournalHoldMillis = 100;

const char* const Usage =
    "Gebruik: lapboard-web [--listen ADRES:POORT] [--dir MAP] [--url URL]\n"
    "                      [--max-connections N] [--max-per-address N]\n"
    "                      [--request-timeout SECONDEN] [--stream-lifetime SECONDEN]\n"
    "                      [--publish URL]\n"
    "       lapboard-web --site [--dir MAP]\n"
    "\n"
    "Toont de stand van de race in MAP (standaard de huidige map) live aan\n"
    "browsers: / voor telefoons, /board voor een groot scherm, /standings.json,\n"
    "/events (Server-Sent Events), /teams/KK en /qr.svg. Leest kavrol.dat en\n"
    "kavrol.log en schrijft nooit iets.\n"
    "\n"
    "  --listen ADRES:POORT   luisteradres, numeriek (standaard [::]:8080, IPv6\n"
    "                         en IPv4; 0.0.0.0:8080 alleen IPv4)\n"
    "  --dir MAP              de racemap\n"
    "  --url URL              het adres voor de QR-code, bijvoorbeeld achter nginx\n"
    "  --max-connections N    verbindingen (standaard 2000); vol: eerst wordt de\n"
    "                         langst wachtende of de oudste stream gesloten,\n"
    "                         anders krijgt een nieuwe 503\n"
    "  --max-per-address N    verbindingen per IPv4-adres of IPv6-/64 (standaard\n"
    "                         100; 0: onbegrensd)\n"
    "  --request-timeout S    een verzoek moet binnen S seconden helemaal binnen\n"
    "                         zijn, ook het volgende op een open verbinding\n"
    "                         (standaard 10)\n"
    "  --stream-lifetime S    een /events-stream sluit na ongeveer S seconden; de\n"
    "                         browser opent hem meteen opnieuw (standaard 600;\n"
    "                         0: nooit)\n"
    "  --publish URL          elke stand ook naar de publisher van nginx' nchan,\n"
    "                         http://ADRES:POORT/PAD (numeriek), die de\n"
    "                         /events-abonnees bedient\n"
    "  --site                 geen server: de pagina's, de JSON en de ronden van elk\n"
    "                         team zoals ze nu zijn, als gewone bestanden naar\n"
    "                         standaarduitvoer, voor lapboard-admin export site\n"
    "  --help, --version\n";

// Takes a whole decimal number within low..high and leaves value alone otherwise. Empty text fails
// on *text and "12x" on *end; a number too large for long comes back from strtol as the limit of
// long, which is outside the ranges used here.
bool parseNumber(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (!*text || *end || n < low || n > high) return false;
    value = static_cast<int>(n);
    return true;
}

// "ADDR:PORT", "[V6]:PORT".
bool parseListen(const std::string& text, std::string& address, int& port) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::]:8080"
    // splits into "[::]" and "8080".
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    address = text.substr(0, colon);
    // The brackets belong to the notation, not to the address, so "[::1]" becomes "::1". "[]:80"
    // leaves nothing and is refused below.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    return !address.empty() && parseNumber(text.c_str() + colon + 1, 1, 65535, port);
}

// Does not return, so the option loop can call it in a condition and go on as if the value were
// good.
[[noreturn]] void refuse(const std::string& text) {
    std::fprintf(stderr, "lapboard-web: %s\n%s", text.c_str(), "Zie lapboard-web --help.\n");
    std::exit(ExitUsage);
}

bool isLoopback(const std::string& address) {
    return address.compare(0, 4, "127.") == 0 || address == "::1" || address.compare(0, 7, "::ffff:127.") == 0;
}

// The server's log says why the page is stale, and when it is no longer.
void logStaleness() {
    // The reason logged last, kept between calls so that a lasting problem gives one line instead
    // of one every second. It starts empty, so a start with current data logs nothing.
    static std::string said;
    std::string now = shownStale() || lapsMissing() ? staleReason() : "";
    if (now == said) return;
    if (now.empty()) std::printf("  weer actueel\n");
    else std::printf("  %s: %s\n", shownStale() ? "verouderd" : "laatste ronden ontbreken", now.c_str());
    std::fflush(stdout);
    said = now;
}

// The text has shared ownership, so it can outlive this call for as long as a holder keeps its
// pointer.
std::shared_ptr<const std::string> eventNow() { return std::make_shared<const std::string>(currentEvent()); }

bool publishing = false;
bool publishedLast = true;  // the last state that ended reached the publisher

// Every state goes to the streams held here and, with --publish, once to
// the publisher, which fans it out to its own subscribers. The publisher is
// never waited for: a slow one gets the newest state once it is ready.
// A state the publisher did not take is offered again once a second.
void publishState(bool toStreams = true) {
    // False when only the publisher has to get the state again: the streams had it the first time.
    if (toStreams) httpPublish(eventNow());
    if (publishing) publisherOffer(standingsJson());
}

// Takes the end of a POST, and says when publishing fails or works again.
void takePublished() {
    bool sent = false;
    std::string problem;
    // publisherDrive is false as long as there is no result to report; publishedLast then keeps
    // the result of the previous POST.
    if (!publishing || !publisherDrive(sent, problem)) return;
    // Only a change of result is logged. publishedLast starts as true, so a first success is
    // silent and a first failure is printed.
    if (sent != publishedLast) {
        if (sent) std::printf("  weer gepubliceerd\n");
        else std::printf("  %s\n", problem.c_str());
        std::fflush(stdout);
    }
    publishedLast = sent;
}

}  // namespace

int main(int argc, char** argv) {
    HttpServerSettings settings;
    settings.address = "::";
    settings.port = 8080;
    settings.maxConnections = 2000;
    settings.maxPerAddress = 100;
    // Cleared by --listen: an address the user chose is never replaced by the IPv4 fallback
    // further down.
    bool defaultAddress = true;
    settings.requestTimeoutSeconds = 10;
    settings.idleTimeoutSeconds = 30;
    settings.streamLifetimeSeconds = 600;
    std::string directory = ".";
    std::string url;
    std::string publishUrl;
    bool site = false;
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        // An option that needs a value but comes last matches none of its branches and ends in the
        // refusal at the bottom, which names both causes.
        bool hasValue = i + 1 < argc;
        if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (option == "--version") {
            std::printf("lapboard-web %s\n", LAPBOARD_VERSION);
            return 0;
        } else if (option == "--listen" && hasValue) {
            if (!parseListen(argv[++i], settings.address, settings.port)) refuse("--listen wil ADRES:POORT");
            defaultAddress = false;
        } else if (option == "--site") {
            site = true;
        } else if (option == "--dir" && hasValue) {
            directory = argv[++i];
        } else if (option == "--publish" && hasValue) {
            publishUrl = argv[++i];
        } else if (option == "--url" && hasValue) {
            url = argv[++i];
        } else if (option == "--max-connections" && hasValue) {
            if (!parseNumber(argv[++i], 1, 8000, settings.maxConnections)) refuse("--max-connections wil 1 tot 8000");
        } else if (option == "--max-per-address" && hasValue) {
            if (!parseNumber(argv[++i], 0, 8000, settings.maxPerAddress)) refuse("--max-per-address wil 0 tot 8000");
        } else if (option == "--request-timeout" && hasValue) {
            if (!parseNumber(argv[++i], 1, 3600, settings.requestTimeoutSeconds))
                refuse("--request-timeout wil 1 tot 3600 seconden");
            // The idle timeout is kept at least as long as the request timeout: --request-timeout
            // 60 raises it from 30 to 60, while 20 leaves it at 30.
            if (settings.idleTimeoutSeconds < settings.requestTimeoutSeconds)
                settings.idleTimeoutSeconds = settings.requestTimeoutSeconds;
        } else if (option == "--stream-lifetime" && hasValue) {
            if (!parseNumber(argv[++i], 0, 86400, settings.streamLifetimeSeconds))
                refuse("--stream-lifetime wil 0 tot 86400 seconden");
        } else {
            refuse("onbekende optie of waarde ontbreekt: " + option);
        }
    }

    std::string publishProblem;
    // Done before the directory is opened, and in --site mode too, so a bad URL is refused as a
    // usage error whatever the state of the race.
    if (!publishUrl.empty() && !publisherStart(publishUrl, publishProblem)) refuse(publishProblem);
    publishing = !publishUrl.empty();
    if (!watchRaceStart(directory.c_str())) {
        std::fprintf(stderr, "lapboard-web: kan de map %s niet openen\n", directory.c_str());
        return ExitCannotStart;
    }
    // Standard output carries the file stream here, so nothing else may be printed on this path;
    // logStaleness, for one, writes to the same output.
    if (site) {
        // The race as a visitor would see it now, read once; no server.
        reloadStandings();
        // The standings are read first and the journal second; journalProblem comes after both
        // because it weighs the journal against the laps the standings count.
        reloadJournal();
        setWatchProblem(journalProblem(), true);
        refreshFinished();
        std::string stream = siteStream(siteFiles());
        // Output is buffered, so a full disk may show only at the flush. Both results are checked,
        // and a stream cut short ends with a failing exit code.
        bool written = std::fwrite(stream.data(), 1, stream.size(), stdout) == stream.size();
        return written && std::fflush(stdout) == 0 ? 0 : ExitCannotStart;
    }
    // Watching begins before the first read, so that a save landing between the two is still
    // noticed.
    bool watching = fileWatchStart();
    reloadStandings();
    reloadJournal();
    setWatchProblem(journalProblem(), true);
    long fileLimit = 0;
    // Keeps the number asked for, since the next line may lower the setting; the start-up text
    // compares the two.
    int wantedConnections = settings.maxConnections;
    settings.maxConnections = httpFitConnections(wantedConnections, fileLimit);
    std::string problem;
    bool started = httpServerStart(settings, problem);
    if (!started && defaultAddress) {
        // A machine without IPv6: IPv4 alone.
        settings.address = "0.0.0.0";
        started = httpServerStart(settings, problem);
    }
    if (!started) {
        std::fprintf(stderr, "lapboard-web: %s\n", problem.c_str());
        return ExitCannotStart;
    }
    // Only the addresses that are served are printed and put in the QR code.
    std::string addresses[8];
    // A wildcard address is no use in a link, so the machine's own addresses are looked up for it,
    // at most 8. A specific listen address is simply used as it is.
    int addressCount = 0;
    bool anyV4 = settings.address == "0.0.0.0";
    bool anyV6 = settings.address == "::";
    if (anyV4 || anyV6) {
        addressCount = localAddresses(addresses, 8, true, anyV6);
    } else {
        addresses[addressCount++] = settings.address;
    }
    // The first address is the fallback for the QR code, or an empty text when the machine has
    // none.
    setPublicAddress(url, addressCount > 0 ? addresses[0] : "", settings.port);

    std::printf("lapboard-web %s: de race in %s, op %s poort %d\n", LAPBOARD_VERSION, directory.c_str(),
                settings.address.c_str(), settings.port);
    for (int i = 0; i < addressCount; i++) {
        bool v6 = addresses[i].find(':') != std::string::npos;
        std::printf("  %s: http://%s%s%s:%d/\n", isLoopback(addresses[i]) ? "alleen deze machine" : "telefoons",
                    v6 ? "[" : "", addresses[i].c_str(), v6 ? "]" : "", settings.port);
    }
    if (addressCount > 0 && isLoopback(addresses[0]))
        std::printf("  loopback: telefoons kunnen hier niet bij; luister op [::] of het adres van het netwerk\n");
    if (addressCount == 0) std::printf("  geen netwerk buiten deze machine: telefoons kunnen er nog niet bij\n");
    if (settings.maxConnections < wantedConnections)
        std::printf("  hoogstens %d verbindingen in plaats van %d: de limiet op open bestanden is %ld (ulimit -n)\n",
                    settings.maxConnections, wantedConnections, fileLimit);
    if (!watching) std::printf("  inotify werkt hier niet: de bestanden worden elke seconde bekeken\n");
    if (runningAsRoot()) std::printf("  let op: draait als root; docs/organiser.md zegt hoe het als gewone gebruiker draait\n");
    // Rights are given up only after the directory, the file watch, the publisher and the
    // listening socket have been set up. New start-up work that needs more rights belongs above
    // this line.
    std::printf("  rechten: %s\n", dropWriteRights(publisherPort()).c_str());
    // The race comes first: on a busy machine the scoreboard gets the processor.
    std::printf("  nice %d: het scorebord gaat voor\n", yieldToOthers(10));
    std::fflush(stdout);

    logStaleness();
    if (publishing) std::printf("  publiceert naar %s\n", publishUrl.c_str());
    std::fflush(stdout);
    // The first state goes out without waiting for a change, so the publisher has something to
    // hand out even when the race files are quiet.
    publishState();
    auto keepAlive = std::make_shared<const std::string>(keepAliveComment());
    int64_t now = monotonicMillis();
    int64_t nextKeepAlive = now + KeepAliveMillis;
    int64_t nextLook = now + 1000;
    // When a held journal change must go out, on the monotonicMillis clock; -1 means that none is
    // waiting.
    int64_t publishAt = -1;
    for (;;) {
        // Sleeps until the next look or the held event, whichever is sooner: with the look 700 ms
        // away and the event 100 ms away, wait is 100. The keep-alive is left out, as the look
        // each second wakes the loop soon enough for it.
        int wait = static_cast<int>(nextLook - now);
        if (publishAt >= 0 && publishAt - now < wait) wait = static_cast<int>(publishAt - now);
        if (wait < 0) wait = 0;
        bool noticed = httpServerServe(fileWatchDescriptor(), wait, publisherDescriptor());
        // Runs on each round, ahead of the look below, so that publishedLast is up to date when
        // the retry is decided.
        takePublished();
        now = monotonicMillis();
        // The look each second also happens without a notice; it covers a machine where file
        // watching does not work and drives the retry to the publisher.
        if (noticed || now >= nextLook) {
            nextLook = now + 1000;
            // The directory is followed by its path: renamed away, removed
            // or made anew, the race is the one at the path now.
            RaceWatch watch = watchRace();
            unsigned changes = fileWatchTakeChanges();
            // After a change of directory the watch is set up afresh and both files count as
            // changed, whatever was reported for the old one.
            if (watch.reopened) {
                fileWatchRestart();
                changes = WatchedStandings | WatchedJournal;
            }
            // With the directory gone nothing is reloaded, so the last state read stays on the
            // page, together with the reason it is stale.
            bool standingsChanged = !watch.gone && (changes & WatchedStandings) && reloadStandings();
            bool journalChanged = !watch.gone && (changes & WatchedJournal) && reloadJournal();
            // A new or solved problem counts as a standings change: it is published at once
            // instead of being held.
            if (setWatchProblem(watch.gone ? watch.problem : journalProblem(), !watch.gone)) standingsChanged = true;
            // The finish closing makes every team's last lap in, with no file touched.
            if (refreshFinished()) standingsChanged = true;
            logStaleness();
            // Offers the state again only if the last POST failed and none is under way. A changed
            // state needs no retry, as the next step publishes it anyway.
            if (!standingsChanged && !publishedLast && !publisherBusy()) publishState(false);
            // This event carries the journal lines read so far too, so a pending hold is
            // cancelled; otherwise the same state would go out twice.
            if (standingsChanged) {
                publishState();
                publishAt = -1;
            } else if (journalChanged && publishAt < 0) {
                publishAt = now + JournalHoldMillis;
            }
        }
        // No standings save came within the hold, so the journal change goes out by itself.
        if (publishAt >= 0 && now >= publishAt) {
            publishState();
            publishAt = -1;
        }
        if (now >= nextKeepAlive) {
            httpKeepAlive(keepAlive);
            nextKeepAlive = now + KeepAliveMillis;
        }
    }
}
