/*
 * Opens libcurl.so.4 at run time, looks each needed function up by name into one static CurlLib
 * table, runs curl_global_init, and hands out a pointer to that table. LoadCurl wraps this so the
 * loading runs at most once per process, and every caller gets the same stored result, whether it
 * is the table or the error. The library handle is not closed here, so the looked-up pointers stay
 * usable for the rest of the process.
 */
#include "api/curl_lib.h"

#include <dlfcn.h>

#include <mutex>

namespace vault::api {

namespace {

template <class F>
bool resolve(void* handle, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(handle, name));
  // Returns whether the name was found. In the chain below, && stops at the first missing name and
  // leaves the later table slots unset.
  return *out != nullptr;
}

base::Result<const CurlLib*> load() {
  // With RTLD_NOW every symbol is bound here, so a broken library fails now and not partway
  // through a request. RTLD_LOCAL keeps its symbols out of the global namespace.
  void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    // dlerror can return null, so a fixed text is used in that case.
    const char* why = dlerror();
    return base::Error::New(std::string("cannot load libcurl: ") + (why ? why : "unknown error"));
  }
  // The table is static so the pointer returned below stays valid after load returns.
  static CurlLib lib;
  bool ok = resolve(h, "curl_global_init", &lib.global_init) &&
            resolve(h, "curl_easy_init", &lib.easy_init) &&
            resolve(h, "curl_easy_cleanup", &lib.easy_cleanup) &&
            resolve(h, "curl_easy_reset", &lib.easy_reset) &&
            resolve(h, "curl_easy_setopt", &lib.easy_setopt) &&
            resolve(h, "curl_easy_getinfo", &lib.easy_getinfo) &&
            resolve(h, "curl_easy_strerror", &lib.easy_strerror) &&
            resolve(h, "curl_multi_init", &lib.multi_init) &&
            resolve(h, "curl_multi_cleanup", &lib.multi_cleanup) &&
            resolve(h, "curl_multi_add_handle", &lib.multi_add_handle) &&
            resolve(h, "curl_multi_remove_handle", &lib.multi_remove_handle) &&
            resolve(h, "curl_multi_perform", &lib.multi_perform) &&
            resolve(h, "curl_multi_poll", &lib.multi_poll) &&
            resolve(h, "curl_multi_info_read", &lib.multi_info_read) &&
            resolve(h, "curl_multi_strerror", &lib.multi_strerror) &&
            resolve(h, "curl_slist_append", &lib.slist_append) &&
            resolve(h, "curl_slist_free_all", &lib.slist_free_all) &&
            resolve(h, "curl_url", &lib.url) &&
            resolve(h, "curl_url_cleanup", &lib.url_cleanup) &&
            resolve(h, "curl_url_set", &lib.url_set) &&
            resolve(h, "curl_url_strerror", &lib.url_strerror);
  if (!ok) return base::Error::New("cannot load libcurl: a function is missing (libcurl too old?)");
  // curl_global_init runs here only, because load itself runs at most once.
  if (CURLcode rc = lib.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return base::Error::New(std::string("cannot initialise libcurl: ") + lib.easy_strerror(rc));
  }
  return static_cast<const CurlLib*>(&lib);
}

}  // namespace

base::Result<const CurlLib*> LoadCurl() {
  static std::once_flag once;
  // This starting error is replaced inside call_once. A failed load is stored too, so later calls
  // return the same error and do not try again.
  static base::Result<const CurlLib*> loaded = base::Error::New("libcurl not loaded");
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

}  // namespace vault::api
