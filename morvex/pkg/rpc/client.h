#pragma once
// `Client`: the consuming end of mRPC. It connects to a server, runs the
// handshake, keeps a `NetworkMachine` replica of the served machine in sync
// (applying pushed clock updates after their checksum), carries the
// replica's mutations to the server with time-outs and retries, and hands
// server payloads to a consumer machine. Its own machine (ClientSchema)
// drives connecting, handshaking, disconnecting and reconnecting.
//
//   auto client = TRY(Client::New(ctx, "127.0.0.1:9000", "ui", nullptr, nullptr));
//   client->Start(nullptr);
//   client->mach->When1(states::ClientStates.Ready).Wait();
//   client->NetMach()->Add1("Foo");
//
// Lock order: lock_queue_ (every application of a clock to the replica),
// then the replica's clock lock. call_lock_ (one failsafe call at a time) is
// never held while lock_queue_ is taken by the same thread. Requests from the
// server are served one at a time on the connection's reading thread, and
// the clock update carried by a mutation's answer is applied there too, so
// updates apply in the order the server sent them.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/rpc/conn.h"
#include "base/rpc/rpc.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/errors.h"
#include "morvex/pkg/rpc/internal/shared_cell.h"
#include "morvex/pkg/rpc/network_machine.h"
#include "morvex/pkg/rpc/protocol.h"

namespace morvex::rpc {

struct ClientOpts {
  std::shared_ptr<machine::Api> consumer;  // receives ServerPayload
  std::shared_ptr<machine::Api> parent;
  bool no_schema = false;
  machine::S allowed_states;
  machine::S skipped_states;
  bool sync_mutations = false;
  bool sync_shallow_clocks = false;
  bool mutation_filtering = false;
  bool debug_disable = false;
  // Not empty: dial "ws://" + address + this path instead of TCP.
  std::string websocket;
  std::string websocket_pub_key;  // offered as a subprotocol after "X-API-Key"
  // Offered in "Hello" to a server that asks for a key (read from its
  // address file, addr_file.h); never logged.
  std::string hello_key;
};

class Client : public ExceptionHandler, public std::enable_shared_from_this<Client> {
 public:
  using Duration = std::chrono::nanoseconds;

  static base::Result<std::shared_ptr<Client>> New(const base::Context& ctx, std::string addr,
                                                   std::string id, const machine::Schema* schema,
                                                   const ClientOpts* opts);
  ~Client();

  machine::Result Start(machine::Event* event);
  machine::Result Stop(const base::Context* ctx, machine::Event* event, bool dispose);
  // Before Start: run over this connection (a tunnel's) instead of dialing
  // `addr`; used once, a reconnection dials again.
  void SetConn(std::unique_ptr<base::Conn> conn);
  // The remote machine's full clock, applied to the replica; none on failure.
  std::optional<machine::Time> Sync();
  std::optional<std::vector<std::string>> Args();
  bool IsPartial() const { return !opts_.skipped_states.empty(); }
  std::string GetKind() const { return "client"; }
  std::shared_ptr<NetworkMachine> NetMach() const { return net_mach_.load(); }
  // Full syncs asked for so far.
  uint64_t SyncCount() const { return sync_count_.load(); }
  uint64_t CallCount() const { return call_count_.load(); }

  std::shared_ptr<machine::Machine> mach;
  std::string id;
  std::string addr;
  std::shared_ptr<machine::Api> consumer;
  bool log_enabled = false;

  Duration disconn_cooldown = std::chrono::milliseconds(10);
  Duration hello_delay{0};
  bool reconnect_on_disconn = true;
  Duration conn_timeout = std::chrono::seconds(3);
  int conn_retries = 50;
  Duration conn_retry_timeout = std::chrono::minutes(5);
  Duration conn_retry_delay = std::chrono::seconds(1);
  Duration conn_retry_backoff = std::chrono::seconds(10);
  Duration call_timeout = std::chrono::seconds(3);
  int call_retries = 15;
  Duration call_retry_timeout = std::chrono::seconds(60);
  Duration call_retry_delay = std::chrono::milliseconds(100);
  Duration call_retry_backoff = std::chrono::seconds(10);
  Duration disconn_timeout = std::chrono::seconds(3);

  // ---- handlers of the client machine ----
  void StartState(machine::Event* event);
  void StartEnd(machine::Event* event);
  bool ConnectingEnter(machine::Event* event);
  void ConnectingState(machine::Event* event);
  void ConnectedState(machine::Event* event);
  void HandshakingState(machine::Event* event);
  bool HandshakeDoneEnter(machine::Event* event);
  void HandshakeDoneState(machine::Event* event);
  bool DisconnectingEnter(machine::Event* event);
  void DisconnectingState(machine::Event* event);
  bool DisconnectedEnter(machine::Event* event);
  void DisconnectedState(machine::Event* event);
  void RetryingConnState(machine::Event* event);
  bool RetryingCallEnter(machine::Event* event);
  void CallRetryFailedState(machine::Event* event);
  bool ServerPayloadEnter(machine::Event* event);
  void ServerPayloadState(machine::Event* event);
  void HealthcheckState(machine::Event* event);
  void ExceptionState(machine::Event* event);
  LARIMO_METHODS(Client, LARIMO_METHOD(StartState), LARIMO_METHOD(StartEnd),
                 LARIMO_METHOD(ConnectingEnter), LARIMO_METHOD(ConnectingState),
                 LARIMO_METHOD(ConnectedState), LARIMO_METHOD(HandshakingState),
                 LARIMO_METHOD(HandshakeDoneEnter), LARIMO_METHOD(HandshakeDoneState),
                 LARIMO_METHOD(DisconnectingEnter), LARIMO_METHOD(DisconnectingState),
                 LARIMO_METHOD(DisconnectedEnter), LARIMO_METHOD(DisconnectedState),
                 LARIMO_METHOD(RetryingConnState), LARIMO_METHOD(RetryingCallEnter),
                 LARIMO_METHOD(CallRetryFailedState), LARIMO_METHOD(ServerPayloadEnter),
                 LARIMO_METHOD(ServerPayloadState), LARIMO_METHOD(HealthcheckState),
                 LARIMO_METHOD(ExceptionState), LARIMO_INHERIT(ExceptionHandler))

 private:
  class Conn;
  friend class Conn;

  Client() = default;
  void Log(std::string_view format, machine::LogValues values);
  std::shared_ptr<base::RpcEndpoint> BindRpcHandlers(std::unique_ptr<base::Conn> conn);
  void EnsureGroupConnected(machine::Event* event);

  template <typename Req, typename Resp>
  bool CallFailsafe(const base::Context& ctx, std::string_view method, const Req& req, Resp& resp,
                    std::function<void(Resp&)> in_order = nullptr);
  template <typename Req, typename Resp>
  bool CallOnce(const base::Context& ctx, std::string_view method, const Req& req, Resp& resp,
                Duration timeout, std::function<void(Resp&)> in_order = nullptr);
  bool NotifyFailsafe(const base::Context& ctx, std::string_view method, const MsgCliMutation& req);
  bool NotifyOnce(std::string_view method, const MsgCliMutation* req);

  // Clock application; each takes lock_queue_ unless told it is held.
  void UpdateStatesSchema(const MsgSrvHello& hello);
  void ClockSet(const machine::Time& time, uint64_t queue_tick, uint32_t mach_tick);
  bool ClockUpdate(const MsgSrvUpdate& update, bool locked);
  bool ClockUpdateMutations(const MsgSrvUpdateMuts& batch);
  // A full sync on a task of its own; several requests while one is pending
  // make one sync.
  void ScheduleSync();

  ClientOpts opts_;
  std::optional<machine::Schema> schema_;  // guarded by lock_queue_
  internal::SharedCell<NetworkMachine> net_mach_;
  internal::SharedCell<NetMachInternal> net_mach_int_;
  internal::SharedCell<base::RpcEndpoint> rpc_;
  std::mutex conn_mx_;
  std::unique_ptr<base::Conn> handed_conn_;  // guarded by conn_mx_; used once by the dial task
  std::mutex lock_queue_;
  std::vector<int> tracked_state_idxs_;  // guarded by lock_queue_
  std::mutex call_lock_;
  std::atomic<int32_t> conn_retry_round_{0};
  std::atomic<uint64_t> call_count_{0};
  std::atomic<uint64_t> sync_count_{0};
  std::atomic<bool> sync_scheduled_{false};
};

}  // namespace morvex::rpc
