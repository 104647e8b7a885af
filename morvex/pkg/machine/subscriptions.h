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
// Cost: waits are indexed by what they wait on (state, handler name, tick
// sum), so processing a transition touches only the waits of the states it
// changed, whatever the number pending elsewhere. A wait's caller context is
// watched through a callback on its Done signal, which queues the wait as
// expired; the next processing step of its kind takes it out. A context
// cancelled on the processing thread is therefore seen by the next step, one
// ended on another thread by the first step after its callbacks have run.
// Query waits are the exception: every predicate runs at every step.
//
// Lock order: the owner's lock (active states, or queue for queue waits)
// first, then `Mx` (rank kSubscriptions), then a signal's own lock or the
// expiry list's lock (both leaves). While holding `Mx` the registry calls
// only the owner's lock-free checks and log, query predicates and context
// checks; it never closes a signal or cancels a context itself, except in
// `QueueFlush`. Context callbacks run on the cancelling thread and take only
// the expiry list's lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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
  // Lock-free: registration happens under the owner's write lock, which
  // the owner's transitions take too.
  bool HasWhenArgs() const { return args_count_.load(std::memory_order_acquire) > 0; }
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
  // A state wait is judged once the whole transition is applied: it closes
  // when all its states are then active (inactive, for WhenNot).
  std::vector<base::Signal> ProcessWhen(const S& activated, const S& deactivated);
  std::vector<base::Signal> ProcessWhenTime(const Clock& before);
  // The same from the ticks before and after the transition, by position
  // in `names` (the owner's state order); a missing position reads as 0.
  // Costs a comparison per state instead of a clock map per transition.
  std::vector<base::Signal> ProcessWhenTime(const S& names, const Time& before, const Time& after);
  std::vector<base::Signal> ProcessWhenTimeSum();
  std::vector<base::Signal> ProcessWhenQuery();
  std::vector<base::Signal> ProcessWhenArgs(const std::string& handler_name, const A& args);
  std::vector<base::Signal> ProcessWhenQueue(uint64_t queue_tick);
  std::vector<base::Signal> ProcessWhenQueueEnds();
  // True when a queue-end wait is registered; lets the drainer skip the
  // locks at the end of every drain. A wait registered before a mutation is
  // queued is seen by the drain that runs it.
  // Sequentially consistent, like the registration (see the owner's
  // WhenQueueEnds).
  bool HasQueueEndWaits() const { return queue_end_count_.load(std::memory_order_seq_cst) > 0; }

  // True when nothing that a transition processes is registered (state,
  // tick, time-sum, query and queue waits, state contexts); lets the owner
  // skip its locks on the hot path. Registration happens under the owner's
  // write lock, so the owner's next transition sees it.
  // Sequentially consistent, as the registration's count: a machine stores
  // the queue tick it finished before it asks (see Machine::WhenQueue).
  bool IdleAfterTransition() const { return pending_.load() == 0; }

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
  struct Binding;
  struct WhenBinding;
  struct WhenTimeBinding;
  struct WhenTimeSumBinding;
  struct WhenArgsBinding;
  struct WhenQueryBinding;
  struct Expired;
  enum class Kind : uint8_t;
  // Bindings of one kind by state or handler name, each list in
  // registration order (keyed by `Binding::seq`).
  template <typename B>
  using ByName = std::unordered_map<std::string, std::map<uint64_t, std::shared_ptr<B>>>;

  void Log(const char* tmpl, const std::string& text);
  uint64_t ClockTick(const std::string& state) const;
  uint64_t ClockSum() const;
  void Watch(const std::shared_ptr<Binding>& binding, Kind kind);
  static void Unwatch(Binding& binding);
  template <typename B>
  std::vector<std::shared_ptr<B>> TakeExpired(Kind kind);
  void RemoveWhen(WhenBinding& binding);
  void RemoveWhenTime(WhenTimeBinding& binding);
  void TickChanged(const std::string& state, uint64_t tick, std::vector<base::Signal>& out);
  void RemoveWhenTimeSum(WhenTimeSumBinding& binding);
  void RemoveWhenArgs(WhenArgsBinding& binding);
  void UnwatchAll();
  void AddPending(int delta) { pending_.fetch_add(delta); }

  SubscriptionsOwner* const owner_;
  const base::Signal closed_;
  // Shared with the Done callbacks of caller contexts, which may outlive
  // the registry.
  const std::shared_ptr<Expired> expired_;
  internal::Mutex mx_{internal::LockRank::kSubscriptions};
  const Clock* clock_;     // guarded by mx_; the owner's map, guarded by its lock
  uint64_t next_seq_ = 1;  // guarded by mx_

  struct CtxEntry {
    base::Context ctx;
    base::CancelFunc cancel;
  };
  std::unordered_map<std::string, CtxEntry> state_ctx_;  // guarded by mx_

  // The wait indexes, all guarded by mx_. A binding over several states is
  // listed under each of them.
  ByName<WhenBinding> when_;
  ByName<WhenTimeBinding> when_time_;
  std::map<uint64_t, std::shared_ptr<WhenTimeSumBinding>> when_time_sum_;  // by target sum
  ByName<WhenArgsBinding> when_args_;                                      // by handler name
  std::vector<std::shared_ptr<WhenQueryBinding>> when_query_;
  std::vector<base::Signal> when_queue_ends_;
  std::vector<std::pair<uint64_t, base::Signal>> when_queue_;
  uint64_t when_queue_min_ = UINT64_MAX;  // smallest tick in when_queue_

  // Registrations that IdleAfterTransition counts; written under mx_.
  std::atomic<int> pending_{0};
  // Argument waits registered; written under mx_.
  std::atomic<int> args_count_{0};
  // Queue-end waits registered (the size of when_queue_ends_); written under mx_.
  std::atomic<int> queue_end_count_{0};
};

}  // namespace morvex::machine
