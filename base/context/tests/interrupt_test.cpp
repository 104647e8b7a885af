/*
 * Raises real signals in the test process to check that a watch turns SIGINT and SIGTERM into
 * cancellation, refuses a second watch while one lives, and puts the former handlers back when
 * destroyed.
 */
#include "base/context/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

namespace base {
namespace interrupt_test {

using namespace std::chrono_literals;

bool HandlerIs(int signal, void (*handler)(int)) {
  // Passing a null new action makes sigaction report the current one without changing it.
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler == handler;
}

TEST(InterruptWatch, EachSignalEndsTheContextAndTheOldHandlerComesBack) {
  // A harmless handler with a known address: it can be recognised after the watch has gone.
  auto ignore = [](int) {};
  struct sigaction before {};
  before.sa_handler = ignore;
  sigemptyset(&before.sa_mask);
  struct sigaction old_interrupt {
  }, old_terminate{};
  ::sigaction(SIGINT, &before, &old_interrupt);
  ::sigaction(SIGTERM, &before, &old_terminate);
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    {
      // Scoped to the inner block, so the watch is destroyed before the handlers are checked and
      // before the next turn starts another.
      auto watch = MUST(InterruptWatch::Start(Background()));
      Result<std::unique_ptr<InterruptWatch>> second = InterruptWatch::Start(Background());
      ASSERT_FALSE(second.ok());
      EXPECT_TRUE(Is(second.error(), ErrInterruptWatched));
      EXPECT_FALSE(watch->ctx().Err());
      ASSERT_EQ(::raise(signal), 0);
      // Allows for the context ending after raise has returned; the limit makes a lost signal fail
      // the test, not hang it.
      EXPECT_TRUE(watch->ctx().Done().WaitFor(30s));
      EXPECT_TRUE(Is(watch->ctx().Err(), ErrCanceled));
    }
    EXPECT_TRUE(HandlerIs(SIGINT, ignore));
    EXPECT_TRUE(HandlerIs(SIGTERM, ignore));
  }
  // A watch ends with its parent, and ends its context when it goes.
  auto [parent, cancel] = WithCancel(Background());
  auto watch = MUST(InterruptWatch::Start(parent));
  cancel();
  EXPECT_TRUE(watch->ctx().Done().WaitFor(30s));
  // Frees the single place for a watch, without which the next Start would fail.
  watch.reset();
  // The temporary watch dies at the end of this statement, while the copied context lives on to
  // show it was ended.
  Context kept = MUST(InterruptWatch::Start(Background()))->ctx();
  EXPECT_TRUE(kept.Err());
  ::sigaction(SIGINT, &old_interrupt, nullptr);
  ::sigaction(SIGTERM, &old_terminate, nullptr);
}

}  // namespace interrupt_test
}  // namespace base
