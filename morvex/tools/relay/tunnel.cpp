#include "morvex/tools/relay/tunnel.h"

#include "base/format/format.h"
#include "base/http/websocket.h"
#include "base/task/task.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/helpers/mutations.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/rpc/websocket.h"
#include "morvex/tools/relay/states/states.h"
#include "morvex/tools/relay/types/types.h"

namespace morvex::tools::relay {

using states::WsTcpTunStates;

WsTcpTun::WsTcpTun(std::shared_ptr<base::http::WebSocket> ws, std::string tcp_addr,
                   std::string remote_addr, std::string remote_id)
    : WsConn(std::move(ws)),
      TcpAddr(std::move(tcp_addr)),
      RemoteAddr(std::move(remote_addr)),
      RemoteId(std::move(remote_id)) {}

WsTcpTun::~WsTcpTun() {
  std::shared_ptr<base::Listener> listener;
  {
    std::lock_guard lock(mu_);
    listener = std::move(tcp_ln_);
  }
  if (listener) (void)listener->Close();
}

base::Result<std::shared_ptr<WsTcpTun>> WsTcpTun::New(
    const base::Context& ctx, std::shared_ptr<base::http::WebSocket> ws, std::string remote_id,
    std::string tcp_addr, std::string remote_addr, const std::string& name,
    std::shared_ptr<machine::Api> parent, bool debug) {
  std::shared_ptr<WsTcpTun> tun(new WsTcpTun(std::move(ws), std::move(tcp_addr),
                                             std::move(remote_addr), std::move(remote_id)));
  machine::Opts opts;
  opts.dont_panic_to_exception = debug;
  const states::WsTcpTunStatesDef& ss = WsTcpTunStates();
  tun->Mach = TRY(machine::Machine::NewCommon(ctx, name, states::WsTcpTunSchema(), ss.Names(),
                                              &opts, tun.get(), std::move(parent)));
  if (debug) (void)helpers::MachDebugEnv(tun->Mach);
  tun->Mach->AddBreakpoint1(ss.Disposing, "", true);
  tun->Mach->AddBreakpoint1(ss.Disposing, "", false);
  if (tun->WsConn) {
    tun->ws_stream_ = rpc::NewWebSocketConn(tun->WsConn, "", tun->RemoteAddr, ctx);
    // The browser closing its socket ends WebSocket, and so the tunnel.
    std::weak_ptr<WsTcpTun> weak = tun;
    (void)tun->WsConn->Closed().OnClose([weak] {
      std::shared_ptr<WsTcpTun> self = weak.lock();
      if (!self) return;
      self->Mach->Go(self->Mach->Context(),
                     [self] { self->Mach->Remove1(WsTcpTunStates().WebSocket); });
    });
  }
  return tun;
}

std::string WsTcpTun::ListenAddr() const {
  std::lock_guard lock(mu_);
  return tcp_ln_ ? tcp_ln_->Addr() : "";
}

bool WsTcpTun::StartEnter(machine::Event*) { return WsConn != nullptr && !TcpAddr.empty(); }

void WsTcpTun::StartState(machine::Event*) {
  Mach->Log("WS tun for %s (%s) at %s",
            {base::Any(RemoteId), base::Any(RemoteAddr), base::Any(TcpAddr)});
}

void WsTcpTun::StartEnd(machine::Event*) {
  std::shared_ptr<base::Listener> listener;
  {
    std::lock_guard lock(mu_);
    listener = tcp_ln_;
  }
  if (listener) (void)listener->Close();
}

void WsTcpTun::TcpListenState(machine::Event* event) {
  base::Context ctx = Mach->NewStateCtx(WsTcpTunStates().Start);
  std::shared_ptr<WsTcpTun> self = shared_from_this();
  auto ev = event->Export();
  Mach->Fork(ctx, event, [self, ctx, ev] {
    base::Result<std::unique_ptr<base::Listener>> listener = base::ListenTcp(self->TcpAddr);
    if (!listener.ok()) {
      self->Mach->EvAddErr(ev.get(), listener.error());
      return;
    }
    std::shared_ptr<base::Listener> shared = std::move(*listener);
    if (ctx.Err()) {
      (void)shared->Close();
      return;
    }
    {
      std::lock_guard lock(self->mu_);
      self->tcp_ln_ = shared;
    }
    // Start may have ended between the check and the store: StartEnd then
    // found no listener to close.
    if (ctx.Err()) {
      (void)shared->Close();
      return;
    }
    self->Mach->EvAdd1(ev.get(), WsTcpTunStates().TcpListening);
  });
}

void WsTcpTun::TcpListeningState(machine::Event* event) {
  const states::WsTcpTunStatesDef& ss = WsTcpTunStates();
  base::Context ctx = Mach->NewStateCtx(ss.Start);
  std::shared_ptr<base::Listener> listener;
  {
    std::lock_guard lock(mu_);
    listener = tcp_ln_;
  }
  if (!listener) return;
  std::shared_ptr<WsTcpTun> self = shared_from_this();
  auto ev = event->Export();
  Mach->Fork(ctx, event, [self, ctx, ev, listener] {
    const states::WsTcpTunStatesDef& ss = WsTcpTunStates();
    while (!ctx.Err()) {
      base::Result<std::unique_ptr<base::Conn>> conn = listener->Accept();
      if (ctx.Err()) return;
      if (!conn.ok()) {
        if (base::Is(conn.error(), base::ErrNetClosed)) return;
        self->Mach->Log("TCP accept err (%s)", {base::Any(listener->Addr())});
        continue;
      }
      // One client at a time: the next is accepted once this one's
      // TcpAccepted has ended.
      std::shared_ptr<base::Conn> client = std::move(*conn);
      types::A args;
      args.RemoteAddr = client->RemoteAddr();
      args.Conn = client;
      // The connection goes with the arguments: to TcpAcceptedState, or
      // closed with them when the addition is refused. (A queued addition
      // may report false and still land, so its answer closes nothing.)
      client.reset();
      (void)helpers::EvAddSync(ctx, ev.get(), *self->Mach, {ss.TcpAccepted}, machine::Pass(args));
      args.Conn.reset();
      self->Mach->WhenNot1(ss.TcpAccepted, ctx).Wait();
    }
  });
}

void WsTcpTun::TcpAcceptedState(machine::Event* event) {
  const states::WsTcpTunStatesDef& ss = WsTcpTunStates();
  base::Context ctx = Mach->NewStateCtx(ss.TcpAccepted);
  auto [args, found] = machine::ParseArgsCheck<types::A>(event->args);
  std::shared_ptr<base::Conn> tcp = args->Conn;
  if (!tcp || !ws_stream_) return;
  std::shared_ptr<WsTcpTun> self = shared_from_this();
  std::string remote = args->RemoteAddr;
  Mach->Fork(ctx, event, [self, ctx, tcp, remote] {
    const states::WsTcpTunStatesDef& ss = WsTcpTunStates();
    auto report = [self, remote](std::string_view state, const base::Result<uint64_t>& copied) {
      if (copied.ok()) return;
      types::A err_args;
      err_args.RemoteAddr = remote;
      self->Mach->AddErrState(state, copied.error(), machine::Pass(err_args));
    };
    self->Mach->Go(ctx, [self, tcp, report, ss] {
      report(ss.ErrServer, base::CopyStream(*self->ws_stream_, *tcp, kTunCopyChunkBytes));
    });
    self->Mach->Go(ctx, [self, tcp, report, ss] {
      report(ss.ErrClient, base::CopyStream(*tcp, *self->ws_stream_, kTunCopyChunkBytes));
    });
    ctx.Done().Wait();
    // Ends the copy out of this client; the other ends with the socket.
    (void)tcp->Close();
  });
}

void WsTcpTun::WebSocketEnd(machine::Event* event) {
  Mach->EvAdd1(event, WsTcpTunStates().Disposing);
}

void WsTcpTun::DisposingState(machine::Event* event) {
  // The close handshake waits for the browser's answer: not on the handler
  // thread.
  std::shared_ptr<base::http::WebSocket> ws = WsConn;
  if (ws) {
    base::Go("relay-tun-close", [ws] {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), kTunCloseTimeout);
      (void)ws->Close(ctx, 1000, "");
      cancel();
    });
  }
  DisposedHandlers::DisposingState(event);
}

}  // namespace morvex::tools::relay
