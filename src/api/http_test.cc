/*
 * Tests the HTTP transport against a local TestServer, and the escaping helpers with tables of
 * inputs. Each HttpTest starts its own server and Http, then checks both the returned result and
 * what the server recorded through last(), requests() or count(). The timing tests bound the
 * elapsed time well below the server's stall, so they pass only when the time limit or
 * cancellation cuts the transfer short.
 */
#include "api/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "api/test_server.h"

namespace vault::api {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// Covers the kept punctuation passing through unchanged, the separators being escaped, a two-byte
// UTF-8 letter becoming two %XX pairs, and empty input.
TEST(EscapeTest, PathSegment) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"vlt_01H-x_y", "vlt_01H-x_y"},
      {"a/b", "a%2Fb"},
      {"a?b#c%d;e,f g", "a%3Fb%23c%25d%3Be%2Cf%20g"},
      {"-_.~$&+:=@", "-_.~$&+:=@"},
      {"ü", "%C3%BC"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.want) << c.in;
}

// Characters such as $, : and @ that a path segment keeps are escaped in a query component.
TEST(EscapeTest, QueryComponent) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"rotate the key", "rotate+the+key"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
      {"-_.~", "-_.~"},
      {"$:@/?", "%24%3A%40%2F%3F"},
      {"é", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeQueryComponent(c.in), c.want) << c.in;
}

// "a" sorts before "client_id" and "scope" by byte order, which the expected string shows.
TEST(EscapeTest, FormEncodeSortsByKey) {
  EXPECT_EQ(FormEncode({{"scope", "openid offline"}, {"client_id", "cli"}, {"a", "x/y"}}),
            "a=x%2Fy&client_id=cli&scope=openid+offline");
  EXPECT_EQ(FormEncode({}), "");
}

// An empty Error converts to false, so EXPECT_FALSE means the URL was accepted. A space in the
// host, a missing scheme and a control byte are each rejected.
TEST(ParseURLTest, AcceptsAndRejects) {
  EXPECT_FALSE(ParseURL("http://127.0.0.1:8080/api/health?x=1"));
  EXPECT_FALSE(ParseURL("https://vault.example.com/api/owners/a%2Fb"));
  EXPECT_TRUE(ParseURL("http://exa mple.com/api"));
  EXPECT_TRUE(ParseURL("/api/health"));
  EXPECT_TRUE(ParseURL("http://host/\x01"));
}

// A loopback port with nothing listening on it.
int ClosedPort() {
  // Binding to port 0 lets the kernel choose a free loopback port. Closing the socket without
  // listening leaves that port unused, so a connection to it is refused.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// Checks that the caller's Content-Type is sent as given, that HeaderValue finds "X-Answer" by its
// lowercase name, and that the "Expect:" line suppressed the Expect header.
TEST(HttpTest, SendsMethodHeadersAndBody) {
  TestServer srv;
  srv.Handle([](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Answer", "42");
    res.set_content("created", "text/plain");
  });
  Http http;
  auto r = http.Do(
      base::Context::Background(), "POST", srv.url() + "/token",
      {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
      std::string("grant_type=x&code=y"));
  ASSERT_TRUE(r.ok()) << r.err().text();
  EXPECT_EQ(r->Status, 201);
  EXPECT_EQ(r->Body, "created");
  EXPECT_EQ(r->HeaderValue("x-answer"), "42");
  auto got = srv.last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/token");
  EXPECT_EQ(got.body, "grant_type=x&code=y");
  EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(got.has("Expect"));
}

// POST and PUT receive an empty body when given std::nullopt, and none of the four methods carries
// a Content-Type.
TEST(HttpTest, BodylessMethods) {
  TestServer srv;
  Http http;
  for (std::string m : {"GET", "DELETE", "POST", "PUT"}) {
    auto r = http.Do(base::Context::Background(), m, srv.url() + "/x", {}, std::nullopt);
    ASSERT_TRUE(r.ok()) << m << ": " << r.err().text();
    auto got = srv.last();
    EXPECT_EQ(got.method, m);
    EXPECT_EQ(got.body, "");
    // libcurl's default form type is never made up for an empty body.
    EXPECT_FALSE(got.has("Content-Type")) << m;
  }
}

TEST(HttpTest, RefusesLineBreaksInHeaders) {
  TestServer srv;
  Http http;
  // One value hides a CRLF and one name holds an LF. Both are rejected before any connection,
  // which count() of 0 confirms.
  for (Headers h : {Headers{{"Authorization", "Bearer t\r\nX-Evil: 1"}}, Headers{{"X\nY", "v"}}}) {
    auto r = http.Do(base::Context::Background(), "GET", srv.url() + "/x", h, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().text().find("Bearer"), std::string::npos) << r.err().text();
  }
  EXPECT_EQ(srv.count(), 0u);
}

// The same remote port on all three requests shows that one connection was kept by the easy handle
// between calls.
TEST(HttpTest, ReusesOneConnection) {
  TestServer srv;
  Http http;
  for (int i = 0; i < 3; i++) {
    auto r = http.Do(base::Context::Background(), "GET", srv.url() + "/ping", {}, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.err().text();
  }
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].remote_port, reqs[0].remote_port);
  EXPECT_EQ(reqs[2].remote_port, reqs[0].remote_port);
}

// The error must start with `Get "URL": ` and carry libcurl's connect failure as its reason.
TEST(HttpTest, ConnectionRefused) {
  Http http;
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/api/health";
  auto r = http.Do(base::Context::Background(), "GET", url, {}, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text().rfind("Get \"" + url + "\": ", 0), 0u) << r.err().text();
  EXPECT_NE(r.err().text().find("connect"), std::string::npos) << r.err().text();
}

// The server stalls for 5 seconds, so finishing under 2 seconds with "timed out" shows the 300 ms
// limit ended the request.
TEST(HttpTest, TimeLimitCoversTheWholeRequest) {
  TestServer srv;
  srv.Handle([&srv](const httplib::Request&, httplib::Response& res) {
    srv.Stall(5s);
    res.set_content("{}", "application/json");
  });
  Http http(300ms);
  auto start = std::chrono::steady_clock::now();
  auto r = http.Do(base::Context::Background(), "GET", srv.url() + "/slow", {}, std::nullopt);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_LT(took, 2s);
  EXPECT_NE(r.err().text().find("timed out"), std::string::npos) << r.err().text();
}

// Cancelled before Do, so the error wraps ErrCanceled and the server records no request.
TEST(HttpTest, CancelledContextSendsNothing) {
  TestServer srv;
  Http http;
  auto ctx = base::Context::WithCancel();
  ctx.Cancel();
  auto r = http.Do(ctx, "GET", srv.url() + "/x", {}, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::is(r.err(), base::ErrCanceled));
  EXPECT_EQ(srv.count(), 0u);
}

// "/wait" is cancelled before any headers, and "/stall" after the headers and the first 5 body
// bytes. Cancellation comes at 200 ms. The 700 ms bound leaves room for the 50 ms polls. Only the
// second case sets WhileReadingBody and drops the method and URL from the text.
TEST(HttpTest, CancelWhileWaitingAndWhileReadingBody) {
  TestServer srv;
  srv.Handle([&srv](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/wait") {
      srv.Stall(5s);
      res.set_content("{}", "application/json");
      return;
    }
    // Headers and a first piece of the body, then nothing.
    res.set_chunked_content_provider("application/json",
                                     [&srv](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) {
                                         sink.write("{\"a\":", 5);
                                         return true;
                                       }
                                       srv.Stall(5s);
                                       sink.done();
                                       return true;
                                     });
  });
  for (std::string path : {"/wait", "/stall"}) {
    Http http;
    auto ctx = base::Context::WithCancel();
    std::thread canceller([ctx] {
      std::this_thread::sleep_for(200ms);
      ctx.Cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto o = http.Exchange(ctx, "GET", srv.url() + path, {}, std::nullopt);
    auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_TRUE(o.Err) << path;
    EXPECT_TRUE(base::is(o.Err, base::ErrCanceled)) << path;
    EXPECT_LT(took, 700ms) << path;
    if (path == "/wait") {
      EXPECT_FALSE(o.WhileReadingBody);
      EXPECT_EQ(o.Err.text(), "Get \"" + srv.url() + "/wait\": context canceled");
    } else {
      EXPECT_TRUE(o.WhileReadingBody);
      EXPECT_EQ(o.Err.text(), "context canceled");
    }
  }
}

// A 40 MiB answer is cut to exactly kMaxBody bytes, and the next request on the same Http still
// succeeds on a new connection.
TEST(HttpTest, BodyIsReadOnlyUpToTheCap) {
  TestServer srv;
  const std::string big(40u << 20, 'x');
  srv.Respond(200, big, "application/octet-stream");
  Http http;
  auto r = http.Do(base::Context::Background(), "GET", srv.url() + "/big", {}, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.err().text();
  EXPECT_EQ(r->Body.size(), Http::kMaxBody);
  EXPECT_EQ(Http::kMaxBody, 33554432u);
  // The dropped connection does not stop the next request.
  srv.Respond(200, "{}");
  auto again = http.Do(base::Context::Background(), "GET", srv.url() + "/small", {}, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.err().text();
  EXPECT_EQ(again->Body, "{}");
}

}  // namespace
}  // namespace vault::api
