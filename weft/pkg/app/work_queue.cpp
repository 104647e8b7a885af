/*
 * Functions pass from putting threads to a taker through one deque under mu_, with not_full_
 * holding back putters and not_empty_ holding back takers. Each removal signals not_full_, and
 * Close sets closed_ before it wakes both sides, so a blocked call finds the new state when its
 * condition is tested again.
 */
#include "weft/pkg/app/work_queue.h"

namespace weft::app {

bool WorkQueue::Put(Work work) {
  // Destroyed outside the lock: a dropped function may own contexts whose
  // release runs arbitrary destructors.
  Work dropped;
  {
    std::unique_lock lock(mu_);
    if (std::this_thread::get_id() != Owner()) {
      not_full_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
    }
    if (closed_) {
      dropped = std::move(work);
      return false;
    }
    items_.push_back(std::move(work));
  }
  not_empty_.notify_one();
  return true;
}

std::optional<WorkQueue::Work> WorkQueue::TryTake() {
  std::optional<Work> work;
  {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    work = std::move(items_.front());
    items_.pop_front();
  }
  not_full_.notify_one();
  return work;
}

std::optional<WorkQueue::Work> WorkQueue::TakeUntil(
    std::chrono::steady_clock::time_point deadline) {
  std::optional<Work> work;
  {
    std::unique_lock lock(mu_);
    not_empty_.wait_until(lock, deadline, [this] { return !items_.empty() || woken_ || closed_; });
    // Cleared even when a function is returned, so a Wake that comes while work is waiting does
    // not also cut short the next wait.
    woken_ = false;
    if (items_.empty()) return std::nullopt;
    work = std::move(items_.front());
    items_.pop_front();
  }
  not_full_.notify_one();
  return work;
}

void WorkQueue::Wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  not_empty_.notify_all();
}

void WorkQueue::Close() {
  std::deque<Work> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Swapped out so that the functions are destroyed after the lock is released and both sides
    // are notified.
    dropped.swap(items_);
  }
  not_full_.notify_all();
  not_empty_.notify_all();
}

size_t WorkQueue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace weft::app
