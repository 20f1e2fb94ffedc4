/*
 * Tests the issuer flows against a small HTTP issuer on a loopback port and, where timing matters,
 * a fake clock. TestIssuer serves discovery, device, token, revoke and raw endpoints. Each test
 * sets their answers through public fields, and every request is recorded with its form and, when
 * a FakeClock is given, the fake second it arrived. FakeClock installs itself through SetClock, so
 * PollDevice's waits only advance a counter and are logged. Poll schedules can then be checked in
 * exact seconds with no real delay.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "base/json.h"
#include "oidcauth/internal.h"
#include "oidcauth/oidcauth.h"

namespace vault::oidcauth {
namespace {

using namespace std::chrono_literals;
using base::Error;
using base::Json;

// A clock that only moves when the code under test waits.
class FakeClock {
 public:
  // Fake time starts here. elapsed() and Seen::at count seconds from this point.
  static constexpr int64_t kStart = 1'800'000'000;  // seconds since the epoch

  FakeClock() {
    // Each fake sleep is logged in whole seconds, advances the counter by the full duration and
    // then runs on_sleep_. It reports false if the context was cancelled before or during it, and
    // no real time passes.
    SetClock([this] { return now(); },
             [this](const base::Context& ctx, base::Duration d) {
               if (ctx.cancelled()) return false;
               {
                 std::lock_guard<std::mutex> lock(mu_);
                 sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
               }
               ns_ += d.count();
               if (on_sleep_) on_sleep_(ctx);
               return !ctx.cancelled();
             });
  }
  // Restores the real clock so later tests are not left with hooks that capture a destroyed
  // object.
  ~FakeClock() { SetClock(nullptr, nullptr); }

  // The counter holds base::Duration ticks since the epoch, so it converts back to a TimePoint
  // directly.
  base::TimePoint now() const { return base::TimePoint(base::Duration(ns_.load())); }
  base::TimePoint start() const { return base::TimePoint(std::chrono::seconds(kStart)); }
  // Seconds since the start.
  int64_t elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now() - start()).count();
  }
  // Moves time without logging a sleep, for checking token expiry.
  void advance(base::Duration d) { ns_ += d.count(); }
  std::vector<int64_t> sleeps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }
  // Runs inside each fake sleep after time has moved, with the poll's context. Tests use it to
  // cancel at a chosen wait.
  std::function<void(const base::Context&)> on_sleep_;

 private:
  // Atomic because the server thread reads it through elapsed() while the test thread sleeps.
  std::atomic<int64_t> ns_{kStart * 1'000'000'000};
  mutable std::mutex mu_;
  std::vector<int64_t> sleeps_;
};

// A second S256 computation, so pkceChallenge is checked against code other than itself.
std::string S256(const std::string& verifier) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(d), sizeof d),
                            base::Base64Variant::kRawURL);
}

// A small OpenID Connect issuer on a loopback port. Its answers are set
// by the test; it records every request it gets.
class TestIssuer {
 public:
  // One recorded request. at stays -1 when the issuer has no clock.
  struct Seen {
    std::string path;
    std::string body;
    std::string content_type;
    std::string accept;
    std::map<std::string, std::string> form;
    int64_t at = -1;  // seconds on the fake clock, when one is running
  };

  explicit TestIssuer(FakeClock* clock = nullptr) : clock_(clock) {
    // The regex captures any path prefix, so the default document claims url plus that prefix as
    // its issuer, matching whatever realm was asked for.
    svr_.Get(R"((.*)/\.well-known/openid-configuration)",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard<std::mutex> lock(mu_);
               record(req);
               // A set discovery_body is served verbatim with discovery_status instead of the
               // generated document.
               if (!discovery_body.empty()) {
                 res.status = discovery_status;
                 res.set_content(discovery_body, "application/json");
                 return;
               }
               Json doc = {{"issuer", issuer_claim.empty() ? url + std::string(req.matches[1])
                                                           : issuer_claim},
                           {"token_endpoint", url + "/token"}};
               if (device_endpoint) doc["device_authorization_endpoint"] = url + "/device";
               if (revocation_endpoint) doc["revocation_endpoint"] = url + "/revoke";
               res.status = discovery_status;
               res.set_content(doc.dump(), "application/json");
             });
    svr_.Post("/device", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      const Seen& s = record(req);
      // The refusal matches refused_scope anywhere in the joined scope string. It happens before
      // the challenge is stored, so the previous challenge stays.
      if (!refused_scope.empty() && s.form.count("scope") &&
          s.form.at("scope").find(refused_scope) != std::string::npos) {
        answer(res, 400, {{"error", "invalid_scope"},
                          {"error_description", refused_scope + " is not allowed"}});
        return;
      }
      // Remembered for /token. A request without PKCE stores empty strings, and later device polls
      // then fail verification.
      challenge = s.form.count("code_challenge") ? s.form.at("code_challenge") : "";
      challenge_method =
          s.form.count("code_challenge_method") ? s.form.at("code_challenge_method") : "";
      Json dc = device_answer.is_null() ? Json{{"device_code", "dev-123"},
                                               {"user_code", "WDJB-MJHT"},
                                               {"verification_uri", url + "/verify"},
                                               {"expires_in", 600},
                                               {"interval", 5}}
                                        : device_answer;
      answer(res, 200, dc);
    });
    svr_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      const Seen& s = record(req);
      if (s.form.count("grant_type") &&
          s.form.at("grant_type") == "urn:ietf:params:oauth:grant-type:device_code") {
        std::string verifier = s.form.count("code_verifier") ? s.form.at("code_verifier") : "";
        // Every device-code poll is checked against the last /device challenge before the script
        // is read, so a bad verifier never consumes a scripted step.
        if (challenge_method != "S256" || S256(verifier) != challenge) {
          answer(res, 400, {{"error", "invalid_grant"},
                            {"error_description", "PKCE verification failed"}});
          return;
        }
        std::string step = "pending";
        // With an empty script every poll is pending. Each poll consumes one entry, and any entry
        // not named below, such as "ok", returns token_answer.
        if (!poll_script.empty()) {
          step = poll_script.front();
          poll_script.pop_front();
        }
        if (step == "pending") {
          answer(res, 400, {{"error", "authorization_pending"}});
        } else if (step == "slow_down") {
          answer(res, 400, {{"error", "slow_down"}});
        } else if (step == "denied") {
          answer(res, 400, {{"error", "access_denied"},
                            {"error_description", "the person said no"}});
        } else {
          answer(res, 200, token_answer);
        }
        return;
      }
      // Other grants, such as refresh and client credentials, get token_error whenever
      // token_status is not 200.
      if (token_status != 200) {
        answer(res, token_status, token_error);
        return;
      }
      answer(res, 200, token_answer);
    });
    svr_.Post("/revoke", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      record(req);
      res.status = revoke_status;
    });
    svr_.Post("/raw", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      record(req);
      res.status = raw_status;
      res.set_content(raw_body, "application/json");
    });
    // One request per connection, so that stopping does not wait for the
    // client's idle connection to time out.
    svr_.set_keep_alive_max_count(1);
    // Binds first so url is known before the server thread starts, then spins until the server is
    // accepting, so the first request cannot race the listen.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    url = "http://127.0.0.1:" + std::to_string(port_);
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(1ms);
  }

  ~TestIssuer() {
    // Stop comes before join; listen_after_bind returns only once the server is stopped.
    svr_.stop();
    thread_.join();
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  // Filters a snapshot copied under the lock, so requests arriving meanwhile do not disturb it.
  std::vector<Seen> seen(const std::string& path) {
    std::vector<Seen> out;
    for (const auto& s : seen()) {
      if (s.path == path) out.push_back(s);
    }
    return out;
  }

  // The endpoints a successful Discover would give, for tests that skip discovery.
  Endpoints endpoints() const {
    return {url, url + "/device", url + "/token", url + "/revoke"};
  }

  // Set before the requests that use them.
  std::string url;
  std::string issuer_claim;  // empty: the issuer asked for
  bool device_endpoint = true;
  bool revocation_endpoint = true;
  int discovery_status = 200;
  std::string discovery_body;  // replaces the document when set
  std::string refused_scope;   // answered with invalid_scope
  Json device_answer;          // replaces the default device answer
  std::deque<std::string> poll_script;  // "pending", "slow_down", "denied", "ok"
  Json token_answer = {{"access_token", "at-1"},
                       {"refresh_token", "rt-1"},
                       {"token_type", "Bearer"},
                       {"expires_in", 300}};
  int token_status = 200;
  Json token_error;
  int revoke_status = 200;
  int raw_status = 200;
  std::string raw_body;
  std::string challenge;
  std::string challenge_method;

 private:
  // Called with mu_ held. The returned reference stays valid only until the next request is
  // recorded.
  const Seen& record(const httplib::Request& req) {
    Seen s;
    s.path = req.path;
    s.body = req.body;
    s.content_type = req.get_header_value("Content-Type");
    s.accept = req.get_header_value("Accept");
    // httplib's parsed parameters, from the query and from a form body alike. A repeated key keeps
    // its last value.
    for (const auto& [k, v] : req.params) s.form[k] = v;
    if (clock_) s.at = clock_->elapsed();
    seen_.push_back(std::move(s));
    return seen_.back();
  }
  static void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  FakeClock* clock_;
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// A loopback URL on which nothing listens: a port the system handed out
// and that was given back at once.
std::string ClosedURL() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Never cancelled; shared by tests that do not exercise cancellation.
const base::Context kCtx = base::Context::Background();

// ---- PKCE ----

TEST(PKCE, KnownChallenge) {
  // The example pair of RFC 7636, appendix B.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, VerifierIs43URLSafeCharacters) {
  auto a = pkce();
  auto b = pkce();
  ASSERT_TRUE(a.ok() && b.ok());
  // 32 random bytes encoded without padding give 43 characters, all from the URL-safe alphabet.
  EXPECT_EQ(a->verifier.size(), 43u);
  EXPECT_EQ(a->verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(a->challenge, S256(a->verifier));
  // Two different verifiers show they come from the random source rather than a fixed value.
  EXPECT_NE(a->verifier, b->verifier);
}

// ---- postForm and oauthError ----

TEST(PostForm, SendsSortedFormWithHeaders) {
  TestIssuer iss;
  iss.raw_body = "{\"ok\":true}";
  // The fields are out of order and need escaping. The body must come back sorted by key, with
  // space as +, & as %26 and é as its percent-encoded UTF-8 bytes.
  auto body = postForm(kCtx, iss.url + "/raw",
                       {{"zeta", "z"}, {"alpha", "a b&c"}, {"mid", "é"}});
  ASSERT_TRUE(body.ok()) << body.err().text();
  EXPECT_EQ(*body, "{\"ok\":true}");
  auto s = iss.seen("/raw");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].body, "alpha=a+b%26c&mid=%C3%A9&zeta=z");
  EXPECT_EQ(s[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(s[0].accept, "application/json");
}

TEST(PostForm, ReadsAtMostOneMebibyte) {
  TestIssuer iss;
  // 4096 bytes past the cap, yet postForm must still succeed and return exactly 1048576 bytes.
  iss.raw_body = std::string(kMaxIssuerBody + 4096, 'x');
  auto body = postForm(kCtx, iss.url + "/raw", {});
  ASSERT_TRUE(body.ok()) << body.err().text();
  EXPECT_EQ(body->size(), size_t{1048576});
}

TEST(PostForm, OAuthErrorTexts) {
  struct Case {
    int status;
    std::string body;
    std::string code, desc, text;
  } cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"token expired"})", "invalid_grant",
       "token expired", "invalid_grant: token expired"},
      {400, R"({"error":"invalid_grant"})", "invalid_grant", "", "invalid_grant"},
      {401, R"({"error":"invalid_client","error_description":""})", "invalid_client", "",
       "invalid_client"},
      {500, "<html>oops</html>", "", "", "the issuer returned 500"},
      {503, "", "", "", "the issuer returned 503"},
      {400, R"({"error":42,"error_description":"odd"})", "", "odd", ": odd"},
      {302, R"({"error":"moved"})", "moved", "", "moved"},
  };
  // Every case goes through /raw. Each non-2xx status, even a 302, becomes an oauthError. A body
  // that is not JSON or lacks members falls back to the status text, and a numeric error member
  // keeps only its description.
  TestIssuer iss;
  for (const auto& c : cases) {
    iss.raw_status = c.status;
    iss.raw_body = c.body;
    auto body = postForm(kCtx, iss.url + "/raw", {});
    ASSERT_FALSE(body.ok()) << c.body;
    EXPECT_EQ(body.err().text(), c.text) << c.body;
    const oauthError* oe = base::find<oauthError>(body.err());
    ASSERT_NE(oe, nullptr) << c.body;
    EXPECT_EQ(oe->Status, c.status);
    EXPECT_EQ(oe->Code, c.code);
    EXPECT_EQ(oe->Desc, c.desc);
  }
}

TEST(PostForm, TransportAndBuildFailuresAreNotOAuthErrors) {
  std::string closed = ClosedURL() + "/token";
  // A refused connection returns the transport's error, prefixed with Post and the quoted URL, and
  // carries no oauthError.
  auto sent = postForm(kCtx, closed, {});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(base::find<oauthError>(sent.err()), nullptr);
  EXPECT_EQ(sent.err().text().rfind("Post \"" + closed + "\": ", 0), 0u) << sent.err().text();

  // The space in the host fails parsing before any connection is tried.
  auto built = postForm(kCtx, "http://exa mple.com/token", {});
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(base::find<oauthError>(built.err()), nullptr);
  EXPECT_EQ(built.err().text().rfind("parse \"http://exa mple.com/token\": ", 0), 0u)
      << built.err().text();
}

// ---- Discover ----

TEST(Discover, TrailingSlashIgnoredEitherWay) {
  TestIssuer iss;
  // All four mixes of a trailing slash on the asked and the claimed issuer must succeed, and
  // ep.Issuer keeps the claim exactly as served.
  for (bool doc_slash : {false, true}) {
    for (bool asked_slash : {false, true}) {
      iss.issuer_claim = iss.url + "/realms/dev" + (doc_slash ? "/" : "");
      Endpoints ep;
      Error err = Discover(kCtx, iss.url + "/realms/dev" + (asked_slash ? "/" : ""), &ep);
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(ep.Issuer, iss.issuer_claim);
      EXPECT_EQ(ep.DeviceAuthorizationEndpoint, iss.url + "/device");
      EXPECT_EQ(ep.TokenEndpoint, iss.url + "/token");
      EXPECT_EQ(ep.RevocationEndpoint, iss.url + "/revoke");
    }
  }
  // The slash is trimmed before the discovery URL is built, so no request path holds a double
  // slash.
  for (const auto& s : iss.seen()) {
    EXPECT_EQ(s.path, "/realms/dev/.well-known/openid-configuration");
  }
}

TEST(Discover, OtherIssuerRefused) {
  TestIssuer iss;
  struct Case {
    std::string claim;
  } cases[] = {{iss.url + "/realms/dev"}, {iss.url + "/realms/other"}, {""}};
  // A case difference, another realm and a document with no issuer member all fail, quoting the
  // claim, which is empty in the last case.
  for (const auto& c : cases) {
    iss.issuer_claim = c.claim;
    if (c.claim.empty()) iss.discovery_body = R"({"token_endpoint":"x"})";
    Endpoints ep;
    Error err = Discover(kCtx, iss.url + "/realms/Dev", &ep);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), "oidc discovery: " + iss.url +
                              "/realms/Dev/.well-known/openid-configuration claims to be issuer \"" +
                              c.claim + "\"");
  }
}

TEST(Discover, NoDeviceEndpointStillGivesEndpoints) {
  TestIssuer iss;
  iss.device_endpoint = false;
  iss.revocation_endpoint = false;
  Endpoints ep;
  Error err = Discover(kCtx, iss.url, &ep);
  // ep is filled even though the error is ErrNoDeviceEndpoint, so the token endpoint stays usable.
  ASSERT_TRUE(base::is(err, ErrNoDeviceEndpoint));
  EXPECT_EQ(err.text(),
            "this issuer does not advertise a device authorization endpoint (on Keycloak, "
            "enable `oauth2.device.authorization.grant.enabled` on the client)");
  EXPECT_EQ(ep.Issuer, iss.url);
  EXPECT_EQ(ep.TokenEndpoint, iss.url + "/token");
  EXPECT_EQ(ep.DeviceAuthorizationEndpoint, "");
  EXPECT_EQ(ep.RevocationEndpoint, "");
}

TEST(Discover, Failures) {
  TestIssuer iss;
  const std::string doc = iss.url + "/.well-known/openid-configuration";
  Endpoints ep;

  // Discovery needs exactly 200, so a 404 and a 201 are both refused with their status.
  iss.discovery_status = 404;
  iss.discovery_body = "{}";
  EXPECT_EQ(Discover(kCtx, iss.url, &ep).text(), "oidc discovery: " + doc + " returned 404");
  iss.discovery_status = 201;
  EXPECT_EQ(Discover(kCtx, iss.url, &ep).text(), "oidc discovery: " + doc + " returned 201");

  iss.discovery_status = 200;
  // A body that is not JSON, is not an object, or has a non-string issuer fails before the issuer
  // comparison, so no "claims" message appears.
  for (const char* body : {"not json", "[1,2]", R"({"issuer":5})"}) {
    iss.discovery_body = body;
    Error err = Discover(kCtx, iss.url, &ep);
    ASSERT_TRUE(err) << body;
    EXPECT_EQ(err.text().rfind("oidc discovery: ", 0), 0u) << err.text();
    EXPECT_EQ(err.text().find("claims"), std::string::npos) << err.text();
  }

  std::string closed = ClosedURL();
  Error sent = Discover(kCtx, closed, &ep);
  EXPECT_EQ(sent.text().rfind("oidc discovery: Get \"" + closed +
                                  "/.well-known/openid-configuration\": ",
                              0),
            0u)
      << sent.text();

  // A URL that cannot be built into a request is returned as it is.
  Error built = Discover(kCtx, "http://exa mple.com", &ep);
  EXPECT_EQ(built.text().rfind("parse ", 0), 0u) << built.text();
}

// ---- StartDevice ----

TEST(StartDevice, SendsPKCEAndScopes) {
  TestIssuer iss;
  auto dc = StartDevice(kCtx, "vault-cli", {"openid", "profile", "email", "offline_access"},
                        iss.endpoints());
  ASSERT_TRUE(dc.ok()) << dc.err().text();
  EXPECT_EQ(dc->DeviceCode, "dev-123");
  EXPECT_EQ(dc->UserCode, "WDJB-MJHT");
  EXPECT_EQ(dc->VerificationURI, iss.url + "/verify");
  EXPECT_EQ(dc->ExpiresIn, 600);
  EXPECT_EQ(dc->Interval, 5);
  EXPECT_EQ(dc->verifier.size(), 43u);

  auto s = iss.seen("/device");
  ASSERT_EQ(s.size(), 1u);
  // Keys are sorted and the scopes are space-joined and encoded as +. The sent challenge must be
  // the S256 of the verifier kept in the DeviceCode.
  EXPECT_EQ(s[0].body, "client_id=vault-cli&code_challenge=" + S256(dc->verifier) +
                           "&code_challenge_method=S256&scope=openid+profile+email+offline_access");

  // With no scopes no scope member is sent, and each start draws a fresh verifier.
  auto none = StartDevice(kCtx, "vault-cli", {}, iss.endpoints());
  ASSERT_TRUE(none.ok()) << none.err().text();
  EXPECT_EQ(iss.seen("/device").back().form.count("scope"), 0u);
  EXPECT_NE(none->verifier, dc->verifier);
}

TEST(StartDevice, InvalidScopeWrapsErrScopeRefused) {
  TestIssuer iss;
  // Only requests whose scope contains offline_access are refused, so the later request from the
  // same issuer without it must succeed.
  iss.refused_scope = "offline_access";
  auto dc = StartDevice(kCtx, "cli", {"openid", "offline_access"}, iss.endpoints());
  ASSERT_FALSE(dc.ok());
  EXPECT_TRUE(base::is(dc.err(), ErrScopeRefused));
  EXPECT_EQ(dc.err().text(),
            "the issuer refused a requested scope: invalid_scope: offline_access is not allowed");

  auto ok = StartDevice(kCtx, "cli", {"openid"}, iss.endpoints());
  EXPECT_TRUE(ok.ok()) << ok.err().text();
}

TEST(StartDevice, OtherErrorsAsTheyAre) {
  TestIssuer iss;
  Endpoints ep = iss.endpoints();
  // Pointing the device endpoint at /raw gives a non-scope OAuth error, which must keep its text
  // and 401 status unwrapped.
  ep.DeviceAuthorizationEndpoint = iss.url + "/raw";
  iss.raw_status = 401;
  iss.raw_body = R"({"error":"invalid_client","error_description":"unknown client"})";
  auto dc = StartDevice(kCtx, "cli", {"openid"}, ep);
  ASSERT_FALSE(dc.ok());
  EXPECT_FALSE(base::is(dc.err(), ErrScopeRefused));
  EXPECT_EQ(dc.err().text(), "invalid_client: unknown client");
  ASSERT_NE(base::find<oauthError>(dc.err()), nullptr);
  EXPECT_EQ(base::find<oauthError>(dc.err())->Status, 401);
}

TEST(StartDevice, Answers) {
  TestIssuer iss;
  struct Case {
    Json answer;
    std::string err;        // empty: success
    int64_t interval = 0;  // expected on success
  } cases[] = {
      {{{"device_code", "d"}, {"user_code", "u"}, {"interval", 0}}, "", 5},
      {{{"device_code", "d"}, {"user_code", "u"}}, "", 5},
      {{{"device_code", "d"}, {"user_code", "u"}, {"interval", -3}}, "", 5},
      {{{"device_code", "d"}, {"user_code", "u"}, {"interval", 1}}, "", 1},
      {{{"device_code", "d"}, {"user_code", "u"}, {"interval", 7}}, "", 7},
      {{{"device_code", ""}, {"user_code", "u"}}, "the issuer returned no device code"},
      {{{"device_code", "d"}}, "the issuer returned no device code"},
      {Json::object(), "the issuer returned no device code"},
  };
  // An interval of 0, missing or negative becomes 5, while 1 and 7 are kept. An empty or missing
  // device_code, or a missing user_code, fails.
  for (const auto& c : cases) {
    iss.device_answer = c.answer;
    auto dc = StartDevice(kCtx, "cli", {}, iss.endpoints());
    if (c.err.empty()) {
      ASSERT_TRUE(dc.ok()) << c.answer.dump() << ": " << dc.err().text();
      EXPECT_EQ(dc->Interval, c.interval) << c.answer.dump();
    } else {
      ASSERT_FALSE(dc.ok()) << c.answer.dump();
      EXPECT_EQ(dc.err().text(), c.err);
    }
  }
  // An answer that does not decode is a failure too.
  iss.device_answer = {{"device_code", "d"}, {"user_code", "u"}, {"interval", "5"}};
  EXPECT_FALSE(StartDevice(kCtx, "cli", {}, iss.endpoints()).ok());
}

// ---- PollDevice ----

class PollTest : public ::testing::Test {
 protected:
  // Declared before iss so that the issuer, which reads fake times through it, is destroyed first.
  FakeClock clock;
  TestIssuer iss{&clock};

  // Overrides the device answer only when one is given. A failure is reported, but an empty
  // DeviceCode is still returned so the test goes on.
  DeviceCode Start(Json answer = nullptr) {
    if (!answer.is_null()) iss.device_answer = answer;
    auto dc = StartDevice(kCtx, "cli", {"openid"}, iss.endpoints());
    EXPECT_TRUE(dc.ok()) << dc.err().text();
    return dc.ok() ? *dc : DeviceCode{};
  }
  // The fake second at which each /token request arrived, in order.
  std::vector<int64_t> PollTimes() {
    std::vector<int64_t> out;
    for (const auto& s : iss.seen("/token")) out.push_back(s.at);
    return out;
  }
};

TEST_F(PollTest, ApprovedAfterPending) {
  DeviceCode dc = Start();
  iss.poll_script = {"pending", "pending", "ok"};
  auto t = PollDevice(kCtx, "cli", iss.endpoints(), dc);
  ASSERT_TRUE(t.ok()) << t.err().text();
  EXPECT_EQ(t->AccessToken, "at-1");
  EXPECT_EQ(t->RefreshToken, "rt-1");
  EXPECT_EQ(t->TokenType, "Bearer");
  EXPECT_EQ(t->ExpiresIn, 300);
  // The first poll comes one full interval after the start.
  EXPECT_EQ(PollTimes(), (std::vector<int64_t>{5, 10, 15}));
  // Three sleeps of the 5-second interval, one before each poll.
  EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{5, 5, 5}));

  auto polls = iss.seen("/token");
  // The poll body carries StartDevice's verifier and the percent-encoded device-code grant type,
  // with keys sorted.
  EXPECT_EQ(polls[0].body,
            "client_id=cli&code_verifier=" + dc.verifier +
                "&device_code=dev-123&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
}

TEST_F(PollTest, IntervalZeroPollsEveryFiveSeconds) {
  DeviceCode dc = Start({{"device_code", "d"}, {"user_code", "u"}, {"interval", 0}});
  iss.poll_script = {"pending", "pending", "ok"};
  // StartDevice turned interval 0 into 5, so the polls come at 5, 10 and 15.
  ASSERT_TRUE(PollDevice(kCtx, "cli", iss.endpoints(), dc).ok());
  EXPECT_EQ(PollTimes(), (std::vector<int64_t>{5, 10, 15}));
}

TEST_F(PollTest, SlowDownAddsFiveSecondsEachTime) {
  DeviceCode dc = Start();
  iss.poll_script = {"slow_down", "slow_down", "pending", "ok"};
  auto t = PollDevice(kCtx, "cli", iss.endpoints(), dc);
  ASSERT_TRUE(t.ok()) << t.err().text();
  // Waits grow to 10 and then 15 and stay at 15, so the polls come at 5, 5+10=15, 15+15=30 and
  // 30+15=45.
  EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{5, 10, 15, 15}));
  EXPECT_EQ(PollTimes(), (std::vector<int64_t>{5, 15, 30, 45}));
}

TEST_F(PollTest, ShortLivedCodeStillPolledFor300Seconds) {
  // Both lifetimes fall under the 300-second floor. The clock keeps running across iterations, so
  // times are taken relative to begin.
  for (int64_t expires_in : {0, 120}) {
    DeviceCode dc = Start({{"device_code", "d"},
                           {"user_code", "u"},
                           {"interval", 5},
                           {"expires_in", expires_in}});
    int64_t begin = clock.elapsed();
    size_t before = iss.seen("/token").size();
    iss.poll_script.clear();  // pending for ever
    auto t = PollDevice(kCtx, "cli", iss.endpoints(), dc);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.err().text(), "the device code expired before it was approved");
    auto times = PollTimes();
    // Polls at 5 through 300 make 60. The wake at 305 is past the deadline and sends nothing.
    ASSERT_EQ(times.size() - before, 60u) << expires_in;  // at 5, 10, ..., 300
    EXPECT_EQ(times.back() - begin, 300);
    EXPECT_EQ(clock.elapsed() - begin, 305);
  }
}

TEST_F(PollTest, LongerLifetimeHonoured) {
  DeviceCode dc = Start({{"device_code", "d"}, {"user_code", "u"}, {"interval", 10},
                         {"expires_in", 600}});
  // The script is empty, so every poll is pending until the 600-second lifetime ends: interval 10
  // gives 60 polls, the last at 600.
  auto t = PollDevice(kCtx, "cli", iss.endpoints(), dc);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(PollTimes().size(), 60u);  // at 10, 20, ..., 600
  EXPECT_EQ(PollTimes().back(), 600);
}

TEST_F(PollTest, OtherErrorEndsThePoll) {
  DeviceCode dc = Start();
  // access_denied on the second poll ends polling, so the scripted ok is never reached.
  iss.poll_script = {"pending", "denied", "ok"};
  auto t = PollDevice(kCtx, "cli", iss.endpoints(), dc);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.err().text(), "access_denied: the person said no");
  EXPECT_EQ(PollTimes().size(), 2u);
}

TEST_F(PollTest, WrongVerifierRefusedByIssuer) {
  DeviceCode dc = Start();
  // A verifier of the right length that does not match the stored challenge. The issuer rejects it
  // before the scripted ok.
  dc.verifier = std::string(43, 'A');
  iss.poll_script = {"ok"};
  auto t = PollDevice(kCtx, "cli", iss.endpoints(), dc);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.err().text(), "invalid_grant: PKCE verification failed");
}

TEST_F(PollTest, CancelledWhileWaiting) {
  DeviceCode dc = Start();
  base::Context ctx = base::Context::WithCancel();
  int waits = 0;
  // Cancelling during the third wait lets two polls run and stops before a third request.
  clock.on_sleep_ = [&](const base::Context& c) {
    if (++waits == 3) c.Cancel();
  };
  auto t = PollDevice(ctx, "cli", iss.endpoints(), dc);
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(base::is(t.err(), base::ErrCanceled));
  EXPECT_EQ(t.err().text(), "context canceled");
  EXPECT_EQ(PollTimes().size(), 2u);
}

TEST_F(PollTest, TokenLifetimeFromAnswer) {
  DeviceCode dc = Start();
  iss.poll_script = {"ok"};
  auto t = PollDevice(kCtx, "cli", iss.endpoints(), dc);
  ASSERT_TRUE(t.ok()) << t.err().text();
  base::TimePoint answered = clock.now();
  // No sleep follows the answer, so clock.now() is still the fake time at which the tokens were
  // decoded.
  EXPECT_EQ(t->ExpiresAt, answered + 300s);
  EXPECT_TRUE(t->Valid());
  // The test expects Valid to turn false 60 seconds before ExpiresAt: valid 239 seconds after the
  // answer, not valid at 240.
  clock.advance(239s);
  EXPECT_TRUE(t->Valid());
  clock.advance(1s);
  EXPECT_FALSE(t->Valid());
}

// With the real clock: cancellation ends the wait at once.
TEST(PollDeviceRealClock, CancelStopsTheWait) {
  TestIssuer iss;
  auto dc = StartDevice(kCtx, "cli", {}, iss.endpoints());
  ASSERT_TRUE(dc.ok());
  base::Context ctx = base::Context::WithCancel();
  // Cancels 200 ms into the first 5-second wait. The poll must return long before that wait would
  // end.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  auto began = std::chrono::steady_clock::now();
  auto t = PollDevice(ctx, "cli", iss.endpoints(), *dc);
  auto took = std::chrono::steady_clock::now() - began;
  canceller.join();
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(base::is(t.err(), base::ErrCanceled));
  EXPECT_LT(took, 4s);
  // No poll was sent, since the wait comes before the first request.
  EXPECT_TRUE(iss.seen("/token").empty());
}

// ---- decodeTokens ----

TEST(DecodeTokens, Answers) {
  FakeClock clock;
  // Without expires_in, ExpiresAt stays zero, and the token is still valid a year of fake time
  // later.
  auto no_lifetime = decodeTokens(R"({"access_token":"a","token_type":"Bearer"})");
  ASSERT_TRUE(no_lifetime.ok());
  EXPECT_TRUE(IsZeroTime(no_lifetime->ExpiresAt));
  clock.advance(std::chrono::hours(24 * 365));
  EXPECT_TRUE(no_lifetime->Valid());

  auto zero = decodeTokens(R"({"access_token":"a","expires_in":0})");
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(IsZeroTime(zero->ExpiresAt));

  auto missing = decodeTokens(R"({"refresh_token":"r"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err().text(), "the issuer returned no access token");
  // null reads as an empty object, so it fails on the missing access token rather than as bad
  // JSON.
  EXPECT_EQ(decodeTokens("null").err().text(), "the issuer returned no access token");

  EXPECT_FALSE(decodeTokens("nope").ok());
  // A lifetime sent as a string fails to decode.
  EXPECT_FALSE(decodeTokens(R"({"access_token":"a","expires_in":"300"})").ok());
}

// ---- Refresh, Revoke, ClientCredentials ----

TEST(Refresh, KeepsOldRefreshTokenWhenNoneComesBack) {
  FakeClock clock;
  TestIssuer iss;
  // No refresh_token in the answer, and a 60-second lifetime measured on the fake clock.
  iss.token_answer = {{"access_token", "at-2"}, {"expires_in", 60}};
  auto t = Refresh(kCtx, "cli", "rt-old", iss.endpoints());
  ASSERT_TRUE(t.ok()) << t.err().text();
  EXPECT_EQ(t->AccessToken, "at-2");
  EXPECT_EQ(t->RefreshToken, "rt-old");
  EXPECT_EQ(t->ExpiresAt, clock.now() + 60s);
  EXPECT_EQ(iss.seen("/token").back().body,
            "client_id=cli&grant_type=refresh_token&refresh_token=rt-old");

  iss.token_answer = {{"access_token", "at-3"}, {"refresh_token", "rt-new"}};
  t = Refresh(kCtx, "cli", "rt-old", iss.endpoints());
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->RefreshToken, "rt-new");

  // Non-device grants take token_status and token_error, so the issuer's description becomes the
  // error text.
  iss.token_status = 400;
  iss.token_error = {{"error", "invalid_grant"}, {"error_description", "refresh token revoked"}};
  t = Refresh(kCtx, "cli", "rt-old", iss.endpoints());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.err().text(), "invalid_grant: refresh token revoked");
}

TEST(Revoke, PostsTheRefreshToken) {
  TestIssuer iss;
  EXPECT_FALSE(Revoke(kCtx, "cli", "rt-1", iss.endpoints()));
  auto s = iss.seen("/revoke");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].body, "client_id=cli&token=rt-1&token_type_hint=refresh_token");

  // The revoke endpoint sends no body, so the error text falls back to the status.
  iss.revoke_status = 503;
  EXPECT_EQ(Revoke(kCtx, "cli", "rt-1", iss.endpoints()).text(), "the issuer returned 503");

  // Nothing to do: no request.
  Endpoints no_revoke = iss.endpoints();
  no_revoke.RevocationEndpoint.clear();
  EXPECT_FALSE(Revoke(kCtx, "cli", "rt-1", no_revoke));
  EXPECT_FALSE(Revoke(kCtx, "cli", "", iss.endpoints()));
  // Still 2: the calls with no endpoint or no token made no request.
  EXPECT_EQ(iss.seen("/revoke").size(), 2u);
}

TEST(ClientCredentials, NeverKeepsARefreshToken) {
  TestIssuer iss;
  // The & in the secret checks form encoding. The default token answer includes rt-1, which must
  // be dropped.
  auto t = ClientCredentials(kCtx, "svc", "s3cret&", {}, iss.endpoints());
  ASSERT_TRUE(t.ok()) << t.err().text();
  EXPECT_EQ(t->AccessToken, "at-1");
  EXPECT_EQ(t->RefreshToken, "");
  EXPECT_EQ(iss.seen("/token").back().body,
            "client_id=svc&client_secret=s3cret%26&grant_type=client_credentials");

  ASSERT_TRUE(ClientCredentials(kCtx, "svc", "x", {"vault", "read"}, iss.endpoints()).ok());
  EXPECT_EQ(iss.seen("/token").back().form["scope"], "vault read");

  iss.token_status = 401;
  iss.token_error = {{"error", "invalid_client"}};
  auto bad = ClientCredentials(kCtx, "svc", "wrong", {}, iss.endpoints());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().text(), "invalid_client");
}

// The whole sign-in against the issuer, as `vault login` drives it.
TEST(SignIn, DiscoverStartPoll) {
  FakeClock clock;
  TestIssuer iss(&clock);
  iss.poll_script = {"pending", "ok"};
  Endpoints ep;
  // Asked with a trailing slash, which Discover trims before comparing it with the claimed issuer.
  ASSERT_FALSE(Discover(kCtx, iss.url + "/", &ep));
  auto dc = StartDevice(kCtx, "cli", {"openid", "offline_access"}, ep);
  ASSERT_TRUE(dc.ok()) << dc.err().text();
  auto t = PollDevice(kCtx, "cli", ep, *dc);
  ASSERT_TRUE(t.ok()) << t.err().text();
  EXPECT_EQ(t->AccessToken, "at-1");
  // The issuer saw the challenge derived from the same verifier that the poll later sent.
  EXPECT_EQ(iss.challenge, S256(dc->verifier));
  EXPECT_EQ(iss.challenge_method, "S256");
}

}  // namespace
}  // namespace vault::oidcauth
