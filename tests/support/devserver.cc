/*
 * Runs vault-devserver in the background on a loopback port chosen by the system, and takes its
 * URL from the first line it prints. The constructor and Restart both go through Start. Restart
 * reuses the stored extra arguments and the port parsed from the URL, Stop ends the process with
 * SIGTERM, and Admin runs a separate one-shot devserver command against the running one.
 */
#include "support/devserver.h"

#include <signal.h>

#include <regex>

namespace vault::testing {

Devserver::Devserver(std::vector<std::string> args) : args_(std::move(args)) {
  std::vector<std::string> full = {BinPath("vault-devserver"), "--listen", "127.0.0.1:0",
                                   "--admin-token", "test-admin-token"};
  full.insert(full.end(), args_.begin(), args_.end());
  Start(full);
}

Devserver::~Devserver() { Stop(); }

void Devserver::Start(const std::vector<std::string>& argv) {
  proc_ = std::make_unique<BackgroundProcess>(argv);
  line_ = proc_->ReadLine(30);
  std::smatch m;
  // If no http or https URL appears in the first line within 30 seconds, url_ stays empty and ok()
  // reports failure.
  if (std::regex_search(line_, m, std::regex(R"((https?://[^\s]+))"))) url_ = m[1];
  admin_token_ = "test-admin-token";
}

void Devserver::Restart() {
  std::string port;
  std::smatch m;
  if (std::regex_search(url_, m, std::regex(R"(:(\d+)$)"))) port = m[1];
  Stop();
  std::vector<std::string> full = {BinPath("vault-devserver"), "--listen",
                                   "127.0.0.1:" + (port.empty() ? "0" : port), "--admin-token",
                                   admin_token_};
  full.insert(full.end(), args_.begin(), args_.end());
  // Clearing url_ first makes ok() false if the restarted server announces no URL.
  url_.clear();
  Start(full);
}

int Devserver::Stop() {
  if (!proc_) return -1;
  proc_->Signal(SIGTERM);
  int code = proc_->Wait(nullptr, nullptr, 10);
  proc_.reset();
  return code;
}

ProcResult Devserver::Admin(std::vector<std::string> args) const {
  std::vector<std::string> argv = {BinPath("vault-devserver")};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--server", url_, "--admin-token", admin_token_});
  return RunProcess(argv);
}

}  // namespace vault::testing
