// Interrupts: the first signal cancels the command's wait on the network,
// later ones are swallowed, and the process ends through its own error
// path rather than being killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "e2e/e2e_util.h"

namespace vault::testing {
namespace {

// A server that never answers in time.
class SlowServer {
 public:
  SlowServer() {
    srv_.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::seconds(8));
      res.set_content("{}", "application/json");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~SlowServer() {
    srv_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
};

TEST(Signals, InterruptCancelsTheRequest) {
  struct Case {
    std::vector<std::string> args;
    int sig;
    int code;
    std::string want;  // in standard output or error
  };
  SlowServer slow;
  std::vector<Case> cases = {
      // whoami reports an unreachable server and still succeeds.
      {{"whoami"}, SIGINT, 0, "reachable no (api: GET /api/health: "},
      {{"list", "--owner", "acme"}, SIGTERM, 1, "vault: api: GET /api/owners/acme/vaults: "},
  };
  Device d;
  for (const Case& c : cases) {
    std::vector<std::string> argv = {BinPath("vault")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--server", slow.url()});
    BackgroundProcess p(argv, d.Options());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p.Signal(c.sig);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.Signal(c.sig);  // swallowed
    p.Signal(SIGINT);
    std::string out, err;
    int code = p.Wait(&out, &err, 20);
    EXPECT_EQ(code, c.code) << c.args[0] << "\n" << out << err;
    EXPECT_NE((out + err).find(c.want), std::string::npos) << out << err;
    EXPECT_NE((out + err).find("context canceled"), std::string::npos) << out << err;
  }
}

}  // namespace
}  // namespace vault::testing
