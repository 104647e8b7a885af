#pragma once
// The state names, groups and schemas of the mRPC machines: the server, the
// client, the mux, the part client and server share, the state-source part
// that a served machine with handlers implements, and the consumer that a
// client hands server payloads to. The machines refer to their states only
// through these records' fields.
//
//   auto mach = TRY(machine::Machine::NewCommon(ctx, "rs-rpc", ServerSchema,
//                                                 ServerStates.Names()));
//   mach->Add1(ServerStates.Start);
//
// Every value is built once at start-up, after the library's shared sets
// (morvex/pkg/states), and only read afterwards, from any thread.
#include <string>

#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::rpc::states {

using BasicStatesDef = morvex::states::BasicStatesDef;
using ConnectedStatesDef = morvex::states::ConnectedStatesDef;
using ConnectedGroupsDef = morvex::states::ConnectedGroupsDef;

// The state a served machine with handlers must have.
struct StateSourceStatesDef : virtual machine::StatesBase {
  std::string ErrOnClient;

  LARIMO_RECORD(StateSourceStatesDef, "rpcstates.StateSourceStatesDef",
                LARIMO_EMBED(machine::StatesBase), LARIMO_FIELD(ErrOnClient))
};

struct SharedStatesDef : virtual machine::StatesBase, BasicStatesDef, StateSourceStatesDef {
  std::string ErrNetworkTimeout;
  std::string ErrRpc;
  std::string ErrDelivery;
  std::string HandshakeDone;
  std::string Handshaking;

  LARIMO_RECORD(SharedStatesDef, "rpcstates.SharedStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(ErrNetworkTimeout), LARIMO_FIELD(ErrRpc), LARIMO_FIELD(ErrDelivery),
                LARIMO_FIELD(HandshakeDone), LARIMO_FIELD(Handshaking),
                LARIMO_EMBED(BasicStatesDef), LARIMO_EMBED(StateSourceStatesDef))
};

struct SharedGroupsDef {
  machine::S Handshake;  // Handshaking, HandshakeDone

  LARIMO_RECORD(SharedGroupsDef, "rpcstates.SharedGroupsDef", LARIMO_FIELD(Handshake))
};

// `Ready` and `HandshakeDone` repeat names of the embedded sets; they are the
// same states.
struct ServerStatesDef : virtual machine::StatesBase, SharedStatesDef {
  std::string Ready;
  std::string RpcStarting;
  std::string RpcAccepting;
  std::string RpcReady;
  std::string ClientConnected;
  std::string HandshakeDone;
  std::string MetricSync;
  std::string WebSocketTunnel;

  LARIMO_RECORD(ServerStatesDef, "rpcstates.ServerStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(Ready), LARIMO_FIELD(RpcStarting), LARIMO_FIELD(RpcAccepting),
                LARIMO_FIELD(RpcReady), LARIMO_FIELD(ClientConnected), LARIMO_FIELD(HandshakeDone),
                LARIMO_FIELD(MetricSync), LARIMO_FIELD(WebSocketTunnel),
                LARIMO_EMBED(SharedStatesDef))
};

struct ServerGroupsDef : SharedGroupsDef {
  machine::S Rpc;  // RpcStarting, RpcAccepting, RpcReady

  LARIMO_RECORD(ServerGroupsDef, "rpcstates.ServerGroupsDef", LARIMO_EMBED(SharedGroupsDef),
                LARIMO_FIELD(Rpc))
};

struct ClientStatesDef : virtual machine::StatesBase, SharedStatesDef, ConnectedStatesDef {
  std::string RetryingCall;
  std::string CallRetryFailed;
  std::string RetryingConn;
  std::string ConnRetryFailed;
  std::string Ready;
  std::string HandshakeDone;
  std::string ServerDelivering;
  std::string ServerPayload;
  std::string MetricSync;

  LARIMO_RECORD(ClientStatesDef, "rpcstates.ClientStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(RetryingCall), LARIMO_FIELD(CallRetryFailed),
                LARIMO_FIELD(RetryingConn), LARIMO_FIELD(ConnRetryFailed), LARIMO_FIELD(Ready),
                LARIMO_FIELD(HandshakeDone), LARIMO_FIELD(ServerDelivering),
                LARIMO_FIELD(ServerPayload), LARIMO_FIELD(MetricSync),
                LARIMO_EMBED(SharedStatesDef), LARIMO_EMBED(ConnectedStatesDef))
};

struct ClientGroupsDef : SharedGroupsDef, ConnectedGroupsDef {
  LARIMO_RECORD(ClientGroupsDef, "rpcstates.ClientGroupsDef", LARIMO_EMBED(SharedGroupsDef),
                LARIMO_EMBED(ConnectedGroupsDef))
};

struct MuxStatesDef : virtual machine::StatesBase, BasicStatesDef {
  std::string Ready;
  std::string ClientConnected;
  std::string HasClients;
  std::string NewServerErr;

  LARIMO_RECORD(MuxStatesDef, "rpcstates.MuxStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(Ready), LARIMO_FIELD(ClientConnected), LARIMO_FIELD(HasClients),
                LARIMO_FIELD(NewServerErr), LARIMO_EMBED(BasicStatesDef))
};

struct MuxGroupsDef {
  LARIMO_RECORD(MuxGroupsDef, "rpcstates.MuxGroupsDef")
};

// The states a client's payload consumer must have. `Exception` is declared
// again here on purpose: it is one of the two required names.
struct ConsumerStatesDef : virtual machine::StatesBase {
  std::string ServerPayload;

  LARIMO_RECORD(ConsumerStatesDef, "rpcstates.ConsumerStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(ServerPayload))
};

namespace internal {
machine::Schema MakeStateSourceSchema();
SharedGroupsDef MakeSharedGroups();
machine::Schema MakeSharedSchema();
ServerGroupsDef MakeServerGroups();
machine::Schema MakeServerSchema();
machine::Schema MakeClientSchema();
ClientGroupsDef MakeClientGroups();
machine::Schema MakeMuxSchema();
machine::Schema MakeConsumerSchema();
}  // namespace internal

// Built once at start-up, in this order (later ones read earlier ones).
// Never destroyed: threads still running at exit read them. Name them
// directly, not through a file's namespace-scope reference to one: clang
// does not order such a reference's initialization after theirs, and folds
// it to null at -O1 and above.
inline const SharedStatesDef& SharedStates =
    *new SharedStatesDef(machine::NewStates(SharedStatesDef{}));
inline const SharedGroupsDef& SharedGroups = *new SharedGroupsDef(internal::MakeSharedGroups());
inline const StateSourceStatesDef& StateSourceStates =
    *new StateSourceStatesDef(machine::NewStates(StateSourceStatesDef{}));
inline const machine::Schema& StateSourceSchema =
    *new machine::Schema(internal::MakeStateSourceSchema());
inline const machine::Schema& SharedSchema = *new machine::Schema(internal::MakeSharedSchema());
inline const ServerStatesDef& ServerStates =
    *new ServerStatesDef(machine::NewStates(ServerStatesDef{}));
inline const ServerGroupsDef& ServerGroups = *new ServerGroupsDef(internal::MakeServerGroups());
inline const machine::Schema& ServerSchema = *new machine::Schema(internal::MakeServerSchema());
inline const ClientStatesDef& ClientStates =
    *new ClientStatesDef(machine::NewStates(ClientStatesDef{}));
inline const machine::Schema& ClientSchema = *new machine::Schema(internal::MakeClientSchema());
inline const ClientGroupsDef& ClientGroups = *new ClientGroupsDef(internal::MakeClientGroups());
inline const MuxStatesDef& MuxStates = *new MuxStatesDef(machine::NewStates(MuxStatesDef{}));
inline const machine::Schema& MuxSchema = *new machine::Schema(internal::MakeMuxSchema());
inline const MuxGroupsDef& MuxGroups = *new MuxGroupsDef(MuxGroupsDef{});
inline const ConsumerStatesDef& ConsumerStates =
    *new ConsumerStatesDef(machine::NewStates(ConsumerStatesDef{}));
inline const machine::Schema& ConsumerSchema = *new machine::Schema(internal::MakeConsumerSchema());

}  // namespace morvex::rpc::states
