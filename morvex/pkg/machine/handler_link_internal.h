#pragma once
// The hand-over between a machine's queue drainer and the worker that runs
// its handlers (the machine's serial lane on the shared handler pool): the
// drainer offers one call at a time and waits for its report (an answer, a
// caught panic, or nothing when the call was skipped); a worker takes calls
// and delivers reports. Every call carries a sequence number, so a report
// that comes too late (after the drainer gave the call up on a timeout or
// deadline) is dropped and can never be taken for a later call.
//
//   // drainer: hand over, put the lane on a worker, wait for the report
//   uint64_t seq = link->Post(call, machine_done);
//   if (link->Claim()) pool.Submit(serve_lane);
//   HandlerLink::Wait got = link->AwaitTaken(seq, timeout, machine_done);
//   // worker, while it holds the lane's claim
//   std::optional<HandlerLink::Taken> taken = link->TakeOffered();
//   link->Finish(taken->seq, taken->generation, Report{...});
//
// Held by std::shared_ptr: the machine and the workers serving it share it,
// so a worker given up after a deadline can still finish (into nothing)
// after the machine is gone. Its mutex is a leaf (rank kHandlerLink); no
// callback runs under it. A call costs at most two thread hand-offs: a
// worker takes the call, the drainer wakes for the report. Each side spins
// briefly before it sleeps (the drainer for the report, the worker for the
// lane's next call after serving one), so a quick handler called from a
// busy drain needs no wake-up at all. Take (blocking) serves a link without
// a pool.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    uint64_t generation = 0;     // the lane's generation when it was taken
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
  // Drainer: hands `call` over without waiting for a thread to take it.
  // Answers its sequence number, 0 when `stop` or the link is closed.
  uint64_t Post(std::shared_ptr<void> call, const base::Signal& stop);
  // Drainer: waits for the report of `seq` until `timeout` has passed since
  // a handler thread took the call (kTimeout), or `stop`.
  Wait AwaitTaken(uint64_t seq, std::chrono::nanoseconds timeout, const base::Signal& stop);
  // Drainer: waits for the report of `seq` until `deadline` or `stop`.
  Wait Await(uint64_t seq, std::chrono::steady_clock::time_point deadline,
             const base::Signal& stop);
  // Drainer: stops waiting for `seq`; its report, if it ever comes, is dropped.
  void Abandon(uint64_t seq);

  // Handler thread: the next call, or nothing when the link is closed, or
  // `stop` closed or `deadline` passed while no call was offered.
  std::optional<Taken> Take(const base::Signal& stop,
                            std::chrono::steady_clock::time_point deadline =
                                std::chrono::steady_clock::time_point::max());
  // Handler thread: reports on `seq`. False when nobody will take it (the
  // call was abandoned, or the link is closed).
  bool Deliver(uint64_t seq, Report report);

  // The lane: at most one worker serves this link at a time. Claim answers
  // true to the one caller that may schedule (or go on serving) it;
  // Unclaim gives it back. A worker that unclaims looks for an offer again
  // (HasOffer, then Claim), so an offer posted meanwhile is never left
  // unserved.
  bool Claim();
  void Unclaim();
  bool HasOffer();
  // Worker: takes the offered call at once, after a brief spin when a call
  // was served just before; nothing when none is offered or the link is
  // closed.
  std::optional<Taken> TakeOffered();
  // Drainer, after giving up a call stuck past its deadline.
  // True when the call `seq` was still running: then its worker no longer
  // owns the lane (unclaimed for the next call) and, once its handler
  // returns, finds its generation stale. False when it had finished.
  bool Supersede(uint64_t seq);
  bool IsCurrent(uint64_t generation);
  // Worker: ends the call `seq` taken at `generation` and reports on it
  // (Deliver). False, with nothing reported, when the call was superseded.
  bool Finish(uint64_t seq, uint64_t generation, Report report);

  // Drainer, for a call it runs on its own thread: the call's sequence
  // number, the call counted as taken and running until Finish (so a close
  // waits for it as for a worker's), or 0 when `stop` or the link is closed.
  // `generation` is what Finish is then given.
  uint64_t TakeOwn(const base::Signal& stop, uint64_t& generation);
  // Drainer, after Finish of a call it ran itself: what AwaitTaken answers
  // once the report is in: the report, else kClosed when the link closed
  // meanwhile (Finish then keeps none), else kStopped. Never waits.
  Wait OwnReport(uint64_t seq);

  // Closes the link for good; both sides return at once from then on.
  void Close();
  bool IsClosed();
  // Closed once the link is closed and no call it handed out still runs: a
  // call taken just before Close may run on after it. A call given up past
  // its deadline (Supersede) no longer counts.
  base::Signal WhenClosedIdle() const { return closed_idle_; }

 private:
  HandlerLink() = default;

  void NotifyAll();
  // Drainer: spins briefly (without the lock) until the report of `seq`
  // has been delivered.
  void SpinForReport(uint64_t seq);
  // Worker: spins briefly (without the lock) until a call newer than the
  // last one taken has been offered, counted as a spinner of the pool;
  // false when it gave up. The caller ends the pool's count (EndSpin).
  bool SpinForOffer();

  std::mutex mu_;                       // leaf
  std::condition_variable handler_cv_;  // the handler thread waits for calls
  std::condition_variable drainer_cv_;  // the drainer waits for takes and reports
  int take_waiters_ = 0;                // guarded by mu_: Offer calls waiting for a take
  std::chrono::steady_clock::time_point taken_at_;  // guarded by mu_
  bool closed_ = false;                             // guarded by mu_
  base::Signal closed_idle_;                        // closed outside mu_: its callbacks may take it
  uint64_t next_seq_ = 1;                           // guarded by mu_
  std::optional<Taken> offered_;                    // guarded by mu_
  uint64_t taken_seq_ = 0;                          // guarded by mu_: last call taken
  uint64_t awaited_seq_ = 0;                        // guarded by mu_: 0 when none
  std::optional<std::pair<uint64_t, Report>> report_;  // guarded by mu_
  std::vector<base::Subscription> watches_;            // guarded by mu_
  uint64_t generation_ = 1;                            // guarded by mu_
  uint64_t running_seq_ = 0;  // guarded by mu_: the call taken and not finished
  std::atomic<bool> claimed_{false};
  // The sequence number of the last delivered report, written under mu_
  // with report_ and read without it by the drainer's spin; sequence
  // numbers are never reused, so it can only end a spin early, and every
  // decision is taken again under mu_.
  std::atomic<uint64_t> report_hint_{0};
  // Likewise for the handler thread's spin: the sequence number of the last
  // offered call (written under mu_ with offered_) and of the last taken
  // one (written under mu_ by the taker). A withdrawn offer only ends a
  // spin early.
  std::atomic<uint64_t> offer_hint_{0};
  std::atomic<uint64_t> taken_hint_{0};
};

}  // namespace morvex::machine::internal
