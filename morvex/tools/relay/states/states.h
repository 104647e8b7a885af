#pragma once
// The relay's states: `RelayStatesDef` (its own, then the basic, disposal
// and telemetry receiver sets) and the schema `RelaySchema()`; the states of
// one listen tunnel, `WsTcpTunStatesDef` and `WsTcpTunSchema()`.
//
//   auto relay = TRY(Relay::New(ctx, args));
//   relay->Mach->When1(states::RelayStates().HttpReady).Wait();
#include <string>

#include "base/record/record.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/states/state_sets.h"
#include "morvex/tools/debugger/server/types.h"

namespace morvex::tools::relay::states {

struct RelayStatesDef : virtual machine::StatesBase,
                        morvex::states::BasicStatesDef,
                        morvex::states::DisposedStatesDef,
                        debugger::server::ServerStatesDef {
  std::string HttpStarting;
  std::string HttpReady;
  std::string WsTunListenConn;
  std::string WsTunListenDisconn;
  std::string WsDialConn;
  std::string WsDialDisconn;

  LARIMO_RECORD(RelayStatesDef, "relay.RelayStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(HttpStarting), LARIMO_FIELD(HttpReady), LARIMO_FIELD(WsTunListenConn),
                LARIMO_FIELD(WsTunListenDisconn), LARIMO_FIELD(WsDialConn),
                LARIMO_FIELD(WsDialDisconn), LARIMO_EMBED(morvex::states::BasicStatesDef),
                LARIMO_EMBED(morvex::states::DisposedStatesDef),
                LARIMO_EMBED(debugger::server::ServerStatesDef))
};

const RelayStatesDef& RelayStates();
const machine::Schema& RelaySchema();

// A listen tunnel (tunnel.h): the browser's WebSocket, a TCP listener, and
// one TCP client at a time piped through the socket. Start and Ready
// replace the basic set's.
struct WsTcpTunStatesDef : virtual machine::StatesBase,
                           morvex::states::BasicStatesDef,
                           morvex::states::DisposedStatesDef {
  std::string ErrClient;  // the copy from the WebSocket to TCP failed
  std::string ErrServer;  // the copy from TCP to the WebSocket failed
  std::string WebSocket;  // the browser's socket is open
  std::string TcpListen;
  std::string TcpListening;
  std::string TcpAccepted;  // a TCP client is connected

  LARIMO_RECORD(WsTcpTunStatesDef, "relay.WsTcpTunStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(ErrClient), LARIMO_FIELD(ErrServer), LARIMO_FIELD(WebSocket),
                LARIMO_FIELD(TcpListen), LARIMO_FIELD(TcpListening), LARIMO_FIELD(TcpAccepted),
                LARIMO_EMBED(morvex::states::BasicStatesDef),
                LARIMO_EMBED(morvex::states::DisposedStatesDef))
};

const WsTcpTunStatesDef& WsTcpTunStates();
const machine::Schema& WsTcpTunSchema();

}  // namespace morvex::tools::relay::states
