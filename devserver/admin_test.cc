// Administration over the admin routes and as subcommands of the binary
// that talk to a running server.
#include <gtest/gtest.h>

#include "test_server.h"

namespace vault::devserver::testing {
namespace {

using vault::testing::ProcResult;
using vault::testing::RunProcess;

// The env entries are cleared so that the caller's environment cannot supply a token or URL. With
// with_token false, a test can pass its own --admin-token inside args.
ProcResult RunAdmin(const DevServer& srv, std::vector<std::string> args, bool with_token = true) {
  std::vector<std::string> argv{BinPath("vault-devserver")};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--server");
  argv.push_back(srv.url());
  if (with_token) {
    argv.push_back("--admin-token");
    argv.push_back(srv.admin_token());
  }
  vault::testing::ProcOptions o;
  o.env["VAULT_DEVSERVER_ADMIN_TOKEN"] = std::nullopt;
  o.env["VAULT_DEVSERVER_URL"] = std::nullopt;
  o.timeout_seconds = 30;
  return RunProcess(argv, o);
}

TEST(AdminRoutes, NeedTheAdminToken) {
  DevServer srv({"--admin-token", "s3cret-admin"});
  // With no token the answer is "unauthorized", and with a wrong one "invalid_token".
  EXPECT_EQ(srv.Do("GET", "/admin/owners").json["error"], "unauthorized");
  EXPECT_EQ(srv.Do("GET", "/admin/owners", "", "wrong").json["error"], "invalid_token");
  EXPECT_EQ(srv.Do("GET", "/admin/owners", "", "s3cret-admin").status, 200);
  auto c = srv.Client();
  // The admin token is also taken from an X-Admin-Token header.
  auto viaHeader = ToAnswer(c->Get("/admin/owners", {{"X-Admin-Token", "s3cret-admin"}}));
  EXPECT_EQ(viaHeader.status, 200);
  // A sign-in token is not an admin token, and the admin token is not a
  // sign-in token.
  DevServer oidc({"--oidc", "--admin-token", "adm-2"});
  std::string at = oidc.Admin("POST", "/admin/tokens", R"({"subject":"root"})").json["access_token"];
  // An access token minted for a subject is refused on an admin route, and the admin token is
  // refused as a sign-in token on /api.
  EXPECT_EQ(oidc.Do("GET", "/admin/owners", "", at).status, 401);
  EXPECT_EQ(oidc.Get("/api/owners", "adm-2").status, 401);
}

TEST(AdminRoutes, IssuerOperationsNeedOidcMode) {
  DevServer srv;
  // Without --oidc, issuer routes answer 409 even with a valid admin token.
  auto r = srv.Admin("POST", "/admin/device/approve", R"({"userCode":"BBBB-CCCC","subject":"a"})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json["error"], "oidc_disabled");
  EXPECT_EQ(srv.Admin("POST", "/admin/service-accounts", R"({"clientId":"x"})").status, 409);
}

TEST(AdminCommands, OwnerAddAndList) {
  DevServer srv({"--oidc", "--no-claims"});
  // The comma-separated, space-padded list is split and trimmed into two members.
  auto r = RunAdmin(srv, {"owner", "add", "acme", "--subs", "alice, bob"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "created the namespace acme; members: alice, bob\n");
  r = RunAdmin(srv, {"owner", "add", "acme", "--subs=carol"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "updated the namespace acme; members: alice, bob, carol\n");
  r = RunAdmin(srv, {"owner", "list"});
  EXPECT_EQ(r.out, "acme  alice, bob, carol\n");
  std::string at = srv.Admin("POST", "/admin/tokens", R"({"subject":"carol"})").json["access_token"];
  EXPECT_EQ(srv.Get("/api/owners", at).json["owners"], Json::array({"acme"}));
  auto audit = srv.Get("/api/owners/acme/audit", at).json["entries"];
  // Four entries: the namespace claim and one member.added each for alice, bob and carol. The
  // entry at index 3 is carol's, with "admin" as the actor.
  ASSERT_EQ(audit.size(), 4u);
  EXPECT_EQ(audit[3]["event"], "member.added");
  EXPECT_EQ(audit[3]["actor"], "admin");
  EXPECT_EQ(audit[3]["subject"], "carol");

  // Route validation errors exit 1, not 2, because they arrive as a failed request.
  r = RunAdmin(srv, {"owner", "add", "Bad Name", "--subs", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("vault-devserver: invalid_owner (400): "), std::string::npos) << r.err;
}

TEST(AdminCommands, ApproveADeviceCode) {
  DevServer srv({"--oidc", "--device-interval", "1"});
  std::string verifier(43, 'v');
  // S256 of 43 'v' characters, base64url.
  auto dev = srv.Do("POST", "/oauth/device",
                    "client_id=vault-cli&code_challenge_method=S256&code_challenge=" +
                        std::string("7w_YNF9DSfIdPf_pRjSq646_kPr-2-o9NAl16JGghdM"),
                    "", "application/x-www-form-urlencoded");
  ASSERT_EQ(dev.status, 200) << dev.body;
  // The user code from the device request is approved through the subcommand, and the token
  // exchange that follows succeeds with the matching verifier.
  auto r = RunAdmin(srv, {"device", "approve", dev.json["user_code"], "--sub", "alice"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "approved " + dev.json["user_code"].get<std::string>() + " as alice\n");
  auto tok = srv.Do("POST", "/oauth/token",
                    "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=vault-cli&device_code=" +
                        dev.json["device_code"].get<std::string>() + "&code_verifier=" + verifier,
                    "", "application/x-www-form-urlencoded");
  EXPECT_EQ(tok.status, 200) << tok.body;
  // An unknown user code comes back from the issuer as 404 unknown_user_code.
  r = RunAdmin(srv, {"device", "approve", "BBBB-CCCC", "--sub", "alice"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("unknown_user_code (404)"), std::string::npos) << r.err;
}

TEST(AdminCommands, ServiceAccountsAndTokenExpiry) {
  DevServer srv({"--oidc"});
  auto r = RunAdmin(srv, {"service-account", "add", "ci-bot", "--sub", "svc:ci", "--secret", "0123456789abcdef-secret"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "client id      ci-bot\nclient secret  0123456789abcdef-secret\nsubject        svc:ci\n");
  auto tok = srv.Do("POST", "/oauth/token",
                    "grant_type=client_credentials&client_id=ci-bot&client_secret=0123456789abcdef-secret", "",
                    "application/x-www-form-urlencoded");
  ASSERT_EQ(tok.status, 200) << tok.body;
  std::string at = tok.json["access_token"];
  EXPECT_EQ(srv.Get("/api/owners", at).status, 200);
  // Exactly the one client-credentials token is expired, and that token is then refused as
  // token_expired.
  r = RunAdmin(srv, {"tokens", "expire", "svc:ci"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "expired 1 token(s) of svc:ci\n");
  EXPECT_EQ(srv.Get("/api/owners", at).json["error"], "token_expired");
  // A generated secret is printed once.
  r = RunAdmin(srv, {"service-account", "add", "other"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("client secret  "), std::string::npos);
  EXPECT_NE(r.out.find("subject        other\n"), std::string::npos);
}

TEST(AdminCommands, TokenFromTheEnvironmentAndFailures) {
  DevServer srv;
  std::vector<std::string> argv{BinPath("vault-devserver"), "owner", "list", "--server", srv.url()};
  vault::testing::ProcOptions o;
  // Only the token comes from the environment here; the server URL is still given as a flag.
  o.env["VAULT_DEVSERVER_ADMIN_TOKEN"] = srv.admin_token();
  auto r = RunProcess(argv, o);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no namespaces\n");

  r = RunAdmin(srv, {"owner", "list"}, /*with_token=*/false);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("pass --admin-token or set VAULT_DEVSERVER_ADMIN_TOKEN"), std::string::npos);
  r = RunAdmin(srv, {"owner", "list", "--admin-token", "wrong"}, false);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("invalid_token (401)"), std::string::npos) << r.err;

  // Each case is a usage error exiting 2: a missing name, an unknown verb, an approval without
  // --sub, an expiry without a subject, and an unknown flag. The --server and --admin-token that
  // RunAdmin appends are consumed by the parser and never count as unknown flags.
  for (auto args : std::vector<std::vector<std::string>>{
           {"owner", "add"}, {"owner", "frobnicate"}, {"device", "approve", "X"}, {"tokens", "expire"},
           {"owner", "add", "x", "--color", "red"}}) {
    r = RunAdmin(srv, args);
    EXPECT_EQ(r.code, 2) << args[1];
  }
  // A connection failure exits 1 and names the method and the full URL.
  r = RunProcess({BinPath("vault-devserver"), "owner", "list", "--server", "http://127.0.0.1:9", "--admin-token", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("vault-devserver: GET http://127.0.0.1:9/admin/owners: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vault::devserver::testing
