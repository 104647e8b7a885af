#pragma once
// `Server`: exposes one source machine to one mRPC client at a time. It runs
// its own machine (ServerSchema) through the transport's life: listening or
// taking a handed-in connection, accepting, the handshake, the client's
// requests, clock pushes and teardown.
//
//   auto server = TRY(Server::New(ctx, "127.0.0.1:0", "agent", source, nullptr));
//   server->Start(nullptr);
//   base::Signal ready = server->mach->When1(states::ServerStates.RpcReady);
//
// Lock order: session_mu_ (see there), then lock_collection_ ("Hello",
// schema changes, the first-push check), then lock_export_ (mutations,
// schema-change calls; pushes only try it). Neither of the last two is
// held while calling the client except by the schema-change call, and a
// push never waits for lock_export_. Handlers of the server machine run on
// its handler thread; long work runs on tasks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/rpc/conn.h"
#include "base/rpc/rpc.h"
#include "morvex/pkg/helpers/args_unmarshal.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/errors.h"
#include "morvex/pkg/rpc/internal/shared_cell.h"
#include "morvex/pkg/rpc/protocol.h"
#include "morvex/pkg/rpc/source_tracer.h"

namespace base::http {
class Server;
}  // namespace base::http

namespace morvex::rpc {

using ArgsUnmarshallerFn = std::function<machine::A(const machine::A&)>;

struct ServerOpts {
  std::shared_ptr<machine::Api> parent;
  std::vector<helpers::ArgsTemplate> args;
  ArgsUnmarshallerFn args_unmarshaller;
  std::vector<std::string> allowed_mach_ids;  // when not empty, the only client ids "Hello" takes
  // When not empty, "Hello" must offer this key (compared in constant
  // time); the owner hands it to its clients out of band (an address file
  // only its user can read, addr_file.h).
  std::string hello_key;
  // Serve WebSocket upgrades on the address instead of TCP.
  bool websocket = false;
  // Origin allow-list (host names, shell patterns or URLs); empty admits
  // only requests without an Origin, same-origin and loopback ones.
  std::vector<std::string> allowed_ws_origins;
  std::vector<std::string> allowed_ws_pub_keys;  // empty: no key needed
  // Host header values the WebSocket endpoint answers to besides loopback
  // names and its own listen host (against DNS rebinding); port optional.
  std::vector<std::string> allowed_ws_hosts;
  // Reverse tunnel: dial "ws://" + address + this path and serve the RPC on
  // that connection instead of listening.
  std::string websocket_tunnel;
  std::string websocket_tunnel_pub_key;  // offered as a subprotocol after "X-API-Key"
};

// The arguments of ClientConnected: the connection's endpoint (never sent).
struct AClientConnected : Args {
  std::string ArgsState() const { return "ClientConnected"; }
  std::shared_ptr<base::RpcEndpoint> Client;
  LARIMO_RECORD(AClientConnected, "rpc.AClientConnected", LARIMO_EMBED(Args))
};

// Pushes are at most this often, and 0 turns them off.
inline constexpr auto kDefaultPushInterval = std::chrono::milliseconds(250);
// A connection that has not finished "Hello" and "Handshake" this long
// after it was accepted is closed: an idle or half-done connection may not
// hold a server's threads and memory.
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// How long a client may take to answer a schema change. The call holds
// the export lock, so a client that stops answering would hold mutations
// and the next Hello; past this its connection is closed, as after a
// failed push.
inline constexpr auto kSchemaChangeTimeout = std::chrono::seconds(5);
// Connections one listening server or mux serves past their first "Hello"
// at once; the next "Hello" is answered ErrTooManyConns and its connection
// closed. Each costs a few threads, so the cap bounds them.
inline constexpr int64_t kMaxServedConnections = 128;

class Server : public ExceptionHandler, public std::enable_shared_from_this<Server> {
 public:
  static base::Result<std::shared_ptr<Server>> New(const base::Context& ctx, std::string addr,
                                                   std::string name,
                                                   std::shared_ptr<machine::Api> source,
                                                   const ServerOpts* opts);
  ~Server();

  machine::Result Start(machine::Event* event);
  // Disposes the server machine (and so the transport) when `dispose`.
  machine::Result Stop(machine::Event* event, bool dispose);
  base::Error SendPayload(const base::Context& ctx, machine::Event* event,
                          std::shared_ptr<MsgSrvPayload> payload);
  std::string ClientId() const { return *client_id_.load(); }
  std::string GetKind() const { return "server"; }
  std::string Addr() const;
  // Before Start: serve this connection (mux, relay) or accept on this
  // listener. A handed-in connection must finish its handshake by
  // `handshake_deadline` (default: kHandshakeTimeout after serving starts).
  void SetConn(std::unique_ptr<base::Conn> conn,
               std::chrono::steady_clock::time_point handshake_deadline = {});
  void SetListener(std::unique_ptr<base::Listener> listener);
  // Pushes sent so far.
  uint64_t CallCount() const { return call_count_.load(); }
  void SetPushInterval(std::chrono::nanoseconds interval) { push_interval_.store(interval); }
  // Closed once the serving of a handed-in connection has ended, or the
  // server machine is disposed: what a mux waits for to dispose the server.
  base::Signal HandedConnEnded() const { return handed_conn_ended_; }

  // Set before Start: see kHandshakeTimeout and base::kRpcReadIdleTimeout.
  std::chrono::nanoseconds handshake_timeout = kHandshakeTimeout;
  std::chrono::nanoseconds read_idle_timeout = base::kRpcReadIdleTimeout;
  // Set before Start: see kSchemaChangeTimeout.
  std::chrono::nanoseconds schema_change_timeout = kSchemaChangeTimeout;
  // Set before Start: see kMaxServedConnections (a listening server).
  int64_t max_served_connections = kMaxServedConnections;
  // Reverse tunnel dialling; set before Start.
  bool ws_tun_reconn = true;
  std::chrono::nanoseconds ws_tun_conn_timeout = std::chrono::seconds(3);
  int ws_tun_conn_retries = 50;
  std::chrono::nanoseconds ws_tun_conn_retry_timeout = std::chrono::minutes(5);
  std::chrono::nanoseconds ws_tun_conn_retry_delay = std::chrono::seconds(1);
  std::chrono::nanoseconds ws_tun_conn_retry_backoff = std::chrono::seconds(10);
  // Seams for tests, set before Start. `session_step_hook` runs in a change
  // of the session (a connection's end "end", a goodbye "bye", the
  // goodbye's late removal "bye-task") between its decision and its
  // removal; `session_wait_hook` runs when one of them, a connection's
  // start or a Handshake finds another one under way and waits for it.
  std::function<void(std::string_view step)> session_step_hook;
  std::function<void()> session_wait_hook;

  std::shared_ptr<machine::Machine> mach;
  std::shared_ptr<machine::Api> source;
  bool log_enabled = false;

  // ---- handlers of the server machine ----
  void ExceptionState(machine::Event* event);
  void StartState(machine::Event* event);
  void StartEnd(machine::Event* event);
  bool RpcStartingEnter(machine::Event* event);
  void RpcStartingState(machine::Event* event);
  bool RpcAcceptingEnter(machine::Event* event);
  void RpcAcceptingState(machine::Event* event);
  bool RpcReadyEnter(machine::Event* event);
  void RpcReadyState(machine::Event* event);
  void HandshakeDoneState(machine::Event* event);
  void HandshakeDoneEnd(machine::Event* event);
  LARIMO_METHODS(Server, LARIMO_METHOD(ExceptionState), LARIMO_METHOD(StartState),
                 LARIMO_METHOD(StartEnd), LARIMO_METHOD(RpcStartingEnter),
                 LARIMO_METHOD(RpcStartingState), LARIMO_METHOD(RpcAcceptingEnter),
                 LARIMO_METHOD(RpcAcceptingState), LARIMO_METHOD(RpcReadyEnter),
                 LARIMO_METHOD(RpcReadyState), LARIMO_METHOD(HandshakeDoneState),
                 LARIMO_METHOD(HandshakeDoneEnd), LARIMO_INHERIT(ExceptionHandler))

  // Called by the source tracer hooks.
  void OnSourceTransition();
  void OnSchemaChange();
  // One push attempt (rate-limited, skipped while a mutation answers);
  // when one is due later, the time to try again.
  std::optional<std::chrono::steady_clock::time_point> PushClient();

 private:
  class ServerTracer;
  struct Transport;

  Server() = default;
  void Log(std::string_view format, machine::LogValues values);
  void RegisterMethods(base::RpcEndpoint& endpoint);
  // Serves one connection until it ends; one that has not finished its
  // handshake by `deadline` is closed. The caller has counted it in
  // serving_, which this lowers at the end.
  void Serve(std::unique_ptr<base::Conn> conn, machine::Event* event,
             std::chrono::steady_clock::time_point deadline);
  // The end of a served connection: what it leaves of the session.
  void EndServing(const std::shared_ptr<base::RpcEndpoint>& endpoint, machine::Event* event);
  // session_mu_, after telling session_wait_hook when another holds it.
  std::unique_lock<std::mutex> LockSession();
  // Accepts on the listener until it fails; connections wait at a gate
  // until their first request is a whole "Hello".
  void AcceptLoop(const std::shared_ptr<base::Listener>& listener,
                  const std::shared_ptr<machine::Event>& event, const base::Context& ctx);
  base::Error RemoteHello(const std::shared_ptr<base::RpcEndpoint>& caller, const MsgCliHello& req,
                          MsgSrvHello& resp);
  // Hello's checks and answer under its locks; `added` is the result of
  // adding Handshaking.
  base::Error TakeHello(const std::shared_ptr<base::RpcEndpoint>& caller, const MsgCliHello& req,
                        MsgSrvHello& resp, machine::Result& added);
  base::Error RemoteHandshake(const std::shared_ptr<base::RpcEndpoint>& caller);
  base::Error RemoteMutation(std::string_view method, const MsgCliMutation& req,
                             MsgSrvMutation* resp);
  // The mutation methods on the connection's reading thread (the rule is
  // at the definition); what may wait is left in `rest`.
  template <typename Resp>
  base::Error QuickMutation(std::string_view method, const MsgCliMutation& req, Resp& resp,
                            base::RpcEndpoint::Rest<MsgCliMutation, Resp>& rest);
  // Whether a mutation of the source can wait for nothing but its locks.
  bool MutationsRunHere() const;
  // The source's states at the request's positions; lock_export_ held.
  base::Result<machine::S> MutationStates(const MsgCliMutation& req);
  machine::Result ApplyMutation(std::string_view method, const MsgCliMutation& req,
                                const machine::S& states);
  base::Error RemoteSync(MsgSrvSync& resp);
  base::Error RemoteArgs(MsgSrvArgs& resp);
  base::Error RemoteBye(const std::shared_ptr<base::RpcEndpoint>& caller);
  base::Error CheckStarted() const;
  // Whether `caller` finished its handshake: the only connection the
  // methods past Hello and Handshake serve.
  base::Error CheckHandshaken(const std::shared_ptr<base::RpcEndpoint>& caller) const;
  // The hello answer's shape of the source's clock: the full list with 0
  // for untracked states, or only the tracked states.
  MsgSrvHello HelloAnswer(const machine::Exported& exported, bool with_schema) const;
  MsgSrvMutation NewMsgMutation(machine::Result result);  // lock_export_ held
  // Pushes to `client` (none: nothing is sent); lock_export_ held.
  base::Error PushUpdateLatest(const std::shared_ptr<base::RpcEndpoint>& client,
                               const MsgSrvUpdate& update);
  base::Error PushUpdateMutations(const std::shared_ptr<base::RpcEndpoint>& client,
                                  std::vector<TracerMutation> queue);
  void RunPusher(const base::Context& ctx);
  // Dials the tunnel in rounds; true once a connection is in place.
  bool DialTunnel(const base::Context& ctx, machine::Event* event);

  std::string addr_;  // guarded by addr_mx_
  mutable std::mutex addr_mx_;
  ServerOpts opts_;
  std::unique_ptr<Transport> transport_;
  std::shared_ptr<base::http::Server> http_;  // WebSocket mode; guarded by addr_mx_
  // The source when it is a machine of this process: its mutations may
  // run on the reading thread while it has no handlers.
  std::shared_ptr<machine::Machine> local_source_;
  std::shared_ptr<SourceConfig> config_;
  std::shared_ptr<SourceTracer> tracer_;
  std::shared_ptr<machine::Tracer> server_tracer_;
  std::atomic<uint64_t> call_count_{0};
  std::atomic<int64_t> serving_{0};  // connections being served
  base::Signal handed_conn_ended_;
  std::atomic<int32_t> ws_tun_retry_round_{0};
  std::atomic<std::chrono::nanoseconds> push_interval_{kDefaultPushInterval};
  internal::SharedCell<base::RpcEndpoint> rpc_client_;
  // The connection of the last accepted "Hello": the one "Handshake" takes.
  internal::SharedCell<base::RpcEndpoint> hello_endpoint_;
  internal::SharedCell<const std::string> client_id_{std::make_shared<const std::string>()};

  // Held by each change of the session from its decision to its mutation
  // call: a connection's start (its ClientConnected), its end and a
  // goodbye (the count or the recorded client, and what they remove),
  // the goodbye's late removal, and Handshake (the recorded client and
  // HandshakeDone). The mutations then reach the queue in the order of the
  // decisions, and no session's removal comes after the next session's add
  // it did not see. Taken with no other lock of the server held, and
  // nothing waits under it but the mutation call, which may run the server
  // machine's handlers; none of them takes it.
  std::mutex session_mu_;
  std::mutex lock_collection_;
  std::timed_mutex lock_export_;
  std::chrono::steady_clock::time_point last_push_;  // guarded by lock_export_ or lock_collection_
  TracerData last_push_data_;                        // guarded by lock_export_ or lock_collection_
  TracerData newest_;  // guarded by lock_export_; the newest snapshot, copied out of the tracer

  // The one pusher: woken by source transitions, or by its ticker.
  std::shared_ptr<PushWake> push_wake_ = std::make_shared<PushWake>();
};

}  // namespace morvex::rpc
