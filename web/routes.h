// The fixed routes of the live results. No part of a URL ever names a file.
#pragma once

#include <string>

// The address the QR code shows when --url is not given and the request's
// Host is loopback or absent: "http://HOST:PORT/" built from these.
void setPublicAddress(const std::string& url, const std::string& fallbackHost, int port);

// The event of the current state, as the event stream sends it.
std::string currentEvent();

// The keep-alive comment of the event stream.
const char* keepAliveComment();
