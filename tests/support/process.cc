/*
 * Spawns child processes with their standard streams on pipes, using this process's environment
 * plus per-call overrides. RunProcess runs a child to the end, feeds optional input and collects
 * both streams under one deadline. BackgroundProcess keeps a child running so a test can read
 * lines, send signals and then Wait. Exit codes are the exit status, or 128 plus the signal
 * number, or -1.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vault::testing {
namespace {

// Copies the inherited environment, skipping entries without '=', then applies the overrides. A
// value adds or replaces a variable and nullopt removes it; the map leaves the result sorted by
// name.
std::vector<std::string> BuildEnv(const ProcOptions& opts) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : opts.env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Forks and execs; fills the parent's ends of the pipes.
pid_t Spawn(const std::vector<std::string>& argv, const ProcOptions& opts, int* in_fd,
            int* out_fd, int* err_fd) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the executed program. dup2 onto 0, 1 and 2 gives
  // the child copies without that flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> envs = BuildEnv(opts);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child leads its own process group, so kill(-pid) on a timeout also reaches any processes
    // it started.
    setpgid(0, 0);
    // 126 marks a failed chdir and 127 a failed exec. _exit is used because this is the forked
    // child.
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  // Closing the child's ends here lets the reads below see end-of-file once the child and its
  // descendants exit.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  *in_fd = in[1];
  *out_fd = out[0];
  *err_fd = err[0];
  return pid;
}

}  // namespace

std::string BinPath(const std::string& name) { return std::string(VAULT_BIN_DIR) + "/" + name; }

ProcResult RunProcess(const std::vector<std::string>& argv, const ProcOptions& opts) {
  // Ignoring SIGPIPE turns a write to an already exited child into an error return rather than
  // killing the test.
  signal(SIGPIPE, SIG_IGN);
  int in_fd, out_fd, err_fd;
  pid_t pid = Spawn(argv, opts, &in_fd, &out_fd, &err_fd);
  ProcResult r;
  size_t written = 0;
  // With no input, stdin is closed at once so the child reads end-of-file. Otherwise the write end
  // is made non-blocking so the poll loop never stalls on it.
  if (opts.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  double deadline = Now() + opts.timeout_seconds;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_fd, POLLIN, 0});
    if (err_open) fds.push_back({err_fd, POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    // The time left is recomputed on each pass. When it runs out, the group and the child are
    // killed and a marker is appended to err.
    int left_ms = static_cast<int>((deadline - Now()) * 1000);
    if (left_ms <= 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      r.err += "\n[test: process timed out]";
      break;
    }
    int n = poll(fds.data(), fds.size(), left_ms);
    if (n < 0 && errno == EINTR) continue;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        ssize_t w = write(in_fd, opts.input.data() + written, opts.input.size() - written);
        if (w > 0) written += w;
        // Input goes out in as many pieces as the pipe accepts; stdin is closed after the last
        // byte or on a write error.
        if (w < 0 || written == opts.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(p.fd, buf, sizeof buf);
      // A read of zero bytes or an error ends that stream. The loop runs until both streams end or
      // time runs out.
      if (got <= 0) {
        if (p.fd == out_fd) out_open = false;
        if (p.fd == err_fd) err_open = false;
        continue;
      }
      (p.fd == out_fd ? r.out : r.err).append(buf, got);
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_fd);
  close(err_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = DecodeStatus(status);
  return r;
}

ProcResult RunVault(const std::vector<std::string>& args, const ProcOptions& opts) {
  std::vector<std::string> argv{BinPath("vault")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, opts);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ProcOptions& opts) {
  signal(SIGPIPE, SIG_IGN);
  int in_fd;
  pid_ = Spawn(argv, opts, &in_fd, &out_fd_, &err_fd_);
  close(in_fd);
  // stderr is non-blocking so DrainStderr takes whatever is buffered and returns. stdout stays
  // blocking and is read only after poll reports data.
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

BackgroundProcess::~BackgroundProcess() {
  if (!exited_ && pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Serves a buffered line first. An empty return means timeout, end-of-file or a read error, and
// cannot be told apart from an empty line.
std::string BackgroundProcess::ReadLine(int timeout_seconds) {
  double deadline = Now() + timeout_seconds;
  while (true) {
    auto nl = out_buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return line;
    }
    int left_ms = static_cast<int>((deadline - Now()) * 1000);
    if (left_ms <= 0) return "";
    pollfd p{out_fd_, POLLIN, 0};
    int n = poll(&p, 1, left_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    char buf[4096];
    ssize_t got = read(out_fd_, buf, sizeof buf);
    if (got <= 0) return "";
    out_buf_.append(buf, got);
  }
}

void BackgroundProcess::Signal(int sig) {
  // Only the child itself is signalled, not its process group.
  if (!exited_) kill(pid_, sig);
}

std::string BackgroundProcess::DrainStderr() {
  char buf[4096];
  while (true) {
    ssize_t got = read(err_fd_, buf, sizeof buf);
    if (got <= 0) break;
    err_buf_.append(buf, got);
  }
  return err_buf_;
}

// Checks every 10 milliseconds whether the child exited, draining stderr meanwhile; on timeout it
// kills the group and records -1. Remaining stdout is then read without blocking, and the results
// are appended to out and err, not assigned.
int BackgroundProcess::Wait(std::string* out, std::string* err, int timeout_seconds) {
  double deadline = Now() + timeout_seconds;
  while (!exited_) {
    int status = 0;
    pid_t w = waitpid(pid_, &status, WNOHANG);
    if (w == pid_) {
      exited_ = true;
      status_ = DecodeStatus(status);
      break;
    }
    if (Now() > deadline) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exited_ = true;
      status_ = -1;
      break;
    }
    DrainStderr();
    usleep(10000);
  }
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  char buf[4096];
  while (true) {
    ssize_t got = read(out_fd_, buf, sizeof buf);
    if (got <= 0) break;
    out_buf_.append(buf, got);
  }
  DrainStderr();
  if (out) *out += out_buf_;
  if (err) *err += err_buf_;
  return status_;
}

}  // namespace vault::testing
