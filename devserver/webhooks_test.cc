// Webhook sinks against a receiver run by the test: signed deliveries,
// retries, retirement and re-enabling, the test delivery, history.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "support/temp_dir.h"
#include "test_server.h"

namespace vault::devserver::testing {
namespace {

// What a receiver is told to do: HMAC-SHA256 over timestamp "." raw body,
// compared with the hex signature; timestamps within five minutes.
bool VerifyDelivery(const Receiver::Hit& hit, const std::string& secret) {
  // The signature is recomputed over the header timestamp, ".", and the body exactly as received.
  std::string ts = hit.header("X-Vault-Timestamp");
  std::string data = ts + "." + hit.body;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  // Each MAC byte becomes two lower-case hex digits, high nibble first, to match the sender's
  // format.
  static const char* hex = "0123456789abcdef";
  std::string want;
  for (unsigned int i = 0; i < len; ++i) {
    want.push_back(hex[mac[i] >> 4]);
    want.push_back(hex[mac[i] & 15]);
  }
  // The timestamp must be all digits, which also keeps std::stoll from throwing or accepting a
  // sign.
  if (ts.empty() || ts.find_first_not_of("0123456789") != std::string::npos) return false;
  long long age = static_cast<long long>(time(nullptr)) - std::stoll(ts);
  // Up to 300 seconds of clock skew is accepted in either direction.
  if (age > 300 || age < -300) return false;
  // The hex is compared with CRYPTO_memcmp, and the lengths must match too.
  return CRYPTO_memcmp(want.data(), hit.header("X-Vault-Signature").data(), want.size()) == 0 &&
         hit.header("X-Vault-Signature").size() == want.size();
}

// A short back-off and cap keep retry tests within a few hundred milliseconds; the 2 s timeout
// bounds each send.
const std::vector<std::string> kFast = {"--webhook-backoff", "30ms", "--webhook-max-backoff", "100ms",
                                        "--webhook-timeout", "2s"};

std::vector<std::string> Flags(std::vector<std::string> extra) {
  // Extra flags are placed after kFast on the command line.
  std::vector<std::string> out = kFast;
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Start creates a server with the fast flags and the owner whose paths every helper uses.
class WebhookTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    srv = std::make_unique<DevServer>(Flags(std::move(extra)));
    ASSERT_EQ(srv->Post("/api/owners", R"({"owner":"acme"})").status, 201);
  }
  // events and label are sent only when given, so a bare call exercises the defaults. A non-array
  // events value passes through untouched for validation tests.
  Answer Register(const std::string& url, Json events = nullptr, const std::string& label = "") {
    Json body{{"url", url}};
    if (!events.is_null()) body["events"] = events;
    if (!label.empty()) body["label"] = label;
    return srv->Post("/api/owners/acme/webhooks", body.dump());
  }
  // Searches the listing and returns null when the id is absent; the removal test relies on that.
  Json Hook(const std::string& id) {
    Json hooks = srv->Get("/api/owners/acme/webhooks").json["webhooks"];
    for (const auto& h : hooks) {
      if (h["id"] == id) return h;
    }
    return nullptr;
  }
  // query is appended verbatim, for example "?limit=2".
  Json Deliveries(const std::string& id, const std::string& query = "") {
    return srv->Get("/api/owners/acme/webhooks/" + id + "/deliveries" + query).json["deliveries"];
  }
  void MakeVault(const std::string& name = "v") {
    ASSERT_EQ(srv->Post("/api/owners/acme/vaults", Json{{"name", name}}.dump()).status, 201);
  }
  std::unique_ptr<DevServer> srv;
};

// The secret appears only in the 201 answer. The listing omits it, and omits disabledAt for an
// active sink.
TEST_F(WebhookTest, TheSecretIsShownOnlyAtRegistration) {
  Start();
  Receiver sink;
  auto r = Register(sink.url(), {"vault.*", "audit.head"}, "ops");
  ASSERT_EQ(r.status, 201) << r.body;
  std::string id = r.json["id"];
  EXPECT_EQ(id.rfind("whk_", 0), 0u);
  EXPECT_EQ(r.json["secret"].get<std::string>().rfind("whsec_", 0), 0u);
  EXPECT_EQ(r.json["events"], Json::array({"vault.*", "audit.head"}));
  EXPECT_EQ(r.json["label"], "ops");
  Json listed = Hook(id);
  EXPECT_FALSE(listed.contains("secret"));
  EXPECT_EQ(listed["url"], sink.url());
  EXPECT_FALSE(listed.contains("disabledAt"));
  // No events means every event, listed as an empty list.
  auto all = Register(sink.url());
  EXPECT_EQ(all.json["events"], Json::array());
  // Each of these answers 400 with invalid_url: wrong scheme, empty host, spaces, user info, and a
  // control byte in the path.
  for (const char* bad : {"ftp://x/y", "http://", "not a url", "http://user@host/", "http://h/\x01"}) {
    auto refused = Register(bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.json["error"], "invalid_url");
  }
  // Event patterns are validated too, and a single string in place of a list is refused.
  EXPECT_EQ(Register(sink.url(), {"bad event!"}).status, 400);
  EXPECT_EQ(Register(sink.url(), "vault.*").status, 400);
}

TEST_F(WebhookTest, DeliveriesAreSignedAsTheReceiverInstructionsSay) {
  Start();
  Receiver sink;
  auto r = Register(sink.url(), {"vault.*"});
  std::string secret = r.json["secret"];
  MakeVault("signed");
  ASSERT_TRUE(WaitFor([&] { return sink.count() >= 1; }));
  auto hit = sink.hits()[0];
  // The right secret must verify; a changed secret or one extra byte in the body must not.
  EXPECT_TRUE(VerifyDelivery(hit, secret));
  EXPECT_FALSE(VerifyDelivery(hit, secret + "x"));
  auto tampered = hit;
  tampered.body += " ";
  EXPECT_FALSE(VerifyDelivery(tampered, secret));
  auto body = Json::parse(hit.body);
  // The header id equals the body id. The body's data holds its own event, plus a nested data with
  // the vault name.
  EXPECT_EQ(hit.header("X-Vault-Delivery"), body["id"]);
  EXPECT_EQ(body["id"].get<std::string>().rfind("dlv_", 0), 0u);
  EXPECT_EQ(body["event"], "vault.created");
  EXPECT_EQ(hit.header("X-Vault-Event"), "vault.created");
  EXPECT_EQ(body["data"]["event"], "vault.created");
  EXPECT_EQ(body["data"]["data"]["name"], "signed");
  // The outcome is recorded after the receiver answers, so the test polls for 'delivered' instead
  // of reading once.
  ASSERT_TRUE(WaitFor([&] { return Deliveries(r.json["id"]).size() == 1 &&
                                   Deliveries(r.json["id"])[0]["outcome"] == "delivered"; }));
  auto d = Deliveries(r.json["id"])[0];
  EXPECT_EQ(d["id"], body["id"]);
  EXPECT_EQ(d["attempts"], 1);
  EXPECT_EQ(d["event"], "vault.created");
  EXPECT_EQ(Hook(r.json["id"])["lastStatus"], "delivered");
}

// One sink wants item.* and the other wants everything. Creating a vault and then an item should
// reach the second twice and the first once.
TEST_F(WebhookTest, EventFiltersPickFamilies) {
  Start();
  Receiver items, everything;
  Register(items.url(), {"item.*"});
  Register(everything.url());
  MakeVault();
  std::string vault = srv->Get("/api/owners/acme/vaults").json["vaults"][0]["id"];
  ASSERT_EQ(srv->Post("/api/owners/acme/vaults/" + vault + "/items", R"({"name":"i"})").status, 201);
  ASSERT_TRUE(WaitFor([&] { return items.count() >= 1 && everything.count() >= 2; }));
  // The pause gives any wrongly matched delivery time to arrive before the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(items.count(), 1u);
  EXPECT_EQ(Json::parse(items.hits()[0].body)["event"], "item.created");
}

TEST_F(WebhookTest, AFailedDeliveryIsRetriedWithTheSameId) {
  Start({"--webhook-attempts", "5", "--webhook-retire-after", "10"});
  Receiver sink;
  // The receiver answers 500, then 503, then success. The third hit must carry the same id and
  // body and still verify.
  sink.queue_statuses({500, 503});
  auto r = Register(sink.url(), {"vault.*"});
  MakeVault();
  ASSERT_TRUE(WaitFor([&] { return sink.count() >= 3; }));
  auto hits = sink.hits();
  EXPECT_EQ(hits[0].header("X-Vault-Delivery"), hits[2].header("X-Vault-Delivery"));
  EXPECT_EQ(hits[0].body, hits[2].body);
  EXPECT_TRUE(VerifyDelivery(hits[2], r.json["secret"]));
  ASSERT_TRUE(WaitFor([&] { return Deliveries(r.json["id"])[0]["outcome"] == "delivered"; }));
  // Three attempts in all, and after the success the listing has no failures field.
  EXPECT_EQ(Deliveries(r.json["id"])[0]["attempts"], 3);
  EXPECT_FALSE(Hook(r.json["id"]).contains("failures"));
}

TEST_F(WebhookTest, AFailingSinkIsRetiredAndEnableBringsItBack) {
  // With retire-after 3 and 20 attempts allowed, three refusals retire the sink before the
  // delivery gives up. The row therefore stays pending with 3 attempts.
  Start({"--webhook-attempts", "20", "--webhook-retire-after", "3"});
  Receiver sink;
  sink.set_status(500);
  auto r = Register(sink.url(), {"vault.*"});
  std::string id = r.json["id"];
  MakeVault("first");
  ASSERT_TRUE(WaitFor([&] { return Hook(id).contains("disabledAt"); })) << Hook(id).dump();
  Json hook = Hook(id);
  EXPECT_EQ(hook["failures"], 3);
  EXPECT_EQ(hook["lastStatus"], "failed");
  EXPECT_NE(hook["disabledNote"].get<std::string>().find("3"), std::string::npos);
  EXPECT_EQ(sink.count(), 3u);
  auto d = Deliveries(id)[0];
  EXPECT_EQ(d["outcome"], "pending");
  EXPECT_EQ(d["attempts"], 3);
  EXPECT_EQ(d["note"], "the sink refused the delivery");
  // The retirement is itself audited, by the server.
  auto last = srv->Get("/api/owners/acme/audit?limit=1").json["entries"][0];
  EXPECT_EQ(last["event"], "webhook.retired");
  EXPECT_EQ(last["actor"], "server");
  EXPECT_EQ(last["subject"], id);
  // While retired nothing is sent; new events are recorded as skipped.
  MakeVault("second");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink.count(), 3u);
  // The new event is the newest history row and is stored as 'skipped'.
  EXPECT_EQ(Deliveries(id)[0]["outcome"], "skipped");

  sink.set_status(200);
  auto en = srv->Post("/api/owners/acme/webhooks/" + id + "/enable", "");
  ASSERT_EQ(en.status, 200) << en.body;
  EXPECT_EQ(en.json["id"], id);
  EXPECT_FALSE(en.json.contains("disabledAt"));
  EXPECT_FALSE(en.json.contains("secret"));
  // After enable, the first delivery, still pending, goes out as the fourth hit and names the
  // "first" vault.
  ASSERT_TRUE(WaitFor([&] { return sink.count() >= 4; }));
  ASSERT_TRUE(WaitFor([&] { return Hook(id)["lastStatus"] == "delivered"; }));
  EXPECT_EQ(Json::parse(sink.hits()[3].body)["data"]["data"]["name"], "first");
}

TEST_F(WebhookTest, ADeliveryGivesUpAfterItsAttempts) {
  // With 2 attempts and a high retire threshold, the delivery turns 'failed' after two hits and
  // nothing more is sent.
  Start({"--webhook-attempts", "2", "--webhook-retire-after", "50"});
  Receiver sink;
  sink.set_status(500);
  auto r = Register(sink.url(), {"vault.*"});
  MakeVault();
  ASSERT_TRUE(WaitFor([&] { return Deliveries(r.json["id"])[0]["outcome"] == "failed"; }));
  EXPECT_EQ(Deliveries(r.json["id"])[0]["attempts"], 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink.count(), 2u);
}

// The test endpoint sends at once and answers "ok" or "failed: " plus a fixed note, never the
// sink's status. The third sink's address is expected to be unreachable. Each test send is
// recorded in the history, and an unknown id answers 404.
TEST_F(WebhookTest, TestAnswersOkOrAFailureWithoutTheSinksAnswer) {
  Start();
  Receiver good, bad;
  bad.set_status(418);
  std::string g = Register(good.url(), {"none.*"}).json["id"];
  std::string b = Register(bad.url(), {"none.*"}).json["id"];
  std::string dead = Register("http://127.0.0.1:9/hook", {"none.*"}).json["id"];
  auto ok = srv->Post("/api/owners/acme/webhooks/" + g + "/test", "");
  EXPECT_EQ(ok.json, Json::parse(R"({"result":"ok"})"));
  ASSERT_EQ(good.count(), 1u);
  EXPECT_EQ(Json::parse(good.hits()[0].body)["event"], "webhook.test");
  auto refused = srv->Post("/api/owners/acme/webhooks/" + b + "/test", "").json["result"].get<std::string>();
  EXPECT_EQ(refused, "failed: the sink refused the delivery");
  EXPECT_EQ(refused.find("418"), std::string::npos);
  EXPECT_EQ(srv->Post("/api/owners/acme/webhooks/" + dead + "/test", "").json["result"],
            "failed: the sink could not be reached");
  EXPECT_EQ(Deliveries(g)[0]["outcome"], "delivered");
  EXPECT_EQ(Deliveries(b)[0]["outcome"], "failed");
  EXPECT_EQ(srv->Post("/api/owners/acme/webhooks/whk_nope/test", "").status, 404);
}

TEST_F(WebhookTest, HistoryIsBoundedAndNewestFirst) {
  // History 3 with 5 events keeps 3 rows, newest first, so the fifth hit's id is the one listed
  // first.
  Start({"--webhook-history", "3"});
  Receiver sink;
  std::string id = Register(sink.url(), {"vault.*"}).json["id"];
  for (int i = 0; i < 5; ++i) MakeVault("v" + std::to_string(i));
  ASSERT_TRUE(WaitFor([&] { return sink.count() >= 5; }));
  ASSERT_TRUE(WaitFor([&] {
    auto d = Deliveries(id);
    return d.size() == 3 && d[0]["outcome"] == "delivered";
  }));
  auto d = Deliveries(id);
  EXPECT_EQ(Json::parse(sink.hits()[4].body)["id"], d[0]["id"]);
  // limit trims the list further, and a non-numeric limit answers 400.
  EXPECT_EQ(Deliveries(id, "?limit=2").size(), 2u);
  EXPECT_EQ(srv->Get("/api/owners/acme/webhooks/" + id + "/deliveries?limit=x").status, 400);
}

TEST_F(WebhookTest, RemovingASinkForgetsItAndItsHistory) {
  Start();
  Receiver sink;
  std::string id = Register(sink.url()).json["id"];
  // After removal the sink and its deliveries are gone. A second delete answers unknown_webhook,
  // and both deliveries and enable answer 404.
  EXPECT_EQ(srv->Delete("/api/owners/acme/webhooks/" + id).status, 204);
  EXPECT_TRUE(Hook(id).is_null());
  EXPECT_EQ(srv->Delete("/api/owners/acme/webhooks/" + id).json["error"], "unknown_webhook");
  EXPECT_EQ(srv->Get("/api/owners/acme/webhooks/" + id + "/deliveries").status, 404);
  EXPECT_EQ(srv->Post("/api/owners/acme/webhooks/" + id + "/enable", "").status, 404);
}

// Pending deliveries live in the database file, so a second server on the same file sends the row
// the first could not deliver, under its original id.
TEST(WebhookRestart, PendingDeliveriesSurviveARestart) {
  vault::testing::TempDir dir;
  std::string db = dir.file("dev.db");
  Receiver sink;
  sink.set_status(500);
  std::string id;
  {
    // A 100 ms back-off with 50 attempts and a retire threshold of 50 keeps the row pending while
    // the first server stops.
    DevServer srv(Flags({"--data", db, "--webhook-backoff", "100ms", "--webhook-attempts", "50",
                         "--webhook-retire-after", "50"}));
    ASSERT_EQ(srv.Post("/api/owners", R"({"owner":"acme"})").status, 201);
    id = srv.Post("/api/owners/acme/webhooks", Json{{"url", sink.url()}, {"events", {"vault.*"}}}.dump()).json["id"];
    ASSERT_EQ(srv.Post("/api/owners/acme/vaults", R"({"name":"later"})").status, 201);
    ASSERT_TRUE(WaitFor([&] { return sink.count() >= 1; }));
    // The first server must stop with 0 before the second opens the same file.
    EXPECT_EQ(srv.Stop(), 0);
  }
  sink.set_status(200);
  size_t before = sink.count();
  // The restarted server gets only the data path and the fast flags.
  DevServer srv(Flags({"--data", db}));
  ASSERT_TRUE(WaitFor([&] { return sink.count() > before; }));
  auto last = sink.hits().back();
  EXPECT_EQ(Json::parse(last.body)["data"]["data"]["name"], "later");
  // The last hit reuses the id the first server sent, so the receiver sees a retry, not a new
  // event.
  EXPECT_EQ(Json::parse(last.body)["id"], sink.hits()[0].header("X-Vault-Delivery"));
}

}  // namespace
}  // namespace vault::devserver::testing
