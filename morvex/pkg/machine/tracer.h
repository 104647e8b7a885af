#pragma once
// `Tracer`: the observer interface of machines, told about the machine's
// start and end, queued mutations, the end of each drain, every phase of each
// transition and every handler call; `TracerNoOp`: the empty base that
// concrete tracers build on.
//
//   class Counter : public TracerNoOp {
//    public:
//     Counter() { id = "counter"; }
//     void TransitionEnd(const std::shared_ptr<Transition>& tx) override { ++count; }
//     int count = 0;
//   };
//
// The engine calls tracers synchronously on the thread of the operation that
// triggers them, on the list bound at that moment and without the tracers
// lock (TransitionInit under the active-states read lock): a tracer runs
// inside the machine's critical path and must not bind or detach tracers of
// the same machine. A handler may; the change applies from the next call.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "morvex/pkg/machine/fwd.h"
#include "morvex/pkg/machine/schema.h"

namespace morvex::machine {

// What a tracer uses of the engine's calls and of the transitions they
// carry, so the engine can leave out what nobody reads. Everything but the
// start time by default; a tracer clears what it never uses. Other machines (a network
// replica) may ignore it and make every call: a tracer must still accept
// the calls it declared it does not use.
//
//   TracerUses Uses() const override { return {.queue = false, .phases = false, .lists = false}; }
//
//   // Times transitions without the phases' calls:
//   TracerUses Uses() const override {
//     return {.queue = false, .phases = false, .lists = false, .started = true};
//   }
struct TracerUses {
  // MutationQueued and QueueEnd; without it the tracer gets neither.
  bool queue = true;
  // TransitionInit, TransitionStart, TransitionFinals, HandlerStart and
  // HandlerEnd; without it the tracer gets none of them (TransitionEnd is
  // always called).
  bool phases = true;
  // A transition's exits and enters, its activated and deactivated lists
  // and its predicted ticks (time_after before the activation). Without it
  // these may be left empty in the tracer's calls, and the engine may take
  // a transition's outcome from an earlier identical one; the mutation,
  // flags, states before, target and ticks before, and time_after once the
  // transition ended, stay as they are.
  bool lists = true;
  // Transition::started, the moment the engine made the transition (just
  // before TransitionInit), read from the steady clock. Off unless asked,
  // as a clock read costs as much as a small tracer: without it the field
  // may be left at its default.
  bool started = false;
};

class Tracer {
 public:
  virtual ~Tracer() = default;

  // Read when the tracer is bound or another tracer is bound or detached:
  // it must give the same answer each time and call nothing.
  virtual TracerUses Uses() const { return {}; }

  // After each handler call ended, timed out, panicked or was abandoned.
  virtual void HandlerEnd(const std::shared_ptr<Transition>& tx, std::string_view binding_id,
                          std::string_view method) = 0;
  // When a handler was found, before the call is handed to the handler thread.
  virtual void HandlerStart(const std::shared_ptr<Transition>& tx, std::string_view binding_id,
                            std::string_view method) = 0;
  // Never asked by the engine.
  virtual bool Inheritable() const = 0;
  virtual void MachineDispose(std::string_view mach_id) = 0;
  // At the end of construction; a context returned replaces the machine's.
  virtual std::optional<base::Context> MachineInit(Api& machine) = 0;
  virtual void MutationQueued(Api& machine, const std::shared_ptr<Mutation>& mutation) = 0;
  virtual void NewSubmachine(Api& parent, Api& machine) = 0;
  virtual void QueueEnd(Api& machine) = 0;
  virtual void SchemaChange(Api& machine, const Schema& old_schema) = 0;
  virtual std::string TracerId() const = 0;
  virtual void TransitionEnd(const std::shared_ptr<Transition>& tx) = 0;
  virtual void TransitionFinals(const std::shared_ptr<Transition>& tx) = 0;
  virtual void TransitionInit(const std::shared_ptr<Transition>& tx) = 0;
  virtual void TransitionStart(const std::shared_ptr<Transition>& tx) = 0;
  virtual void VerifyStates(Api& machine) = 0;
};

// Answers every notification with nothing. A tracer needs an id.
class TracerNoOp : public Tracer {
 public:
  std::string id;

  void HandlerEnd(const std::shared_ptr<Transition>&, std::string_view, std::string_view) override {
  }
  void HandlerStart(const std::shared_ptr<Transition>&, std::string_view,
                    std::string_view) override {}
  bool Inheritable() const override { return false; }
  void MachineDispose(std::string_view) override {}
  // No context: the machine keeps its own.
  std::optional<base::Context> MachineInit(Api&) override { return std::nullopt; }
  void MutationQueued(Api&, const std::shared_ptr<Mutation>&) override {}
  void NewSubmachine(Api&, Api&) override {}
  void QueueEnd(Api&) override {}
  void SchemaChange(Api&, const Schema&) override {}
  // `id`; throws Panic("tracer ID required") when it is empty.
  std::string TracerId() const override;
  void TransitionEnd(const std::shared_ptr<Transition>&) override {}
  void TransitionFinals(const std::shared_ptr<Transition>&) override {}
  void TransitionInit(const std::shared_ptr<Transition>&) override {}
  void TransitionStart(const std::shared_ptr<Transition>&) override {}
  void VerifyStates(Api&) override {}
};

}  // namespace morvex::machine
