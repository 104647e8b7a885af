#include "base/context/deadline_timer_internal.h"

namespace base::internal {

namespace {
// See Signal::OnClose: a throwing callback has no one to report to.
void RunCallback(const std::function<void()>& callback) noexcept { callback(); }
}  // namespace

DeadlineTimer::~DeadlineTimer() {
  std::thread thread;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  changed_.notify_all();
  if (thread.joinable()) thread.join();
}

DeadlineTimer& DeadlineTimer::Shared() {
  // Never destroyed: detached threads (connection servers, handler loops)
  // may still make or cancel a deadline while the process exits and runs its
  // static destructors; a destroyed timer would hand them freed map nodes.
  static DeadlineTimer& timer = *new DeadlineTimer();
  return timer;
}

DeadlineTimer::Handle DeadlineTimer::Schedule(Clock::time_point when,
                                              std::function<void()> callback) {
  Handle handle{when, 0};
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return handle;
    handle.id = next_id_++;
    entries_.emplace(std::make_pair(when, handle.id), std::move(callback));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    if (when < sleeps_until_) {
      sleeps_until_ = when;  // the thread wakes for it and looks again
      wake = true;
    }
  }
  if (wake) changed_.notify_all();
  return handle;
}

bool DeadlineTimer::Cancel(const Handle& handle) {
  std::function<void()> removed;  // destroyed after the lock is released
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::make_pair(handle.when, handle.id));
  if (it == entries_.end()) return false;
  removed = std::move(it->second);
  entries_.erase(it);
  return true;
}

size_t DeadlineTimer::Pending() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void DeadlineTimer::Run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (entries_.empty()) {
      sleeps_until_ = Clock::time_point::max();
      changed_.wait(lock);
      continue;
    }
    auto first = entries_.begin();
    Clock::time_point when = first->first.first;
    if (Clock::now() < when) {
      sleeps_until_ = when;
      changed_.wait_until(lock, when);
      continue;
    }
    // Running callbacks: every entry added meanwhile is seen before the
    // next sleep.
    sleeps_until_ = Clock::time_point::min();
    std::function<void()> callback = std::move(first->second);
    entries_.erase(first);
    lock.unlock();
    RunCallback(callback);
    callback = nullptr;  // drop what it captured outside the lock
    lock.lock();
  }
}

}  // namespace base::internal
