// This machine's addresses, from getifaddrs(3).
#include "platform/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Takes one snapshot of the interface list and walks it once per wanted address family, so IPv4
// addresses fill `out` first and IPv6 ones get the room that is left up to `capacity`. A snapshot
// that cannot be taken gives 0, as does a machine with no matching address.
int localAddresses(std::string* out, int capacity, bool ipv4, bool ipv6) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int count = 0;
    for (int family : {AF_INET, AF_INET6}) {
        if ((family == AF_INET && !ipv4) || (family == AF_INET6 && !ipv6)) continue;
        for (struct ifaddrs* entry = list; entry && count < capacity; entry = entry->ifa_next) {
            // An interface can be listed without an address, so the null test must come before the
            // family is read.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != family) continue;
            if ((entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP)) continue;
            char text[INET6_ADDRSTRLEN] = "";
            if (family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
            } else {
                const struct in6_addr& a = reinterpret_cast<struct sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
                // A link-local address needs its interface's scope to be reachable, and this text
                // would not carry it.
                if (IN6_IS_ADDR_LINKLOCAL(&a)) continue;
                inet_ntop(AF_INET6, &a, text, sizeof text);
            }
            out[count++] = text;
        }
    }
    freeifaddrs(list);
    return count;
}
