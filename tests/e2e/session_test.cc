// Sign-in, the session and the vault commands, run as a user would against
// a real devserver.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "e2e/e2e_util.h"

namespace vault::testing {
namespace {

using nlohmann::json;

TEST(OpenMode, LoginWritesNothing) {
  Devserver s;
  ASSERT_TRUE(s.ok()) << s.startup_line();
  Device d;
  // The URL is passed with a trailing slash and echoed without it. In open mode, login leaves
  // neither tokens.json nor pins.json behind.
  ProcResult r = d.Run({"login", "--server", s.url() + "/"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, s.url() + " runs in open mode — no sign-in needed.\n");
  EXPECT_FALSE(std::filesystem::exists(d.state("tokens.json")));
  EXPECT_FALSE(std::filesystem::exists(d.state("pins.json")));
}

TEST(OpenMode, WhoamiListCreate) {
  Devserver s;
  ASSERT_TRUE(s.ok());
  Device d;
  ProcResult r = d.Run({"whoami", "--server", s.url()});
  EXPECT_EQ(r.code, 0) << r.err;
  // Field names are padded to ten columns. A device that never ran init shows both owner and
  // holder as not enrolled, and the pins and keys paths lie under the device's state directory.
  EXPECT_EQ(r.out, "server    " + s.url() +
                       "\n"
                       "owner     (not enrolled)\n"
                       "holder    (not enrolled)\n"
                       "pins      " + d.state("pins.json") + "\n"
                       "keys      " + d.state("keys.json") + "\n"
                       "token     none\n"
                       "mode      open\n");

  // No namespace yet: owner-scoped commands say how to get one.
  r = d.Run({"list", "--server", s.url()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vault: no namespace: run `vault login` and then `vault init`, or pass --owner\n");

  // Claiming over HTTP creates acme, the only namespace on this server, so the next list resolves
  // it without --owner.
  ClaimOwner(s, "acme");
  // The only namespace of the account is taken as the owner.
  r = d.Run({"list", "--server", s.url()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no vaults\n");

  r = d.Run({"create", "work", "--server", s.url()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::smatch m;
  // create prints the new id, two spaces and the name. The id is captured here to check its place
  // in the listing below.
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex("(vlt_[A-Za-z0-9_-]+)  work\n"))) << r.out;
  std::string id = m[1];
  // This is the same command through the vault router, with flags placed before the positional
  // name.
  r = d.Run({"vault", "create", "--server", s.url(), "--owner", "acme", "home"});
  ASSERT_EQ(r.code, 0) << r.err;

  for (const char* word : {"list", "vaults"}) {
    r = d.Run({word, "--server", s.url()});
    EXPECT_EQ(r.code, 0) << r.err;
    // list and vaults are the same command. The work vault, created first, is expected on the
    // first line, with home somewhere after it.
    EXPECT_EQ(r.out.rfind(id + "  work\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  home\n"), std::string::npos);
  }
  r = d.Run({"vault", "list", "--owner", "acme", "--server", s.url()});
  EXPECT_EQ(r.code, 0);

  // With two namespaces none is chosen.
  ClaimOwner(s, "beta");
  r = d.Run({"list", "--server", s.url()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no namespace"), std::string::npos);

  // VAULT_SERVER and VAULT_OWNER stand in for the flags.
  ProcOptions o = d.Options();
  o.env["VAULT_SERVER"] = s.url();
  o.env["VAULT_OWNER"] = "beta";
  r = RunVault({"list"}, o);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no vaults\n");
}

TEST(OpenMode, ArgumentChecksComeFirst) {
  Device d;
  // A closed port: these must fail before any request.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"create", "vlt_x"}, "vault: a vault cannot be named vlt_…: that prefix belongs to ids\n"},
      {{"create"}, "vault: usage: vault create NAME\n"},
      {{"create", "a", "b"}, "vault: usage: vault create NAME\n"},
      {{"list", "extra"}, "vault: unexpected argument \"extra\"\n"},
      {{"whoami", "x y"}, "vault: unexpected argument \"x y\"\n"},
      {{"login", "x"}, "vault: unexpected argument \"x\"\n"},
      {{"logout", "x"}, "vault: unexpected argument \"x\"\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Every case gets a server on loopback port 9. A case that reached the network would therefore
    // fail with an api error rather than the expected message.
    args.insert(args.end(), {"--server", "http://127.0.0.1:9"});
    ProcResult r = d.Run(args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
  // "vlt" alone is a name, not an id: it gets as far as the network.
  ProcResult r = d.Run({"create", "vlt", "--server", "http://127.0.0.1:9", "--owner", "o"});
  EXPECT_EQ(r.code, 1);
  // Network failures are reported as "vault: api:" followed by the method and path, then the
  // transport error, whose text is left unchecked.
  EXPECT_EQ(r.err.rfind("vault: api: POST /api/owners/o/vaults: ", 0), 0u) << r.err;
}

TEST(OpenMode, WhoamiAgainstUnreachableServer) {
  Device d;
  ProcResult r = d.Run({"whoami", "--server", "http://127.0.0.1:9/"});
  EXPECT_EQ(r.code, 0) << r.err;
  // whoami reports an unreachable server on its reachable line and still exits 0; the trailing
  // slash of the flag is dropped here too.
  EXPECT_EQ(r.out.rfind("server    http://127.0.0.1:9\nowner     (not enrolled)\n", 0), 0u);
  EXPECT_NE(r.out.find("\ntoken     none\nreachable no (api: GET /api/health: "),
            std::string::npos)
      << r.out;
}

TEST(Help, FlagListingShowsEnvironmentDefault) {
  Device d;
  ProcOptions o = d.Options();
  o.env["VAULT_SERVER"] = "https://vault.example";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"whoami", "-h"}, {"list", "--help"},
                                             {"create", "-help"}, {"audit", "head", "-h"},
                                             {"webhook", "list", "-h"}, {"login", "-h"}}) {
    ProcResult r = RunVault(args, o);
    EXPECT_EQ(r.code, 0) << args[0];
    EXPECT_EQ(r.out, "");
    // Help goes to standard error with exit 0, even when spelled -help with one dash. Each flag
    // listing shows the VAULT_SERVER value as the default of -server.
    EXPECT_NE(r.err.find("  -server string\n    \tvault server base URL (default "
                         "\"https://vault.example\")\n"),
              std::string::npos)
        << r.err;
  }
}

// ---- sign-in against the devserver's issuer ----

class OidcTest : public ::testing::Test {
 protected:
  // Each test gets a fresh in-memory server started with --oidc and a device-interval of 1, plus a
  // fresh device directory.
  OidcTest() : s_({"--data", ":memory:", "--oidc", "--device-interval", "1"}) {}

  // Runs `vault login`, approving the code through the verification form
  // as a person would.
  ProcResult Login(const std::string& subject) {
    ProcOptions o = d_.Options();
    // login blocks until its code is approved, so it runs in the background while this method
    // reads the prompt and approves the code.
    BackgroundProcess p({BinPath("vault"), "login", "--server", s_.url()}, o);
    std::string out, code, uri;
    // This reads at most ten lines, waiting up to 20 seconds for each, and stops as soon as the
    // code line appears.
    for (int i = 0; i < 10 && code.empty(); ++i) {
      std::string line = p.ReadLine(20);
      out += line + "\n";
      if (line.rfind("Open ", 0) == 0) uri = line.substr(5);
      // The prefixes are 5 and 20 characters long, so the substrings are exactly the URI and the
      // code that follow them.
      if (line.rfind("and enter the code: ", 0) == 0) code = line.substr(20);
    }
    EXPECT_FALSE(code.empty()) << out << p.DrainStderr();
    EXPECT_EQ(uri.rfind(s_.url(), 0), 0u) << uri;
    // The page a person opens, then the form they submit.
    auto c = HttpTo(s_.url());
    auto page = c.Get("/device");
    EXPECT_TRUE(page && page->status == 200);
    EXPECT_NE(page->body.find("<form"), std::string::npos);
    // Approval is a form post naming the user code and a subject. Later admin calls grant
    // membership by that same subject through --subs.
    auto sent = c.Post("/device",
                       httplib::Params{{"user_code", code}, {"subject", subject},
                                       {"action", "approve"}});
    EXPECT_TRUE(sent && sent->status == 200) << (sent ? sent->body : "no answer");
    ProcResult r;
    // Wait returns only what the process printed after the lines already read, so those lines are
    // put back in front.
    r.code = p.Wait(&r.out, &r.err, 60);
    r.out = out + r.out;
    return r;
  }

  json Tokens() { return json::parse(ReadFileOrDie(d_.state("tokens.json"))); }
  void ExpireLocally() {
    json t = Tokens();
    t["tokens"][s_.url()]["expiresAt"] = "2001-01-01T00:00:00Z";
    // Moves the stored expiry for this server into the past, so the device treats its access token
    // as expired without asking the server.
    WriteFileOrDie(d_.state("tokens.json"), t.dump(2) + "\n");
  }

  Devserver s_;
  Device d_;
};

TEST_F(OidcTest, DeviceFlowSignInAndSession) {
  ASSERT_TRUE(s_.ok()) << s_.startup_line();
  ProcResult r = Login("alice");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nand enter the code: "), std::string::npos);
  EXPECT_NE(r.out.find("\n\nWaiting for approval…\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Signed in to " + s_.url() +
                       ".\nThis sign-in persists until you run `vault logout`.\n"),
            std::string::npos)
      << r.out;
  json t = Tokens();
  EXPECT_EQ(t["v"], 1);
  ASSERT_TRUE(t["tokens"].contains(s_.url()));
  EXPECT_FALSE(t["tokens"][s_.url()]["refresh_token"].get<std::string>().empty());
  // The token file must be readable and writable by its owner only, with no other permission bits
  // set.
  EXPECT_EQ(std::filesystem::status(d_.state("tokens.json")).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  r = d_.Run({"whoami", "--server", s_.url()});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("token     valid\n"), std::string::npos) << r.out;

  // A member of no namespace yet.
  r = d_.Run({"list", "--server", s_.url()});
  EXPECT_EQ(r.code, 1);
  // Signing in alone gives no namespace. The admin call adds alice to acme, after which list
  // resolves that single namespace.
  ProcResult admin = s_.Admin({"owner", "add", "acme", "--subs", "alice"});
  ASSERT_EQ(admin.code, 0) << admin.err;
  r = d_.Run({"list", "--server", s_.url()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no vaults\n");
  // Another namespace's vaults are not the caller's.
  ASSERT_EQ(s_.Admin({"owner", "add", "other", "--subs", "bob"}).code, 0);
  r = d_.Run({"list", "--server", s_.url(), "--owner", "other"});
  EXPECT_EQ(r.code, 1);
  // Naming a namespace the caller does not belong to fails with a 403 from the server.
  EXPECT_NE(r.err.find("(403)"), std::string::npos) << r.err;
}

TEST_F(OidcTest, ExpiredTokenIsRefreshedBeforeTheFirstRequest) {
  ASSERT_TRUE(s_.ok());
  ASSERT_EQ(Login("alice").code, 0);
  ASSERT_EQ(s_.Admin({"owner", "add", "acme", "--subs", "alice"}).code, 0);
  std::string before = Tokens()["tokens"][s_.url()]["access_token"];
  std::string refresh = Tokens()["tokens"][s_.url()]["refresh_token"];
  // The server ends the access token; the device sees it expired.
  ASSERT_EQ(s_.Admin({"tokens", "expire", "alice"}).code, 0);
  ExpireLocally();
  ProcResult r = d_.Run({"list", "--server", s_.url()});
  EXPECT_EQ(r.code, 0) << r.err;
  json t = Tokens();
  // After the refresh, the stored access token differs, a refresh token is still kept and the
  // expiry is no longer the past one.
  EXPECT_NE(t["tokens"][s_.url()]["access_token"], before);
  EXPECT_FALSE(t["tokens"][s_.url()]["refresh_token"].get<std::string>().empty());
  EXPECT_NE(t["tokens"][s_.url()]["expiresAt"], "2001-01-01T00:00:00Z");
}

TEST_F(OidcTest, RefusedRefreshSendsNoTokenAndShowsTheExpiredHint) {
  ASSERT_TRUE(s_.ok());
  ASSERT_EQ(Login("alice").code, 0);
  ASSERT_EQ(s_.Admin({"owner", "add", "acme", "--subs", "alice"}).code, 0);
  // --include-refresh also ends the refresh token, so the refresh is refused and the command fails
  // with a 401.
  ASSERT_EQ(s_.Admin({"tokens", "expire", "alice", "--include-refresh"}).code, 0);
  ExpireLocally();
  ProcResult r = d_.Run({"list", "--server", s_.url(), "--owner", "acme"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(" (401): "), std::string::npos) << r.err;
  // The error is followed by a blank line and a hint. Taking substr from the first blank line
  // compares the hint exactly.
  EXPECT_EQ(r.err.substr(r.err.find("\n\n")),
            "\n\nYour sign-in at " + s_.url() + " expired. Run `vault login` and try again.\n");
  r = d_.Run({"whoami", "--server", s_.url()});
  EXPECT_NE(r.out.find("token     expired\n"), std::string::npos) << r.out;
}

TEST_F(OidcTest, NotSignedInHint) {
  ASSERT_TRUE(s_.ok());
  ProcResult r = d_.Run({"list", "--server", s_.url(), "--owner", "acme"});
  EXPECT_EQ(r.code, 1);
  // With no stored token at all, the hint tells the user to sign in first rather than saying the
  // sign-in expired.
  EXPECT_EQ(r.err.substr(r.err.find("\n\n")),
            "\n\nThis device is not signed in at " + s_.url() + ". Run `vault login` first.\n");
}

TEST_F(OidcTest, LogoutRevokesAtTheIssuer) {
  ASSERT_TRUE(s_.ok());
  ASSERT_EQ(Login("alice").code, 0);
  std::string refresh = Tokens()["tokens"][s_.url()]["refresh_token"];
  ProcResult r = d_.Run({"logout", "--server", s_.url()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Signed out of " + s_.url() +
                       " and revoked the session at the issuer. This device is still enrolled.\n");
  // Logout removes the entry keyed by this server URL, and tokens.json stays parseable.
  EXPECT_FALSE(Tokens()["tokens"].contains(s_.url()));
  // The issuer no longer takes the old refresh token.
  auto c = HttpTo(s_.url());
  auto disc = c.Get("/.well-known/openid-configuration");
  ASSERT_TRUE(disc && disc->status == 200);
  std::string tokenURL = json::parse(disc->body)["token_endpoint"];
  // The token endpoint comes from discovery and is turned into a path by cutting off the server
  // URL, which assumes the endpoint lies under that URL.
  std::string path = tokenURL.substr(s_.url().size());
  auto res = c.Post(path.c_str(), httplib::Params{{"grant_type", "refresh_token"},
                                                  {"refresh_token", refresh},
                                                  {"client_id", "vault-cli"}});
  ASSERT_TRUE(res);
  // A 400 from the token endpoint shows the revoked refresh token is no longer accepted.
  EXPECT_EQ(res->status, 400) << res->body;
  // A second logout has nothing to revoke.
  r = d_.Run({"logout", "--server", s_.url()});
  EXPECT_EQ(r.code, 0) << r.err;
  // With no cached tokens left, logout revokes nothing, only reports that it forgot the tokens,
  // and still exits 0.
  EXPECT_EQ(r.out, "Forgot the cached tokens for " + s_.url() + ". This device is still enrolled.\n");
}

}  // namespace
}  // namespace vault::testing
