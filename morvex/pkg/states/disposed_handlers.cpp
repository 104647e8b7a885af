/*
 * Carries a machine from registered callbacks to its own disposal. A registration travels as a
 * mutation: the callback is packed into the arguments, checked by the Enter handler and stored by
 * the State handler. Entering Disposing copies the list and runs it on a background task, which
 * then adds Disposed; that state's handler starts a second task that disposes the machine. The
 * list is shared between threads under one mutex, while both tasks hold the machine strongly until
 * they finish.
 */
#include "morvex/pkg/states/disposed_handlers.h"

#include <memory>

#include "base/task/task.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::states {
namespace {

// The callback under kDisposedArgHandler, or an empty one.
machine::HandlerDispose ArgHandler(const machine::A& args) {
  auto found = args.find(kDisposedArgHandler);
  if (found == args.end()) return nullptr;
  const machine::HandlerDispose* callback = found->second.Get<machine::HandlerDispose>();
  // A missing key, a null from Get and a stored but empty callback all come out as an empty one,
  // so callers need a single test.
  return callback == nullptr ? nullptr : *callback;
}

// The event's machine, kept alive for a task that outlives the handler.
std::shared_ptr<machine::Machine> OwnMachine(const machine::Event* event) {
  machine::Machine* mach = event == nullptr ? nullptr : event->Machine();
  if (mach == nullptr) return nullptr;
  // Needs a machine already owned by a shared_ptr.
  return mach->shared_from_this();
}

}  // namespace

machine::Result DisposedHandlers::RegisterDisposal(machine::Event* event, machine::Api& mach,
                                                   machine::HandlerDispose callback) {
  // An empty callback is not stopped here; RegisterDisposalEnter refuses it.
  return mach.EvAdd1(
      event, DisposedStates.RegisterDisposal,
      machine::A{{std::string(kDisposedArgHandler), base::Any(std::move(callback))}});
}

bool DisposedHandlers::RegisterDisposalEnter(machine::Event* event) {
  if (ArgHandler(event->args)) return true;
  // The event's flag, or its mutation's when the event was made without it.
  std::shared_ptr<machine::Mutation> mutation = event->Mutation();
  bool is_check = event->is_check || (mutation != nullptr && mutation->is_check);
  if (!is_check && event->MachApi() != nullptr) {
    event->MachApi()->AddErr(base::Errorf("%w: DisposedArgHandler invalid", ErrInvalidArgs));
  }
  return false;
}

void DisposedHandlers::RegisterDisposalState(machine::Event* event) {
  machine::HandlerDispose callback = ArgHandler(event->args);
  if (!callback) return;
  std::lock_guard lock(mu_);
  handlers_.push_back(std::move(callback));
}

void DisposedHandlers::DisposingState(machine::Event* event) {
  std::shared_ptr<machine::Machine> mach = OwnMachine(event);
  if (!mach) return;
  base::Context ctx = mach->NewStateCtx(DisposedStates.Disposing);
  // The task runs on after this handler returns, so it keeps an exported event instead of the raw
  // pointer.
  std::shared_ptr<machine::Event> source = event->Export();
  // Registrations after this point are not run by this task.
  std::vector<machine::HandlerDispose> callbacks = Handlers();
  base::Go("disposing", [mach, ctx, source, callbacks = std::move(callbacks)] {
    const std::string id = mach->Id();
    for (const machine::HandlerDispose& callback : callbacks) {
      if (ctx.Err()) return;  // Disposing ended: no Disposed either
      callback(id, ctx);
    }
    mach->EvAdd1(source.get(), DisposedStates.Disposed);
  });
}

void DisposedHandlers::DisposedState(machine::Event* event) {
  std::shared_ptr<machine::Machine> mach = OwnMachine(event);
  if (!mach) return;
  base::Go("disposed", [mach] { mach->Dispose(); });
}

std::vector<machine::HandlerDispose> DisposedHandlers::Handlers() const {
  std::lock_guard lock(mu_);
  // The copy is made under the lock and the callbacks run from it with mu_ free, so a slow one
  // doesn't block a registration.
  return handlers_;
}

}  // namespace morvex::states
