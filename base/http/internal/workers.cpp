#include "base/http/internal/workers.h"

#include <algorithm>

namespace base::http::internal {

thread_local Workers* Workers::t_owner = nullptr;
thread_local bool Workers::t_released = false;

Workers::Workers(size_t max_threads) : max_threads_(std::max<size_t>(1, max_threads)) {}

void Workers::Submit(std::function<void()> job) {
  std::vector<std::thread> exited;
  {
    std::unique_lock lock(mu_);
    if (stopping_) {
      lock.unlock();
      job = nullptr;
      return;
    }
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
      ready_.notify_one();
    } else {
      GrowLocked();
    }
    exited.swap(exited_);
  }
  for (std::thread& thread : exited) thread.join();
}

void Workers::ReleaseCurrentThread() {
  if (t_owner != this || t_released) return;
  std::lock_guard lock(mu_);
  t_released = true;
  ++released_;
  if (jobs_.size() > idle_) GrowLocked();
}

void Workers::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    for (std::thread& thread : exited_) threads.push_back(std::move(thread));
    exited_.clear();
  }
  ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void Workers::GrowLocked() {
  if (threads_.size() - released_ < max_threads_) threads_.emplace_back([this] { Run(); });
}

void Workers::Run() {
  t_owner = this;
  std::unique_lock lock(mu_);
  for (;;) {
    while (jobs_.empty() && !stopping_) {
      ++idle_;
      ready_.wait(lock);
      --idle_;
    }
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    t_released = false;
    lock.unlock();
    job();
    job = nullptr;  // the request's last references go outside the lock
    lock.lock();
    if (!t_released) continue;
    --released_;
    // Threads beyond the limit, left over from WebSockets, end instead of
    // idling for the server's life; the next Submit (or Stop) joins them.
    if (!stopping_ && threads_.size() - released_ > max_threads_) {
      std::thread::id self = std::this_thread::get_id();
      auto it = std::find_if(threads_.begin(), threads_.end(),
                             [self](const std::thread& t) { return t.get_id() == self; });
      if (it != threads_.end()) {
        exited_.push_back(std::move(*it));
        threads_.erase(it);
        return;
      }
    }
  }
}

}  // namespace base::http::internal
