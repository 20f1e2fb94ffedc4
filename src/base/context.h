// Context: a cancellation signal passed to every operation that waits.
//
// Copies share one flag. The process-wide context from SignalContext() is
// cancelled by the first SIGINT or SIGTERM; later signals are swallowed and
// the process is never killed by them.
#ifndef VAULT_BASE_CONTEXT_H_
#define VAULT_BASE_CONTEXT_H_

#include <atomic>
#include <chrono>
#include <memory>

#include "base/error.h"

namespace vault::base {

// The error of an operation stopped by cancellation.
inline const Error ErrCanceled = Error::Sentinel("context canceled");

class Context {
 public:
  // A context that is never cancelled.
  static Context Background();
  // A fresh context that only Cancel() ends.
  static Context WithCancel();

  bool cancelled() const { return flag_ && flag_->load(std::memory_order_relaxed); }
  void Cancel() const {
    if (flag_) flag_->store(true);
  }
  // ErrCanceled when cancelled, success otherwise.
  Error err() const { return cancelled() ? ErrCanceled : Error(); }
  // Sleeps for `d`, waking early on cancellation. Returns false when the
  // context was cancelled.
  bool Sleep(std::chrono::milliseconds d) const;

 private:
  explicit Context(std::shared_ptr<std::atomic<bool>> f) : flag_(std::move(f)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
  friend Context SignalContext();
};

// Installs handlers for SIGINT and SIGTERM (once) and returns the context
// they cancel.
Context SignalContext();

}  // namespace vault::base

#endif  // VAULT_BASE_CONTEXT_H_
