#pragma once
// What the network front-ends over machines share: the JSON records for
// mutating a machine and waiting on it, the handlers that carry them out on
// any `Api`, snapshots and the creation of machines from a schema.
//
//   MutationReq req{.add = S{"Ready"}};
//   MutationResp resp = TRY(HandlerMutation(ctx, mach.get(), req));  // resp.result
//
// The package keeps no global state: a SharedWaits belongs to its server.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/json/codec.h"
#include "base/record/record.h"
#include "base/signal/signal.h"
#include "morvex/pkg/helpers/mach_group.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"

namespace morvex::integrations {

using base::Result;

// The type of a request or response record; its JSON form is a plain string.
using Kind = std::string;

inline constexpr std::string_view kKindReqMutation = "sm_req_mutation";
inline constexpr std::string_view kKindRespMutation = "sm_resp_mutation";
inline constexpr std::string_view kKindReqWaiting = "sm_req_waiting";
inline constexpr std::string_view kKindRespWaiting = "sm_resp_waiting";
inline constexpr std::string_view kKindReqGetter = "sm_req_getter";
inline constexpr std::string_view kKindRespGetter = "sm_resp_getter";

// Arguments as they travel: each value one JSON value. Strings, integers,
// floats and booleans reach the machine as std::string, int64_t, double and
// bool; arrays and objects as their JSON text (base::RawJson).
using JsonArgs = std::map<std::string, base::RawJson>;
machine::A ArgsFromJson(const JsonArgs& args);

struct MutationReq {
  Kind kind;
  machine::S add;
  machine::S remove;
  JsonArgs args;

  LARIMO_RECORD(MutationReq, "integrations.MutationReq", LARIMO_FIELD(kind, R"(json:"kind")"),
                LARIMO_FIELD(add, R"(json:"add,omitempty")"),
                LARIMO_FIELD(remove, R"(json:"remove,omitempty")"),
                LARIMO_FIELD(args, R"(json:"args,omitempty")"))
};

struct MutationResp {
  Kind kind;
  // 0 executed, 1 canceled, else the queue tick of the queued mutation.
  uint64_t result = 0;

  LARIMO_RECORD(MutationResp, "integrations.MutationResp", LARIMO_FIELD(kind, R"(json:"kind")"),
                LARIMO_FIELD(result, R"(json:"result")"))
};

struct WaitingReq {
  Kind kind;
  machine::S states;      // to be active, or whose ticks `time` gives
  machine::S states_not;  // to be inactive
  machine::Time time;     // minimum ticks, one per entry of `states`

  LARIMO_RECORD(WaitingReq, "integrations.WaitingReq", LARIMO_FIELD(kind, R"(json:"kind")"),
                LARIMO_FIELD(states, R"(json:"states,omitempty")"),
                LARIMO_FIELD(states_not, R"(json:"states_not,omitempty")"),
                LARIMO_FIELD(time, R"(json:"time,omitempty")"))
};

struct WaitingRespUnsafe {
  Kind kind;
  std::string mach_id;
  machine::S states;
  machine::S states_not;
  machine::Time time;

  LARIMO_RECORD(WaitingRespUnsafe, "integrations.WaitingRespUnsafe",
                LARIMO_FIELD(kind, R"(json:"kind")"), LARIMO_FIELD(mach_id, R"(json:"mach_id")"),
                LARIMO_FIELD(states, R"(json:"states,omitempty")"),
                LARIMO_FIELD(states_not, R"(json:"states_not,omitempty")"),
                LARIMO_FIELD(time, R"(json:"time,omitempty")"))
};

struct WaitingResp : WaitingRespUnsafe {};

Result<std::string> EncodeWaitingResp(const WaitingResp& resp);
// Fails with "wrong response kind" unless the kind is "sm_resp_waiting";
// *target is then left unchanged.
Result<void> DecodeWaitingResp(std::string_view json, WaitingResp* target);

// The missing-states error: "missing states: ([A B]) for <id>", wrapping
// ErrStateMissing.
base::Error MissingStatesError(const machine::S& states, std::string_view mach_id);

// Adds or removes the request's states. `ctx` is not used.
Result<MutationResp> HandlerMutation(const base::Context& ctx, machine::Api* mach,
                                     const MutationReq& req);

// A wait that holds no thread: `signal` closes when the condition holds and
// `Finish` then builds the response.
struct PendingWait {
  base::Signal signal;
  std::function<WaitingResp()> finish;
};
// Checks the request and picks the machine's signal, or fails with the
// request's error.
Result<PendingWait> StartWaiting(const base::Context& ctx, std::shared_ptr<machine::Api> mach,
                                 const WaitingReq& req);

// What ends an awaited wait: the response, or the context's error.
using WaitDone = std::function<void(Result<WaitingResp>)>;
// A wait that holds no thread. `done` runs exactly once, on the thread that
// ends the wait: with the response once the condition holds, or with ctx's
// error once ctx ends (cancel ctx when the client leaves). It may run before
// this returns. A refused request returns its error and `done` never runs.
Result<void> AwaitWaiting(const base::Context& ctx, std::shared_ptr<machine::Api> mach,
                          const WaitingReq& req, WaitDone done);

// One pending wait in a SharedWaits, owned by its caller (a call's
// reactor): a few pointers, no allocation of its own.
class Waiter {
 public:
  virtual ~Waiter() = default;

  // How the wait ended: the response once the condition holds, or the
  // error of the table's context once it ends. Runs exactly once for a wait
  // that Await accepted and Leave did not take back, on the thread that ends
  // it; the waiter is out of the table by then and may be destroyed.
  virtual void WaitEnded(const Result<WaitingResp>& result) = 0;

 private:
  friend class SharedWaits;
  // The condition's list while waiting; guarded by the table's lock.
  Waiter* prev_ = nullptr;
  Waiter* next_ = nullptr;
  void* group_ = nullptr;  // the condition; null when not waiting
};

// Waits that hold no thread and share what they wait on: all waits on one
// machine for the same request (states, states_not and time) hold one
// subscription to the machine, and their answer is built once when the
// condition holds. A waiter costs the table nothing beyond its own links, so
// many clients waiting for one state cost little more than one.
//
//   SharedWaits waits(server_ctx);
//   TRY(waits.Await(mach, req, reactor));  // reactor->WaitEnded(...) later
//   if (waits.Leave(reactor)) Answer(CANCELLED);  // the client left first
//
// Lock order: the table's lock is a leaf: it is never held while a machine
// is waited on or a waiter is told.
class SharedWaits {
 public:
  // Once `ctx` ends, every pending wait ends with its error.
  explicit SharedWaits(base::Context ctx);
  // Waits still pending end with "wait ended".
  ~SharedWaits();
  SharedWaits(const SharedWaits&) = delete;
  SharedWaits& operator=(const SharedWaits&) = delete;

  // Checks the request and adds `waiter` to its condition. A refused request
  // returns its error and WaitEnded never runs; else WaitEnded runs once,
  // possibly before this returns. `waiter` must not be waiting already.
  Result<void> Await(std::shared_ptr<machine::Api> mach, const WaitingReq& req, Waiter* waiter);

  // Takes `waiter` out before its wait ends (its client left): true when it
  // was still waiting, and WaitEnded will then never run; false when the wait
  // has ended (WaitEnded has run or is running: the waiter must stay valid
  // until it returns) or has not started. The last waiter of a condition
  // leaving drops its subscription to the machine.
  bool Leave(Waiter* waiter);

  // Conditions with waiters (for tests).
  size_t Conditions() const;

  struct State;  // requests.cpp

 private:
  std::shared_ptr<State> state_;
};

// Blocks until the condition holds or `ctx` ends (then its error).
Result<WaitingResp> HandlerWaiting(const base::Context& ctx, std::shared_ptr<machine::Api> mach,
                                   const WaitingReq& req);

// The machines a front-end serves, in registration order; used from any
// thread. Its lock is a leaf: no machine is called while it is held.
class MachRegistry {
 public:
  MachRegistry() = default;
  explicit MachRegistry(helpers::MachGroup machs) : machs_(std::move(machs)) {}

  // The machine with `id`, or null.
  std::shared_ptr<machine::Api> Find(std::string_view id) const;
  // Adds `mach` unless its id is taken (then false: the caller disposes it).
  // The check and the insertion are one step, so that of two creations of
  // one new id exactly one wins.
  bool AddNew(std::shared_ptr<machine::Api> mach);
  enum class AddOutcome { kAdded, kIdTaken, kFull };
  // AddNew, refusing (kFull) while the registry holds `max` machines; the
  // count and the insertion are one step.
  AddOutcome AddNewWithin(std::shared_ptr<machine::Api> mach, size_t max);
  size_t Size() const;
  // Takes the machine with `id` out, or returns null.
  std::shared_ptr<machine::Api> Remove(std::string_view id);
  // A copy of the list.
  helpers::MachGroup All() const;

 private:
  mutable std::shared_mutex mu_;
  helpers::MachGroup machs_;  // guarded by mu_
};

machine::Serialized Serialize(machine::Api* mach);

// Whether a client may give a new machine this id: ids name files elsewhere
// (dumps, histories), so none may hold "/", "\" or "..".
bool IsSafeMachId(std::string_view id);

// A new, verified machine without handlers; `snapshot` gives its id, tags
// and (when it has names, ticks or a machine tick) its state.
Result<std::shared_ptr<machine::Machine>> NewMach(
    const base::Context& ctx, const machine::Schema& schema,
    const std::optional<machine::Serialized>& snapshot);

}  // namespace morvex::integrations
