#pragma once
// `DisposedHandlers`: the disposal protocol of a machine whose schema holds
// the disposed state set. Callbacks registered through RegisterDisposal run
// in registration order once Disposing is entered; then Disposed is added
// and the machine disposes itself.
//
//   struct TunnelHandlers : states::DisposedHandlers {
//     void DisposingState(machine::Event* e) {
//       CloseSocket();
//       DisposedHandlers::DisposingState(e);  // then the registered callbacks
//     }
//     LARIMO_METHODS(TunnelHandlers, LARIMO_METHOD(DisposingState),
//                    LARIMO_INHERIT(states::DisposedHandlers))
//   };
//   TunnelHandlers handlers;  // outlives its binding
//   handlers.RegisterDisposal(nullptr, *mach, [](const std::string& id, const base::Context&) {});
//   mach->Add1("Disposing");
//
// A callback that blocks holds up the ones after it; the context it gets
// (the state context of Disposing) ends when Disposing ends or the machine
// is disposed. If it ends, the remaining callbacks are skipped and Disposed
// is not added; adding Disposing again runs the whole list from the start.
#include <mutex>
#include <vector>

#include "base/record/record.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/event.h"

namespace morvex::states {

class DisposedHandlers {
 public:
  // Adds RegisterDisposal with the callback, `event` as the source.
  machine::Result RegisterDisposal(machine::Event* event, machine::Api& mach,
                                   machine::HandlerDispose callback);

  // Accepts only a non-empty HandlerDispose under kDisposedArgHandler; a
  // real (not check) mutation without one also raises Exception with
  // ErrInvalidArgs.
  bool RegisterDisposalEnter(machine::Event* event);
  // Appends the callback.
  void RegisterDisposalState(machine::Event* event);
  // Starts the task that runs the callbacks, then adds Disposed.
  void DisposingState(machine::Event* event);
  // Disposes the machine from a task of its own.
  void DisposedState(machine::Event* event);

  // The registered callbacks, in registration order.
  std::vector<machine::HandlerDispose> Handlers() const;

  LARIMO_METHODS(DisposedHandlers, LARIMO_METHOD(RegisterDisposalEnter),
                 LARIMO_METHOD(RegisterDisposalState), LARIMO_METHOD(DisposingState),
                 LARIMO_METHOD(DisposedState))

 private:
  // Appended on the handler thread, copied when disposal starts; the lock
  // keeps the copy clean of a registration that races with it.
  mutable std::mutex mu_;
  std::vector<machine::HandlerDispose> handlers_;  // guarded by mu_; only grows
};

}  // namespace morvex::states
