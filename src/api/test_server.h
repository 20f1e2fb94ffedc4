// A loopback HTTP server for the api package's tests: records every
// request and answers with a handler the test sets.
#ifndef VAULT_API_TEST_SERVER_H_
#define VAULT_API_TEST_SERVER_H_

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vault::api::testing {

struct Recorded {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  httplib::Headers headers;
  int remote_port = -1;

  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestServer() {
    auto h = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
    svr_.Get(".*", h);
    svr_.Post(".*", h);
    svr_.Put(".*", h);
    svr_.Delete(".*", h);
    svr_.Patch(".*", h);
    svr_.set_keep_alive_timeout(1);
    svr_.set_tcp_nodelay(true);
    svr_.set_keep_alive_max_count(100);
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    for (int i = 0; i < 500 && !svr_.is_running(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~TestServer() {
    released_ = true;
    svr_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Every request is answered by `h` from now on.
  void Handle(Handler h) {
    std::lock_guard<std::mutex> l(mu_);
    handler_ = std::move(h);
  }
  // Every request gets this status and body.
  void Respond(int status, std::string body, std::string type = "application/json") {
    Handle([status, body, type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    });
  }

  std::vector<Recorded> requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  size_t count() const { return requests().size(); }
  Recorded last() const {
    auto r = requests();
    return r.empty() ? Recorded{} : r.back();
  }

  // Set when the test ends: handlers that stall should return.
  bool released() const { return released_; }
  // Sleeps up to `d`, returning early when the test has ended.
  void Stall(std::chrono::milliseconds d) const {
    auto until = std::chrono::steady_clock::now() + d;
    while (!released_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard<std::mutex> l(mu_);
      requests_.push_back(Recorded{req.method, req.target, req.body, req.headers, req.remote_port});
      h = handler_;
    }
    if (h) {
      h(req, res);
    } else {
      res.status = 200;
      res.set_content("{}", "application/json");
    }
  }

  httplib::Server svr_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<Recorded> requests_;
  std::atomic<bool> released_{false};
};

}  // namespace vault::api::testing

#endif  // VAULT_API_TEST_SERVER_H_
