// libcurl's multi interface on a descriptor the caller's wait can watch:
// curl's sockets in an epoll set, its timer as a timerfd. Both the station
// client and lapboard-web's publisher drive their transfers this way.
//
// Set CURLMOPT_SOCKETFUNCTION to curlWatchSocket and CURLMOPT_TIMERFUNCTION
// to curlWatchTimer, with CURLMOPT_SOCKETDATA and CURLMOPT_TIMERDATA both
// pointing at a CurlWatch that names the two descriptors.
#pragma once

#include <cerrno>
#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>

struct CurlWatch {
    const int* epoll;  // the epoll set of curl's sockets
    const int* timer;  // the timerfd that stands for curl's timeout
};

// A socket curl wants watched (or no longer).
inline int curlWatchSocket(CURL*, curl_socket_t socket, int what, void* data, void*) {
    int set = *static_cast<const CurlWatch*>(data)->epoll;
    if (what == CURL_POLL_REMOVE) {
        ::epoll_ctl(set, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    struct epoll_event event = {};
    event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.fd = socket;
    if (::epoll_ctl(set, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT)
        ::epoll_ctl(set, EPOLL_CTL_ADD, socket, &event);
    return 0;
}

// curl's timeout: -1 none, 0 at once.
inline int curlWatchTimer(CURLM*, long millis, void* data) {
    struct itimerspec due = {};
    if (millis == 0) due.it_value.tv_nsec = 1;  // at once
    else if (millis > 0) {
        due.it_value.tv_sec = millis / 1000;
        due.it_value.tv_nsec = (millis % 1000) * 1000000L;
    }
    ::timerfd_settime(*static_cast<const CurlWatch*>(data)->timer, 0, &due, nullptr);
    return 0;
}
