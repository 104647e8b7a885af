#pragma once
// The reusable state sets that other schemas merge instead of declaring the
// same states again: basic (start, readiness, health, two error states),
// connected (the life of one connection), connection pool (the same with a
// fully-connected stage) and disposed (graceful disposal through registered
// callbacks, see disposed_handlers.h).
//
//   struct MyStatesDef : virtual machine::StatesBase, states::BasicStatesDef,
//                        states::DisposedStatesDef {
//     std::string Working;
//     LARIMO_RECORD(MyStatesDef, "app.MyStatesDef", LARIMO_EMBED(machine::StatesBase),
//                   LARIMO_FIELD(Working), LARIMO_EMBED(states::BasicStatesDef),
//                   LARIMO_EMBED(states::DisposedStatesDef))
//   };
//   Schema schema = states::BasicSchema.Merge(states::DisposedSchema, Schema{{"Working", {}}});
//
// Each set is a states-definition record whose fields hold the state names
// (every name equals its field's name), a schema, and for the connection sets
// a groups record. All of them are built once at start-up and never change.
#include <string>

#include "base/errors/error.h"
#include "base/record/record.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/states.h"

namespace morvex::states {

// Wrapped by the error of ErrConnecting (AddErrConnecting).
inline const base::Error ErrConnecting = base::Error::New("error connecting");
// Wrapped by the error raised for a mutation with unusable arguments.
inline const base::Error ErrInvalidArgs = base::Error::New("invalid arguments");

// ---- basic ----

struct BasicStatesDef : virtual machine::StatesBase {
  std::string ErrNetwork;
  std::string ErrHandlerTimeout;
  std::string Start;
  std::string Ready;
  std::string Healthcheck;
  std::string Heartbeat;

  LARIMO_RECORD(BasicStatesDef, "states.BasicStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(ErrNetwork), LARIMO_FIELD(ErrHandlerTimeout), LARIMO_FIELD(Start),
                LARIMO_FIELD(Ready), LARIMO_FIELD(Healthcheck), LARIMO_FIELD(Heartbeat))
};

// ---- connected ----

struct ConnectedStatesDef : virtual machine::StatesBase {
  std::string ErrConnecting;
  std::string Connecting;
  std::string Connected;
  std::string Disconnecting;
  std::string Disconnected;

  LARIMO_RECORD(ConnectedStatesDef, "states.ConnectedStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(ErrConnecting), LARIMO_FIELD(Connecting), LARIMO_FIELD(Connected),
                LARIMO_FIELD(Disconnecting), LARIMO_FIELD(Disconnected))
};

struct ConnectedGroupsDef {
  // Connecting, Connected, Disconnecting, Disconnected: at most one is active.
  machine::S Connected;

  LARIMO_RECORD(ConnectedGroupsDef, "states.ConnectedGroupsDef", LARIMO_FIELD(Connected))
};

// ---- connection pool ----

// The base comes last, so Exception is the last of its names.
struct ConnPoolStatesDef : virtual machine::StatesBase {
  std::string ErrConnecting;
  std::string Connecting;
  std::string Connected;
  std::string ConnectedFully;
  std::string Disconnecting;
  std::string Disconnected;

  LARIMO_RECORD(ConnPoolStatesDef, "states.ConnPoolStatesDef", LARIMO_FIELD(ErrConnecting),
                LARIMO_FIELD(Connecting), LARIMO_FIELD(Connected), LARIMO_FIELD(ConnectedFully),
                LARIMO_FIELD(Disconnecting), LARIMO_FIELD(Disconnected),
                LARIMO_EMBED(machine::StatesBase))
};

struct ConnPoolGroupsDef {
  machine::S Connected;  // Connected, Disconnected

  LARIMO_RECORD(ConnPoolGroupsDef, "states.ConnPoolGroupsDef", LARIMO_FIELD(Connected))
};

// ---- disposed ----

struct DisposedStatesDef : virtual machine::StatesBase {
  // Multi; its argument kDisposedArgHandler carries one callback.
  std::string RegisterDisposal;
  std::string Disposing;
  std::string Disposed;

  LARIMO_RECORD(DisposedStatesDef, "states.DisposedStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(RegisterDisposal), LARIMO_FIELD(Disposing), LARIMO_FIELD(Disposed))
};

struct DisposedGroupsDef {
  LARIMO_RECORD(DisposedGroupsDef, "states.DisposedGroupsDef")
};

// The plain argument key of RegisterDisposal: a machine::HandlerDispose.
inline constexpr std::string_view kDisposedArgHandler = "DisposedArgHandler";

namespace internal {
machine::Schema MakeBasicSchema();
ConnectedGroupsDef MakeConnectedGroups();
machine::Schema MakeConnectedSchema();
machine::Schema MakeConnPoolSchema();
ConnPoolGroupsDef MakeConnPoolGroups();
machine::Schema MakeDisposedSchema();
}  // namespace internal

// Built once at start-up, in this order (later ones read earlier ones).
// Never destroyed: threads still running at exit read them.
inline const BasicStatesDef& BasicStates =
    *new BasicStatesDef(machine::NewStates(BasicStatesDef{}));
inline const machine::Schema& BasicSchema = *new machine::Schema(internal::MakeBasicSchema());
inline const ConnectedStatesDef& ConnectedStates =
    *new ConnectedStatesDef(machine::NewStates(ConnectedStatesDef{}));
inline const ConnectedGroupsDef& ConnectedGroups =
    *new ConnectedGroupsDef(internal::MakeConnectedGroups());
inline const machine::Schema& ConnectedSchema =
    *new machine::Schema(internal::MakeConnectedSchema());
inline const ConnPoolStatesDef& ConnPoolStates =
    *new ConnPoolStatesDef(machine::NewStates(ConnPoolStatesDef{}));
inline const machine::Schema& ConnPoolSchema = *new machine::Schema(internal::MakeConnPoolSchema());
inline const ConnPoolGroupsDef& ConnPoolGroups =
    *new ConnPoolGroupsDef(internal::MakeConnPoolGroups());
inline const DisposedStatesDef& DisposedStates =
    *new DisposedStatesDef(machine::NewStates(DisposedStatesDef{}));
inline const DisposedGroupsDef& DisposedGroups = *new DisposedGroupsDef(DisposedGroupsDef{});
inline const machine::Schema& DisposedSchema = *new machine::Schema(internal::MakeDisposedSchema());

}  // namespace morvex::states
