// The running board's socket for the jury's decisions from lapboard-admin:
// "kavrol.sock" in the race directory, a Unix stream socket that only its
// owner may open (mode 0600), and that answers only a peer of the board's
// own user (the peer's uid is checked). One request a connection: a line
// of at most JuryRequestLimit bytes, answered by one line.
#pragma once

constexpr const char* JurySocketName = "kavrol.sock";
constexpr int JuryRequestLimit = 16384;

// The board: binds the socket in the current directory. The board holds the
// directory's lock, so whatever it finds at the path (a stale socket of a
// board that is gone, a link or a file planted there, an empty directory)
// is removed first. False when that or the socket cannot be made; the board
// then runs without it.
bool openJurySocket();

// The board, once a pass, never waiting: takes a waiting connection and
// what it has sent. Returns the request's length once a whole line has come
// (without its LF, NUL-terminated in `request`), 0 while there is none. A
// peer of another user, an overlong or a stalled request is dropped.
int pollJuryRequest(char* request, int capacity);

// The board: answers the request pollJuryRequest() returned, and closes.
void answerJuryRequest(const char* reply);

// The board, at its end: closes and removes the socket.
void closeJurySocket();

enum class JuryCall {
    Answered,  // `reply` holds the board's answer (NUL-terminated, without LF)
    NoBoard,   // no board listens: no socket, or a stale one
    Failed,    // the board did not answer in time, or the answer was cut off
    NotTheBoard,  // what is there is no socket of this user (a link, a file), or its
                  // peer is not the process holding the directory's lock: nothing sent
};

// lapboard-admin: sends one request line to the board in the current
// directory and waits for its answer, all within `timeoutMillis` (a full
// backlog of clients ahead included). It connects only to a socket (not a
// link) owned by its own user, and sends only once the peer (SO_PEERCRED)
// is the process holding the directory's lock, as /proc/locks shows it.
JuryCall callJuryBoard(const char* request, char* reply, int capacity, int timeoutMillis);
