#pragma once
// Waiting for several tasks: `WaitGroup` (a counter, as in Go) and
// `TaskGroup` (starts tasks, waits for all of them, keeps the first error).
//
//   base::TaskGroup group(ctx);  // group.GroupContext() ends on the first failure
//   for (const Url& url : urls) {
//     group.Go("fetch", [&group, url]() -> base::Result<void> {
//       TRY(Fetch(group.GroupContext(), url));
//       return base::Ok();
//     });
//   }
//   TRY(group.Wait());
//
// Both wait in their destructor, so tasks may refer to the group and to what
// the owner keeps alive until then.
//
// Lock order: each object's lock is a leaf; it is never held while tasks are
// joined or signals close.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "base/task/task.h"

namespace base {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;
  ~WaitGroup() { Wait(); }

  // Adds `delta` (may be negative) to the count of running work. A count
  // below zero is a programming error and aborts.
  void Add(int64_t delta = 1);
  // Add(-1). The last Done releases the waiters; it touches nothing of the
  // group afterwards, so a waiter may destroy the group at once.
  void Done();

  // Wait until the count is zero.
  void Wait() const;
  // ... or until the context ends: then ctx.Err().
  Result<void> Wait(const Context& ctx) const;

 private:
  mutable std::mutex mu_;
  int64_t count_ = 0;  // guarded by mu_
  // Closed whenever the count is zero; replaced when it rises from zero.
  Signal zero_ = Signal::Closed();  // guarded by mu_
};

class TaskGroup {
 public:
  // Tasks run under Background(): GroupContext() only ends when Wait returns.
  TaskGroup() : TaskGroup(Background()) {}
  // GroupContext() is derived from `parent` and cancelled, with the error as
  // cause, when the first task fails or panics, and when Wait returns.
  explicit TaskGroup(const Context& parent);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { (void)Wait(); }

  const Context& GroupContext() const { return ctx_; }

  // Starts `work` on its own thread. `work` returns void or Result<void>; a
  // failure or a panic (reported through the panic hook) becomes the group's
  // error if it is the first.
  template <typename Work>
  void Go(std::string name, Work work);

  // Waits for every task, including those started meanwhile, then cancels
  // GroupContext() and returns the first error.
  Result<void> Wait();

 private:
  void Start(std::string name, std::function<Result<void>()> work);
  void Fail(Error err);

  Context ctx_;
  CancelCauseFunc cancel_;
  std::mutex mu_;
  std::vector<Task> tasks_;  // guarded by mu_; joined by Wait
  Error first_error_;        // guarded by mu_
};

template <typename Work>
void TaskGroup::Go(std::string name, Work work) {
  using Returned = std::invoke_result_t<Work&>;
  static_assert(std::is_void_v<Returned> || std::is_same_v<Returned, Result<void>>,
                "TaskGroup work returns void or Result<void>");
  if constexpr (std::is_void_v<Returned>) {
    Start(std::move(name), [work = std::move(work)]() mutable -> Result<void> {
      work();
      return Ok();
    });
  } else {
    Start(std::move(name), std::move(work));
  }
}

}  // namespace base
