/*
 * Accepts telemetry connections and turns their calls into state changes on the owner's machine.
 * AcceptLoop starts a task per connection, in which AcceptConn wires the RPC methods to a new
 * RPCServer and stays until the connection ends. The receiver batches transitions into ClientMsg,
 * while schemas and the final disconnect become events of their own. When there are forward
 * targets it also queues messages for them and keeps immutable snapshots, which a target reads
 * from its own tasks to replay after connecting.
 */
#include "morvex/tools/debugger/server/server.h"

#include <iostream>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/objstream/objstream.h"
#include "base/rpc/rpc.h"
#include "base/slog/logger.h"
#include "base/task/task.h"
#include "morvex/pkg/machine/ids.h"
#include "morvex/tools/debugger/server/client.h"
#include "morvex/tools/debugger/server/forward.h"
#include "morvex/tools/debugger/server/web.h"

namespace morvex::tools::debugger::server {

using telemetry::dbg::DbgMsgStruct;

const ServerStatesDef& ServerStates() {
  static const ServerStatesDef states = machine::NewStates(ServerStatesDef{});
  return states;
}

// Names Start and Exception as requirements without defining them, so the owner has to add both to
// the schema its machine is built from.
const machine::Schema& ServerSchema() {
  static const machine::Schema schema = [] {
    const ServerStatesDef& ss = ServerStates();
    machine::Schema out;
    out[ss.ErrGraph] = machine::State{.multi = true, .require = S{ss.Exception}};
    for (const std::string& name :
         {ss.ConnectEvent, ss.ClientMsg, ss.DisconnectEvent, ss.InitClient}) {
      out[name] = machine::State{.multi = true, .require = S{"Start"}};
    }
    return out;
  }();
  return schema;
}

void RegisterTypes() {
  // Exportable travels as a record of its own, never inside an Any, so only
  // the feed's Any types need registering.
  telemetry::dbg::RegisterTypes();
}

// The replay bound is read from the first target, which speaks for all because Server::New gives
// each the same one; without targets it is 0. The batch callback captures the machine and not the
// receiver.
RPCServer::RPCServer(std::shared_ptr<machine::Api> mach, std::shared_ptr<const FwdTargets> fwd)
    : Mach(std::move(mach)),
      ConnID(machine::RandId(8)),
      FwdTo(std::move(fwd)),
      replay_max_(FwdTo && !FwdTo->empty() ? FwdTo->front()->ReplayMax() : 0),
      tx_batch_(kTxBatchWindow, kMaxTxPerClientMsg, [mach = Mach](std::vector<TxBatchItem> items) {
        auto args = std::make_shared<A>();
        args->MsgsTx.reserve(items.size());
        args->ConnIds.reserve(items.size());
        // The two lists stay parallel: MsgsTx[i] arrived under ConnIds[i]. One batch can mix
        // connection ids when the peer is itself a forwarder.
        for (TxBatchItem& item : items) {
          args->MsgsTx.push_back(std::move(item.MsgTx));
          args->ConnIds.push_back(std::move(item.ConnId));
        }
        (void)mach->Add1(ServerStates().ClientMsg, machine::Pass(args));
      }) {}

// A server without targets shares an empty list, not a null one, so both have to count as none.
bool HasTargets(const std::shared_ptr<const FwdTargets>& fwd) { return fwd && !fwd->empty(); }

void RPCServer::DbgMsgSchema(const DbgMsgStruct& msg) {
  auto args = std::make_shared<A>();
  // Copied because the handler only lends the message, while the arguments are shared with the
  // machine and may outlive the call.
  args->MsgStruct = std::make_shared<DbgMsgStruct>(msg);
  args->ConnId = ConnID;
  args->ClientId = msg.ID;
  (void)Mach->Add1(ServerStates().ConnectEvent, machine::Pass(args));
  if (!HasTargets(FwdTo)) return;
  server::DbgMsgSchemaFwd fwd{.MsgStruct = msg, .ConnId = ConnID};
  // Stored before it is queued: if a full queue drops it, the next replay still has it.
  SetSchema(fwd);
  for (const auto& target : *FwdTo) target->Forward(fwd);
}

void RPCServer::DbgMsgSchemaFwd(const server::DbgMsgSchemaFwd& msg) {
  auto args = std::make_shared<A>();
  args->MsgStruct = std::make_shared<DbgMsgStruct>(msg.MsgStruct);
  // Keeps the id the forwarder sent and not this connection's own, so that machines arriving over
  // one forwarded connection stay distinct.
  args->ConnId = msg.ConnId;
  args->ClientId = msg.MsgStruct.ID;
  (void)Mach->Add1(ServerStates().ConnectEvent, machine::Pass(args));
  if (HasTargets(FwdTo)) SetSchema(msg);
}

// Direct and forwarded transitions both end here and differ only in conn_id: the receiver's own
// id, or the one from the envelope.
void RPCServer::DbgMsgTx(std::shared_ptr<telemetry::dbg::DbgMsgTx> msg,
                         const std::string& conn_id) {
  // Each server stamps its own time of arrival.
  msg->Time = std::chrono::system_clock::now();
  tx_batch_.Add(TxBatchItem{msg, conn_id});
  // Returning here spares a server without targets the full copy of each transition below.
  if (!HasTargets(FwdTo)) return;
  server::DbgMsgTx envelope{.MsgTx = *msg, .ConnId = conn_id};
  // As with schemas, the store comes first, so a transition refused by a target's queue can still
  // reach it by replay.
  AppendMsg(envelope);
  for (const auto& target : *FwdTo) target->Forward(envelope);
}

// Estimates the memory an envelope holds, for the queue and replay limits. It counts vector
// capacity, which a copy need not preserve, so an amount added for one object must be taken off
// using that object or a remembered number.
size_t EnvelopeBytes(const server::DbgMsgTx& envelope) {
  const telemetry::dbg::DbgMsgTx& tx = envelope.MsgTx;
  auto texts = [](const std::vector<std::string>& list) {
    size_t bytes = list.capacity() * sizeof(std::string);
    for (const std::string& text : list) bytes += text.size();
    return bytes;
  };
  size_t bytes = sizeof envelope + envelope.ConnId.size() + tx.MachineID.size() + tx.ID.size() +
                 tx.StackTrace.size() + tx.Clocks.size() * sizeof(uint64_t) +
                 tx.CalledStatesIdxs.size() * sizeof(int64_t) + texts(tx.CalledStates) +
                 texts(tx.IsPartial) + texts(tx.QueueDump) + texts(tx.Tags);
  for (const telemetry::dbg::DbgStep& step : tx.Steps) {
    bytes += sizeof step + step.FromState.size() + step.ToState.size();
  }
  for (const auto* entries : {&tx.LogEntries, &tx.PreLogEntries}) {
    for (const telemetry::dbg::DbgLogEntry& entry : *entries)
      bytes += sizeof entry + entry.Text.size();
  }
  // The fixed part stands for the map's own cost per entry, so that many tiny arguments are not
  // counted as almost free.
  for (const auto& [key, value] : tx.Args) bytes += kMapEntryBytes + key.size() + value.size();
  return bytes;
}

void RPCServer::AppendMsg(server::DbgMsgTx envelope) {
  // Measured before the move, which keeps the vectors' capacities; measuring the stored envelope
  // again later therefore gives the same number to subtract.
  size_t added = EnvelopeBytes(envelope);
  auto shared = std::make_shared<const server::DbgMsgTx>(std::move(envelope));
  // Copy, change and swap: readers keep whatever snapshot they loaded, and if another thread
  // swapped first, the next round starts from its list.
  while (true) {
    auto current = client_msgs_.load();
    auto next = std::make_shared<ReplayMsgs>();
    if (current) {
      // The newest that leave room for this one, by count and by bytes.
      size_t keep = current->msgs.size();
      // Leaves one place for the new envelope: with a bound of 100 and 100 held, 99 stay. A bound
      // of 0 sets no limit by count.
      if (replay_max_ > 0 && keep >= static_cast<size_t>(replay_max_)) {
        keep = static_cast<size_t>(replay_max_) - 1;
      }
      auto first = current->msgs.end() - static_cast<std::ptrdiff_t>(keep);
      size_t bytes = current->bytes;
      // Takes off the envelopes already dropped by count, so that the loop below starts from the
      // bytes really kept.
      for (auto it = current->msgs.begin(); it != first; ++it) bytes -= EnvelopeBytes(**it);
      // With 30 MiB kept and 5 MiB arriving, the oldest go until at most 27 MiB are left. An
      // envelope above the limit by itself empties the list and is still stored.
      while (first != current->msgs.end() && bytes + added > kMaxReplayBytes) {
        bytes -= EnvelopeBytes(**first);
        ++first;
      }
      next->msgs.reserve(static_cast<size_t>(current->msgs.end() - first) + 1);
      next->msgs.insert(next->msgs.end(), first, current->msgs.end());
      next->bytes = bytes;
    }
    // Copied and not moved, because a lost swap needs the same envelope again in the next round.
    next->msgs.push_back(shared);
    next->bytes += added;
    std::shared_ptr<const ReplayMsgs> expected = current;
    if (client_msgs_.compare_exchange_strong(expected, std::move(next))) return;
  }
}

// Swaps in a new map the same way as AppendMsg. Only pointers are copied, and a machine that sends
// its schema again replaces its earlier entry.
void RPCServer::SetSchema(server::DbgMsgSchemaFwd fwd) {
  auto shared = std::make_shared<const server::DbgMsgSchemaFwd>(std::move(fwd));
  while (true) {
    auto current = client_schemas_.load();
    auto next =
        current ? std::make_shared<ReplaySchemas>(*current) : std::make_shared<ReplaySchemas>();
    (*next)[shared->MsgStruct.ID] = shared;
    std::shared_ptr<const ReplaySchemas> expected = current;
    if (client_schemas_.compare_exchange_strong(expected, std::move(next))) return;
  }
}

// Replay skips a null map. The transitions are left in place, since RemoveStream still has to take
// them over.
void RPCServer::ClearSchemas() { client_schemas_.store(nullptr); }

// Blocks for the whole life of one connection, so it needs a task of its own. The order at the end
// matters: close, wait, clean up, then report.
void AcceptConn(std::unique_ptr<base::Conn> conn, const std::shared_ptr<machine::Api>& mach,
                const std::shared_ptr<const FwdTargets>& fwd) {
  RegisterTypes();
  // Calls are handled in the order they arrive, so a machine's schema is dealt with before the
  // transitions sent after it.
  auto endpoint = base::RpcEndpoint::New(std::move(conn), base::RpcServeMode::kInOrder);
  auto receiver = std::make_shared<RPCServer>(mach, fwd);
  endpoint->Handle<DbgMsgStruct, std::string>(
      std::string(telemetry::dbg::kMethodSchema),
      [receiver](const auto&, const DbgMsgStruct& msg, std::string&) {
        receiver->DbgMsgSchema(msg);
        return base::Error();
      });
  // Transitions are kept as they were read: the batch holds the request.
  endpoint->HandleKeeping<telemetry::dbg::DbgMsgTx, std::string>(
      std::string(telemetry::dbg::kMethodTx),
      [receiver](const auto&, std::shared_ptr<telemetry::dbg::DbgMsgTx> msg, std::string&) {
        // A direct sender does not name a connection, so its transitions get the id made for this
        // receiver.
        receiver->DbgMsgTx(std::move(msg), receiver->ConnID);
        return base::Error();
      });
  endpoint->Handle<server::DbgMsgSchemaFwd, std::string>(
      std::string(kMethodSchemaFwd),
      [receiver](const auto&, const server::DbgMsgSchemaFwd& msg, std::string&) {
        receiver->DbgMsgSchemaFwd(msg);
        return base::Error();
      });
  endpoint->HandleKeeping<server::DbgMsgTx, std::string>(
      std::string(kMethodTxFwd),
      [receiver](const auto&, std::shared_ptr<server::DbgMsgTx> envelope, std::string&) {
        const std::string& conn_id = envelope->ConnId;
        telemetry::dbg::DbgMsgTx* tx = &envelope->MsgTx;
        // The transition keeps its envelope (and so conn_id) alive.
        receiver->DbgMsgTx(std::shared_ptr<telemetry::dbg::DbgMsgTx>(envelope, tx), conn_id);
        return base::Error();
      });
  if (fwd) {
    // Registered before the endpoint starts, so that a target connecting at any later moment finds
    // this receiver's stored messages.
    for (const auto& target : *fwd) target->AddStream(receiver);
  }
  base::Signal ended = endpoint->Disconnected();
  endpoint->Start();
  // The connection also ends with the owner.
  base::WaitAny(mach->Context(), base::kNoDeadline, {ended});
  endpoint->Close();
  // Waits for the endpoint to report its end before the stores are cleared and handed over below.
  ended.Wait();
  // Cleared before the targets let go of the receiver: a replay that copied the stream list
  // earlier then finds no schemas of a machine that has gone.
  receiver->ClearSchemas();
  if (fwd) {
    for (const auto& target : *fwd) target->RemoveStream(receiver);
  }
  // Sent last and on the single way out, so each connection gives one DisconnectEvent, after its
  // targets have released it.
  auto args = std::make_shared<A>();
  args->ConnId = receiver->ConnID;
  (void)mach->Add1(ServerStates().DisconnectEvent, machine::Pass(args));
}

// Binds the address and starts the forward targets, but accepts nothing until Serve is called.
base::Result<std::shared_ptr<Server>> Server::New(const std::shared_ptr<machine::Api>& mach,
                                                  std::string addr, ParamsFn params) {
  RegisterTypes();
  if (addr.empty()) addr = std::string(kDefaultAddr);
  // Comes before anything else is set up, so an address that cannot be bound returns its error
  // with no forward task started.
  std::unique_ptr<base::Listener> listener = TRY(base::ListenTcp(addr));
  std::shared_ptr<Server> server(new Server());
  server->mach_ = mach;
  server->listener_ = std::move(listener);
  mach->Log("dbg server started at %s", {base::Any(server->listener_->Addr())});
  // The feed shows every state and argument of the machines: say so when
  // anyone beyond this machine can reach it.
  if (!base::http::IsLoopbackHost(server->listener_->Addr())) {
    base::slog::Default().Warn("telemetry server listens beyond this machine",
                               {{"address", server->listener_->Addr()}});
  }
  Params current = params ? params() : Params{};
  auto targets = std::make_shared<FwdTargets>();
  // Unset or negative gives 100, 250 stays 250, and 500000 is cut to 100000.
  int replay_max =
      current.FwdReplayMax > 0 ? std::min(current.FwdReplayMax, kMaxReplayMax) : kDefaultReplayMax;
  for (const std::string& target : current.FwdData) {
    targets->push_back(FwdConn::New(mach, target, replay_max));
  }
  server->fwd_ = std::move(targets);
  if (current.UiWeb) {
    // The params function is moved away here, so the call for the current values has to come
    // earlier, as does setting fwd_, which the web side shares.
    server->web_ =
        TRY(WebSide::New(mach, server->listener_->Addr(), std::move(params), server->fwd_));
  }
  return server;
}

// The accept task holds a strong pointer, so a serving server is not destroyed by dropping the
// outside ones; Close is what ends it.
Server::~Server() { Close(); }

std::string Server::Addr() const { return listener_->Addr(); }

void Server::Serve() {
  // Further calls do nothing, so there is one accept loop however often Serve is called.
  std::call_once(serving_, [this] {
    std::shared_ptr<Server> self = shared_from_this();
    base::Go("dbg-accept", [self] { self->AcceptLoop(); });
  });
}

// Makes the pending Accept fail with ErrNetClosed, which ends the loop. Open connections go on
// until their peer leaves or the owner's context ends.
void Server::Close() {
  if (listener_) (void)listener_->Close();
}

void Server::AcceptLoop() {
  while (true) {
    base::Result<std::unique_ptr<base::Conn>> conn = listener_->Accept();
    if (!conn.ok()) {
      if (base::Is(conn.error(), base::ErrNetClosed)) return;
      (void)mach_->AddErr(conn.error());
      // Other accept errors are reported to the machine and do not stop the server.
      continue;
    }
    // fetch_add returns the count before this connection: with a limit of 2, the values 0 and 1
    // pass, while 2 is refused and its increment undone.
    if (served_->fetch_add(1, std::memory_order_relaxed) >= max_connections) {
      served_->fetch_sub(1, std::memory_order_relaxed);
      (void)(*conn)->Close();
      continue;
    }
    std::shared_ptr<machine::Api> mach = mach_;
    std::shared_ptr<const FwdTargets> fwd = fwd_;
    // The counter is shared, so a connection task can still give its place back after the server
    // itself is gone.
    std::shared_ptr<std::atomic<size_t>> served = served_;
    // The extra shared pointer lets a copyable lambda carry the move-only connection, which the
    // task then moves out once.
    auto shared_conn = std::make_shared<std::unique_ptr<base::Conn>>(std::move(*conn));
    base::Go("dbg-conn", [mach, fwd, shared_conn, served] {
      AcceptConn(std::move(*shared_conn), mach, fwd);
      // The place is freed only after AcceptConn returns, so a connection counts until its
      // clean-up is done. Relaxed order is enough for a plain count that guards no other data.
      served->fetch_sub(1, std::memory_order_relaxed);
    });
  }
}

}  // namespace morvex::tools::debugger::server
