// The client pool: one mRPC client per address, its connection states
// folded into the REPL machine's, `connect`, and reconciliation with a new
// address list.
#include <algorithm>
#include <map>

#include "base/task/task.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/repl/repl.h"
#include "morvex/tools/repl/states/states.h"

namespace morvex::tools::repl {
namespace pool_detail {

using machine::Event;

// A final handler on a client's machine that adds `state` on the REPL
// machine from a task of its own, with the client's event as the source.
machine::HandlerFinal AddOnRepl(std::weak_ptr<machine::Machine> weak_repl, std::string state) {
  // Holds the REPL machine weakly, so a handler bound on a client does not keep that machine
  // alive; once it is gone the event is dropped.
  return machine::HandlerFinal([weak_repl, state](Event* event) {
    std::shared_ptr<machine::Machine> repl = weak_repl.lock();
    if (!repl || event == nullptr) return;
    // The task may run after this handler has returned, so it works on an exported event and a
    // copy of the arguments, not on the handler's own event pointer.
    std::shared_ptr<Event> source = event->Export();
    machine::A args = event->args;
    // A separate task keeps the client's handler from waiting on the REPL machine. Two events
    // close together may therefore arrive in either order, which is why UpdateConnStates counts
    // the ready clients anew rather than trusting the event.
    base::Go("repl-pipe", [repl, source, state, args = std::move(args)] {
      repl->EvAdd1(source.get(), state, args);
    });
  });
}

const machine::SemConfig kAllSemLogs{.full = true,
                                     .steps = true,
                                     .graph = true,
                                     .can = true,
                                     .queued = true,
                                     .args = true,
                                     .when = true,
                                     .state_ctx = true};

bool IsReady(const std::shared_ptr<rpc::Client>& client) {
  return client && client->mach && client->mach->Is1(rpc::states::ClientStates.Ready);
}

}  // namespace pool_detail

// Returns a copy, so callers can loop and call into client machines without holding clients_mu_.
// The shared pointers keep each client alive even if a reconciliation removes it from the pool
// meanwhile.
std::vector<ReplClient> Repl::Clients() const {
  std::shared_lock lock(clients_mu_);
  return rpc_clients_;
}

std::vector<NamedAddr> Repl::AddrsCopy() const {
  std::shared_lock lock(clients_mu_);
  return addrs_;
}

// Only stores the list and creates no clients; StartState builds the pool from it. On a running
// pool, AddrChanged is the route that changes both.
void Repl::SetAddrs(std::vector<NamedAddr> addrs) {
  std::unique_lock lock(clients_mu_);
  addrs_ = std::move(addrs);
}

std::string Repl::ClientId(const std::string& seq) const {
  std::string id = Mach->Id();
  // Cuts the first "repl-" (5 characters) out of the machine id. For "repl-mrpc", seq "0" and a
  // suffix "x", the client's id is "mrpc-0-x".
  if (size_t at = id.find("repl-"); at != std::string::npos) id.erase(at, 5);
  return id + "-" + seq + "-" + client_suffix_;
}

base::Result<ReplClient> Repl::NewRpcClient(const NamedAddr& addr, const std::string& seq) {
  // Creates and wires a client but does not connect it; callers add Start and Connecting later.
  // They hold clients_mu_ exclusively at this point, so nothing in here may take that lock. The
  // context is tied to the Start state and ends with it.
  base::Context ctx = Mach->NewStateCtx(states::ReplStates.Start);
  rpc::ClientOpts opts;
  opts.parent = Mach;
  opts.debug_disable = true;
  opts.hello_key = addr.Key;
  // Everything from the first slash becomes the websocket path: "host:80/ws" gives "/ws". An
  // address without a slash leaves the option unset.
  if (size_t slash = addr.Addr.find('/'); slash != std::string::npos) {
    opts.websocket = addr.Addr.substr(slash);
  }
  std::shared_ptr<rpc::Client> client =
      TRY(rpc::Client::New(ctx, addr.Addr, ClientId(seq), nullptr, &opts));
  if (!DbgAddr.empty()) {
    base::Error err = helpers::MachDebug(client->mach, DbgAddr, Mach->SemLogger().Level(), false,
                                         pool_detail::kAllSemLogs);
    if (err) {
      // The client's machine already exists but no pool entry will refer to it, so it is disposed
      // here before the error goes back. The failed binding below does the same.
      client->mach->Dispose();
      return err;
    }
    client->log_enabled = true;
  }
  // Ready activating adds RpcConn, ending adds RpcDisconn; the client's
  // Exception adds ErrNetwork.
  std::weak_ptr<machine::Machine> weak = Mach;
  base::Result<std::string> bound = client->mach->HandlersBindMaps(
      {},
      {{rpc::states::ClientStates.Ready + "State",
        pool_detail::AddOnRepl(weak, states::ReplStates.RpcConn)},
       {rpc::states::ClientStates.Ready + "End",
        pool_detail::AddOnRepl(weak, states::ReplStates.RpcDisconn)},
       {rpc::states::ClientStates.Exception + "State",
        pool_detail::AddOnRepl(weak, states::ReplStates.ErrNetwork)}},
      machine::BindOpts{.id = "repl-pipes"});
  if (!bound.ok()) {
    client->mach->Dispose();
    return bound.error();
  }
  return ReplClient{.Name = addr.Name, .Client = client};
}

void Repl::StopClient(const ReplClient& entry) {
  std::shared_ptr<rpc::Client> client = entry.Client;
  // Runs in a task because a stop can take up to the 3 second limit. It is used for clients that
  // have left the pool, so they are disposed as well; one without a replica skips the stop and is
  // disposed directly. The task's own reference keeps the client alive until then.
  base::Go("repl-stop-client", [client] {
    base::CancellableContext timed = base::WithTimeout(base::Background(), std::chrono::seconds(3));
    if (client->NetMach()) {
      client->Stop(&timed.ctx, nullptr, true);
    } else {
      client->mach->Dispose();
    }
    timed.cancel();
  });
}

// Stops the clients one after another without disposing them, so they stay in the pool. The waits
// add up, which is why the state handlers call it from tasks.
void Repl::StopAll(const base::Context& ctx) {
  for (const ReplClient& entry : Clients()) entry.Client->Stop(&ctx, nullptr, false);
}

// Requests both states from a fresh count. With 2 of 3 clients ready, Connected is added and
// ConnectedFully removed. The Enter and Exit handlers check the pool again, so a request that is
// out of date by then is refused.
void Repl::UpdateConnStates() {
  std::vector<ReplClient> clients = Clients();
  size_t ready =
      static_cast<size_t>(std::count_if(clients.begin(), clients.end(), [](const ReplClient& c) {
        return pool_detail::IsReady(c.Client);
      }));
  if (ready >= 1) {
    Mach->Add1(states::ReplStates.Connected);
  } else {
    Mach->Remove1(states::ReplStates.Connected);
  }
  // An empty pool must not count as fully connected, although zero of zero clients are ready.
  if (!clients.empty() && ready == clients.size()) {
    Mach->Add1(states::ReplStates.ConnectedFully);
  } else {
    Mach->Remove1(states::ReplStates.ConnectedFully);
  }
}

// Tells a deliberate shutdown from a routine removal by looking at the running transition: either
// it leads to Disconnecting or Disconnected, or it removes Start. The Exit handlers ask this
// first, as their usual checks would otherwise hold the machine in its connection states.
bool Repl::IsShuttingDown(machine::Event* e) const {
  std::shared_ptr<machine::Transition> tx = e->Transition();
  if (!tx) return false;
  machine::S target = tx->TargetStates();
  auto has = [&](const std::string& name) {
    return std::find(target.begin(), target.end(), name) != target.end();
  };
  if (has(states::ReplStates.Disconnected) || has(states::ReplStates.Disconnecting)) return true;
  machine::S called = tx->CalledStates();
  return tx->Type() == machine::MutationType::kRemove &&
         std::find(called.begin(), called.end(), states::ReplStates.Start) != called.end();
}

// ---- handlers ----

bool Repl::StartEnter(machine::Event*) {
  std::shared_lock lock(clients_mu_);
  return !addrs_.empty();
}

void Repl::StartState(machine::Event* e) {
  std::vector<base::Error> failures;
  {
    // Held while the pool is built, so no reader sees half of it. Errors are collected and raised
    // only after the lock is released, because a machine mutation under clients_mu_ could wait.
    std::unique_lock lock(clients_mu_);
    std::vector<ReplClient> made;
    made.reserve(addrs_.size());
    for (size_t i = 0; i < addrs_.size(); ++i) {
      base::Result<ReplClient> client = NewRpcClient(addrs_[i], std::to_string(i));
      if (!client.ok()) {
        // A failed address is skipped and the rest still get clients. If all of them fail,
        // ConnectingEnter refuses the next step.
        failures.push_back(client.error());
        continue;
      }
      made.push_back(std::move(*client));
    }
    rpc_clients_ = std::move(made);
    client_seq_ = static_cast<int64_t>(rpc_clients_.size());
  }
  for (const base::Error& err : failures) Mach->EvAddErr(e, err);
  Mach->EvAdd1(e, states::ReplStates.Connecting);
}

bool Repl::ConnectingEnter(machine::Event*) {
  std::shared_lock lock(clients_mu_);
  return !rpc_clients_.empty();
}

void Repl::ConnectingState(machine::Event* e) {
  for (const ReplClient& entry : Clients()) {
    // A client not yet started gets Start and Connecting in one mutation; a started one only needs
    // Connecting.
    if (!entry.Client->mach->Is1(rpc::states::ClientStates.Start)) {
      entry.Client->mach->EvAdd(
          e, machine::S{rpc::states::ClientStates.Start, rpc::states::ClientStates.Connecting});
    } else {
      entry.Client->mach->EvAdd1(e, rpc::states::ClientStates.Connecting);
    }
  }
}

// Connecting stays on while any client is still connecting. With one client ready and two
// connecting, the removal asked for by ConnectedState is refused.
bool Repl::ConnectingExit(machine::Event* e) {
  if (IsShuttingDown(e)) return true;
  for (const ReplClient& entry : Clients()) {
    if (entry.Client->mach->Is1(rpc::states::ClientStates.Connecting)) return false;
  }
  return true;
}

void Repl::ConnectedState(machine::Event* e) {
  Mach->EvRemove1(e, states::ReplStates.Connecting);
  UpdateConnStates();
}

// One ready client is enough to keep Connected, so losing one connection out of several does not
// end it.
bool Repl::ConnectedExit(machine::Event* e) {
  if (IsShuttingDown(e)) return true;
  for (const ReplClient& entry : Clients()) {
    if (pool_detail::IsReady(entry.Client)) return false;
  }
  return true;
}

bool Repl::ConnectedFullyEnter(machine::Event*) {
  std::vector<ReplClient> clients = Clients();
  // Needed because all_of is true for an empty list.
  if (clients.empty()) return false;
  return std::all_of(clients.begin(), clients.end(),
                     [](const ReplClient& c) { return pool_detail::IsReady(c.Client); });
}

bool Repl::ConnectedFullyExit(machine::Event* e) {
  if (IsShuttingDown(e)) return true;
  std::vector<ReplClient> clients = Clients();
  // With no clients left the state may go; all_of on the empty list would otherwise hold it.
  if (clients.empty()) return true;
  return !std::all_of(clients.begin(), clients.end(),
                      [](const ReplClient& c) { return pool_detail::IsReady(c.Client); });
}

void Repl::DisconnectingState(machine::Event* e) {
  base::Context ctx = Mach->NewStateCtx(states::ReplStates.Disconnecting, e);
  std::shared_ptr<Repl> self = shared_from_this();
  Mach->Fork(ctx, e, [self, ctx] {
    // If Disconnecting ended before the task got to run, nothing is stopped and Disconnected is
    // not added. Otherwise Disconnected follows only after the stops have returned.
    if (ctx.Err()) return;
    self->StopAll(ctx);
    self->Mach->Add1(states::ReplStates.Disconnected);
  });
}

// The stops wait up to 2 s per client, longer than the handler may take:
// they run in a task, as Disconnecting's do.
void Repl::DisconnectedState(machine::Event*) {
  std::shared_ptr<Repl> self = shared_from_this();
  base::Go("repl-disconnected", [self] { self->StopAll(base::Background()); });
}

// RpcConnState and RpcDisconnState read the source's machine id without a check, so a mutation
// lacking it is refused here. The pipes from AddOnRepl supply it through the exported event.
bool Repl::RpcConnEnter(machine::Event* e) {
  auto mutation = e->Mutation();
  return mutation && mutation->source && !mutation->source->mach_id.empty();
}

bool Repl::RpcDisconnEnter(machine::Event* e) { return RpcConnEnter(e); }

// Compares the id of the client's own local machine, not the remote one. The id itself is the
// fallback, for instance when the client has already left the pool.
std::string Repl::NameOfMach(const std::string& mach_id) const {
  for (const ReplClient& entry : Clients()) {
    if (entry.Client->mach->Id() == mach_id) return entry.Name;
  }
  return mach_id;
}

void Repl::RpcConnState(machine::Event* e) {
  Mach->Log("Connected to %s", {NameOfMach(e->Mutation()->source->mach_id)});
  UpdateConnStates();
}

void Repl::RpcDisconnState(machine::Event* e) {
  Mach->Log("Disconnected from %s", {NameOfMach(e->Mutation()->source->mach_id)});
  UpdateConnStates();
}

void Repl::ErrNetworkState(machine::Event* e) {
  auto mutation = e->Mutation();
  // This state has no Enter check, so the source may be missing and is tested here.
  if (mutation && mutation->source) {
    Mach->Log("RPC client %s disconnected", {mutation->source->mach_id});
  } else {
    Mach->Log("unknown RPC client", {});
  }
}

bool Repl::AddrChangedEnter(machine::Event* e) {
  return machine::ParseArgsCheck<A>(e->args).second;
}

void Repl::AddrChangedState(machine::Event* e) {
  Mach->EvRemove1(e, states::ReplStates.AddrChanged);
  auto [args, ok] = machine::ParseArgsCheck<A>(e->args);
  ReconcileClients(e, args->Addrs);
}

// ---- connect, statuses, reconciliation ----

base::Result<std::pair<ReplClient, bool>> Repl::ConnectAddr(machine::Event* event,
                                                            const std::string& addr) {
  ReplClient made;
  {
    // One exclusive lock spans the search and the insertion, so two calls for the same address
    // cannot both create a client.
    std::unique_lock lock(clients_mu_);
    for (const ReplClient& entry : rpc_clients_) {
      // A known address returns its entry untouched, whatever its connection state; no new
      // connection attempt is started.
      if (entry.Client->addr == addr) return std::pair{entry, false};
    }
    NamedAddr named{.Name = NextCliName(addrs_), .Addr = addr, .Manual = true};
    ++client_seq_;
    base::Result<ReplClient> client = NewRpcClient(named, std::to_string(client_seq_));
    // On failure neither list has been changed.
    if (!client.ok()) return client.error();
    made = std::move(*client);
    rpc_clients_.push_back(made);
    addrs_.push_back(named);
  }
  // Started after the lock is released, and UpdateConnStates must wait for that too, since it
  // locks clients_mu_ itself through Clients(). The new client is not ready at once, so a pool at
  // 2 of 2 becomes 2 of 3 and loses ConnectedFully.
  made.Client->mach->EvAdd(
      event, machine::S{rpc::states::ClientStates.Start, rpc::states::ClientStates.Connecting});
  UpdateConnStates();
  return std::pair{made, true};
}

std::vector<ClientStatus> Repl::ClientStatuses() const {
  std::vector<ClientStatus> out;
  for (const ReplClient& entry : Clients()) {
    const auto& mach = entry.Client->mach;
    // The first match wins, so a client that is both retrying and connecting is reported as
    // "retrying".
    std::string state = mach->Is1(rpc::states::ClientStates.Ready)          ? "connected"
                        : mach->Is1(rpc::states::ClientStates.RetryingConn) ? "retrying"
                        : mach->Is1(rpc::states::ClientStates.Connecting)   ? "connecting"
                                                                            : "disconnected";
    out.push_back({entry.Name, entry.Client->addr, state});
  }
  return out;
}

void Repl::ReconcileClients(machine::Event* event, const std::vector<NamedAddr>& addrs) {
  std::vector<ReplClient> created;
  std::vector<ReplClient> to_stop;
  std::vector<base::Error> failures;
  {
    std::unique_lock lock(clients_mu_);
    std::vector<NamedAddr> wanted = WantedAddrs(addrs_, addrs);
    std::vector<NamedAddr> pool;
    // Built in the order of rpc_clients_, so the indexes in the plan are valid for both lists.
    for (const ReplClient& entry : rpc_clients_) {
      pool.push_back({.Name = entry.Name, .Addr = entry.Client->addr});
    }
    ReconcilePlan plan = PlanReconcile(pool, wanted);
    std::vector<ReplClient> next;
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (plan.assigned[i]) {
        // Copied rather than moved, because rpc_clients_ is read again for the stop list. The
        // client keeps its connection and only its entry's name changes. If the pool is [a, b],
        // the wanted list [b, c] and the plan assigns 1 to b, then b is kept and c is created.
        ReplClient kept = rpc_clients_[*plan.assigned[i]];
        kept.Name = wanted[i].Name;
        next.push_back(std::move(kept));
        continue;
      }
      ++client_seq_;
      base::Result<ReplClient> client = NewRpcClient(wanted[i], std::to_string(client_seq_));
      if (!client.ok()) {
        failures.push_back(client.error());
        continue;
      }
      created.push_back(*client);
      next.push_back(std::move(*client));
    }
    // The stop indexes refer to the old pool, so they must be resolved before it is replaced.
    for (size_t index : plan.stop) to_stop.push_back(rpc_clients_[index]);
    rpc_clients_ = std::move(next);
    addrs_ = std::move(wanted);
  }
  // From here on the lock is free, as raising errors, starting clients and counting the ready ones
  // all involve machine mutations.
  for (const base::Error& err : failures) Mach->EvAddErr(event, err);
  for (const ReplClient& entry : created) {
    entry.Client->mach->EvAdd(
        event, machine::S{rpc::states::ClientStates.Start, rpc::states::ClientStates.Connecting});
  }
  for (const ReplClient& entry : to_stop) StopClient(entry);
  UpdateConnStates();
}

}  // namespace morvex::tools::repl
