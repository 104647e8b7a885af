/*
 * Turns a failure into an error state on a machine, and keeps late network errors from raising
 * Exception on one that is disconnecting. AddErr picks the state from the error's message and
 * hands decoding errors and unknown methods to the narrower helpers, which put a fixed sentinel in
 * front of the error. The tests in AddErr overlap, so their order decides the outcome.
 */
#include "morvex/pkg/rpc/errors.h"

#include <string>

#include "base/format/format.h"
#include "base/objstream/msgpack.h"
#include "base/rpc/conn.h"
#include "base/rpc/rpc.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/rpc/protocol.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A socket error as the system reported it, not wrapped by anything else.
bool IsBareNetError(const base::Error& err) {
  for (const base::Error& cause : err.Causes()) {
    if (cause.SameAs(base::ErrNetOp)) return true;
  }
  return false;
}

}  // namespace

machine::Result AddErrRpcStr(machine::Event* event, machine::Api& mach, std::string_view text) {
  return mach.EvAddErrState(event, states::SharedStates.ErrRpc,
                            base::Errorf("%w: %s", ErrRpc, text));
}

machine::Result AddErrParams(machine::Event*, machine::Api& mach, const base::Error& err) {
  return mach.AddErrState(states::SharedStates.ErrRpc,
                          base::Errorf("%w: %w", ErrInvalidParams, err));
}

machine::Result AddErrResp(machine::Event*, machine::Api& mach, const base::Error& err) {
  return mach.AddErrState(states::SharedStates.ErrRpc, base::Errorf("%w: %w", ErrInvalidResp, err));
}

machine::Result AddErrNoConn(machine::Event*, machine::Api& mach, const base::Error& err) {
  return mach.AddErrState(states::SharedStates.ErrNetwork, base::Errorf("%w: %w", ErrNoConn, err));
}

machine::Result AddErr(machine::Event* event, machine::Api& mach, std::string_view text,
                       base::Error err) {
  // The label goes behind the message, so a decoding error still begins with its prefix: "<prefix>
  // x" labelled "Add" becomes "<prefix> x: Add" and passes the test at position 0. The label is
  // part of the text searched below.
  if (!text.empty()) err = base::Errorf("%w: %s", err, text);
  const std::string& s = err.Message();
  const states::SharedStatesDef& ss = states::SharedStates;
  if (s.rfind(base::kObjStreamErrorPrefix, 0) == 0) return AddErrResp(event, mach, err);
  if (Contains(s, base::ErrRpcUnknownMethod.Message())) return AddErrRpcStr(event, mach, s);
  if (Contains(s, base::ErrRpcShutdown.Message()) ||
      Contains(s, base::ErrRpcUnexpectedEof.Message())) {
    return mach.AddErrState(ss.ErrRpc, err);
  }
  // Has to come before the socket test: a socket error that mentions a timeout would otherwise be
  // filed under ErrNetwork without ErrNetworkTimeout joined to it.
  if (Contains(s, "timeout")) {
    return mach.AddErrState(ss.ErrNetwork, base::Join({err, ErrNetworkTimeout}));
  }
  if (IsBareNetError(err)) return mach.AddErrState(ss.ErrNetwork, err);
  return mach.AddErrState(ss.Exception, err);
}

bool ExceptionHandler::ExceptionEnter(machine::Event* event) {
  machine::Api* mach = event->MachApi();
  if (mach == nullptr || mach->IsDisposed()) return true;
  const states::ClientStatesDef& ss = states::ClientStates;
  // Machines without the disconnect states can share this handler; they leave here, before Any1
  // asks about those states.
  if (!mach->Has(machine::S{ss.Disconnecting, ss.Disconnected})) return true;
  // The error travels in the package's A, or in the exception's own record.
  base::Error err;
  auto [rpc_args, rpc_found] = machine::ParseArgsCheck<A>(event->args);
  if (rpc_found) err = rpc_args->Err;
  if (!err) {
    auto [exception, found] = machine::ParseArgsCheck<machine::AException>(event->args);
    if (found) err = exception->err;
  }
  if (!base::Is(err, ErrNetwork) && !base::Is(err, base::ErrNetOp)) return true;
  // The same network error is let through while neither state is active, since then the connection
  // was not expected to break.
  if (!mach->Any1(machine::S{ss.Disconnecting, ss.Disconnected})) return true;
  mach->Log("ignoring ErrNetwork on Disconnecting/Disconnected", {});
  return false;
}

}  // namespace morvex::rpc
