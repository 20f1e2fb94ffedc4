// Namespaces, vaults, items and the records stored under them, against a
// real vault-devserver process.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/temp_dir.h"
#include "test_server.h"

namespace vault::devserver::testing {
namespace {

// Each test gets its own server holding namespace acme, a vault named work and an item named db
// with sealed metadata {"box":"abc"}. p is the item's path and the base of most requests below.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here skips the test body, so no test runs with empty vault or item ids.
    ASSERT_EQ(srv.Post("/api/owners", R"({"owner":"acme"})").status, 201);
    auto v = srv.Post("/api/owners/acme/vaults", R"({"name":"work"})");
    ASSERT_EQ(v.status, 201) << v.body;
    vault = v.json["id"];
    auto i = srv.Post("/api/owners/acme/vaults/" + vault + "/items", R"({"name":"db","sealed":{"box":"abc"}})");
    ASSERT_EQ(i.status, 201) << i.body;
    item = i.json["id"];
    p = "/api/owners/acme/vaults/" + vault + "/items/" + item;
  }

  DevServer srv;
  std::string vault, item, p;
};

// With no flags the server starts in open mode over an in-memory store, on loopback, with a
// non-empty admin token, and exits with status 0 when stopped.
TEST(DevServerStart, PrintsOneParsableLineAndStopsCleanlyOnSigterm) {
  DevServer srv;
  EXPECT_EQ(srv.startup().mode, "open");
  EXPECT_EQ(srv.startup().data, ":memory:");
  EXPECT_EQ(srv.url().rfind("http://127.0.0.1:", 0), 0u) << srv.line();
  EXPECT_FALSE(srv.admin_token().empty());
  auto h = srv.Get("/api/health");
  ASSERT_EQ(h.status, 200);
  EXPECT_EQ(h.json["mode"], "open");
  // Open mode has no sign-in issuer, so the health answer leaves out issuer and cliClientId.
  EXPECT_FALSE(h.json.contains("issuer"));
  EXPECT_FALSE(h.json.contains("cliClientId"));
  EXPECT_EQ(srv.Stop(), 0);
}

TEST(DevServerStart, TakesTheAdminTokenFromFlagOrEnvironment) {
  // Here the flag supplies the token; b shows the environment variable being used when no flag is
  // given.
  DevServer a({"--admin-token", "flag-token"});
  EXPECT_EQ(a.admin_token(), "flag-token");
  vault::testing::ProcOptions env;
  env.env["VAULT_DEVSERVER_ADMIN_TOKEN"] = "env-token";
  DevServer b({}, env);
  EXPECT_EQ(b.admin_token(), "env-token");
}

TEST(DevServerStart, RefusesBadFlags) {
  // Each bad flag follows a valid --data :memory:, so the refusal can only come from that flag.
  // The test expects exit status 2 and a stderr message prefixed with the program name.
  for (auto flags : std::vector<std::vector<std::string>>{
           {"--listen", "nowhere"}, {"--bogus"}, {"--tls-cert", "x"}, {"--webhook-backoff", "soon"}}) {
    std::vector<std::string> argv{BinPath("vault-devserver"), "--data", ":memory:"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    auto r = vault::testing::RunProcess(argv);
    EXPECT_EQ(r.code, 2) << flags[0];
    EXPECT_NE(r.err.find("vault-devserver: "), std::string::npos) << r.err;
  }
}

TEST(Namespaces, ClaimListAndRefuse) {
  DevServer srv;
  EXPECT_EQ(srv.Get("/api/owners").json, Json::parse(R"({"owners":[]})"));
  EXPECT_EQ(srv.Post("/api/owners", R"({"owner":"beta"})").status, 201);
  EXPECT_EQ(srv.Post("/api/owners", R"({"owner":"alpha"})").status, 201);
  auto again = srv.Post("/api/owners", R"({"owner":"alpha"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json["error"], "owner_exists");
  // The refused names are: upper case, empty, a slash, a leading dash, a non-string and a missing
  // field. Each answer still carries a message.
  for (const char* bad : {R"({"owner":"Alpha"})", R"({"owner":""})", R"({"owner":"a/b"})", R"({"owner":"-x"})",
                          R"({"owner":7})", R"({})"}) {
    auto r = srv.Post("/api/owners", bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_TRUE(r.json.contains("message")) << r.body;
  }
  // beta was claimed first yet is listed second, so the listing is sorted by name.
  EXPECT_EQ(srv.Get("/api/owners").json, Json::parse(R"({"owners":["alpha","beta"]})"));
}

TEST(Namespaces, FirstWriteClaimsInOpenModeButReadsDoNot) {
  DevServer srv;
  // Reads never claim: CheckOwner answers a GET on a free name with 404 unknown_owner.
  auto r = srv.Get("/api/owners/fresh/vaults");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json["error"], "unknown_owner");
  EXPECT_EQ(srv.Post("/api/owners/fresh/vaults", R"({"name":"v"})").status, 201);
  EXPECT_EQ(srv.Get("/api/owners").json["owners"], Json::array({"fresh"}));
  auto audit = srv.Get("/api/owners/fresh/audit");
  // Two entries: the implicit claim first, then the vault's own creation.
  ASSERT_EQ(audit.json["entries"].size(), 2u);
  EXPECT_EQ(audit.json["entries"][0]["event"], "owner.claimed");
  // A write that fails leaves no namespace behind.
  EXPECT_EQ(srv.Post("/api/owners/ghost/vaults", "{not json").status, 400);
  EXPECT_EQ(srv.Get("/api/owners").json["owners"], Json::array({"fresh"}));
}

TEST(Namespaces, NoClaimsAnswers404UntilAnAdminAddsOne) {
  // With --no-claims, the explicit claim is refused as claims_disabled and the implicit one
  // through a write as 404. Only the admin route can create the namespace.
  DevServer srv({"--no-claims"});
  auto r = srv.Post("/api/owners", R"({"owner":"acme"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json["error"], "claims_disabled");
  EXPECT_EQ(srv.Post("/api/owners/acme/vaults", R"({"name":"v"})").status, 404);
  EXPECT_EQ(srv.Admin("POST", "/admin/owners", R"({"owner":"acme","subs":[]})").status, 201);
  EXPECT_EQ(srv.Post("/api/owners/acme/vaults", R"({"name":"v"})").status, 201);
}

TEST_F(StorageTest, VaultsListInCreationOrderAndAllowTheSameName) {
  // Vault names need not be unique: a second vault named work gets its own vlt_ id and a UTC
  // timestamp ending in Z.
  auto second = srv.Post("/api/owners/acme/vaults", R"({"name":"work"})");
  ASSERT_EQ(second.status, 201);
  std::string id = second.json["id"];
  EXPECT_EQ(id.rfind("vlt_", 0), 0u);
  EXPECT_TRUE(second.json["createdAt"].get<std::string>().ends_with("Z"));
  auto list = srv.Get("/api/owners/acme/vaults").json["vaults"];
  // Vaults are listed in creation order: the fixture's vault first, then the new one.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], vault);
  EXPECT_EQ(list[1]["id"], id);
  // Empty names and names containing a line break are refused.
  EXPECT_EQ(srv.Post("/api/owners/acme/vaults", R"({"name":""})").status, 400);
  EXPECT_EQ(srv.Post("/api/owners/acme/vaults", R"({"name":"a\nb"})").status, 400);
}

TEST_F(StorageTest, ItemsCarryTheirSealedMetadataByteForByte) {
  auto got = srv.Get(p);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(item.rfind("itm_", 0), 0u);
  EXPECT_EQ(got.json["vaultId"], vault);
  EXPECT_EQ(got.json["name"], "db");
  EXPECT_EQ(got.json["sealed"], Json::parse(R"({"box":"abc"})"));
  EXPECT_FALSE(got.json.contains("deletedAt"));

  // The irregular spacing and line breaks show whether the server keeps the exact bytes rather
  // than reformatting them.
  const std::string sealed = "{\n  \"v\": 1,\n  \"nonce\": \"AA==\",   \"ct\": \"x\"\n}";
  EXPECT_EQ(srv.Put(p + "/sealed", sealed).status, 204);
  got = srv.Get(p);
  // The text must appear verbatim inside the item answer, followed by a comma, so the server
  // embeds the stored bytes without re-serialising them.
  EXPECT_NE(got.body.find("\"sealed\":" + sealed + ","), std::string::npos) << got.body;

  auto bare = srv.Post("/api/owners/acme/vaults/" + vault + "/items", R"({"name":"plain"})");
  // An item created without sealed metadata has no sealed key at all, not even null.
  EXPECT_FALSE(bare.json.contains("sealed"));
}

TEST_F(StorageTest, DeletedItemsHideFromTheListingRefuseWritesAndComeBack) {
  // Deleting is soft. The item still answers, with deletedAt, but drops out of the listing and
  // refuses new versions and sealed updates with 409; restore undoes all of it.
  auto del = srv.Delete(p);
  ASSERT_EQ(del.status, 200);
  EXPECT_TRUE(del.json.contains("deletedAt"));
  EXPECT_EQ(srv.Get("/api/owners/acme/vaults/" + vault + "/items").json["items"].size(), 0u);
  EXPECT_TRUE(srv.Get(p).json.contains("deletedAt"));
  auto refused = srv.Post(p + "/versions", SignedRecord(VersionPayload("acme", item)));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json["error"], "item_deleted");
  EXPECT_EQ(srv.Put(p + "/sealed", "{}").status, 409);

  auto back = srv.Post(p + "/restore", "");
  ASSERT_EQ(back.status, 200);
  EXPECT_FALSE(back.json.contains("deletedAt"));
  EXPECT_EQ(srv.Get("/api/owners/acme/vaults/" + vault + "/items").json["items"].size(), 1u);
  EXPECT_EQ(srv.Post(p + "/versions", SignedRecord(VersionPayload("acme", item))).status, 201);
}

TEST_F(StorageTest, UnknownVaultsAndItemsAndCrossOwnerPathsAre404) {
  ASSERT_EQ(srv.Post("/api/owners", R"({"owner":"other"})").status, 201);
  // A real vault id used under another namespace is unknown there, just like a made-up id.
  EXPECT_EQ(srv.Get("/api/owners/other/vaults/" + vault + "/items").json["error"], "unknown_vault");
  EXPECT_EQ(srv.Get("/api/owners/acme/vaults/vlt_nope/items").json["error"], "unknown_vault");
  EXPECT_EQ(srv.Get("/api/owners/acme/vaults/" + vault + "/items/itm_nope").json["error"], "unknown_item");
  auto v2 = srv.Post("/api/owners/acme/vaults", R"({"name":"second"})").json["id"].get<std::string>();
  // An item reached through a different vault of the same namespace also answers 404.
  EXPECT_EQ(srv.Get("/api/owners/acme/vaults/" + v2 + "/items/" + item).status, 404);
}

TEST_F(StorageTest, KeyholdersIdentitiesAndKeyringEntriesRoundTripExactly) {
  Json kh = {{"type", "vault.keyholder.v1"}, {"keyholderId", "usr_a1"}, {"owner", "acme"}, {"label", "é ☃"}};
  std::string rec = SignedRecord(kh);
  ASSERT_EQ(srv.Put("/api/owners/acme/keyholders/usr_a1", rec).status, 204);
  auto rec2 = SignedRecord(Json{{"type", "vault.keyholder.v1"}, {"keyholderId", "_recovery"}, {"owner", "acme"}});
  ASSERT_EQ(srv.Put("/api/owners/acme/keyholders/_recovery", rec2).status, 204);
  // Bodies come back byte for byte, including the non-ASCII label.
  EXPECT_EQ(srv.Get("/api/owners/acme/keyholders/usr_a1").body, rec);
  // The listing wraps the stored records unchanged, in insertion order. usr_a1 comes before
  // _recovery, although "_" sorts before "u".
  EXPECT_EQ(srv.Get("/api/owners/acme/keyholders").body, "{\"keyholders\":[" + rec + "," + rec2 + "]}");
  // A new record replaces the old one in place.
  kh["label"] = "renamed";
  std::string rec3 = SignedRecord(kh);
  ASSERT_EQ(srv.Put("/api/owners/acme/keyholders/usr_a1", rec3).status, 204);
  // The replaced record keeps usr_a1's place ahead of _recovery.
  EXPECT_EQ(srv.Get("/api/owners/acme/keyholders").body, "{\"keyholders\":[" + rec3 + "," + rec2 + "]}");
  EXPECT_EQ(srv.Get("/api/owners/acme/keyholders/usr_zz").json["error"], "unknown_keyholder");

  std::string ident = R"({"type":"vault.identity.v1","v":1,"holderId":"usr_a1","owner":"acme","sealed":{}})";
  ASSERT_EQ(srv.Put("/api/owners/acme/holders/usr_a1/identity", ident).status, 204);
  EXPECT_EQ(srv.Get("/api/owners/acme/holders/usr_a1/identity").body, ident);
  std::string entry =
      "{\"type\":\"vault.keyring.v1\",\"v\":1,\"entryId\":\"pass-1\",\"holderId\":\"usr_a1\",\"owner\":\"acme\"}\n";
  ASSERT_EQ(srv.Put("/api/owners/acme/holders/usr_a1/keyring/pass-1", entry).status, 204);
  EXPECT_EQ(srv.Get("/api/owners/acme/holders/usr_a1/keyring/pass-1").body, entry);
  // An unknown keyring entry and a holder without an identity both answer 404.
  EXPECT_EQ(srv.Get("/api/owners/acme/holders/usr_a1/keyring/recovery-1").status, 404);
  EXPECT_EQ(srv.Get("/api/owners/acme/holders/usr_b2/identity").status, 404);
}

TEST_F(StorageTest, RecordsThatDisagreeWithTheirPathAreRefused) {
  struct Case {
    std::string method, path, body, code;
  } cases[] = {
      {"PUT", "/api/owners/acme/keyholders/usr_a1",
       SignedRecord({{"type", "vault.keyholder.v1"}, {"keyholderId", "usr_b2"}, {"owner", "acme"}}), "record_mismatch"},
      {"PUT", "/api/owners/acme/keyholders/usr_a1",
       SignedRecord({{"type", "vault.keyholder.v1"}, {"keyholderId", "usr_a1"}, {"owner", "other"}}), "record_mismatch"},
      {"PUT", "/api/owners/acme/keyholders/usr_a1",
       SignedRecord({{"type", "vault.grant.v1"}, {"keyholderId", "usr_a1"}, {"owner", "acme"}}), "invalid_record"},
      {"PUT", "/api/owners/acme/keyholders/usr_a1",
       R"({"type":"vault.keyholder.v1","keyholderId":"usr_a1","owner":"acme"})", "invalid_record"},
      {"PUT", "/api/owners/acme/holders/usr_a1/identity",
       R"({"type":"vault.identity.v1","holderId":"usr_a2","owner":"acme"})", "record_mismatch"},
      {"PUT", "/api/owners/acme/holders/usr_a1/keyring/pass-1",
       R"({"type":"vault.keyring.v1","entryId":"pass-2","holderId":"usr_a1","owner":"acme"})", "record_mismatch"},
      {"PUT", p + "/grants/usr_a1",
       SignedRecord({{"type", "vault.grant.v1"}, {"itemId", "itm_other"}, {"keyholderId", "usr_a1"}, {"owner", "acme"}}),
       "record_mismatch"},
      {"POST", p + "/manifest", SignedRecord(ManifestPayload("acme", "itm_other", 1)), "record_mismatch"},
      {"POST", p + "/manifest", SignedRecord(ManifestPayload("acme", item, 0)), "invalid_record"},
      {"POST", p + "/versions", SignedRecord(VersionPayload("other", item)), "record_mismatch"},
      {"PUT", p + "/revocations/usr_a1",
       SignedRecord({{"type", "vault.revocation.v1"}, {"itemId", item}, {"keyholderId", "usr_a1"}}), "invalid_record"},
      {"POST", p + "/purge", SignedRecord({{"type", "vault.purge.v1"}, {"itemId", item}, {"versionIds", Json::array()}}),
       "invalid_record"},
  };
  // The cases are: a keyholder id or owner that differs from the path; a wrong record type; an
  // unsigned body; identity and keyring ids that differ; grant, manifest and version records
  // naming another item or owner; a manifest with seq 0; a revocation lacking the generation the
  // accepted one later carries; and a purge of no versions.
  for (const auto& c : cases) {
    auto r = srv.Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(r.json["error"], c.code) << r.body;
  }
  // The fixture's three writes leave the audit head at seq 3, and the test expects none of the
  // refused records to add an entry.
  EXPECT_EQ(srv.Get("/api/owners/acme/audit/head").json["seq"], 3);
}

TEST_F(StorageTest, GrantsAreOnePerKeyholderAndItem) {
  auto grant = [&](const std::string& tag) {
    return SignedRecord(
        {{"type", "vault.grant.v1"}, {"itemId", item}, {"keyholderId", "usr_a1"}, {"owner", "acme"}, {"grantedAt", tag}});
  };
  EXPECT_EQ(srv.Get(p + "/grants/usr_a1").status, 404);
  // A second PUT for the same keyholder and item replaces the first, so only grant "two" is served
  // afterwards.
  ASSERT_EQ(srv.Put(p + "/grants/usr_a1", grant("one")).status, 204);
  ASSERT_EQ(srv.Put(p + "/grants/usr_a1", grant("two")).status, 204);
  EXPECT_EQ(srv.Get(p + "/grants/usr_a1").body, grant("two"));
  EXPECT_EQ(srv.Delete(p + "/grants/usr_a1").status, 204);
  // Deleting an already deleted grant is 404 unknown_grant rather than a silent 204.
  auto again = srv.Delete(p + "/grants/usr_a1");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.json["error"], "unknown_grant");
}

TEST_F(StorageTest, ManifestsGetTheNextSeqAndServeInOrder) {
  std::vector<std::string> sent;
  for (int seq = 1; seq <= 3; ++seq) {
    sent.push_back(SignedRecord(ManifestPayload("acme", item, seq)));
    auto r = srv.Post(p + "/manifest", sent.back());
    ASSERT_EQ(r.status, 201) << r.body;
    // Each accepted manifest answers with its own seq: 1, 2, then 3.
    EXPECT_EQ(r.json, Json::parse("{\"seq\":" + std::to_string(seq) + "}"));
  }
  // Resending seq 3 is a fork and answers seq_conflict; jumping ahead to 9 is refused as well.
  auto fork = srv.Post(p + "/manifest", SignedRecord(ManifestPayload("acme", item, 3)));
  EXPECT_EQ(fork.status, 409);
  EXPECT_EQ(fork.json["error"], "seq_conflict");
  EXPECT_EQ(srv.Post(p + "/manifest", SignedRecord(ManifestPayload("acme", item, 9))).status, 409);
  // The chain serves the three records exactly as sent, in seq order.
  EXPECT_EQ(srv.Get(p + "/manifest/chain").body,
            "{\"manifest\":[" + sent[0] + "," + sent[1] + "," + sent[2] + "]}");
  // With the fourth argument at 2, seq 4 is accepted; dropping it to 1 at seq 5 is refused as
  // generation_rollback.
  ASSERT_EQ(srv.Post(p + "/manifest", SignedRecord(ManifestPayload("acme", item, 4, 2))).status, 201);
  auto back = srv.Post(p + "/manifest", SignedRecord(ManifestPayload("acme", item, 5, 1)));
  EXPECT_EQ(back.status, 409);
  EXPECT_EQ(back.json["error"], "generation_rollback");
}

TEST_F(StorageTest, VersionsHaveServerIdsTimesAndSizes) {
  std::string rec = SignedRecord(VersionPayload("acme", item, "first"));
  auto a = srv.Post(p + "/versions", rec);
  ASSERT_EQ(a.status, 201) << a.body;
  std::string id = a.json["versionId"];
  EXPECT_EQ(id.rfind("ver_", 0), 0u);
  // bytes is the length of the record exactly as sent.
  EXPECT_EQ(a.json["bytes"], rec.size());
  EXPECT_FALSE(a.json["storedAt"].get<std::string>().empty());
  // A deposit-style version with an empty owner is accepted too.
  auto b = srv.Post(p + "/versions", SignedRecord(VersionPayload("", item, "second")));
  ASSERT_EQ(b.status, 201);
  auto list = srv.Get(p + "/versions").json["versions"];
  ASSERT_EQ(list.size(), 2u);
  // Versions are listed in the order they were stored.
  EXPECT_EQ(list[0]["versionId"], id);
  EXPECT_EQ(list[1]["versionId"], b.json["versionId"]);
  EXPECT_FALSE(list[0].contains("purged"));
  EXPECT_EQ(srv.Get(p + "/versions/" + id).body, rec);
  EXPECT_EQ(srv.Get(p + "/versions/ver_nope").json["error"], "unknown_version");
}

TEST_F(StorageTest, RevocationsAreOncePerKeyholderAndDriveRotationState) {
  // The state answer holds the generation, the revocation count and whether rotation is required.
  auto state = [&] { return srv.Get(p + "/state").json; };
  ASSERT_EQ(srv.Post(p + "/manifest", SignedRecord(ManifestPayload("acme", item, 1))).status, 201);
  EXPECT_EQ(state(), Json::parse(R"({"generation":1,"revocations":0,"rotationRequired":false})"));
  std::string rev = SignedRecord(
      {{"type", "vault.revocation.v1"}, {"itemId", item}, {"keyholderId", "usr_b2"}, {"generation", 1}});
  // After one revocation at generation 1 while the manifest is at generation 1, the test expects
  // rotationRequired to become true. Revoking the same keyholder again is 409 already_revoked.
  EXPECT_EQ(srv.Put(p + "/revocations/usr_b2", rev).status, 204);
  auto again = srv.Put(p + "/revocations/usr_b2", rev);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json["error"], "already_revoked");
  EXPECT_EQ(state(), Json::parse(R"({"generation":1,"revocations":1,"rotationRequired":true})"));
  // A manifest that moves to generation 2 clears rotationRequired, while the revocation count
  // stays at 1.
  ASSERT_EQ(srv.Post(p + "/manifest", SignedRecord(ManifestPayload("acme", item, 2, 2))).status, 201);
  EXPECT_EQ(state(), Json::parse(R"({"generation":2,"revocations":1,"rotationRequired":false})"));
}

TEST_F(StorageTest, PurgeDestroysBytesButKeepsTheListing) {
  std::string a = srv.Post(p + "/versions", SignedRecord(VersionPayload("acme", item, "a"))).json["versionId"];
  std::string b = srv.Post(p + "/versions", SignedRecord(VersionPayload("acme", item, "b"))).json["versionId"];
  auto purge = [&](std::vector<std::string> ids) {
    // Sends one signed purge record naming the given version ids for this item.
    return srv.Post(p + "/purge", SignedRecord({{"type", "vault.purge.v1"}, {"itemId", item}, {"versionIds", ids}}));
  };
  // One unknown id refuses the whole purge.
  auto bad = purge({a, "ver_nope"});
  // The unknown id fails the whole request, and a is still readable afterwards.
  EXPECT_EQ(bad.status, 404);
  EXPECT_EQ(srv.Get(p + "/versions/" + a).status, 200);

  auto r = purge({a});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, Json::parse("{\"purged\":[\"" + a + "\"]}"));
  // a keeps its listing entry, now marked purged with a prg_ id and a time, while b's entry is
  // unchanged.
  auto list = srv.Get(p + "/versions").json["versions"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["purged"], true);
  EXPECT_EQ(list[0]["purgeId"].get<std::string>().rfind("prg_", 0), 0u);
  EXPECT_FALSE(list[0]["purgedAt"].get<std::string>().empty());
  EXPECT_FALSE(list[1].contains("purged"));
  auto gone = srv.Get(p + "/versions/" + a);
  // A purged version's record answers 410 purged instead of 404.
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.json["error"], "purged");
  // Purging it again destroys nothing more.
  EXPECT_EQ(purge({a}).json, Json::parse(R"({"purged":[]})"));
  // Purging a left b's bytes in place.
  EXPECT_EQ(srv.Get(p + "/versions/" + b).status, 200);
}

TEST_F(StorageTest, UnbuiltAreasAnswer501) {
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", p + "/invites"},
           {"PUT", p + "/invites/inv_1"},
           {"GET", "/api/invites/inv_1"},
           {"POST", "/api/invites/inv_1/open"},
           {"POST", "/api/owners/acme/agents"},
           {"GET", "/api/owners/acme/agents/agt_1"},
           {"POST", "/api/agents/claim"},
           {"PUT", p + "/policies/agt_1"},
           {"DELETE", p + "/policies/agt_1"},
           {"POST", p + "/access"},
       }) {
    auto r = srv.Do(method, path, "{}");
    EXPECT_EQ(r.status, 501) << method << " " << path;
    EXPECT_EQ(r.json["error"], "not_implemented");
  }
}

// A file-backed store survives a stop and restart: the namespace, the vault, the manifest chain
// byte for byte, and an audit log that still verifies.
TEST(Persistence, ARestartKeepsTheData) {
  vault::testing::TempDir dir;
  std::string db = dir.file("state/dev.db");
  std::string vault, item;
  // rec lives outside the block so the second server can compare against it; it is rebuilt once
  // the item id is known.
  std::string rec = SignedRecord(ManifestPayload("acme", "", 1));
  {
    DevServer srv({"--data", db});
    EXPECT_EQ(srv.startup().data, db);
    ASSERT_EQ(srv.Post("/api/owners", R"({"owner":"acme"})").status, 201);
    vault = srv.Post("/api/owners/acme/vaults", R"({"name":"work"})").json["id"];
    item = srv.Post("/api/owners/acme/vaults/" + vault + "/items", R"({"name":"db"})").json["id"];
    rec = SignedRecord(ManifestPayload("acme", item, 1));
    ASSERT_EQ(srv.Post("/api/owners/acme/vaults/" + vault + "/items/" + item + "/manifest", rec).status, 201);
    EXPECT_EQ(srv.Stop(), 0);
  }
  DevServer again({"--data", db});
  EXPECT_EQ(again.Get("/api/owners").json["owners"], Json::array({"acme"}));
  EXPECT_EQ(again.Get("/api/owners/acme/vaults").json["vaults"][0]["id"], vault);
  EXPECT_EQ(again.Get("/api/owners/acme/vaults/" + vault + "/items/" + item + "/manifest/chain").body,
            "{\"manifest\":[" + rec + "]}");
  EXPECT_EQ(again.Get("/api/owners/acme/audit/verify").json["ok"], true);
}

// After a purge, reads the database file directly to confirm the record bytes are gone, not merely
// hidden by the API.
TEST(Persistence, PurgedBytesAreGoneFromTheFile) {
  vault::testing::TempDir dir;
  std::string db = dir.file("dev.db");
  DevServer srv({"--data", db});
  ASSERT_EQ(srv.Post("/api/owners", R"({"owner":"acme"})").status, 201);
  std::string vault = srv.Post("/api/owners/acme/vaults", R"({"name":"work"})").json["id"];
  std::string item = srv.Post("/api/owners/acme/vaults/" + vault + "/items", R"({"name":"db"})").json["id"];
  std::string p = "/api/owners/acme/vaults/" + vault + "/items/" + item;
  std::string v = srv.Post(p + "/versions", SignedRecord(VersionPayload("acme", item, "needle-7731"))).json["versionId"];
  ASSERT_EQ(srv.Post(p + "/purge", SignedRecord({{"type", "vault.purge.v1"}, {"itemId", item}, {"versionIds", {v}}}))
                .status,
            200);
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  // record IS NULL yields 1 once the bytes are destroyed, and bytes still holds the size shown in
  // the version listing.
  ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT record IS NULL, bytes FROM versions WHERE id = ?", -1, &s, nullptr), SQLITE_OK);
  sqlite3_bind_text(s, 1, v.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 1);
  EXPECT_GT(sqlite3_column_int(s, 1), 0);
  sqlite3_finalize(s);
  sqlite3_close(h);
}

}  // namespace
}  // namespace vault::devserver::testing
