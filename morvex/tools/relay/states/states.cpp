/*
 * Names the states of the relay and of a listen tunnel and sets the rules between them: what each
 * needs, adds and removes. The name records and schemas are built once, on the first call, and
 * returned by reference; a schema takes its names from its record, so the record is built first.
 */
#include "morvex/tools/relay/states/states.h"

namespace morvex::tools::relay::states {

const RelayStatesDef& RelayStates() {
  static const RelayStatesDef states = machine::NewStates(RelayStatesDef{});
  return states;
}

const machine::Schema& RelaySchema() {
  static const machine::Schema schema = [] {
    const RelayStatesDef& ss = RelayStates();
    // HttpStarting and HttpReady remove each other, so a relay is in one of them at most, and both
    // need Start.
    machine::Schema own{
        {ss.HttpStarting, {.require = machine::S{ss.Start}, .remove = machine::S{ss.HttpReady}}},
        {ss.HttpReady, {.require = machine::S{ss.Start}, .remove = machine::S{ss.HttpStarting}}},
        {ss.WsTunListenConn, {.multi = true, .require = machine::S{ss.HttpReady}}},
        {ss.WsTunListenDisconn, {.multi = true, .require = machine::S{ss.HttpReady}}},
        {ss.WsDialConn, {.multi = true, .require = machine::S{ss.HttpReady}}},
        {ss.WsDialDisconn, {.multi = true, .require = machine::S{ss.HttpReady}}}};
    return morvex::states::BasicSchema.Merge(morvex::states::DisposedSchema,
                                             debugger::server::ServerSchema(), own);
  }();
  return schema;
}

const WsTcpTunStatesDef& WsTcpTunStates() {
  static const WsTcpTunStatesDef states = machine::NewStates(WsTcpTunStatesDef{});
  return states;
}

const machine::Schema& WsTcpTunSchema() {
  static const machine::Schema schema = [] {
    const WsTcpTunStatesDef& ss = WsTcpTunStates();
    using machine::S;
    // Start brings up WebSocket and TcpListen; TcpListening then takes the place of TcpListen, and
    // TcpAccepted adds Ready. ErrClient and ErrServer need Exception and add Disposing, so a
    // failed copy ends the tunnel.
    machine::Schema own{
        {ss.ErrClient, {.require = S{ss.Exception}, .add = S{ss.Disposing}}},
        {ss.ErrServer, {.require = S{ss.Exception}, .add = S{ss.Disposing}}},
        {ss.WebSocket, {}},
        {ss.TcpListen, {.require = S{ss.WebSocket}, .remove = S{ss.TcpListening}}},
        {ss.TcpListening, {.require = S{ss.Start, ss.WebSocket}, .remove = S{ss.TcpListen}}},
        {ss.TcpAccepted, {.require = S{ss.TcpListening}, .add = S{ss.Ready}}},
        {ss.Start, {.add = S{ss.TcpListen, ss.WebSocket}}},
        {ss.Ready, {.require = S{ss.TcpAccepted}}}};
    return morvex::states::BasicSchema.Merge(morvex::states::DisposedSchema, own);
  }();
  return schema;
}

}  // namespace morvex::tools::relay::states
