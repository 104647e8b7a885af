#pragma once
// `Subscriptions`: a machine's registry of waits and state contexts. Each
// wait answers a one-shot `base::Signal` that is closed once its condition
// holds (states active or inactive, ticks reached, a tick sum reached, a
// final handler called with given arguments, a clock predicate, a queue
// tick, the end of a drain); identical waits share one signal. The owner
// (the machine, or a network replica) feeds it after transitions and closes
// the signals it hands back, outside every lock.
//
//   // owner, with its active-states lock held for writing:
//   base::Signal ready = subs.When({"Ready"}, ctx);
//   // owner, after an accepted transition, under its read lock:
//   std::vector<base::Signal> done = subs.ProcessWhen(activated, deactivated);
//   // ...lock released:
//   for (const base::Signal& signal : done) signal.Close();
//
// Lock order: the owner's lock (active states, or queue for queue waits)
// first, then `Mx` (rank kSubscriptions). While holding `Mx` the registry
// calls only the owner's lock-free checks and log, query predicates and
// context checks; it never closes a signal or cancels a context itself,
// except in `QueueFlush`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "base/signal/signal.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/locks_internal.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/time.h"

namespace morvex::machine {

// What the registry needs of its owner. The checks take none of the
// owner's locks: the owner holds its active-states lock around every call.
class SubscriptionsOwner {
 public:
  virtual ~SubscriptionsOwner() = default;
  virtual std::string OwnerId() const = 0;
  virtual base::Context OwnerContext() const = 0;
  // Every state of the list is active (an empty list: true).
  virtual bool OwnerIs(const S& states) const = 0;
  // No state of the list is active (an empty list: true).
  virtual bool OwnerNot(const S& states) const = 0;
  // Whether a line at `level` would be logged, and the line itself.
  virtual bool OwnerLogs(LogLevel level) const = 0;
  virtual void OwnerLog(LogLevel level, std::string text) = 0;
  // A child of `parent` carrying the state-context value (owner id, state,
  // tick, machine time) under the library's context key.
  virtual base::Context OwnerStateValue(const base::Context& parent, const std::string& state,
                                        uint64_t tick, uint64_t mach_time) const = 0;
};

// A predicate over the owner's clock; it must only read the map.
using ClockQuery = std::function<bool(const Clock&)>;

// What a forced or locked disposal hands back: signals to close and cancel
// functions to call once every lock is released.
struct SubscriptionsRelease {
  std::vector<base::Signal> signals;
  std::vector<base::CancelFunc> cancels;
};

class Subscriptions {
 public:
  // `owner` must outlive the registry. `clock` is the owner's live tick map,
  // read in place (never copied) under the owner's lock.
  Subscriptions(SubscriptionsOwner* owner, const Clock* clock);
  ~Subscriptions();
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

  // Closed from the start; the answer of every wait that already holds.
  const base::Signal& Closed() const { return closed_; }

  // State waits. `ctx` absent means no caller context.
  base::Signal When(const S& states, const std::optional<base::Context>& ctx);
  base::Signal WhenNot(const S& states, const std::optional<base::Context>& ctx);

  // Tick waits: every state's tick reaches the tick at its position.
  base::Signal WhenTime(const S& states, const Time& ticks,
                        const std::optional<base::Context>& ctx);
  // The sum of all ticks reaches `sum`.
  base::Signal WhenTimeSum(uint64_t sum, const std::optional<base::Context>& ctx);
  // The state's final handler ("<state>State") is called with `args`.
  base::Signal WhenArgs(const std::string& state, const A& args,
                        const std::optional<base::Context>& ctx);
  bool HasWhenArgs();
  // `query` answers true after a later processed transition.
  base::Signal WhenQuery(ClockQuery query, const std::optional<base::Context>& ctx);
  // The owner's queue tick reaches `tick`.
  base::Signal WhenQueue(uint64_t tick);
  // The owner's current drain ends.
  base::Signal WhenQueueEnds();

  // State contexts: one live context per state, ended by the next
  // processed activation or deactivation of that state.
  base::Context NewStateCtx(const std::string& state, const Time* time);
  std::vector<base::CancelFunc> ProcessStateCtx(const S& activated, const S& deactivated);

  // Processing; each answers the signals to close (expired ones first).
  std::vector<base::Signal> ProcessWhen(const S& activated, const S& deactivated);
  std::vector<base::Signal> ProcessWhenTime(const Clock& before);
  std::vector<base::Signal> ProcessWhenTimeSum();
  std::vector<base::Signal> ProcessWhenQuery();
  std::vector<base::Signal> ProcessWhenArgs(const std::string& handler_name, const A& args);
  std::vector<base::Signal> ProcessWhenQueue(uint64_t queue_tick);
  std::vector<base::Signal> ProcessWhenQueueEnds();

  // True when nothing that a transition processes is registered (state,
  // tick, time-sum, query and queue waits, state contexts); lets the owner
  // skip its locks on the hot path. Registration happens under the owner's
  // write lock, so the owner's next transition sees it.
  bool IdleAfterTransition() const { return pending_.load(std::memory_order_acquire) == 0; }

  // Closes queue and queue-end waits without taking `Mx`.
  void QueueFlush();
  // Replaces the clock every wait consults.
  void SetClock(const Clock* clock);

  // Hands back every live state context's cancel function and the signals
  // of all waits (machine-time and query waits included), and forgets them.
  // The caller holds `Mx` (see `Mx()`), or nothing on a forced disposal.
  SubscriptionsRelease DisposeLocked();

  internal::Mutex& Mx() { return mx_; }

 private:
  struct WhenBinding;
  struct WhenTimeBinding;
  struct WhenTimeSumBinding;
  struct WhenArgsBinding;
  struct WhenQueryBinding;
  template <typename Binding>
  struct ByContext;

  void Log(const char* tmpl, const std::string& text);
  uint64_t ClockTick(const std::string& state) const;
  void GcWhen(const std::shared_ptr<WhenBinding>& binding, bool with_ctx);
  void GcWhenTime(const std::shared_ptr<WhenTimeBinding>& binding, bool with_ctx);
  std::vector<base::Signal> ExpireWhen();
  void AddPending(int delta) { pending_.fetch_add(delta, std::memory_order_acq_rel); }

  SubscriptionsOwner* const owner_;
  const base::Signal closed_;
  internal::Mutex mx_{internal::LockRank::kSubscriptions};
  const Clock* clock_;  // guarded by mx_; the owner's map, guarded by its lock

  struct CtxEntry {
    base::Context ctx;
    base::CancelFunc cancel;
  };
  std::unordered_map<std::string, CtxEntry> state_ctx_;  // guarded by mx_

  std::unordered_map<std::string, std::vector<std::shared_ptr<WhenBinding>>> when_;
  std::unique_ptr<ByContext<WhenBinding>> when_ctx_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<WhenTimeBinding>>> when_time_;
  std::unique_ptr<ByContext<WhenTimeBinding>> when_time_ctx_;
  std::vector<std::shared_ptr<WhenTimeSumBinding>> when_time_sum_;  // sorted by sum
  std::unique_ptr<ByContext<WhenTimeSumBinding>> when_time_sum_ctx_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<WhenArgsBinding>>> when_args_;
  std::unique_ptr<ByContext<WhenArgsBinding>> when_args_ctx_;
  std::vector<std::shared_ptr<WhenQueryBinding>> when_query_;
  std::unique_ptr<ByContext<WhenQueryBinding>> when_query_ctx_;
  std::vector<base::Signal> when_queue_ends_;
  std::vector<std::pair<uint64_t, base::Signal>> when_queue_;

  // Registrations that IdleAfterTransition counts; written under mx_.
  std::atomic<int> pending_{0};
};

}  // namespace morvex::machine
