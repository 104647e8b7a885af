/*
 * Checks how contexts end, what they inherit and what they leave behind. Chains are built from
 * Background(), one link is ended by its cancel function or a deadline, and Done, Err, Cause,
 * Deadline and Value are then read on it and its relatives. Cancellation must flow down to
 * children and leave parents live. Leftover registrations are counted through PendingCallbacks on
 * the parent's signal and Pending on the shared timer. Deadlines an hour away stand for ones that
 * do not fire during a test.
 */
#include "base/context/context.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "base/context/deadline_timer_internal.h"

namespace base {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::hours;

const ContextKey<std::string> kUser{"user"};
const ContextKey<int> kAttempt{"attempt"};
const ContextKey<std::string> kOtherUser{"user"};  // same name, different key
const Error ErrShutdown = Error::New("shutting down");

// Needs both halves to agree: a context whose signal is closed but has no error, or the reverse,
// does not count as live.
bool IsLive(const Context& ctx) { return !ctx.Done().IsClosed() && !ctx.Err(); }

TEST(Context, BackgroundIsNeverDoneAndDefaultContextIsBackground) {
  Context background = Background();
  EXPECT_TRUE(IsLive(background));
  EXPECT_FALSE(Cause(background));
  EXPECT_FALSE(background.Deadline());
  EXPECT_EQ(background.Value(kUser), nullptr);
  EXPECT_EQ(Context().Done(), background.Done());
}

TEST(Context, CanBeDoneOnlyBelowACanceller) {
  auto [cancellable, cancel] = WithCancel(Background());
  auto [timed, cancel_timed] = WithTimeout(Background(), hours(1));
  auto [merged, cancel_merged] = Merge(Background(), Background());
  struct Case {
    const char* name;
    Context ctx;
    bool want;
  };
  // The list is itself the range of the loop, so its contexts live until the last case has run.
  // Wrapping in a value keeps the parent's answer, while WithoutCancel turns a cancellable parent
  // into false.
  for (const Case& c : std::initializer_list<Case>{
           {"background", Background(), false},
           {"value over background", WithValue(Background(), kAttempt, 1), false},
           {"without cancel", WithoutCancel(cancellable), false},
           {"cancellable", cancellable, true},
           {"value over cancellable", WithValue(cancellable, kAttempt, 2), true},
           {"deadline", timed, true},
           {"merge", merged, true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ctx.CanBeDone(), c.want);
  }
  cancel();
  cancel_timed();
  cancel_merged();
  EXPECT_TRUE(cancellable.CanBeDone());  // stays true once done
}

TEST(Context, CancelClosesDoneOnceAndLeavesTheParentAlone) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [ctx, cancel] = WithCancel(parent);
  EXPECT_TRUE(IsLive(ctx));
  cancel();
  // The repeated call must do nothing, since callers may cancel early and again on their way out.
  cancel();
  EXPECT_TRUE(ctx.Done().IsClosed());
  EXPECT_TRUE(Is(ctx.Err(), ErrCanceled));
  EXPECT_EQ(ctx.Err().Message(), "context canceled");
  EXPECT_TRUE(Is(Cause(ctx), ErrCanceled));
  EXPECT_TRUE(IsLive(parent));
  cancel_parent();
}

TEST(Context, CancellingAParentCancelsEveryDescendantWithItsCause) {
  auto [root, cancel_root] = WithCancelCause(Background());
  // The value layer between root and child holds no cancel function of its own, so this also
  // proves that cancellation passes through it.
  auto [child, cancel_child] = WithCancel(WithValue(root, kAttempt, 1));
  auto [grandchild, cancel_grandchild] = WithTimeout(child, hours(1));
  Context valued = WithValue(grandchild, kUser, "ann");

  cancel_root(ErrShutdown);
  for (const Context& ctx : {root, child, grandchild, valued}) {
    EXPECT_TRUE(ctx.Done().IsClosed());
    // Err stays the generic ErrCanceled for each descendant; just Cause carries ErrShutdown.
    EXPECT_TRUE(Is(ctx.Err(), ErrCanceled));
    EXPECT_TRUE(Is(Cause(ctx), ErrShutdown));
  }
  // A later cause does not replace the first.
  cancel_root(Error::New("again"));
  EXPECT_TRUE(Is(Cause(root), ErrShutdown));
  cancel_child();
  cancel_grandchild();
}

TEST(Context, EmptyCauseRecordsCanceled) {
  auto [ctx, cancel] = WithCancelCause(Background());
  // A default Error tests as false, so storing it unchanged would leave an ended context with no
  // cause.
  cancel(Error());
  EXPECT_TRUE(Is(Cause(ctx), ErrCanceled));
}

TEST(Context, ChildOfACancelledParentStartsCancelled) {
  auto [parent, cancel_parent] = WithCancel(Background());
  cancel_parent();
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Done().IsClosed());
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  // A child born cancelled must leave no callback on the parent's signal, which has already
  // closed.
  EXPECT_EQ(parent.Done().PendingCallbacks(), 0u);
  cancel_child();
}

TEST(Context, CancelledChildrenUnregisterFromTheParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  // The timer is shared by the whole process, so the test compares with the count at the start
  // instead of expecting zero.
  size_t timers_before = internal::DeadlineTimer::Shared().Pending();
  for (int i = 0; i < 1000; ++i) {
    // Even turns add a timer entry as well as a parent callback, odd turns just the callback. The
    // count of 1 below therefore holds at i = 999 as at i = 0 only if each earlier child removed
    // itself.
    auto [child, cancel] = i % 2 ? WithCancel(parent) : WithTimeout(parent, hours(1));
    EXPECT_EQ(parent.Done().PendingCallbacks(), 1u);
    cancel();
  }
  EXPECT_EQ(parent.Done().PendingCallbacks(), 0u);
  EXPECT_EQ(internal::DeadlineTimer::Shared().Pending(), timers_before);
  cancel_parent();
}

TEST(Context, PassedDeadlineCancelsAtOnce) {
  // The deadline is already a second old, so the context must be done when WithDeadline returns;
  // nothing here waits for the timer thread.
  auto [ctx, cancel] = WithDeadline(Background(), Clock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(ctx.Done().IsClosed());
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
  EXPECT_EQ(ctx.Err().Message(), "context deadline exceeded");
  EXPECT_TRUE(Is(Cause(ctx), ErrDeadlineExceeded));
  cancel();
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));  // the first error stays
}

TEST(Context, DeadlineCancelsWithDeadlineExceededAndReleasesTheTimer) {
  size_t timers_before = internal::DeadlineTimer::Shared().Pending();
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [ctx, cancel] = WithTimeout(parent, std::chrono::milliseconds(2));
  Context child = WithValue(ctx, kAttempt, 2);
  child.Done().Wait();
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(IsLive(parent));
  // Read straight after Wait returns, with no grace period: the callback and the timer entry must
  // be gone by the time a waiter sees Done closed.
  EXPECT_EQ(parent.Done().PendingCallbacks(), 0u);
  EXPECT_EQ(internal::DeadlineTimer::Shared().Pending(), timers_before);
  cancel();
  cancel_parent();
}

TEST(Context, DeadlineIsTheEarliestOfTheChain) {
  Clock::time_point soon = Clock::now() + hours(1);
  Clock::time_point later = soon + hours(1);
  auto [outer, cancel_outer] = WithDeadline(Background(), soon);
  // Asks for two hours below a parent that ends in one, so it reports the parent's time. The next
  // context asks for 30 minutes and keeps its own.
  auto [inner, cancel_inner] = WithDeadline(outer, later);
  auto [tighter, cancel_tighter] = WithDeadline(outer, soon - hours(1) / 2);
  EXPECT_EQ(outer.Deadline(), soon);
  EXPECT_EQ(inner.Deadline(), soon);
  EXPECT_EQ(tighter.Deadline(), soon - hours(1) / 2);
  EXPECT_EQ(WithValue(inner, kAttempt, 1).Deadline(), soon);
  // Adding the largest duration to the present time would overflow the clock's range; the expected
  // outcome is no deadline at all, not one in the past.
  auto [forever, cancel_forever] = WithTimeout(Background(), std::chrono::nanoseconds::max());
  EXPECT_FALSE(forever.Deadline());
  for (const CancelFunc& cancel : {cancel_outer, cancel_inner, cancel_tighter, cancel_forever}) {
    cancel();
  }
}

TEST(Context, ValuesAreFoundByKeyIdentityNearestFirst) {
  Context ctx = WithValue(Background(), kUser, "ann");
  ctx = WithValue(ctx, kAttempt, 3);
  Context shadowed = WithValue(ctx, kUser, "bob");

  ASSERT_NE(ctx.Value(kUser), nullptr);
  EXPECT_EQ(*ctx.Value(kUser), "ann");
  EXPECT_EQ(*ctx.Value(kAttempt), 3);
  EXPECT_EQ(*shadowed.Value(kUser), "bob");
  // Compares by key object: "bob" is stored under a key of the same name, yet this lookup finds
  // nothing.
  EXPECT_EQ(shadowed.Value(kOtherUser), nullptr);
  EXPECT_EQ(kOtherUser.Name(), kUser.Name());

  // A value outlives the contexts that held it.
  std::shared_ptr<const std::string> user = shadowed.Value(kUser);
  // Drops the context holding "bob", leaving the shared pointer above to keep the string alive.
  shadowed = Context();
  EXPECT_EQ(*user, "bob");
}

TEST(Context, WithoutCancelKeepsValuesButNeverEnds) {
  auto [parent, cancel] = WithTimeout(WithValue(Background(), kUser, "ann"), hours(1));
  Context detached = WithoutCancel(parent);
  cancel();
  EXPECT_TRUE(parent.Done().IsClosed());
  EXPECT_TRUE(IsLive(detached));
  EXPECT_FALSE(detached.Deadline());
  EXPECT_EQ(*detached.Value(kUser), "ann");
  // Its own children can still be cancelled.
  auto [child, cancel_child] = WithCancel(detached);
  cancel_child();
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
}

TEST(Context, MergeEndsWithWhicheverContextEndsFirst) {
  // Runs both ways round, so that neither argument of Merge is favoured.
  for (int which : {0, 1}) {
    SCOPED_TRACE(which);
    auto [first, cancel_first] = WithCancelCause(Background());
    auto [second, cancel_second] = WithCancelCause(Background());
    auto [merged, cancel_merged] = Merge(first, second);
    EXPECT_TRUE(IsLive(merged));
    (which == 0 ? cancel_first : cancel_second)(ErrShutdown);
    EXPECT_TRUE(merged.Done().IsClosed());
    EXPECT_TRUE(Is(merged.Err(), ErrCanceled));
    EXPECT_TRUE(Is(Cause(merged), ErrShutdown));
    // Unregistered from the one still live.
    EXPECT_EQ((which == 0 ? second : first).Done().PendingCallbacks(), 0u);
    // One of these two has already been cancelled with ErrShutdown, so its call repeats a cancel
    // without effect.
    cancel_first(Error());
    cancel_second(Error());
    cancel_merged();
  }
}

TEST(Context, MergeLooksUpValuesInFirstThenSecondAndTakesTheEarlierDeadline) {
  Clock::time_point soon = Clock::now() + hours(1);
  auto [first, cancel_first] = WithTimeout(WithValue(Background(), kUser, "first"), hours(2));
  auto [second, cancel_second] =
      WithDeadline(WithValue(WithValue(Background(), kUser, "second"), kAttempt, 7), soon);
  auto [merged, cancel_merged] = Merge(first, second);
  EXPECT_EQ(*merged.Value(kUser), "first");
  // Set in the second context alone, so the lookup must go on after the first one misses. kUser is
  // in both, and there the first wins.
  EXPECT_EQ(*merged.Value(kAttempt), 7);
  EXPECT_EQ(merged.Deadline(), soon);
  cancel_merged();
  EXPECT_TRUE(Is(merged.Err(), ErrCanceled));
  EXPECT_TRUE(IsLive(first));
  EXPECT_TRUE(IsLive(second));
  EXPECT_EQ(first.Done().PendingCallbacks(), 0u);
  EXPECT_EQ(second.Done().PendingCallbacks(), 0u);
  cancel_first();
  cancel_second();
}

TEST(Context, ConcurrentChildrenAllEndWhenTheParentIsCancelled) {
  auto [parent, cancel_parent] = WithCancel(Background());
  // Slots start as default contexts, which never end, so a slot left unfilled would fail the final
  // check.
  std::vector<Context> children(400);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t, parent = parent] {
      // Thread t takes every fourth slot, such as 1, 5, 9 up to 397 for t = 1. No two threads
      // write the same element, so the vector needs no lock.
      for (int i = t; i < 400; i += 4) {
        auto [child, cancel] = WithCancel(parent);
        children[i] = child;
        // Every third child cancels itself, racing its own removal against the parent's
        // cancellation.
        if (i % 3 == 0) cancel();
      }
    });
  }
  // Runs alongside the creators, so children may be made before, during or after the cancel, and
  // all must end closed.
  std::thread canceller([cancel = cancel_parent] { cancel(); });
  for (std::thread& thread : threads) thread.join();
  canceller.join();
  for (const Context& child : children) EXPECT_TRUE(child.Done().IsClosed());
  EXPECT_EQ(parent.Done().PendingCallbacks(), 0u);
}

TEST(Context, SleepForEndsEarlyWhenTheContextIsDone) {
  auto [ctx, cancel] = WithCancel(Background());
  EXPECT_TRUE(SleepFor(ctx, std::chrono::microseconds(10)).ok());
  cancel();
  // The context is already done, so the hour is not slept and its error comes back in the result.
  Result<void> slept = SleepFor(ctx, hours(1));
  EXPECT_TRUE(Is(slept.error(), ErrCanceled));
}

TEST(Context, WaitAnyWakesWhenTheContextIsCancelled) {
  auto [ctx, cancel] = WithCancel(Background());
  Signal never;
  std::thread canceller([cancel = cancel] { cancel(); });
  // With no deadline and a signal nobody closes, the context alone can end this wait, whether the
  // cancel lands before or after it begins.
  WaitResult result = WaitAny(ctx, kNoDeadline, {never});
  canceller.join();
  EXPECT_EQ(result.reason, WaitReason::kContextDone);
  EXPECT_TRUE(Is(ctx.Err(), ErrCanceled));
}

}  // namespace
}  // namespace base
