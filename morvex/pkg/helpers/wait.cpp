/*
 * Blocks callers on signals, a context and a steady-clock deadline, and starts tasks that report
 * through a signal or a one-slot queue. The waits turn a relative timeout into one absolute
 * deadline, pass it to base::WaitAny and map the reason it returns. Each task captures the handle
 * its caller gets, and a local destructor closes it, so waiters are released even when the
 * function throws.
 */
#include "morvex/pkg/helpers/wait.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "base/task/task.h"

namespace morvex::helpers {
namespace {

bool EnvSet(const char* key) {
  const char* value = std::getenv(key);
  // The text itself is not parsed: SM_DEBUG=0 counts as set.
  return value != nullptr && value[0] != '\0';
}

}  // namespace

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout) {
  auto now = std::chrono::steady_clock::now();
  if (timeout <= std::chrono::nanoseconds::zero()) return now;
  // Compared with the time left before the limit, since adding first could overflow the clock's
  // signed count.
  if (timeout >= base::kNoDeadline - now) return base::kNoDeadline;
  return now + timeout;
}

namespace {

// Closes its signal however the task ends.
struct CloseOnExit {
  base::Signal done;
  ~CloseOnExit() { done.Close(); }
};

}  // namespace

bool IsDebug() { return EnvSet("SM_DEBUG") && !EnvSet("SM_TEST_RUNNER"); }

std::chrono::nanoseconds DebugTimeout(std::chrono::nanoseconds timeout) {
  if (!IsDebug()) return timeout;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Divides before multiplying, so the test itself cannot overflow: 1 s becomes 100 s, while
  // anything above about 2.9 years saturates.
  if (timeout.count() > kMax / kDebugTimeoutFactor) return std::chrono::nanoseconds(kMax);
  return timeout * kDebugTimeoutFactor;
}

bool Wait(const base::Context& ctx, std::chrono::nanoseconds duration) {
  base::WaitResult result = base::WaitAny(ctx, DeadlineAfter(duration), {});
  return result.reason == base::WaitReason::kDeadline;
}

base::Error WaitForAll(const base::Context& ctx, std::chrono::nanoseconds timeout,
                       std::span<const base::Signal> signals) {
  if (signals.empty()) return {};
  if (base::Error err = ctx.Err()) return err;
  // Computed once, outside the loop: with 1 s in total, a first signal that takes 700 ms leaves
  // 300 ms for the rest.
  auto deadline = DeadlineAfter(DebugTimeout(timeout));
  for (const base::Signal& signal : signals) {
    base::WaitResult result = base::WaitAny(ctx, deadline, {signal});
    if (result.reason == base::WaitReason::kContextDone) return ctx.Err();
    if (result.reason == base::WaitReason::kDeadline) return ErrTimeout;
  }
  return {};
}

base::Error WaitForAny(const base::Context& ctx, std::chrono::nanoseconds timeout,
                       std::span<const base::Signal> signals) {
  if (base::Error err = ctx.Err()) return err;
  base::WaitResult result = base::WaitAny(ctx, DeadlineAfter(DebugTimeout(timeout)), signals);
  switch (result.reason) {
    case base::WaitReason::kContextDone:
      return ctx.Err();
    case base::WaitReason::kDeadline:
      return ErrTimeout;
    case base::WaitReason::kSignal:
      break;
  }
  return {};
}

base::Signal ExecAndClose(std::function<void()> fn) {
  base::Signal done;
  base::Go("exec-and-close", [done, fn = std::move(fn)] {
    // Declared before the call, so it is destroyed on return and on unwinding alike.
    CloseOnExit closer{done};
    fn();
  });
  return done;
}

base::Signal WhenFunc(std::function<void()> fn) { return ExecAndClose(std::move(fn)); }

base::BoundedQueue<bool> WhenFuncOk(std::function<bool()> fn) {
  base::BoundedQueue<bool> result(1);
  base::Go("when-func-ok", [result, fn = std::move(fn)] {
    struct CloseQueue {
      base::BoundedQueue<bool> queue;
      ~CloseQueue() { queue.Close(); }
    } closer{result};
    // Capacity 1 and one push: never blocks.
    if (fn()) (void)result.TryPush(true);
  });
  return result;
}

std::shared_ptr<base::Pool> Pool(const base::Context& ctx, int size) {
  // The pool and its hook on the context end together: dropping the last
  // handle cancels the hook, so a context that never ends keeps nothing.
  struct Holder {
    Holder(size_t workers) : pool("helpers-pool", workers) {}  // NOLINT
    ~Holder() { on_done.Cancel(); }
    base::Pool pool;
    base::Subscription on_done;
  };
  // Clamped before the cast: a negative int would turn into a huge size_t.
  auto holder = std::make_shared<Holder>(static_cast<size_t>(size < 1 ? 1 : size));
  // A strong capture would make a cycle, the holder owning the subscription whose callback owns
  // the holder.
  std::weak_ptr<Holder> weak = holder;
  holder->on_done = ctx.Done().OnClose([weak] {
    if (std::shared_ptr<Holder> alive = weak.lock()) alive->pool.Close();
  });
  // Aliasing constructor: the caller sees the pool, but the count is the holder's, so the hook
  // lives as long as any handle.
  return std::shared_ptr<base::Pool>(holder, &holder->pool);
}

}  // namespace morvex::helpers
