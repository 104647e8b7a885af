#include <condition_variable>
#include <mutex>

#include "morvex/pkg/machine/handler_link_internal.h"

namespace morvex::machine::internal {

std::shared_ptr<HandlerLink> HandlerLink::Make() {
  return std::shared_ptr<HandlerLink>(new HandlerLink());
}

void HandlerLink::Watch(const base::Signal& signal) {
  // The callback holds the link weakly: a watched signal may outlive it.
  std::weak_ptr<HandlerLink> weak = weak_from_this();
  base::Subscription subscription = signal.OnClose([weak] {
    if (auto link = weak.lock()) {
      std::lock_guard lock(link->mu_);
      link->cv_.notify_all();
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
  awaited_seq_ = seq;
  report_.reset();
  cv_.notify_all();
  cv_.wait(lock, [&] { return closed_ || taken_seq_ >= seq || stop.IsClosed(); });
  if (taken_seq_ >= seq) return seq;
  offered_.reset();  // withdrawn: no thread took it
  awaited_seq_ = 0;
  return 0;
}

HandlerLink::Wait HandlerLink::Await(uint64_t seq, std::chrono::steady_clock::time_point deadline,
                                     const base::Signal& stop) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return closed_ || stop.IsClosed() || (report_ && report_->first == seq); };
  bool in_time = cv_.wait_until(lock, deadline, ready);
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
}

std::optional<HandlerLink::Taken> HandlerLink::Take(const base::Signal& stop) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || offered_.has_value() || stop.IsClosed(); });
  if (closed_ || !offered_) return std::nullopt;
  Taken taken = std::move(*offered_);
  offered_.reset();
  taken_seq_ = taken.seq;
  cv_.notify_all();
  return taken;
}

bool HandlerLink::Deliver(uint64_t seq, Report report) {
  std::lock_guard lock(mu_);
  if (closed_ || awaited_seq_ != seq) return false;
  report_.emplace(seq, std::move(report));
  cv_.notify_all();
  return true;
}

void HandlerLink::Close() {
  std::deque<base::Subscription> watches;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    offered_.reset();
    report_.reset();
    watches.swap(watches_);
    cv_.notify_all();
  }
  for (base::Subscription& watch : watches) watch.Cancel();
}

bool HandlerLink::IsClosed() {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace morvex::machine::internal
