// Running the built binaries from tests, as a user would.
#ifndef VAULT_TESTS_SUPPORT_PROCESS_H_
#define VAULT_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vault::testing {

struct ProcResult {
  int code = -1;        // exit code, or 128+signal
  std::string out;      // standard output
  std::string err;      // standard error
};

struct ProcOptions {
  // Variables to set (or, with std::nullopt, to remove) on top of the
  // test's own environment.
  std::map<std::string, std::optional<std::string>> env;
  // Written to the child's standard input, which is then closed.
  std::string input;
  std::string cwd;
  int timeout_seconds = 120;
};

// Runs `argv` (argv[0] is a path) to completion.
ProcResult RunProcess(const std::vector<std::string>& argv, const ProcOptions& opts = {});

// Path of a built binary such as "vault" or "vault-devserver".
std::string BinPath(const std::string& name);

// Runs build/bin/vault with `args`.
ProcResult RunVault(const std::vector<std::string>& args, const ProcOptions& opts = {});

// A child process left running in the background; killed when destroyed.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const ProcOptions& opts = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard output until a line is complete; empty at end of file
  // or after `timeout_seconds`.
  std::string ReadLine(int timeout_seconds = 30);
  // Sends a signal.
  void Signal(int sig);
  // Waits for exit and returns the code (or 128+signal); the remaining
  // standard output and error are appended to `out`/`err`.
  int Wait(std::string* out = nullptr, std::string* err = nullptr, int timeout_seconds = 60);
  // Standard error collected so far (read without blocking).
  std::string DrainStderr();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buf_;
  std::string err_buf_;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace vault::testing

#endif  // VAULT_TESTS_SUPPORT_PROCESS_H_
