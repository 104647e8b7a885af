#include <algorithm>
#include <thread>

#include "morvex/pkg/machine/handler_pool_internal.h"
#include "morvex/pkg/machine/spin_internal.h"

namespace morvex::machine::internal {
namespace {

// Workers started on demand: twice the cores (handlers also wait on I/O
// and on each other), at least 4, at most 32, which keeps a process with
// any number of machines far below a thread per machine.
size_t SoftLimit() {
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::clamp<size_t>(2 * cores, 4, 32);
}
// Beyond the soft limit, a job that waited this long for a worker makes
// Nudge start one more: far below any handler timeout, far above the time
// a free worker needs to take a job.
constexpr auto kStallGrace = std::chrono::milliseconds(5);
// Workers never exceed this many (stuck ones excepted): handlers that wait
// on each other in deeper chains than this only time out.
constexpr size_t kHardLimit = 256;
// An idle worker beyond the soft limit ends after this long without work.
constexpr auto kSurplusIdle = std::chrono::seconds(2);

// How long a worker that ran out of jobs spins for the next one before it
// sleeps: callers offering calls one after another (a loop over machines)
// then need no wake-up.
constexpr auto kJobSpin = std::chrono::microseconds(50);

thread_local bool retire_this_worker = false;

}  // namespace

HandlerPool& HandlerPool::Shared() {
  // Never destroyed: detached workers may outlive static destruction.
  static HandlerPool* pool = new HandlerPool();
  return *pool;
}

HandlerPool::HandlerPool() : soft_limit_(SoftLimit()) {}

void HandlerPool::StartWorkerLocked() {
  if (!timer_started_) {
    timer_started_ = true;
    std::thread([this] { TimerLoop(); }).detach();
  }
  workers_++;
  peak_ = std::max(peak_, workers_);
  std::thread([this] { WorkerLoop(); }).detach();
}

void HandlerPool::Submit(Job job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(Queued{std::move(job), Clock::now()});
    waiting_.store(jobs_.size());
    if (idle_ < jobs_.size() && workers_ - stuck_ < soft_limit_) StartWorkerLocked();
  }
  // A spinning worker takes it: it looks at the jobs under the lock after
  // it stops counting itself.
  if (spinning_.load() > 0) return;
  work_cv_.notify_one();
}

void HandlerPool::After(Clock::duration delay, Job job) {
  bool earliest;
  {
    std::lock_guard lock(mu_);
    if (!timer_started_) {
      timer_started_ = true;
      std::thread([this] { TimerLoop(); }).detach();
    }
    Clock::time_point at = Clock::now() + delay;
    earliest = timed_.empty() || at < timed_.top().at;
    timed_.push(Timed{at, timed_order_++, std::move(job)});
  }
  if (earliest) timer_cv_.notify_one();
}

void HandlerPool::EndSpin(bool returning_to_pool) {
  spinning_.fetch_sub(1);
  // Returning, the worker looks at the jobs under the lock before it
  // sleeps. Staying, it wakes one for a job whose submitter counted on it.
  // Sequentially consistent against Submit, which publishes the job before
  // it looks for spinners.
  if (returning_to_pool || waiting_.load() == 0 || spinning_.load() > 0) return;
  { std::lock_guard lock(mu_); }
  work_cv_.notify_one();
}

void HandlerPool::Nudge() {
  std::lock_guard lock(mu_);
  NudgeLocked();
}

void HandlerPool::NudgeLocked() {
  // Stalled: jobs wait and no worker took one for the grace period (a
  // backlog that workers work through is no stall).
  if (jobs_.empty() || idle_ >= jobs_.size()) return;
  Clock::time_point now = Clock::now();
  if (now - jobs_.front().since < kStallGrace || now - last_take_ < kStallGrace) return;
  if (workers_ - stuck_ >= kHardLimit) return;
  StartWorkerLocked();
  last_take_ = now;  // one more per grace period at most
}

void HandlerPool::AddWorker() {
  std::lock_guard lock(mu_);
  stuck_++;
  StartWorkerLocked();
}

void HandlerPool::RetireThisWorker() { retire_this_worker = true; }

size_t HandlerPool::Workers() {
  std::lock_guard lock(mu_);
  return workers_;
}

size_t HandlerPool::PeakWorkers() {
  std::lock_guard lock(mu_);
  return peak_;
}

void HandlerPool::SpinForJob() {
  spinning_.fetch_add(1);
  (void)SpinWhile([&] { return waiting_.load(std::memory_order_relaxed) == 0; }, kJobSpin);
  spinning_.fetch_sub(1);
}

void HandlerPool::WorkerLoop() {
  std::unique_lock lock(mu_);
  while (true) {
    idle_++;
    if (jobs_.empty()) {
      lock.unlock();
      SpinForJob();
      lock.lock();
    }
    bool surplus = false;
    while (jobs_.empty()) {
      if (work_cv_.wait_for(lock, kSurplusIdle) == std::cv_status::timeout && jobs_.empty() &&
          workers_ - stuck_ > soft_limit_) {
        surplus = true;
        break;
      }
    }
    idle_--;
    if (surplus) {
      workers_--;
      return;
    }
    Job job = std::move(jobs_.front().job);
    jobs_.pop_front();
    waiting_.store(jobs_.size());
    last_take_ = Clock::now();
    lock.unlock();
    job();
    job = nullptr;  // what it captured goes now, not with the next job
    lock.lock();
    if (retire_this_worker) {
      // Given up while stuck; its replacement already runs.
      stuck_--;
      workers_--;
      return;
    }
  }
}

void HandlerPool::TimerLoop() {
  std::unique_lock lock(mu_);
  while (true) {
    // Also the pool's watch: while jobs wait, it looks for a stall (every
    // worker busy in slow handlers) each grace period.
    NudgeLocked();
    Clock::time_point now = Clock::now();
    Clock::time_point wake = timed_.empty() ? Clock::time_point::max() : timed_.top().at;
    if (!jobs_.empty()) wake = std::min(wake, now + kStallGrace);
    if (now < wake) {
      if (wake == Clock::time_point::max()) {
        timer_cv_.wait(lock);
      } else {
        timer_cv_.wait_until(lock, wake);
      }
      continue;
    }
    if (timed_.empty() || now < timed_.top().at) continue;
    // Moved out of the heap's top, which is then popped.
    Job job = std::move(const_cast<Timed&>(timed_.top()).job);
    timed_.pop();
    jobs_.push_back(Queued{std::move(job), Clock::now()});
    waiting_.store(jobs_.size());
    if (idle_ < jobs_.size() && workers_ - stuck_ < soft_limit_) StartWorkerLocked();
    work_cv_.notify_one();
  }
}

}  // namespace morvex::machine::internal
