#pragma once
// `WsTcpTun`: one listen tunnel of the relay. A browser that can open
// WebSockets but no TCP listener asks the relay (on "/listen/<id>/<addr>")
// to listen on a local TCP address for it; each TCP client that connects
// there is piped through the browser's WebSocket, one client at a time.
// The piping runs on a machine of its own (states::WsTcpTunSchema()).
//
//   auto tun = TRY(WsTcpTun::New(ctx, socket, "repl-a", "127.0.0.1:4000", remote,
//                                "relay-web-wt-0", relay->Mach, false));
//   tun->Mach->Add1("Start");
//   tun->Mach->WhenDisposed().Wait();
//
// The tunnel ends when either copy fails (ErrClient, ErrServer), when the
// browser's socket closes (WebSocket ends) or with its context; its
// DisposingState closes the socket with status 1000.
//
// Lock order: mu_ is a leaf; nothing is called under it.
#include <memory>
#include <mutex>
#include <string>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/rpc/conn.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/states/disposed_handlers.h"

namespace base::http {
class WebSocket;
}

namespace morvex::tools::relay {

// Bytes one WebSocket message of a tunnel's copy carries at most: few
// messages for a bulk transfer, and within what browsers take.
inline constexpr size_t kTunCopyChunkBytes = 256u << 10;
// How long closing the browser's socket may wait for its answer.
inline constexpr auto kTunCloseTimeout = std::chrono::seconds(2);

class WsTcpTun : public morvex::states::DisposedHandlers,
                 public std::enable_shared_from_this<WsTcpTun> {
 public:
  // The tunnel and its idle machine `name`, a child of `parent`, ending
  // with `ctx`. With `debug`, panics in handlers are not turned into
  // Exception and the machine takes its telemetry from the environment.
  static base::Result<std::shared_ptr<WsTcpTun>> New(
      const base::Context& ctx, std::shared_ptr<base::http::WebSocket> ws, std::string remote_id,
      std::string tcp_addr, std::string remote_addr, const std::string& name,
      std::shared_ptr<machine::Api> parent, bool debug);
  ~WsTcpTun();

  std::shared_ptr<machine::Machine> Mach;
  const std::shared_ptr<base::http::WebSocket> WsConn;  // the browser's
  const std::string TcpAddr;
  const std::string RemoteAddr;  // of the browser
  const std::string RemoteId;    // the tunnel id of the path
  // The bound address of the TCP listener once listening, else "".
  std::string ListenAddr() const;

  // ---- handlers ----
  bool StartEnter(machine::Event* event);
  void StartState(machine::Event* event);
  void StartEnd(machine::Event* event);
  void TcpListenState(machine::Event* event);
  void TcpListeningState(machine::Event* event);
  void TcpAcceptedState(machine::Event* event);
  void WebSocketEnd(machine::Event* event);
  void DisposingState(machine::Event* event);
  LARIMO_METHODS(WsTcpTun, LARIMO_METHOD(StartEnter), LARIMO_METHOD(StartState),
                 LARIMO_METHOD(StartEnd), LARIMO_METHOD(TcpListenState),
                 LARIMO_METHOD(TcpListeningState), LARIMO_METHOD(TcpAcceptedState),
                 LARIMO_METHOD(WebSocketEnd), LARIMO_METHOD(DisposingState),
                 LARIMO_INHERIT(morvex::states::DisposedHandlers))

 private:
  WsTcpTun(std::shared_ptr<base::http::WebSocket> ws, std::string tcp_addr, std::string remote_addr,
           std::string remote_id);

  // The browser's socket as a byte stream, made once: its end aborts the
  // socket, so every TCP client is piped through this one.
  std::shared_ptr<base::Conn> ws_stream_;
  mutable std::mutex mu_;
  std::shared_ptr<base::Listener> tcp_ln_;  // guarded by mu_
};

}  // namespace morvex::tools::relay
