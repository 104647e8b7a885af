#include "morvex/pkg/rpc/server.h"

#include <cstdlib>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "base/rpc/gate.h"
#include "base/task/task.h"
#include "morvex/internal/utils/utils.h"
#include "morvex/pkg/helpers/args_log.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/helpers/tags.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/rpc/internal/until_disposed.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/rpc/websocket.h"

namespace morvex::rpc {

namespace {

using machine::S;

// A push is written under the export lock: a client that stops reading
// must not hold mutations up for longer than this.
constexpr auto kPushWriteTimeout = std::chrono::seconds(10);

// Runs `send`, a write to the client under the export lock, with the
// connection's writes bounded by `deadline`.
template <typename Send>
base::Result<void> SendBy(base::RpcEndpoint& endpoint,
                          std::chrono::steady_clock::time_point deadline, Send send) {
  base::Conn& conn = endpoint.Connection();
  (void)conn.SetWriteDeadline(deadline);
  base::Result<void> sent = send();
  (void)conn.SetWriteDeadline(base::kNoConnDeadline);
  return sent;
}

template <typename T>
base::Result<void> NotifyBounded(base::RpcEndpoint& endpoint, std::string_view method,
                                 const T& body) {
  return SendBy(endpoint, std::chrono::steady_clock::now() + kPushWriteTimeout,
                [&] { return endpoint.Notify(method, body); });
}

// The guarded process-wide setting first, then the environment: a key
// set once threads run reaches connections made after it.
bool ServerEnvSet(const char* name) { return !helpers::EnvSetting(name).empty(); }

// An event the tasks of a handler may keep after the handler returned.
std::shared_ptr<machine::Event> KeepServerEvent(const machine::Event* event) {
  return event != nullptr ? event->Export() : std::make_shared<machine::Event>();
}

}  // namespace

// The transport the server serves: a handed-in connection, or a listener.
struct Server::Transport {
  std::mutex mu;
  std::unique_ptr<base::Conn> conn;  // guarded by mu; taken by the serving task
  bool conn_handed_in = false;       // guarded by mu
  std::chrono::steady_clock::time_point handshake_deadline;  // guarded by mu; {}: from serving
  std::shared_ptr<base::Listener> listener;                  // guarded by mu
};

// Binds the server to its source: snapshots, then a wake-up of the pusher.
// A transition touches only the tracer and the wake-up, never the server.
class Server::ServerTracer final : public machine::TracerNoOp {
 public:
  ServerTracer(std::string tracer_id, std::shared_ptr<SourceTracer> tracer,
               std::shared_ptr<PushWake> wake, std::weak_ptr<Server> server)
      : tracer_(std::move(tracer)), wake_(std::move(wake)), server_(std::move(server)) {
    id = std::move(tracer_id);
  }
  // Only the end of each transition, its mutation and ticks after.
  machine::TracerUses Uses() const override { return tracer_->Uses(); }
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override {
    tracer_->TransitionEnd(tx);
    wake_->Raise();
  }
  void SchemaChange(machine::Api&, const machine::Schema&) override {
    if (auto server = server_.lock()) server->OnSchemaChange();
  }

 private:
  std::shared_ptr<SourceTracer> tracer_;
  std::shared_ptr<PushWake> wake_;
  std::weak_ptr<Server> server_;
};

// Whether a mutation can run on the reading thread (see QuickMutation).
bool Server::MutationsRunHere() const {
  if (!local_source_ || !local_source_->Handlers().empty()) return false;
  for (const std::shared_ptr<machine::Tracer>& tracer : local_source_->Tracers()) {
    if (dynamic_cast<const ServerTracer*>(tracer.get()) == nullptr) return false;
  }
  return true;
}

// ---- construction ----

base::Result<std::shared_ptr<Server>> Server::New(const base::Context& ctx, std::string addr,
                                                  std::string name,
                                                  std::shared_ptr<machine::Api> source,
                                                  const ServerOpts* opts) {
  RegisterTypes();
  if (opts != nullptr && !opts->websocket_tunnel.empty() && addr.empty()) {
    return base::Error::New("addr required for WebSocketTunnel");
  }
  if (opts != nullptr && opts->websocket && addr.empty()) {
    return base::Error::New("addr required for WebSocket");
  }
  if (!source) return base::Error::New("stateSource required");
  if (!source->StatesVerified()) {
    return base::Error::New("net source states not verified, call VerifyStates()");
  }
  if (!source->Handlers().empty() && !source->Has(states::StateSourceStates.Names())) {
    return base::Errorf(
        "%w: StateSource mach with handlers has to implement pkg/rpc/states.StateSourceStatesDef",
        machine::ErrSchema);
  }
  std::shared_ptr<Server> server = internal::OwnUntilDisposed(new Server());
  if (opts != nullptr) server->opts_ = *opts;
  if (!server->opts_.args.empty() && !server->opts_.args_unmarshaller) {
    server->opts_.args_unmarshaller = helpers::NewArgsUnmarshaller(server->opts_.args);
  }
  server->addr_ = std::move(addr);
  server->source = std::move(source);
  server->local_source_ = std::dynamic_pointer_cast<machine::Machine>(server->source);
  server->log_enabled = ServerEnvSet("SM_RPC_LOG_SERVER");
  server->transport_ = std::make_unique<Transport>();

  machine::Opts mach_opts;
  mach_opts.tags = {"rpc-server"};
  mach_opts.parent = server->opts_.parent;
  std::string id = "rs-" + (name.empty() ? std::string("rpc") : name);
  server->mach =
      TRY(machine::Machine::NewCommon(ctx, id, states::ServerSchema, states::ServerStates.Names(),
                                      &mach_opts, server.get(), server->opts_.parent));
  server->mach->SemLogger().SetArgsMapper(helpers::LogArgsMapper);
  server->mach->SetGroups(&states::ServerGroups, &states::ServerStates);
  if (!server->opts_.websocket_tunnel.empty())
    server->mach->Add1(states::ServerStates.WebSocketTunnel);
  std::weak_ptr<Server> weak = server;
  std::weak_ptr<machine::Api> weak_source = server->source;
  server->mach->OnDispose([weak, weak_source](const std::string& mach_id, const base::Context&) {
    // The tracer leaves the source first, also when the server object is
    // already gone: a source must not keep one tracer per past connection.
    if (auto source = weak_source.lock()) (void)source->DetachTracer(mach_id);
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<base::Listener> listener;
    {
      std::lock_guard lock(self->transport_->mu);
      listener = std::move(self->transport_->listener);
      self->transport_->conn.reset();
    }
    if (listener) (void)listener->Close();
    if (auto endpoint = self->rpc_client_.exchange(nullptr)) endpoint->Close();
    if (auto endpoint = self->hello_endpoint_.exchange(nullptr)) endpoint->Close();
    self->push_wake_->WakeAll();
    self->handed_conn_ended_.Close();
  });

  server->config_ = std::make_shared<SourceConfig>();
  server->tracer_ = std::make_shared<SourceTracer>(id, server->config_);
  server->server_tracer_ =
      std::make_shared<ServerTracer>(id, server->tracer_, server->push_wake_, weak);
  TRY(server->source->BindTracer(server->server_tracer_));
  return server;
}

Server::~Server() {
  if (mach && !mach->IsDisposed()) mach->Dispose();
}

machine::Result Server::Start(machine::Event* event) {
  return mach->EvAdd1(event, states::ServerStates.Start);
}

machine::Result Server::Stop(machine::Event* event, bool dispose) {
  if (!mach) return machine::Result::kCanceled;
  if (dispose) {
    Log("disposing", {});
    helpers::DisposeEv(*mach, event);
  } else {
    mach->EvRemove1(event, states::ServerStates.Start);
  }
  return machine::Result::kExecuted;
}

std::string Server::Addr() const {
  std::lock_guard lock(addr_mx_);
  return addr_;
}

void Server::SetConn(std::unique_ptr<base::Conn> conn,
                     std::chrono::steady_clock::time_point handshake_deadline) {
  std::lock_guard lock(transport_->mu);
  transport_->conn = std::move(conn);
  transport_->conn_handed_in = true;
  transport_->handshake_deadline = handshake_deadline;
}

void Server::SetListener(std::unique_ptr<base::Listener> listener) {
  std::lock_guard lock(transport_->mu);
  transport_->listener = std::move(listener);
}

void Server::Log(std::string_view format, machine::LogValues values) {
  if (log_enabled) mach->Log(format, std::move(values));
}

// ---- transport states ----

void Server::ExceptionState(machine::Event* event) {
  machine::ExceptionHandler::ExceptionState(event);
  if (!mach->Is1(states::ServerStates.WebSocketTunnel)) return;
  {
    std::lock_guard lock(transport_->mu);
    if (transport_->conn) (void)transport_->conn->Close();
  }
  std::shared_ptr<machine::Transition> tx = event->Transition();
  bool network = tx && !tx->StatesBefore().Has(states::ServerStates.ErrNetwork) &&
                 mach->Is1(states::ServerStates.ErrNetwork);
  if (network && ws_tun_reconn && ws_tun_retry_round_.load() < ws_tun_conn_retries) {
    Log("WebSocket exception retry", {});
    mach->EvRemove1(event, states::ServerStates.Exception);
    mach->EvAdd1(event, states::ServerStates.RpcStarting);
  }
}

bool Server::DialTunnel(const base::Context& ctx, machine::Event* event) {
  std::string url = "ws://" + Addr() + opts_.websocket_tunnel;
  auto start = std::chrono::steady_clock::now();
  auto delay = ws_tun_conn_retry_delay;
  bool first = true;
  while (!ctx.Err() && (ws_tun_reconn || first) &&
         ws_tun_retry_round_.load() < ws_tun_conn_retries) {
    first = false;
    int round = ++ws_tun_retry_round_;
    if (!base::SleepFor(ctx, delay).ok()) return false;
    Log("Dialing (round %d) %s", machine::MakeLogValues(round, url));
    base::Result<std::unique_ptr<base::Conn>> dialled = DialWebSocketConn(
        mach->Context(), url, opts_.websocket_tunnel_pub_key, ws_tun_conn_timeout);
    if (dialled.ok()) {
      Log("WebSocket OK", {});
      Log("Tunnel OK", {});
      SetConn(std::move(*dialled));
      {
        std::lock_guard lock(transport_->mu);
        transport_->conn_handed_in = false;
      }
      ws_tun_retry_round_.store(0);
      return true;
    }
    Log("WebSocket err", {});
    if (ctx.Err() || !base::IsNetTimeout(dialled.error())) {
      mach->AddErrState(states::ServerStates.ErrNetwork, dialled.error());
    } else {
      mach->AddErrState(states::ServerStates.ErrNetworkTimeout, dialled.error());
    }
    if (ws_tun_conn_retry_backoff.count() > 0) {
      delay = std::min(delay * 2, ws_tun_conn_retry_backoff);
    }
    if (ws_tun_conn_retry_timeout.count() > 0 &&
        std::chrono::steady_clock::now() - start > ws_tun_conn_retry_timeout) {
      Log("WebSocket RetryTimeout", {});
      break;
    }
  }
  if (ctx.Err()) return false;
  Log("WebSocket tunnel failure", {});
  mach->EvRemove1(event, states::ServerStates.RpcStarting);
  return false;
}

void Server::StartState(machine::Event* event) {
  if (!opts_.websocket) return;
  std::string addr = Addr();
  size_t colon = addr.rfind(':');
  base::http::ServerOptions options;
  if (colon != std::string::npos) {
    if (colon > 0) options.host = addr.substr(0, colon);
    options.port = static_cast<uint16_t>(std::atoi(addr.c_str() + colon + 1));
  }
  std::weak_ptr<Server> weak = weak_from_this();
  auto ev = KeepServerEvent(event);
  // Host names the endpoint answers to besides loopback ones: a page on
  // another name (DNS rebinding) is refused before it can upgrade.
  std::vector<std::string> hosts = opts_.allowed_ws_hosts;
  if (options.host != "0.0.0.0" && !options.host.empty()) hosts.push_back(options.host);
  base::http::Handler handler = [weak, ev](base::http::Request& request,
                                           base::http::Responder responder) {
    auto self = weak.lock();
    if (!self || !self->mach->Is1(states::ServerStates.Start)) {
      responder.Send(base::http::Response::Status(503));
      return;
    }
    if (!request.IsWebSocketUpgrade()) {
      base::http::Response answer = base::http::Response::Status(426);
      answer.headers.Set("Upgrade", "websocket");
      responder.Send(std::move(answer));
      return;
    }
    if (!WebSocketOriginAllowed(request, self->opts_.allowed_ws_origins)) {
      responder.Send(base::http::Response::Json(403, std::string(kForbiddenOriginBody)));
      return;
    }
    if (!WebSocketKeyAllowed(request, self->opts_.allowed_ws_pub_keys)) {
      responder.Send(base::http::Response::Json(401, std::string(kUnauthorizedBody)));
      return;
    }
    // A browser that offered its key as a subprotocol needs one answered.
    base::http::WebSocketOptions ws_options;
    if (WebSocketKeyOffered(request)) ws_options.subprotocol = "X-API-Key";
    base::Result<base::http::WebSocket> socket = responder.AcceptWebSocket(ws_options);
    if (!socket.ok()) {
      std::fprintf(stderr, "Upgrade error: %s\n", socket.error().Message().c_str());
      return;
    }
    self->SetConn(NewWebSocketConn(std::move(*socket), request.local_address,
                                   request.remote_address, self->mach->Context()));
    {
      std::lock_guard lock(self->transport_->mu);
      self->transport_->conn_handed_in = false;
    }
    self->mach->EvAdd1(ev.get(), states::ServerStates.RpcAccepting);
  };
  base::Result<base::http::Server> http = base::http::Server::Start(
      base::http::RequireHost(std::move(hosts))(std::move(handler)), options);
  if (!http.ok()) {
    mach->AddErrState(states::ServerStates.ErrNetwork, http.error());
    mach->EvRemove1(event, states::ServerStates.RpcStarting);
    return;
  }
  auto started = std::make_shared<base::http::Server>(std::move(*http));
  std::lock_guard lock(addr_mx_);
  addr_ = started->Address();
  http_ = std::move(started);
}

void Server::StartEnd(machine::Event* event) {
  std::shared_ptr<base::http::Server> http;
  {
    std::lock_guard lock(addr_mx_);
    http = std::move(http_);
  }
  if (http) base::Go("rpc-server-http-close", [http] { http->Close(); });
  auto [args, found] = machine::ParseArgsCheck<A>(event->args);
  if (found && args->Dispose) {
    std::shared_ptr<machine::Machine> server_mach = mach;
    base::Go("rpc-server-dispose", [server_mach] { server_mach->Dispose(); });
  }
}

bool Server::RpcStartingEnter(machine::Event*) {
  if (opts_.websocket || !opts_.websocket_tunnel.empty()) return !Addr().empty();
  std::lock_guard lock(transport_->mu);
  if (transport_->conn_handed_in) return transport_->conn != nullptr;
  return !Addr().empty() || transport_->listener != nullptr || transport_->conn != nullptr;
}

void Server::RpcStartingState(machine::Event* event) {
  Log("Starting RPC on %s", machine::MakeLogValues(Addr()));
  if (log_enabled && !ServerEnvSet("SM_TEST_RUNNER")) base::SetRpcDiagnostics(true);
  // WebSocket connections arrive through the HTTP handler.
  if (opts_.websocket) return;
  base::Context ctx = mach->NewStateCtx(states::ServerStates.Start);
  auto ev = KeepServerEvent(event);
  std::shared_ptr<Server> self = shared_from_this();
  mach->Fork(ctx, event, [self, ev, ctx] {
    Transport& transport = *self->transport_;
    if (!self->opts_.websocket_tunnel.empty()) {
      if (self->DialTunnel(ctx, ev.get()))
        self->mach->EvAdd1(ev.get(), states::ServerStates.RpcAccepting);
      return;
    }
    std::string addr;
    bool ready = false;
    {
      std::lock_guard lock(transport.mu);
      if (transport.conn) {
        addr = transport.conn->LocalAddr();
        ready = true;
      } else if (transport.listener) {
        addr = transport.listener->Addr();
        ready = true;
      }
    }
    if (!ready) {
      base::Result<std::unique_ptr<base::Listener>> listener = base::ListenTcp(self->Addr());
      if (!listener.ok()) {
        self->mach->AddErrState(states::ServerStates.ErrNetwork, listener.error());
        self->mach->EvRemove1(ev.get(), states::ServerStates.RpcStarting);
        return;
      }
      addr = (*listener)->Addr();
      std::lock_guard lock(transport.mu);
      transport.listener = std::move(*listener);
    } else {
      self->Log("Using existing connection %s", machine::MakeLogValues(addr));
    }
    if (!addr.empty()) {
      std::lock_guard lock(self->addr_mx_);
      self->addr_ = addr;
    }
    self->mach->EvAdd1(ev.get(), states::ServerStates.RpcAccepting);
  });
}

bool Server::RpcAcceptingEnter(machine::Event*) {
  std::lock_guard lock(transport_->mu);
  return transport_->listener != nullptr || transport_->conn != nullptr;
}

void Server::RpcAcceptingState(machine::Event* event) {
  std::string addr = Addr();
  Log("RPC started on %s", machine::MakeLogValues(addr));
  if (helpers::TagValue(mach->Tags(), "addr").empty()) helpers::TagSetOnMach(*mach, "addr", addr);
  base::Context start_ctx = mach->NewStateCtx(states::ServerStates.Start);
  auto ev = KeepServerEvent(event);
  std::shared_ptr<Server> self = shared_from_this();
  base::Go("rpc-server-serve", [self, ev, start_ctx, addr] {
    if (start_ctx.Err()) return;
    Transport& transport = *self->transport_;
    std::unique_ptr<base::Conn> conn;
    std::shared_ptr<base::Listener> listener;
    std::chrono::steady_clock::time_point deadline;
    bool handed_in = false;
    {
      std::lock_guard lock(transport.mu);
      conn = std::move(transport.conn);
      listener = transport.listener;
      deadline = transport.handshake_deadline;
      handed_in = transport.conn_handed_in;
    }
    if (!self->opts_.websocket_tunnel.empty()) {
      // A dialled tunnel waits at the relay until a client comes.
      deadline = std::chrono::steady_clock::time_point::max();
    } else if (deadline == std::chrono::steady_clock::time_point()) {
      deadline = std::chrono::steady_clock::now() + self->handshake_timeout;
    }
    self->mach->EvAdd1(ev.get(), states::ServerStates.RpcReady, machine::Pass(A{.Addr = addr}));
    if (conn) {
      self->serving_++;
      self->Serve(std::move(conn), ev.get(), deadline);
      if (handed_in) self->handed_conn_ended_.Close();
    } else if (listener) {
      self->AcceptLoop(listener, ev, start_ctx);
    } else {
      self->mach->AddErrState(states::ServerStates.ErrNetwork, base::Error::New("no listener"));
      self->mach->EvRemove1(ev.get(), states::ServerStates.RpcReady);
      return;
    }
    if (start_ctx.Err()) return;
    {
      std::lock_guard lock(transport.mu);
      if (transport.listener == listener) transport.listener.reset();
    }
    if (listener) (void)listener->Close();
    if (start_ctx.Err()) return;
    if (self->mach->Is1(states::ServerStates.Start)) {
      self->Log("restarting on failed listener", {});
      self->mach->EvRemove1(ev.get(), states::ServerStates.RpcReady);
      self->mach->EvAdd1(ev.get(), states::ServerStates.RpcStarting);
    }
  });
}

void Server::AcceptLoop(const std::shared_ptr<base::Listener>& listener,
                        const std::shared_ptr<machine::Event>& event, const base::Context& ctx) {
  std::weak_ptr<Server> weak = weak_from_this();
  base::RpcGateOptions gate_options{.method = std::string(kServerHello),
                                    .refusal = ErrNoConn.Message(),
                                    .deadline = handshake_timeout};
  std::shared_ptr<base::RpcGate> gate = base::RpcGate::New(
      gate_options, [weak, event](std::unique_ptr<base::Conn>& conn,
                                  std::chrono::steady_clock::time_point deadline) {
        auto self = weak.lock();
        if (!self) return base::Error::New("server gone");
        // Counted here, on the gate's one thread, before the serving task
        // starts: Hellos that come at once would all pass a count that the
        // tasks raise later.
        if (self->serving_.fetch_add(1) >= self->max_served_connections) {
          self->serving_--;
          return ErrTooManyConns;
        }
        auto holder = std::make_shared<std::unique_ptr<base::Conn>>(std::move(conn));
        base::Go("rpc-server-conn", [self, event, holder, deadline] {
          self->Serve(std::move(*holder), event.get(), deadline);
        });
        return base::Error();
      });
  while (!ctx.Err()) {
    base::Result<std::unique_ptr<base::Conn>> accepted = listener->Accept();
    if (!accepted.ok()) break;
    gate->Add(std::move(*accepted));
  }
  gate->Close();
}

std::unique_lock<std::mutex> Server::LockSession() {
  std::unique_lock lock(session_mu_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (session_wait_hook) session_wait_hook();
    lock.lock();
  }
  return lock;
}

void Server::Serve(std::unique_ptr<base::Conn> conn, machine::Event* event,
                   std::chrono::steady_clock::time_point deadline) {
  auto endpoint = base::RpcEndpoint::New(std::move(conn), base::RpcServeMode::kConcurrent);
  RegisterMethods(*endpoint);
  endpoint->SetReadIdleTimeout(read_idle_timeout);
  // Counted as connected before its first request is read: HandshakeDone
  // requires ClientConnected, and a handshake that outran this add would be
  // canceled, leaving a client that works on answers alone and is never
  // pushed to. A queued add stays ahead of the requests' mutations.
  {
    std::unique_lock session = LockSession();
    mach->EvAdd1(event, states::ServerStates.ClientConnected,
                 machine::Pass(AClientConnected{.Client = endpoint}));
  }
  endpoint->Start();
  // The handshake deadline, on the shared timer: a connection that has not
  // become the handshaken one by then is closed.
  base::CancellableContext timer = base::WithCancel(base::Background());
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    timer = base::WithDeadline(base::Background(), deadline);
    std::weak_ptr<Server> weak = weak_from_this();
    std::weak_ptr<base::RpcEndpoint> weak_endpoint = endpoint;
    timer.ctx.Done().OnClose([weak, weak_endpoint, timer_ctx = timer.ctx] {
      if (!base::Is(timer_ctx.Err(), base::ErrDeadlineExceeded)) return;
      auto endpoint = weak_endpoint.lock();
      auto self = weak.lock();
      if (!endpoint || (self && self->rpc_client_.load() == endpoint)) return;
      endpoint->Close();
    });
  }
  endpoint->Disconnected().Wait();
  timer.cancel();
  EndServing(endpoint, event);
}

void Server::EndServing(const std::shared_ptr<base::RpcEndpoint>& endpoint, machine::Event* event) {
  std::unique_lock session = LockSession();
  serving_--;
  std::shared_ptr<base::RpcEndpoint> current = endpoint;
  bool was_client = rpc_client_.compare_exchange_strong(current, nullptr);
  current = endpoint;
  hello_endpoint_.compare_exchange_strong(current, nullptr);
  // ClientConnected is one state for every connection: it stands for the
  // handshaken client while there is one, else for any connection still
  // served. Another connection's end (a refused Hello, one that ended
  // just before the next began) leaves it to them, or it would end the
  // client's HandshakeDone. The client's own end takes only its
  // HandshakeDone while another connection is served: one past the gate
  // whose Hello has not run yet needs ClientConnected for its handshake.
  bool others_served = serving_.load() > 0;
  if (session_step_hook) session_step_hook("end");
  if (was_client && others_served) {
    mach->EvRemove1(event, states::ServerStates.HandshakeDone);
  } else if (was_client || (rpc_client_.load() == nullptr && !others_served)) {
    mach->EvRemove1(event, states::ServerStates.ClientConnected,
                    machine::Pass(AClientConnected{.Client = endpoint}));
  }
}

bool Server::RpcReadyEnter(machine::Event*) { return mach->Is1(states::ServerStates.RpcAccepting); }

void Server::RpcReadyState(machine::Event* event) {
  if (push_interval_.load().count() == 0) return;
  base::Context ctx = mach->NewStateCtx(states::ServerStates.RpcReady);
  std::shared_ptr<Server> self = shared_from_this();
  mach->Fork(ctx, event, [self, ctx] { self->RunPusher(ctx); });
}

void Server::HandshakeDoneState(machine::Event*) {
  std::lock_guard lock(lock_collection_);
  machine::Time clock = source->Time();
  TracerData now = tracer_->SnapshotOf(clock, source->QueueTick(), source->MachineTick());
  if (now.MTrackedTimeSum != last_push_data_.MTrackedTimeSum) OnSourceTransition();
}

void Server::HandshakeDoneEnd(machine::Event*) {
  if (auto endpoint = rpc_client_.exchange(nullptr)) endpoint->Close();
}

// ---- pushes ----

// One wake-up per wait of the pusher, and none while it waits out the push
// interval: a busy source must not wake it on every transition.
void Server::OnSourceTransition() { push_wake_->Raise(); }

void Server::RunPusher(const base::Context& ctx) {
  std::weak_ptr<Server> weak = weak_from_this();
  base::Subscription stop = ctx.Done().OnClose([weak] {
    if (auto self = weak.lock()) self->push_wake_->WakeAll();
  });
  PushWake& wake = *push_wake_;
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  while (!ctx.Err() && !mach->IsDisposed()) {
    {
      std::unique_lock lock(wake.mu);
      auto ended = [&] { return ctx.Err() || mach->IsDisposed(); };
      if (retry_at) {
        // Rate-limited: nothing goes out before the interval has passed.
        wake.cv.wait_until(lock, *retry_at, ended);
      } else {
        wake.waiting.store(true);
        wake.cv.wait_for(lock, push_interval_.load(),
                         [&] { return wake.pending.load() || ended(); });
        wake.waiting.store(false);
      }
      // Cleared before the snapshot is read: a transition after this point
      // raises it again.
      wake.pending.store(false);
    }
    if (ctx.Err()) break;
    retry_at = PushClient();
  }
  stop.Cancel();
}

std::optional<std::chrono::steady_clock::time_point> Server::PushClient() {
  std::chrono::nanoseconds interval = push_interval_.load();
  if (!rpc_client_.load() || interval.count() == 0 ||
      !mach->Is1(states::ServerStates.HandshakeDone)) {
    return std::nullopt;
  }
  std::unique_lock lock(lock_export_, std::try_to_lock);
  if (!lock.owns_lock()) {
    Log("skip parallel export", {});
    return std::chrono::steady_clock::now() + interval / 4;
  }
  bool batch = config_->SyncMutations.load();
  // The batch form goes by its queue alone: a snapshot cleared by an
  // earlier push says nothing about entries appended since.
  TracerData& data = newest_;
  if (!batch) {
    if (!tracer_->Latest(data)) return std::nullopt;
    if (data.MTrackedTimeSum == last_push_data_.MTrackedTimeSum &&
        data.QueueTick == last_push_data_.QueueTick) {
      return std::nullopt;
    }
  }
  auto now = std::chrono::steady_clock::now();
  if (now - last_push_ < interval) return last_push_ + interval;
  base::Error err;
  TracerData pushed;
  // The client the push goes to: none when it ended since the check above.
  std::shared_ptr<base::RpcEndpoint> client = rpc_client_.load();
  if (batch) {
    std::vector<TracerMutation> queue = tracer_->TakeQueue(/*clear_latest=*/true);
    if (queue.empty()) return std::nullopt;
    pushed = queue.back().Data;
    Log("pushClient:try t%d", machine::MakeLogValues(pushed.MTrackedTimeSum));
    err = PushUpdateMutations(client, std::move(queue));
  } else {
    MsgSrvUpdate update = CalcUpdate(config_->SyncSchema.load(), data, last_push_data_,
                                     config_->SyncShallowClocks.load());
    // An update that changes no tick still carries the queue and machine
    // tick growth: without it the client's queue tick would lag until the
    // next tracked change. Nothing at all to tell is not a push.
    if (update.Indexes.empty() && data.QueueTick == last_push_data_.QueueTick &&
        data.MachTick == last_push_data_.MachTick) {
      return std::nullopt;
    }
    pushed = data;
    Log("pushClient:try t%d", machine::MakeLogValues(pushed.MTrackedTimeSum));
    err = PushUpdateLatest(client, update);
  }
  if (err) {
    // The session ends by closing its connection: the connection's end
    // (EndServing) removes ClientConnected, or only HandshakeDone while another
    // connection is served, whose handshake needs ClientConnected.
    client->Close();
    AddErr(nullptr, *mach, "pushClient", err);
    return std::nullopt;
  }
  Log("pushClient:ok t%d", machine::MakeLogValues(pushed.MTrackedTimeSum));
  last_push_ = now;
  last_push_data_ = std::move(pushed);
  return std::nullopt;
}

base::Error Server::PushUpdateLatest(const std::shared_ptr<base::RpcEndpoint>& client,
                                     const MsgSrvUpdate& update) {
  if (!client) return base::Error();
  call_count_++;
  base::Result<void> sent = NotifyBounded(*client, kClientUpdate, update);
  return sent.ok() ? base::Error() : sent.error();
}

base::Error Server::PushUpdateMutations(const std::shared_ptr<base::RpcEndpoint>& client,
                                        std::vector<TracerMutation> queue) {
  if (!client || queue.empty()) return base::Error();
  MsgSrvUpdateMuts batch = CalcUpdateMutations(config_->SyncSchema.load(), queue, last_push_data_);
  call_count_++;
  base::Result<void> sent = NotifyBounded(*client, kClientUpdateMutations, batch);
  return sent.ok() ? base::Error() : sent.error();
}

// ---- schema changes and payloads ----

void Server::OnSchemaChange() {
  if (!tracer_->active.load()) return;
  std::lock_guard lock(lock_collection_);
  base::Result<machine::Exported> exported = source->Export();
  if (!exported.ok()) return;
  if (!tracer_->Tracked()) tracer_->CalcTrackedStates(exported->data.state_names);
  MsgSrvHello message = HelloAnswer(*exported, true);
  message.StatesCount = static_cast<uint32_t>(exported->data.state_names.size());
  {
    std::lock_guard export_lock(lock_export_);
    uint32_t mach_tick = last_push_data_.MachTick;
    last_push_data_ =
        tracer_->SnapshotOf(exported->data.time, exported->data.queue_tick, mach_tick);
  }
  std::shared_ptr<Server> self = shared_from_this();
  std::chrono::nanoseconds timeout = schema_change_timeout;
  base::Go("rpc-server-schema", [self, message, timeout] {
    std::shared_ptr<base::RpcEndpoint> endpoint = self->rpc_client_.load();
    if (!endpoint) return;
    std::lock_guard export_lock(self->lock_export_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    MsgEmpty empty;
    base::Result<void> called = SendBy(*endpoint, deadline, [&] {
      return endpoint->CallUntil(self->source->Context(), deadline, kClientSchemaChange, message,
                                 empty);
    });
    if (called.ok()) return;
    // A client that did not take the new schema reads the next updates
    // against the old one: its session ends as after a failed push.
    endpoint->Close();
    self->source->AddErr(called.error());
  });
}

base::Error Server::SendPayload(const base::Context& ctx, machine::Event* event,
                                std::shared_ptr<MsgSrvPayload> payload) {
  if (!mach->Is(S{states::ServerStates.ClientConnected, states::ServerStates.HandshakeDone}))
    return ErrNoConn;
  std::string client = ClientId();
  if (!payload->Destination.empty() && payload->Destination != client) {
    return base::Errorf("%w: %s != %s", ErrDestination, payload->Destination, client);
  }
  payload->Token = utils::RandId(16);
  if (event != nullptr) {
    payload->Source = event->machine_id;
    payload->SourceTx = event->transition_id;
  }
  Log("sending payload %s from %s to %s",
      machine::MakeLogValues(payload->Name, payload->Source, payload->Destination));
  std::shared_ptr<base::RpcEndpoint> endpoint = rpc_client_.load();
  if (!endpoint) return ErrNoConn;
  MsgEmpty empty;
  base::Result<void> called = endpoint->Call(ctx, kClientSendPayload, *payload, empty);
  return called.ok() ? base::Error() : called.error();
}

}  // namespace morvex::rpc
