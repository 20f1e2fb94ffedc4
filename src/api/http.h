// Http: the HTTP(S) transport shared by the API client and sign-in.
//
// One Http keeps one libcurl handle, so consecutive requests of a command
// reuse the connection to a server. Every request has an overall time limit
// (connection, headers and body together), stops promptly when its context
// is cancelled, sends no cookies, follows no redirects and is never retried.
// Response bodies are read up to a cap; the rest is left unread and the
// connection is dropped.
//
// The trust store is the system's unless SSL_CERT_FILE names a CA bundle.
#ifndef VAULT_API_HTTP_H_
#define VAULT_API_HTTP_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vault::api {

// Header name and value pairs, in the order they are sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int Status = 0;
  // Headers of the final answer, names as the server wrote them.
  Headers Header;
  std::string Body;

  // The first value of header `name` (any letter case), or "".
  std::string HeaderValue(std::string_view name) const;
};

// The outcome of one exchange, for callers that tell a failure to send
// from a failure to read the body.
struct HttpOutcome {
  HttpResponse Response;
  base::Error Err;
  // True when Err happened after the status and headers had arrived.
  bool WhileReadingBody = false;
};

class Http {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
  static constexpr size_t kMaxBody = size_t{32} << 20;  // 33,554,432 bytes

  explicit Http(std::chrono::milliseconds timeout = kDefaultTimeout);
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // The overall limit of one request.
  void SetTimeout(std::chrono::milliseconds t) { timeout_ = t; }
  // The most bytes of an answer's body that are read (kMaxBody unless set).
  void SetMaxBody(size_t n) { max_body_ = n; }
  std::chrono::milliseconds timeout() const { return timeout_; }

  // Sends one request and reads its answer. Headers are sent as given;
  // when `body` is absent no body is sent (POST, PUT and PATCH then carry
  // an empty one). Every status counts as success here. Failures read like
  // `Post "URL": <reason>`; a cancelled request wraps base::ErrCanceled.
  base::Result<HttpResponse> Do(const base::Context& ctx, const std::string& method,
                                const std::string& url, const Headers& headers,
                                const std::optional<std::string>& body);

  // As Do, and says whether a failure happened while reading the body
  // (its error is then only the reason, without the method and URL).
  HttpOutcome Exchange(const base::Context& ctx, const std::string& method, const std::string& url,
                       const Headers& headers, const std::optional<std::string>& body);

 private:
  struct Handles;
  std::unique_ptr<Handles> h_;
  std::chrono::milliseconds timeout_;
  size_t max_body_ = kMaxBody;
};

// A transport with the standard 30-second limit.
std::shared_ptr<Http> NewHttp();

// Success when `url` parses as an absolute URL; otherwise the reason.
base::Error ParseURL(const std::string& url);

// Percent-encoding of one path segment: ASCII letters, digits and
// - _ . ~ $ & + : = @ are kept, every other byte becomes %XX (uppercase).
std::string EscapePathSegment(std::string_view s);
// Percent-encoding of a query component: ASCII letters, digits and - _ . ~
// are kept, a space becomes "+", every other byte %XX.
std::string EscapeQueryComponent(std::string_view s);
// application/x-www-form-urlencoded: the pairs sorted by key (stable),
// key and value encoded as query components, joined by "=" and "&".
std::string FormEncode(std::vector<std::pair<std::string, std::string>> fields);

}  // namespace vault::api

#endif  // VAULT_API_HTTP_H_
