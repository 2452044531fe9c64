// Loading the stations' HTTP libraries by name, at their first use.
#include "platform/network_libraries.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

// Opens libcurl and libmicrohttpd at run time and hands out tables of function pointers into them.
// Both loaders take the same path: open the shared object, look up each function by name through
// find(), and return the table only when the whole set was found; otherwise say() puts a Dutch
// message in the caller's buffer and the result is nullptr. Table and Loaded state are function
// statics, so calls after a success return the same pointer without a new lookup. Nothing here
// closes a handle, which keeps the pointers valid.
struct Loaded {
    void* handle;
    bool whole;  // every call was found
};

// `name`'s function `symbol` into `slot`; false when it is not there.
template <typename Call>
bool find(void* handle, const char* symbol, Call& slot) {
    void* found = dlsym(handle, symbol);
    // The target type comes from the slot, so the compiler cannot check that `symbol` really has
    // that signature: name and field must be paired by hand.
    slot = reinterpret_cast<Call>(found);
    return found != nullptr;
}

void say(char* problem, int capacity, const char* library, const char* why) {
    // A message longer than `capacity` is cut off, still NUL-terminated.
    std::snprintf(problem, static_cast<size_t>(capacity), "%s kan niet geladen worden: %s", library,
                  why ? why : "onbekende fout");
}

}  // namespace

const CurlLibrary* curlLibrary(char* problem, int capacity) {
    static CurlLibrary curl;
    static Loaded loaded = {nullptr, false};
    if (loaded.whole) return &curl;
    // A failed dlopen() leaves the handle null, so the next call tries again; RTLD_NOW makes
    // unresolved symbols fail here instead of at a later call.
    if (!loaded.handle) loaded.handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!loaded.handle) {
        say(problem, capacity, "libcurl", dlerror());
        return nullptr;
    }
    void* h = loaded.handle;
    // The && chain stops at the first missing name: without curl_easy_header, easy_cleanup and the
    // fields after it stay null, so the table must not be handed out. The handle is kept, and a
    // later call repeats only the lookups.
    loaded.whole = find(h, "curl_global_init", curl.global_init) && find(h, "curl_multi_init", curl.multi_init) &&
                   find(h, "curl_multi_setopt", curl.multi_setopt) &&
                   find(h, "curl_multi_add_handle", curl.multi_add_handle) &&
                   find(h, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                   find(h, "curl_multi_socket_action", curl.multi_socket_action) &&
                   find(h, "curl_multi_info_read", curl.multi_info_read) &&
                   find(h, "curl_multi_cleanup", curl.multi_cleanup) && find(h, "curl_easy_init", curl.easy_init) &&
                   find(h, "curl_easy_reset", curl.easy_reset) && find(h, "curl_easy_setopt", curl.easy_setopt) &&
                   find(h, "curl_easy_getinfo", curl.easy_getinfo) && find(h, "curl_easy_header", curl.easy_header) &&
                   find(h, "curl_easy_cleanup", curl.easy_cleanup) &&
                   find(h, "curl_slist_append", curl.slist_append) &&
                   find(h, "curl_slist_free_all", curl.slist_free_all) && find(h, "curl_url", curl.url) &&
                   find(h, "curl_url_set", curl.url_set) && find(h, "curl_url_get", curl.url_get) &&
                   find(h, "curl_url_cleanup", curl.url_cleanup) && find(h, "curl_free", curl.free) &&
                   find(h, "curl_easy_strerror", curl.easy_strerror);
    if (!loaded.whole) {
        say(problem, capacity, "libcurl", "een functie ontbreekt (te oude versie)");
        return nullptr;
    }
    return &curl;
}

const MicrohttpdLibrary* microhttpdLibrary(char* problem, int capacity) {
    static MicrohttpdLibrary mhd;
    static Loaded loaded = {nullptr, false};
    if (loaded.whole) return &mhd;
    if (!loaded.handle) loaded.handle = dlopen("libmicrohttpd.so.12", RTLD_NOW | RTLD_LOCAL);
    if (!loaded.handle) {
        say(problem, capacity, "libmicrohttpd", dlerror());
        return nullptr;
    }
    void* h = loaded.handle;
    // A function added to MicrohttpdLibrary needs its find() here too, or its pointer stays null
    // while `whole` is true.
    loaded.whole = find(h, "MHD_start_daemon", mhd.start_daemon) && find(h, "MHD_stop_daemon", mhd.stop_daemon) &&
                   find(h, "MHD_get_daemon_info", mhd.get_daemon_info) && find(h, "MHD_run", mhd.run) &&
                   find(h, "MHD_get_connection_info", mhd.get_connection_info) &&
                   find(h, "MHD_lookup_connection_value", mhd.lookup_connection_value) &&
                   find(h, "MHD_suspend_connection", mhd.suspend_connection) &&
                   find(h, "MHD_resume_connection", mhd.resume_connection) &&
                   find(h, "MHD_create_response_from_buffer", mhd.create_response_from_buffer) &&
                   find(h, "MHD_add_response_header", mhd.add_response_header) &&
                   find(h, "MHD_queue_response", mhd.queue_response) &&
                   find(h, "MHD_destroy_response", mhd.destroy_response);
    if (!loaded.whole) {
        say(problem, capacity, "libmicrohttpd", "een functie ontbreekt (te oude versie)");
        return nullptr;
    }
    return &mhd;
}
