#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "morvex/pkg/machine/handler_link_internal.h"
#include "morvex/pkg/machine/handler_pool_internal.h"
#include "morvex/pkg/machine/spin_internal.h"

namespace morvex::machine::internal {
namespace {

// How long the drainer spins for a thread to take its call: an awake
// worker takes it within a microsecond, a woken one within tens.
constexpr std::chrono::microseconds kTakeSpin{30};
// How long the drainer spins for a report once its call was taken: a quick
// handler answers within it, and the drainer then needs no wake-up of its
// own. Far below any handler timeout.
constexpr std::chrono::microseconds kReportSpin{150};
// How long the handler thread spins for the next call after serving one: a
// drainer in the middle of a transition (or a loop of mutations) offers it
// within microseconds, and the handler thread then needs no wake-up.
constexpr std::chrono::microseconds kOfferSpin{50};
// How often a drainer whose call no worker took yet nudges the pool.
constexpr std::chrono::milliseconds kNudgeEvery{5};

}  // namespace

void HandlerLink::SpinForReport(uint64_t seq) {
  auto reported = [&] { return report_hint_.load(std::memory_order_acquire) == seq; };
  // Not taken yet: the worker may have been woken onto this very CPU, and
  // the spin gives it the CPU every few microseconds.
  if (!SpinWhile([&] { return !reported() && taken_hint_.load(std::memory_order_acquire) < seq; },
                 kTakeSpin)) {
    return;
  }
  (void)SpinWhile([&] { return !reported(); }, kReportSpin);
}

bool HandlerLink::SpinForOffer() {
  uint64_t taken = taken_hint_.load(std::memory_order_relaxed);
  if (taken == 0) return false;  // no call served yet: nothing is likely to follow at once
  HandlerPool& pool = HandlerPool::Shared();
  pool.BeginSpin();
  // Another machine's lane waiting for this worker ends the spin too.
  (void)SpinWhile(
      [&] {
        return offer_hint_.load(std::memory_order_acquire) <= taken && !pool.HasWaitingJobs();
      },
      kOfferSpin);
  return offer_hint_.load(std::memory_order_acquire) > taken;
}

std::shared_ptr<HandlerLink> HandlerLink::Make() {
  return std::shared_ptr<HandlerLink>(new HandlerLink());
}

void HandlerLink::NotifyAll() {
  handler_cv_.notify_all();
  drainer_cv_.notify_all();
}

void HandlerLink::Watch(const base::Signal& signal) {
  // The callback holds the link weakly: a watched signal may outlive it.
  std::weak_ptr<HandlerLink> weak = weak_from_this();
  base::Subscription subscription = signal.OnClose([weak] {
    if (auto link = weak.lock()) {
      std::lock_guard lock(link->mu_);
      link->NotifyAll();
    }
  });
  std::lock_guard lock(mu_);
  watches_.push_back(subscription);
}

uint64_t HandlerLink::Offer(std::shared_ptr<void> call, const base::Signal& stop) {
  std::unique_lock lock(mu_);
  if (closed_ || stop.IsClosed()) return 0;
  uint64_t seq = next_seq_++;
  offered_ = Taken{seq, std::move(call)};
  offer_hint_.store(seq, std::memory_order_release);
  awaited_seq_ = seq;
  report_.reset();
  handler_cv_.notify_one();
  take_waiters_++;
  drainer_cv_.wait(lock, [&] { return closed_ || taken_seq_ >= seq || stop.IsClosed(); });
  take_waiters_--;
  if (taken_seq_ >= seq) return seq;
  offered_.reset();  // withdrawn: no thread took it
  awaited_seq_ = 0;
  return 0;
}

uint64_t HandlerLink::Post(std::shared_ptr<void> call, const base::Signal& stop) {
  uint64_t seq;
  {
    std::lock_guard lock(mu_);
    if (closed_ || stop.IsClosed()) return 0;
    seq = next_seq_++;
    offered_ = Taken{seq, std::move(call)};
    offer_hint_.store(seq, std::memory_order_release);
    awaited_seq_ = seq;
    report_.reset();
  }
  // Outside the lock: the woken thread does not block on mu_ at once.
  handler_cv_.notify_one();
  return seq;
}

HandlerLink::Wait HandlerLink::AwaitTaken(uint64_t seq, std::chrono::nanoseconds timeout,
                                          const base::Signal& stop) {
  using std::chrono::steady_clock;
  SpinForReport(seq);
  std::unique_lock lock(mu_);
  auto ready = [&] { return closed_ || stop.IsClosed() || (report_ && report_->first == seq); };
  // Until the call is taken the timeout counts from now; taking is quick
  // (the thread is idle), so the first wake is at most that much early.
  steady_clock::time_point deadline = steady_clock::now() + timeout;
  while (!ready()) {
    if (taken_seq_ >= seq) deadline = taken_at_ + timeout;
    // Until a worker takes the call, the pool is nudged now and then: its
    // workers may all be busy in slow handlers.
    steady_clock::time_point wake = deadline;
    if (taken_seq_ < seq) wake = std::min(deadline, steady_clock::now() + kNudgeEvery);
    if (drainer_cv_.wait_until(lock, wake) == std::cv_status::timeout && !ready()) {
      if (taken_seq_ >= seq && steady_clock::now() >= taken_at_ + timeout) break;
      if (taken_seq_ < seq) {
        lock.unlock();
        HandlerPool::Shared().Nudge();
        lock.lock();
        deadline = steady_clock::now() + timeout;
      }
    }
  }
  Wait out;
  if (report_ && report_->first == seq) {
    out.status = WaitStatus::kReport;
    out.report = std::move(report_->second);
    report_.reset();
    awaited_seq_ = 0;
  } else if (closed_) {
    out.status = WaitStatus::kClosed;
  } else if (stop.IsClosed()) {
    out.status = WaitStatus::kStopped;
    if (offered_ && offered_->seq == seq) offered_.reset();  // never taken: withdrawn
  } else {
    out.status = WaitStatus::kTimeout;
  }
  return out;
}

HandlerLink::Wait HandlerLink::Await(uint64_t seq, std::chrono::steady_clock::time_point deadline,
                                     const base::Signal& stop) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return closed_ || stop.IsClosed() || (report_ && report_->first == seq); };
  bool in_time = drainer_cv_.wait_until(lock, deadline, ready);
  Wait out;
  if (report_ && report_->first == seq) {
    out.status = WaitStatus::kReport;
    out.report = std::move(report_->second);
    report_.reset();
    awaited_seq_ = 0;
  } else if (closed_) {
    out.status = WaitStatus::kClosed;
  } else if (stop.IsClosed()) {
    out.status = WaitStatus::kStopped;
  } else {
    out.status = in_time ? WaitStatus::kStopped : WaitStatus::kTimeout;
  }
  return out;
}

void HandlerLink::Abandon(uint64_t seq) {
  std::lock_guard lock(mu_);
  if (awaited_seq_ == seq) awaited_seq_ = 0;
  if (report_ && report_->first == seq) report_.reset();
  if (offered_ && offered_->seq == seq) offered_.reset();
}

std::optional<HandlerLink::Taken> HandlerLink::Take(
    const base::Signal& stop, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  handler_cv_.wait_until(lock, deadline,
                         [&] { return closed_ || offered_.has_value() || stop.IsClosed(); });
  if (closed_ || !offered_) return std::nullopt;
  Taken taken = std::move(*offered_);
  offered_.reset();
  taken.generation = generation_;
  running_seq_ = taken.seq;
  taken_seq_ = taken.seq;
  taken_hint_.store(taken.seq, std::memory_order_release);
  taken_at_ = std::chrono::steady_clock::now();
  if (take_waiters_ > 0) drainer_cv_.notify_all();
  return taken;
}

bool HandlerLink::Deliver(uint64_t seq, Report report) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || awaited_seq_ != seq) return false;
    report_.emplace(seq, std::move(report));
    report_hint_.store(seq, std::memory_order_release);
  }
  // Outside the lock, as in Post.
  drainer_cv_.notify_one();
  return true;
}

bool HandlerLink::Claim() {
  bool idle = false;
  return claimed_.compare_exchange_strong(idle, true);
}

void HandlerLink::Unclaim() { claimed_.store(false); }

bool HandlerLink::HasOffer() {
  std::lock_guard lock(mu_);
  return !closed_ && offered_.has_value();
}

std::optional<HandlerLink::Taken> HandlerLink::TakeOffered() {
  bool spun = taken_hint_.load(std::memory_order_relaxed) != 0;
  (void)SpinForOffer();
  std::unique_lock lock(mu_);
  if (closed_ || !offered_) {
    lock.unlock();
    if (spun) HandlerPool::Shared().EndSpin(true);  // back to the pool
    return std::nullopt;
  }
  if (spun) HandlerPool::Shared().EndSpin(false);
  Taken taken = std::move(*offered_);
  offered_.reset();
  taken.generation = generation_;
  running_seq_ = taken.seq;
  taken_seq_ = taken.seq;
  taken_hint_.store(taken.seq, std::memory_order_release);
  taken_at_ = std::chrono::steady_clock::now();
  if (take_waiters_ > 0) drainer_cv_.notify_all();
  return taken;
}

uint64_t HandlerLink::TakeOwn(const base::Signal& stop, uint64_t& generation) {
  std::lock_guard lock(mu_);
  if (closed_ || stop.IsClosed()) return 0;
  uint64_t seq = next_seq_++;
  awaited_seq_ = seq;
  report_.reset();
  generation = generation_;
  running_seq_ = seq;
  taken_seq_ = seq;
  taken_at_ = std::chrono::steady_clock::now();
  return seq;
}

HandlerLink::Wait HandlerLink::OwnReport(uint64_t seq) {
  std::lock_guard lock(mu_);
  Wait out;
  if (report_ && report_->first == seq) {
    out.status = WaitStatus::kReport;
    out.report = std::move(report_->second);
  } else if (closed_) {
    out.status = WaitStatus::kClosed;
  } else {
    out.status = WaitStatus::kStopped;
  }
  report_.reset();
  if (awaited_seq_ == seq) awaited_seq_ = 0;
  return out;
}

bool HandlerLink::Supersede(uint64_t seq) {
  std::unique_lock lock(mu_);
  if (running_seq_ != seq) return false;
  generation_++;
  running_seq_ = 0;
  claimed_.store(false);
  bool idle = closed_;
  lock.unlock();
  if (idle) closed_idle_.Close();
  return true;
}

bool HandlerLink::Finish(uint64_t seq, uint64_t generation, Report report) {
  {
    std::unique_lock lock(mu_);
    if (generation_ != generation) return false;
    if (running_seq_ == seq) running_seq_ = 0;
    if (closed_) {
      bool idle = running_seq_ == 0;
      lock.unlock();
      if (idle) closed_idle_.Close();
      return true;
    }
    if (awaited_seq_ != seq) return true;
    report_.emplace(seq, std::move(report));
    report_hint_.store(seq, std::memory_order_release);
  }
  drainer_cv_.notify_one();
  return true;
}

bool HandlerLink::IsCurrent(uint64_t generation) {
  std::lock_guard lock(mu_);
  return generation_ == generation;
}

void HandlerLink::Close() {
  std::vector<base::Subscription> watches;
  bool idle = false;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    offered_.reset();
    report_.reset();
    watches.swap(watches_);
    NotifyAll();
    idle = running_seq_ == 0;
  }
  for (base::Subscription& watch : watches) watch.Cancel();
  if (idle) closed_idle_.Close();
}

bool HandlerLink::IsClosed() {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace morvex::machine::internal
