/*
 * Checks the waiting helpers, the debug switch that lengthens their timeouts, and the helpers that
 * run functions on other threads. Table rows use signals and contexts that are settled beforehand
 * with a timeout of a few milliseconds, so only the timeout rows really wait. Tests that must be
 * woken use an hour instead, so a missed wake shows up as a hang and not as a wrong result.
 * Environment variables are set through scoped objects, which keeps one case from leaking into the
 * next.
 */
#include "morvex/pkg/helpers/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/testing/scoped_env.h"

namespace morvex::helpers {
namespace {

using std::chrono::milliseconds;

using base::ScopedEnv;

// The context has already ended when it is returned, so callers need no second thread or timing.
base::Context Cancelled() {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  return ctx;
}

TEST(WaitForAny, ReturnsTheReasonItEndedFor) {
  // A debug setting inherited from the shell would stretch the 5 ms timeouts below to 500 ms.
  ScopedEnv debug("SM_DEBUG", nullptr);
  base::Signal open1, open2, closed;
  closed.Close();
  struct Case {
    std::string_view name;
    base::Context ctx;
    std::vector<base::Signal> signals;
    base::Error want;  // none: no error
  };
  // In the first row a signal is closed too, and the ended context still wins. With no signals
  // there is nothing to wake the wait, so it runs into the timeout.
  for (const Case& c : std::initializer_list<Case>{
           {"context ended", Cancelled(), {open1, closed}, base::ErrCanceled},
           {"timeout", base::Background(), {open1, open2}, ErrTimeout},
           {"no signals", base::Background(), {}, ErrTimeout},
           {"one of several closed", base::Background(), {open1, closed, open2}, {}},
       }) {
    SCOPED_TRACE(c.name);
    base::Error err = WaitForAny(c.ctx, milliseconds(5), c.signals);
    if (c.want) {
      EXPECT_TRUE(base::Is(err, c.want)) << (err ? err.Message() : "no error");
    } else {
      EXPECT_TRUE(err.IsNil()) << err.Message();
    }
  }
}

TEST(WaitForAny, WakesWhenAnotherThreadClosesASignalOrCancels) {
  base::Signal first, second;
  // The thread may close its copy before or after the wait starts; a closed signal stays closed,
  // so neither order loses the wake.
  std::thread closer([second] { second.Close(); });
  EXPECT_TRUE(WaitForAny(base::Background(), std::chrono::hours(1), {first, second}).IsNil());
  closer.join();

  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([cancel = cancel] { cancel(); });
  base::Error err = WaitForAny(ctx, std::chrono::hours(1), {first});
  canceller.join();
  EXPECT_TRUE(base::Is(err, base::ErrCanceled));
}

TEST(WaitForAll, NeedsEverySignalUnderOneTimer) {
  ScopedEnv debug("SM_DEBUG", nullptr);
  base::Signal open, closed1, closed2;
  closed1.Close();
  closed2.Close();
  struct Case {
    std::string_view name;
    base::Context ctx;
    std::vector<base::Signal> signals;
    base::Error want;
  };
  // An empty list succeeds before the context is looked at, unlike in WaitForAny. Once there is a
  // signal, an ended context wins even if that signal is closed. One open signal is enough to time
  // out.
  for (const Case& c : std::initializer_list<Case>{
           {"empty list ignores an ended context", Cancelled(), {}, {}},
           {"all closed", base::Background(), {closed1, closed2}, {}},
           {"only the first closes", base::Background(), {closed1, open}, ErrTimeout},
           {"context ended", Cancelled(), {closed1}, base::ErrCanceled},
       }) {
    SCOPED_TRACE(c.name);
    base::Error err = WaitForAll(c.ctx, milliseconds(5), c.signals);
    if (c.want) {
      EXPECT_TRUE(base::Is(err, c.want)) << (err ? err.Message() : "no error");
    } else {
      EXPECT_TRUE(err.IsNil()) << err.Message();
    }
  }
}

TEST(DebugMode, StretchesTheTimedWaitsButNotWait) {
  struct Case {
    std::string_view name;
    const char* debug;
    const char* runner;
    bool stretched;
  };
  // An empty value counts as off, and SM_TEST_RUNNER switches the stretching off even when
  // SM_DEBUG is set.
  for (const Case& c : std::initializer_list<Case>{{"off", nullptr, nullptr, false},
                                                   {"empty value", "", nullptr, false},
                                                   {"on", "1", nullptr, true},
                                                   {"test runner wins", "1", "1", false}}) {
    SCOPED_TRACE(c.name);
    ScopedEnv debug("SM_DEBUG", c.debug);
    ScopedEnv runner("SM_TEST_RUNNER", c.runner);
    EXPECT_EQ(IsDebug(), c.stretched);
    EXPECT_EQ(DebugTimeout(milliseconds(10)), c.stretched ? milliseconds(1000) : milliseconds(10));

    // A 10 ms timeout against a context that ends after 300 ms: stretched
    // to 1 s, the context ends first.
    base::Signal open;
    base::Error want = c.stretched ? base::ErrDeadlineExceeded : ErrTimeout;
    // Runs the same case through WaitForAny and then WaitForAll, each with a fresh 300 ms context,
    // since the first wait may use up its own.
    for (int which = 0; which < 2; ++which) {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), milliseconds(300));
      base::Error err = which == 0 ? WaitForAny(ctx, milliseconds(10), {open})
                                   : WaitForAll(ctx, milliseconds(10), {open});
      cancel();
      EXPECT_TRUE(base::Is(err, want)) << which << ": " << (err ? err.Message() : "no error");
    }
  }
  EXPECT_EQ(DebugTimeout(std::chrono::nanoseconds::max()), std::chrono::nanoseconds::max());
}

TEST(Wait, TrueWhenTheWholeDurationPassed) {
  EXPECT_TRUE(Wait(base::Background(), milliseconds(1)));
  // The hour is never waited out: an ended context answers false at once.
  EXPECT_FALSE(Wait(Cancelled(), std::chrono::hours(1)));
}

TEST(ExecAndClose, ClosesAfterTheFunctionReturnedOrThrew) {
  std::atomic<bool> ran{false};
  base::Signal done = ExecAndClose([&ran] { ran = true; });
  done.Wait();
  EXPECT_TRUE(ran.load());

  base::Signal reported;
  // The hook has to be in place before the task throws and may be removed only after the report
  // arrives. Clearing it right after the first wait could lose the report and leave the second
  // wait hanging.
  base::SetPanicHook([reported](const base::Panic&) { reported.Close(); });
  WhenFunc([] { throw std::runtime_error("expected by the test"); }).Wait();
  reported.Wait();  // the task reports after the signal closed
  base::SetPanicHook(nullptr);
}

TEST(WhenFuncOk, KeepsTrueForALateReceiverAndClosesEmptyOnFalse) {
  base::BoundedQueue<bool> yes = WhenFuncOk([] { return true; });
  // The function may have returned long before this Pop, so the queue has to hold on to the value.
  base::Result<bool> got = yes.Pop(base::Background());
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(*got);

  base::BoundedQueue<bool> no = WhenFuncOk([] { return false; });
  // A false result is not delivered as a value: the queue closes empty, and the receiver sees
  // ErrQueueClosed.
  base::Result<bool> none = no.Pop(base::Background());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), base::ErrQueueClosed));
}

TEST(Pool, RunsAtMostSizeJobsAtOnceAndClosesWithItsContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::shared_ptr<base::Pool> pool = Pool(ctx, 2);
  EXPECT_EQ(pool->Workers(), 2u);
  std::atomic<int> active{0}, most{0}, finished{0};
  base::Signal gate, two_running;
  for (int i = 0; i < 4; ++i) {
    // The gate opens only after all four submits, so Submit must accept jobs while both workers
    // are busy.
    ASSERT_TRUE(pool->Submit(ctx,
                             [&] {
                               int now = ++active;
                               int seen = most.load();
                               // Raises most to now without a lock. A failed exchange reloads
                               // seen, so the loop repeats only while now is still the larger: if
                               // another job has stored 2 meanwhile, a job with 1 gives up.
                               while (now > seen && !most.compare_exchange_weak(seen, now)) {
                               }
                               if (now == 2) two_running.Close();
                               gate.Wait();
                               --active;
                               ++finished;
                             })
                    .ok());
  }
  // Two jobs are now held at the gate together, which proves that the pool reaches its size; a
  // third one running would have pushed most to 3.
  two_running.Wait();
  gate.Close();
  cancel();
  // Submitted with a live context, so the refusal can only come from the pool, which closed when
  // its own context ended.
  base::Result<void> refused = pool->Submit(base::Background(), [] {});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::Is(refused.error(), base::ErrPoolClosed));
  // Jobs accepted before the cancel still run to their end, so finished reaches 4. The join also
  // has to come before the counters and the gate go out of scope, because the jobs refer to them.
  pool->Join();
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(finished.load(), 4);
}

}  // namespace
}  // namespace morvex::helpers
