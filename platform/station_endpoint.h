// The main board's HTTP endpoint for its counting stations, on
// libmicrohttpd, run entirely on the caller's thread: the library has no
// threads of its own and nothing here waits. A complete request is handed up
// as plain data; its connection then sleeps until the program answers it,
// however long that takes (a long poll), without being timed out.
//
// Bounds, all fixed: at most StationConnectionLimit connections, and
// StationConnectionsPerAddress from one client address (beyond, refused at
// accept). Of the connections, StationStrangerConnections at most are of
// addresses not kept for stations (beyond, refused at accept): the rest are
// kept for the addresses keepSlotsForAddress() names, so that strangers
// holding slow connections cannot shut a paired station out. A stranger's
// connection is closed StationStrangerSeconds after it was accepted unless
// a request of it is waiting for its answer: a slow request, a slow body or
// a connection kept open between refused requests holds its slot no longer.
// On a kept address's connection a whole request, headers and body, has
// StationRequestSeconds from the moment the connection is ready for it (a
// connection idle that long between requests is closed too). Headers beyond
// the library's memory bound are refused by the library itself. A body over
// StationBodyLimit is not read: the request is handed up with tooLarge set,
// and the connection closes after its answer.
#pragma once

#include <cstdint>

constexpr int StationBodyLimit = 65536;
// Seven stations and the phones (each a long poll and a tap in flight, a
// page's load besides) fit in the kept slots with room to spare.
constexpr int StationConnectionLimit = 96;
constexpr int StationStrangerConnections = 12;
constexpr int StationConnectionsPerAddress = 4;
constexpr int StationRequestSeconds = 5;
constexpr int StationStrangerSeconds = 2;
constexpr int StationKeptAddresses = 48;                 // more: the longest unused is forgotten
constexpr int64_t StationKeptMillis = 15 * 60 * 1000;    // an address stays kept this long after it was named
constexpr int StationTargetLength = 1024;  // a longer target is handed up as ""
constexpr int StationHeaderLength = 128;   // a longer X-Lapboard-* value is handed up as ""
constexpr int StationPeerLength = 64;

struct StationRequest {
    int id;                                  // names the request to answerStationRequest(); never 0
    char method[16];                         // as sent; "" when longer
    char target[StationTargetLength + 1];    // path and query exactly as sent, not decoded
    char peer[StationPeerLength];            // the client's address as text (IPv4 or IPv6)
    char station[StationHeaderLength + 1];   // X-Lapboard-Station, "" when absent
    char time[StationHeaderLength + 1];      // X-Lapboard-Time
    char nonce[StationHeaderLength + 1];     // X-Lapboard-Nonce
    char signature[StationHeaderLength + 1]; // X-Lapboard-Signature
    bool tooLarge;                           // the body is over StationBodyLimit and was not read
    int bodyLength;                          // 0 when tooLarge
    char body[StationBodyLimit];             // not NUL-terminated
};

// Listens on `address` (numeric IPv4 or IPv6; "::" takes IPv4 clients too)
// and `port` (0: a free one). False with a Dutch reason in `problem` when it
// cannot. At most one endpoint is open at a time.
bool openStationEndpoint(const char* address, int port, char* problem, int capacity);

// The port listened on (the one picked for port 0); 0 when none is open.
int stationEndpointPort();

// A descriptor that becomes readable when the endpoint has work: a new
// connection or bytes of a request. For the board's wait; never read it.
// A client that leaves a held request, and the request deadline, are seen
// at the next call of nextStationRequest(), so call it every pass.
int stationEndpointDescriptor();

// Does the library's pending work without waiting, closes what is past its
// deadline or whose client went away, and returns the next complete request
// not handed up yet (of kept addresses first, then oldest first), or false
// when there is none. `request` is large (the body): keep it static. The
// request's connection is held until answerStationRequest().
bool nextStationRequest(StationRequest& request);

// Answers the request `id` with `status`, `contentType` and `length` bytes of
// `body` (copied), and sends what it can at once. An id whose client went
// away meanwhile, or that was answered already, is ignored.
// `signature`, when given, goes out as the answer's X-Lapboard-Signature
// header, so that the station can tell the board's answer from another's.
void answerStationRequest(int id, int status, const char* contentType, const char* body, int length,
                          const char* signature = nullptr);

// Answers the request `id` with a page of the phones' (200), sent with a
// strict content policy: its own script and style from this endpoint and
// nothing from elsewhere, requests to this endpoint alone, no frame, no
// inline script, no sniffing, and no referrer. Cached for a day, so that
// a tab reopened where the network is gone may still show it.
void answerStationPage(int id, const char* contentType, const char* body, int length);

// The address `peer` (as StationRequest::peer spells it) made a request
// the program accepted: its connections may use the slots kept for
// stations, with a request's time rather than a stranger's, until
// StationKeptMillis after the last time it was named. Its waiting requests
// are handed up before those of strangers.
void keepSlotsForAddress(const char* peer);

// Requests handed up and not answered yet whose clients are still there.
int heldStationRequests();

// Open connections, and connections accepted since the endpoint opened:
// for the link's state and the tests of the bounds and of kept connections.
int stationEndpointConnections();
long stationEndpointAccepted();

// Stops listening and closes every connection, held ones included.
void closeStationEndpoint();
