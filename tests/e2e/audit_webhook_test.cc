// vault audit and vault webhook against a real devserver, with a webhook
// receiver run by the test that checks deliveries as the instructions say.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "e2e/e2e_util.h"

namespace vault::testing {
namespace {

// End-to-end tests that run the vault command-line client against a live Devserver for the `audit`
// and `webhook` commands. AuditTest backs the server with a SQLite file so tests can rewrite or
// delete audit rows directly, then checks that `audit check` spots the change by comparing against
// the head this device pinned earlier with `audit head`. WebhookTest runs an in-process Receiver
// on its own HTTP thread. The Receiver accepts a delivery only when its HMAC over "timestamp.body"
// matches, its timestamp is within 300 seconds and it carries a delivery id, and it counts each id
// once. Deliveries arrive asynchronously, so tests poll with WaitFor before asserting on the
// receiver's counters.
class AuditTest : public ::testing::Test {
 protected:
  // db_ is declared before s_, so the temp directory exists before the server is started on the
  // database file inside it.
  AuditTest() : s_({"--data", db_.file("vault.db")}) {}
  void SetUp() override {
    ASSERT_TRUE(s_.ok()) << s_.startup_line();
    ClaimOwner(s_, "acme");
  }
  // args is taken by value, so appending the --server flag never changes the caller's list.
  ProcResult Vault(std::vector<std::string> args) {
    args.insert(args.end(), {"--server", s_.url()});
    return d_.Run(args);
  }
  void Sql(const std::string& stmt) { vault::testing::Sql(db_.file("vault.db"), stmt); }
  // Every call also runs `audit head`, which rewrites this device's pin, so the returned seq is
  // the one now pinned.
  uint64_t HeadSeq() {
    ProcResult r = Vault({"audit", "head"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, std::regex("\nseq    (\\d+)\n"))) << r.out;
    return std::stoull(m[1]);
  }
  std::string PinFile() {
    std::string name = std::regex_replace(s_.url(), std::regex("[^A-Za-z0-9_-]"), "_");
    return d_.dir() + "/quillarn/vault/audit-heads/" + name + ".acme.json";
  }

  TempDir db_;
  Devserver s_;
  Device d_;
};

// Caveat text that ends every successful `audit check` output; the tests compare whole outputs, so
// it must match byte for byte.
const char kNotProven[] =
    "\nWhat this does NOT prove: entries added since the last check could have been\n"
    "written and rewritten before you saw them, and a hash chain is only\n"
    "tamper-EVIDENT — it does not stop an edit, it makes one detectable to somebody\n"
    "holding an older value. Check often, and export the head somewhere the vault\n"
    "operator cannot reach (`vault webhook add`).\n";

TEST_F(AuditTest, UsageAndDispatch) {
  ProcResult usage = d_.Run({"audit"});
  EXPECT_EQ(usage.code, 0);
  // rfind with position 0 acts as a starts-with test on the usage banner.
  EXPECT_EQ(usage.out.rfind("vault audit — the log the server cannot edit unnoticed\n\n", 0), 0u);
  for (const char* h : {"-h", "--help", "help"}) {
    ProcResult r = d_.Run({"audit", h});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage.out);
  }
  // An unknown subcommand fails with exit 1 and echoes the full usage on stderr, followed by one
  // extra newline.
  ProcResult r = d_.Run({"audit", "foo", "--server", s_.url()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vault: unknown audit command \"foo\"\n\n" + usage.out + "\n");
  r = Vault({"audit", "head", "extra"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vault: unexpected argument \"extra\"\n");
  // check with no pin fails before it compares anything, telling the user to run head first.
  r = Vault({"audit", "check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "vault: no head recorded for acme on this device yet: run `vault audit head` first\n");
}

TEST_F(AuditTest, HeadThenCheck) {
  ProcResult r = Vault({"audit", "head"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(std::regex_match(
      r.out, std::regex("owner  acme\nseq    [0-9]+\nhead   [^\n]+\nat     [^\n]+\n")))
      << r.out;
  // The pin file must record the seq of this latest head call.
  uint64_t pinned = HeadSeq();
  std::string pin = ReadFileOrDie(PinFile());
  EXPECT_NE(pin.find("\"seq\": " + std::to_string(pinned)), std::string::npos) << pin;

  // Nothing was appended between head and check, so the output is the plain form with no "grown
  // to" clause.
  r = Vault({"audit", "check"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ok — the entry at seq " + std::to_string(pinned) +
                       " still hashes to the value this device recorded\n" + kNotProven);

  // The log grows; the old entry still hashes the same, and the pin moves.
  ASSERT_EQ(Vault({"create", "work"}).code, 0);
  ASSERT_EQ(Vault({"create", "home"}).code, 0);
  // After two creates the chain is longer, so check reports the new seq and moves the pin forward
  // to it.
  r = Vault({"audit", "check"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("and the chain has grown to seq (\\d+)\n")))
      << r.out;
  uint64_t grown = std::stoull(m[1]);
  EXPECT_GT(grown, pinned);
  EXPECT_NE(ReadFileOrDie(PinFile()).find("\"seq\": " + std::to_string(grown)), std::string::npos);

  // log and entries.
  for (const char* word : {"log", "entries"}) {
    // "log" and "entries" are both accepted, and with --limit 2 --json each must print exactly two
    // newline-terminated lines, the first starting with a JSON object that has a seq field.
    r = Vault({"audit", word, "--limit", "2", "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    int lines = 0;
    // Counts newline characters; the ++p after each hit steps past the newline just found.
    for (size_t p = 0; (p = r.out.find('\n', p)) != std::string::npos; ++p) ++lines;
    EXPECT_EQ(lines, 2) << r.out;
    EXPECT_EQ(r.out.rfind("{\"seq\":", 0), 0u) << r.out;
  }
  r = Vault({"audit", "log"});
  EXPECT_EQ(r.code, 0);
  // The human-readable log is expected to right-align seq 1 behind five spaces, followed by
  // two-space-separated fields.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n) {5}1  \\S+  \\S+ +")) ) << r.out;

  r = Vault({"audit", "verify"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^ok — \\d+ entries, chain intact\n"))) << r.out;
}

TEST_F(AuditTest, EditedEntryIsDetectedAndThePinStays) {
  ASSERT_EQ(Vault({"create", "work"}).code, 0);
  uint64_t pinned = HeadSeq();
  std::string pinBefore = ReadFileOrDie(PinFile());
  ASSERT_EQ(Vault({"create", "home"}).code, 0);
  // A compromised server rewrites the entry this device pinned.
  Sql("UPDATE audit SET hash = 'forged' || hash WHERE owner = 'acme' AND seq = " +
      std::to_string(pinned));
  ProcResult r = Vault({"audit", "check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("vault: the chain at seq " + std::to_string(pinned) +
                       " has a DIFFERENT hash than this device recorded.\n  recorded: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\n  now:      forged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nThe entries at or before that point were edited after this device saw "
                       "them\n"),
            std::string::npos);
  // A failed check must leave the pin unchanged so it keeps the value recorded before the edit.
  EXPECT_EQ(ReadFileOrDie(PinFile()), pinBefore);
  // The server's own self-check finds the break as well.
  r = Vault({"audit", "verify"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("vault: the chain does not verify after ", 0), 0u) << r.err;
}

TEST_F(AuditTest, ShorterChainIsBackwards) {
  ASSERT_EQ(Vault({"create", "work"}).code, 0);
  ASSERT_EQ(Vault({"create", "home"}).code, 0);
  uint64_t pinned = HeadSeq();
  std::string pinBefore = ReadFileOrDie(PinFile());
  // Deleting every row from pinned-1 up leaves pinned-2 as the highest seq. For example, pinned 5
  // removes 4 and 5 and leaves 3, which is the seq the error must report.
  Sql("DELETE FROM audit WHERE owner = 'acme' AND seq >= " + std::to_string(pinned - 1));
  ProcResult r = Vault({"audit", "check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vault: the server's chain went BACKWARDS: it reports seq " +
                       std::to_string(pinned - 2) + ", this device recorded " +
                       std::to_string(pinned) +
                       ".\nAn append-only log does not shrink. Do not accept this server's "
                       "history until it is explained\n");
  // As with an edited entry, a backwards chain must not overwrite the pin.
  EXPECT_EQ(ReadFileOrDie(PinFile()), pinBefore);
  // head, unlike check, simply replaces a pin at another seq.
  r = Vault({"audit", "head"});
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(AuditTest, UnreadablePinnedHead) {
  ASSERT_EQ(Vault({"audit", "head"}).code, 0);
  // An unparseable pin makes both head and check fail, so head refuses to overwrite a corrupt pin
  // even though it replaces a valid one.
  WriteFileOrDie(PinFile(), "{not json");
  for (const char* sub : {"head", "check"}) {
    ProcResult r = Vault({"audit", sub});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vault: the recorded head for acme is unreadable: "), std::string::npos)
        << r.err;
  }
}

// ---- webhooks ----

// A receiver that verifies every delivery exactly as `vault webhook add`
// tells its operator to.
class Receiver {
 public:
  Receiver() {
    // The handler runs on the server's own thread; mu_ guards every field the test thread also
    // reads or sets.
    srv_.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lk(mu_);
      ++requests_;
      // In failing mode the request is counted but answered with 500 before any signature check,
      // so it is neither accepted nor rejected.
      if (failing_) {
        res.status = 500;
        return;
      }
      std::string ts = req.get_header_value("X-Vault-Timestamp");
      std::string sig = req.get_header_value("X-Vault-Signature");
      std::string id = req.get_header_value("X-Vault-Delivery");
      // The expected signature is HmacHex over the timestamp header, a dot and the raw body, using
      // whichever secret Add last installed.
      std::string want = HmacHex(secret_, ts + "." + req.body);
      // The length check must come first because CRYPTO_memcmp compares a fixed number of bytes
      // without stopping at a mismatch.
      bool sigOK = sig.size() == want.size() && CRYPTO_memcmp(sig.data(), want.data(), sig.size()) == 0;
      // A missing timestamp becomes 0, and so does a non-numeric one through atoll, so both fail
      // the freshness test.
      long long t = ts.empty() ? 0 : std::atoll(ts.c_str());
      // Accepts timestamps up to 300 seconds on either side of the receiver's clock.
      bool fresh = std::llabs(static_cast<long long>(std::time(nullptr)) - t) <= 300;
      if (!sigOK || !fresh || id.empty()) {
        ++rejected_;
        res.status = 401;
        return;
      }
      // A repeated delivery id still gets 204 but does not raise accepted_, so retries of one
      // event count once.
      if (seen_.insert(id).second) ++accepted_;
      res.status = 204;
    });
    // Binding before the thread starts fixes the port, so url() is valid as soon as the
    // constructor returns.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~Receiver() {
    // stop must come before join, because listen_after_bind only returns once the server is
    // stopped.
    srv_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  void set_secret(const std::string& s) {
    std::lock_guard<std::mutex> lk(mu_);
    secret_ = s;
  }
  void set_failing(bool f) {
    std::lock_guard<std::mutex> lk(mu_);
    failing_ = f;
  }
  int accepted() {
    std::lock_guard<std::mutex> lk(mu_);
    return accepted_;
  }
  int rejected() {
    std::lock_guard<std::mutex> lk(mu_);
    return rejected_;
  }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::string secret_;
  bool failing_ = false;
  // requests_ counts every POST, including those answered 500 in failing mode.
  int requests_ = 0, accepted_ = 0, rejected_ = 0;
  std::set<std::string> seen_;
};

const char kWebhookUsage[] =
    "vault webhook — where this vault sends its notifications\n"
    "\n"
    "  vault webhook list                    list registered sinks\n"
    "  vault webhook add --url URL           register a sink; prints the secret ONCE\n"
    "  vault webhook rm ID                   remove a sink\n"
    "  vault webhook test ID                 ask whether the sink answers\n"
    "  vault webhook enable ID               un-retire a sink that failed too often\n"
    "  vault webhook deliveries ID           recent attempts and their outcomes\n";

class WebhookTest : public ::testing::Test {
 protected:
  // One attempt per delivery, retirement after 2 failures and a 10ms backoff make a failing sink
  // retire quickly. rx_ is declared before s_, so the receiver is listening before the server
  // starts and is destroyed after it.
  WebhookTest()
      : s_({"--data", ":memory:", "--webhook-attempts", "1", "--webhook-retire-after", "2",
            "--webhook-backoff", "10ms", "--webhook-timeout", "2s"}) {}
  void SetUp() override {
    ASSERT_TRUE(s_.ok()) << s_.startup_line();
    ClaimOwner(s_, "acme");
  }
  ProcResult Vault(std::vector<std::string> args) {
    args.insert(args.end(), {"--server", s_.url()});
    return d_.Run(args);
  }
  // Registers the receiver and returns its id.
  std::string Add(const std::vector<std::string>& extra = {}) {
    // The URL is passed positionally rather than with --url; both forms are accepted.
    std::vector<std::string> args = {"webhook", "add", rx_.url()};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcResult r = Vault(args);
    EXPECT_EQ(r.code, 0) << r.err;
    std::smatch m;
    // The captures are the new id, the echoed URL and the signing secret, which is printed only at
    // registration.
    EXPECT_TRUE(std::regex_search(r.out, m,
                                  std::regex("^registered (\\S+) → (\\S+)\n\n  signing secret: "
                                             "(\\S+)\n\nThis is the only time")))
        << r.out;
    EXPECT_EQ(m[2], rx_.url());
    // Without this, every later delivery would fail the receiver's signature check and count as
    // rejected.
    rx_.set_secret(m[3]);
    return m[1];
  }
  bool WaitFor(const std::function<bool()>& cond) {
    // Polls up to 200 times at 50ms, about ten seconds, because deliveries are sent asynchronously
    // after the command returns.
    for (int i = 0; i < 200; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  Receiver rx_;
  Devserver s_;
  Device d_;
};

TEST_F(WebhookTest, UsageAndArgumentChecks) {
  ProcResult r = d_.Run({"webhook"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kWebhookUsage);
  // "webhooks" is accepted as an alias, and "help" prints the same usage.
  r = d_.Run({"webhooks", "help"});
  EXPECT_EQ(r.out, kWebhookUsage);
  r = d_.Run({"webhook", "frob"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vault: unknown webhook command \"frob\"\n\n" + std::string(kWebhookUsage) + "\n");
  // Checked before the server is contacted (port 9 is closed).
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // "remove" is an alias of rm. add needs a URL either through --url or positionally, and a second
  // URL is rejected in both forms.
  std::vector<Case> cases = {
      {{"rm"}, "vault: usage: vault webhook rm <webhookId>\n"},
      {{"remove", "a", "b"}, "vault: usage: vault webhook rm <webhookId>\n"},
      {{"test"}, "vault: usage: vault webhook test <webhookId>\n"},
      {{"enable"}, "vault: usage: vault webhook enable <webhookId>\n"},
      {{"deliveries"}, "vault: usage: vault webhook deliveries <webhookId>\n"},
      {{"add"}, "vault: --url is required\n"},
      {{"add", "--url", "https://a", "https://b"}, "vault: unexpected argument \"https://b\"\n"},
      {{"add", "https://a", "https://b"}, "vault: unexpected argument \"https://b\"\n"},
      {{"list", "x"}, "vault: unexpected argument \"x\"\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"webhook"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // --owner is given explicitly because this client run has no other server contact to supply
    // it.
    args.insert(args.end(), {"--server", "http://127.0.0.1:9", "--owner", "acme"});
    ProcResult r = d_.Run(args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(WebhookTest, AddTestDeliveriesRemove) {
  ProcResult r = Vault({"webhook", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no webhooks registered\n");

  // The events list contains spaces and an empty item; the listing below expects it trimmed and
  // joined as "vault.*,audit.head".
  std::string id = Add({"--label", "ci", "--events", " vault.* , ,audit.head "});
  // This second registration exists only to capture the full instructions text; its secret is
  // never given to the receiver.
  r = Vault({"webhook", "add", rx_.url()});
  // The instructions are printed in full.
  EXPECT_NE(r.out.find("\n\nDelivery is at-least-once, so step 3 is not optional: without it a "
                       "retry is\nindistinguishable from a duplicate event, and the receiver will "
                       "act twice.\n"),
            std::string::npos);
  // Offset 11 skips "registered ", so the substring up to the next space is the second sink's id,
  // which is removed again.
  ASSERT_EQ(Vault({"webhook", "rm", r.out.substr(11, r.out.find(' ', 11) - 11)}).code, 0);

  r = Vault({"webhook", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, id + "  " + rx_.url() + "\n    events vault.*,audit.head\n    active  (ci)\n");

  r = Vault({"webhook", "test", id});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ok — the sink accepted a signed test delivery\n");
  // A test delivery counts as one accepted delivery with a valid signature.
  EXPECT_EQ(rx_.accepted(), 1);
  EXPECT_EQ(rx_.rejected(), 0);

  r = Vault({"webhook", "deliveries", id});
  EXPECT_EQ(r.code, 0) << r.err;
  // The event name is padded to a fixed column, and one successful attempt shows as "delivered
  // 1x".
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^\\S+  webhook\\.test {17}delivered 1x\n")))
      << r.out;
  EXPECT_NE(r.out.find("\nOnly the last 1 attempts are kept.\n"), std::string::npos);

  // "delete" is another alias of rm.
  r = Vault({"webhook", "delete", id});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "removed " + id + "\n");
  EXPECT_EQ(Vault({"webhook", "list"}).out, "no webhooks registered\n");
}

TEST_F(WebhookTest, EventsAndExportAreDeliveredSigned) {
  std::string id = Add();
  ASSERT_EQ(Vault({"create", "work"}).code, 0);
  ProcResult r = Vault({"audit", "export"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^exported seq \\d+ \\(\\S+\\)\n\nThe head went "
                                                   "to every webhook subscribed to audit\\.\\*")))
      << r.out;
  // The test expects at least two signed deliveries to arrive for the create and the export, with
  // none rejected.
  EXPECT_TRUE(WaitFor([&] { return rx_.accepted() >= 2; })) << rx_.accepted();
  EXPECT_EQ(rx_.rejected(), 0);
  // The exported head is pinned, so check passes at once.
  r = Vault({"audit", "check"});
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(WebhookTest, FailingSinkIsRetiredAndEnabledAgain) {
  std::string id = Add();
  rx_.set_failing(true);
  ProcResult t = Vault({"webhook", "test", id});
  // A sink that refuses the delivery still exits 0; the failure is reported only in the output
  // text.
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.out,
            "failed — the sink did not accept the delivery\n"
            "\nThe server reports reachability only, never the endpoint's status code or\n"
            "body: an owner-admin credential must not double as a network scanner.\n"
            "Check the receiver's own logs for the delivery it refused.\n");
  // Three events, each sent once to a sink answering 500, should pass the retire-after-2
  // threshold.
  ASSERT_EQ(Vault({"create", "a"}).code, 0);
  ASSERT_EQ(Vault({"create", "b"}).code, 0);
  ASSERT_EQ(Vault({"create", "c"}).code, 0);
  std::string listing;
  // Retirement is applied asynchronously, so the listing is polled until it shows RETIRED.
  EXPECT_TRUE(WaitFor([&] {
    listing = Vault({"webhook", "list"}).out;
    return listing.find("RETIRED after ") != std::string::npos;
  })) << listing;
  EXPECT_TRUE(std::regex_search(listing, std::regex("\n    RETIRED after \\d+ failures\n")))
      << listing;

  rx_.set_failing(false);
  // The receiver is healthy again before the sink is re-enabled, so later deliveries can succeed.
  ProcResult r = Vault({"webhook", "enable", id});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, id + " is active again\n");
  listing = Vault({"webhook", "list"}).out;
  EXPECT_EQ(listing.find("RETIRED"), std::string::npos) << listing;
  // --limit 2 is echoed in the note about how many attempts are kept.
  r = Vault({"webhook", "deliveries", id, "--limit", "2"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\nOnly the last 2 attempts are kept.\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vault::testing
