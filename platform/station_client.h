// The station's HTTP client to the main board, on libcurl's multi
// interface, run entirely on the caller's thread: nothing here waits. A few
// requests may be in flight at once; connections are kept alive and reused.
// Proxies from the environment are not used: the board is on the hall's own
// network.
#pragma once

constexpr int StationClientRequests = 4;                     // in flight at once
constexpr int StationSendLimit = 2 * 65536;                  // a request's body, copied
constexpr int StationReplyLimit = 512 * 1024 + 16 * 1024;    // a reply's body
constexpr int StationReasonLength = 80;
constexpr int StationSignatureLength = 128;  // an Ed25519 signature as hex
constexpr int StationUrlLength = 256;
constexpr int StationConnectMillis = 3000;  // the most a connection may take to open

struct StationReply {
    int handle;                            // as sendStationRequest() returned it
    int status;                            // the HTTP status; 0 when no answer came
    char reason[StationReasonLength + 1];  // why no answer came, in Dutch; "" with an answer
    char signature[StationSignatureLength + 1];  // the answer's X-Lapboard-Signature, "" when absent or too long
    int bodyLength;
    char body[StationReplyLimit];          // not NUL-terminated
};

// Starts the client for the board at `baseUrl`: "http://ADDRESS:PORT" with a
// numeric address (IPv6 in brackets) or a host name, no path. False with a
// Dutch reason in `problem` for anything else.
bool startStationClient(const char* baseUrl, char* problem, int capacity);

// Sends `method` to `target` (a path and query, sent exactly as given) with
// `headerCount` "Name: value" lines and `length` bytes of `body` (copied),
// and gives up after `timeoutMillis`. A handle (never 0) for its reply, or
// -1 when StationClientRequests are in flight or the body is over
// StationSendLimit. Call driveStationClient() at once after it so that the
// request leaves without waiting for the next pass.
int sendStationRequest(const char* method, const char* target, const char* const* headers, int headerCount,
                       const char* body, int length, int timeoutMillis);

// Does the pending network work without waiting: what the sockets and
// libcurl's time-outs have ready, and what that made ready at once (a new
// connection that opened within the call, and the request that goes on it).
void driveStationClient();

// Drives the client and returns the reply to a finished request (each once),
// or false when none has finished. `reply` is large: keep it static. A
// refused connection finishes at once with status 0.
bool nextStationReply(StationReply& reply);

// A descriptor that becomes readable when the client has work: bytes on
// one of its connections, one of libcurl's time-outs due, or a reply
// finished and not taken yet. For the station's wait (wakeOnDescriptor());
// never read it. -1 when not started.
int stationClientDescriptor();

// Requests sent whose reply has not been taken yet.
int stationRequestsInFlight();

// Drops the requests in flight and closes the connections.
void stopStationClient();
