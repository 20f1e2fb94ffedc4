// The server's pure helpers: flags, durations, path segments, names,
// event patterns, sink URLs, JSON writing and the audit hash.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "audit.h"
#include "http_util.h"
#include "options.h"
#include "util.h"
#include "webhooks.h"

namespace vault::devserver {
namespace {

TEST(Durations, Parse) {
  struct Case {
    const char* text;
    bool ok;
    int64_t ms;
  } cases[] = {{"0", true, 0},     {"250ms", true, 250},    {"2s", true, 2000},   {"5m", true, 300000},
               {"1h30m", true, 5400000}, {"", false, 0}, {"5", false, 0},     {"s", false, 0},
               {"1.5s", false, 0}, {"-1s", false, 0},      {"3d", false, 0}};
  for (const auto& c : cases) {
    int64_t ms = -1;
    EXPECT_EQ(ParseDurationMs(c.text, &ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

TEST(Segments, SplitAndDecode) {
  auto s = SplitTarget("/api/owners/a%2Fb/vaults?x=%2F");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (std::vector<std::string>{"api", "owners", "a/b", "vaults"}));
  EXPECT_EQ(*SplitTarget("/"), std::vector<std::string>{""});
  EXPECT_EQ(*SplitTarget("/a//b/"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(SplitTarget("/a/%zz"), std::nullopt);
  EXPECT_EQ(SplitTarget("/a/%4"), std::nullopt);
  EXPECT_EQ(SplitTarget("a/b"), std::nullopt);
  EXPECT_EQ(*DecodeSegment("%00x"), std::string("\0x", 2));
}

TEST(Names, WhatIsAllowed) {
  for (const char* ok : {"usr_ab12", "_recovery", "pass-1", "agt_x", "a.b", "a:b@c=d+e~f"}) {
    // The accepted samples mix letters, digits and the characters '_', '-', '.', ':', '@', '=',
    // '+' and '~'; each must pass SafeID.
    EXPECT_TRUE(SafeID(ok)) << ok;
  }
  for (std::string bad : std::vector<std::string>{"", ".", "..", "a/b", "a b", "a'b", "a\"b", "a;b", "a%b",
                                                 std::string("a\0b", 3), std::string(129, 'a'), "é"}) {
    // The rejected set is the empty string, "." and "..", a slash, a space, both quote kinds, ";",
    // "%", an embedded NUL, the long string and non-ASCII text.
    EXPECT_FALSE(SafeID(bad)) << bad;
  }
  EXPECT_TRUE(ValidOwnerName("acme-2"));
  // ValidOwnerName refuses an empty name, a leading hyphen, upper case, an underscore and a dot.
  // It also refuses a 64-character name.
  for (const char* bad : {"", "-acme", "Acme", "ac_me", "a.b"}) EXPECT_FALSE(ValidOwnerName(bad)) << bad;
  EXPECT_FALSE(ValidOwnerName(std::string(64, 'a')));
  // ValidName accepts spaces and multi-byte text. It refuses empty text, a tab, DEL, each of the
  // three raw byte strings and a 257-byte string.
  EXPECT_TRUE(ValidName("Work ☃ vault"));
  for (std::string bad : {std::string(""), std::string("a\tb"), std::string("\x7f"), std::string("\xc3"),
                          std::string("\xed\xa0\x80"), std::string("\xc0\xaf"), std::string(257, 'x')}) {
    EXPECT_FALSE(ValidName(bad));
  }
}

// An empty pattern list matches everything. "vault.*" needs the dot, so neither "vaults.created"
// nor a bare "vault" matches. "vault*" without the dot is only a literal and never a wildcard.
TEST(Events, Patterns) {
  EXPECT_TRUE(EventMatches({}, "vault.created"));
  EXPECT_TRUE(EventMatches({"*"}, "vault.created"));
  EXPECT_TRUE(EventMatches({"vault.*"}, "vault.created"));
  EXPECT_TRUE(EventMatches({"item.*", "audit.head"}, "audit.head"));
  EXPECT_FALSE(EventMatches({"vault.*"}, "vaults.created"));
  EXPECT_FALSE(EventMatches({"vault.*"}, "vault"));
  EXPECT_FALSE(EventMatches({"audit.head"}, "audit.headx"));
  EXPECT_FALSE(EventMatches({"vault*"}, "vault.created"));
}

TEST(SinkURLs, Checked) {
  // An IPv6 literal with a port and a path is accepted.
  for (const char* ok : {"https://hooks.example.com/x?y=1", "http://127.0.0.1:8080", "http://[::1]:9/p"}) {
    EXPECT_TRUE(ValidSinkURL(ok)) << ok;
  }
  // Refused: a scheme other than http or https, an empty host, a space, user info, no scheme, and
  // a host part that is only a port.
  for (const char* bad : {"ftp://x", "https://", "https://a b/", "https://u:p@host/", "//host/x", "https://:80/"}) {
    EXPECT_FALSE(ValidSinkURL(bad)) << bad;
  }
}

TEST(JsonWriting, OrderOmissionAndEscapes) {
  std::string s = JsonOut()
                      .Str("b", "q\"\\\n\x01")
                      .StrOmit("skip", "")
                      .Int("a", -3)
                      .IntOmit("zero", 0)
                      .Bool("t", true)
                      .Raw("r", "{\n  \"x\": 1\n}")
                      .StrList("l", {"x", "y"})
                      .RawList("rl", {})
                      .Done();
  EXPECT_EQ(s, "{\"b\":\"q\\\"\\\\\\n\\u0001\",\"a\":-3,\"t\":true,\"r\":{\n  \"x\": 1\n},\"l\":[\"x\",\"y\"],\"rl\":[]}");
  // Parsing the output back gives the original string, so each escape round-trips.
  EXPECT_EQ(Json::parse(s)["b"], "q\"\\\n\x01");
  EXPECT_EQ(ErrorBody("c", "m"), R"({"error":"c","message":"m"})");
}

TEST(Forms, Decode) {
  // Five pairs result: "c" with no "=" keeps an empty value, "=z" keeps an empty key, the empty
  // field between "&&" is skipped, "+" becomes a space, and an invalid escape such as "%zz" is
  // kept as written.
  auto f = ParseForm("a=1&b=x+y%21&c&=z&&d=%zz");
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[1], (std::pair<std::string, std::string>{"b", "x y!"}));
  EXPECT_EQ(f[2], (std::pair<std::string, std::string>{"c", ""}));
  EXPECT_EQ(f[4], (std::pair<std::string, std::string>{"d", "%zz"}));
}

TEST(AuditHash, CoversTheCanonicalEntry) {
  AuditEntry e;
  e.seq = 2;
  e.ts = "2026-01-02T03:04:05Z";
  e.prev = "sha256:ab";
  e.event = "vault.created";
  e.owner = "acme";
  e.actor = "alice";
  e.subject = "vlt_1";
  e.data = Json{{"name", "wörk"}, {"a", 1}};
  // The canonical text sorts keys alphabetically at every level ("a" before "name" inside data),
  // keeps non-ASCII text unescaped, and leaves out the hash field.
  EXPECT_EQ(AuditCanonical(e),
            "{\"actor\":\"alice\",\"data\":{\"a\":1,\"name\":\"wörk\"},\"event\":\"vault.created\",\"owner\":\"acme\","
            "\"prev\":\"sha256:ab\",\"seq\":2,\"subject\":\"vlt_1\",\"ts\":\"2026-01-02T03:04:05Z\"}");
  // The hash is "sha256:" followed by the hex digest of exactly that canonical text.
  EXPECT_EQ(AuditHash(e), "sha256:" + Sha256Hex(AuditCanonical(e)));
  e.data = Json::object();
  e.subject.clear();
  // Empty data and an empty subject are left out of the canonical text entirely, not written as
  // empty values.
  EXPECT_EQ(AuditCanonical(e).find("data"), std::string::npos);
  EXPECT_EQ(AuditCanonical(e).find("subject"), std::string::npos);
  e.hash = AuditHash(e);
  // AuditEntryJson has its own field order, seq first, and includes hash. With subject and data
  // empty it also omits both.
  EXPECT_EQ(AuditEntryJson(e), "{\"seq\":2,\"ts\":\"2026-01-02T03:04:05Z\",\"prev\":\"sha256:ab\",\"event\":\"vault."
                               "created\",\"owner\":\"acme\",\"actor\":\"alice\",\"hash\":\"" + e.hash + "\"}");
}

TEST(Digests, KnownAnswers) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 7636, appendix B.
  EXPECT_EQ(Sha256B64URL("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // RFC 4231, test case 2.
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // ConstantTimeEqual must reject a differing byte and also a length mismatch.
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_EQ(FormatUnix(0), "1970-01-01T00:00:00Z");
  std::string id = NewID("vlt_", 20);
  // NewID appends 20 characters to the 4-character prefix, giving 24, and the result must pass
  // SafeID.
  EXPECT_EQ(id.size(), 24u);
  EXPECT_TRUE(SafeID(id));
}

TEST(ServeFlags, DefaultsAndValues) {
  // Overwriting XDG_STATE_HOME pins the default data path. Removing the admin-token variable shows
  // that a token is still produced when none is given.
  setenv("XDG_STATE_HOME", "/tmp/xdg-test", 1);
  unsetenv("VAULT_DEVSERVER_ADMIN_TOKEN");
  bool help = false;
  auto o = ParseServeArgs({}, &help);
  ASSERT_TRUE(o.ok()) << o.err().text();
  EXPECT_EQ(o->host, "127.0.0.1");
  EXPECT_EQ(o->port, 8787);
  EXPECT_EQ(o->data, "/tmp/xdg-test/quillarn/vault-devserver.db");
  EXPECT_FALSE(o->admin_token.empty());
  EXPECT_FALSE(o->oidc);

  // Flags are accepted as "--name value" or "--name=value". "[::1]:0" splits into the bare host
  // "::1" and port 0, and "20ms" goes through the duration parser to 20.
  o = ParseServeArgs({"--listen", "[::1]:0", "--data=:memory:", "--oidc", "--no-claims", "--webhook-backoff", "20ms",
                      "--device-interval", "2", "--admin-token", "t"},
                     &help);
  ASSERT_TRUE(o.ok()) << o.err().text();
  EXPECT_EQ(o->host, "::1");
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->data, ":memory:");
  EXPECT_TRUE(o->oidc);
  EXPECT_TRUE(o->no_claims);
  EXPECT_EQ(o->webhook_backoff_ms, 20);
  EXPECT_EQ(o->device_interval_s, 2);
  EXPECT_EQ(o->admin_token, "t");

  // Only the help flag is checked here; the returned result is ignored.
  ParseServeArgs({"--help"}, &help);
  EXPECT_TRUE(help);
  // Each list must fail: a listen value with no host, a port above 65535, a flag missing its
  // value, zero threads, a non-boolean "--oidc=maybe", "--tls-key" given by itself, and a stray
  // positional word.
  for (auto bad : std::vector<std::vector<std::string>>{{"--listen", "8787"},
                                                        {"--listen", "h:99999"},
                                                        {"--data"},
                                                        {"--threads", "0"},
                                                        {"--oidc=maybe"},
                                                        {"--tls-key", "k"},
                                                        {"extra"}}) {
    EXPECT_FALSE(ParseServeArgs(bad, &help).ok()) << bad[0];
  }
  // Removing the variable keeps later tests from inheriting the test path.
  unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace vault::devserver
