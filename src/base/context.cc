#include "base/context.h"

#include <signal.h>

#include <algorithm>
#include <thread>

namespace vault::base {

namespace {

std::atomic<bool> g_signalled{false};

void OnSignal(int) { g_signalled.store(true); }

}  // namespace

Context Context::Background() { return Context(nullptr); }

Context Context::WithCancel() { return Context(std::make_shared<std::atomic<bool>>(false)); }

bool Context::Sleep(std::chrono::milliseconds d) const {
  auto until = std::chrono::steady_clock::now() + d;
  while (!cancelled()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    auto step = std::min<std::chrono::steady_clock::duration>(until - now,
                                                              std::chrono::milliseconds(20));
    std::this_thread::sleep_for(step);
  }
  return false;
}

Context SignalContext() {
  static std::shared_ptr<std::atomic<bool>> flag = [] {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The handler writes a global flag; share it through an aliasing pointer
    // so copies of the context read the very same atomic.
    return std::shared_ptr<std::atomic<bool>>(std::shared_ptr<void>(), &g_signalled);
  }();
  return Context(flag);
}

}  // namespace vault::base
