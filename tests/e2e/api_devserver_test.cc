// The api client against a real vault-devserver: every endpoint method,
// with records that must come back byte for byte, in open mode and with
// sign-in required.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "e2e/e2e_util.h"

namespace vault::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// Every client call in this file shares this background context. The direct SQL edit in
// RestartKeepsTheData spells the owner 'acme' literally, so changing kOwner means changing that
// string too.
const base::Context kCtx = base::Context::Background();
const std::string kOwner = "acme";
// Set as the client's UnauthorizedHint. The OIDC tests expect it in api::Error::Hint on every 401,
// and in the error text after a blank line.
const std::string kHint = "Run `vault login` to sign in again.";

// The value of `r`, failing the test (and returning an empty value) when
// it holds an error.
template <class T>
T Ok(base::Result<T> r, const std::string& what) {
  // The failure is non-fatal, so the test goes on with a default T. Later comparisons against that
  // empty value then fail as well.
  EXPECT_TRUE(r.ok()) << what << ": " << (r.ok() ? std::string() : r.err().text());
  if (!r.ok()) return T{};
  // `r` was taken by value, so the value can be moved out of it.
  return std::move(*r);
}

// True when err's chain holds an api::Error with this status (and code,
// when one is given).
AssertionResult IsAPIError(const base::Error& err, int status, const std::string& code = "") {
  // A call that succeeded is a failure here, because the caller expected an error.
  if (err.ok()) return AssertionFailure() << "succeeded; wanted status " << status;
  // Yields nullptr when the chain has no api::Error, such as when the server could not be reached.
  // That is reported apart from a wrong status.
  const api::Error* e = api::AsAPIError(err);
  if (e == nullptr) return AssertionFailure() << "no api::Error in: " << err.text();
  // An empty `code` accepts any code. For example, IsAPIError(x, 404) passes for both unknown_item
  // and unknown_grant.
  if (e->Status != status || (!code.empty() && e->Code != code)) {
    return AssertionFailure() << "got " << e->Text() << "; wanted " << status << " " << code;
  }
  return AssertionSuccess();
}
template <class T>
AssertionResult IsAPIError(const base::Result<T>& r, int status, const std::string& code = "") {
  // Lets a base::Result be checked directly, through its error.
  return IsAPIError(r.err(), status, code);
}

// List endpoints hand back records without their surrounding whitespace. Single-record reads keep
// every byte, so list results are compared against Trim of what was sent.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  // Empty or all-whitespace input gives "". Otherwise only the ends are cut: Signed's "...\n}\n"
  // loses its final "\n", and a record with two trailing spaces loses those spaces.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// "key":"value" as JSON text.
std::string Q(const std::string& key, const std::string& value) {
  // Neither key nor value is escaped, so both must be free of quotes and backslashes. The space
  // before the colon is part of the odd formatting. Q("owner", "acme") yields "owner" :"acme".
  return "\"" + key + "\" :\"" + value + "\"";
}

// A record payload as some writer might format it: members out of order,
// odd spacing and line ends, escapes and number forms that any decoding
// and re-encoding would change.
std::string Payload(const std::string& type, const std::string& members) {
  return "{\"z\": 1.50e+1,  \"type\" : \"" + type + "\",\r\n    " + members +
         ",\t\"note\":\"caf\\u00e9 \xe2\x98\x83 \\\"q\\\" \\/\", \"list\":[ 1 , -0.0,true,null ]}";
}

// A signed record around `payload`: sig before payload, a trailing newline.
std::string Signed(const std::string& payload) {
  return "{ \"sig\" :\t{\"alg\":\"ed25519\" ,\"keyId\":\"id\\u002d1\", \"signer\":\"hld=1\", "
         "\"value\":\"c2ln\"},\n  \"payload\" : " +
         payload + "\n}\n";
}

// Mints an access token for `subject` through the admin route.
std::string MintToken(const Devserver& s, const std::string& subject) {
  // Uses the devserver's admin bearer token rather than a user token. On a non-200 reply or no
  // reply it records a non-fatal failure and returns "". SetUp turns that into a fatal check.
  auto c = HttpTo(s.url());
  httplib::Headers h = {{"Authorization", "Bearer " + s.admin_token()}};
  auto r = c.Post("/admin/tokens", h, nlohmann::json{{"subject", subject}}.dump(), "application/json");
  if (!r || r->status != 200) {
    ADD_FAILURE() << "minting a token for " << subject << ": " << (r ? r->body : "unreachable");
    return "";
  }
  // Yields "" when the reply has no access_token member.
  return nlohmann::json::parse(r->body).value("access_token", "");
}

// Polls `done` for up to `limit`.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  // Uses the steady clock, so a wall-clock change cannot shorten or stretch the wait. The
  // condition is polled every 50 ms.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return done();
}

// A webhook receiver on a free loopback port: keeps what it is sent and
// answers with `status`.
class Sink {
 public:
  // The four X-Vault headers exactly as received, plus the raw body that the signature covers.
  struct Delivery {
    std::string id, event, timestamp, signature, body;
  };

  Sink() {
    // The handler runs on the server's threads while the test reads got_ from its own thread.
    // Every push is made under mu_.
    srv_.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lk(mu_);
      got_.push_back({req.get_header_value("X-Vault-Delivery"), req.get_header_value("X-Vault-Event"),
                      req.get_header_value("X-Vault-Timestamp"),
                      req.get_header_value("X-Vault-Signature"), req.body});
      // Read on each request, so a test can switch between 200 and 500 while the server runs, and
      // later requests get the new answer. The request is stored whatever status it gets,
      // including failed attempts.
      res.status = status.load();
      res.set_content("{}", "application/json");
    });
    // Binds to a free loopback port chosen by the system, so parallel runs don't collide.
    // listen_after_bind then serves on the background thread.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    // The wait that follows keeps the constructor from returning before the server is running, so
    // url() can be handed to the devserver right away.
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Sink() {
    // Stopping comes first because listen_after_bind only returns once the server stops. Joining
    // first would hang.
    srv_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }

  // The latest delivery of `event` received; nullopt when none arrives in
  // time.
  std::optional<Delivery> WaitFor(const std::string& event) {
    // `found` persists across polls. Each poll rescans every delivery and keeps the last match, so
    // it holds the latest delivery of that event. After Eventually's 15 s default it stays
    // nullopt.
    std::optional<Delivery> found;
    Eventually([&] {
      std::lock_guard<std::mutex> lk(mu_);
      for (const auto& d : got_) {
        if (d.event == event) found = d;
      }
      return found.has_value();
    });
    return found;
  }

  // Public so a test can make the sink fail. Defaults to success.
  std::atomic<int> status{200};

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  // Guards got_ between the handler threads and WaitFor.
  std::mutex mu_;
  std::vector<Delivery> got_;
};

// Checks a delivery as a receiver is told to: the signature is the hex
// HMAC-SHA-256 under the sink's secret of the timestamp, ".", and the raw
// body; the body names the delivery and the event.
AssertionResult Authentic(const Sink::Delivery& d, const std::string& secret) {
  // A missing timestamp or signature header fails here, before any HMAC is computed.
  if (d.timestamp.empty() || d.signature.empty()) return AssertionFailure() << "unsigned delivery";
  if (HmacHex(secret, d.timestamp + "." + d.body) != d.signature) {
    return AssertionFailure() << "bad signature " << d.signature << " over " << d.body;
  }
  // Parsing without exceptions turns a malformed body into a non-object, so it is reported as a
  // mismatch instead of throwing out of the test.
  auto j = nlohmann::json::parse(d.body, nullptr, false);
  // The body must name the same delivery id and event as the headers, and the owner must be
  // kOwner.
  if (!j.is_object() || j.value("id", "") != d.id || j.value("event", "") != d.event ||
      j.value("owner", "") != kOwner) {
    return AssertionFailure() << "body does not match its headers: " << d.body;
  }
  // The timestamp is read as seconds since the epoch. The delivery may be at most 5 s ahead of the
  // local clock and 300 s behind it: an age of -6 or of 301 fails.
  long long age = std::time(nullptr) - std::stoll(d.timestamp);
  if (age < -5 || age > 300) return AssertionFailure() << "stale timestamp " << d.timestamp;
  return AssertionSuccess();
}

// kOpen runs the devserver without sign-in. kOidc adds --oidc, and the fixture then signs in as
// "alice".
enum class Mode { kOpen, kOidc };

// A devserver with its state in a file, and a client that has claimed
// kOwner and made one vault with one item. With sign-in the client holds
// a token for "alice".
class ApiDevserverTest : public ::testing::TestWithParam<Mode> {
 protected:
  static std::vector<std::string> Args(const std::string& db, Mode m) {
    // Retiring after 2 failures, with a 50 ms backoff capped at 200 ms and a 2 s timeout, keeps
    // the Webhooks test's retirement and redelivery inside Eventually's 15 s limit. The same 2 is
    // what that test expects as Failures, and it gives 3 Attempts on the redelivered event.
    std::vector<std::string> a = {"--data",          db,     "--webhook-retire-after", "2",
                                  "--webhook-backoff", "50ms", "--webhook-max-backoff", "200ms",
                                  "--webhook-timeout", "2s"};
    if (m == Mode::kOidc) a.push_back("--oidc");
    return a;
  }
  // dir_ is declared before srv_, so it is built first and dir_.file() is usable in this
  // initializer. Reordering those fields would hand the devserver a path in a directory that does
  // not exist yet.
  ApiDevserverTest() : srv_(Args(dir_.file("vault.db"), GetParam())) {}

  // The claim, the vault and the item made here are the three audit entries that AuditLog starts
  // from.
  void SetUp() override {
    ASSERT_TRUE(srv_.ok()) << srv_.startup_line();
    c_ = api::NewClient(srv_.url());
    c_.UnauthorizedHint = kHint;
    if (oidc()) {
      // The token is minted before ClaimOwner because with sign-in every call but Health needs it.
      c_.Token = MintToken(srv_, "alice");
      ASSERT_FALSE(c_.Token.empty());
    }
    ASSERT_TRUE(c_.ClaimOwner(kCtx, kOwner).ok());
    auto v = c_.CreateVault(kCtx, kOwner, "work");
    ASSERT_TRUE(v.ok()) << v.err().text();
    vault_ = v->ID;
    auto i = c_.CreateItem(kCtx, kOwner, vault_, "db", "");
    ASSERT_TRUE(i.ok()) << i.err().text();
    item_ = i->ID;
  }

  bool oidc() const { return GetParam() == Mode::kOidc; }
  // The itemId member that every item-scoped record builder below includes.
  std::string ItemID() const { return Q("itemId", item_); }

  // Valid records of each kind for item_.
  std::string Keyholder(const std::string& kh) const {
    // Each builder below wraps Payload in Signed, so it yields a signed record around item_ or
    // kOwner.
    return Signed(Payload("vault.keyholder.v1", Q("keyholderId", kh) + ", " + Q("owner", kOwner)));
  }
  std::string Grant(const std::string& kh) const {
    return Signed(Payload("vault.grant.v1", Q("owner", kOwner) + ", " + Q("keyholderId", kh) +
                                                ",\n " + ItemID() + ", \"wrap\": \"YWdl\""));
  }
  // `seq` must be the next free position in the item's chain for an append to succeed. The
  // generation shows up in ItemState: after Manifest(4, 3) the state reports generation 3.
  std::string Manifest(int seq, int generation) const {
    return Signed(Payload("vault.manifest.v1", ItemID() + ", " + Q("owner", kOwner) +
                                                   ", \"seq\": " + std::to_string(seq) +
                                                   ", \"generation\":" + std::to_string(generation)));
  }
  // The owner is a parameter so a version with an empty owner can also be stored and read back.
  std::string Version(const std::string& owner) const {
    return Signed(Payload("vault.version.v1",
                          ItemID() + ", " + Q("owner", owner) + ", \"ct\": \"Y2lwaGVy\\/dGV4dA==\""));
  }
  std::string Revocation(const std::string& kh, int generation) const {
    return Signed(Payload("vault.revocation.v1", Q("keyholderId", kh) + ", " + ItemID() +
                                                     ", \"generation\": " +
                                                     std::to_string(generation)));
  }
  // Builds a JSON string array with no comma before the first id: {"a", "b"} gives "a", "b". No
  // ids gives an empty array.
  std::string Purge(const std::vector<std::string>& ids) const {
    std::string list;
    for (const auto& id : ids) list += (list.empty() ? "\"" : ", \"") + id + "\"";
    return Signed(Payload("vault.purge.v1", ItemID() + ", \"versionIds\" : [ " + list + " ]"));
  }

  // Declared before srv_, as the constructor's initializer requires.
  TempDir dir_;
  Devserver srv_;
  api::Client c_;
  // Server-assigned ids filled in by SetUp.
  std::string vault_, item_;
};

TEST_P(ApiDevserverTest, NamespacesVaultsAndItems) {
  base::Json health = Ok(c_.Health(kCtx), "Health");
  EXPECT_EQ(health.value("status", ""), "ok");
  // The mode reported by Health follows the test parameter. With sign-in, Health also names the
  // devserver itself as issuer.
  EXPECT_EQ(health.value("mode", ""), oidc() ? "oidc" : "open");
  if (oidc()) {
    EXPECT_EQ(health.value("issuer", ""), srv_.url());
    EXPECT_EQ(health.value("cliClientId", ""), "vault-cli");
  } else {
    EXPECT_FALSE(health.contains("issuer")) << health.dump();
  }

  EXPECT_EQ(Ok(c_.ListOwners(kCtx), "ListOwners"), std::vector<std::string>{kOwner});
  // A second claim of a taken namespace is refused, even by the client that holds it.
  EXPECT_TRUE(IsAPIError(c_.ClaimOwner(kCtx, kOwner), 409, "owner_exists"));

  // Vaults list in creation order with the server's ids.
  api::Vault home = Ok(c_.CreateVault(kCtx, kOwner, "home \xe2\x98\x83"), "CreateVault");
  // rfind(prefix, 0) == 0 tests that the id starts with the prefix.
  EXPECT_EQ(home.ID.rfind("vlt_", 0), 0u) << home.ID;
  EXPECT_EQ(home.Name, "home \xe2\x98\x83");
  EXPECT_FALSE(home.CreatedAt.empty());
  auto vaults = Ok(c_.ListVaults(kCtx, kOwner), "ListVaults");
  ASSERT_EQ(vaults.size(), 2u);
  EXPECT_EQ(vaults[0].ID, vault_);
  EXPECT_EQ(vaults[0].Name, "work");
  EXPECT_EQ(vaults[1].ID, home.ID);

  // Sealed metadata comes back as it was sent (the client sends it
  // compacted inside the creation body, as given by PutItemSealed).
  const std::string sealed =
      "{ \"v\": 1, \"alg\": \"XC20P\", \"nonce\": \"bm9uY2U=\",\n \"ct\": \"Y2lw\\/aGVy\", \"n\": 1.50 }";
  // CreateItem sends the metadata compacted: whitespace goes, but 1.50 and the escaped slash stay
  // as written. PutItemSealed below, by contrast, keeps every byte.
  const std::string sealedCompact =
      "{\"v\":1,\"alg\":\"XC20P\",\"nonce\":\"bm9uY2U=\",\"ct\":\"Y2lw\\/aGVy\",\"n\":1.50}";
  api::Item withMeta = Ok(c_.CreateItem(kCtx, kOwner, vault_, "mail", sealed), "CreateItem");
  EXPECT_EQ(withMeta.ID.rfind("itm_", 0), 0u) << withMeta.ID;
  EXPECT_EQ(withMeta.VaultID, vault_);
  EXPECT_EQ(withMeta.Name, "mail");
  EXPECT_EQ(withMeta.Sealed, sealedCompact);
  EXPECT_EQ(Ok(c_.GetItem(kCtx, kOwner, vault_, withMeta.ID), "GetItem").Sealed, sealedCompact);

  api::Item plain = Ok(c_.GetItem(kCtx, kOwner, vault_, item_), "GetItem");
  EXPECT_EQ(plain.Name, "db");
  EXPECT_EQ(plain.Sealed, "");
  EXPECT_EQ(plain.DeletedAt, "");
  const std::string meta = "{\"ct\" :\"bmV3\",\n\t\"alg\":\"XC20P\", \"v\":1,\"x\":[1E3, \"\\u00e9\"]}";
  ASSERT_TRUE(c_.PutItemSealed(kCtx, kOwner, vault_, item_, meta).ok());
  EXPECT_EQ(Ok(c_.GetItem(kCtx, kOwner, vault_, item_), "GetItem").Sealed, meta);

  // Items list in creation order and carry their sealed metadata.
  auto items = Ok(c_.ListItems(kCtx, kOwner, vault_), "ListItems");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].ID, item_);
  EXPECT_EQ(items[0].Sealed, meta);
  EXPECT_EQ(items[1].ID, withMeta.ID);

  // A fresh item has generation 0 and no revocations.
  api::ItemState st = Ok(c_.ItemState(kCtx, kOwner, vault_, item_), "ItemState");
  EXPECT_EQ(st.Generation, 0);
  EXPECT_EQ(st.Revocations, 0);
  EXPECT_FALSE(st.RotationRequired);

  // A deleted item leaves the listing, still answers a read, and refuses
  // every write until it is restored.
  api::Item gone = Ok(c_.DeleteItem(kCtx, kOwner, vault_, item_), "DeleteItem");
  EXPECT_EQ(gone.ID, item_);
  EXPECT_FALSE(gone.DeletedAt.empty());
  items = Ok(c_.ListItems(kCtx, kOwner, vault_), "ListItems");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].ID, withMeta.ID);
  EXPECT_EQ(Ok(c_.GetItem(kCtx, kOwner, vault_, item_), "GetItem").DeletedAt, gone.DeletedAt);

  // Every write on a deleted item must fail with 409 item_deleted. That includes deleting a grant
  // that never existed and purging an unknown version, so the deleted state is checked before
  // those lookups.
  struct Write {
    const char* name;
    std::function<base::Error()> call;
  } writes[] = {
      {"PutItemSealed", [&] { return c_.PutItemSealed(kCtx, kOwner, vault_, item_, meta); }},
      {"PutGrant", [&] { return c_.PutGrant(kCtx, kOwner, vault_, item_, "kh1", Grant("kh1")); }},
      {"AppendManifest",
       [&] { return c_.AppendManifest(kCtx, kOwner, vault_, item_, Manifest(1, 1)).err(); }},
      {"AppendVersion",
       [&] { return c_.AppendVersion(kCtx, kOwner, vault_, item_, Version(kOwner)).err(); }},
      {"PutRevocation",
       [&] { return c_.PutRevocation(kCtx, kOwner, vault_, item_, "kh1", Revocation("kh1", 1)); }},
      {"PurgeVersions",
       [&] { return c_.PurgeVersions(kCtx, kOwner, vault_, item_, Purge({"ver_x"})).err(); }},
      {"DeleteGrant", [&] { return c_.DeleteGrant(kCtx, kOwner, vault_, item_, "kh1"); }},
  };
  for (const auto& w : writes) EXPECT_TRUE(IsAPIError(w.call(), 409, "item_deleted")) << w.name;

  // Restoring clears DeletedAt and keeps the metadata that was stored before the delete.
  api::Item back = Ok(c_.RestoreItem(kCtx, kOwner, vault_, item_), "RestoreItem");
  EXPECT_EQ(back.DeletedAt, "");
  EXPECT_EQ(back.Sealed, meta);
  EXPECT_EQ(Ok(c_.ListItems(kCtx, kOwner, vault_), "ListItems").size(), 2u);
  EXPECT_TRUE(c_.PutItemSealed(kCtx, kOwner, vault_, item_, sealed).ok());

  // Unknown places.
  EXPECT_TRUE(IsAPIError(c_.GetItem(kCtx, kOwner, vault_, "itm_nope"), 404, "unknown_item"));
  EXPECT_TRUE(IsAPIError(c_.ListItems(kCtx, kOwner, "vlt_nope"), 404, "unknown_vault"));
  // An empty item name is refused with 400, whatever its code.
  EXPECT_TRUE(IsAPIError(c_.CreateItem(kCtx, kOwner, home.ID, "", ""), 400));
}

TEST_P(ApiDevserverTest, RecordsComeBackByteForByte) {
  // Ids with the characters a path segment carries unescaped.
  const std::string kh1 = "kh:alice@example.com", kh2 = "kh+2~x=y", holder = "hld=1.a",
                    entry = "pass-1";
  // Identity and keyring records are unsigned payloads. The identity has a trailing newline that
  // must come back too.
  const std::string identity = Payload("vault.identity.v1", Q("holderId", holder) + ", " +
                                                                Q("owner", kOwner) +
                                                                ", \"sealed\" : {\"v\":1}") +
                               "\n";
  const std::string keyring =
      Payload("vault.keyring.v1", Q("entryId", entry) + ", " + Q("owner", kOwner) + ", " +
                                      Q("holderId", holder) + ", \"epoch\": 1");
  struct Case {
    std::string name, record;
    std::function<base::Error(const std::string&)> put;
    std::function<base::Result<std::string>()> get;
  } cases[] = {
      {"keyholder", Keyholder(kh1),
       [&](const std::string& r) { return c_.PutKeyholder(kCtx, kOwner, kh1, r); },
       [&] { return c_.GetKeyholder(kCtx, kOwner, kh1); }},
      {"second keyholder", Keyholder(kh2),
       [&](const std::string& r) { return c_.PutKeyholder(kCtx, kOwner, kh2, r); },
       [&] { return c_.GetKeyholder(kCtx, kOwner, kh2); }},
      {"identity", identity,
       [&](const std::string& r) { return c_.PutIdentity(kCtx, kOwner, holder, r); },
       [&] { return c_.GetIdentity(kCtx, kOwner, holder); }},
      {"keyring entry", keyring,
       [&](const std::string& r) { return c_.PutKeyringEntry(kCtx, kOwner, holder, entry, r); },
       [&] { return c_.GetKeyringEntry(kCtx, kOwner, holder, entry); }},
      {"grant", Grant(kh1),
       [&](const std::string& r) { return c_.PutGrant(kCtx, kOwner, vault_, item_, kh1, r); },
       [&] { return c_.GetGrant(kCtx, kOwner, vault_, item_, kh1); }},
  };
  // Each case must first be absent (any 404), then stored, then read back exactly. Because of the
  // ASSERT, a failed put stops the whole test.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_TRUE(IsAPIError(tc.get(), 404));
    ASSERT_TRUE(tc.put(tc.record).ok());
    EXPECT_EQ(Ok(tc.get(), "get"), tc.record);
  }
  // A put replaces the stored bytes.
  const std::string kh1b = Keyholder(kh1) + "  ";
  ASSERT_TRUE(c_.PutKeyholder(kCtx, kOwner, kh1, kh1b).ok());
  EXPECT_EQ(Ok(c_.GetKeyholder(kCtx, kOwner, kh1), "GetKeyholder"), kh1b);
  EXPECT_EQ(Ok(c_.ListKeyholders(kCtx, kOwner), "ListKeyholders"),
            (std::vector<std::string>{Trim(kh1b), Trim(Keyholder(kh2))}));

  // Grants: one per keyholder and item; absent is 404 for get and delete.
  ASSERT_TRUE(c_.DeleteGrant(kCtx, kOwner, vault_, item_, kh1).ok());
  EXPECT_TRUE(IsAPIError(c_.GetGrant(kCtx, kOwner, vault_, item_, kh1), 404, "unknown_grant"));
  EXPECT_TRUE(IsAPIError(c_.DeleteGrant(kCtx, kOwner, vault_, item_, kh1), 404, "unknown_grant"));

  // Manifests: each append gets the next seq; the chain comes back in
  // order; a second writer at a taken seq is refused.
  std::vector<std::string> chain;
  // Generations 1, 1, 2 for seqs 1, 2, 3. AppendManifest returns the seq the server assigned.
  for (int seq = 1; seq <= 3; ++seq) {
    chain.push_back(Manifest(seq, seq < 3 ? 1 : 2));
    EXPECT_EQ(Ok(c_.AppendManifest(kCtx, kOwner, vault_, item_, chain.back()), "AppendManifest"),
              seq);
  }
  // seq 3 is already taken, so a second writer there gets seq_conflict.
  EXPECT_TRUE(IsAPIError(c_.AppendManifest(kCtx, kOwner, vault_, item_, Manifest(3, 2)), 409,
                         "seq_conflict"));
  auto got = Ok(c_.ManifestChain(kCtx, kOwner, vault_, item_), "ManifestChain");
  ASSERT_EQ(got.size(), chain.size());
  for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(got[i], Trim(chain[i])) << "link " << i;

  // Versions: server ids, storage time and size; raw bytes on read.
  const std::string rec1 = Version(kOwner), rec2 = Version("");
  // rec2 carries an empty owner, and it is still stored.
  api::VersionInfo v1 = Ok(c_.AppendVersion(kCtx, kOwner, vault_, item_, rec1), "AppendVersion");
  api::VersionInfo v2 = Ok(c_.AppendVersion(kCtx, kOwner, vault_, item_, rec2), "AppendVersion");
  EXPECT_EQ(v1.VersionID.rfind("ver_", 0), 0u) << v1.VersionID;
  EXPECT_NE(v1.VersionID, v2.VersionID);
  EXPECT_FALSE(v1.StoredAt.empty());
  // Bytes counts the record exactly as sent, including its trailing newline.
  EXPECT_EQ(v1.Bytes, static_cast<int64_t>(rec1.size()));
  EXPECT_FALSE(v1.Purged);
  EXPECT_EQ(Ok(c_.GetVersion(kCtx, kOwner, vault_, item_, v1.VersionID), "GetVersion"), rec1);
  EXPECT_EQ(Ok(c_.GetVersion(kCtx, kOwner, vault_, item_, v2.VersionID), "GetVersion"), rec2);
  EXPECT_TRUE(IsAPIError(c_.GetVersion(kCtx, kOwner, vault_, item_, "ver_nope"), 404));

  // Revocations: one per keyholder and item; the state follows.
  const std::string rev = Revocation(kh2, 2);
  ASSERT_TRUE(c_.PutRevocation(kCtx, kOwner, vault_, item_, kh2, rev).ok());
  // A second revocation for the same keyholder and item is refused, whatever its code.
  EXPECT_TRUE(IsAPIError(c_.PutRevocation(kCtx, kOwner, vault_, item_, kh2, rev), 409));
  api::ItemState st = Ok(c_.ItemState(kCtx, kOwner, vault_, item_), "ItemState");
  EXPECT_EQ(st.Generation, 2);
  EXPECT_EQ(st.Revocations, 1);
  EXPECT_TRUE(st.RotationRequired);
  ASSERT_EQ(Ok(c_.AppendManifest(kCtx, kOwner, vault_, item_, Manifest(4, 3)), "AppendManifest"), 4);
  st = Ok(c_.ItemState(kCtx, kOwner, vault_, item_), "ItemState");
  EXPECT_EQ(st.Generation, 3);
  EXPECT_EQ(st.Revocations, 1);
  EXPECT_FALSE(st.RotationRequired);

  // Purge: the listing keeps the version, marked; its bytes are gone.
  EXPECT_EQ(Ok(c_.PurgeVersions(kCtx, kOwner, vault_, item_, Purge({v1.VersionID})), "Purge"),
            std::vector<std::string>{v1.VersionID});
  // The purged version stays in the listing, in append order, with its id, time and size, plus a
  // prg_ id and a purge time. Reading its bytes then answers 410 purged.
  auto versions = Ok(c_.ListVersions(kCtx, kOwner, vault_, item_), "ListVersions");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].VersionID, v1.VersionID);
  EXPECT_EQ(versions[0].StoredAt, v1.StoredAt);
  EXPECT_EQ(versions[0].Bytes, v1.Bytes);
  EXPECT_TRUE(versions[0].Purged);
  EXPECT_EQ(versions[0].PurgeID.rfind("prg_", 0), 0u) << versions[0].PurgeID;
  EXPECT_FALSE(versions[0].PurgedAt.empty());
  EXPECT_EQ(versions[1].VersionID, v2.VersionID);
  EXPECT_FALSE(versions[1].Purged);
  EXPECT_EQ(versions[1].PurgeID, "");
  EXPECT_TRUE(IsAPIError(c_.GetVersion(kCtx, kOwner, vault_, item_, v1.VersionID), 410, "purged"));
  EXPECT_EQ(Ok(c_.GetVersion(kCtx, kOwner, vault_, item_, v2.VersionID), "GetVersion"), rec2);
  // Purging it again destroys nothing more.
  EXPECT_EQ(Ok(c_.PurgeVersions(kCtx, kOwner, vault_, item_, Purge({v1.VersionID})), "Purge"),
            std::vector<std::string>{});
}

TEST_P(ApiDevserverTest, AuditLog) {
  api::AuditHead head = Ok(c_.AuditHead(kCtx, kOwner), "AuditHead");
  EXPECT_EQ(head.Owner, kOwner);
  // The three entries written by SetUp.
  ASSERT_EQ(head.Seq, 3u);  // the claim, the vault and the item
  EXPECT_EQ(head.Head.rfind("sha256:", 0), 0u) << head.Head;
  EXPECT_FALSE(head.At.empty());

  // A start of 0 with a limit of 0 reads the whole log.
  auto all = Ok(c_.ReadAuditFrom(kCtx, kOwner, 0, 0), "ReadAuditFrom");
  ASSERT_EQ(all.size(), 3u);
  const char* events[] = {"owner.claimed", "vault.created", "item.created"};
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].Seq, i + 1);
    EXPECT_EQ(all[i].Event, events[i]);
    EXPECT_EQ(all[i].Owner, kOwner);
    EXPECT_EQ(all[i].Actor, oidc() ? "alice" : "anonymous");
    // Each entry's Prev is the previous entry's Hash, and the first has none. The last Hash must
    // equal the head.
    EXPECT_EQ(all[i].Prev, i == 0 ? "" : all[i - 1].Hash);
    EXPECT_FALSE(all[i].TS.empty());
  }
  EXPECT_EQ(all[1].Subject, vault_);
  EXPECT_EQ(all[1].Data.value("name", ""), "work");
  EXPECT_EQ(all.back().Hash, head.Head);

  // Five more vaults bring the log to 8 entries.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(c_.CreateVault(kCtx, kOwner, "v" + std::to_string(i)).ok());
  struct Page {
    uint64_t from;
    int64_t limit;
    std::vector<uint64_t> seqs;
  } pages[] = {
      {0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {2, 3, {2, 3, 4}},
      {7, 0, {7, 8}},
      {0, 2, {7, 8}},  // without a start, the newest entries
      {9, 5, {}},
  };
  // `from` is an inclusive starting seq and a limit of 0 means no limit. For example, {2, 3}
  // yields 2, 3, 4, while a start past the end (9) yields nothing.
  for (const auto& p : pages) {
    auto got = Ok(c_.ReadAuditFrom(kCtx, kOwner, p.from, p.limit), "ReadAuditFrom");
    std::vector<uint64_t> seqs;
    for (const auto& e : got) seqs.push_back(e.Seq);
    EXPECT_EQ(seqs, p.seqs) << "from " << p.from << " limit " << p.limit;
  }

  api::AuditVerification check = Ok(c_.VerifyAudit(kCtx, kOwner), "VerifyAudit");
  EXPECT_TRUE(check.OK);
  EXPECT_EQ(check.Entries, 8);
  EXPECT_EQ(check.Problem, "");

  // Heads that are still equal after the export show that exporting appends no audit entry.
  api::AuditHead exported = Ok(c_.ExportAuditHead(kCtx, kOwner), "ExportAuditHead");
  api::AuditHead now = Ok(c_.AuditHead(kCtx, kOwner), "AuditHead");
  EXPECT_EQ(exported.Seq, 8u);
  EXPECT_EQ(exported.Head, now.Head);
  EXPECT_EQ(exported.Owner, kOwner);
}

TEST_P(ApiDevserverTest, Webhooks) {
  Sink sink;
  // "vault.*" matches event names by prefix pattern, such as vault.created.
  const std::vector<std::string> events = {"vault.*", "audit.head"};
  api::Webhook hook =
      Ok(c_.CreateWebhook(kCtx, kOwner, sink.url(), "ops", events), "CreateWebhook");
  EXPECT_EQ(hook.ID.rfind("whk_", 0), 0u) << hook.ID;
  EXPECT_EQ(hook.URL, sink.url());
  EXPECT_EQ(hook.Label, "ops");
  EXPECT_EQ(hook.Events, events);
  EXPECT_FALSE(hook.CreatedAt.empty());
  ASSERT_EQ(hook.Secret.rfind("whsec_", 0), 0u) << hook.Secret;
  // The secret is shown at registration only.
  auto hooks = Ok(c_.ListWebhooks(kCtx, kOwner), "ListWebhooks");
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].ID, hook.ID);
  EXPECT_EQ(hooks[0].Label, "ops");
  EXPECT_EQ(hooks[0].Secret, "");

  // A test delivery, and the exported head, both signed with the secret.
  EXPECT_EQ(Ok(c_.TestWebhook(kCtx, kOwner, hook.ID), "TestWebhook"), "ok");
  auto test = sink.WaitFor("webhook.test");
  ASSERT_TRUE(test);
  EXPECT_TRUE(Authentic(*test, hook.Secret));
  api::AuditHead head = Ok(c_.ExportAuditHead(kCtx, kOwner), "ExportAuditHead");
  auto exported = sink.WaitFor("audit.head");
  ASSERT_TRUE(exported);
  EXPECT_TRUE(Authentic(*exported, hook.Secret));
  // The audit.head event carries the exported head and seq in its data.
  auto data = nlohmann::json::parse(exported->body)["data"];
  EXPECT_EQ(data.value("head", ""), head.Head) << exported->body;
  EXPECT_EQ(data.value("seq", uint64_t{0}), head.Seq) << exported->body;

  // A sink nobody listens at fails the test without retiring anything.
  api::Webhook dead =
      Ok(c_.CreateWebhook(kCtx, kOwner, "http://127.0.0.1:1/hook", "", {"webhook.*"}), "Create");
  EXPECT_EQ(dead.Events, std::vector<std::string>{"webhook.*"});
  std::string result = Ok(c_.TestWebhook(kCtx, kOwner, dead.ID), "TestWebhook");
  EXPECT_EQ(result.rfind("failed: ", 0), 0u) << result;
  // Deleted so the retirement check below sees exactly one webhook.
  ASSERT_TRUE(c_.DeleteWebhook(kCtx, kOwner, dead.ID).ok());

  // A failing sink is retired after two failed attempts; what happens
  // meanwhile is recorded as skipped; enable brings the sink back and the
  // waiting delivery arrives.
  sink.status = 500;
  ASSERT_TRUE(c_.CreateVault(kCtx, kOwner, "a").ok());
  api::Webhook retired;
  ASSERT_TRUE(Eventually([&] {
    auto l = c_.ListWebhooks(kCtx, kOwner);
    if (!l.ok() || l->size() != 1) return false;
    retired = (*l)[0];
    return !retired.DisabledAt.empty();
  })) << "the failing sink was not retired";
  EXPECT_NE(retired.DisabledNote.find("retired"), std::string::npos) << retired.DisabledNote;
  EXPECT_EQ(retired.LastStatus, "failed");
  EXPECT_EQ(retired.Failures, 2);
  // Created while the hook is retired, so its delivery is recorded as skipped.
  ASSERT_TRUE(c_.CreateVault(kCtx, kOwner, "b").ok());

  // The sink must answer 200 again before the enable, so the waiting vault "a" delivery can
  // succeed.
  sink.status = 200;
  api::Webhook enabled = Ok(c_.EnableWebhook(kCtx, kOwner, hook.ID), "EnableWebhook");
  EXPECT_EQ(enabled.ID, hook.ID);
  EXPECT_EQ(enabled.DisabledAt, "");
  // Enabling resets the failure count and still does not return the secret.
  EXPECT_EQ(enabled.Failures, 0);
  EXPECT_EQ(enabled.Secret, "");
  std::vector<api::Delivery> deliveries;
  // Waits for all four deliveries and for the vault "a" delivery, second newest, to turn
  // delivered.
  EXPECT_TRUE(Eventually([&] {
    auto d = c_.ListDeliveries(kCtx, kOwner, hook.ID, 0);
    if (!d.ok() || d->size() != 4) return false;
    deliveries = *d;
    return deliveries[1].Outcome == "delivered";
  })) << "the waiting delivery did not arrive after enable";
  ASSERT_EQ(deliveries.size(), 4u);
  struct Want {
    const char* event;
    const char* outcome;
  } want[] = {// newest first
              {"vault.created", "skipped"},
              {"vault.created", "delivered"},
              {"audit.head", "delivered"},
              {"webhook.test", "delivered"}};
  for (size_t i = 0; i < deliveries.size(); ++i) {
    const api::Delivery& d = deliveries[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(d.ID.rfind("dlv_", 0), 0u) << d.ID;
    EXPECT_EQ(d.HookID, hook.ID);
    EXPECT_EQ(d.Event, want[i].event);
    EXPECT_EQ(d.Outcome, want[i].outcome);
    EXPECT_FALSE(d.At.empty());
  }
  EXPECT_EQ(deliveries[1].Attempts, 3);  // two failures, then the delivery
  EXPECT_EQ(deliveries[0].Note, "the sink is retired");
  // got_ also holds the failed attempts, all signed with the same secret, so any vault.created
  // delivery found must be authentic.
  auto created = sink.WaitFor("vault.created");
  ASSERT_TRUE(created);
  EXPECT_TRUE(Authentic(*created, hook.Secret));
  // A limit of 1 returns only the newest delivery.
  auto one = Ok(c_.ListDeliveries(kCtx, kOwner, hook.ID, 1), "ListDeliveries");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].ID, deliveries[0].ID);

  ASSERT_TRUE(c_.DeleteWebhook(kCtx, kOwner, hook.ID).ok());
  EXPECT_TRUE(Ok(c_.ListWebhooks(kCtx, kOwner), "ListWebhooks").empty());
  // Once the hook is deleted, its deliveries and further delete or enable calls answer 404.
  EXPECT_TRUE(IsAPIError(c_.ListDeliveries(kCtx, kOwner, hook.ID, 0), 404, "unknown_webhook"));
  EXPECT_TRUE(IsAPIError(c_.DeleteWebhook(kCtx, kOwner, hook.ID), 404));
  EXPECT_TRUE(IsAPIError(c_.EnableWebhook(kCtx, kOwner, hook.ID), 404));
}

TEST_P(ApiDevserverTest, RestartKeepsTheData) {
  const std::string kh = Keyholder("kh1"), man = Manifest(1, 1), ver = Version(kOwner);
  const std::string meta = "{ \"v\":1,\n \"ct\":\"eA==\" }";
  ASSERT_TRUE(c_.PutKeyholder(kCtx, kOwner, "kh1", kh).ok());
  ASSERT_TRUE(c_.PutItemSealed(kCtx, kOwner, vault_, item_, meta).ok());
  ASSERT_TRUE(c_.AppendManifest(kCtx, kOwner, vault_, item_, man).ok());
  api::VersionInfo v = Ok(c_.AppendVersion(kCtx, kOwner, vault_, item_, ver), "AppendVersion");
  // Nothing listens on port 1, and no head is exported here, so this hook only checks that its
  // registration survives.
  api::Webhook hook =
      Ok(c_.CreateWebhook(kCtx, kOwner, "http://127.0.0.1:1/x", "l", {"audit.head"}), "Create");
  api::AuditHead head = Ok(c_.AuditHead(kCtx, kOwner), "AuditHead");

  // Drop the client's idle connection: the server would otherwise wait for
  // it to time out before it stops.
  c_.HTTP = api::NewHttp();
  // Restart keeps the same data file, so everything stored above should still be there.
  srv_.Restart();
  ASSERT_TRUE(srv_.ok()) << srv_.startup_line();
  // A fresh client, because c_'s HTTP was just replaced to drop its connection.
  api::Client c = api::NewClient(srv_.url());
  c.Token = c_.Token;  // a sign-in outlives the restart too

  EXPECT_EQ(Ok(c.ListOwners(kCtx), "ListOwners"), std::vector<std::string>{kOwner});
  auto vaults = Ok(c.ListVaults(kCtx, kOwner), "ListVaults");
  ASSERT_EQ(vaults.size(), 1u);
  EXPECT_EQ(vaults[0].ID, vault_);
  EXPECT_EQ(Ok(c.GetItem(kCtx, kOwner, vault_, item_), "GetItem").Sealed, meta);
  EXPECT_EQ(Ok(c.GetKeyholder(kCtx, kOwner, "kh1"), "GetKeyholder"), kh);
  EXPECT_EQ(Ok(c.ManifestChain(kCtx, kOwner, vault_, item_), "ManifestChain"),
            std::vector<std::string>{Trim(man)});
  EXPECT_EQ(Ok(c.GetVersion(kCtx, kOwner, vault_, item_, v.VersionID), "GetVersion"), ver);
  // Generation 1, from Manifest(1, 1).
  EXPECT_EQ(Ok(c.ItemState(kCtx, kOwner, vault_, item_), "ItemState").Generation, 1);
  auto hooks = Ok(c.ListWebhooks(kCtx, kOwner), "ListWebhooks");
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].ID, hook.ID);
  EXPECT_EQ(hooks[0].Events, std::vector<std::string>{"audit.head"});
  api::AuditHead after = Ok(c.AuditHead(kCtx, kOwner), "AuditHead");
  // Same seq and head after the restart, so restarting writes no audit entry.
  EXPECT_EQ(after.Seq, head.Seq);
  EXPECT_EQ(after.Head, head.Head);
  EXPECT_TRUE(Ok(c.VerifyAudit(kCtx, kOwner), "VerifyAudit").OK);
  // The chain goes on from where it was.
  ASSERT_EQ(Ok(c.AppendManifest(kCtx, kOwner, vault_, item_, Manifest(2, 1)), "AppendManifest"), 2);
  // A start of 0 with a limit of 1 gives the newest entry, written for the manifest append. Its
  // Prev links to the head from before the restart.
  auto tail = Ok(c.ReadAuditFrom(kCtx, kOwner, 0, 1), "ReadAuditFrom");
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].Seq, head.Seq + 1);
  EXPECT_EQ(tail[0].Prev, head.Head);

  // An entry edited in the database behind the server's back is named.
  Sql(dir_.file("vault.db"),
      "UPDATE audit SET event = 'vault.deleted' WHERE owner = 'acme' AND seq = 2");
  api::AuditVerification check = Ok(c.VerifyAudit(kCtx, kOwner), "VerifyAudit");
  EXPECT_FALSE(check.OK);
  // Only entry 1 checks out before the edited entry 2 is reported.
  EXPECT_EQ(check.Entries, 1);
  EXPECT_EQ(check.Problem, "entry 2: hash does not match its contents");
}

// Endpoints the devserver does not give behaviour yet: every method
// surfaces the 501 as an api::Error.
TEST_P(ApiDevserverTest, UnbuiltEndpointsAnswer501) {
  // Both names refer to the same client, so the token check at the end sees anything ClaimAgent
  // left behind.
  api::Client& c = c_;
  const std::string it = item_, v = vault_;
  struct Case {
    const char* name;
    std::function<base::Error()> call;
  } cases[] = {
      {"PutInvite",
       [&] {
         api::NewInvite ni;
         ni.Recipient = "age1x";
         ni.Proof = {"ed25519", "cHVi"};
         ni.MaxUses = 1;
         return c.PutInvite(kCtx, kOwner, v, it, "inv_1", ni).err();
       }},
      {"ListInvites", [&] { return c.ListInvites(kCtx, kOwner, v, it).err(); }},
      {"RevokeInvite", [&] { return c.RevokeInvite(kCtx, kOwner, v, it, "inv_1").err(); }},
      {"InviteChallenge", [&] { return c.InviteChallenge(kCtx, "inv_1").err(); }},
      {"InviteOpen", [&] { return c.InviteOpen(kCtx, "inv_1", "bm9uY2U=", "c2ln").err(); }},
      {"InviteSubmit",
       [&] { return c.InviteSubmit(kCtx, "inv_1", "tkt", "idem-1", Version(kOwner)).err(); }},
      {"CreateAgent", [&] { return c.CreateAgent(kCtx, kOwner, "ci", "ci", "host", "").err(); }},
      {"ListAgents", [&] { return c.ListAgents(kCtx, kOwner).err(); }},
      {"GetAgent", [&] { return c.GetAgent(kCtx, kOwner, "agt_1").err(); }},
      {"ActivateAgent", [&] { return c.ActivateAgent(kCtx, kOwner, "agt_1").err(); }},
      {"RevokeAgent", [&] { return c.RevokeAgent(kCtx, kOwner, "agt_1", "gone").err(); }},
      {"AgentGrants", [&] { return c.AgentGrants(kCtx, kOwner, "agt_1").err(); }},
      {"ClaimAgent",
       [&] { return c.ClaimAgent(kCtx, "enr_tok", "age1x", "ed", "", "", "", "proof").err(); }},
      {"PutAccessPolicy",
       [&] {
         api::NewAccessPolicy p;
         p.Purpose = "deploy";
         p.ExpiresAt = "2030-01-01T00:00:00Z";
         p.ShareB = "c2hhcmU=";
         p.Wrap = "{\"v\":1}";
         return c.PutAccessPolicy(kCtx, kOwner, v, it, "agt_1", p).err();
       }},
      {"ListAccessPolicies", [&] { return c.ListAccessPolicies(kCtx, kOwner, v, it).err(); }},
      {"RevokeAccessPolicy",
       [&] { return c.RevokeAccessPolicy(kCtx, kOwner, v, it, "agt_1", "no longer").err(); }},
      {"Access",
       [&] { return c.Access(kCtx, kOwner, v, it, "{\"agentId\":\"agt_1\"}", "prf").err(); }},
  };
  // Empty in open mode. Either way ClaimAgent, which is passed its own enrollment token, must
  // leave the client's token as it was, even when the call fails.
  const std::string token = c_.Token;
  for (const auto& tc : cases) {
    // Each unbuilt endpoint must come back as an api::Error with 501 not_implemented rather than
    // as a transport error.
    EXPECT_TRUE(IsAPIError(tc.call(), 501, "not_implemented")) << tc.name;
  }
  EXPECT_EQ(c_.Token, token);  // ClaimAgent put the client's own token back
}

// Each test runs once per mode, named with suffix "open" or "oidc", for example
// Api/ApiDevserverTest.Webhooks/oidc.
INSTANTIATE_TEST_SUITE_P(Api, ApiDevserverTest, ::testing::Values(Mode::kOpen, Mode::kOidc),
                         [](const auto& info) {
                           return std::string(info.param == Mode::kOpen ? "open" : "oidc");
                         });

TEST(ApiDevserverNoClaimsTest, ClaimsAnswer404AndAdminsAddNamespaces) {
  // ":memory:" keeps no file. --no-claims turns off claiming namespaces through the api.
  Devserver s({"--data", ":memory:", "--no-claims"});
  ASSERT_TRUE(s.ok()) << s.startup_line();
  api::Client c = api::NewClient(s.url());
  base::Error err = c.ClaimOwner(kCtx, kOwner);
  ASSERT_TRUE(IsAPIError(err, 404, "claims_disabled"));
  // No hint on a 404, since the hint only goes with a 401.
  EXPECT_EQ(api::AsAPIError(err)->Hint, "");
  EXPECT_TRUE(api::HasStatus(err, 404));
  // Nor does a first write claim one.
  EXPECT_TRUE(IsAPIError(c.CreateVault(kCtx, kOwner, "work"), 404, "unknown_owner"));
  EXPECT_TRUE(Ok(c.ListOwners(kCtx), "ListOwners").empty());

  // The devserver's admin command adds the namespace, after which the api can see and write it.
  ProcResult r = s.Admin({"owner", "add", kOwner});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Ok(c.ListOwners(kCtx), "ListOwners"), std::vector<std::string>{kOwner});
  EXPECT_TRUE(c.CreateVault(kCtx, kOwner, "work").ok());
}

TEST(ApiDevserverOidcTest, TokensAndMembership) {
  Devserver s({"--data", ":memory:", "--oidc"});
  ASSERT_TRUE(s.ok()) << s.startup_line();
  // Every client built here carries the hint and the given token. An empty token means an
  // anonymous client.
  auto client = [&](const std::string& token) {
    api::Client c = api::NewClient(s.url());
    c.UnauthorizedHint = kHint;
    c.Token = token;
    return c;
  };

  // Without a token only health answers; the rest is 401 with the hint.
  api::Client anon = client("");
  // Health answers without a token and names the devserver as issuer.
  EXPECT_EQ(Ok(anon.Health(kCtx), "Health").value("issuer", ""), s.url());
  struct Call {
    const char* name;
    std::function<base::Error(const api::Client&)> call;
  } calls[] = {
      {"ListOwners", [](const api::Client& c) { return c.ListOwners(kCtx).err(); }},
      {"ClaimOwner", [](const api::Client& c) { return c.ClaimOwner(kCtx, kOwner); }},
      {"ListVaults", [](const api::Client& c) { return c.ListVaults(kCtx, kOwner).err(); }},
      {"AuditHead", [](const api::Client& c) { return c.AuditHead(kCtx, kOwner).err(); }},
  };
  for (const auto& tc : calls) {
    SCOPED_TRACE(tc.name);
    base::Error err = tc.call(anon);
    ASSERT_TRUE(IsAPIError(err, 401, "unauthorized"));
    EXPECT_EQ(api::AsAPIError(err)->Hint, kHint);
    // The error text carries the hint after a blank line.
    EXPECT_NE(err.text().find("\n\n" + kHint), std::string::npos) << err.text();
    // A token the server never issued is refused as invalid_token, not just unauthorized.
    EXPECT_TRUE(IsAPIError(tc.call(client("forged-token")), 401, "invalid_token"));
  }

  api::Client alice = client(MintToken(s, "alice"));
  api::Client bob = client(MintToken(s, "bob"));
  ASSERT_TRUE(alice.ClaimOwner(kCtx, kOwner).ok());
  EXPECT_EQ(Ok(alice.ListOwners(kCtx), "ListOwners"), std::vector<std::string>{kOwner});
  api::Vault work = Ok(alice.CreateVault(kCtx, kOwner, "work"), "CreateVault");

  // bob is signed in but not a member; a namespace that does not exist
  // looks the same.
  EXPECT_TRUE(Ok(bob.ListOwners(kCtx), "ListOwners").empty());
  EXPECT_TRUE(IsAPIError(bob.ListVaults(kCtx, kOwner), 403, "not_a_member"));
  EXPECT_TRUE(IsAPIError(bob.CreateVault(kCtx, kOwner, "mine"), 403, "not_a_member"));
  EXPECT_TRUE(IsAPIError(bob.ListVaults(kCtx, "nobody"), 403, "not_a_member"));
  // Claiming a taken namespace is still 409 for a non-member.
  EXPECT_TRUE(IsAPIError(bob.ClaimOwner(kCtx, kOwner), 409, "owner_exists"));
  EXPECT_TRUE(IsAPIError(alice.ListVaults(kCtx, "nobody"), 403, "not_a_member"));

  // --subs adds bob as a member of the existing namespace, after which he sees its vaults and
  // lists it.
  ProcResult r = s.Admin({"owner", "add", kOwner, "--subs", "bob"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto vaults = Ok(bob.ListVaults(kCtx, kOwner), "ListVaults");
  ASSERT_EQ(vaults.size(), 1u);
  EXPECT_EQ(vaults[0].ID, work.ID);
  EXPECT_EQ(Ok(bob.ListOwners(kCtx), "ListOwners"), std::vector<std::string>{kOwner});

  // Ended tokens answer 401 with the hint too.
  r = s.Admin({"tokens", "expire", "alice"});
  ASSERT_EQ(r.code, 0) << r.err;
  base::Error err = alice.ListVaults(kCtx, kOwner).err();
  EXPECT_TRUE(IsAPIError(err, 401, "token_expired"));
  EXPECT_TRUE(api::AsAPIError(err) && api::AsAPIError(err)->Hint == kHint);
  EXPECT_TRUE(bob.ListVaults(kCtx, kOwner).ok());
}

}  // namespace
}  // namespace vault::testing
