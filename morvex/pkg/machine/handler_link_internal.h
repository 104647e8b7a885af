#pragma once
// The hand-over between a machine's queue drainer and its handler thread:
// the drainer offers one call at a time and waits for its report (an answer,
// a caught panic, or nothing when the call was skipped); the handler thread
// takes calls and delivers reports. Every call carries a sequence number, so
// a report that comes too late (after the drainer gave the call up on a
// timeout or deadline) is dropped and can never be taken for a later call.
//
//   // drainer
//   uint64_t seq = link->Offer(call, machine_done);
//   HandlerLink::Wait got = link->Await(seq, now + timeout, machine_done);
//   // handler thread
//   std::optional<HandlerLink::Taken> taken = link->Take(parent_done);
//   link->Deliver(taken->seq, Report{...});
//
// Held by std::shared_ptr: the machine and every handler thread it started
// share it, so a thread superseded after a deadline can still deliver (into
// nothing) after the machine is gone. Lock rank: kHandlerLink, a leaf; no
// callback runs under it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/signal/signal.h"
#include "morvex/pkg/machine/locks_internal.h"

namespace morvex::machine::internal {

class HandlerLink : public std::enable_shared_from_this<HandlerLink> {
 public:
  // What the handler thread reports for one call.
  struct Report {
    enum class Kind { kAnswer, kPanic, kSkipped } kind = Kind::kSkipped;
    std::shared_ptr<void> answer;  // kAnswer: the dispatch's own answer record
    std::string panic;             // kPanic: the panic value as text
    std::string stack;             // kPanic: where it was caught
  };
  struct Taken {
    uint64_t seq = 0;
    std::shared_ptr<void> call;  // the dispatch's own call record
  };
  enum class WaitStatus { kReport, kTimeout, kStopped, kClosed };
  struct Wait {
    WaitStatus status = WaitStatus::kClosed;
    Report report;
  };

  static std::shared_ptr<HandlerLink> Make();

  // Wakes every waiter of this link when `signal` closes (the machine's
  // context, the parent context). Waits then notice it without polling.
  void Watch(const base::Signal& signal);

  // Drainer: hands `call` to the handler thread. Answers the call's sequence
  // number once a thread took it, 0 when `stop` closed or the link was
  // closed first (the call is then withdrawn).
  uint64_t Offer(std::shared_ptr<void> call, const base::Signal& stop);
  // Drainer: waits for the report of `seq` until `deadline` or `stop`.
  Wait Await(uint64_t seq, std::chrono::steady_clock::time_point deadline,
             const base::Signal& stop);
  // Drainer: stops waiting for `seq`; its report, if it ever comes, is dropped.
  void Abandon(uint64_t seq);

  // Handler thread: the next call, or nothing when the link is closed or
  // `stop` closed while no call was offered.
  std::optional<Taken> Take(const base::Signal& stop);
  // Handler thread: reports on `seq`. False when nobody will take it (the
  // call was abandoned, or the link is closed).
  bool Deliver(uint64_t seq, Report report);

  // Closes the link for good; both sides return at once from then on.
  void Close();
  bool IsClosed();

 private:
  HandlerLink() = default;

  Mutex mu_{LockRank::kHandlerLink};
  std::condition_variable_any cv_;
  bool closed_ = false;                                // guarded by mu_
  uint64_t next_seq_ = 1;                              // guarded by mu_
  std::optional<Taken> offered_;                       // guarded by mu_
  uint64_t taken_seq_ = 0;                             // guarded by mu_: last call taken
  uint64_t awaited_seq_ = 0;                           // guarded by mu_: 0 when none
  std::optional<std::pair<uint64_t, Report>> report_;  // guarded by mu_
  std::deque<base::Subscription> watches_;             // guarded by mu_
};

}  // namespace morvex::machine::internal
