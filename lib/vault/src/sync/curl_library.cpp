/*
 * Loads libcurl at run time by its soname and fills a CurlLibrary table with its function
 * pointers. The work runs once per process under std::call_once, and both the table and any
 * failure text are kept in statics, so every later call returns the same table or the same error.
 */
#include "sync/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace vl::sync {
namespace {

// The soname of libcurl's ABI since 7.16, the one the headers describe.
constexpr const char* kSoname = "libcurl.so.4";

template <class Fn>
bool bind(void* so, const char* name, Fn& fn) {
    // The void pointer from dlsym is cast to the exact pointer type of the field; a missing symbol
    // gives null and false.
    fn = reinterpret_cast<Fn>(dlsym(so, name));
    return fn != nullptr;
}

}  // namespace

Result<const CurlLibrary*> curlLibrary() {
    // These statics live for the whole process, so the returned pointer stays valid; concurrent
    // first callers wait inside call_once.
    static CurlLibrary lib{};
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        // Never closed: libcurl keeps threads and global state to the end.
        void* so = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
        if (so == nullptr) {
            const char* why = dlerror();
            failure = std::string("cannot open libcurl: ") + (why ? why : kSoname);
            return;
        }
        // Holds the first function not found; need skips every later lookup once it is set, so the
        // error names the first gap in this list's order.
        const char* missing = nullptr;
        auto need = [&](const char* name, auto& fn) {
            if (missing == nullptr && !bind(so, name, fn)) missing = name;
        };
        need("curl_global_init_mem", lib.global_init_mem);
        need("curl_easy_init", lib.easy_init);
        need("curl_easy_cleanup", lib.easy_cleanup);
        need("curl_easy_reset", lib.easy_reset);
        need("curl_easy_setopt", lib.easy_setopt);
        need("curl_easy_getinfo", lib.easy_getinfo);
        need("curl_easy_strerror", lib.easy_strerror);
        need("curl_multi_init", lib.multi_init);
        need("curl_multi_cleanup", lib.multi_cleanup);
        need("curl_multi_add_handle", lib.multi_add_handle);
        need("curl_multi_remove_handle", lib.multi_remove_handle);
        need("curl_multi_perform", lib.multi_perform);
        need("curl_multi_poll", lib.multi_poll);
        need("curl_multi_info_read", lib.multi_info_read);
        need("curl_share_init", lib.share_init);
        need("curl_share_cleanup", lib.share_cleanup);
        need("curl_share_setopt", lib.share_setopt);
        need("curl_slist_append", lib.slist_append);
        need("curl_slist_free_all", lib.slist_free_all);
        need("curl_url", lib.url);
        need("curl_url_cleanup", lib.url_cleanup);
        need("curl_url_set", lib.url_set);
        need("curl_url_get", lib.url_get);
        need("curl_url_strerror", lib.url_strerror);
        need("curl_free", lib.free);
        if (missing != nullptr) failure = std::string("libcurl is too old: it lacks ") + missing;
    });
    // An empty failure means every symbol was bound; on any failure the partly filled table is
    // never handed out.
    if (!failure.empty()) return err(failure);
    return &lib;
}

}  // namespace vl::sync
