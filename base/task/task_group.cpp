/*
 * Counts running work and joins groups of tasks. WaitGroup pairs its count with a signal that
 * waiters copy under the lock and then wait on unlocked. TaskGroup wraps each piece of work so
 * that an error or a panic goes through Fail, which stores the first one and cancels the shared
 * context; Wait joins the threads and then reads that error.
 */
#include "base/task/task_group.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace base {

void WaitGroup::Add(int64_t delta) {
  std::optional<Signal> released;  // closed after the lock is released
  {
    std::lock_guard lock(mu_);
    int64_t count = count_ + delta;
    if (count < 0) {
      std::fprintf(stderr, "base::WaitGroup: negative count %lld\n", static_cast<long long>(count));
      std::abort();
    }
    // A closed signal stays closed, so each rise from zero needs a fresh one; a later change from
    // 2 to 3 keeps it.
    if (count_ == 0 && count > 0) zero_ = Signal();
    if (count_ > 0 && count == 0) released = zero_;
    count_ = count;
  }
  if (released) released->Close();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() const {
  Signal zero;
  {
    std::lock_guard lock(mu_);
    zero = zero_;
  }
  zero.Wait();
}

Result<void> WaitGroup::Wait(const Context& ctx) const {
  Signal zero;
  {
    std::lock_guard lock(mu_);
    zero = zero_;
  }
  if (WaitAny(ctx, kNoDeadline, {zero}).reason == WaitReason::kContextDone) return ctx.Err();
  return Ok();
}

TaskGroup::TaskGroup(const Context& parent) {
  auto [ctx, cancel] = WithCancelCause(parent);
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

void TaskGroup::Start(std::string name, std::function<Result<void>()> work) {
  Task task = StartTask(name, [this, name, work = std::move(work)] {
    Result<void> result = Ok();
    Result<void> caught = RunCatchingPanics(name, [&] { result = work(); });
    if (!caught.ok()) return Fail(caught.error());
    if (!result.ok()) Fail(result.error());
  });
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
}

void TaskGroup::Fail(Error err) {
  {
    std::lock_guard lock(mu_);
    if (first_error_) return;
    first_error_ = err;
  }
  cancel_(err);
}

Result<void> TaskGroup::Wait() {
  // Join in rounds: a task may start more tasks while the group waits.
  while (true) {
    std::vector<Task> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) break;
    // A task that starts another has stored its handle before it ends, so after these joins the
    // next swap finds it.
    for (Task& task : tasks) task.Join();
  }
  // After a failure this changes nothing: the cause remains the first error.
  cancel_(Error());
  std::lock_guard lock(mu_);
  return first_error_;
}

}  // namespace base
