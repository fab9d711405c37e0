// libcurl, opened the first time the sync client needs it rather than when
// the program starts. With the libraries it brings (TLS, HTTP/2, Kerberos,
// LDAP, SSH) it is most of a `vl` command's start-up, and most commands
// never sync.
#pragma once

#include <curl/curl.h>

#include "vault/result.h"

namespace vl::sync {

// The functions the client calls, named as libcurl's without "curl_".
struct CurlLibrary {
    decltype(&::curl_global_init_mem) global_init_mem;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_cleanup) share_cleanup;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_strerror) url_strerror;
    decltype(&::curl_free) free;
};

// Opens libcurl once per process (later calls give the same answer):
// "cannot open libcurl: ..." when it is missing, "libcurl is too old: it
// lacks curl_NAME" when a function is.
Result<const CurlLibrary*> curlLibrary();

}  // namespace vl::sync
