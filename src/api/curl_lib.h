// libcurl, loaded on first use.
//
// Most commands never touch the network before they exit (usage, version,
// argument errors), and libcurl with its TLS, HTTP/2 and authentication
// libraries is most of what the dynamic loader would otherwise have to map
// and relocate at every start. So the library is opened with dlopen when
// the first request is made, and called through this table.
#ifndef VAULT_API_CURL_LIB_H_
#define VAULT_API_CURL_LIB_H_

#include <curl/curl.h>

#include "base/error.h"

namespace vault::api {

struct CurlLib {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  struct curl_slist* (*slist_append)(struct curl_slist*, const char*);
  void (*slist_free_all)(struct curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*url_strerror)(CURLUcode);
};

// The loaded library, initialised once (curl_global_init included), or the
// reason it could not be loaded.
base::Result<const CurlLib*> LoadCurl();

}  // namespace vault::api

#endif  // VAULT_API_CURL_LIB_H_
