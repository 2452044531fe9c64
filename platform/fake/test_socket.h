// Plain TCP sockets for the network tests: a client that speaks raw bytes,
// from any loopback address, so a test can send exactly what it means to,
// trickle it, or leave in the middle.
#pragma once

#include <string>

// A socket from `from` (a 127.x.y.z address) connected to 127.0.0.1:`port`;
// -1 when it cannot connect.
int testConnect(const char* from, int port);
// Sends all of `text`; false when the socket takes less.
bool testSend(int socket, const std::string& text);
// Waits up to `millis` for bytes; appends them to `into`. 1 for bytes, 0 for
// none yet, -1 once the other end has closed (or the socket failed).
int testReceive(int socket, int millis, std::string& into);
// Waits up to `millis` for `descriptor` to become readable.
bool testReadable(int descriptor, int millis);
void testClose(int socket);
// A port nothing listens on: bound for a moment, then let go.
int testClosedPort();
// Sleeps; for tests that must let time pass.
void testSleepMillis(int millis);
// Reads and drops what `descriptor` holds now, without waiting.
void testDrain(int descriptor);
