// Waits and state contexts: each wait takes the lock under which its data
// changes (the active-states lock, or the queue lock for queue waits) and
// registers with the machine's waits registry.
#include <cstdlib>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"

namespace morvex::machine {

base::Signal Machine::When(const S& states, const std::optional<base::Context>& ctx) {
  if (disposed_.load()) return Closed();
  std::unique_lock lock(active_mx_);
  S parsed = MustParseStates(states);
  if (parsed.empty()) return Closed();
  EnsureClockLocked();
  return subs_.When(parsed, ctx);
}

base::Signal Machine::When1(std::string_view state, const std::optional<base::Context>& ctx) {
  return When(S{std::string(state)}, ctx);
}

base::Signal Machine::WhenNot(const S& states, const std::optional<base::Context>& ctx) {
  if (disposed_.load()) return Closed();
  std::unique_lock lock(active_mx_);
  S parsed = MustParseStates(states);
  if (parsed.empty()) return Closed();
  EnsureClockLocked();
  return subs_.WhenNot(parsed, ctx);
}

base::Signal Machine::WhenNot1(std::string_view state, const std::optional<base::Context>& ctx) {
  return WhenNot(S{std::string(state)}, ctx);
}

base::Signal Machine::WhenErr(const std::optional<base::Context>& ctx) {
  return When(S{"Exception"}, ctx);
}

base::Signal Machine::WhenTime(const S& states, const machine::Time& ticks,
                               const std::optional<base::Context>& ctx) {
  if (disposed_.load()) return Closed();
  if (states.size() == ticks.size() && !states.empty()) {
    std::unique_lock lock(active_mx_);
    EnsureClockLocked();
    return subs_.WhenTime(states, ticks, ctx);
  }
  (void)AddErrState("Exception",
                    base::Errorf("whenTime: states and times must have the same length (%s) > 0",
                                 internal::JoinStates(states)));
  return Closed();
}

base::Signal Machine::WhenTime1(std::string_view state, uint64_t tick,
                                const std::optional<base::Context>& ctx) {
  return WhenTime(S{std::string(state)}, machine::Time{tick}, ctx);
}

base::Signal Machine::WhenTicks(std::string_view state, int count,
                                const std::optional<base::Context>& ctx) {
  uint64_t tick = Tick(state);
  return WhenTime1(state, tick + static_cast<uint64_t>(count), ctx);
}

base::Signal Machine::WhenNextActive(std::string_view state,
                                     const std::optional<base::Context>& ctx) {
  return WhenTicks(state, Tick(state) % 2 == 1 ? 2 : 1, ctx);
}

base::Signal Machine::WhenTimeSum(uint64_t sum, const std::optional<base::Context>& ctx) {
  if (disposed_.load()) return Closed();
  if (Time().Sum() >= sum) return Closed();
  std::unique_lock lock(active_mx_);
  EnsureClockLocked();
  return subs_.WhenTimeSum(sum, ctx);
}

base::Signal Machine::WhenQuery(ClockQuery query, const std::optional<base::Context>& ctx) {
  if (disposed_.load()) return Closed();
  std::unique_lock lock(active_mx_);
  EnsureClockLocked();
  return subs_.WhenQuery(std::move(query), ctx);
}

base::Signal Machine::WhenArgs(std::string_view state, const A& args,
                               const std::optional<base::Context>& ctx) {
  if (disposed_.load()) return Closed();
  std::unique_lock lock(active_mx_);
  S parsed = MustParseStates(S{std::string(state)});
  if (parsed.empty()) return Closed();
  EnsureClockLocked();
  return subs_.WhenArgs(parsed[0], args, ctx);
}

base::Signal Machine::WhenQueue(Result tick) {
  if (disposed_.load()) return Closed();
  std::unique_lock lock(queue_mx_);
  // Not the queue tick itself, which moves as a mutation is popped, before
  // its transition and handlers ran: a wait made meanwhile would answer
  // for a mutation whose effects are not there yet.
  if (queue_tick_done_.load() >= tick.value) return Closed();
  base::Signal wait = subs_.WhenQueue(tick.value);
  // The drainer stores the tick it finished, then looks for waits; this
  // registered the wait, then looks at that tick: one of the two sees the
  // other, so a wait for a mutation finished meanwhile is closed here if
  // the drainer found none.
  if (queue_tick_done_.load() >= tick.value) wait.Close();
  return wait;
}

base::Signal Machine::WhenQueueEnds() {
  if (disposed_.load() || !QueueRunning()) return Closed();
  std::unique_lock lock(queue_mx_);
  base::Signal ended = subs_.WhenQueueEnds();
  // The drain may have ended between the look above and the registration,
  // and looked for waits before this one was there: then nothing would close
  // it. The registration and this second look, like the drainer's clearing
  // of the flag and its look for waits, are sequentially consistent, so one
  // of the two sides sees the other.
  if (!QueueRunning()) ended.Close();
  return ended;
}

namespace {

// A state context of a machine that is going away: already canceled, so
// work started with it (a request, a wait on a peer) ends at once instead of
// outliving the machine.
base::Context EndedStateCtx(const base::Context& parent, const Event* event) {
  auto [ctx, cancel] = base::WithCancel(parent);
  cancel();
  return EvToCtx(ctx, event);
}

}  // namespace

base::Context Machine::NewStateCtx(std::string_view state, const Event* event) {
  if (IsDisposing()) return EndedStateCtx(ctx_, event);
  S parsed = MustParseStates(S{std::string(state)});
  base::Context ctx;
  {
    std::unique_lock lock(active_mx_);
    // Asked again under the lock: disposal releases the registered contexts
    // under this lock, so one registered after that would never be canceled
    // by it.
    if (IsDisposing()) return EndedStateCtx(ctx_, event);
    EnsureClockLocked();
    const char* debug = std::getenv(kEnvDebug);
    if (debug != nullptr && debug[0] != '\0') {
      machine::Time time = TimeLocked(nullptr);
      ctx = subs_.NewStateCtx(parsed.empty() ? std::string(state) : parsed[0], &time);
    } else {
      ctx = subs_.NewStateCtx(parsed.empty() ? std::string(state) : parsed[0], nullptr);
    }
  }
  return EvToCtx(ctx, event);
}

base::Context Machine::NewStateCtxActive(std::string_view state, const Event* event) {
  if (Is1(state)) return NewStateCtx(state, event);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  return ctx;
}

}  // namespace morvex::machine
