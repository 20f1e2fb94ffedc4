// Sign-in with --oidc: discovery, the device flow approved through the
// verification form, PKCE, polling answers, refresh, client credentials,
// revocation, and what the API then demands of a request.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <thread>

#include "base/encoding.h"
#include "test_server.h"

namespace vault::devserver::testing {
namespace {

// Content type for every form post in these tests, shared by Form and the raw Do and Post calls
// that build their bodies by hand.
constexpr const char* kForm = "application/x-www-form-urlencoded";

// Builds the PKCE S256 challenge: the SHA-256 digest of the verifier's bytes in unpadded base64url
// (kRawURL). A 32-byte digest always encodes to 43 characters.
std::string Challenge(const std::string& verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(d), sizeof d), base::Base64Variant::kRawURL);
}

// Form-encodes pairs in the given order, joined by '&'. Keys are written as they are. In values,
// letters, digits and - _ . ~ are kept, a space becomes '+', and any other byte becomes %XX in
// upper-case hex, so "openid profile" gives "openid+profile" and ':' gives "%3A". An empty list
// gives an empty body, which the test at 215 relies on.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& kv) {
  std::string out;
  for (const auto& [k, v] : kv) {
    if (!out.empty()) out += "&";
    out += k + "=";
    // Bytes are read as unsigned char so isalnum gets a non-negative value for bytes of 0x80 and
    // above, and %02X prints exactly two digits rather than a sign-extended number.
    for (unsigned char c : v) {
      if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        // Four bytes hold '%', two hex digits and the terminator.
        char buf[4];
        snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
  }
  return out;
}

// Each test calls Start before using srv or any helper built on it. OpenModeHasNoIssuerEndpoints
// is the exception and builds its own server.
class OidcTest : public ::testing::Test {
 protected:
  // Always turns on --oidc and sets the device polling interval to 1 second, which the tests'
  // 1.1-second sleeps are sized against. Any extra flags are appended after these.
  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> flags{"--oidc", "--device-interval", "1"};
    flags.insert(flags.end(), extra.begin(), extra.end());
    srv = std::make_unique<DevServer>(flags);
  }
  // POSTs a form-encoded body, with `token` as the bearer credential when the caller gives one.
  Answer Form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& kv,
              const std::string& token = "") {
    return srv->Do("POST", path, FormEncode(kv), token, kForm);
  }
  // Starts a device authorization for the public client vault-cli, sending the challenge of the
  // fixture's verifier. The default scope includes offline_access, which is what earns a refresh
  // token (compare WithoutOfflineAccessThereIsNoRefreshToken).
  Answer StartDevice(const std::string& scope = "openid profile email offline_access") {
    return Form("/oauth/device", {{"client_id", "vault-cli"},
                                  {"code_challenge", Challenge(verifier)},
                                  {"code_challenge_method", "S256"},
                                  {"scope", scope}});
  }
  // Polls the device-code grant. The verifier is a parameter so tests can present a wrong or empty
  // one.
  Answer Poll(const std::string& device_code, const std::string& v) {
    return Form("/oauth/token", {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                 {"device_code", device_code},
                                 {"client_id", "vault-cli"},
                                 {"code_verifier", v}});
  }
  // Runs the device flow, approving at the verification form as `subject`.
  Json SignIn(const std::string& subject) {
    auto dev = StartDevice();
    // These are EXPECT rather than ASSERT because gtest's ASSERT_* can only be used in void
    // functions. A failed step is recorded, and the test carries on with whatever JSON came back.
    EXPECT_EQ(dev.status, 200) << dev.body;
    auto page = Form("/device", {{"user_code", dev.json["user_code"]}, {"subject", subject}, {"action", "approve"}});
    EXPECT_EQ(page.status, 200) << page.body;
    // This is the first poll of a freshly issued code, so it does not meet the slow_down answer
    // that a quick second poll gets.
    auto tok = Poll(dev.json["device_code"], verifier);
    EXPECT_EQ(tok.status, 200) << tok.body;
    return tok.json;
  }
  // Gets an access token for a subject straight from the admin route, skipping the device flow
  // when only the subject matters.
  std::string MintFor(const std::string& subject) {
    return srv->Admin("POST", "/admin/tokens", Json{{"subject", subject}}.dump()).json["access_token"];
  }

  std::unique_ptr<DevServer> srv;
  // Fixed PKCE verifier. StartDevice sends its challenge, and Poll must present this same string
  // to get a token.
  std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
};

// Health and discovery must report the same issuer URL as the one the server listens on. The
// discovery document builds every endpoint from that base and advertises only S256.
TEST_F(OidcTest, HealthAndDiscoveryNameTheIssuer) {
  Start();
  EXPECT_EQ(srv->startup().mode, "oidc");
  auto h = srv->Get("/api/health");
  ASSERT_EQ(h.status, 200);
  EXPECT_EQ(h.json["mode"], "oidc");
  EXPECT_EQ(h.json["issuer"], srv->url());
  EXPECT_EQ(h.json["cliClientId"], "vault-cli");
  auto d = srv->Get("/.well-known/openid-configuration");
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.json["issuer"], srv->url());
  EXPECT_EQ(d.json["device_authorization_endpoint"], srv->url() + "/oauth/device");
  EXPECT_EQ(d.json["token_endpoint"], srv->url() + "/oauth/token");
  EXPECT_EQ(d.json["revocation_endpoint"], srv->url() + "/oauth/revoke");
  EXPECT_EQ(d.json["code_challenge_methods_supported"], Json::array({"S256"}));
}

// A DevServer built with no flags, and so without --oidc, serves neither discovery nor the token
// endpoint.
TEST_F(OidcTest, OpenModeHasNoIssuerEndpoints) {
  DevServer open;
  EXPECT_EQ(open.Get("/.well-known/openid-configuration").status, 404);
  EXPECT_EQ(open.Do("POST", "/oauth/token", "grant_type=x", "", kForm).status, 404);
}

TEST_F(OidcTest, DeviceFlowApprovedThroughTheVerificationForm) {
  Start();
  auto dev = StartDevice();
  ASSERT_EQ(dev.status, 200) << dev.body;
  std::string code = dev.json["device_code"], user = dev.json["user_code"];
  EXPECT_EQ(dev.json["verification_uri"], srv->url() + "/device");
  EXPECT_EQ(dev.json["verification_uri_complete"], srv->url() + "/device?user_code=" + user);
  EXPECT_EQ(dev.json["interval"], 1);
  EXPECT_GT(dev.json["expires_in"].get<int>(), 0);

  // The first poll before approval is answered 400 authorization_pending.
  auto pending = Poll(code, verifier);
  EXPECT_EQ(pending.status, 400);
  EXPECT_EQ(pending.json["error"], "authorization_pending");
  // A second poll sent straight away falls inside the 1-second interval and is answered slow_down.
  auto fast = Poll(code, verifier);
  EXPECT_EQ(fast.json["error"], "slow_down");

  // The page a person opens: a form with the code filled in.
  auto page = srv->Get("/device?user_code=" + user);
  ASSERT_EQ(page.status, 200);
  // Matched with find because the Content-Type header may carry a charset after the media type.
  EXPECT_NE(page.header("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("<form method=\"post\" action=\"/device\">"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"user_code\" value=\"" + user + "\""), std::string::npos);
  EXPECT_NE(page.body.find("name=\"subject\""), std::string::npos);
  EXPECT_NE(page.body.find("value=\"approve\""), std::string::npos);

  // Submitted as a browser would, with the code typed in lower case.
  std::string typed = user;
  // Lower-casing the code shows that user codes match regardless of case.
  for (auto& ch : typed) ch = static_cast<char>(tolower(ch));
  auto done = Form("/device", {{"user_code", typed}, {"subject", "alice@example.com"}, {"action", "approve"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find("alice@example.com"), std::string::npos);

  // A wrong verifier and a missing one are both invalid_grant, even though the code is approved.
  auto wrong = Poll(code, "not-the-verifier-not-the-verifier-not-the-ver");
  EXPECT_EQ(wrong.json["error"], "invalid_grant");
  auto missing = Poll(code, "");
  EXPECT_EQ(missing.json["error"], "invalid_grant");

  // Sleeping 1.1 s puts this poll past the 1-second interval, so it is not answered slow_down.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto tok = Poll(code, verifier);
  ASSERT_EQ(tok.status, 200) << tok.body;
  EXPECT_FALSE(tok.json["access_token"].get<std::string>().empty());
  EXPECT_FALSE(tok.json["refresh_token"].get<std::string>().empty());
  EXPECT_EQ(tok.json["token_type"], "Bearer");
  EXPECT_GT(tok.json["expires_in"].get<int>(), 0);
  // A device code is good for one token answer only: polling it again after success gives
  // invalid_grant.
  EXPECT_EQ(Poll(code, verifier).json["error"], "invalid_grant");

  std::string at = tok.json["access_token"];
  // A fresh subject belongs to no namespace. After claiming acme it is listed, and the first audit
  // entry names the approved subject as actor.
  EXPECT_EQ(srv->Get("/api/owners", at).json, Json::parse(R"({"owners":[]})"));
  ASSERT_EQ(srv->Post("/api/owners", R"({"owner":"acme"})", at).status, 201);
  EXPECT_EQ(srv->Get("/api/owners", at).json["owners"], Json::array({"acme"}));
  auto claim = srv->Get("/api/owners/acme/audit", at).json["entries"][0];
  EXPECT_EQ(claim["actor"], "alice@example.com");
}

TEST_F(OidcTest, WithoutOfflineAccessThereIsNoRefreshToken) {
  Start();
  auto dev = StartDevice("openid profile email");
  // No "action" field is sent, yet the poll below succeeds, so the form treats a missing action as
  // approval.
  Form("/device", {{"user_code", dev.json["user_code"]}, {"subject", "carol"}});
  auto tok = Poll(dev.json["device_code"], verifier);
  ASSERT_EQ(tok.status, 200);
  EXPECT_FALSE(tok.json.contains("refresh_token"));
}

// A denied code polls as access_denied, and a code never issued gets a 404 HTML page. An empty
// subject is refused with 400, and markup sent as a user code must not come back as raw markup.
TEST_F(OidcTest, DeniedAndUnknownCodes) {
  Start();
  auto dev = StartDevice();
  auto denied = Form("/device", {{"user_code", dev.json["user_code"]}, {"action", "deny"}});
  EXPECT_EQ(denied.status, 200);
  EXPECT_EQ(Poll(dev.json["device_code"], verifier).json["error"], "access_denied");
  auto unknown = Form("/device", {{"user_code", "BBBB-CCCC"}, {"subject", "x"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.body.find("<html"), std::string::npos);
  auto dev2 = StartDevice();
  auto nosub = Form("/device", {{"user_code", dev2.json["user_code"]}, {"subject", ""}});
  EXPECT_EQ(nosub.status, 400);
  // An attempt to inject markup is shown as text.
  auto inject = Form("/device", {{"user_code", "<script>x</script>"}, {"subject", "x"}});
  EXPECT_EQ(inject.body.find("<script>"), std::string::npos);
}

// Each bad device request is paired with its expected status and error. The cases are: no
// challenge, the plain method, a too-short challenge, an unknown client (401 invalid_client) and a
// scope outside what is allowed (invalid_scope). Every answer must also carry error_description.
TEST_F(OidcTest, DeviceAuthorizationRequiresPkceAndKnownClientAndScopes) {
  Start();
  struct Case {
    std::vector<std::pair<std::string, std::string>> form;
    int status;
    std::string error;
  } cases[] = {
      {{{"client_id", "vault-cli"}}, 400, "invalid_request"},
      {{{"client_id", "vault-cli"}, {"code_challenge", Challenge(verifier)}, {"code_challenge_method", "plain"}},
       400, "invalid_request"},
      {{{"client_id", "vault-cli"}, {"code_challenge", "short"}, {"code_challenge_method", "S256"}}, 400,
       "invalid_request"},
      {{{"client_id", "someone"}, {"code_challenge", Challenge(verifier)}, {"code_challenge_method", "S256"}}, 401,
       "invalid_client"},
      {{{"client_id", "vault-cli"},
        {"code_challenge", Challenge(verifier)},
        {"code_challenge_method", "S256"},
        {"scope", "openid admin"}},
       400, "invalid_scope"},
  };
  for (const auto& c : cases) {
    auto r = Form("/oauth/device", c.form);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json["error"], c.error);
    EXPECT_TRUE(r.json.contains("error_description"));
  }
  // An unknown grant type is unsupported_grant_type, and an empty body is invalid_request.
  EXPECT_EQ(Form("/oauth/token", {{"grant_type", "password"}}).json["error"], "unsupported_grant_type");
  EXPECT_EQ(Form("/oauth/token", {}).json["error"], "invalid_request");
}

// With a 1-second code lifetime, polling after 1.1 s gives expired_token, and approving the stale
// code at the form answers 410.
TEST_F(OidcTest, AnUnapprovedCodeExpires) {
  Start({"--device-code-ttl", "1s"});
  auto dev = StartDevice();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Poll(dev.json["device_code"], verifier).json["error"], "expired_token");
  auto late = Form("/device", {{"user_code", dev.json["user_code"]}, {"subject", "x"}});
  EXPECT_EQ(late.status, 410);
}

TEST_F(OidcTest, TheApiWantsAValidTokenAndMembership) {
  Start();
  EXPECT_EQ(srv->Get("/api/health").status, 200);
  auto none = srv->Get("/api/owners");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.json["error"], "unauthorized");
  EXPECT_FALSE(none.json["message"].get<std::string>().empty());
  // A 401 without a token must carry the bare challenge "Bearer".
  EXPECT_EQ(none.header("WWW-Authenticate"), "Bearer");
  EXPECT_EQ(srv->Get("/api/owners", "forged-token").json["error"], "invalid_token");
  EXPECT_EQ(srv->Get("/api/owners/acme/vaults", "forged-token").status, 401);
  // No Authorization header and no content type still gives 401 on a member route.
  EXPECT_EQ(srv->Do("GET", "/api/owners", "", "", "").status, 401);

  // The subject that claims a namespace becomes its member. Another subject gets 403 not_a_member
  // for both reads and writes.
  std::string alice = MintFor("alice"), bob = MintFor("bob");
  ASSERT_EQ(srv->Post("/api/owners", R"({"owner":"acme"})", alice).status, 201);
  ASSERT_EQ(srv->Post("/api/owners/acme/vaults", R"({"name":"v"})", alice).status, 201);
  auto outsider = srv->Get("/api/owners/acme/vaults", bob);
  EXPECT_EQ(outsider.status, 403);
  EXPECT_EQ(outsider.json["error"], "not_a_member");
  EXPECT_EQ(srv->Post("/api/owners/acme/vaults", R"({"name":"x"})", bob).status, 403);
  // A namespace that does not exist looks the same as one of somebody else.
  EXPECT_EQ(srv->Get("/api/owners/nobody/vaults", bob).status, 403);
  // Claiming a taken name is 409 whoever asks, and it does not make bob a member.
  EXPECT_EQ(srv->Post("/api/owners", R"({"owner":"acme"})", bob).status, 409);
  EXPECT_EQ(srv->Get("/api/owners", bob).json["owners"], Json::array());

  // Adding a member to an existing namespace answers 200. ServiceAccountsUseClientCredentials gets
  // 201 when the admin route creates the namespace.
  ASSERT_EQ(srv->Admin("POST", "/admin/owners", R"({"owner":"acme","subs":["bob"]})").status, 200);
  EXPECT_EQ(srv->Get("/api/owners/acme/vaults", bob).status, 200);
  EXPECT_EQ(srv->Get("/api/owners", bob).json["owners"], Json::array({"acme"}));
}

TEST_F(OidcTest, RefreshRevocationAndExpiry) {
  Start();
  Json first = SignIn("dave");
  std::string rt = first["refresh_token"], at1 = first["access_token"];
  auto refreshed = Form("/oauth/token", {{"grant_type", "refresh_token"}, {"refresh_token", rt}, {"client_id", "vault-cli"}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  std::string at2 = refreshed.json["access_token"];
  // Each refresh mints a new access token.
  EXPECT_NE(at1, at2);
  EXPECT_EQ(srv->Get("/api/owners", at2).status, 200);
  // A refresh token only works for the client it was issued to: client "other" gets invalid_grant.
  EXPECT_EQ(Form("/oauth/token", {{"grant_type", "refresh_token"}, {"refresh_token", rt}, {"client_id", "other"}})
                .json["error"],
            "invalid_grant");

  // Expiring the subject ends its access tokens; the refresh token still works.
  auto exp = srv->Admin("POST", "/admin/tokens/expire", R"({"subject":"dave"})");
  ASSERT_EQ(exp.status, 200);
  // Two tokens expire: at1 from sign-in and at2 from the successful refresh. The refresh attempted
  // with the wrong client minted nothing.
  EXPECT_EQ(exp.json["expired"], 2);
  EXPECT_EQ(srv->Get("/api/owners", at2).json["error"], "token_expired");
  // Expiring access tokens leaves the refresh token usable, so a new access token can still be
  // had.
  auto again = Form("/oauth/token", {{"grant_type", "refresh_token"}, {"refresh_token", rt}, {"client_id", "vault-cli"}});
  ASSERT_EQ(again.status, 200);
  std::string at3 = again.json["access_token"];
  EXPECT_EQ(srv->Get("/api/owners", at3).status, 200);

  // Revoking the refresh token ends the sign-in and what it produced.
  EXPECT_EQ(Form("/oauth/revoke", {{"token", rt}, {"token_type_hint", "refresh_token"}, {"client_id", "vault-cli"}})
                .status,
            200);
  // Revoking the refresh token also ends at3, which was minted from it, and that token now reports
  // token_revoked.
  EXPECT_EQ(srv->Get("/api/owners", at3).json["error"], "token_revoked");
  EXPECT_EQ(Form("/oauth/token", {{"grant_type", "refresh_token"}, {"refresh_token", rt}, {"client_id", "vault-cli"}})
                .json["error"],
            "invalid_grant");
  // Revoking a token the server never issued still answers 200.
  EXPECT_EQ(Form("/oauth/revoke", {{"token", "unknown"}}).status, 200);

  Json other = SignIn("erin");
  // With includeRefresh, expiring a subject also kills its refresh tokens.
  ASSERT_EQ(srv->Admin("POST", "/admin/tokens/expire", R"({"subject":"erin","includeRefresh":true})").status, 200);
  EXPECT_EQ(Form("/oauth/token", {{"grant_type", "refresh_token"},
                                  {"refresh_token", other["refresh_token"]},
                                  {"client_id", "vault-cli"}})
                .json["error"],
            "invalid_grant");
}

// Access tokens minted under a 1-second lifetime report token_expired after 1.1 s.
TEST_F(OidcTest, AccessTokensRunOut) {
  Start({"--access-token-ttl", "1s"});
  std::string at = MintFor("frank");
  EXPECT_EQ(srv->Get("/api/owners", at).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(srv->Get("/api/owners", at).json["error"], "token_expired");
}

TEST_F(OidcTest, ServiceAccountsUseClientCredentials) {
  Start();
  auto sa = srv->Admin("POST", "/admin/service-accounts", R"({"clientId":"ci-runner","subject":"svc:ci"})");
  ASSERT_EQ(sa.status, 201) << sa.body;
  std::string secret = sa.json["clientSecret"];
  EXPECT_EQ(sa.json["subject"], "svc:ci");
  // A second service account with the same clientId is 409, even without a subject.
  EXPECT_EQ(srv->Admin("POST", "/admin/service-accounts", R"({"clientId":"ci-runner"})").status, 409);

  auto tok = Form("/oauth/token", {{"grant_type", "client_credentials"}, {"client_id", "ci-runner"}, {"client_secret", secret}});
  ASSERT_EQ(tok.status, 200) << tok.body;
  // The client_credentials grant never returns a refresh token.
  EXPECT_FALSE(tok.json.contains("refresh_token"));
  std::string at = tok.json["access_token"];
  ASSERT_EQ(srv->Admin("POST", "/admin/owners", R"({"owner":"acme","subs":["svc:ci"]})").status, 201);
  EXPECT_EQ(srv->Get("/api/owners", at).json["owners"], Json::array({"acme"}));

  // HTTP Basic works as well.
  auto c = srv->Client();
  httplib::Headers h{{"Authorization", "Basic " + base::Base64Encode("ci-runner:" + secret)}};
  // The raw client sends no client_id in the body, so the credentials come from the Basic header
  // alone.
  auto basic = ToAnswer(c->Post("/oauth/token", h, "grant_type=client_credentials", kForm));
  EXPECT_EQ(basic.status, 200) << basic.body;

  // A wrong secret and an unknown client are both answered 401.
  auto wrong = Form("/oauth/token", {{"grant_type", "client_credentials"}, {"client_id", "ci-runner"}, {"client_secret", "nope"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.json["error"], "invalid_client");
  EXPECT_EQ(Form("/oauth/token", {{"grant_type", "client_credentials"}, {"client_id", "ghost"}, {"client_secret", secret}})
                .status,
            401);
}

}  // namespace
}  // namespace vault::devserver::testing
