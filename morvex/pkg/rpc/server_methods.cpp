// The server's remote methods: the handshake, mutations, sync and bye.
#include "base/format/format.h"
#include "base/task/task.h"
#include "base/text/constant_time.h"
#include "morvex/pkg/helpers/args_log.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/helpers/state_names.h"
#include "morvex/pkg/helpers/tags.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {

namespace {

using machine::S;

const base::Error& ErrTransitionCanceled = base::Error::Sentinel("transition canceled");

}  // namespace

base::Error Server::CheckStarted() const {
  if (!mach->Is1(states::ServerStates.Start)) return ErrTransitionCanceled;
  return base::Error();
}

// A connection may call Hello, then Handshake, and nothing else until its
// handshake is done; a call out of that order is answered "not connected"
// and ends the connection (RpcClosing), so no method runs for a client that
// the allow-list or the key refused.
base::Error Server::CheckHandshaken(const std::shared_ptr<base::RpcEndpoint>& caller) const {
  if (base::Error err = CheckStarted()) return err;
  std::shared_ptr<base::RpcEndpoint> client = rpc_client_.load();
  if (!caller || client != caller) return base::RpcClosing(ErrNoConn);
  return base::Error();
}

void Server::RegisterMethods(base::RpcEndpoint& endpoint) {
  std::weak_ptr<Server> weak = weak_from_this();
  using Caller = std::shared_ptr<base::RpcEndpoint>;
  auto gone = [] { return base::Error::New("server gone"); };
  endpoint.Handle<MsgCliHello, MsgSrvHello>(
      std::string(kServerHello), [weak, gone](const Caller& caller, const auto& req, auto& resp) {
        auto self = weak.lock();
        return self ? self->RemoteHello(caller, req, resp) : gone();
      });
  endpoint.Handle<MsgEmpty, MsgEmpty>(std::string(kServerHandshake),
                                      [weak, gone](const Caller& caller, const auto&, auto&) {
                                        auto self = weak.lock();
                                        return self ? self->RemoteHandshake(caller) : gone();
                                      });
  for (std::string_view method : {kServerAdd, kServerRemove, kServerSet}) {
    endpoint.HandleQuick<MsgCliMutation, MsgSrvMutation>(
        std::string(method),
        [weak, gone, method](const Caller& caller, const auto& req, auto& resp, auto& rest) {
          auto self = weak.lock();
          if (!self) return gone();
          if (base::Error err = self->CheckHandshaken(caller)) return err;
          return self->QuickMutation(method, req, resp, rest);
        });
  }
  endpoint.HandleQuick<MsgCliMutation, MsgEmpty>(
      std::string(kServerAddNS),
      [weak, gone](const Caller& caller, const auto& req, auto& resp, auto& rest) {
        auto self = weak.lock();
        if (!self) return gone();
        if (base::Error err = self->CheckHandshaken(caller)) return err;
        return self->QuickMutation(kServerAddNS, req, resp, rest);
      });
  endpoint.Handle<MsgEmpty, MsgSrvSync>(
      std::string(kServerSync), [weak, gone](const Caller& caller, const auto&, auto& resp) {
        auto self = weak.lock();
        if (!self) return gone();
        if (base::Error err = self->CheckHandshaken(caller)) {
          return err;
        }
        return self->RemoteSync(resp);
      });
  endpoint.Handle<MsgEmpty, MsgSrvArgs>(
      std::string(kServerArgs), [weak, gone](const Caller& caller, const auto&, auto& resp) {
        auto self = weak.lock();
        if (!self) return gone();
        if (base::Error err = self->CheckHandshaken(caller)) {
          return err;
        }
        return self->RemoteArgs(resp);
      });
  endpoint.Handle<MsgEmpty, MsgEmpty>(std::string(kServerBye),
                                      [weak, gone](const Caller& caller, const auto&, auto&) {
                                        auto self = weak.lock();
                                        if (!self) return gone();
                                        if (base::Error err = self->CheckHandshaken(caller)) {
                                          return err;
                                        }
                                        return self->RemoteBye(caller);
                                      });
}

MsgSrvHello Server::HelloAnswer(const machine::Exported& exported, bool with_schema) const {
  std::shared_ptr<const TrackedStates> tracked = tracer_->Tracked();
  MsgSrvHello answer;
  answer.StatesCount = static_cast<uint32_t>(exported.data.state_names.size());
  WireSerialized& out = answer.Serialized;
  out.ID = exported.data.id;
  out.QueueTick = exported.data.queue_tick;
  out.MachineTick = exported.data.machine_tick;
  out.Tags = exported.data.tags;
  const machine::Time& time = exported.data.time;
  if (config_->SyncSchema.load()) {
    out.StateNames = exported.data.state_names;
    out.Time.assign(time.size(), 0);
    for (int position : tracked->idxs) {
      if (position >= 0 && static_cast<size_t>(position) < time.size()) {
        out.Time[position] = time[position];
      }
    }
    if (with_schema) answer.Schema = ToWire(exported.schema);
  } else {
    out.StateNames = tracked->names;
    for (int position : tracked->idxs) {
      out.Time.push_back(
          position >= 0 && static_cast<size_t>(position) < time.size() ? time[position] : 0);
    }
  }
  return answer;
}

base::Error Server::RemoteHello(const std::shared_ptr<base::RpcEndpoint>& caller,
                                const MsgCliHello& req, MsgSrvHello& resp) {
  if (base::Error err = CheckStarted()) return err;
  machine::Result added = machine::Result::kCanceled;
  if (base::Error err = TakeHello(caller, req, resp, added)) return err;
  // Answered once Handshaking is active here, which ended the previous
  // client's HandshakeDone: a Handshake that came before that end would
  // be the recorded client by then, and the end would close it instead.
  // Waited for without the locks, which the queue's handlers take.
  if (added >= machine::Result::kQueued) {
    base::WaitAny(mach->Context(), std::chrono::steady_clock::now() + handshake_timeout,
                  {mach->WhenQueue(added)});
  }
  return base::Error();
}

base::Error Server::TakeHello(const std::shared_ptr<base::RpcEndpoint>& caller,
                              const MsgCliHello& req, MsgSrvHello& resp, machine::Result& added) {
  std::lock_guard lock(lock_collection_);
  // A refused Hello ends its connection: the client may not try ids or
  // keys one after another on it.
  if (req.Id.empty()) {
    mach->Remove1(states::ServerStates.Handshaking);
    AddErrRpcStr(nullptr, *mach, "handshake failed: ID missing");
    return base::RpcClosing(ErrInvalidParams);
  }
  if (!opts_.hello_key.empty() && !base::ConstantTimeEqual(req.Key, opts_.hello_key)) {
    mach->Remove1(states::ServerStates.Handshaking);
    return base::RpcClosing(base::Errorf("%w: wrong key", ErrNoAccess));
  }
  const std::vector<std::string>& allowed = opts_.allowed_mach_ids;
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), req.Id) == allowed.end()) {
    mach->Remove1(states::ServerStates.Handshaking);
    return base::RpcClosing(
        base::Errorf("%w: %d keys, but not '%s'", ErrNoAccess, allowed.size(), req.Id));
  }
  config_->SyncAllowedStates.store(std::make_shared<const S>(req.AllowedStates));
  config_->SyncSkippedStates.store(std::make_shared<const S>(req.SkippedStates));
  config_->SyncShallowClocks.store(req.ShallowClocks);
  config_->SyncMutations.store(req.SyncMutations);
  config_->SyncSchema.store(req.SyncSchema);

  base::Result<machine::Exported> exported = source->Export();
  if (!exported.ok()) return exported.error();
  tracer_->CalcTrackedStates(exported->data.state_names);
  tracer_->TakeQueue();
  tracer_->active.store(true);
  std::string hash = helpers::SchemaHash(&exported->schema);
  bool with_schema = req.SchemaHash.empty() || req.SchemaHash != hash;
  resp = HelloAnswer(*exported, with_schema);

  // The client starts from exactly what was sent, with machine tick 0; the
  // newest snapshot starts there too, so the first push is a real delta.
  std::lock_guard export_lock(lock_export_);
  TracerData sent = tracer_->SnapshotOf(exported->data.time, exported->data.queue_tick, 0);
  last_push_data_ = sent;
  tracer_->SetLatest(sent);
  last_push_ = std::chrono::steady_clock::now();
  hello_endpoint_.store(caller);
  client_id_.store(std::make_shared<const std::string>(req.Id));
  Log("RemoteHello: t%v q%d", machine::MakeLogValues(sent.MTrackedTimeSum, sent.QueueTick));
  added = mach->Add1(states::ServerStates.Handshaking);
  return base::Error();
}

base::Error Server::RemoteHandshake(const std::shared_ptr<base::RpcEndpoint>& caller) {
  if (base::Error err = CheckStarted()) return err;
  std::string id = ClientId();
  // Only the connection whose Hello was accepted may finish it.
  if (id.empty() || !caller || hello_endpoint_.load() != caller) {
    return base::RpcClosing(ErrNoConn);
  }
  Log("RemoteHandshake: t%v q%d",
      machine::MakeLogValues(source->Time().Sum(), source->QueueTick()));
  // Answered once HandshakeDone is active here: the client counts itself
  // connected on this answer, and a payload sent to it while the add still
  // waited in the queue would be refused as "not connected". A canceled or
  // executed add does not wait; the wait ends with the queue's tick.
  machine::Result added = machine::Result::kCanceled;
  {
    std::unique_lock session = LockSession();
    rpc_client_.store(caller);
    added = mach->Add1(states::ServerStates.HandshakeDone, machine::Pass(A{.Id = id}));
  }
  if (added >= machine::Result::kQueued) {
    base::WaitAny(mach->Context(), std::chrono::steady_clock::now() + handshake_timeout,
                  {mach->WhenQueue(added)});
  }
  return base::Error();
}

base::Result<S> Server::MutationStates(const MsgCliMutation& req) {
  if (req.States.empty()) return ErrInvalidParams;
  // Positions count in the source's list with schema sync, else in the
  // tracked list; one outside its list is refused, not guessed at.
  S names = source->StateNames();
  std::shared_ptr<const TrackedStates> tracked = tracer_->Tracked();
  bool by_tracked = !config_->SyncSchema.load() && tracked != nullptr;
  S states;
  for (int64_t position : req.States) {
    int64_t limit = by_tracked ? static_cast<int64_t>(tracked->idxs.size())
                               : static_cast<int64_t>(names.size());
    if (position < 0 || position >= limit) {
      return base::Errorf("%w: state position %d out of range", ErrInvalidParams, position);
    }
    int index = by_tracked ? tracked->idxs[position] : static_cast<int>(position);
    if (index < 0 || static_cast<size_t>(index) >= names.size()) {
      return base::Errorf("%w: state position %d out of range", ErrInvalidParams, position);
    }
    states.push_back(names[index]);
  }
  return states;
}

machine::Result Server::ApplyMutation(std::string_view method, const MsgCliMutation& req,
                                      const S& states) {
  machine::A args = req.Args;
  if (opts_.args_unmarshaller) args = opts_.args_unmarshaller(args);
  if (method == kServerAdd || method == kServerAddNS) {
    if (req.Event && method == kServerAdd) {
      machine::Event event;
      event.name = req.Event->Name;
      event.machine_id = req.Event->MachineId;
      event.transition_id = req.Event->TransitionId;
      event.is_check = req.Event->IsCheck;
      return source->EvAdd(&event, states, std::move(args));
    }
    return source->Add(states, std::move(args));
  }
  if (method == kServerRemove) return source->Remove(states, std::move(args));
  return source->Set(states, std::move(args));
}

base::Error Server::RemoteMutation(std::string_view method, const MsgCliMutation& req,
                                   MsgSrvMutation* resp) {
  if (base::Error err = CheckStarted()) return err;
  std::unique_lock lock(lock_export_);
  base::Result<S> states = MutationStates(req);
  if (!states.ok()) return states.error();
  // The answer carries the update: the pusher sleeps through it.
  if (resp != nullptr) push_wake_->Hold();
  machine::Result result = ApplyMutation(method, req, *states);
  if (resp == nullptr) return base::Error();
  if (result.value >= machine::Result::kQueued.value) {
    base::Signal ran = source->WhenQueue(result);
    base::WaitAny(mach->Context(), base::kNoDeadline, {ran});
  }
  *resp = NewMsgMutation(result);
  push_wake_->Release(
      [&] { return tracer_->HasNews(last_push_data_, config_->SyncMutations.load()); });
  return base::Error();
}

// A mutation is answered on the reading thread only when nothing in it
// can wait: the source is a machine of this process with no handlers bound
// and no tracers but servers' own (its transitions then run relations and
// these tracers alone, right here; another tracer may call the client, as
// a payload sent from a transition does, and wait for an answer only this
// thread would read), and the export lock is free (a push may hold it
// through a slow write, a schema change through a call to the client).
// Else the whole call goes to a worker. A mutation queued behind another
// thread's transition is made here, and only the wait for it and the
// answer go to a worker.
template <typename Resp>
base::Error Server::QuickMutation(std::string_view method, const MsgCliMutation& req, Resp& resp,
                                  base::RpcEndpoint::Rest<MsgCliMutation, Resp>& rest) {
  constexpr bool answered = std::is_same_v<Resp, MsgSrvMutation>;
  std::weak_ptr<Server> weak = weak_from_this();
  auto whole = [weak, method](const MsgCliMutation& request, Resp& response) {
    auto self = weak.lock();
    if (!self) return base::Error::New("server gone");
    if constexpr (answered) return self->RemoteMutation(method, request, &response);
    return self->RemoteMutation(method, request, nullptr);
  };
  if (base::Error err = CheckStarted()) return err;
  if (!MutationsRunHere()) {
    rest = whole;
    return base::Error();
  }
  std::unique_lock lock(lock_export_, std::try_to_lock);
  if (!lock.owns_lock()) {
    rest = whole;
    return base::Error();
  }
  base::Result<S> states = MutationStates(req);
  if (!states.ok()) return states.error();
  if constexpr (answered) push_wake_->Hold();
  machine::Result result = ApplyMutation(method, req, *states);
  if constexpr (answered) {
    if (result.value >= machine::Result::kQueued.value) {
      base::Signal ran = source->WhenQueue(result);
      lock.unlock();
      rest = [weak, result, ran](const MsgCliMutation&, Resp& response) {
        auto self = weak.lock();
        if (!self) return base::Error::New("server gone");
        base::WaitAny(self->mach->Context(), base::kNoDeadline, {ran});
        std::lock_guard later(self->lock_export_);
        response = self->NewMsgMutation(result);
        self->push_wake_->Release([&] {
          return self->tracer_->HasNews(self->last_push_data_, self->config_->SyncMutations.load());
        });
        return base::Error();
      };
      return base::Error();
    }
    resp = NewMsgMutation(result);
    push_wake_->Release(
        [&] { return tracer_->HasNews(last_push_data_, config_->SyncMutations.load()); });
  }
  return base::Error();
}

MsgSrvMutation Server::NewMsgMutation(machine::Result result) {
  MsgSrvMutation reply;
  reply.Result = result.value;
  if (config_->SyncMutations.load()) {
    std::vector<TracerMutation> queue = tracer_->TakeQueue(/*clear_latest=*/true);
    reply.Mutations = CalcUpdateMutations(config_->SyncSchema.load(), queue, last_push_data_);
    if (!queue.empty()) last_push_data_ = std::move(queue.back().Data);
  } else if (tracer_->Latest(newest_)) {
    reply.Update = CalcUpdate(config_->SyncSchema.load(), newest_, last_push_data_,
                              config_->SyncShallowClocks.load());
    // The two records trade places: their storage is reused next time.
    std::swap(last_push_data_, newest_);
  } else {
    reply.Update = CalcUpdate(config_->SyncSchema.load(), last_push_data_, last_push_data_,
                              config_->SyncShallowClocks.load());
  }
  last_push_ = std::chrono::steady_clock::now();
  return reply;
}

base::Error Server::RemoteSync(MsgSrvSync& resp) {
  if (base::Error err = CheckStarted()) return err;
  mach->Add1(states::ServerStates.MetricSync);
  // The client replaces its clock with this answer, so later pushes are
  // deltas from it; the batch queue it covers goes.
  std::lock_guard lock(lock_export_);
  if (config_->SyncMutations.load()) tracer_->TakeQueue();
  base::Result<machine::Exported> exported = source->Export();
  if (!exported.ok()) return exported.error();
  MsgSrvHello shaped = HelloAnswer(*exported, false);
  resp.Time = shaped.Serialized.Time;
  resp.QueueTick = exported->data.queue_tick;
  resp.MachTick = exported->data.machine_tick;
  last_push_data_ =
      tracer_->SnapshotOf(exported->data.time, exported->data.queue_tick, resp.MachTick);
  last_push_ = std::chrono::steady_clock::now();
  Log("RemoteSync: [%v]", machine::MakeLogValues(machine::Time(resp.Time).String()));
  return base::Error();
}

base::Error Server::RemoteArgs(MsgSrvArgs& resp) {
  if (base::Error err = CheckStarted()) return err;
  if (opts_.args.empty()) return base::Error();
  base::Result<std::vector<std::string>> names = helpers::ArgsNames(opts_.args);
  if (!names.ok()) return names.error();
  resp.Args = *names;
  return base::Error();
}

base::Error Server::RemoteBye(const std::shared_ptr<base::RpcEndpoint>& caller) {
  if (base::Error err = CheckStarted()) return err;
  Log("RemoteBye", {});
  // Forgotten before the session's states go: HandshakeDone goes with them
  // (or with ClientConnected, which it requires), and its end would close
  // the connection before this answer leaves. The task below closes it.
  std::shared_ptr<base::RpcEndpoint> endpoint;
  {
    std::unique_lock session = LockSession();
    endpoint = rpc_client_.exchange(nullptr);
    // As at a connection's end (EndServing): while another connection than
    // the caller's is served, ClientConnected stays for it and only this
    // session's HandshakeDone goes.
    bool others_served = serving_.load() > 1;
    if (session_step_hook) session_step_hook("bye");
    if (others_served) {
      mach->Remove1(states::ServerStates.HandshakeDone);
    } else {
      mach->Remove1(states::ServerStates.ClientConnected, machine::Pass(A{.Addr = Addr()}));
    }
  }
  if (!endpoint) endpoint = caller;
  // The id of a Hello taken since on another connection stays for its
  // handshake. Hello records its connection before its id, so an id read
  // before that connection is the last Hello's, and the exchange below
  // fails once a later Hello has recorded its own.
  std::shared_ptr<const std::string> id = client_id_.load();
  std::shared_ptr<base::RpcEndpoint> last_hello = hello_endpoint_.load();
  if (last_hello == nullptr || last_hello == caller) {
    client_id_.compare_exchange_strong(id, std::make_shared<const std::string>());
  }
  std::shared_ptr<Server> self = shared_from_this();
  base::Go("rpc-server-bye", [self, endpoint] {
    // Give the answer time to leave before the connection closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    base::Signal closed;
    base::Go("rpc-server-close", [endpoint, closed] {
      endpoint->Close();
      closed.Close();
    });
    self->Log(closed.WaitFor(std::chrono::milliseconds(100)) ? "rpc.Close" : "rpc.Close timeout",
              {});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The HandshakeDone of this session only: a client whose Hello was
    // taken since the goodbye keeps its own.
    std::unique_lock session = self->LockSession();
    std::shared_ptr<base::RpcEndpoint> hello = self->hello_endpoint_.load();
    if (self->rpc_client_.load() != nullptr || (hello != nullptr && hello != endpoint)) return;
    if (self->session_step_hook) self->session_step_hook("bye-task");
    self->mach->Remove1(states::ServerStates.HandshakeDone);
  });
  return base::Error();
}

}  // namespace morvex::rpc
