#pragma once
// `Api`: the interface through which every other subsystem holds a machine.
// The engine's `Machine` implements it, and so does the network replica of a
// remote machine.
//
//   void Watch(machine::Api& mach) {
//     if (mach.Is1("Ready")) mach.Add1("Working");
//     base::Signal done = mach.When1("Done");
//     std::shared_ptr<machine::Transition> tx = mach.Transition();
//     if (tx) base::Println(mach.Id(), tx->String());
//   }
//
// Families: identity and state order, queries and printed forms, mutations
// and checks, handlers, waits and state contexts, disposal, tracers and the
// log. Mutations never fail with an error: they answer a `Result`; a state
// name missing from the schema throws `Panic` on the caller's thread.
// Where a query takes a state list, the overload without one means every
// state, and an empty list means no state.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/fwd.h"
#include "morvex/pkg/machine/handlers.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/time.h"

namespace morvex::machine {

// One error on the internal error channel. (A queue of bare errors cannot
// be read: base::Result<base::Error> is ambiguous.)
struct InternalError {
  base::Error err;
};
// The internal error channel: capacity kErrInternalCapacity; writers never
// block and drop an error that does not fit.
using ErrorChannel = base::BoundedQueue<InternalError>;
inline constexpr size_t kErrInternalCapacity = 10;

// A predicate over a machine's clock, run after accepted transitions.
using ClockQuery = std::function<bool(const Clock&)>;
// Run on disposal with the machine id and the machine's context.
using HandlerDispose = std::function<void(const std::string& id, const base::Context& ctx)>;

// What Export hands out: the snapshot and a deep copy of the schema.
struct Exported {
  Serialized data;
  machine::Schema schema;
};

// State groups: name to state indexes, and the names in order.
struct StateGroups {
  std::map<std::string, std::vector<int>> groups;
  std::vector<std::string> order;
};

class Api {
 public:
  virtual ~Api() = default;

  // ---- construction, identity and state order ----
  virtual base::Context Context() const = 0;
  // The context the machine was made with.
  virtual base::Context ContextParent() const = 0;
  virtual ErrorChannel ErrInternal() const = 0;
  // Fails with ErrSchema before the state order was fixed.
  virtual base::Result<Exported> Export() const = 0;
  virtual std::string Id() const = 0;
  // Each name's state index (names trimmed of white space), -1 when unknown.
  virtual std::vector<int> Index(const S& states) const = 0;
  // One name's state index, untrimmed; -1 when unknown.
  virtual int Index1(std::string_view state) const = 0;
  // False for a network replica.
  virtual bool IsLocal() const = 0;
  // The parent's id, or empty.
  virtual std::string ParentId() const = 0;
  // The known names, each once, in the given order.
  virtual S ParseStates(const S& states) const = 0;
  // A deep copy of the schema.
  virtual machine::Schema Schema() const = 0;
  virtual void SetTags(const std::vector<std::string>& tags) = 0;
  // The state order: position i is state index i of every tick vector.
  virtual S StateNames() const = 0;
  virtual bool StatesVerified() const = 0;
  // A copy of the tags.
  virtual std::vector<std::string> Tags() const = 0;
  // A number that moves with every store of the tags: two calls that give
  // the same number saw the same tags, so a caller that remembers the number
  // copies the tags only after it moved. A source that cannot tell gives a
  // new number each call.
  virtual uint64_t TagsVersion() const = 0;
  // The transition under way, or none.
  virtual std::shared_ptr<machine::Transition> Transition() const = 0;

  // ---- queries and printed forms ----
  virtual S ActiveStates() const = 0;
  virtual S ActiveStates(const S& states) const = 0;
  // Is holds for at least one of the lists.
  virtual bool Any(const std::vector<S>& lists) const = 0;
  // At least one of the states is active.
  virtual bool Any1(const S& states) const = 0;
  virtual machine::Clock Clock() const = 0;
  virtual machine::Clock Clock(const S& states) const = 0;
  // The last recorded error, or none.
  virtual base::Error Err() const = 0;
  virtual bool Has(const S& states) const = 0;
  virtual bool Has1(std::string_view state) const = 0;
  virtual std::string Inspect() const = 0;
  virtual std::string Inspect(const S& states) const = 0;
  virtual bool Is(const S& states) const = 0;
  virtual bool Is1(std::string_view state) const = 0;
  virtual bool IsClock(const machine::Clock& clock) const = 0;
  virtual bool IsErr() const = 0;
  virtual bool IsTime(const machine::Time& time) const = 0;
  virtual bool IsTime(const machine::Time& time, const S& states) const = 0;
  virtual uint32_t MachineTick() const = 0;
  virtual bool Not(const S& states) const = 0;
  virtual bool Not1(std::string_view state) const = 0;
  virtual uint64_t QueueTick() const = 0;
  // "(A:1 C:3)": the active states with their ticks.
  virtual std::string String() const = 0;
  // "(A:1 C:3) [B:0 D:2]": active, then inactive states.
  virtual std::string StringAll() const = 0;
  // The first active state of the lists, or empty.
  virtual std::string Switch(const std::vector<S>& lists) const = 0;
  virtual uint64_t Tick(std::string_view state) const = 0;
  virtual machine::Time Time() const = 0;
  virtual machine::Time Time(const S& states) const = 0;
  virtual bool WasClock(const machine::Clock& clock) const = 0;
  virtual bool WasTime(const machine::Time& time) const = 0;
  virtual bool WasTime(const machine::Time& time, const S& states) const = 0;

  // ---- mutations, checks and the queue ----
  virtual Result Add(const S& states, A args = {}) = 0;
  virtual Result Add1(std::string_view state, A args = {}) = 0;
  virtual Result AddErr(base::Error err, A args = {}) = 0;
  virtual Result AddErrState(std::string_view state, base::Error err, A args = {}) = 0;
  virtual Result CanAdd(const S& states, A args = {}) = 0;
  virtual Result CanAdd1(std::string_view state, A args = {}) = 0;
  virtual Result CanRemove(const S& states, A args = {}) = 0;
  virtual Result CanRemove1(std::string_view state, A args = {}) = 0;
  virtual Result EvAdd(Event* event, const S& states, A args = {}) = 0;
  virtual Result EvAdd1(Event* event, std::string_view state, A args = {}) = 0;
  virtual Result EvAddErr(Event* event, base::Error err, A args = {}) = 0;
  virtual Result EvAddErrState(Event* event, std::string_view state, base::Error err,
                               A args = {}) = 0;
  virtual Result EvRemove(Event* event, const S& states, A args = {}) = 0;
  virtual Result EvRemove1(Event* event, std::string_view state, A args = {}) = 0;
  virtual Result EvToggle(Event* event, const S& states, A args = {}) = 0;
  virtual Result EvToggle1(Event* event, std::string_view state, A args = {}) = 0;
  virtual uint16_t QueueLen() const = 0;
  virtual Result Remove(const S& states, A args = {}) = 0;
  virtual Result Remove1(std::string_view state, A args = {}) = 0;
  virtual Result Set(const S& states, A args = {}) = 0;
  virtual Result Toggle(const S& states, A args = {}) = 0;
  virtual Result Toggle1(std::string_view state, A args = {}) = 0;

  // ---- handlers ----
  virtual base::Result<std::string> BindHandlers(HandlerRecord record, BindOpts opts = {}) = 0;
  virtual base::Error DetachHandlers(const std::string& id) = 0;
  // The binding ids in binding order.
  virtual std::vector<std::string> Handlers() const = 0;
  virtual base::Result<std::string> HandlersBind(HandlerRecord record, BindOpts opts = {}) = 0;
  virtual base::Result<std::string> HandlersBindMaps(
      std::map<std::string, HandlerNegotiation> negotiations,
      std::map<std::string, HandlerFinal> finals, BindOpts opts = {}) = 0;
  virtual base::Error HandlersDetach(const std::string& id) = 0;

  // ---- waits and state contexts ----
  virtual base::Context NewStateCtx(std::string_view state, const Event* event = nullptr) = 0;
  virtual base::Signal When(const S& states,
                            const std::optional<base::Context>& ctx = std::nullopt) = 0;
  virtual base::Signal When1(std::string_view state,
                             const std::optional<base::Context>& ctx = std::nullopt) = 0;
  virtual base::Signal WhenArgs(std::string_view state, const A& args,
                                const std::optional<base::Context>& ctx = std::nullopt) = 0;
  virtual base::Signal WhenDisposed() const = 0;
  virtual base::Signal WhenErr(const std::optional<base::Context>& ctx = std::nullopt) = 0;
  virtual base::Signal WhenNextActive(std::string_view state,
                                      const std::optional<base::Context>& ctx = std::nullopt) = 0;
  virtual base::Signal WhenNot(const S& states,
                               const std::optional<base::Context>& ctx = std::nullopt) = 0;
  virtual base::Signal WhenNot1(std::string_view state,
                                const std::optional<base::Context>& ctx = std::nullopt) = 0;
  virtual base::Signal WhenQuery(ClockQuery query,
                                 const std::optional<base::Context>& ctx = std::nullopt) = 0;
  virtual base::Signal WhenQueue(Result tick) = 0;
  virtual base::Signal WhenTicks(std::string_view state, int count,
                                 const std::optional<base::Context>& ctx = std::nullopt) = 0;
  virtual base::Signal WhenTime(const S& states, const machine::Time& ticks,
                                const std::optional<base::Context>& ctx = std::nullopt) = 0;
  virtual base::Signal WhenTime1(std::string_view state, uint64_t tick,
                                 const std::optional<base::Context>& ctx = std::nullopt) = 0;

  // ---- disposal ----
  virtual void Dispose() = 0;
  virtual bool IsDisposed() const = 0;
  virtual void OnDispose(HandlerDispose fn) = 0;

  // ---- tracers, breakpoints, groups and the log ----
  virtual void AddBreakpoint(const S& added, const S& removed, bool strict) = 0;
  virtual void AddBreakpoint1(std::string_view added, std::string_view removed, bool strict) = 0;
  virtual base::Result<std::string> BindTracer(std::shared_ptr<Tracer> tracer) = 0;
  virtual base::Error DetachTracer(const std::string& id) = 0;
  virtual StateGroups Groups() const = 0;
  // An external log line: "[exter] " and the format, at level external.
  virtual void Log(std::string_view format, LogValues values) = 0;
  // The machine's semantic logger; lives as long as the machine.
  virtual machine::SemLogger& SemLogger() = 0;
  virtual base::Result<std::string> TracerBind(std::shared_ptr<Tracer> tracer) = 0;
  virtual base::Error TracerDetach(const std::string& id) = 0;
  virtual std::vector<std::shared_ptr<Tracer>> Tracers() const = 0;
};

}  // namespace morvex::machine
