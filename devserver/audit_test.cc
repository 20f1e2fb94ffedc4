// The audit hash chain: entries, pages, the head, the self-check against
// edits made directly in the database, and the export.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include "support/temp_dir.h"
#include "test_server.h"

namespace vault::devserver::testing {
namespace {

// The documented rule, computed independently of the server: SHA-256 of
// the canonical JSON (sorted keys, compact) of the entry without "hash".
std::string Rehash(Json entry) {
  // The stored hash never covers itself, so it is dropped before hashing.
  entry.erase("hash");
  // nlohmann's default dump is compact with keys in sorted order, so this reproduces the canonical
  // text without calling the server's AuditCanonical.
  std::string canon = entry.dump();
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(canon.data()), canon.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out = "sha256:";
  // Each digest byte becomes two lower-case hex digits, high nibble first; for example 0x3c gives
  // "3c".
  for (unsigned char c : d) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Edits the database file directly, beside the running server, so the tests can change rows the
// API would never let them change.
void Exec(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

class AuditTest : public ::testing::Test {
 protected:
  // Makes five changes for owner acme: the claim, the vault "work", the item "db", manifest 1 and
  // one version. The audit tests depend on exactly this count and order.
  void Populate(DevServer& srv) {
    ASSERT_EQ(srv.Post("/api/owners", R"({"owner":"acme"})").status, 201);
    vault = srv.Post("/api/owners/acme/vaults", R"({"name":"work"})").json["id"];
    item = srv.Post("/api/owners/acme/vaults/" + vault + "/items", R"({"name":"db"})").json["id"];
    p = "/api/owners/acme/vaults/" + vault + "/items/" + item;
    ASSERT_EQ(srv.Post(p + "/manifest", SignedRecord(ManifestPayload("acme", item, 1))).status, 201);
    ASSERT_EQ(srv.Post(p + "/versions", SignedRecord(VersionPayload("acme", item))).status, 201);
  }
  std::string vault, item, p;
};

// The two GETs and the malformed POST come after Populate so that the count of 5 shows that reads
// and rejected writes add no entry.
TEST_F(AuditTest, EveryChangeAppendsAChainedEntryAndReadsDoNot) {
  DevServer srv;
  Populate(srv);
  srv.Get("/api/owners/acme/vaults");
  srv.Get(p + "/manifest/chain");
  srv.Post("/api/owners/acme/vaults", "{broken");
  auto page = srv.Get("/api/owners/acme/audit");
  ASSERT_EQ(page.status, 200);
  auto entries = page.json["entries"];
  ASSERT_EQ(entries.size(), 5u) << page.body;
  std::vector<std::string> events;
  std::string prev;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    events.push_back(e["event"]);
    // The chain is checked link by link: seq counts from 1, and each prev equals the hash before
    // it, starting from the empty string.
    EXPECT_EQ(e["seq"], i + 1);
    EXPECT_EQ(e["prev"], prev);
    EXPECT_EQ(e["owner"], "acme");
    EXPECT_EQ(e["actor"], "anonymous");
    // Recomputing every hash independently shows that a client holding only the page can check the
    // chain.
    EXPECT_EQ(e["hash"], Rehash(e)) << e.dump();
    prev = e["hash"];
  }
  EXPECT_EQ(events, (std::vector<std::string>{"owner.claimed", "vault.created", "item.created", "manifest.appended",
                                              "version.appended"}));
  EXPECT_EQ(entries[1]["subject"], vault);
  EXPECT_EQ(entries[1]["data"], Json::parse(R"({"name":"work"})"));
  // Member order as the API declares it.
  EXPECT_EQ(page.body.find("{\"seq\":1,\"ts\":"), page.body.find("\"entries\":[") + 11);

  // The head must agree with the last entry on the page: the same seq, hash and time.
  auto head = srv.Get("/api/owners/acme/audit/head").json;
  EXPECT_EQ(head["owner"], "acme");
  EXPECT_EQ(head["seq"], 5);
  EXPECT_EQ(head["head"], entries[4]["hash"]);
  EXPECT_EQ(head["at"], entries[4]["ts"]);
}

TEST_F(AuditTest, PagesStartWhereAskedOrAtTheEnd) {
  DevServer srv;
  Populate(srv);
  auto seqs = [&](const std::string& query) {
    std::vector<int> out;
    Json entries = srv.Get("/api/owners/acme/audit" + query).json["entries"];
    for (const auto& e : entries) out.push_back(e["seq"]);
    return out;
  };
  // The head's seq is 5 here. "?limit=2" with no from therefore starts at 5 - 2 + 1 = 4, and
  // "?from=99" gives an empty page, not an error.
  EXPECT_EQ(seqs("?from=2&limit=2"), (std::vector<int>{2, 3}));
  EXPECT_EQ(seqs("?from=4"), (std::vector<int>{4, 5}));
  EXPECT_EQ(seqs("?limit=2"), (std::vector<int>{4, 5}));
  EXPECT_EQ(seqs("?from=99"), (std::vector<int>{}));
  // Signs, non-digits, exponents and a limit over the cap are all rejected with invalid_query
  // instead of being read loosely.
  for (const char* bad : {"?from=-1", "?limit=abc", "?limit=100000", "?from=1e3"}) {
    auto r = srv.Get(std::string("/api/owners/acme/audit") + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.json["error"], "invalid_query");
  }
}

// Each case records how many entries verify before the break and the exact problem text. For
// example, deleting seq 3 leaves 2 verified and names 3 as missing with 4 next.
TEST_F(AuditTest, SelfCheckNamesTheBreakAfterADirectEdit) {
  struct Case {
    const char* name;
    std::string sql;
    int64_t entries;
    std::string problem;
  } cases[] = {
      {"data edited", "UPDATE audit SET data = '{\"name\":\"home\"}' WHERE seq = 2", 1,
       "entry 2: hash does not match its contents"},
      {"event edited", "UPDATE audit SET event = 'vault.renamed' WHERE seq = 4", 3,
       "entry 4: hash does not match its contents"},
      {"entry removed", "DELETE FROM audit WHERE seq = 3", 2, "entry 3 is missing (the next stored entry is 4)"},
      {"hash rewritten", "UPDATE audit SET hash = 'sha256:00' WHERE seq = 2", 1,
       "entry 2: hash does not match its contents"},
      {"first prev set", "UPDATE audit SET prev = 'x' WHERE seq = 1", 0, "entry 1: prev is not empty"},
      {"data not JSON", "UPDATE audit SET data = 'nope' WHERE seq = 5", 4, "entry 5: its data is not a JSON object"},
  };
  // Each case runs on a fresh database file, because the edits are not undone between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vault::testing::TempDir dir;
    std::string db = dir.file("dev.db");
    DevServer srv({"--data", db});
    Populate(srv);
    auto ok = srv.Get("/api/owners/acme/audit/verify");
    // The chain must verify before the edit, so any failure afterwards comes from the edit itself.
    EXPECT_EQ(ok.json, Json::parse(R"({"ok":true,"entries":5})"));
    Exec(db, c.sql);
    auto bad = srv.Get("/api/owners/acme/audit/verify");
    ASSERT_EQ(bad.status, 200);
    EXPECT_EQ(bad.json["ok"], false);
    EXPECT_EQ(bad.json["entries"], c.entries);
    EXPECT_EQ(bad.json["problem"], c.problem);
  }
}

// The attacker's best move is to recompute entry 2's hash after changing it. That entry then
// passes its own check, but entry 3 still holds the old hash as prev.
TEST_F(AuditTest, AConsistentRewriteIsCaughtAtTheNextLink) {
  vault::testing::TempDir dir;
  std::string db = dir.file("dev.db");
  DevServer srv({"--data", db});
  Populate(srv);
  auto e2 = srv.Get("/api/owners/acme/audit?from=2&limit=1").json["entries"][0];
  e2["data"]["name"] = "home";
  // The forged hash is computed with the same rule the server uses, so only the link to entry 3
  // can reveal the change.
  std::string forged = Rehash(e2);
  Exec(db, "UPDATE audit SET data = '{\"name\":\"home\"}', hash = '" + forged + "' WHERE seq = 2");
  auto r = srv.Get("/api/owners/acme/audit/verify").json;
  EXPECT_EQ(r["ok"], false);
  // entries is 2 because the rewritten entry 2 still verifies on its own.
  EXPECT_EQ(r["entries"], 2);
  EXPECT_EQ(r["problem"], "entry 3: prev does not match the hash of entry 2");
}

// Two sinks with different event filters show that the export reaches only the audit.* subscriber.
TEST_F(AuditTest, ExportSendsTheHeadToSubscribedSinks) {
  Receiver audit_sink, vault_sink;
  DevServer srv;
  Populate(srv);
  ASSERT_EQ(srv.Post("/api/owners/acme/webhooks",
                     Json{{"url", audit_sink.url()}, {"events", {"audit.*"}}}.dump())
                .status,
            201);
  ASSERT_EQ(srv.Post("/api/owners/acme/webhooks",
                     Json{{"url", vault_sink.url()}, {"events", {"vault.*"}}}.dump())
                .status,
            201);
  auto head = srv.Get("/api/owners/acme/audit/head").json;
  auto exported = srv.Post("/api/owners/acme/audit/export", "");
  ASSERT_EQ(exported.status, 200);
  // The export response is the same head that /audit/head returned just before, so the export adds
  // no entry of its own to the chain.
  EXPECT_EQ(exported.json, head);
  ASSERT_TRUE(WaitFor([&] { return audit_sink.count() >= 1; }));
  auto body = Json::parse(audit_sink.hits()[0].body);
  EXPECT_EQ(body["event"], "audit.head");
  EXPECT_EQ(body["owner"], "acme");
  EXPECT_EQ(body["data"], head);
  // This waits a fixed time so that a wrong delivery to the vault.* sink would have had a chance
  // to arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(vault_sink.count(), 0u);
}

}  // namespace
}  // namespace vault::devserver::testing
