// Hostile and malformed requests: each gets a JSON error, the server
// stays up, no row changes and no file appears beside the database.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/temp_dir.h"
#include "test_server.h"

namespace vault::devserver::testing {
namespace {

// Every row of every table, as text, for before/after comparison.
std::string Snapshot(const std::string& db) {
  // The file is opened read-only so that taking the snapshot cannot itself change the database.
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "open failed";
  std::vector<std::string> tables;
  sqlite3_stmt* s = nullptr;
  // Tables are read in name order, so two snapshots of the same data compare equal as strings.
  sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  std::string out;
  for (const auto& t : tables) {
    out += "[" + t + "]\n";
    // Every column is read as text, and NULL is written as the word NULL. A NULL therefore differs
    // from an empty string, which adds nothing before its "|".
    sqlite3_prepare_v2(h, ("SELECT * FROM \"" + t + "\"").c_str(), -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* v = sqlite3_column_text(s, i);
        out += v ? reinterpret_cast<const char*>(v) : "NULL";
        out += "|";
      }
      out += "\n";
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return out;
}

// Lists the names in a directory, without "." and "..", sorted so that two listings can be
// compared directly.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Case {
  std::string method;
  std::string target;
  std::string body;
  int status;  // 0: any 4xx
  std::string content_type = "application/json";
  std::string token;
};

// The cases share one server and one database. The test then checks that none of them changed a
// row or added a file, and that the server still answers its health check.
TEST(Hostile, BadRequestsGetJsonErrorsAndChangeNothing) {
  vault::testing::TempDir dir;
  std::string db = dir.file("dev.db");
  // The 65536-byte body cap is what makes the 70000-character name later in the list a 413 instead
  // of a 400.
  DevServer srv({"--data", db, "--max-body", "65536"});
  ASSERT_EQ(srv.Post("/api/owners", R"({"owner":"acme"})").status, 201);
  std::string vault = srv.Post("/api/owners/acme/vaults", R"({"name":"work"})").json["id"];
  std::string item = srv.Post("/api/owners/acme/vaults/" + vault + "/items", R"({"name":"db"})").json["id"];
  const std::string p = "/api/owners/acme/vaults/" + vault + "/items/" + item;
  std::string kh = SignedRecord({{"type", "vault.keyholder.v1"}, {"keyholderId", "usr_a"}, {"owner", "acme"}});
  ASSERT_EQ(srv.Put("/api/owners/acme/keyholders/usr_a", kh).status, 204);
  ASSERT_EQ(srv.Post(p + "/manifest", SignedRecord(ManifestPayload("acme", item, 1))).status, 201);
  // The baseline is taken after setup. Setup's own rows, including its audit entries, are the
  // expected state for the whole run.
  const std::string before = Snapshot(db);
  // Any file that appears later, such as one created through a crafted path, would make this
  // listing differ.
  const std::vector<std::string> files = Files(dir.path());

  // Just over the configured cap once it is wrapped in {"name":"..."}.
  std::string big(70000, 'x');
  // 200 opening brackets, past ParseBody's nesting limit of 64.
  std::string deep(200, '[');
  // SplitTarget splits on raw slashes before decoding, so "%2F" lands inside a single segment,
  // while "%zz" and a bare "%" fail to decode. A 300-character id is longer than SafeID's 128, and
  // the name cases cover the null byte, invalid UTF-8 and a leading byte order mark.
  std::vector<Case> cases = {
      // Path segments that must never reach a lookup.
      {"GET", "/api/owners/..%2F..%2Fetc/vaults", "", 400},
      {"GET", "/api/owners/%2E%2E/vaults", "", 400},
      {"GET", "/api/owners/./vaults", "", 400},
      {"GET", "/api/owners/acme%00/vaults", "", 400},
      {"GET", "/api/owners/acme%22/vaults", "", 400},
      {"GET", "/api/owners/acme'%20OR%20'1'='1/vaults", "", 400},
      {"GET", "/api/owners/acme;DROP%20TABLE%20vaults/vaults", "", 400},
      {"GET", "/api/owners/acme/vaults/" + vault + "%2Fitems", "", 404},
      {"GET", "/api/owners/acme/vaults/" + vault + "%2F..%2F/items", "", 400},
      {"GET", "/api/owners/acme/vaults/%zz/items", "", 400},
      {"GET", "/api/owners/acme/vaults/%/items", "", 400},
      {"PUT", "/api/owners/acme/keyholders/x'%3BDROP%20TABLE%20keyholders%3B--", kh, 400},
      {"PUT", "/api/owners/acme/keyholders/%0Ausr_a", kh, 400},
      {"GET", "/api/owners//vaults", "", 400},
      {"GET", "/" + std::string(7000, 'a'), "", 404},
      {"GET", "/api/owners/acme/" + std::string(7000, 'a'), "", 404},
      {"GET", "/api/owners/acme/vaults/" + std::string(300, 'v') + "/items", "", 400},
      // Bodies.
      {"POST", "/api/owners/acme/vaults", "{", 400},
      {"POST", "/api/owners/acme/vaults", "[]", 400},
      {"POST", "/api/owners/acme/vaults", "null", 400},
      {"POST", "/api/owners/acme/vaults", "\"work\"", 400},
      {"POST", "/api/owners/acme/vaults", R"({"name":null})", 400},
      {"POST", "/api/owners/acme/vaults", R"({"name":123})", 400},
      {"POST", "/api/owners/acme/vaults", R"({"name":"a\u0000b"})", 400},
      {"POST", "/api/owners/acme/vaults", "{\"name\":\"\xff\xfe\"}", 400},
      {"POST", "/api/owners/acme/vaults", "\xEF\xBB\xBF{\"name\":\"bom\"}", 400},
      {"POST", "/api/owners/acme/vaults", deep, 400},
      {"POST", "/api/owners/acme/vaults", "{\"name\":\"" + big + "\"}", 413},
      {"POST", "/api/owners/acme/vaults", "name=x", 0, "application/x-www-form-urlencoded"},
      {"PUT", "/api/owners/acme/keyholders/usr_a", "not json", 400},
      {"PUT", "/api/owners/acme/keyholders/usr_a", R"({"payload":"x","sig":{}})", 400},
      {"PUT", "/api/owners/acme/keyholders/usr_a", R"({"payload":{"type":"vault.keyholder.v1"},"sig":{}})", 400},
      {"POST", p + "/manifest", SignedRecord(ManifestPayload("acme", item, 1)), 409},
      {"POST", p + "/manifest", SignedRecord(ManifestPayload("acme'--", item, 2)), 400},
      {"POST", p + "/purge", SignedRecord({{"type", "vault.purge.v1"}, {"itemId", item}, {"versionIds", {"x' OR 1=1 --"}}}),
       404},
      {"POST", p + "/purge", SignedRecord({{"type", "vault.purge.v1"}, {"itemId", item}, {"versionIds", {1}}}), 400},
      {"PUT", p + "/sealed", "{unterminated", 400},
      {"POST", "/api/owners/acme/webhooks", R"({"url":"http://x/","events":"*"})", 400},
      {"POST", "/api/owners/acme/webhooks", R"({"url":"file:///etc/passwd"})", 400},
      // Unknown ids.
      {"GET", p + "/versions/ver_nope", "", 404},
      {"GET", "/api/owners/acme/vaults/vlt_nope/items/" + item, "", 404},
      {"PUT", "/api/owners/acme/vaults/vlt_nope/items/itm_nope/grants/usr_a", kh, 404},
      {"POST", "/api/owners/acme/vaults/" + vault + "/items/itm_nope/manifest",
       SignedRecord(ManifestPayload("acme", "itm_nope", 1)), 404},
      {"DELETE", p + "/grants/usr_nobody", "", 404},
      {"POST", "/api/owners/acme/webhooks/whk_nope/enable", "", 404},
      {"GET", "/api/owners/nobody/vaults", "", 404},
      {"GET", "/api/nothing", "", 404},
      // Wrong methods.
      {"PATCH", "/api/owners/acme/vaults", "{}", 405},
      {"DELETE", "/api/owners/acme/vaults", "", 405},
      {"PUT", "/api/health", "{}", 405},
      {"POST", "/api/owners/acme/audit/head", "", 405},
      {"GET", p + "/purge", "", 405},
      // Queries.
      {"GET", "/api/owners/acme/audit?from=1;DROP%20TABLE%20audit", "", 400},
      {"GET", "/api/owners/acme/audit?limit=99999999999999999999", "", 400},
      // Admin credentials.
      {"POST", "/admin/owners", R"({"owner":"evil"})", 401},
      {"POST", "/admin/owners", R"({"owner":"evil"})", 401, "application/json", "forged"},
      {"POST", "/admin/owners", R"({"owner":"Evil Corp"})", 400, "application/json", srv.admin_token()},
  };
  // The trace shows only the start of long targets and bodies, so a failure message stays
  // readable.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target.substr(0, 120) + " " + c.body.substr(0, 80));
    auto r = srv.Do(c.method, c.target, c.body, c.token, c.content_type);
    // Status 0 accepts any 4xx. The form-encoded body is the only case that uses it.
    if (c.status == 0) {
      EXPECT_GE(r.status, 400);
      EXPECT_LT(r.status, 500);
    } else {
      EXPECT_EQ(r.status, c.status) << r.body;
    }
    // Every refusal must still be a JSON object with string "error" and "message" members,
    // whatever status it carries.
    ASSERT_TRUE(r.json.is_object()) << r.body;
    EXPECT_TRUE(r.json["error"].is_string()) << r.body;
    EXPECT_TRUE(r.json["message"].is_string()) << r.body;
  }
  EXPECT_EQ(srv.Get("/api/health").status, 200);
  EXPECT_EQ(Snapshot(db), before);
  // The directory listing must be unchanged as well as the rows.
  EXPECT_EQ(Files(dir.path()), files);
}

// Quotes, semicolons and comment markers must come back byte for byte in the vault name, the list
// and the sealed field.
TEST(Hostile, SqlMetacharactersInFieldsAreStoredAsText) {
  DevServer srv;
  ASSERT_EQ(srv.Post("/api/owners", R"({"owner":"acme"})").status, 201);
  const std::string evil = "x'); DROP TABLE vaults; --\" OR 1=1 /* ; */";
  auto v = srv.Post("/api/owners/acme/vaults", Json{{"name", evil}}.dump());
  ASSERT_EQ(v.status, 201) << v.body;
  EXPECT_EQ(v.json["name"], evil);
  auto list = srv.Get("/api/owners/acme/vaults");
  ASSERT_EQ(list.json["vaults"].size(), 1u);
  EXPECT_EQ(list.json["vaults"][0]["name"], evil);
  std::string vault = v.json["id"];
  auto i = srv.Post("/api/owners/acme/vaults/" + vault + "/items", Json{{"name", evil}, {"sealed", evil}}.dump());
  ASSERT_EQ(i.status, 201);
  EXPECT_EQ(srv.Get("/api/owners/acme/vaults/" + vault + "/items/" + i.json["id"].get<std::string>()).json["sealed"],
            evil);
  // The chain still verifies when entries carry these values in their data.
  EXPECT_EQ(srv.Get("/api/owners/acme/audit/verify").json["ok"], true);
}

// Each Authorization value is refused with 401: a missing or empty header, the wrong scheme, a
// lower-case scheme with two spaces, and tokens with a character added or removed.
TEST(Hostile, OidcModeRefusesMissingAndForgedTokensWithoutChanges) {
  vault::testing::TempDir dir;
  std::string db = dir.file("dev.db");
  DevServer srv({"--oidc", "--data", db});
  // A real token is issued first so that the forged variants differ from a valid one by a single
  // edit.
  std::string at = srv.Admin("POST", "/admin/tokens", R"({"subject":"alice"})").json["access_token"];
  ASSERT_EQ(srv.Post("/api/owners", R"({"owner":"acme"})", at).status, 201);
  const std::string before = Snapshot(db);
  auto c = srv.Client();
  for (auto auth : std::vector<std::string>{"", "Bearer", "Bearer ", "Basic " + at, "Bearer " + at + "x",
                                            "Bearer " + at.substr(1), "bearer  " + at, "Token " + at}) {
    httplib::Headers h;
    // For the empty-string case no header is sent at all, which differs from sending a header with
    // an empty value.
    if (!auth.empty()) h.emplace("Authorization", auth);
    auto r = ToAnswer(c->Post("/api/owners/acme/vaults", h, R"({"name":"x"})", "application/json"));
    EXPECT_EQ(r.status, 401) << auth;
    EXPECT_TRUE(r.json["error"].is_string());
    EXPECT_TRUE(r.json["message"].is_string());
  }
  EXPECT_EQ(Snapshot(db), before);
}

}  // namespace
}  // namespace vault::devserver::testing
