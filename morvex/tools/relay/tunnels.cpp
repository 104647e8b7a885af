// The relay's tunnel routes: "/listen/<id>/<addr>" (a WsTcpTun listening on
// the address for the browser) and "/dial/<id>/<addr>" (a TCP connection
// to the address piped through the browser's WebSocket), and the matchers
// through which the relay's creator turns a tunnel into mRPC.
#include <fnmatch.h>
#include <re2/re2.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/host_port.h"
#include "base/http/websocket.h"
#include "base/task/task.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/rpc/addr_file.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/rpc/websocket.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"
#include "morvex/tools/relay/tunnel.h"

namespace morvex::tools::relay {

namespace fs = std::filesystem;
using base::http::Request;
using base::http::Responder;
using base::http::Response;

TunnelPath SplitTunnelPath(std::string_view rest) {
  size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return {.id = "", .addr = std::string(rest)};
  return {.id = std::string(rest.substr(0, slash)), .addr = std::string(rest.substr(slash + 1))};
}

bool TunnelTargetAllowed(std::string_view addr, const std::vector<std::string>& hosts) {
  base::Result<std::pair<std::string, uint16_t>> split = base::http::SplitHostPort(addr);
  if (!split.ok()) return false;
  // SplitHostPort reads an empty host as every interface; for a tunnel it
  // is loopback (ListenTcp and DialTcp take it so).
  std::string host = addr.starts_with(':') ? "127.0.0.1" : split->first;
  if (base::http::IsLoopbackHost(host)) return true;
  for (const std::string& pattern : hosts) {
    if (fnmatch(pattern.c_str(), host.c_str(), FNM_CASEFOLD) == 0) return true;
  }
  return false;
}

namespace tunnels_detail {

// Arguments naming a tunnel, for its error states.
machine::A TunnelArgs(const std::string& id, const std::string& addr) {
  types::A args;
  args.Id = id;
  args.Addr = addr;
  return machine::Pass(args);
}

// Runs the cancel function of a context when the handler returns.
struct CancelAtEnd {
  base::CancelFunc fn;
  ~CancelAtEnd() { fn(); }
};

// How one side of a dial ended.
struct CopyEnd {
  base::Signal done;
  base::Error err;  // written before done closes
};

// Closes the browser's socket with `code`, waiting a little for its answer.
void CloseSocket(base::http::WebSocket& ws, int code, std::string_view reason) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kTunCloseTimeout);
  (void)ws.Close(ctx, code, reason);
  cancel();
}

}  // namespace tunnels_detail

// The texts of the two kinds of tunnel request.
struct TunnelKind {
  std::string_view prefix;        // of the path
  std::string_view opened;        // log line of the request: id, address
  std::string_view rejected;      // log line of a refused id
  std::string_view unauthorized;  // its answer
  std::string_view refused;       // log line of a refused address
  bool args_with_id;              // ErrNetwork names the id too
};
inline constexpr TunnelKind kListenKind{"/listen/",
                                        "WS TCP tunnel for %s at %s",
                                        "WS TCP tunnel rejected: ID %s not allowed",
                                        "Unauthorized Machine ID",
                                        "WS TCP tunnel rejected: address %s not allowed",
                                        true};
inline constexpr TunnelKind kDialKind{"/dial/",
                                      "WS TCP dial from %s to %s",
                                      "WS TCP dial rejected: ID %s not allowed",
                                      "Unauthorized ID",
                                      "WS TCP dial rejected: address %s not allowed",
                                      false};

std::optional<TunnelRequest> Relay::TunnelOpen(const TunnelKind& kind, machine::Event* event,
                                               Request& request, Responder& responder) {
  const states::RelayStatesDef& ss = states::RelayStates();
  // The path.
  std::string_view raw = request.RawPath();
  base::Result<std::string> rest = base::Errorf("no prefix");
  if (raw.starts_with(kind.prefix))
    rest = base::http::PercentDecode(raw.substr(kind.prefix.size()));
  if (!rest.ok()) {
    (void)Mach->EvAddErrState(event, ss.ErrNetwork,
                              base::Errorf("invalid %s path: %s", kind.prefix, raw));
    responder.Send(Response::Status(400));
    return std::nullopt;
  }
  TunnelPath path = SplitTunnelPath(*rest);
  Mach->Log(kind.opened, {base::Any(path.id), base::Any(path.addr)});
  // The id and the target.
  if (!IdAllowed(path.id)) {
    Mach->Log(kind.rejected, {base::Any(path.id)});
    responder.Send(Response::Text(401, std::string(kind.unauthorized)));
    return std::nullopt;
  }
  if (kind.prefix == kListenKind.prefix && !MatcherAdmits(path.id, request)) {
    Mach->Log(
        "WS TCP tunnel rejected: %s not admitted for %s",
        {base::Any(std::string(request.headers.Get("Origin").value_or(""))), base::Any(path.id)});
    responder.Send(Response::Text(403, "Forbidden origin\n"));
    return std::nullopt;
  }
  std::vector<std::string> hosts = Args.Wasm ? Args.Wasm->TunnelHosts : std::vector<std::string>{};
  if (!TunnelTargetAllowed(path.addr, hosts)) {
    Mach->Log(kind.refused, {base::Any(path.addr)});
    responder.Send(Response::Text(403, "Forbidden address"));
    return std::nullopt;
  }
  // The WebSocket.
  base::Result<std::shared_ptr<base::http::WebSocket>> accepted = TunnelAccept(request, responder);
  if (!accepted.ok()) {
    types::A args;
    if (kind.args_with_id) args.Id = path.id;
    args.Addr = path.addr;
    (void)Mach->EvAddErrState(event, ss.ErrNetwork, accepted.error(), machine::Pass(args));
    return std::nullopt;
  }
  return TunnelRequest{.id = std::move(path.id), .addr = std::move(path.addr), .ws = *accepted};
}

base::Result<std::shared_ptr<base::http::WebSocket>> Relay::TunnelAccept(const Request& request,
                                                                         Responder& responder) {
  if (!request.IsWebSocketUpgrade()) {
    Response answer = Response::Text(426, "WebSocket upgrade required\n");
    answer.headers.Set("Upgrade", "websocket");
    responder.Send(std::move(answer));
    return base::Errorf("no websocket upgrade");
  }
  const std::vector<std::string>& origins = Args.AllowedWebsocketOrigins;
  bool origin_ok =
      !origins.empty()
          ? base::http::OriginInList(request, origins)
          : base::http::OriginAllowed(
                request, base::http::OriginPolicy{.extension_origins =
                                                      Args.Wasm ? Args.Wasm->ExtensionOrigins
                                                                : std::vector<std::string>{}});
  if (!origin_ok) {
    responder.Send(Response::Text(403, "Forbidden origin\n"));
    return base::Errorf("websocket origin %q not allowed",
                        std::string(request.headers.Get("Origin").value_or("")));
  }
  base::http::WebSocketOptions options;
  options.max_message_bytes = kTunMaxMessageBytes;
  // A browser that sent its key as a subprotocol aborts unless one is
  // answered.
  if (rpc::WebSocketKeyOffered(request)) options.subprotocol = "X-API-Key";
  base::http::WebSocket socket = TRY(responder.AcceptWebSocket(std::move(options)));
  return std::make_shared<base::http::WebSocket>(std::move(socket));
}

void Relay::HandleWsTcpListen(machine::Event* event, Request& request, Responder responder) {
  const states::RelayStatesDef& ss = states::RelayStates();
  // Ends with the relay's machine or the request; cancelled on return.
  base::CancellableContext merged = base::Merge(Mach->Context(), request.context);
  tunnels_detail::CancelAtEnd cancel_at_end{merged.cancel};
  const base::Context ctx = merged.ctx;
  Mach->EvAdd1(event, ss.WsTunListenConn);
  std::optional<TunnelRequest> opened = TunnelOpen(kListenKind, event, request, responder);
  if (!opened) return;
  const std::string& id = opened->id;
  const std::string& addr = opened->addr;
  std::shared_ptr<base::http::WebSocket> ws = opened->ws;
  if (TunnelMatchersTake(ctx, event, id, ws, request)) return;

  // The tunnel machine, made inside the relay's queue.
  std::shared_ptr<WsTcpTun> tun;
  bool ran = Mach->Eval(
      "listen_init",
      [&] {
        if (auto old = ws_tcp_tuns_.find(addr);
            old != ws_tcp_tuns_.end() && old->second && !addr.ends_with(":0")) {
          Mach->Log("disposing existing WS TCP tunnel for %s at %s",
                    {base::Any(id), base::Any(addr)});
          helpers::Dispose(*old->second->Mach);
          std::this_thread::sleep_for(kTunReplaceWait);
        }
        std::string name = Mach->Id() + "-wt-" + std::to_string(c_ws_tcp_tuns_++);
        base::Result<std::shared_ptr<WsTcpTun>> made =
            WsTcpTun::New(ctx, ws, id, addr, request.remote_address, name, Mach, Args.Debug);
        if (!made.ok()) {
          (void)Mach->AddErr(
              base::Errorf("failed to create tun mach %s: %s", name, made.error().Message()));
          return;
        }
        tun = *made;
        ws_tcp_tuns_[addr] = tun;
      },
      ctx);
  if (!ran || !tun) {
    tunnels_detail::CloseSocket(*ws, 1011, "tun creation failed");
    return;
  }

  // The REPL finds a "repl-" tunnel through its address file.
  std::string addr_file;
  if (Args.Wasm && !Args.Wasm->ReplAddrDir.empty() && id.starts_with("repl-")) {
    addr_file = WriteTunnelAddrFile(id, addr);
  }

  tun->Mach->EvAdd1(event, states::WsTcpTunStates().Start);
  tun->Mach->WhenDisposed().Wait();

  bool ended = Mach->Eval(
      "listen_end",
      [&] {
        helpers::Dispose(*tun->Mach);
        // Forgotten, unless a later tunnel at the address took its place:
        // the map holds only tunnels that still run, not one for every
        // address ever listened on.
        if (auto it = ws_tcp_tuns_.find(addr); it != ws_tcp_tuns_.end() && it->second == tun) {
          ws_tcp_tuns_.erase(it);
        }
        Mach->EvAdd1(event, ss.WsTunListenDisconn);
      },
      std::nullopt);
  if (!ended) helpers::Dispose(*tun->Mach);
  // The file goes with the tunnel, also when the relay is ending.
  if (!addr_file.empty()) {
    std::error_code ec;
    fs::remove(addr_file, ec);
  }
}

std::string Relay::WriteTunnelAddrFile(const std::string& id, const std::string& addr) {
  const std::string& dir = Args.Wasm->ReplAddrDir;
  std::string name = id + ".addr";
  Mach->Log("REPL detected, creating %s", {base::Any(name)});
  if (!rpc::IdNamesFile(id)) {
    (void)Mach->AddErr(
        base::Errorf("failed to write REPL addr file %s: %s", name, "the id cannot name a file"));
    return "";
  }
  // Private: the file tells other local users where the tunnel listens.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) {
    (void)Mach->AddErr(base::Errorf("failed to create %s: %s", dir, ec.message()));
    return "";
  }
  std::string path = (fs::path(dir) / name).string();
  if (base::Error err = rpc::WriteAddrFile(path, {.addr = addr})) {
    (void)Mach->AddErr(base::Errorf("failed to write REPL addr file %s: %s", name, err.Message()));
    return "";
  }
  return path;
}

bool Relay::MatcherAdmits(const std::string& id, const Request& request) const {
  if (!Args.Wasm) return true;
  for (const types::TunnelMatcher& matcher : Args.Wasm->TunnelMatchers) {
    if (!matcher.OnlyOrigins || !RE2::PartialMatch(id, RE2(matcher.Id))) continue;
    std::optional<std::string_view> host = request.headers.Get("Host");
    if (!host || !base::http::IsLoopbackHost(*host)) return false;
    std::optional<std::string_view> origin = request.headers.Get("Origin");
    if (!origin) return false;
    const std::vector<std::string>& only = *matcher.OnlyOrigins;
    return std::find(only.begin(), only.end(), *origin) != only.end();
  }
  return true;
}

bool Relay::TunnelMatchersTake(const base::Context& ctx, machine::Event* event,
                               const std::string& id,
                               const std::shared_ptr<base::http::WebSocket>& ws,
                               const Request& request) {
  if (!Args.Wasm) return false;
  for (const types::TunnelMatcher& matcher : Args.Wasm->TunnelMatchers) {
    if (!matcher.NewClient || !RE2::PartialMatch(id, RE2(matcher.Id))) continue;
    Mach->Log("WS tunnel for %s accepted by tunnel matcher", {base::Any(id)});
    std::unique_ptr<base::Conn> conn =
        rpc::NewWebSocketConn(ws, request.local_address, request.remote_address, ctx);
    base::Result<std::shared_ptr<rpc::Client>> client = matcher.NewClient(ctx, id, std::move(conn));
    if (!client.ok() || !*client) {
      std::string why = client.ok() ? "no client" : client.error().Message();
      (void)Mach->AddErr(base::Errorf("failed to create RPC client for %s: %s", id, why));
      continue;
    }
    const std::string& connected = rpc::states::ClientStates.Connected;
    (*client)->mach->When1(connected, ctx).Wait();
    (*client)->mach->WhenNot1(connected, ctx).Wait();
    (void)(*client)->Stop(nullptr, event, true);
    return true;
  }
  return false;
}

bool Relay::DialMatchersTake(const base::Context& ctx, machine::Event* event, const std::string& id,
                             const std::shared_ptr<base::http::WebSocket>& ws,
                             const Request& request) {
  if (!Args.Wasm) return false;
  for (const types::DialMatcher& matcher : Args.Wasm->DialMatchers) {
    if (!matcher.NewServer || !RE2::PartialMatch(id, RE2(matcher.Id))) continue;
    Mach->Log("WS dial for %s accepted by dial matcher", {base::Any(id)});
    std::unique_ptr<base::Conn> conn =
        rpc::NewWebSocketConn(ws, request.local_address, request.remote_address, ctx);
    base::Result<std::shared_ptr<rpc::Server>> server = matcher.NewServer(ctx, id, std::move(conn));
    if (!server.ok() || !*server) {
      std::string why = server.ok() ? "no server" : server.error().Message();
      (void)Mach->AddErr(base::Errorf("failed to create RPC server for %s: %s", id, why));
      continue;
    }
    const std::string& connected = rpc::states::ServerStates.ClientConnected;
    (*server)->mach->When1(connected, ctx).Wait();
    (*server)->mach->WhenNot1(connected, ctx).Wait();
    (void)(*server)->Stop(event, true);
    return true;
  }
  return false;
}

void Relay::HandleWsTcpDial(machine::Event* event, Request& request, Responder responder) {
  const states::RelayStatesDef& ss = states::RelayStates();
  base::CancellableContext merged = base::Merge(Mach->Context(), request.context);
  tunnels_detail::CancelAtEnd cancel_at_end{merged.cancel};
  const base::Context ctx = merged.ctx;
  Mach->EvAdd1(event, ss.WsDialConn);
  std::optional<TunnelRequest> opened = TunnelOpen(kDialKind, event, request, responder);
  if (!opened) return;
  const std::string& id = opened->id;
  const std::string& addr = opened->addr;
  std::shared_ptr<base::http::WebSocket> ws = opened->ws;
  if (DialMatchersTake(ctx, event, id, ws, request)) return;

  // 1. The TCP side.
  base::Result<std::unique_ptr<base::Conn>> dialed = base::DialTcp(ctx, addr, kTunDialTimeout);
  if (!dialed.ok()) {
    (void)Mach->EvAddErrState(event, ss.ErrNetwork, dialed.error(),
                              tunnels_detail::TunnelArgs(id, addr));
    tunnels_detail::CloseSocket(*ws, 1011, "dial failed");
    return;
  }
  std::shared_ptr<base::Conn> tcp = std::move(*dialed);
  // 2. Both copies.
  std::shared_ptr<base::Conn> stream =
      rpc::NewWebSocketConn(ws, request.local_address, request.remote_address, ctx);
  auto server_end = std::make_shared<tunnels_detail::CopyEnd>();
  auto client_end = std::make_shared<tunnels_detail::CopyEnd>();
  base::Go("relay-dial-out", [tcp, stream, server_end] {
    base::Result<uint64_t> copied = base::CopyStream(*stream, *tcp, kTunCopyChunkBytes);
    if (!copied.ok()) server_end->err = copied.error();
    server_end->done.Close();
  });
  base::Go("relay-dial-in", [tcp, stream, client_end] {
    base::Result<uint64_t> copied = base::CopyStream(*tcp, *stream, kTunCopyChunkBytes);
    if (!copied.ok()) client_end->err = copied.error();
    client_end->done.Close();
  });
  // 3. Either side's end, or the relay's or the request's.
  base::WaitAny(ctx, base::kNoDeadline, {server_end->done, client_end->done});
  if (server_end->done.IsClosed() && server_end->err) {
    Mach->Log("WS TCP dial from %s to %s server err: %s",
              {base::Any(id), base::Any(addr), base::Any(server_end->err.Message())});
  }
  if (client_end->done.IsClosed() && client_end->err) {
    Mach->Log("WS TCP dial from %s to %s client err: %s",
              {base::Any(id), base::Any(addr), base::Any(client_end->err.Message())});
  }
  // 4.
  Mach->EvAdd1(event, ss.WsDialDisconn);
  (void)tcp->Close();
  // The TCP side ended first: tell the browser, as a clean end.
  if (!ws->Closed().IsClosed()) tunnels_detail::CloseSocket(*ws, 1000, "");
  (void)stream->Close();
  server_end->done.Wait();
  client_end->done.Wait();
}

bool Relay::IdAllowed(const std::string& id) const {
  std::shared_ptr<const std::vector<std::string>> ids = AllowedMachIds.load();
  if (!ids || ids->empty()) return true;
  return std::find(ids->begin(), ids->end(), id) != ids->end();
}

std::shared_ptr<WsTcpTun> Relay::Tunnel(const std::string& addr) {
  std::shared_ptr<WsTcpTun> found;
  (void)Mach->Eval(
      "tunnel",
      [&] {
        if (auto it = ws_tcp_tuns_.find(addr); it != ws_tcp_tuns_.end()) found = it->second;
      },
      std::nullopt);
  return found;
}

}  // namespace morvex::tools::relay
