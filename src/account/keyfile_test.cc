/*
 * Tests for the key file, covering path resolution from the environment, the exact bytes written,
 * replacement of one server's entry, lenient reading that keeps "v", file and directory modes,
 * missing and damaged files, the $VAULT_SECRET_KEY override and the error prefix for each failing
 * step. The KeyFileTest fixture points $VAULT_SECRET_KEY_FILE at "state/keys.json" inside a
 * temporary directory and leaves $VAULT_SECRET_KEY unset. This way the tests can check whether the
 * "state" directory was ever created.
 */
#include "account/keyfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "account/secret_key.h"
#include "support/temp_dir.h"
#include "support/scoped.h"

namespace vault::account {
namespace {

using ::vault::testing::ScopedEnv;

using base::SecretBytes;
using testing::ReadFileOrDie;
using testing::TempDir;
using testing::WriteFileOrDie;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 keeps the permission bits and drops the file-type bits, so a directory
  // compares as 0700.
  return st.st_mode & 07777;
}

// The default of 16 bytes is a valid Secret Key; other sizes exercise the size check.
SecretBytes Filled(uint8_t b, size_t n = 16) { return SecretBytes(std::string(n, char(b))); }

// Bytes 0 to 15, whose text form is "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4" in the expected files.
SecretBytes Counting() {
  SecretBytes k(16);
  for (size_t i = 0; i < 16; i++) k[i] = static_cast<uint8_t>(i);
  return k;
}

const char kServer[] = "https://vault.example.com";

// Each test gets its own key file through VAULT_SECRET_KEY_FILE and no
// VAULT_SECRET_KEY.
class KeyFileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("state/keys.json"); }
  void Write(const std::string& text) {
    std::filesystem::create_directories(dir_.file("state"));
    WriteFileOrDie(path(), text);
  }

  TempDir dir_;
  // Members are initialised in declaration order, so dir_ already exists when file_ asks it for a
  // path.
  ScopedEnv file_{"VAULT_SECRET_KEY_FILE", dir_.file("state/keys.json")};
  ScopedEnv key_{"VAULT_SECRET_KEY", std::nullopt};
};

TEST(SecretKeyPath, Resolution) {
  struct Case {
    const char* name;
    std::optional<std::string> keyFile, xdg, home;
    std::string want;  // empty: an error is expected
  };
  // The expected results show that the override is used verbatim and that an empty variable acts
  // like an unset one. With neither $XDG_STATE_HOME nor $HOME usable, the result is the error.
  const Case cases[] = {
      {"override wins", "/tmp/k/keys.json", "/xdg", "/home/u", "/tmp/k/keys.json"},
      {"override kept as it stands", "./a//keys.json", std::nullopt, std::nullopt,
       "./a//keys.json"},
      {"empty override ignored", "", "/xdg", "/home/u", "/xdg/quillarn/vault/keys.json"},
      {"xdg state home", std::nullopt, "/xdg", "/home/u", "/xdg/quillarn/vault/keys.json"},
      {"xdg with trailing slash", std::nullopt, "/xdg/", std::nullopt,
       "/xdg/quillarn/vault/keys.json"},
      {"empty xdg falls back to home", std::nullopt, "", "/home/u",
       "/home/u/.local/state/quillarn/vault/keys.json"},
      {"home", std::nullopt, std::nullopt, "/home/u/",
       "/home/u/.local/state/quillarn/vault/keys.json"},
      {"no home", std::nullopt, std::nullopt, std::nullopt, ""},
      {"empty home", std::nullopt, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv a("VAULT_SECRET_KEY_FILE", c.keyFile);
    ScopedEnv b("XDG_STATE_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    auto got = SecretKeyPath();
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.err().text(), "account: no home directory: $HOME is not defined");
    } else {
      ASSERT_TRUE(got.ok()) << got.err().text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(SecretKeyPath, NoHomeFailsEveryOperation) {
  ScopedEnv a("VAULT_SECRET_KEY_FILE", std::nullopt);
  ScopedEnv b("XDG_STATE_HOME", std::nullopt);
  ScopedEnv h("HOME", std::nullopt);
  ScopedEnv k("VAULT_SECRET_KEY", std::nullopt);
  const std::string want = "account: no home directory: $HOME is not defined";
  // The path error reaches every operation; EnrolledAt, which reports no errors, just answers not
  // enrolled.
  EXPECT_EQ(SaveSecretKey(kServer, "acme", "usr_1", Counting()).text(), want);
  EXPECT_EQ(LoadSecretKey(kServer).err().text(), want);
  EXPECT_FALSE(EnrolledAt(kServer).enrolled);
}

TEST_F(KeyFileTest, WritesTheExactForm) {
  // The servers are saved in reverse order, but the file must list them sorted. SecretBytes(16) is
  // sixteen zero bytes, which format as all "A".
  ASSERT_FALSE(SaveSecretKey("https://z.example", "acme", "usr_z", Counting()));
  ASSERT_FALSE(SaveSecretKey("https://a.example", "other", "usr_a", SecretBytes(16)));
  EXPECT_EQ(ReadFileOrDie(path()), R"({
  "v": 1,
  "keys": {
    "https://a.example": {
      "owner": "other",
      "holderId": "usr_a",
      "secretKey": "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA"
    },
    "https://z.example": {
      "owner": "acme",
      "holderId": "usr_z",
      "secretKey": "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4"
    }
  }
}
)");
  // The renamed temporary file must not be left behind.
  EXPECT_FALSE(std::filesystem::exists(path() + ".tmp"));
}

TEST_F(KeyFileTest, SaveReplacesOnlyThatServer) {
  ASSERT_FALSE(SaveSecretKey(kServer, "acme", "usr_1", Counting()));
  ASSERT_FALSE(SaveSecretKey("https://b", "bee", "usr_b", Filled(0xff)));
  ASSERT_FALSE(SaveSecretKey(kServer, "acme2", "usr_2", SecretBytes(16)));
  auto k = LoadSecretKey(kServer);
  ASSERT_TRUE(k.ok()) << k.err().text();
  EXPECT_TRUE(*k == SecretBytes(16));
  Enrolment e = EnrolledAt(kServer);
  EXPECT_TRUE(e.enrolled);
  EXPECT_EQ(e.owner, "acme2");
  EXPECT_EQ(e.holderId, "usr_2");
  auto b = LoadSecretKey("https://b");
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(*b == Filled(0xff));
}

TEST_F(KeyFileTest, KeepsTheVersionAndReadsLeniently) {
  // A newer version, member names in another case, unknown members, a
  // null entry.
  Write(R"({"v": 3, "extra": true, "KEYS": {
    "https://old": {"Owner": "o", "HOLDERID": "usr_o", "secretkey": "aaaa-aaaa-aaaa-aaaa-aaaa-aaaa-aa", "x": 1},
    "https://null": null
  }})");
  // The lower-case key text folds to sixteen zero bytes.
  auto k = LoadSecretKey("https://old");
  ASSERT_TRUE(k.ok()) << k.err().text();
  EXPECT_TRUE(*k == SecretBytes(16));
  EXPECT_TRUE(EnrolledAt("https://null").enrolled);
  // The rewrite keeps "v": 3, drops the unknown members, spells the member names the standard way
  // and writes the null entry out with empty strings.
  ASSERT_FALSE(SaveSecretKey(kServer, "acme", "usr_1", Counting()));
  EXPECT_EQ(ReadFileOrDie(path()), R"({
  "v": 3,
  "keys": {
    "https://null": {
      "owner": "",
      "holderId": "",
      "secretKey": ""
    },
    "https://old": {
      "owner": "o",
      "holderId": "usr_o",
      "secretKey": "aaaa-aaaa-aaaa-aaaa-aaaa-aaaa-aa"
    },
    "https://vault.example.com": {
      "owner": "acme",
      "holderId": "usr_1",
      "secretKey": "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4"
    }
  }
}
)");
}

TEST_F(KeyFileTest, ModesUnderAPermissiveUmask) {
  // With umask 0, the modes checked below come from the code alone. The umask is restored before
  // the assertions, so a failing ASSERT cannot leave it at 0.
  mode_t old = umask(0);
  ScopedEnv f("VAULT_SECRET_KEY_FILE", dir_.file("a/b/keys.json"));
  base::Error err = SaveSecretKey(kServer, "acme", "usr_1", Counting());
  // A stale temporary file with a loose mode does not loosen the result.
  WriteFileOrDie(dir_.file("a/b/keys.json.tmp"), "stale");
  chmod(dir_.file("a/b/keys.json.tmp").c_str(), 0666);
  chmod(dir_.file("a/b/keys.json").c_str(), 0644);
  // The file was loosened to 0644 before this save, but the new file must come back as 0600.
  base::Error err2 = SaveSecretKey(kServer, "acme", "usr_1", Counting());
  umask(old);
  ASSERT_FALSE(err) << err.text();
  ASSERT_FALSE(err2) << err2.text();
  EXPECT_EQ(ModeOf(dir_.file("a")), 0700u);
  EXPECT_EQ(ModeOf(dir_.file("a/b")), 0700u);
  EXPECT_EQ(ModeOf(dir_.file("a/b/keys.json")), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("a/b/keys.json.tmp")));
}

TEST_F(KeyFileTest, MissingFile) {
  // The message is the sentinel's text followed by ": " and the server.
  auto k = LoadSecretKey(kServer);
  ASSERT_FALSE(k.ok());
  EXPECT_TRUE(base::is(k.err(), ErrNoSecretKey));
  EXPECT_EQ(k.err().text(),
            "this device has no Secret Key for that server (enrol with `vault init`, or restore "
            "it from your Emergency Kit with `vault device add`): https://vault.example.com");
  Enrolment e = EnrolledAt(kServer);
  EXPECT_FALSE(e.enrolled);
  EXPECT_EQ(e.owner, "");
  EXPECT_EQ(e.holderId, "");
  // Reading never creates the directory.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("state")));
}

TEST_F(KeyFileTest, EntryWithoutAKey) {
  Write(R"({"v": 1, "keys": {"https://vault.example.com": {"owner": "acme", "holderId": "usr_1", "secretKey": ""}}})");
  // An entry with empty key text gives no key, yet EnrolledAt still reports the device as enrolled
  // with the owner and holder id.
  auto k = LoadSecretKey(kServer);
  ASSERT_FALSE(k.ok());
  EXPECT_TRUE(base::is(k.err(), ErrNoSecretKey));
  Enrolment e = EnrolledAt(kServer);
  EXPECT_TRUE(e.enrolled);
  EXPECT_EQ(e.owner, "acme");
  EXPECT_EQ(e.holderId, "usr_1");
  // Other servers are not enrolled; server keys are compared exactly.
  EXPECT_FALSE(EnrolledAt("https://vault.example.com/").enrolled);
  EXPECT_FALSE(EnrolledAt("https://VAULT.example.com").enrolled);
}

TEST_F(KeyFileTest, BadKeyTextInTheFileIsReported) {
  Write(R"({"keys": {"https://vault.example.com": {"owner": "acme", "holderId": "usr_1", "secretKey": "AAAA-AAAA"}}})");
  auto k = LoadSecretKey(kServer);
  ASSERT_FALSE(k.ok());
  // "AAAA-AAAA" is 8 base32 letters, that is 40 bits or 5 bytes, so it fails the size check
  // instead of reporting a missing key.
  EXPECT_EQ(k.err().text(), "account: a Secret Key is 16 bytes, this decodes to 5");
  EXPECT_FALSE(base::is(k.err(), ErrNoSecretKey));
}

TEST_F(KeyFileTest, EnvironmentKeyOverridesTheFile) {
  ASSERT_FALSE(SaveSecretKey(kServer, "acme", "usr_1", Counting()));
  {
    // This text decodes to sixteen 0xff bytes, and it is returned even for a server that was never
    // enrolled.
    ScopedEnv k("VAULT_SECRET_KEY", "7777-7777-7777-7777-7777-7777-74");
    for (const char* server : {kServer, "https://never.enrolled"}) {
      auto got = LoadSecretKey(server);
      ASSERT_TRUE(got.ok()) << got.err().text();
      EXPECT_TRUE(*got == Filled(0xff));
    }
    // It does not make a device enrolled.
    EXPECT_FALSE(EnrolledAt("https://never.enrolled").enrolled);
  }
  {
    ScopedEnv k("VAULT_SECRET_KEY", "not a secret key!");
    auto got = LoadSecretKey(kServer);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.err().text().rfind("account: that does not look like a Secret Key: ", 0), 0u)
        << got.err().text();
  }
  {
    // Read in place of a damaged file too: the file is not looked at.
    Write("garbage");
    ScopedEnv k("VAULT_SECRET_KEY", "aaaaaaaaaaaaaaaaaaaaaaaaaa");
    auto got = LoadSecretKey(kServer);
    ASSERT_TRUE(got.ok()) << got.err().text();
    EXPECT_TRUE(*got == SecretBytes(16));
  }
  {
    // An empty variable sends the lookup to the file, which still holds "garbage" from the block
    // above, so the error is the decode error.
    ScopedEnv k("VAULT_SECRET_KEY", "");
    auto got = LoadSecretKey(kServer);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.err().text().rfind("account: " + path() + " is not readable as a key file: ", 0),
              0u)
        << got.err().text();
  }
}

TEST_F(KeyFileTest, DamagedFilesAreReportedAndNeverReplaced) {
  // Each text is invalid in a different way: not JSON, empty, cut short, not an object, "v" not a
  // number, "keys" not an object, an entry that is a string, and a key that is a number. The empty
  // file is damaged, not missing.
  const std::string damaged[] = {
      "garbage",
      "",
      "{\"keys\": ",
      "[]",
      "{\"v\": \"1\"}",
      "{\"keys\": []}",
      "{\"keys\": {\"https://vault.example.com\": \"AAAA\"}}",
      "{\"keys\": {\"https://vault.example.com\": {\"secretKey\": 16}}}",
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    Write(text);
    const std::string prefix = "account: " + path() + " is not readable as a key file: ";
    auto k = LoadSecretKey(kServer);
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.err().text().rfind(prefix, 0), 0u) << k.err().text();
    EXPECT_FALSE(base::is(k.err(), ErrNoSecretKey));
    EXPECT_FALSE(EnrolledAt(kServer).enrolled);
    base::Error err = SaveSecretKey(kServer, "acme", "usr_1", Counting());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind(prefix, 0), 0u) << err.text();
    // The failed save must leave the damaged file byte for byte as it was, with no temporary file
    // left behind.
    EXPECT_EQ(ReadFileOrDie(path()), text);
    EXPECT_FALSE(std::filesystem::exists(path() + ".tmp"));
  }
}

TEST_F(KeyFileTest, WrongKeySizeFailsBeforeTouchingTheFile) {
  // Each size, too small or too large, fails without the "state" directory being created.
  for (size_t n : {0u, 15u, 17u, 32u}) {
    SCOPED_TRACE(n);
    base::Error err = SaveSecretKey(kServer, "acme", "usr_1", Filled(1, n));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), "account: a Secret Key is 16 bytes, got " + std::to_string(n));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("state")));
  }
  // Not even a damaged file is looked at first.
  Write("garbage");
  EXPECT_EQ(SaveSecretKey(kServer, "acme", "usr_1", Filled(1, 32)).text(),
            "account: a Secret Key is 16 bytes, got 32");
  EXPECT_EQ(ReadFileOrDie(path()), "garbage");
}

TEST_F(KeyFileTest, ReadErrorNamesThePath) {
  // A directory at the key file's path makes reading fail with an error other than not-exist.
  std::filesystem::create_directories(path());
  auto k = LoadSecretKey(kServer);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.err().text().rfind("account: read " + path() + ": ", 0), 0u) << k.err().text();
  EXPECT_FALSE(EnrolledAt(kServer).enrolled);
}

TEST_F(KeyFileTest, SaveFailuresNameTheStep) {
  {
    // The directory is a dangling symbolic link: reading finds no file,
    // making the directory fails.
    std::filesystem::create_directory_symlink(dir_.file("nowhere"), dir_.file("state"));
    base::Error err = SaveSecretKey(kServer, "acme", "usr_1", Counting());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("account: mkdir: ", 0), 0u) << err.text();
    std::filesystem::remove(dir_.file("state"));
  }
  ASSERT_FALSE(SaveSecretKey(kServer, "acme", "usr_1", Counting()));
  const std::string before = ReadFileOrDie(path());
  {
    // With a directory at "<path>.tmp", writing fails, and the earlier file must survive
    // unchanged.
    std::filesystem::create_directory(path() + ".tmp");
    base::Error err = SaveSecretKey(kServer, "acme", "usr_2", SecretBytes(16));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("account: write key file: ", 0), 0u) << err.text();
    EXPECT_EQ(ReadFileOrDie(path()), before);
    std::filesystem::remove(path() + ".tmp");
  }
  {
    // A name that reads as missing but cannot be renamed onto: the rename's
    // own error comes back without a prefix.
    ScopedEnv f("VAULT_SECRET_KEY_FILE", dir_.file("other/sub/.."));
    base::Error err = SaveSecretKey(kServer, "acme", "usr_1", Counting());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("rename ", 0), 0u) << err.text();
  }
}

}  // namespace
}  // namespace vault::account
