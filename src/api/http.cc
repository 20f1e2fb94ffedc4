/*
 * Sends HTTP requests through a libcurl loaded at run time, and builds escaped path segments,
 * query components and form bodies. Http's constructor loads the library and creates one easy
 * handle and one multi handle, which Handles owns. Each Exchange resets the easy handle and sets
 * its options. It points the body and header callbacks at a Transfer on its own stack, then drives
 * the multi handle in short polls until the transfer finishes, fails or is cancelled. Transfer,
 * the header list and the error buffer all live in Exchange's frame, so the handle's pointers to
 * them are cleared before it returns. Do is Exchange without the WhileReadingBody flag.
 */
#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "api/curl_lib.h"
#include "base/quote.h"

namespace vault::api {

namespace {

// Compares ASCII letters without regard to case, and any other byte must match exactly. So
// "Content-Type" equals "content-type", and strings of different length never match.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// Strips spaces and tabs from the front, and also CR and LF from the back, because libcurl hands
// over each header line with its line ending still attached.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// "GET" -> "Get", as failures name the operation.
std::string OpName(const std::string& method) {
  // Lowercases every capital letter after the first character and leaves the first as given, so
  // "DELETE" becomes "Delete" and "get" stays "get".
  std::string s = method;
  for (size_t i = 0; i < s.size(); i++) {
    if (i > 0 && s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
  }
  return s;
}

// State of one transfer, filled by libcurl's callbacks.
struct Transfer {
  // The body bytes received so far; OnBody keeps it at max_body bytes or fewer.
  std::string body;
  size_t max_body = Http::kMaxBody;
  // Set when OnBody dropped bytes; Exchange then accepts libcurl's write error as a success.
  bool capped = false;
  Headers headers;
  int status = 0;  // of the latest status line
  // Becomes true at the blank line that follows a status of 200 or more; Exchange uses it to set
  // HttpOutcome::WhileReadingBody.
  bool headers_done = false;
};

// Appends as much of each chunk as still fits under max_body. Returning fewer bytes than offered
// makes libcurl stop the transfer with CURLE_WRITE_ERROR. For example, with max_body 10, 8 bytes
// held and a 5-byte chunk, 2 bytes are kept, capped is set and 0 is returned.
size_t OnBody(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t len = size * n;
  size_t room = t->max_body - t->body.size();
  if (len <= room) {
    t->body.append(data, len);
    return len;
  }
  // Keep what fits and stop reading; the rest of the body stays unread.
  t->body.append(data, room);
  t->capped = true;
  return 0;
}

// Called once for each header line, including status lines and the closing blank line. It must
// return len, or libcurl aborts the transfer. Lines without a colon are dropped.
size_t OnHeader(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t len = size * n;
  std::string_view line = Trim(std::string_view(data, len));
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: headers of an interim (1xx) answer are forgotten.
    t->headers.clear();
    t->headers_done = false;
    t->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // Takes the three characters after the first space, so "HTTP/1.1 204 No Content" gives 204.
      // A non-numeric field gives 0, which keeps headers_done false at the blank line.
      t->status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    }
  } else if (line.empty()) {
    // The blank line after an interim 100 leaves headers_done false, so the next status line
    // starts the headers over.
    if (t->status >= 200) t->headers_done = true;
  } else {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      t->headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                              std::string(Trim(line.substr(colon + 1))));
    }
  }
  return len;
}

}  // namespace

// Owns the libcurl handles of one Http. easy and multi are only non-null after lib was set, which
// the destructor relies on when it calls through lib. loadErr records why loading failed.
struct Http::Handles {
  const CurlLib* lib = nullptr;
  base::Error loadErr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~Handles() {
    if (easy) lib->easy_cleanup(easy);
    if (multi) lib->multi_cleanup(multi);
  }
};

// A linear scan in received order, so when a header repeats the first value wins. A missing header
// and an empty value both give "".
std::string HttpResponse::HeaderValue(std::string_view name) const {
  for (const auto& [k, v] : Header) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

// A load failure is not reported here. It is kept in loadErr and returned, prefixed with the
// operation, by every later Exchange.
Http::Http(std::chrono::milliseconds timeout) : h_(std::make_unique<Handles>()), timeout_(timeout) {
  auto lib = LoadCurl();
  if (!lib.ok()) {
    h_->loadErr = lib.err();
    return;
  }
  h_->lib = *lib;
  h_->easy = h_->lib->easy_init();
  h_->multi = h_->lib->multi_init();
}

Http::~Http() = default;

// Passes Exchange's error through unchanged. Every HTTP status, 4xx and 5xx included, is a
// success.
base::Result<HttpResponse> Http::Do(const base::Context& ctx, const std::string& method,
                                    const std::string& url, const Headers& headers,
                                    const std::optional<std::string>& body) {
  HttpOutcome o = Exchange(ctx, method, url, headers, body);
  if (o.Err) return o.Err;
  return std::move(o.Response);
}

HttpOutcome Http::Exchange(const base::Context& ctx, const std::string& method,
                           const std::string& url, const Headers& headers,
                           const std::optional<std::string>& body) {
  HttpOutcome out;
  const std::string op = OpName(method) + " " + base::Quote(url);
  if (ctx.cancelled()) {
    out.Err = base::Error::WrapText(base::ErrCanceled, op + ": " + base::ErrCanceled.text());
    return out;
  }
  if (h_->loadErr) {
    out.Err = base::Error::Wrap(h_->loadErr, op);
    return out;
  }
  if (!h_->easy || !h_->multi) {
    out.Err = base::Error::New(op + ": cannot initialise the HTTP client");
    return out;
  }
  const CurlLib& L = *h_->lib;
  for (const auto& [k, v] : headers) {
    // A line break would smuggle in a header of its own.
    if (k.empty() || k.find_first_of(":\r\n") != std::string::npos) {
      // Only the name is quoted in the message, never the value, so a credential in a value does
      // not appear in the error.
      out.Err = base::Error::New(op + ": invalid header field name " + base::Quote(k));
      return out;
    }
    if (v.find_first_of("\r\n") != std::string::npos) {
      out.Err = base::Error::New(op + ": invalid header field value for " + base::Quote(k));
      return out;
    }
  }
  CURL* c = h_->easy;
  // Reset clears the options but keeps the connection cache.
  L.easy_reset(c);

  Transfer t;
  // Copied for each request, so a SetMaxBody call between requests applies to the next one.
  t.max_body = max_body_;
  // libcurl writes its detailed message into this buffer. Because it is stack memory,
  // CURLOPT_ERRORBUFFER is cleared again before returning.
  char errbuf[CURL_ERROR_SIZE] = {0};
  L.easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters when requests run outside the
  // main thread.
  L.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Sends the path without libcurl resolving "/../" or "/./", so escaped segments reach the server
  // exactly as built.
  L.easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  L.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  L.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // In libcurl a value of 0 means no limit at all.
  L.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  L.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  L.easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  L.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  L.easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  L.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) {
    L.easy_setopt(c, CURLOPT_CAINFO, ca);
  }
  // Proxies come from the environment as usual, but a loopback server is
  // always reached directly.
  std::string no_proxy = "localhost,127.0.0.1,::1";
  const char* env_no_proxy = std::getenv("no_proxy");
  if (!env_no_proxy || !*env_no_proxy) env_no_proxy = std::getenv("NO_PROXY");
  if (env_no_proxy && std::string_view(env_no_proxy) == "*") {
    no_proxy = "*";
  } else if (env_no_proxy && *env_no_proxy) {
    no_proxy = std::string(env_no_proxy) + "," + no_proxy;
  }
  L.easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());

  bool sends_body = body.has_value();
  if (sends_body) {
    // POSTFIELDS makes libcurl send a POST, and CUSTOMREQUEST renames the method, for example to
    // PUT. libcurl does not copy this data, so body must outlive the transfer, which it does as a
    // caller-owned reference.
    L.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    L.easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    if (method != "POST") L.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // An empty body with Content-Length: 0.
    sends_body = true;
    L.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    L.easy_setopt(c, CURLOPT_POSTFIELDS, "");
    if (method != "POST") L.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    // NOBODY makes libcurl send HEAD and not wait for a body.
    L.easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // Any other method goes out as a bodiless GET with its name replaced, for example DELETE.
    L.easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (method != "GET") L.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  struct curl_slist* list = nullptr;
  bool has_type = false;
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, "Content-Type")) has_type = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    list = L.slist_append(list, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no form type made up by
  // libcurl for a body the caller did not label.
  list = L.slist_append(list, "Expect:");
  // A header name followed only by a colon removes the Content-Type that libcurl would otherwise
  // add to a POST.
  if (sends_body && !has_type) list = L.slist_append(list, "Content-Type:");
  L.easy_setopt(c, CURLOPT_HTTPHEADER, list);

  CURLcode result = CURLE_OK;
  bool done = false;
  bool cancelled = false;
  // multi_perform advances the transfer without blocking. Completion is detected by the
  // CURLMSG_DONE message for this handle, and the result code is taken from that message.
  L.multi_add_handle(h_->multi, c);
  for (;;) {
    int running = 0;
    CURLMcode mc = L.multi_perform(h_->multi, &running);
    int left = 0;
    while (CURLMsg* m = L.multi_info_read(h_->multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == c) {
        done = true;
        result = m->data.result;
      }
    }
    if (done) break;
    // A multi error ends the loop as a failed transfer, and its text is copied into errbuf so the
    // reason below uses it.
    if (mc != CURLM_OK) {
      done = true;
      result = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", L.multi_strerror(mc));
      break;
    }
    if (ctx.cancelled()) {
      cancelled = true;
      break;
    }
    // Short waits so that cancellation is noticed quickly.
    L.multi_poll(h_->multi, nullptr, 0, 50, nullptr);
  }
  long status = 0;
  // Read before the handle is removed from the multi handle; it stays 0 when no status line
  // arrived.
  L.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Removing an unfinished transfer closes its connection.
  L.multi_remove_handle(h_->multi, c);
  // Nothing may point into this frame once it returns.
  L.easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  L.easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  L.easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  L.easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
  // Freed only after CURLOPT_HTTPHEADER was reset, so the handle never keeps a pointer to a freed
  // list.
  L.slist_free_all(list);

  // A write error counts as success only when OnBody caused it by reaching the cap; the truncated
  // body is then returned with its status.
  bool ok = !cancelled && (result == CURLE_OK || (result == CURLE_WRITE_ERROR && t.capped));
  if (!ok) {
    out.WhileReadingBody = t.headers_done;
    std::string reason;
    if (cancelled) {
      reason = base::ErrCanceled.text();
    } else if (errbuf[0] != '\0') {
      // libcurl's detailed message is preferred to the generic text for the code.
      reason = errbuf;
    } else {
      reason = L.easy_strerror(result);
    }
    // Once the final headers have arrived, the reason stands alone: "context canceled" rather than
    // `Get "URL": context canceled`.
    std::string text = out.WhileReadingBody ? reason : op + ": " + reason;
    out.Err = cancelled ? base::Error::WrapText(base::ErrCanceled, text) : base::Error::New(text);
    return out;
  }

  out.Response.Status = static_cast<int>(status);
  out.Response.Header = std::move(t.headers);
  out.Response.Body = std::move(t.body);
  return out;
}

std::shared_ptr<Http> NewHttp() { return std::make_shared<Http>(Http::kDefaultTimeout); }

// Uses libcurl's URL parser with no flags, so a URL without a scheme such as "/api/health" is
// rejected. An Error with no text means success.
base::Error ParseURL(const std::string& url) {
  auto lib = LoadCurl();
  if (!lib.ok()) return lib.err();
  const CurlLib& L = **lib;
  CURLU* u = L.url();
  if (!u) return base::Error::New("out of memory");
  CURLUcode rc = L.url_set(u, CURLUPART_URL, url.c_str(), 0);
  L.url_cleanup(u);
  if (rc != CURLUE_OK) return base::Error::New(L.url_strerror(rc));
  return base::Error();
}

namespace {

const char kHex[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void AppendEscaped(std::string* out, unsigned char c) {
  out->push_back('%');
  // High nibble first, then low nibble, so the byte 0x2F gives "%2F".
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

}  // namespace

// "/", "?", "#", "%", ";" and "," are escaped, so a value cannot add a segment, a query or a
// fragment; a space becomes %20.
std::string EscapePathSegment(std::string_view s) {
  static constexpr std::string_view kKeep = "-_.~$&+:=@";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsAlnum(c) || kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendEscaped(&out, c);
    }
  }
  return out;
}

// Escapes "+", "&" and "=" so a value cannot split a pair; a space alone becomes "+".
std::string EscapeQueryComponent(std::string_view s) {
  static constexpr std::string_view kKeep = "-_.~";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsAlnum(c) || kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      AppendEscaped(&out, c);
    }
  }
  return out;
}

// Takes the pairs by value because it sorts them. Keys are compared byte by byte, and equal keys
// keep their given order. An empty list gives "".
std::string FormEncode(std::vector<std::pair<std::string, std::string>> fields) {
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out.push_back('&');
    out += EscapeQueryComponent(k);
    out.push_back('=');
    out += EscapeQueryComponent(v);
  }
  return out;
}

}  // namespace vault::api
