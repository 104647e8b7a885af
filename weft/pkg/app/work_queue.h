#pragma once
// `WorkQueue`: the engine's dispatch and defer queues. Functions come out in
// the order they went in. A put from another thread waits while `capacity`
// functions are waiting, so busy tasks cannot run ahead of the page; a put
// from the owner thread (the one draining the queue) never waits, since
// nothing else would ever make room: past the capacity its functions simply
// stay in line behind the others.
//
//   WorkQueue queue(kEngineQueueCapacity);
//   queue.SetOwner(std::this_thread::get_id());
//   queue.Put([] { ... });
//   while (std::optional<WorkQueue::Work> work = queue.TryTake()) (*work)();
//
// Lock: mu_ is a leaf; no function runs while it is held.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace weft::app {

class WorkQueue {
 public:
  using Work = std::function<void()>;

  explicit WorkQueue(size_t capacity) : capacity_(capacity) {}

  // Appends `work`. Off the owner thread, waits while the queue is full.
  // False, with the work dropped, once the queue is closed.
  bool Put(Work work);
  std::optional<Work> TryTake();
  // Waits for a function until `deadline`, a Wake or Close; nullopt when
  // none came.
  std::optional<Work> TakeUntil(std::chrono::steady_clock::time_point deadline);
  // Ends the current or next wait of a taker once.
  void Wake();
  // Drops every waiting function and refuses later puts; waiting putters
  // return false.
  void Close();

  size_t Size() const;
  bool Empty() const { return Size() == 0; }
  size_t Capacity() const { return capacity_; }

  // The thread whose puts never wait; the default id means none.
  void SetOwner(std::thread::id owner) { owner_.store(owner, std::memory_order_release); }
  std::thread::id Owner() const { return owner_.load(std::memory_order_acquire); }

 private:
  const size_t capacity_;
  // Read by putters to decide whether they may wait. A stale value can only
  // make a former owner skip one wait, never make the owner wait.
  std::atomic<std::thread::id> owner_{};
  mutable std::mutex mu_;
  std::condition_variable not_empty_;  // items added, woken or closed
  std::condition_variable not_full_;   // room made or closed
  std::deque<Work> items_;             // guarded by mu_
  bool woken_ = false;                 // guarded by mu_
  bool closed_ = false;                // guarded by mu_
};

}  // namespace weft::app
