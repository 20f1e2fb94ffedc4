/*
 * Tests server resolution, sign-in hints, key sanitising and the pinned audit-head files. The
 * fixture places the pin store and head files in a temporary state directory. Each EnvTest points
 * XDG_STATE_HOME at its own TempDir, so files written in one test do not appear in another.
 */
#include "app/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/audit_pins.h"
#include "app/run.h"
#include "support/temp_dir.h"

namespace vault::app {
namespace {

using testing::TempDir;

class EnvTest : public ::testing::Test {
 protected:
  // Both variables are set per test so each run starts from the same environment; TearDown removes
  // XDG_STATE_HOME again.
  void SetUp() override {
    setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
    unsetenv("VAULT_PINS_FILE");
  }
  void TearDown() override { unsetenv("XDG_STATE_HOME"); }
  std::shared_ptr<pins::Store> Pins() {
    auto p = openPins();
    EXPECT_TRUE(p.ok()) << p.err().text();
    return *p;
  }
  TempDir dir_;
};

TEST_F(EnvTest, ResolveServer) {
  auto pins = Pins();
  // Nothing known: the built-in default.
  EXPECT_EQ(*resolveServer(*pins, ""), kDefaultServer);
  // The flag wins, trailing slashes removed.
  EXPECT_EQ(*resolveServer(*pins, "https://v.example///"), "https://v.example");
  EXPECT_EQ(*resolveServer(*pins, "https://v.example"), "https://v.example");

  // With one known server, an empty flag resolves to it, while an explicit flag still wins.
  pins->SetAccount("https://b.example", "acme", "usr_1");
  EXPECT_EQ(*resolveServer(*pins, ""), "https://b.example");
  EXPECT_EQ(*resolveServer(*pins, "https://c.example/"), "https://c.example");

  // A second server makes an empty flag ambiguous. The list in the error is sorted, so a comes
  // before b although b was added first.
  pins->SetAccount("https://a.example", "acme", "usr_2");
  auto r = resolveServer(*pins, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text(),
            "this device knows 2 servers (https://a.example, https://b.example): pass --server");
  // "/" alone means no choice at all.
  EXPECT_FALSE(resolveServer(*pins, "/").ok());
}

TEST(SignInHint, Sentences) {
  EXPECT_EQ(signInHint("https://v", true),
            "Your sign-in at https://v expired. Run `vault login` and try again.");
  EXPECT_EQ(signInHint("https://v", false),
            "This device is not signed in at https://v. Run `vault login` first.");
}

// Each character outside letters, digits, "-" and "_" becomes one "_". A multi-byte UTF-8
// character and a stray invalid byte each count as one character.
TEST(SanitizeKey, KeepsOnlySafeCharacters) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"https://vault.example.com:8443", "https___vault_example_com_8443"},
      {"http://127.0.0.1:8787", "http___127_0_0_1_8787"},
      {"acme-corp_1", "acme-corp_1"},
      {"", ""},
      {"a/b\\c..d", "a_b_c__d"},
      {"caf\xc3\xa9", "caf_"},              // é counts once
      {"\xe2\x82\xac\xf0\x9f\x94\x91", "__"},  // € and a four-byte emoji
      {"a\xff" "b", "a_b"},                 // a stray byte
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeKey(c.in), c.out) << c.in;
}

TEST_F(EnvTest, PinnedHeadFile) {
  // The owner "acme/../x" becomes "acme____x", so it adds no path components. The file name joins
  // the server and owner keys with ".".
  auto path = headPinPath("http://127.0.0.1:8787", "acme/../x");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, dir_.path() + "/quillarn/vault/audit-heads/http___127_0_0_1_8787.acme____x.json");

  // A missing file is success with exists false, not an error.
  auto none = readPinnedHead("http://127.0.0.1:8787", "acme");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->exists);

  // writePinnedHead returns an Error, which is false on success.
  ASSERT_FALSE(writePinnedHead("http://127.0.0.1:8787", "acme", 17, "sha256:abc", "2026-01-02T03:04:05Z"));
  auto p = readPinnedHead("http://127.0.0.1:8787", "acme");
  ASSERT_TRUE(p.ok()) << p.err().text();
  EXPECT_TRUE(p->exists);
  EXPECT_EQ(p->seq, 17u);
  EXPECT_EQ(p->head, "sha256:abc");
  EXPECT_EQ(p->at, "2026-01-02T03:04:05Z");
  std::string text = testing::ReadFileOrDie(*headPinPath("http://127.0.0.1:8787", "acme"));
  // The file is two-space indented JSON with keys in the order seq, head, at, then a seenAt
  // timestamp ending in Z.
  EXPECT_EQ(text.rfind("{\n  \"seq\": 17,\n  \"head\": \"sha256:abc\",\n  \"at\": \"2026-01-02T03:04:05Z\",\n  \"seenAt\": \"", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 5), "Z\"\n}\n");
}

// seq round-trips at UINT64_MAX, and a negative seq in the file is rejected.
TEST_F(EnvTest, PinnedHeadKeepsTheFullUnsignedRange) {
  ASSERT_FALSE(writePinnedHead("s", "acme", UINT64_MAX, "h", "t"));
  auto p = readPinnedHead("s", "acme");
  ASSERT_TRUE(p.ok()) << p.err().text();
  EXPECT_EQ(p->seq, UINT64_MAX);
  testing::WriteFileOrDie(*headPinPath("s", "acme"), "{\"seq\": -1, \"head\": \"h\"}\n");
  EXPECT_FALSE(readPinnedHead("s", "acme").ok());
}

TEST_F(EnvTest, UnreadablePinnedHead) {
  ASSERT_FALSE(writePinnedHead("s", "acme", 1, "h", "t"));
  // Corrupt JSON gives an error that names the owner, not an empty result.
  testing::WriteFileOrDie(*headPinPath("s", "acme"), "not json");
  auto p = readPinnedHead("s", "acme");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.err().text().rfind("the recorded head for acme is unreadable: ", 0), 0u) << p.err().text();
}

}  // namespace
}  // namespace vault::app
