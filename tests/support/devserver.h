// A vault-devserver started by a test on a free loopback port.
#ifndef VAULT_TESTS_SUPPORT_DEVSERVER_H_
#define VAULT_TESTS_SUPPORT_DEVSERVER_H_

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace vault::testing {

class Devserver {
 public:
  // Starts build/bin/vault-devserver with `--listen 127.0.0.1:0` and the
  // given extra arguments (default: throw-away state). Waits for the line
  // announcing its URL.
  explicit Devserver(std::vector<std::string> args = {"--data", ":memory:"});
  ~Devserver();

  bool ok() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  const std::string& admin_token() const { return admin_token_; }
  const std::string& startup_line() const { return line_; }
  // Stops the server and starts it again with the same arguments (and the
  // same port when it is free).
  void Restart();
  // Stops the server (SIGTERM) and returns its exit code.
  int Stop();
  // Runs `vault-devserver ARGS... --server URL --admin-token TOKEN`.
  ProcResult Admin(std::vector<std::string> args) const;

 private:
  void Start(const std::vector<std::string>& args);
  std::vector<std::string> args_;
  std::unique_ptr<BackgroundProcess> proc_;
  std::string url_;
  std::string admin_token_;
  std::string line_;
};

}  // namespace vault::testing

#endif  // VAULT_TESTS_SUPPORT_DEVSERVER_H_
