// vault-devserver: a development vault server with a sign-in issuer.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "admin.h"
#include "base/files.h"
#include "options.h"
#include "server.h"
#include "store.h"

using namespace vault::devserver;

// Starts the development server from the command line. Administration commands are handed off
// first; otherwise the serve options are parsed, the data directory and database are opened, and
// the server is started and run on this thread until it stops. A waiter thread owns SIGINT and
// SIGTERM and turns either one into repeated Stop calls. Setting `done` after Run returns and then
// signalling the waiter lets that thread exit so it can be joined.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && IsAdminCommand(args[0])) return RunAdminCommand(args);
  if (!args.empty() && (args[0] == "serve")) args.erase(args.begin());
  if (!args.empty() && args[0] == "help") {
    std::fputs(ServeUsage().c_str(), stdout);
    return 0;
  }
  bool help = false;
  auto parsed = ParseServeArgs(args, &help);
  if (help) {
    std::fputs(ServeUsage().c_str(), stdout);
    return 0;
  }
  // Bad arguments exit with 2 and print the usage text; failures while starting exit with 1.
  if (!parsed.ok()) {
    std::fprintf(stderr, "vault-devserver: %s\n\n%s", parsed.err().text().c_str(), ServeUsage().c_str());
    return 2;
  }
  Options opts = std::move(*parsed);

  // Signals are taken by one thread with sigwait; every other thread,
  // including the request threads started later, has them blocked.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The mask must be set before any thread is created, because new threads inherit it; set later,
  // a signal could reach a request thread instead of sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The in-memory database name has no directory to create.
  if (opts.data != ":memory:") {
    if (auto err = vault::base::MkdirAll(vault::base::DirName(opts.data), 0700)) {
      std::fprintf(stderr, "vault-devserver: %s\n", err.text().c_str());
      return 1;
    }
  }
  auto db = Db::Open(opts.data);
  if (!db.ok()) {
    std::fprintf(stderr, "vault-devserver: %s\n", db.err().text().c_str());
    return 1;
  }
  Server server(opts, std::move(*db));
  if (auto err = server.Start()) {
    std::fprintf(stderr, "vault-devserver: %s\n", err.text().c_str());
    return 1;
  }

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    if (!done) std::fprintf(stderr, "vault-devserver: stopping\n");
    // Run may not have started listening yet when the signal comes.
    while (!done) {
      server.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  std::printf("vault-devserver listening on %s mode=%s data=%s admin-token=%s\n", server.url().c_str(),
              server.mode(), opts.data.c_str(), opts.admin_token.c_str());
  std::fflush(stdout);

  server.Run();
  done = true;
  // SIGTERM is still blocked here, so it stays pending and wakes the waiter's sigwait; because
  // done is set, the waiter prints nothing and skips the stop loop.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}
