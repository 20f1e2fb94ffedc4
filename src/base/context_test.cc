/*
 * Tests Context: Background ignores Cancel, Sleep runs its full time unless cancelled, a copy
 * cancelled from another thread wakes the sleeper, and separate WithCancel contexts keep separate
 * flags. The SignalContext tests raise real signals inside EXPECT_EXIT children and report success
 * only through exit code 0, so a missed cancellation or a signal that kills the child fails the
 * test.
 */
#include "base/context.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vault::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundIsNeverCancelled) {
  Context ctx = Context::Background();
  // Background holds no flag, so Cancel has nothing to store into.
  ctx.Cancel();  // no effect
  EXPECT_FALSE(ctx.cancelled());
  EXPECT_FALSE(ctx.err());
  EXPECT_TRUE(ctx.Sleep(10ms));
}

TEST(ContextTest, SleepRunsItsCourse) {
  Context ctx = Context::WithCancel();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ctx.Sleep(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_FALSE(ctx.cancelled());
}

TEST(ContextTest, CancelWakesSleepEarly) {
  Context ctx = Context::WithCancel();
  Context copy = ctx;  // copies share the flag
  // The lambda captures a copy of the context, which shares the flag through its shared_ptr.
  std::thread canceller([copy] {
    std::this_thread::sleep_for(50ms);
    copy.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // Sleep polls in steps of at most 20ms, so it returns within one step of the Cancel made after
  // about 50ms.
  EXPECT_FALSE(ctx.Sleep(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  canceller.join();
  EXPECT_TRUE(ctx.cancelled());
  EXPECT_TRUE(is(ctx.err(), ErrCanceled));
  // Sleep checks cancelled() before its first step, so it returns false without sleeping.
  EXPECT_FALSE(ctx.Sleep(10s));  // returns at once once cancelled
}

TEST(ContextTest, ContextsAreIndependent) {
  Context a = Context::WithCancel();
  Context b = Context::WithCancel();
  a.Cancel();
  EXPECT_TRUE(a.cancelled());
  EXPECT_FALSE(b.cancelled());
}

// Runs in a child process so the handlers stay out of the test program.
TEST(ContextDeathTest, SignalContext) {
  // A child killed by the signal would not exit with code 0; ok collects every check so one exit
  // code reports them all.
  EXPECT_EXIT(
      {
        Context ctx = SignalContext();
        bool ok = !ctx.cancelled();
        raise(SIGINT);
        ok = ok && ctx.cancelled() && is(ctx.err(), ErrCanceled);
        ok = ok && SignalContext().cancelled();  // one process-wide context
        raise(SIGINT);  // later signals are swallowed
        raise(SIGTERM);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ContextDeathTest, SignalContextOnTerm) {
  EXPECT_EXIT(
      {
        Context ctx = SignalContext();
        bool ok = !ctx.cancelled();
        raise(SIGTERM);
        std::exit(ok && ctx.cancelled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vault::base
