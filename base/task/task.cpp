/*
 * Runs work on threads so that an exception ends at the top of the task instead of terminating the
 * process. StartTask gives each task its own thread and a State shared between that thread and the
 * Task handle, so either may go first. Go hands its work to the shared thread cache and returns no
 * handle. RunCatchingPanics turns a throw into a hook report plus an error, and StartTask keeps
 * just the outcome as the panicked flag.
 */
#include "base/task/task.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "base/task/thread_cache_internal.h"

namespace base {

namespace {

std::mutex hook_mu;
PanicHook hook;  // guarded by hook_mu; empty means the default

void DefaultPanicHook(const Panic& panic) {
  std::string line =
      "panic in task " + std::string(panic.task_name) + ": " + std::string(panic.message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void ReportPanic(std::string_view task_name, std::string_view message) {
  PanicHook current;
  {
    std::lock_guard lock(hook_mu);
    // The copy lets the hook run unlocked, so it may call SetPanicHook itself, and replacing the
    // hook meanwhile does not destroy the one running.
    current = hook;
  }
  Panic panic{task_name, message};
  if (!current) return DefaultPanicHook(panic);
  try {
    current(panic);
  } catch (...) {
    // The hook broke its promise; the report must still come out somewhere.
    DefaultPanicHook(panic);
  }
}

}  // namespace

void SetPanicHook(PanicHook new_hook) {
  PanicHook old;  // destroyed after the lock is released
  std::lock_guard lock(hook_mu);
  old = std::exchange(hook, std::move(new_hook));
}

Result<void> RunCatchingPanics(std::string_view task_name, const std::function<void()>& work) {
  std::string message;
  try {
    work();
    return Ok();
  } catch (const std::exception& exception) {
    message = exception.what();
  } catch (const Error& error) {
    message = error.Message();
  } catch (...) {
    message = "exception of a type not derived from std::exception";
  }
  ReportPanic(task_name, message);
  return Error::Wrap("panic in task " + std::string(task_name) + ": " + message, {ErrPanic});
}

// The thread may be one parked after an earlier task, so thread_local values set by that work can
// still be there.
void Go(std::string name, std::function<void()> work) {
  internal::ThreadCache::Shared().Run(std::move(name), std::move(work));
}

struct Task::State {
  std::string name;
  Signal done;
  // Written before `done` closes; the signal's close publishes it.
  std::atomic<bool> panicked = false;
};

Task StartTask(std::string name, std::function<void()> work) {
  Task task;
  task.state_ = std::make_shared<Task::State>();
  task.state_->name = std::move(name);
  task.thread_ = std::thread([state = task.state_, work = std::move(work)]() mutable {
    internal::NameThisThread(state->name);
    bool panicked = !RunCatchingPanics(state->name, work).ok();
    work = nullptr;  // release what the work captured before reporting the end
    state->panicked.store(panicked, std::memory_order_relaxed);
    state->done.Close();
  });
  return task;
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    // Moving into a std::thread that is still joinable calls std::terminate, so the old work must
    // end first.
    Join();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Task::~Task() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the task dropped its own handle; it cannot wait for itself
    return;
  }
  Join();
}

const std::string& Task::Name() const {
  static const std::string kNoName;
  return state_ ? state_->name : kNoName;
}

Signal Task::Done() const { return state_ ? state_->done : Signal::Closed(); }

// False until the work has ended, even if it has already thrown. Testing IsClosed first is what
// makes the relaxed load sufficient.
bool Task::Panicked() const {
  return state_ && state_->done.IsClosed() && state_->panicked.load(std::memory_order_relaxed);
}

// state_ stays, so Name and Panicked still answer after a join.
void Task::Join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    std::fprintf(stderr, "base::Task: task %s joins itself\n", state_->name.c_str());
    std::abort();
  }
  thread_.join();
}

void Task::Detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace base
