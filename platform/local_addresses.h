// This machine's network addresses, for telling a person where to point a
// phone or a counting station.
#pragma once

#include <string>

// The addresses of this machine's network interfaces other than loopback, as
// text (IPv4 first), for telling the operator where to point a phone; only
// IPv4 ones with `ipv4`, only IPv6 ones with `ipv6`. Link-local IPv6
// addresses are left out.
int localAddresses(std::string* out, int capacity, bool ipv4, bool ipv6);
