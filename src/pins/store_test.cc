/*
 * Tests for the pin store, driven only through its public functions: DefaultPath against the
 * environment, Open on missing, damaged and loosely written files, the exact bytes and file modes
 * Save produces, the step named when Save fails, and the rules of Pin and the three high-water
 * marks. Each test works in its own TempDir and gets a Store from MustOpen. It changes the store
 * in memory, then checks either Contents() or the file read back after Save. Nothing reaches the
 * disk until Save is called, so tests that inspect the file always call Save first.
 */
#include "pins/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/scoped.h"

namespace vault::pins {
namespace {

using ::vault::testing::ScopedEnv;
using ::vault::testing::ScopedUmask;

using testing::ReadFileOrDie;
using testing::TempDir;
using testing::WriteFileOrDie;

// Masks with 07777 so only permission and special bits are compared against values like 0600 and
// 0700, not the file-type bits; a failed stat is reported with the path.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A failed Open is recorded as a non-fatal failure carrying the error text and gives nullptr,
// which is why every caller follows with ASSERT_NE(s, nullptr) before touching the store.
std::shared_ptr<Store> MustOpen(const std::string& path) {
  auto s = Open(path);
  EXPECT_TRUE(s.ok()) << s.err().text();
  return s.ok() ? *s : nullptr;
}

// A base URL with no trailing "/", the form the store expects its server keys in.
const char kServer[] = "https://vault.example.com";

// The fingerprint is derived from the recipient ("age1a" gives "fp-age1a") and kind is fixed, so
// tests vary only keys, label, confirmed and time; those fixed fields still let Pin tests show
// which fields a repeat pin may not overwrite.
Pinned MakePin(std::string signPub, std::string recipient, std::string label, bool confirmed,
               std::string pinnedAt = "2026-01-02T03:04:05Z") {
  Pinned p;
  p.signPub = std::move(signPub);
  p.ageRecipient = std::move(recipient);
  p.fingerprint = "fp-" + p.ageRecipient;
  p.kind = "human";
  p.label = std::move(label);
  p.pinnedAt = std::move(pinnedAt);
  p.confirmed = confirmed;
  return p;
}

// ---- paths ---------------------------------------------------------------

TEST(DefaultPath, Resolution) {
  // Each variable is an optional so a case can give a value, an empty string or std::nullopt; an
  // empty want marks a case that must fail.
  struct Case {
    const char* name;
    std::optional<std::string> pinsFile, xdg, home;
    std::string want;  // empty: an error is expected
  };
  // Traced examples: "/xdg/" still yields a single slash before the rest of the path, a relative
  // XDG value stays relative, an empty override or empty XDG value falls through to the next
  // source, and the override is returned without any normalising of "//", "." or "..".
  const Case cases[] = {
      {"override wins", "/tmp/p/pins.json", "/xdg", "/home/u", "/tmp/p/pins.json"},
      {"override kept as it stands", "rel//./x/../pins.json", std::nullopt, "/home/u",
       "rel//./x/../pins.json"},
      {"empty override ignored", "", "/xdg", "/home/u", "/xdg/quillarn/vault/pins.json"},
      {"xdg state home", std::nullopt, "/xdg", "/home/u", "/xdg/quillarn/vault/pins.json"},
      {"xdg with trailing slash", std::nullopt, "/xdg/", "/home/u",
       "/xdg/quillarn/vault/pins.json"},
      {"relative xdg", std::nullopt, "state", "/home/u", "state/quillarn/vault/pins.json"},
      {"empty xdg falls back to home", std::nullopt, "", "/home/u",
       "/home/u/.local/state/quillarn/vault/pins.json"},
      {"home", std::nullopt, std::nullopt, "/home/u",
       "/home/u/.local/state/quillarn/vault/pins.json"},
      {"no home", std::nullopt, std::nullopt, std::nullopt, ""},
      {"empty home", std::nullopt, std::nullopt, "", ""},
  };
  // Scoped guards set all three variables for one case and restore them afterwards, so one case's
  // environment never leaks into the next; DefaultPath reads them at call time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv a("VAULT_PINS_FILE", c.pinsFile);
    ScopedEnv b("XDG_STATE_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    auto got = DefaultPath();
    // HOME absent and HOME empty must give the identical error text.
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.err().text(), "pins: no home directory: $HOME is not defined");
    } else {
      ASSERT_TRUE(got.ok()) << got.err().text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// ---- opening -------------------------------------------------------------

TEST(Open, MissingFileIsAnEmptyStore) {
  // The path lies in a subdirectory that does not exist; opening must neither fail on that nor
  // create anything there.
  TempDir dir;
  std::string path = dir.file("state/pins.json");
  auto s = MustOpen(path);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Path(), path);
  EXPECT_TRUE(s->Servers().empty());
  EXPECT_EQ(s->Contents(), File{});
  EXPECT_FALSE(std::filesystem::exists(path)) << "opening must not write";
}

// "{}" decodes with v defaulting to 1 and no servers.
TEST(Open, EmptyObjectIsVersionOneWithNoServers) {
  TempDir dir;
  WriteFileOrDie(dir.file("pins.json"), "{}");
  auto s = MustOpen(dir.file("pins.json"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Contents().v, 1);
  EXPECT_TRUE(s->Servers().empty());
  // A false base::Error means success. The saved text shows the encoder writes both top-level
  // members even when servers is empty.
  ASSERT_FALSE(s->Save());
  EXPECT_EQ(ReadFileOrDie(dir.file("pins.json")), "{\n  \"v\": 1,\n  \"servers\": {}\n}\n");
}

TEST(Open, DamagedFilesAreRefusedAndLeftAlone) {
  // The texts cover non-JSON, truncated JSON, a top-level value that is not an object, and a wrong
  // JSON type at each level down to a map value. Numbers must be whole and fit int64: 1.5, 1e3 and
  // a twenty-digit value are all refused.
  const std::string damaged[] = {
      "not json",
      "",
      "{\"v\": 1,",
      "[]",
      "\"pins\"",
      "{\"v\": \"1\"}",
      "{\"v\": 1.5}",
      "{\"servers\": []}",
      "{\"servers\": {\"https://a\": 7}}",
      "{\"servers\": {\"https://a\": {\"keyholders\": []}}}",
      "{\"servers\": {\"https://a\": {\"keyholders\": {\"usr_a\": {\"confirmed\": \"yes\"}}}}}",
      "{\"servers\": {\"https://a\": {\"items\": {\"itm_1\": {\"highestSeq\": \"5\"}}}}}",
      "{\"servers\": {\"https://a\": {\"items\": {\"itm_1\": {\"highestSeq\": 1e3}}}}}",
      "{\"servers\": {\"https://a\": {\"keyringEpochs\": {\"pass-1\": 99999999999999999999}}}}",
      "{\"servers\": {\"https://a\": {\"keyringEpochs\": {\"pass-1\": true}}}}",
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    TempDir dir;
    std::string path = dir.file("pins.json");
    WriteFileOrDie(path, text);
    auto s = Open(path);
    ASSERT_FALSE(s.ok());
    // The message must start with the path and the refusal reason and then carry further detail,
    // checked by the size comparison below.
    const std::string prefix = "pins: " + path +
                               " is not readable as a pin file (refusing to start with an "
                               "empty trust store): ";
    EXPECT_EQ(s.err().text().substr(0, prefix.size()), prefix) << s.err().text();
    EXPECT_GT(s.err().text().size(), prefix.size());
    // A refused file is left byte for byte as it was and no temporary file appears, so refusing
    // never writes.
    EXPECT_EQ(ReadFileOrDie(path), text);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
}

TEST(Open, ReadErrorNamesThePath) {
  TempDir dir;
  std::string path = dir.file("pins.json");
  // A directory at the path cannot be read as a file, which produces the read error rather than
  // the decode error; rfind(prefix, 0) == 0 is a starts-with check.
  std::filesystem::create_directory(path);
  auto s = Open(path);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.err().text().rfind("pins: read " + path + ": ", 0), 0u) << s.err().text();
}

// One file exercises every leniency at once: case-insensitive member names, ignored unknown
// members, null values and a missing "v".
TEST(Open, DecodesLeniently) {
  TempDir dir;
  std::string path = dir.file("pins.json");
  // Member names in another case, unknown members, nulls and a missing v.
  WriteFileOrDie(path, R"({
    "Servers": {
      "https://a": {
        "OWNER": "acme", "holderid": "usr_1", "extra": [1, 2],
        "keyholders": {"usr_1": {"signpub": "S", "AgeRecipient": "R", "confirmed": true,
                                 "unknown": {}}},
        "items": null,
        "keyringEpochs": {"pass-1": 4, "Pass-1": 2}
      },
      "https://b": null,
      "https://c": {"keyholders": {"usr_x": null}, "items": {"itm_1": {"highestSeq": 3}}}
    }
  })");
  auto s = MustOpen(path);
  ASSERT_NE(s, nullptr);
  File f = s->Contents();
  EXPECT_EQ(f.v, 1);
  ASSERT_EQ(f.servers.size(), 3u);
  const Server& a = f.servers["https://a"];
  EXPECT_EQ(a.owner, "acme");
  EXPECT_EQ(a.holderId, "usr_1");
  ASSERT_EQ(a.keyholders.count("usr_1"), 1u);
  EXPECT_EQ(a.keyholders.at("usr_1").signPub, "S");
  EXPECT_EQ(a.keyholders.at("usr_1").ageRecipient, "R");
  EXPECT_TRUE(a.keyholders.at("usr_1").confirmed);
  // "items": null leaves the map at its empty default.
  EXPECT_TRUE(a.items.empty());
  // Map keys are ids and are taken exactly.
  EXPECT_EQ(a.keyringEpochs, (std::map<std::string, int64_t>{{"Pass-1", 2}, {"pass-1", 4}}));
  // A null server decodes to an empty Server and a null keyholder to a default Pinned, rather than
  // being dropped.
  EXPECT_EQ(f.servers["https://b"], Server{});
  EXPECT_EQ(f.servers["https://c"].keyholders.at("usr_x"), Pinned{});
  EXPECT_EQ(f.servers["https://c"].items.at("itm_1").highestSeq, 3);
}

// A version other than 1 is kept as read and written back unchanged, while servers: null is
// written as an empty object.
TEST(Open, KeepsTheVersionItRead) {
  TempDir dir;
  std::string path = dir.file("pins.json");
  WriteFileOrDie(path, "{\"v\": 7, \"servers\": null}");
  auto s = MustOpen(path);
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(s->Save());
  EXPECT_EQ(ReadFileOrDie(path), "{\n  \"v\": 7,\n  \"servers\": {}\n}\n");
}

// ---- the file's exact form -----------------------------------------------

TEST(Save, WritesTheExactForm) {
  TempDir dir;
  std::string path = dir.file("pins.json");
  auto s = MustOpen(path);
  ASSERT_NE(s, nullptr);
  // Added out of order: the file lists maps sorted by key.
  s->SetAccount("https://z.example", "acme", "usr_self");
  ASSERT_FALSE(s->Pin("https://z.example", "usr_self",
                      MakePin("c2lnbg", "age1self", "laptop", true)));
  // A first pin with an empty signPub is accepted; only an already pinned keyholder is compared.
  ASSERT_FALSE(s->Pin("https://z.example", "_recovery", MakePin("", "age1rec", "kit", true)));
  ASSERT_FALSE(s->SeenSeq("https://z.example", "itm_b", 5, "sha256:ab"));
  ASSERT_FALSE(s->SeenGeneration("https://z.example", "itm_b", 2));
  ASSERT_FALSE(s->SeenGeneration("https://z.example", "itm_a", 1));
  ASSERT_FALSE(s->SeenEpoch("https://z.example", "pass-1", 3));
  ASSERT_FALSE(s->SeenEpoch("https://z.example", "_recovery", 1));
  // A lookup alone creates the a.example entry, which is then written with three empty maps.
  s->Account("https://a.example");
  ASSERT_FALSE(s->Save());

  // "_recovery" sorts before "usr_self" and before "pass-1" because '_' (0x5F) is below 'u' and
  // 'p'.
  const std::string want = R"({
  "v": 1,
  "servers": {
    "https://a.example": {
      "keyholders": {},
      "items": {},
      "keyringEpochs": {}
    },
    "https://z.example": {
      "owner": "acme",
      "holderId": "usr_self",
      "keyholders": {
        "_recovery": {
          "signPub": "",
          "ageRecipient": "age1rec",
          "fingerprint": "fp-age1rec",
          "kind": "human",
          "label": "kit",
          "pinnedAt": "2026-01-02T03:04:05Z",
          "confirmed": true
        },
        "usr_self": {
          "signPub": "c2lnbg",
          "ageRecipient": "age1self",
          "fingerprint": "fp-age1self",
          "kind": "human",
          "label": "laptop",
          "pinnedAt": "2026-01-02T03:04:05Z",
          "confirmed": true
        }
      },
      "items": {
        "itm_a": {
          "highestSeq": 0,
          "highestGeneration": 1
        },
        "itm_b": {
          "highestSeq": 5,
          "lastPrev": "sha256:ab",
          "highestGeneration": 2
        }
      },
      "keyringEpochs": {
        "_recovery": 1,
        "pass-1": 3
      }
    }
  }
}
)";
  std::string got = ReadFileOrDie(path);
  EXPECT_EQ(got, want);

  // What was written reads back to the same store and the same bytes.
  auto again = MustOpen(path);
  ASSERT_NE(again, nullptr);
  // Reopening the written file gives an equal File, and encoding that File again gives the same
  // bytes, so decode and encode round-trip.
  EXPECT_EQ(again->Contents(), s->Contents());
  EXPECT_EQ(EncodeFile(again->Contents()), want);
}

// Account and Keyholder on unknown servers each add an empty server entry, so both appear in the
// saved file although nothing was set.
TEST(Save, UnknownServerLookupIsWrittenWithEmptyMaps) {
  TempDir dir;
  std::string path = dir.file("pins.json");
  auto s = MustOpen(path);
  ASSERT_NE(s, nullptr);
  auto [owner, holder] = s->Account("https://new.example");
  EXPECT_EQ(owner, "");
  EXPECT_EQ(holder, "");
  EXPECT_FALSE(s->Keyholder("https://other.example", "usr_a").has_value());
  ASSERT_FALSE(s->Save());
  EXPECT_EQ(ReadFileOrDie(path), R"({
  "v": 1,
  "servers": {
    "https://new.example": {
      "keyholders": {},
      "items": {},
      "keyringEpochs": {}
    },
    "https://other.example": {
      "keyholders": {},
      "items": {},
      "keyringEpochs": {}
    }
  }
}
)");
}

TEST(Save, ModesUnderAPermissiveUmask) {
  // With umask 0, the modes checked below can only come from the explicit 0600 and 0700 the store
  // sets, not from the process mask.
  ScopedUmask um(0);
  TempDir dir;
  std::string path = dir.file("state/quillarn/vault/pins.json");
  auto s = MustOpen(path);
  ASSERT_NE(s, nullptr);
  s->SetAccount(kServer, "acme", "usr_1");
  ASSERT_FALSE(s->Save());
  EXPECT_EQ(ModeOf(path), 0600u);
  // Every directory level Save creates is 0700, not only the innermost.
  EXPECT_EQ(ModeOf(dir.file("state")), 0700u);
  EXPECT_EQ(ModeOf(dir.file("state/quillarn")), 0700u);
  EXPECT_EQ(ModeOf(dir.file("state/quillarn/vault")), 0700u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // Leftovers with looser modes do not loosen the saved file.
  WriteFileOrDie(path + ".tmp", "stale");
  chmod((path + ".tmp").c_str(), 0666);
  chmod(path.c_str(), 0644);
  ASSERT_FALSE(s->Save());
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_NE(ReadFileOrDie(path).find("\"usr_1\""), std::string::npos);
}

// One case per step Save can fail at; each error must start with that step's prefix.
TEST(Save, FailuresNameTheStepAndKeepThePreviousFile) {
  TempDir dir;
  {
    // The directory cannot be made: a file took its place after opening.
    auto s = MustOpen(dir.file("blocker/pins.json"));
    ASSERT_NE(s, nullptr);
    WriteFileOrDie(dir.file("blocker"), "x");
    base::Error err = s->Save();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("pins: mkdir: ", 0), 0u) << err.text();
  }
  std::string path = dir.file("pins.json");
  WriteFileOrDie(path, "{}");
  auto s = MustOpen(path);
  ASSERT_NE(s, nullptr);
  s->SetAccount(kServer, "acme", "usr_1");
  {
    // The temporary file cannot be written.
    std::filesystem::create_directory(path + ".tmp");
    base::Error err = s->Save();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("pins: write: ", 0), 0u) << err.text();
    EXPECT_EQ(ReadFileOrDie(path), "{}");
    std::filesystem::remove(path + ".tmp");
  }
  {
    // The rename fails: the path is now a directory that is not empty.
    std::string other = dir.file("other.json");
    auto t = MustOpen(other);
    ASSERT_NE(t, nullptr);
    std::filesystem::create_directories(other + "/inside");
    base::Error err = t->Save();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("pins: rename: ", 0), 0u) << err.text();
    EXPECT_TRUE(std::filesystem::is_directory(other + "/inside"));
  }
}

// ---- pins ------------------------------------------------------------------

TEST(Pin, TrustOnFirstUseThenCompare) {
  TempDir dir;
  auto s = MustOpen(dir.file("pins.json"));
  ASSERT_NE(s, nullptr);
  Pinned first = MakePin("sign-a", "age1a", "alice", true, "2026-01-01T00:00:00Z");
  ASSERT_FALSE(s->Pin(kServer, "usr_a", first));
  EXPECT_EQ(s->Keyholder(kServer, "usr_a"), first);

  // Same keys, a new label, confirmed false, later time and other
  // fingerprint and kind: only the label changes; confirmed stays.
  Pinned again = MakePin("sign-a", "age1a", "alice (work)", false, "2027-01-01T00:00:00Z");
  again.fingerprint = "other";
  again.kind = "agent";
  ASSERT_FALSE(s->Pin(kServer, "usr_a", again));
  Pinned want = first;
  want.label = "alice (work)";
  EXPECT_EQ(s->Keyholder(kServer, "usr_a"), want);

  // An empty label replaces it too.
  ASSERT_FALSE(s->Pin(kServer, "usr_a", MakePin("sign-a", "age1a", "", false)));
  EXPECT_EQ(s->Keyholder(kServer, "usr_a")->label, "");
  EXPECT_TRUE(s->Keyholder(kServer, "usr_a")->confirmed);
}

// confirmed goes false to true on a matching repeat pin and never back.
TEST(Pin, ConfirmationOnlyMovesForward) {
  TempDir dir;
  auto s = MustOpen(dir.file("pins.json"));
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(s->Pin(kServer, "usr_b", MakePin("sign-b", "age1b", "bob", false)));
  EXPECT_FALSE(s->Keyholder(kServer, "usr_b")->confirmed);
  ASSERT_FALSE(s->Pin(kServer, "usr_b", MakePin("sign-b", "age1b", "bob", true)));
  EXPECT_TRUE(s->Keyholder(kServer, "usr_b")->confirmed);
  ASSERT_FALSE(s->Pin(kServer, "usr_b", MakePin("sign-b", "age1b", "bob", false)));
  EXPECT_TRUE(s->Keyholder(kServer, "usr_b")->confirmed);
}

// Any difference in either key is refused. "empty signing key" shows an empty value is no wildcard
// once a non-empty one is pinned, and "case differs" shows comparison is exact.
TEST(Pin, ChangedKeysAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    std::string signPub, recipient;
  };
  const Case cases[] = {
      {"other age recipient", "sign-a", "age1other"},
      {"other signing key", "sign-other", "age1a"},
      {"both differ", "sign-other", "age1other"},
      {"empty signing key", "", "age1a"},
      {"case differs", "SIGN-A", "age1a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto s = MustOpen(dir.file("pins.json"));
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(s->Pin(kServer, "usr_a", MakePin("sign-a", "age1a", "alice", false)));
    File before = s->Contents();
    // The refused pin also asks to set confirmed true and change the label, and neither may
    // happen.
    base::Error err = s->Pin(kServer, "usr_a", MakePin(c.signPub, c.recipient, "mallory", true));
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::is(err, ErrKeyChanged));
    // The text names the keyholder id and is the same whichever key differs, recipient-only
    // changes included.
    EXPECT_EQ(err.text(), "this keyholder's signing key differs from the pinned one: keyholder usr_a");
    EXPECT_EQ(s->Contents(), before);
  }
}

// Pins are keyed by server and then by keyholder id.
TEST(Pin, PinsArePerServer) {
  TempDir dir;
  auto s = MustOpen(dir.file("pins.json"));
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(s->Pin("https://a", "usr_a", MakePin("sign-a", "age1a", "alice", false)));
  // The same id on another server is a different keyholder.
  ASSERT_FALSE(s->Pin("https://b", "usr_a", MakePin("sign-x", "age1x", "x", false)));
  EXPECT_EQ(s->Keyholder("https://a", "usr_a")->signPub, "sign-a");
  EXPECT_EQ(s->Keyholder("https://b", "usr_a")->signPub, "sign-x");
  EXPECT_FALSE(s->Keyholder("https://a", "usr_b").has_value());
}

// ---- high-water marks -----------------------------------------------------

TEST(Rollback, HighWaterMarks) {
  // One table covers the three marks, since each follows the same rule: equal or higher passes,
  // lower fails.
  enum Kind { kSeq, kGeneration, kEpoch };
  struct Case {
    const char* name;
    Kind kind;
    int64_t recorded, served;
    std::string wantErr;  // empty: accepted
  };
  // "seq negative" shows a lower value is refused even below 0. "epoch extremes" shows the full
  // int64 range is compared and both ends are printed in decimal.
  const Case cases[] = {
      {"seq equal", kSeq, 5, 5, ""},
      {"seq higher", kSeq, 5, 9, ""},
      {"seq lower", kSeq, 5, 4,
       "the server served an older state than this device has already seen: "
       "item itm_1 is at seq 5, the server served seq 4"},
      {"seq negative", kSeq, 0, -1,
       "the server served an older state than this device has already seen: "
       "item itm_1 is at seq 0, the server served seq -1"},
      {"generation equal", kGeneration, 2, 2, ""},
      {"generation lower", kGeneration, 3, 2,
       "the server served an older state than this device has already seen: "
       "item itm_1 was rotated to generation 3, the server served generation 2"},
      {"epoch equal", kEpoch, 3, 3, ""},
      {"epoch higher", kEpoch, 3, 4, ""},
      {"epoch lower", kEpoch, 3, 2,
       "the server served an older state than this device has already seen: "
       "keyring entry pass-1 is at epoch 3, the server served epoch 2"},
      {"epoch extremes", kEpoch, INT64_MAX, INT64_MIN,
       "the server served an older state than this device has already seen: "
       "keyring entry pass-1 is at epoch 9223372036854775807, the server served epoch "
       "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto s = MustOpen(dir.file("pins.json"));
    ASSERT_NE(s, nullptr);
    // For seq the prev passed is derived from the value ("sha256:9" for 9), so the accepted branch
    // can check lastPrev was replaced along with highestSeq.
    auto see = [&](int64_t value) {
      switch (c.kind) {
        case kSeq:
          return s->SeenSeq(kServer, "itm_1", value, "sha256:" + std::to_string(value));
        case kGeneration:
          return s->SeenGeneration(kServer, "itm_1", value);
        case kEpoch:
          return s->SeenEpoch(kServer, "pass-1", value);
      }
      // Reached only for a value outside Kind; keeps every path of the lambda returning a
      // base::Error.
      return base::Error();
    };
    // On a fresh store this first call is always accepted and records the mark the served value is
    // compared with.
    ASSERT_FALSE(see(c.recorded));
    // A snapshot taken before the served value, so a refused case can prove the store is
    // unchanged.
    File before = s->Contents();
    base::Error err = see(c.served);
    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << err.text();
      File after = s->Contents();
      const Server& srv = after.servers[kServer];
      switch (c.kind) {
        case kSeq:
          EXPECT_EQ(srv.items.at("itm_1").highestSeq, c.served);
          EXPECT_EQ(srv.items.at("itm_1").lastPrev, "sha256:" + std::to_string(c.served));
          break;
        case kGeneration:
          EXPECT_EQ(srv.items.at("itm_1").highestGeneration, c.served);
          break;
        case kEpoch:
          EXPECT_EQ(srv.keyringEpochs.at("pass-1"), c.served);
          break;
      }
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(base::is(err, ErrRollback));
      EXPECT_EQ(err.text(), c.wantErr);
      EXPECT_EQ(s->Contents(), before);
    }
  }
}

// With no mark recorded, any value is accepted, negatives included. SeenSeq sets only highestSeq
// and SeenGeneration only highestGeneration of a new Item.
TEST(Rollback, FirstSightAcceptsAnything) {
  TempDir dir;
  auto s = MustOpen(dir.file("pins.json"));
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->SeenSeq(kServer, "itm_1", -3, ""));
  EXPECT_FALSE(s->SeenGeneration(kServer, "itm_2", -1));
  EXPECT_FALSE(s->SeenEpoch(kServer, "pass-1", -7));
  File f = s->Contents();
  EXPECT_EQ(f.servers[kServer].items.at("itm_1"), (Item{-3, "", 0}));
  EXPECT_EQ(f.servers[kServer].items.at("itm_2"), (Item{0, "", -1}));
  EXPECT_EQ(f.servers[kServer].keyringEpochs.at("pass-1"), -7);
}

// Sequence and generation are independent fields of one Item; neither check reads the other's
// mark.
TEST(Rollback, SequenceAndGenerationShareTheItem) {
  TempDir dir;
  auto s = MustOpen(dir.file("pins.json"));
  ASSERT_NE(s, nullptr);
  // Only a sequence so far: the recorded generation counts as 0.
  ASSERT_FALSE(s->SeenSeq(kServer, "itm_1", 4, "sha256:p4"));
  // Generation 0 passes because the item created by SeenSeq has the default generation 0, and
  // equal values pass.
  ASSERT_FALSE(s->SeenGeneration(kServer, "itm_1", 0));
  ASSERT_FALSE(s->SeenGeneration(kServer, "itm_1", 2));
  EXPECT_EQ(s->Contents().servers[kServer].items.at("itm_1"), (Item{4, "sha256:p4", 2}));
  // A later sequence keeps the generation; an equal one overwrites lastPrev.
  ASSERT_FALSE(s->SeenSeq(kServer, "itm_1", 4, "sha256:other"));
  EXPECT_EQ(s->Contents().servers[kServer].items.at("itm_1"), (Item{4, "sha256:other", 2}));
  // Marks are per item and per server.
  EXPECT_FALSE(s->SeenSeq(kServer, "itm_2", 1, ""));
  EXPECT_FALSE(s->SeenSeq("https://elsewhere", "itm_1", 1, ""));
  EXPECT_FALSE(s->SeenEpoch(kServer, "pass-2", 1));
}

TEST(Rollback, MarksSurviveSaveAndOpen) {
  TempDir dir;
  std::string path = dir.file("pins.json");
  {
    auto s = MustOpen(path);
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(s->SeenSeq(kServer, "itm_1", 5, "sha256:p"));
    ASSERT_FALSE(s->SeenGeneration(kServer, "itm_1", 2));
    ASSERT_FALSE(s->SeenEpoch(kServer, "pass-1", 3));
    ASSERT_FALSE(s->Save());
  }
  auto s = MustOpen(path);
  ASSERT_NE(s, nullptr);
  // Each value is one below the mark saved earlier, so all three are refused after reopening.
  EXPECT_TRUE(base::is(s->SeenSeq(kServer, "itm_1", 4, ""), ErrRollback));
  EXPECT_TRUE(base::is(s->SeenGeneration(kServer, "itm_1", 1), ErrRollback));
  EXPECT_TRUE(base::is(s->SeenEpoch(kServer, "pass-1", 2), ErrRollback));
}

TEST(Store, UnsavedChangesDoNotReachTheDisk) {
  TempDir dir;
  std::string path = dir.file("pins.json");
  auto s = MustOpen(path);
  ASSERT_NE(s, nullptr);
  s->SetAccount(kServer, "acme", "usr_1");
  ASSERT_FALSE(s->Save());
  std::string saved = ReadFileOrDie(path);
  // SeenEpoch changes memory only; the file keeps its bytes from the last Save.
  ASSERT_FALSE(s->SeenEpoch(kServer, "pass-1", 9));
  EXPECT_EQ(ReadFileOrDie(path), saved);
}

// ---- account and servers ---------------------------------------------------

TEST(Store, AccountIsReplacedWhole) {
  TempDir dir;
  auto s = MustOpen(dir.file("pins.json"));
  ASSERT_NE(s, nullptr);
  s->SetAccount(kServer, "acme", "usr_1");
  EXPECT_EQ(s->Account(kServer), (std::pair<std::string, std::string>{"acme", "usr_1"}));
  // SetAccount replaces both fields; an empty holderId overwrites the stored one.
  s->SetAccount(kServer, "other", "");
  EXPECT_EQ(s->Account(kServer), (std::pair<std::string, std::string>{"other", ""}));
}

TEST(Store, ServersInByteOrder) {
  TempDir dir;
  auto s = MustOpen(dir.file("pins.json"));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->Servers().empty());
  for (const char* url : {"https://b.example", "https://a.example", "https://\xc3\xa9.example",
                          "https://B.example", "http://z.example"}) {
    s->Account(url);
  }
  EXPECT_EQ(s->Servers(),
            (std::vector<std::string>{"http://z.example", "https://B.example", "https://a.example",
                                      "https://b.example", "https://\xc3\xa9.example"}));
}

}  // namespace
}  // namespace vault::pins
