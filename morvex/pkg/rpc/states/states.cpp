/*
 * Builds the groups and schemas of the RPC machines in layers: the basic set, the state-source
 * part, the shared handshake and error part, then server or client; the mux builds on the basic
 * set alone. A later entry replaces an earlier one of the same name whole, so an entry that must
 * keep inherited relations goes through StateAdd. The builders read globals that states.h
 * initializes in declaration order, so inputs must stay declared above the results that use them.
 */
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc::states::internal {

using machine::S;
using machine::Schema;
using machine::State;
using morvex::states::BasicSchema;
using morvex::states::ConnectedGroups;
using morvex::states::ConnectedSchema;

Schema MakeStateSourceSchema() {
  const StateSourceStatesDef& ss = StateSourceStates;
  return Schema{
      {ss.ErrOnClient, State{.require = S{ss.Exception}}},
      {ss.Exception, State{.multi = true}},
  };
}

SharedGroupsDef MakeSharedGroups() {
  const SharedStatesDef& ss = SharedStates;
  return machine::NewStateGroups(SharedGroupsDef{.Handshake = S{ss.Handshaking, ss.HandshakeDone}});
}

Schema MakeSharedSchema() {
  const SharedStatesDef& ss = SharedStates;
  // Both handshake states remove the whole group, which makes them exclusive; the list also holds
  // the state's own name.
  const S& handshake = SharedGroups.Handshake;
  // ErrNetwork replaces the basic entry whole: not Multi, adds nothing.
  Schema shared{
      {ss.ErrNetwork, State{.require = S{ss.Exception}}},
      {ss.ErrNetworkTimeout, State{.require = S{ss.Exception}}},
      {ss.ErrRpc, State{.require = S{ss.Exception}}},
      {ss.ErrDelivery, State{.require = S{ss.Exception}}},
      {ss.Handshaking, State{.require = S{ss.Start}, .remove = handshake}},
      {ss.HandshakeDone, State{.require = S{ss.Start}, .remove = handshake}},
  };
  // StateSourceSchema comes after the basic set, so its Exception entry is the one that stays.
  return BasicSchema.Merge(StateSourceSchema, shared);
}

ServerGroupsDef MakeServerGroups() {
  const ServerStatesDef& ss = ServerStates;
  // Passing SharedGroups fills the inherited Handshake list; the initializer sets only Rpc.
  return machine::NewStateGroups(
      ServerGroupsDef{.Rpc = S{ss.RpcStarting, ss.RpcAccepting, ss.RpcReady}}, SharedGroups);
}

Schema MakeServerSchema() {
  const ServerStatesDef& ss = ServerStates;
  const S& rpc = ServerGroups.Rpc;
  // Ready is automatic and needs RpcReady and HandshakeDone; HandshakeDone needs ClientConnected,
  // which ErrNetwork removes. StateAdd extends the shared requirement from Start to Start and
  // ClientConnected.
  Schema server{
      {ss.ErrNetwork, State{.require = S{ss.Exception}, .remove = S{ss.ClientConnected}}},
      // A successful handshake clears the error of an earlier one.
      {ss.HandshakeDone,
       machine::StateAdd(SharedSchema.Get(ss.HandshakeDone),
                         State{.require = S{ss.ClientConnected}, .remove = S{ss.Exception}})},
      {ss.Start, State{.add = S{ss.RpcStarting}}},
      {ss.Ready, State{.auto_ = true, .require = S{ss.HandshakeDone, ss.RpcReady}}},
      {ss.RpcStarting, State{.require = S{ss.Start}, .remove = rpc}},
      {ss.RpcAccepting, State{.require = S{ss.Start}, .remove = rpc}},
      {ss.RpcReady, State{.require = S{ss.Start}, .remove = rpc}},
      {ss.ClientConnected, State{.require = S{ss.RpcReady}}},
      {ss.MetricSync, State{.multi = true}},
      {ss.WebSocketTunnel, State{}},
  };
  return SharedSchema.Merge(server);
}

Schema MakeClientSchema() {
  const ClientStatesDef& ss = ClientStates;
  // ErrNetwork requires Exception but does not add it, so CallRetryFailed adds both. Start and
  // ConnRetryFailed remove each other, so giving up on the connection also ends Start.
  Schema client{
      {ss.ErrNetwork, State{.require = S{ss.Exception}, .remove = S{ss.Connecting}}},
      {ss.Start, State{.add = S{ss.Connecting}, .remove = S{ss.ConnRetryFailed}}},
      {ss.Ready, State{.auto_ = true, .require = S{ss.HandshakeDone}}},
      {ss.Connected,
       machine::StateAdd(ConnectedSchema.Get(ss.Connected),
                         State{.add = S{ss.Handshaking}, .remove = S{ss.RetryingConn}})},
      {ss.Handshaking,
       machine::StateAdd(SharedSchema.Get(ss.Handshaking), State{.require = S{ss.Connected}})},
      {ss.HandshakeDone,
       machine::StateAdd(SharedSchema.Get(ss.HandshakeDone), State{.require = S{ss.Connected}})},
      {ss.RetryingCall, State{.require = S{ss.Start}}},
      {ss.CallRetryFailed,
       State{.add = S{ss.ErrNetwork, ss.Exception}, .remove = S{ss.RetryingCall}}},
      {ss.RetryingConn, State{.require = S{ss.Start}}},
      {ss.ConnRetryFailed, State{.remove = S{ss.Start}}},
      {ss.ServerDelivering, State{.multi = true, .require = S{ss.Connected}}},
      {ss.ServerPayload, State{.multi = true, .require = S{ss.Connected}}},
      {ss.MetricSync, State{.multi = true}},
  };
  // The client's entries go last so that its Start, Ready and Connected win over earlier entries
  // of those names.
  return SharedSchema.Merge(ConnectedSchema, client);
}

ClientGroupsDef MakeClientGroups() {
  return machine::NewStateGroups(ClientGroupsDef{}, ConnectedGroups, SharedGroups);
}

Schema MakeMuxSchema() {
  const MuxStatesDef& ss = MuxStates;
  // ErrNetwork keeps its basic form here, multi and adding Exception, and Exception removes Ready.
  Schema mux{
      {ss.Exception, State{.multi = true, .remove = S{ss.Ready}}},
      {ss.Ready, State{.require = S{ss.Start}}},
      {ss.ClientConnected, State{.multi = true, .require = S{ss.Start}}},
      {ss.HasClients, State{.require = S{ss.Start}}},
      {ss.NewServerErr, State{}},
  };
  return BasicSchema.Merge(mux);
}

Schema MakeConsumerSchema() { return Schema{{ConsumerStates.ServerPayload, State{.multi = true}}}; }

}  // namespace morvex::rpc::states::internal
