/*
 * Tests for the token cache: where the file lives, its exact JSON form and permissions, expiry
 * times in each zone, and how damaged or null content is read and replaced. Most tests use
 * CacheTest, which points VAULT_TOKEN_FILE at a path inside a fresh temporary directory and fixes
 * the zone to UTC. The Valid tests and the round-trip test pin the clock with SetClock and pass
 * nulls to it when they finish.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "oidcauth/internal.h"
#include "oidcauth/oidcauth.h"
#include "support/temp_dir.h"
#include "support/scoped.h"

namespace vault::oidcauth {
namespace {

using ::vault::testing::ScopedEnv;
using ::vault::testing::ScopedTZ;

using namespace std::chrono_literals;
using testing::ReadFileOrDie;
using testing::TempDir;
using testing::WriteFileOrDie;

// POSIX TZ strings. The Berlin and New York ones carry daylight-saving rules, and India has a
// half-hour offset.
const char* kIndia = "IST-5:30";
const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

// Parses a test time. A bad literal records a test failure and gives the epoch, so the test goes
// on.
base::TimePoint At(const char* rfc3339) {
  auto t = base::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : base::TimePoint{};
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Keeps only the permission and special bits, so the file type does not take part in the
  // comparison.
  return st.st_mode & 07777;
}

// A cache file in a fresh directory, named by VAULT_TOKEN_FILE.
class CacheTest : public ::testing::Test {
 protected:
  // Members are set up in declaration order: dir, then path inside it, then the environment that
  // names path. The directory under state does not exist until something writes.
  TempDir dir;
  std::string path = dir.path() + "/state/quillarn/vault/tokens.json";
  ScopedEnv file{"VAULT_TOKEN_FILE", path};
  // UTC0 makes stored expiry times end in Z unless a test sets another zone.
  ScopedTZ tz{"UTC0"};

  // Puts `text` in the cache file's place.
  void WriteCache(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileOrDie(path, text);
  }
};

TEST(CachePath, Resolution) {
  struct Case {
    std::optional<std::string> token_file, xdg, home;
    std::string want;  // empty: failure
  } cases[] = {
      {"/x/tokens.json", "/state", "/home/u", "/x/tokens.json"},
      {"rel/t.json", std::nullopt, std::nullopt, "rel/t.json"},
      {"", "/state", "/home/u", "/state/quillarn/vault/tokens.json"},
      {std::nullopt, "/state", "/home/u", "/state/quillarn/vault/tokens.json"},
      {std::nullopt, "", "/home/u", "/home/u/.local/state/quillarn/vault/tokens.json"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/state/quillarn/vault/tokens.json"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv a("VAULT_TOKEN_FILE", c.token_file);
    ScopedEnv b("XDG_STATE_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    auto got = CachePath();
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.err().text(), "$HOME is not defined");
    } else {
      ASSERT_TRUE(got.ok()) << got.err().text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(CachePath, TokenFileWinsOverStateHome) {
  TempDir dir;
  ScopedEnv a("VAULT_TOKEN_FILE", dir.file("mine.json"));
  ScopedEnv b("XDG_STATE_HOME", dir.file("state"));
  // A false Error means success. The state directory must stay uncreated because VAULT_TOKEN_FILE
  // takes precedence over it.
  ASSERT_FALSE(Store("https://v.example", Tokens{"at"}));
  EXPECT_TRUE(std::filesystem::exists(dir.file("mine.json")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("state")));
}

TEST_F(CacheTest, ExactFileForm) {
  Tokens full{"at-1", "rt-1", "Bearer", 300, At("2030-01-02T03:04:05.1234567Z")};
  Tokens bare{"at-2"};
  ASSERT_FALSE(Store("https://b.example", full));
  ASSERT_FALSE(Store("https://a.example", bare));
  // Servers come out sorted whatever the store order. Unset optional fields are left out, a token
  // with no expiry gets the zero-time literal, and .1234567 keeps only its own digits.
  EXPECT_EQ(ReadFileOrDie(path),
            "{\n"
            "  \"v\": 1,\n"
            "  \"tokens\": {\n"
            "    \"https://a.example\": {\n"
            "      \"access_token\": \"at-2\",\n"
            "      \"expiresAt\": \"0001-01-01T00:00:00Z\"\n"
            "    },\n"
            "    \"https://b.example\": {\n"
            "      \"access_token\": \"at-1\",\n"
            "      \"refresh_token\": \"rt-1\",\n"
            "      \"token_type\": \"Bearer\",\n"
            "      \"expires_in\": 300,\n"
            "      \"expiresAt\": \"2030-01-02T03:04:05.1234567Z\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  // Parent directories that get created have mode 0700, and no .tmp file from the atomic write is
  // left behind.
  EXPECT_EQ(ModeOf(dir.path() + "/state/quillarn/vault"), 0700u);
  EXPECT_EQ(ModeOf(dir.path() + "/state/quillarn"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  auto a = Load("https://a.example");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->AccessToken, "at-2");
  EXPECT_TRUE(IsZeroTime(a->ExpiresAt));
  auto b = Load("https://b.example");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->RefreshToken, "rt-1");
  EXPECT_EQ(b->TokenType, "Bearer");
  EXPECT_EQ(b->ExpiresIn, 300);
  EXPECT_EQ(b->ExpiresAt, full.ExpiresAt);
  // The key is exact: no slash or case folding.
  EXPECT_FALSE(Load("https://a.example/").has_value());
  EXPECT_FALSE(Load("https://A.example").has_value());
}

TEST_F(CacheTest, ExpiresAtInTheLocalZone) {
  struct Case {
    const char* tz;
    const char* when;  // the instant, in UTC
    const char* want;
  } cases[] = {
      {"UTC0", "2030-01-02T03:04:05Z", "2030-01-02T03:04:05Z"},
      {"UTC0", "2030-01-02T03:04:05.5Z", "2030-01-02T03:04:05.5Z"},
      {kIndia, "2030-01-02T03:04:05.25Z", "2030-01-02T08:34:05.25+05:30"},
      {kBerlin, "2030-01-02T03:04:05Z", "2030-01-02T04:04:05+01:00"},
      {kBerlin, "2030-07-02T03:04:05.000000001Z", "2030-07-02T05:04:05.000000001+02:00"},
      {kNewYork, "2030-01-02T03:04:05.120Z", "2030-01-01T22:04:05.12-05:00"},
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    // The same server is stored again in each zone, so each case writes afresh and the file holds
    // that case's text. In January, New York is on standard time (-05:00) and its date falls back
    // a day.
    ASSERT_FALSE(Store("s", Tokens{"at", "", "", 0, At(c.when)}));
    std::string text = ReadFileOrDie(path);
    EXPECT_NE(text.find("\"expiresAt\": \"" + std::string(c.want) + "\""), std::string::npos)
        << c.tz << "\n"
        << text;
    auto back = Load("s");
    ASSERT_TRUE(back.has_value());
    // The local-zone text must still parse back to the same instant.
    EXPECT_EQ(back->ExpiresAt, At(c.when)) << c.tz;
  }
}

TEST_F(CacheTest, ReadsAnyRFC3339Time) {
  WriteCache(R"({"v":1,"tokens":{
    "a":{"access_token":"x","expiresAt":"2030-01-02T03:04:05-07:00"},
    "b":{"access_token":"y","expiresAt":"2030-01-02T10:04:05.999999999Z"},
    "c":{"access_token":"z"}}})");
  // Any valid RFC 3339 offset is read, and an entry with no expiresAt gets the zero time.
  EXPECT_EQ(Load("a")->ExpiresAt, At("2030-01-02T10:04:05Z"));
  EXPECT_EQ(Load("b")->ExpiresAt, At("2030-01-02T10:04:05Z") + 999999999ns);
  EXPECT_TRUE(IsZeroTime(Load("c")->ExpiresAt));
}

TEST_F(CacheTest, OtherServersKeptAsWritten) {
  const std::string other =
      "    \"https://other.example\": {\n"
      "      \"access_token\": \"o\",\n"
      "      \"refresh_token\": \"or\",\n"
      "      \"expiresAt\": \"2030-01-02T08:34:05.25+05:30\"\n"
      "    }\n";
  // The version 3 and the other entry's +05:30 offset must survive a Store made while in Berlin's
  // zone, and so must a Forget of an unknown server.
  WriteCache("{\n  \"v\": 3,\n  \"tokens\": {\n" + other + "  }\n}\n");
  ScopedTZ tz(kBerlin);
  ASSERT_FALSE(Store("https://a.example", Tokens{"a"}));
  ASSERT_FALSE(Forget("https://nobody.example"));
  EXPECT_EQ(ReadFileOrDie(path),
            "{\n"
            "  \"v\": 3,\n"
            "  \"tokens\": {\n"
            "    \"https://a.example\": {\n"
            "      \"access_token\": \"a\",\n"
            "      \"expiresAt\": \"0001-01-01T00:00:00Z\"\n"
            "    },\n"
            "    \"https://other.example\": {\n"
            "      \"access_token\": \"o\",\n"
            "      \"refresh_token\": \"or\",\n"
            "      \"expiresAt\": \"2030-01-02T08:34:05.25+05:30\"\n"
            "    }\n"
            "  }\n"
            "}\n");

  // Forget replaces the file rather than rewriting it in place.
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_FALSE(Forget("https://a.example"));
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A new inode shows the file was replaced as a whole by the atomic write.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(ReadFileOrDie(path), "{\n  \"v\": 3,\n  \"tokens\": {\n" + other + "  }\n}\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(Load("https://a.example").has_value());
  EXPECT_EQ(Load("https://other.example")->RefreshToken, "or");
}

TEST_F(CacheTest, StoreReplacesTheEntry) {
  // The second Store must clear every field the first one set, not just the access token.
  ASSERT_FALSE(Store("s", Tokens{"old", "rt-old", "Bearer", 60, At("2030-01-01T00:00:00Z")}));
  ASSERT_FALSE(Store("s", Tokens{"new"}));
  auto t = Load("s");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->AccessToken, "new");
  EXPECT_EQ(t->RefreshToken, "");
  EXPECT_EQ(t->ExpiresIn, 0);
  EXPECT_TRUE(IsZeroTime(t->ExpiresAt));
}

TEST_F(CacheTest, DamagedFileReadsAsEmptyAndIsReplaced) {
  // Each case damages a different layer: not JSON at all, a non-object root, a version that is not
  // an integer, tokens that are not an object, an entry that is not an object, a field of the
  // wrong type, a bad time, and a fractional integer.
  const char* damaged[] = {
      "not json",
      "[]",
      R"({"v":"1","tokens":{}})",
      R"({"v":1,"tokens":[]})",
      R"({"v":1,"tokens":{"s":"at"}})",
      R"({"v":1,"tokens":{"s":{"access_token":7}}})",
      R"({"v":1,"tokens":{"s":{"access_token":"a","expiresAt":"yesterday"}}})",
      R"({"v":1,"tokens":{"s":{"access_token":"a","expires_in":1.5}}})",
  };
  for (const char* text : damaged) {
    WriteCache(std::string(text));
    EXPECT_FALSE(Load("s").has_value()) << text;
    EXPECT_FALSE(Load("other").has_value()) << text;
    // Storing into a damaged file starts a fresh version-1 cache holding only the new entry.
    ASSERT_FALSE(Store("new", Tokens{"n"})) << text;
    EXPECT_EQ(ReadFileOrDie(path),
              "{\n  \"v\": 1,\n  \"tokens\": {\n    \"new\": {\n"
              "      \"access_token\": \"n\",\n"
              "      \"expiresAt\": \"0001-01-01T00:00:00Z\"\n    }\n  }\n}\n")
        << text;
  }
}

TEST_F(CacheTest, NullsAndVersions) {
  // Null tokens still keep the file's version (2). The substr checks only the opening bytes up to
  // the version line.
  WriteCache(R"({"v":2,"tokens":null})");
  ASSERT_FALSE(Store("s", Tokens{"a"}));
  EXPECT_EQ(ReadFileOrDie(path).substr(0, 14), "{\n  \"v\": 2,\n  ");

  WriteCache(R"({"v":1,"tokens":{"gone":null,"s":{"access_token":"a"}}})");
  EXPECT_FALSE(Load("gone").has_value());
  ASSERT_FALSE(Store("s", Tokens{"b"}));
  // A null entry reads as absent, yet is written back as null.
  EXPECT_NE(ReadFileOrDie(path).find("\"gone\": null"), std::string::npos);

  // A null document gets the default version, which this check shows is 1.
  WriteCache("null");
  EXPECT_FALSE(Load("s").has_value());
  ASSERT_FALSE(Store("s", Tokens{"c"}));
  EXPECT_EQ(ReadFileOrDie(path).substr(0, 14), "{\n  \"v\": 1,\n  ");
}

TEST_F(CacheTest, ForgetWithoutAFileWritesNothing) {
  ASSERT_FALSE(Forget("https://v.example"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/state"));
}

TEST_F(CacheTest, ForgetReplacesADamagedFile) {
  WriteCache("garbage");
  ASSERT_FALSE(Forget("s"));
  EXPECT_EQ(ReadFileOrDie(path), "{\n  \"v\": 1,\n  \"tokens\": {}\n}\n");
}

TEST_F(CacheTest, UnreadableFileIsAFailure) {
  // A directory in the file's place cannot be read. Load then finds nothing, and Store and Forget
  // return a set Error.
  std::filesystem::create_directories(path);  // a directory where the file should be
  EXPECT_FALSE(Load("s").has_value());
  EXPECT_TRUE(Store("s", Tokens{"a"}));
  EXPECT_TRUE(Forget("s"));
}

TEST_F(CacheTest, ExpiryRoundTripKeepsValidity) {
  base::TimePoint start = base::TimePoint(std::chrono::seconds(1'900'000'000)) + 123456789ns;
  base::TimePoint clock = start;
  // The pinned clock lets decodeTokens turn expires_in 300 into start + 300s.
  SetClock([&] { return clock; }, nullptr);
  auto t = decodeTokens(R"({"access_token":"a","expires_in":300})");
  ASSERT_TRUE(t.ok());
  ScopedTZ tz(kIndia);
  // Storing in India's +05:30 zone must not lose the nanoseconds of the start time.
  ASSERT_FALSE(Store("s", *t));
  auto back = Load("s");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->ExpiresAt, start + 300s);
  // Valid needs more than 60s left. At 239s, 61s remain, so it is still valid. At 240s exactly 60s
  // remain, so it is not.
  clock = start + 239s;
  EXPECT_TRUE(back->Valid());
  clock = start + 240s;
  EXPECT_FALSE(back->Valid());
  SetClock(nullptr, nullptr);
}

TEST(Valid, Rules) {
  base::TimePoint now = base::TimePoint(std::chrono::seconds(1'900'000'000));
  SetClock([&] { return now; }, nullptr);
  struct Case {
    Tokens t;
    bool want;
  } cases[] = {
      {Tokens{"", "rt"}, false},
      {Tokens{"at"}, true},
      {Tokens{"at", "", "", 0, now + 61s}, true},
      {Tokens{"at", "", "", 0, now + 60s + 1ns}, true},
      {Tokens{"at", "", "", 0, now + 60s}, false},
      {Tokens{"at", "", "", 0, now - 1s}, false},
      {Tokens{"", "", "", 0, now + 1h}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.Valid(), c.want) << base::FormatRFC3339NanoLocal(c.t.ExpiresAt);
  }
  SetClock(nullptr, nullptr);
}

TEST(FormatExpiresAt, Forms) {
  base::TimePoint t = At("2030-01-02T03:04:05Z");
  // The zero time ignores any offset it is given. A zero offset prints Z. -12600s is -03:30, and
  // it rolls the date back to January 1.
  EXPECT_EQ(formatExpiresAt(kZeroTime, std::nullopt), "0001-01-01T00:00:00Z");
  EXPECT_EQ(formatExpiresAt(kZeroTime, 3600), "0001-01-01T00:00:00Z");
  EXPECT_EQ(formatExpiresAt(t, 0), "2030-01-02T03:04:05Z");
  EXPECT_EQ(formatExpiresAt(t + 10ms, -(3 * 3600 + 30 * 60)), "2030-01-01T23:34:05.01-03:30");
  EXPECT_EQ(formatExpiresAt(t, 14 * 3600), "2030-01-02T17:04:05+14:00");
}

}  // namespace
}  // namespace vault::oidcauth
