// Test helpers: a vault-devserver process on a free loopback port, a
// client for it, signed-looking records, and a webhook receiver.
#ifndef VAULT_DEVSERVER_TEST_SERVER_H_
#define VAULT_DEVSERVER_TEST_SERVER_H_

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace vault::devserver::testing {

using Json = nlohmann::json;
using vault::testing::BackgroundProcess;
using vault::testing::BinPath;

// Fields taken from the server's first output line by ParseStartup.
struct Startup {
  std::string url;
  std::string mode;
  std::string data;
  std::string admin_token;
};

// Parses "vault-devserver listening on URL mode=M data=PATH admin-token=T".
inline bool ParseStartup(const std::string& line, Startup* out) {
  // rfind(prefix, 0) matches only at position 0, which makes it a starts-with test.
  const std::string prefix = "vault-devserver listening on ";
  if (line.rfind(prefix, 0) != 0) return false;
  std::string rest = line.substr(prefix.size());
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  size_t m = rest.find(" mode=");
  size_t d = rest.find(" data=");
  size_t a = rest.rfind(" admin-token=");
  if (m == std::string::npos || d == std::string::npos || a == std::string::npos || !(m < d && d < a)) return false;
  out->url = rest.substr(0, m);
  out->mode = rest.substr(m + 6, d - m - 6);
  out->data = rest.substr(d + 6, a - d - 6);
  out->admin_token = rest.substr(a + 13);
  return true;
}

// One answer, with its body parsed when it is JSON.
struct Answer {
  int status = 0;
  std::string body;
  Json json;
  httplib::Headers headers;
  std::string header(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? "" : it->second;
  }
};

// A request that got no answer leaves status 0 and an empty body.
inline Answer ToAnswer(const httplib::Result& r) {
  Answer a;
  if (!r) return a;
  a.status = r->status;
  a.body = r->body;
  a.headers = r->headers;
  // With exceptions off, a body that is not JSON parses to a discarded value instead of throwing.
  a.json = Json::parse(r->body, nullptr, false);
  return a;
}

class DevServer {
 public:
  // Starts vault-devserver on 127.0.0.1:0 with `flags` (and --data
  // :memory: unless a --data flag is among them).
  explicit DevServer(std::vector<std::string> flags = {}, vault::testing::ProcOptions popts = {}) {
    // Port 0 lets the system pick a free port; the real URL comes from the startup line.
    std::vector<std::string> argv{BinPath("vault-devserver"), "--listen", "127.0.0.1:0"};
    bool has_data = false;
    // A data flag counts both as "--data PATH" and as "--data=PATH"; only without one is an
    // in-memory database added.
    for (const auto& f : flags) has_data = has_data || f == "--data" || f.rfind("--data=", 0) == 0;
    if (!has_data) {
      argv.push_back("--data");
      argv.push_back(":memory:");
    }
    argv.insert(argv.end(), flags.begin(), flags.end());
    proc_ = std::make_unique<BackgroundProcess>(argv, popts);
    // ADD_FAILURE does not stop the test, so on a bad line the object stays usable with an empty
    // url and token.
    line_ = proc_->ReadLine(30);
    if (!ParseStartup(line_, &s_)) {
      ADD_FAILURE() << "no startup line; got " << testing_quote(line_) << " stderr: " << proc_->DrainStderr();
    }
  }
  ~DevServer() { Stop(); }

  const std::string& url() const { return s_.url; }
  const std::string& admin_token() const { return s_.admin_token; }
  const Startup& startup() const { return s_; }
  const std::string& line() const { return line_; }
  BackgroundProcess& proc() { return *proc_; }

  // A client that sends request targets exactly as given.
  std::unique_ptr<httplib::Client> Client() const {
    auto c = std::make_unique<httplib::Client>(s_.url);
    c->set_connection_timeout(5, 0);
    c->set_read_timeout(15, 0);
    // With URL encoding off, paths go out exactly as the test wrote them, including deliberately
    // malformed ones.
    c->set_url_encode(false);
    return c;
  }

  // Each call uses a new client; an empty token sends no Authorization header.
  Answer Do(const std::string& method, const std::string& path, const std::string& body = "",
            const std::string& token = "", const std::string& content_type = "application/json") const {
    auto c = Client();
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (method == "GET") return ToAnswer(c->Get(path.c_str(), h));
    if (method == "DELETE") return ToAnswer(c->Delete(path.c_str(), h));
    if (method == "POST") return ToAnswer(c->Post(path.c_str(), h, body, content_type.c_str()));
    if (method == "PUT") return ToAnswer(c->Put(path.c_str(), h, body, content_type.c_str()));
    if (method == "PATCH") return ToAnswer(c->Patch(path.c_str(), h, body, content_type.c_str()));
    // Any method other than the five above fails the test and returns an Answer with status 0.
    ADD_FAILURE() << "unknown method " << method;
    return {};
  }
  Answer Get(const std::string& path, const std::string& token = "") const { return Do("GET", path, "", token); }
  Answer Post(const std::string& path, const std::string& body, const std::string& token = "") const {
    return Do("POST", path, body, token);
  }
  Answer Put(const std::string& path, const std::string& body, const std::string& token = "") const {
    return Do("PUT", path, body, token);
  }
  Answer Delete(const std::string& path, const std::string& token = "") const { return Do("DELETE", path, "", token); }
  Answer Admin(const std::string& method, const std::string& path, const std::string& body = "") const {
    return Do(method, path, body, s_.admin_token);
  }

  // Sends SIGTERM and waits; returns the exit code.
  int Stop() {
    if (!proc_ || stopped_) return code_;
    stopped_ = true;
    proc_->Signal(SIGTERM);
    code_ = proc_->Wait(nullptr, nullptr, 30);
    return code_;
  }

 private:
  static std::string testing_quote(const std::string& s) { return "\"" + s + "\""; }
  std::unique_ptr<BackgroundProcess> proc_;
  std::string line_;
  Startup s_;
  bool stopped_ = false;
  int code_ = -1;
};

// A record in the signed-record envelope, written with two-space
// indentation as the client sends it.
inline std::string SignedRecord(const Json& payload) {
  // ordered_json keeps "payload" ahead of "sig", matching the key order the client writes.
  nlohmann::ordered_json rec;
  rec["payload"] = payload;
  // The same fixed signature block goes into every record.
  rec["sig"] = {{"v", 1}, {"alg", "ed25519"}, {"signer", "usr_test"}, {"keyId", "id-1"}, {"sig", "AAAA"}};
  return rec.dump(2);
}

// Generation defaults to 1, the recipients list holds only "usr_test", and versionHashes starts
// empty.
inline Json ManifestPayload(const std::string& owner, const std::string& item, int64_t seq, int64_t generation = 1) {
  return Json{{"type", "vault.manifest.v1"}, {"itemId", item},       {"owner", owner},
              {"seq", seq},                  {"generation", generation}, {"recipients", Json::array({"usr_test"})},
              {"versionHashes", Json::array()}};
}

inline Json VersionPayload(const std::string& owner, const std::string& item, const std::string& note = "x") {
  return Json{{"type", "vault.version.v1"},
              {"itemId", item},
              {"owner", owner},
              {"envelope", {{"note", note}}},
              {"source", {{"kind", "holder"}, {"holderId", "usr_test"}}}};
}

// Waits until `pred` holds, polling; false after `timeout_ms`.
inline bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 10000) {
  // Polls every 20 ms and checks once more after the deadline, so a condition that becomes true
  // during the last sleep still counts.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// A webhook receiver on a free loopback port that records every request
// and answers with `status`.
class Receiver {
 public:
  struct Hit {
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& k) const {
      auto it = headers.find(k);
      return it == headers.end() ? "" : it->second;
    }
  };

  Receiver() {
    // Runs on the server's thread; the lock guards hits_, status_ and queued_ against the test
    // thread.
    srv_.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lk(mu_);
      hits_.push_back({req.headers, req.body});
      res.status = status_;
      // A queued status wins over the default and is consumed, so queue_statuses({500, 200})
      // answers 500, then 200, then the default.
      if (!queued_.empty()) {
        res.status = queued_.front();
        queued_.erase(queued_.begin());
      }
      res.set_content("{}", "application/json");
    });
    // Binding before listening gives a known port before the listener thread starts.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return, so the join does not block.
  ~Receiver() {
    srv_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  void set_status(int s) {
    std::lock_guard<std::mutex> lk(mu_);
    status_ = s;
  }
  // Answers the next requests with these statuses, then with the default.
  void queue_statuses(std::vector<int> s) {
    std::lock_guard<std::mutex> lk(mu_);
    queued_ = std::move(s);
  }
  // Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
  std::vector<Hit> hits() {
    std::lock_guard<std::mutex> lk(mu_);
    return hits_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lk(mu_);
    return hits_.size();
  }

 private:
  httplib::Server srv_;
  std::thread thread_;
  // Stays 0 until the constructor binds.
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::vector<int> queued_;
  std::vector<Hit> hits_;
};

}  // namespace vault::devserver::testing

#endif  // VAULT_DEVSERVER_TEST_SERVER_H_
