#pragma once
// The error values of mRPC and the functions that turn what goes wrong on a
// connection into the error states of the mRPC machines; and the package's
// exception handler, which keeps expected network errors from raising
// Exception while a client disconnects.
//
//   AddErr(event, *client_mach, "Add", err);  // ErrRpc, ErrNetwork, ... by its text
//   if (base::Is(err, ErrNoConn)) { ... }
#include <string_view>

#include "base/errors/error.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/sem_logger.h"

namespace morvex::rpc {

inline const base::Error& ErrInvalidParams = base::Error::Sentinel("invalid params");
inline const base::Error& ErrInvalidResp = base::Error::Sentinel("invalid response");
inline const base::Error& ErrRpc = base::Error::Sentinel("rpc");
inline const base::Error& ErrNoAccess = base::Error::Sentinel("no access");
inline const base::Error& ErrNoConn = base::Error::Sentinel("not connected");
inline const base::Error& ErrDestination = base::Error::Sentinel("wrong destination");
inline const base::Error& ErrNetwork = base::Error::Sentinel("network error");
inline const base::Error& ErrNetworkTimeout = base::Error::Sentinel("network timeout");
// A listening server or mux already serves kMaxServedConnections.
inline const base::Error& ErrTooManyConns = base::Error::Sentinel("too many connections");

// ErrRpc with "rpc: <text>", on behalf of the event.
machine::Result AddErrRpcStr(machine::Event* event, machine::Api& mach, std::string_view text);
// ErrRpc with "invalid params: <err>".
machine::Result AddErrParams(machine::Event* event, machine::Api& mach, const base::Error& err);
// ErrRpc with "invalid response: <err>".
machine::Result AddErrResp(machine::Event* event, machine::Api& mach, const base::Error& err);
// ErrNetwork with "not connected: <err>".
machine::Result AddErrNoConn(machine::Event* event, machine::Api& mach, const base::Error& err);
// Classifies the error (labelled with `text` when not empty) by its text and
// adds the matching error state: a decoding error is an invalid response, an
// unknown method an rpc error, a closed or ended stream an rpc error, a
// timeout a network timeout, a bare socket error a network error, anything
// else Exception.
machine::Result AddErr(machine::Event* event, machine::Api& mach, std::string_view text,
                       base::Error err);

// Refuses Exception for a network error while the machine disconnects.
struct ExceptionHandler : machine::ExceptionHandler {
  bool ExceptionEnter(machine::Event* event);
  LARIMO_METHODS(ExceptionHandler, LARIMO_METHOD(ExceptionEnter),
                 LARIMO_INHERIT(machine::ExceptionHandler))
};

}  // namespace morvex::rpc
