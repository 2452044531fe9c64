// The HTTP libraries of the counting stations and of lapboard-web's
// publisher, loaded when a station's client, the board's station endpoint
// or the publisher first needs them, never at start-up: a board without
// stations maps neither them nor the TLS, Kerberos and LDAP libraries
// behind them, and lapboard-web without --publish no libcurl.
#pragma once

#include <curl/curl.h>
#include <microhttpd.h>

// The calls of libcurl the station client and the publisher make, under
// their own names without "curl_".
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURLM* (*multi_init)();
    CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_socket_action)(CURLM* multi, curl_socket_t socket, int mask, int* running);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
    CURLMcode (*multi_cleanup)(CURLM* multi);
    CURL* (*easy_init)();
    void (*easy_reset)(CURL* easy);
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
    CURLHcode (*easy_header)(CURL* easy, const char* name, size_t index, unsigned int origin, int request,
                             curl_header** header);
    void (*easy_cleanup)(CURL* easy);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLU* (*url)();
    CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
    CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** content, unsigned int flags);
    void (*url_cleanup)(CURLU* url);
    void (*free)(void* pointer);
    const char* (*easy_strerror)(CURLcode code);
};

// The calls of libmicrohttpd the station endpoint makes, under their own
// names without "MHD_".
struct MicrohttpdLibrary {
    MHD_Daemon* (*start_daemon)(unsigned int flags, uint16_t port, MHD_AcceptPolicyCallback accept, void* acceptData,
                                MHD_AccessHandlerCallback handler, void* handlerData, ...);
    void (*stop_daemon)(MHD_Daemon* daemon);
    const MHD_DaemonInfo* (*get_daemon_info)(MHD_Daemon* daemon, MHD_DaemonInfoType type, ...);
    MHD_Result (*run)(MHD_Daemon* daemon);
    const MHD_ConnectionInfo* (*get_connection_info)(MHD_Connection* connection, MHD_ConnectionInfoType type, ...);
    const char* (*lookup_connection_value)(MHD_Connection* connection, MHD_ValueKind kind, const char* key);
    void (*suspend_connection)(MHD_Connection* connection);
    void (*resume_connection)(MHD_Connection* connection);
    MHD_Response* (*create_response_from_buffer)(size_t size, void* buffer, MHD_ResponseMemoryMode mode);
    MHD_Result (*add_response_header)(MHD_Response* response, const char* header, const char* content);
    MHD_Result (*queue_response)(MHD_Connection* connection, unsigned int status, MHD_Response* response);
    void (*destroy_response)(MHD_Response* response);
};

// Each library, loaded on the first call and kept; nullptr when it cannot
// be loaded, with the loader's reason in `problem` (capacity `capacity`).
const CurlLibrary* curlLibrary(char* problem, int capacity);
const MicrohttpdLibrary* microhttpdLibrary(char* problem, int capacity);
