#include "morvex/pkg/rpc/client.h"

#include <cstdlib>

#include "base/format/format.h"
#include "base/task/task.h"
#include "morvex/internal/utils/utils.h"
#include "morvex/pkg/helpers/args_log.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/helpers/mutations.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/helpers/tags.h"
#include "morvex/pkg/helpers/wait.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/rpc/internal/until_disposed.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/rpc/update.h"
#include "morvex/pkg/rpc/websocket.h"

namespace morvex::rpc {

namespace {

using machine::S;

// The guarded process-wide setting first, then the environment: a key
// set once threads run reaches connections made after it.
bool ClientEnvSet(const char* name) { return !helpers::EnvSetting(name).empty(); }

std::shared_ptr<machine::Event> KeepClientEvent(const machine::Event* event) {
  return event != nullptr ? event->Export() : std::make_shared<machine::Event>();
}

// Waits `duration`; false when the context ended first.
bool Sleep(const base::Context& ctx, std::chrono::nanoseconds duration) {
  return base::SleepFor(ctx, duration).ok();
}

}  // namespace

// The replica's way to the server: mutations through failsafe calls, their
// answers' clock updates applied in order on the reading thread.
class Client::Conn final : public NetMachConn {
 public:
  explicit Conn(std::weak_ptr<Client> client) : client_(std::move(client)) {}

  bool Call(const base::Context& ctx, std::string_view method, const MsgCliMutation& request,
            MsgSrvMutation& response) override {
    auto client = client_.lock();
    if (!client) return false;
    bool mutation = method == kServerAdd || method == kServerRemove || method == kServerSet;
    auto mismatch = std::make_shared<std::atomic<bool>>(false);
    std::function<void(MsgSrvMutation&)> apply;
    if (mutation) {
      apply = [weak = client_, mismatch](MsgSrvMutation& answer) {
        auto self = weak.lock();
        if (!self) return;
        bool ok = true;
        if (self->opts_.sync_mutations) {
          ok = answer.Mutations && self->ClockUpdateMutations(*answer.Mutations);
        } else {
          ok = answer.Update && self->ClockUpdate(*answer.Update, false);
        }
        if (!ok) mismatch->store(true);
      };
    }
    if (!client->CallFailsafe(ctx, method, request, response, apply)) return false;
    // Asked from the caller's thread: the reading thread is free to answer.
    if (mismatch->load()) client->Sync();
    return true;
  }

  bool Notify(const base::Context& ctx, std::string_view method,
              const MsgCliMutation& request) override {
    auto client = client_.lock();
    return client && client->NotifyFailsafe(ctx, method, request);
  }

 private:
  std::weak_ptr<Client> client_;
};

// ---- construction ----

base::Result<std::shared_ptr<Client>> Client::New(const base::Context& ctx, std::string addr,
                                                  std::string id, const machine::Schema* schema,
                                                  const ClientOpts* opts) {
  RegisterTypes();
  if (id.empty()) id = utils::RandId(5);
  std::shared_ptr<Client> client = internal::OwnUntilDisposed(new Client());
  client->id = id;
  client->addr = addr;
  if (opts != nullptr) client->opts_ = *opts;
  if (schema != nullptr) client->schema_ = schema->Clone();
  client->log_enabled = ClientEnvSet("SM_RPC_LOG_CLIENT");

  machine::Opts mach_opts;
  mach_opts.tags = {"rpc-client"};
  if (!addr.empty()) mach_opts.tags.push_back("addr:" + addr);
  mach_opts.parent = client->opts_.parent;
  client->mach = TRY(machine::Machine::NewCommon(ctx, "rc-" + id, states::ClientSchema,
                                                 states::ClientStates.Names(), &mach_opts,
                                                 client.get(), client->opts_.parent));
  client->mach->SemLogger().SetArgsMapper(helpers::LogArgsMapper);
  client->mach->SetGroups(&states::ClientGroups, &states::ClientStates);
  if (client->opts_.consumer) {
    for (const std::string& name : states::ConsumerStates.Names()) {
      if (!client->opts_.consumer->Has1(name)) {
        client->mach->Dispose();
        return base::Errorf("consumer has to implement pkg/rpc/states/ConsumerStatesDef: %w",
                            base::Error::New("missing state: " + name));
      }
    }
    client->consumer = client->opts_.consumer;
  }
  if (helpers::IsDebug()) {
    client->call_timeout *= 10;
    client->Log("debug enabled, increasing some timeouts", {});
  }
  return client;
}

Client::~Client() {
  if (mach && !mach->IsDisposed()) mach->Dispose();
  if (auto replica = net_mach_.load()) replica->Dispose();
}

void Client::Log(std::string_view format, machine::LogValues values) {
  if (log_enabled) mach->Log(format, std::move(values));
}

machine::Result Client::Start(machine::Event* event) {
  return mach->EvAdd(event, S{states::ClientStates.Start, states::ClientStates.Connecting});
}

machine::Result Client::Stop(const base::Context* ctx, machine::Event* event, bool dispose) {
  machine::Result result = mach->EvAdd1(event, states::ClientStates.Disconnecting);
  if (result != machine::Result::kCanceled && ctx != nullptr) {
    base::Error err = helpers::WaitForAll(*ctx, std::chrono::seconds(2),
                                          {mach->When1(states::ClientStates.Disconnected)});
    if (err) mach->EvRemove1(event, states::ClientStates.Start);
  }
  if (dispose) {
    Log("disposing", {});
    mach->Dispose();
    if (auto replica = net_mach_.load()) replica->Dispose();
  }
  return result;
}

// ---- life of the connection ----

void Client::StartState(machine::Event* event) {
  std::shared_ptr<machine::Api> parent = opts_.parent;
  if (!parent || ClientEnvSet("SM_RPC_DBG")) parent = mach;
  std::optional<machine::Schema> schema;
  S names;
  {
    std::lock_guard lock(lock_queue_);
    schema = schema_;
  }
  if (schema) names = schema->Names();
  auto made = NetworkMachine::New(mach->NewStateCtx(states::ClientStates.Start), "rnm-" + id,
                                  std::make_shared<Conn>(weak_from_this()), schema, names, parent,
                                  {}, opts_.mutation_filtering);
  if (!made.ok()) {
    mach->EvAddErrState(event, states::ClientStates.Exception, made.error());
    mach->EvRemove1(event, states::ClientStates.Start);
    return;
  }
  std::weak_ptr<machine::Machine> weak_mach = mach;
  made->internal->SetPanicReporter([weak_mach](base::Error err) {
    if (auto client_mach = weak_mach.lock()) client_mach->AddErr(err);
  });
  if (auto old = net_mach_.exchange(made->replica)) old->Dispose();
  net_mach_int_.store(made->internal);
}

void Client::StartEnd(machine::Event* event) {
  std::shared_ptr<machine::Transition> tx = event->Transition();
  S before = tx ? tx->StatesBefore() : S();
  if (before.Has(states::ClientStates.Connecting) && before.Has(states::ClientStates.Exception))
    return;
  if (before.Has(states::ClientStates.Connecting) || before.Has(states::ClientStates.Connected))
    mach->EvAdd1(event, states::ClientStates.Disconnecting);
}

void Client::SetConn(std::unique_ptr<base::Conn> conn) {
  std::lock_guard lock(conn_mx_);
  handed_conn_ = std::move(conn);
}

bool Client::ConnectingEnter(machine::Event*) {
  std::lock_guard lock(conn_mx_);
  return !addr.empty() || handed_conn_ != nullptr;
}

void Client::ConnectingState(machine::Event* event) {
  base::Context ctx = mach->NewStateCtx(states::ClientStates.Connecting);
  auto ev = KeepClientEvent(event);
  std::shared_ptr<Client> self = shared_from_this();
  mach->Fork(ctx, event, [self, ctx, ev] {
    std::unique_ptr<base::Conn> conn;
    {
      std::lock_guard lock(self->conn_mx_);
      conn = std::move(self->handed_conn_);
    }
    if (!conn) {
      auto timeout = helpers::IsDebug() ? std::chrono::seconds(100) : self->conn_timeout;
      base::Result<std::unique_ptr<base::Conn>> dialled = base::Error::New("not dialled");
      if (!self->opts_.websocket.empty()) {
        self->mach->Log("dialing WS %s", machine::MakeLogValues(self->addr));
        dialled = DialWebSocketConn(self->mach->NewStateCtx(states::ClientStates.Start),
                                    "ws://" + self->addr + self->opts_.websocket,
                                    self->opts_.websocket_pub_key, timeout);
      } else {
        self->mach->Log("dialing TCP %s", machine::MakeLogValues(self->addr));
        dialled = base::DialTcp(ctx, self->addr, timeout);
      }
      if (ctx.Err()) return;
      if (!dialled.ok()) {
        self->mach->EvAdd1(ev.get(), states::ClientStates.Disconnected);
        self->mach->AddErrState(states::ClientStates.ErrNetwork, dialled.error());
        return;
      }
      conn = std::move(*dialled);
    }
    std::shared_ptr<base::RpcEndpoint> endpoint = self->BindRpcHandlers(std::move(conn));
    endpoint->Start();
    self->mach->EvAdd1(ev.get(), states::ClientStates.Connected);
  });
}

std::shared_ptr<base::RpcEndpoint> Client::BindRpcHandlers(std::unique_ptr<base::Conn> conn) {
  Log("new rpc endpoint %s", machine::MakeLogValues(conn->RemoteAddr()));
  auto endpoint = base::RpcEndpoint::New(std::move(conn), base::RpcServeMode::kInOrder);
  std::weak_ptr<Client> weak = weak_from_this();
  using Caller = std::shared_ptr<base::RpcEndpoint>;
  endpoint->Handle<MsgSrvUpdate, MsgEmpty>(
      std::string(kClientUpdate), [weak](const Caller&, const MsgSrvUpdate& update, MsgEmpty&) {
        auto self = weak.lock();
        // A failed check waits for a full sync, asked for off this thread.
        if (self && !self->ClockUpdate(update, false)) self->ScheduleSync();
        return base::Error();
      });
  endpoint->Handle<MsgSrvUpdateMuts, MsgEmpty>(
      std::string(kClientUpdateMutations),
      [weak](const Caller&, const MsgSrvUpdateMuts& batch, MsgEmpty&) {
        auto self = weak.lock();
        if (self && !self->ClockUpdateMutations(batch)) self->ScheduleSync();
        return base::Error();
      });
  endpoint->Handle<MsgSrvPayload, MsgEmpty>(
      std::string(kClientSendPayload),
      [weak](const Caller&, const MsgSrvPayload& payload, MsgEmpty&) {
        auto self = weak.lock();
        if (!self) return base::Error();
        self->Log("RemoteSendPayload %s:%s", machine::MakeLogValues(payload.Name, payload.Token));
        self->mach->Add1(
            states::ClientStates.ServerPayload,
            machine::Pass(AServerPayload{.Name = payload.Name,
                                         .Payload = std::make_shared<MsgSrvPayload>(payload)}));
        return base::Error();
      });
  endpoint->Handle<MsgEmpty, MsgEmpty>(std::string(kClientBye),
                                       [weak](const Caller&, const MsgEmpty&, MsgEmpty&) {
                                         if (auto self = weak.lock())
                                           self->mach->Remove1(states::ClientStates.Start);
                                         return base::Error();
                                       });
  endpoint->Handle<MsgSrvHello, MsgEmpty>(
      std::string(kClientSchemaChange), [weak](const Caller&, const MsgSrvHello& hello, MsgEmpty&) {
        auto self = weak.lock();
        if (!self) return base::Error();
        self->Log("new schema v%d", machine::MakeLogValues(hello.Serialized.StateNames.size()));
        self->UpdateStatesSchema(hello);
        return base::Error();
      });
  if (auto old = rpc_.exchange(endpoint)) old->Close();
  return endpoint;
}

void Client::ConnectedState(machine::Event*) {
  conn_retry_round_.store(0);
  base::Context ctx = mach->NewStateCtx(states::ClientStates.Connected);
  std::shared_ptr<base::RpcEndpoint> endpoint = rpc_.load();
  if (!endpoint) return;
  std::shared_ptr<Client> self = shared_from_this();
  base::Go("rpc-client-disconn", [self, ctx, endpoint] {
    base::WaitResult waited = base::WaitAny(ctx, base::kNoDeadline, {endpoint->Disconnected()});
    if (waited.reason != base::WaitReason::kSignal) return;
    self->Log("rpc.DisconnectNotify", {});
    self->mach->Add1(states::ClientStates.Disconnected);
  });
}

void Client::HandshakingState(machine::Event* event) {
  base::Context ctx = mach->NewStateCtx(states::ClientStates.Connected);
  auto ev = KeepClientEvent(event);
  std::shared_ptr<Client> self = shared_from_this();
  mach->Fork(ctx, event, [self, ctx, ev] {
    if (self->hello_delay.count() > 0 && !Sleep(ctx, self->hello_delay)) return;
    std::shared_ptr<NetworkMachine> replica = self->net_mach_.load();
    MsgCliHello hello{.Id = self->mach->Id(),
                      .SyncSchema = !self->opts_.no_schema,
                      .SyncMutations = self->opts_.sync_mutations,
                      .AllowedStates = self->opts_.allowed_states,
                      .SkippedStates = self->opts_.skipped_states,
                      .ShallowClocks = self->opts_.sync_shallow_clocks,
                      .Key = self->opts_.hello_key};
    if (!self->opts_.no_schema && replica) {
      machine::Schema known = replica->Schema();
      if (!known.empty()) hello.SchemaHash = helpers::SchemaHash(&known);
    }
    MsgSrvHello answer;
    bool ok = false;
    auto delay = self->call_retry_delay;
    for (int attempt = 1; attempt <= self->conn_retries; ++attempt) {
      if (self->CallOnce(ctx, kServerHello, hello, answer, self->call_timeout / 2)) {
        self->Log("hello ok on %d try", machine::MakeLogValues(attempt));
        ok = true;
        break;
      }
      if (!Sleep(ctx, delay)) return;
      if (self->call_retry_backoff.count() > 0)
        delay = std::min(delay * 2, self->call_retry_backoff);
    }
    if (!ok) {
      self->mach->EvAdd1(ev.get(), states::ClientStates.RetryingConn);
      return;
    }
    if (answer.Serialized.StateNames.empty()) {
      AddErrRpcStr(ev.get(), *self->mach, "states missing");
      return;
    }
    if (answer.Serialized.ID.empty()) {
      AddErrRpcStr(ev.get(), *self->mach, "ID missing");
      return;
    }
    self->UpdateStatesSchema(answer);
    if (replica) {
      auto [tags, changed] = helpers::TagSetValue(replica->Tags(), "src-id", answer.Serialized.ID);
      if (changed) replica->SetTags(tags);
    }
    if (auto internal = self->net_mach_int_.load()) internal->SetRemoteId(answer.Serialized.ID);
    MsgEmpty empty_req, empty_resp;
    if (!self->CallOnce(ctx, kServerHandshake, empty_req, empty_resp, Duration{0})) {
      self->mach->EvAdd1(ev.get(), states::ClientStates.RetryingConn);
      return;
    }
    self->mach->EvAdd1(ev.get(), states::ClientStates.HandshakeDone,
                       machine::Pass(A{.Id = answer.Serialized.ID,
                                       .MachTime = answer.Serialized.Time,
                                       .QueueTick = answer.Serialized.QueueTick}));
  });
}

bool Client::HandshakeDoneEnter(machine::Event* event) {
  auto [args, found] = machine::ParseArgsCheck<A>(event->args);
  return found && !args->Id.empty() && args->QueueTick != 0;
}

void Client::HandshakeDoneState(machine::Event* event) {
  auto [args, found] = machine::ParseArgsCheck<A>(event->args);
  ClockSet(machine::Time(args->MachTime), args->QueueTick, args->MachTick);
  std::shared_ptr<NetworkMachine> replica = net_mach_.load();
  if (replica && mach->Tick(states::ClientStates.HandshakeDone) == 1 && !opts_.debug_disable &&
      ClientEnvSet("SM_RPC_DBG")) {
    (void)helpers::MachDebugEnv(replica);
  }
  if (replica) {
    Log("connected to %s", machine::MakeLogValues(replica->RemoteId()));
    Log("time t%d q%d: %v", machine::MakeLogValues(replica->Time().Sum(), replica->QueueTick(),
                                                   machine::Time(args->MachTime).String()));
  }
}

bool Client::DisconnectingEnter(machine::Event*) { return rpc_.load() != nullptr; }

void Client::DisconnectingState(machine::Event* event) {
  base::Context ctx = mach->NewStateCtx(states::ClientStates.Disconnecting);
  auto ev = KeepClientEvent(event);
  std::shared_ptr<Client> self = shared_from_this();
  base::Go("rpc-client-disconnecting", [self, ctx, ev] {
    if (ctx.Err()) return;
    struct Ensure {
      Client* client;
      machine::Event* event;
      ~Ensure() { client->EnsureGroupConnected(event); }
    } ensure{self.get(), ev.get()};
    self->NotifyOnce(kServerBye, nullptr);
    if (!Sleep(ctx, self->disconn_cooldown)) return;
    if (std::shared_ptr<base::RpcEndpoint> endpoint = self->rpc_.load()) {
      base::Signal closed;
      base::Go("rpc-client-close", [endpoint, closed] {
        endpoint->Close();
        closed.Close();
      });
      base::WaitResult waited =
          base::WaitAny(ctx, std::chrono::steady_clock::now() + self->disconn_timeout, {closed});
      if (waited.reason == base::WaitReason::kSignal) self->Log("rpc.Close", {});
      if (waited.reason == base::WaitReason::kDeadline) self->Log("rpc.Close timeout", {});
    }
    if (ctx.Err()) return;
    self->mach->EvAdd1(ev.get(), states::ClientStates.Disconnected);
  });
}

bool Client::DisconnectedEnter(machine::Event*) {
  return !mach->WillBe1(states::ClientStates.Disconnecting);
}

void Client::DisconnectedState(machine::Event* event) {
  std::shared_ptr<machine::Transition> tx = event->Transition();
  S before = tx ? tx->StatesBefore() : S();
  if ((before.Has(states::ClientStates.Connected) || before.Has(states::ClientStates.Connecting)) &&
      reconnect_on_disconn) {
    mach->EvAdd1(event, states::ClientStates.RetryingConn);
  }
}

void Client::RetryingConnState(machine::Event* event) {
  base::Context ctx = mach->NewStateCtx(states::ClientStates.RetryingConn);
  auto ev = KeepClientEvent(event);
  std::shared_ptr<Client> self = shared_from_this();
  base::Go("rpc-client-retry", [self, ctx, ev] {
    auto delay = self->conn_retry_delay;
    auto start = std::chrono::steady_clock::now();
    while (!ctx.Err() && self->conn_retry_round_.load() < self->conn_retries) {
      self->conn_retry_round_++;
      if (!Sleep(ctx, delay)) return;
      if (!helpers::EvAddSync(ctx, nullptr, *self->mach, S{states::ClientStates.Connecting})) {
        if (ctx.Err()) return;
      }
      (void)helpers::WaitForErrAny(ctx, self->conn_timeout * 2, *self->mach,
                                   {self->mach->WhenNot1(states::ClientStates.Connecting, ctx)});
      if (ctx.Err()) return;
      self->mach->Remove1(states::ClientStates.Exception);
      if (self->conn_retry_backoff.count() > 0) {
        delay = std::min(delay * 2, self->conn_retry_backoff);
      }
      if (self->conn_retry_timeout.count() > 0 &&
          std::chrono::steady_clock::now() - start > self->conn_retry_timeout) {
        break;
      }
    }
    if (ctx.Err()) return;
    self->mach->EvRemove1(ev.get(), states::ClientStates.RetryingConn);
    self->mach->EvAdd1(ev.get(), states::ClientStates.ConnRetryFailed);
  });
}

bool Client::RetryingCallEnter(machine::Event*) {
  return mach->Any1(S{states::ClientStates.Connected, states::ClientStates.RetryingConn});
}

void Client::CallRetryFailedState(machine::Event*) {
  mach->Remove1(states::ClientStates.CallRetryFailed);
}

bool Client::ServerPayloadEnter(machine::Event* event) {
  if (!consumer) return false;
  auto [args, found] = machine::ParseArgsCheck<AServerPayload>(event->args);
  if (!found || !args->Payload) {
    mach->AddErrState(states::ClientStates.ErrDelivery, base::Error::New("invalid payload"),
                      machine::Pass(A{.Name = args->Name}));
    return false;
  }
  return true;
}

void Client::ServerPayloadState(machine::Event* event) {
  auto [args, found] = machine::ParseArgsCheck<AServerPayload>(event->args);
  consumer->EvAdd1(event, states::ClientStates.ServerPayload,
                   machine::Pass(AServerPayload{.Name = args->Name, .Payload = args->Payload}));
}

void Client::HealthcheckState(machine::Event* event) { EnsureGroupConnected(event); }

void Client::ExceptionState(machine::Event* event) {
  machine::ExceptionHandler::ExceptionState(event);
  mach->EvRemove1(event, states::ClientStates.Exception);
}

void Client::EnsureGroupConnected(machine::Event* event) {
  const S& group = states::ClientGroups.Connected;
  if (mach->Any1(group) || mach->WillBe(group)) return;
  mach->EvAdd1(event, states::ClientStates.Disconnected);
}

// ---- calls ----

template <typename Req, typename Resp>
bool Client::CallOnce(const base::Context& ctx, std::string_view method, const Req& req, Resp& resp,
                      Duration timeout, std::function<void(Resp&)> in_order) {
  call_count_++;
  std::shared_ptr<base::RpcEndpoint> endpoint = rpc_.load();
  if (!endpoint) {
    AddErrNoConn(nullptr, *mach, base::Error::New(std::string(method)));
    return false;
  }
  if (timeout.count() == 0) timeout = call_timeout;
  base::Result<void> called = endpoint->CallUntil(ctx, std::chrono::steady_clock::now() + timeout,
                                                  method, req, resp, std::move(in_order));
  if (called.ok()) return true;
  if (ctx.Err()) return false;
  if (base::Is(called.error(), base::ErrDeadlineExceeded)) {
    mach->AddErrState(states::ClientStates.ErrNetworkTimeout, called.error());
    return false;
  }
  AddErr(nullptr, *mach, method, called.error());
  return false;
}

template <typename Req, typename Resp>
bool Client::CallFailsafe(const base::Context& ctx, std::string_view method, const Req& req,
                          Resp& resp, std::function<void(Resp&)> in_order) {
  if (mach->Is1(states::ClientStates.RetryingConn)) {
    (void)helpers::WaitForAny(ctx, conn_retry_timeout,
                              {mach->When1(states::ClientStates.Ready, ctx),
                               mach->WhenNextActive(states::ClientStates.Disconnected, ctx)});
  }
  if (!rpc_.load() || !mach->Is1(states::ClientStates.Ready)) {
    AddErrNoConn(nullptr, *mach, base::Error::New(std::string(method)));
    return false;
  }
  std::lock_guard lock(call_lock_);
  if (CallOnce(ctx, method, req, resp, Duration{0}, in_order)) return true;
  auto start = std::chrono::steady_clock::now();
  auto delay = call_retry_delay;
  int64_t started_at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  mach->Add1(states::ClientStates.RetryingCall,
             machine::Pass(A{.Method = std::string(method), .StartedAt = started_at}));
  // A client that is disposed meanwhile is never Ready again (its waits
  // answer at once from then on): its machine's end gives up as the
  // caller's context does, instead of retrying into the retry time-out.
  base::CancellableContext waits = base::Merge(ctx, mach->Context());
  for (int retry = 0; retry < call_retries; ++retry) {
    if (!Sleep(waits.ctx, delay)) break;
    base::WaitResult ready = base::WaitAny(waits.ctx, base::kNoDeadline,
                                           {mach->When1(states::ClientStates.Ready, waits.ctx)});
    if (ready.reason != base::WaitReason::kSignal || waits.ctx.Err() || mach->IsDisposed()) break;
    if (CallOnce(ctx, method, req, resp, Duration{0}, in_order)) {
      waits.cancel();
      mach->Remove1(states::ClientStates.RetryingCall);
      return true;
    }
    if (call_retry_backoff.count() > 0) delay = std::min(delay * 2, call_retry_backoff);
    if (call_retry_timeout.count() > 0 &&
        std::chrono::steady_clock::now() - start > call_retry_timeout) {
      break;
    }
  }
  waits.cancel();
  mach->Add1(states::ClientStates.CallRetryFailed, machine::Pass(A{.Method = std::string(method)}));
  return false;
}

bool Client::NotifyOnce(std::string_view method, const MsgCliMutation* req) {
  std::shared_ptr<base::RpcEndpoint> endpoint = rpc_.load();
  if (!endpoint) {
    AddErrNoConn(nullptr, *mach, base::Error::New(std::string(method)));
    return false;
  }
  base::Conn& conn = endpoint->Connection();
  // The write alone is bounded: the reading keeps its own deadlines.
  if (base::Result<void> set =
          conn.SetWriteDeadline(std::chrono::steady_clock::now() + call_timeout);
      !set.ok()) {
    AddErr(nullptr, *mach, method, set.error());
    return false;
  }
  call_count_++;
  base::Result<void> sent =
      req != nullptr ? endpoint->Notify(method, *req) : endpoint->Notify(method, MsgEmpty{});
  (void)conn.SetWriteDeadline(base::kNoConnDeadline);
  if (!sent.ok()) {
    AddErr(nullptr, *mach, method, sent.error());
    return false;
  }
  return true;
}

bool Client::NotifyFailsafe(const base::Context& ctx, std::string_view method,
                            const MsgCliMutation& req) {
  if (mach->Is1(states::ClientStates.RetryingConn)) {
    (void)helpers::WaitForAny(ctx, conn_retry_timeout,
                              {mach->When1(states::ClientStates.Ready, ctx),
                               mach->WhenNextActive(states::ClientStates.Disconnected, ctx)});
  }
  if (!rpc_.load()) {
    AddErrNoConn(nullptr, *mach, base::Error::New(std::string(method)));
    return false;
  }
  std::lock_guard lock(call_lock_);
  if (NotifyOnce(method, &req)) return true;
  auto start = std::chrono::steady_clock::now();
  auto delay = call_retry_delay;
  mach->Add1(states::ClientStates.RetryingCall, machine::Pass(A{.Method = std::string(method)}));
  for (int retry = 0; retry < call_retries; ++retry) {
    // The caller's context does not cut the pause short, but the client's
    // end does: a disposed client never sends again.
    if (!Sleep(mach->Context(), delay) || mach->IsDisposed()) break;
    if (NotifyOnce(method, &req)) {
      mach->Remove1(states::ClientStates.RetryingCall);
      return true;
    }
    if (call_retry_backoff.count() > 0) delay = std::min(delay * 2, call_retry_backoff);
    if (call_retry_timeout.count() > 0 &&
        std::chrono::steady_clock::now() - start > call_retry_timeout) {
      break;
    }
  }
  mach->Add1(states::ClientStates.CallRetryFailed, machine::Pass(A{.Method = std::string(method)}));
  return false;
}

std::optional<machine::Time> Client::Sync() {
  mach->Add1(states::ClientStates.MetricSync);
  sync_count_++;
  MsgEmpty request;
  MsgSrvSync answer;
  auto wrong_len = std::make_shared<std::atomic<bool>>(false);
  // Applied on the reading thread, in order with the pushes around it.
  std::weak_ptr<Client> weak = weak_from_this();
  bool ok = CallFailsafe<MsgEmpty, MsgSrvSync>(
      mach->Context(), kServerSync, request, answer, [weak, wrong_len](MsgSrvSync& got) {
        auto self = weak.lock();
        std::shared_ptr<NetworkMachine> replica = self ? self->net_mach_.load() : nullptr;
        if (!replica) return;
        if (got.Time.empty()) return;
        if (got.Time.size() != replica->StateNames().size()) {
          wrong_len->store(true);
          return;
        }
        self->ClockSet(machine::Time(got.Time), got.QueueTick, got.MachTick);
      });
  if (!ok) return std::nullopt;
  if (wrong_len->load()) {
    AddErrRpcStr(nullptr, *mach, "wrong clock len");
    return std::nullopt;
  }
  std::shared_ptr<NetworkMachine> replica = net_mach_.load();
  return replica ? std::optional<machine::Time>(replica->Time()) : std::nullopt;
}

void Client::ScheduleSync() {
  if (sync_scheduled_.exchange(true)) return;
  std::shared_ptr<Client> self = shared_from_this();
  base::Go("rpc-client-sync", [self] {
    self->sync_scheduled_.store(false);
    (void)self->Sync();
  });
}

std::optional<std::vector<std::string>> Client::Args() {
  MsgEmpty request;
  MsgSrvArgs answer;
  if (!CallFailsafe(mach->Context(), kServerArgs, request, answer)) return std::nullopt;
  return answer.Args;
}

// ---- clocks ----

void Client::UpdateStatesSchema(const MsgSrvHello& hello) {
  const WireSerialized& data = hello.Serialized;
  if (data.StateNames.size() != data.Time.size()) {
    mach->AddErrState(states::ClientStates.Exception,
                      base::Errorf("resp.Serialized len invalid: %d != %d", data.StateNames.size(),
                                   data.Time.size()));
    return;
  }
  std::shared_ptr<NetMachInternal> internal = net_mach_int_.load();
  if (!internal) return;
  std::lock_guard lock(lock_queue_);
  std::optional<machine::Schema> schema;
  if (!hello.Schema.empty()) {
    schema = FromWire(hello.Schema);
    schema_ = schema;
  }
  S names(data.StateNames);
  internal->SetStatesSchema(schema, names, machine::Time(data.Time), data.QueueTick);
  Log("registered %d states", machine::MakeLogValues(names.size()));
  TrackedStates tracked = CalcTrackedStates(names, opts_.allowed_states, opts_.skipped_states);
  tracked_state_idxs_ = tracked.idxs;
}

void Client::ClockSet(const machine::Time& time, uint64_t queue_tick, uint32_t mach_tick) {
  if (!mach->Is1(states::ClientStates.HandshakeDone)) return;
  std::shared_ptr<NetMachInternal> internal = net_mach_int_.load();
  if (!internal) return;
  std::lock_guard lock(lock_queue_);
  Log("clockUpdate full OK t%d q%d", machine::MakeLogValues(time.Sum(), queue_tick));
  internal->Lock();
  internal->UpdateClock(time, queue_tick, mach_tick);
}

bool Client::ClockUpdate(const MsgSrvUpdate& update, bool locked) {
  if (!mach->Is1(states::ClientStates.HandshakeDone)) return true;
  std::shared_ptr<NetworkMachine> replica = net_mach_.load();
  std::shared_ptr<NetMachInternal> internal = net_mach_int_.load();
  if (!replica || !internal) return false;
  std::unique_lock<std::mutex> lock;
  if (!locked) lock = std::unique_lock(lock_queue_);
  // lock_queue_ makes this the only writer, so reading before the clock
  // lock sees exactly what the update applies to.
  ClockState have{replica->Time(), replica->QueueTick(), replica->MachineTick()};
  std::optional<ClockState> next =
      ApplyUpdate(have, update, opts_.sync_shallow_clocks, tracked_state_idxs_);
  if (!next) {
    mach->Log("clockUpdate mismatch %d != %d",
              machine::MakeLogValues(update.Checksum, have.queue_tick));
    return false;
  }
  // Every mutation answer comes here: the log values are made only when logged.
  if (log_enabled) {
    Log("clockUpdate diff OK t%d q%d", machine::MakeLogValues(next->time.Sum(), next->queue_tick));
  }
  internal->Lock();
  internal->UpdateClock(std::move(next->time), next->queue_tick, next->mach_tick);
  return true;
}

bool Client::ClockUpdateMutations(const MsgSrvUpdateMuts& batch) {
  if (!mach->Is1(states::ClientStates.HandshakeDone)) return true;
  std::lock_guard lock(lock_queue_);
  for (const MsgSrvUpdate& update : batch.Updates) {
    if (!ClockUpdate(update, true)) return false;
  }
  return true;
}

}  // namespace morvex::rpc
