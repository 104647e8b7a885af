// Machine lookups (the filtered listing, a machine by id, its argument
// names) and the handlers that carry out mutations on remote machines.
#include <re2/re2.h>

#include <algorithm>

#include "morvex/pkg/helpers/errors.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/repl/repl.h"
#include "morvex/tools/repl/states/states.h"

namespace morvex::tools::repl {
namespace lookups_detail {

// Pairs names with values by position and stops at the shorter list, so a name without a value is
// dropped. A repeated name keeps its last value: names {a, b, a} with values {1, 2, 3} give a=3
// and b=2.
machine::A MutationArgs(const A& record) {
  machine::A args;
  const auto& [names, values] = record.MutArgs;
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    args.insert_or_assign(names[i], base::Any(values[i]));
  }
  return args;
}

// An empty `states` list passes, since nothing in it can be missing.
bool HasAllStates(const std::shared_ptr<rpc::NetworkMachine>& replica, const machine::S& states) {
  machine::S names = replica->StateNames();
  for (const std::string& state : states) {
    if (std::find(names.begin(), names.end(), state) == names.end()) return false;
  }
  return true;
}

// The id conditions of a filter against a remote machine id.
bool RemoteIdMatches(const helpers::MachGroupFilter& filter, const std::string& id) {
  // Each set condition must hold and an unset one is skipped, so a filter with no id condition
  // accepts every id. The regexp may match anywhere in the id: "b1" accepts "ab12" unless the
  // pattern has its own anchors.
  if (!filter.id_exact.empty() && id != filter.id_exact) return false;
  if (filter.id_regexp && !re2::RE2::PartialMatch(id, *filter.id_regexp)) return false;
  if (!filter.id_substr.empty() && id.find(filter.id_substr) == std::string::npos) return false;
  if (!filter.id_prefix.empty() && !id.starts_with(filter.id_prefix)) return false;
  if (!filter.id_suffix.empty() && !id.ends_with(filter.id_suffix)) return false;
  return true;
}

// Any word other than "add" and "remove" ends in Set; the handlers below pass "add", "remove" or
// "set". `args` is taken by value, so a caller that loops over replicas can hand in the same map
// each time.
machine::Result Call(const std::shared_ptr<rpc::NetworkMachine>& replica, std::string_view method,
                     const machine::S& states, machine::A args) {
  if (method == "add") return replica->Add(states, std::move(args));
  if (method == "remove") return replica->Remove(states, std::move(args));
  return replica->Set(states, std::move(args));
}

}  // namespace lookups_detail

// Turns a request to the machine into a blocking call: the mailbox travels in the argument record,
// ListMachinesState fills it, and Pop waits here. It has room for one list, which is all that one
// request produces.
base::Result<ClientList> Repl::ListMachines(const std::shared_ptr<ListFilters>& filters) {
  auto reply = std::make_shared<ListReply>(1);
  A record;
  record.RpcCh = reply;
  record.ListFilters = filters;
  machine::Result result = Mach->Add1(states::ReplStates.ListMachines, machine::Pass(record));
  // A refused request never reaches ListMachinesState, so nothing would fill the mailbox. Without
  // this return, Pop would wait until the machine itself ends.
  if (result == machine::Result::kCanceled) {
    return base::Errorf("list unavailable: %w", helpers::ErrCanceled);
  }
  // The handler sends before it returns, so a queued listing is answered
  // when the queue reaches it; the machine's end ends the wait.
  base::Result<ClientList> list = reply->Pop(Mach->Context());
  if (!list.ok()) return base::Errorf("list unavailable: %w", list.error());
  return list;
}

std::shared_ptr<rpc::NetworkMachine> Repl::NetMach(const std::string& id) {
  // "." means the first client in pool order that is ready now. It is read straight from the pool,
  // and finding none prints nothing.
  if (id == ".") {
    for (const ReplClient& entry : Clients()) {
      if (entry.Client->mach->Is1(rpc::states::ClientStates.Ready)) return entry.Client->NetMach();
    }
    return nullptr;
  }
  // Any other id goes through the listing with an exact match. SkipDisconn stays false, so a
  // machine that was ready earlier but is disconnected now can still be found, unlike with ".".
  auto filters = std::make_shared<ListFilters>();
  filters->filter.id_exact = id;
  base::Result<ClientList> list = ListMachines(filters);
  if (!list.ok() || list->empty()) {
    PrintErr("mach ID unknown");
    return nullptr;
  }
  return list->front()->NetMach();
}

// Chooses a machine by the same rules as NetMach but keeps the client instead of its replica,
// because the argument names are asked of the client.
std::vector<std::string> Repl::NetMachArgs(const std::string& id) {
  std::shared_ptr<rpc::Client> found;
  if (id == ".") {
    for (const ReplClient& entry : Clients()) {
      if (entry.Client->mach->Is1(rpc::states::ClientStates.Ready)) {
        found = entry.Client;
        break;
      }
    }
  } else {
    auto filters = std::make_shared<ListFilters>();
    filters->filter.id_exact = id;
    base::Result<ClientList> list = ListMachines(filters);
    if (!list.ok() || list->empty()) {
      PrintErr("mach ID unknown");
      return {};
    }
    found = list->front();
  }
  // Reached without a client when "." finds none ready; the result is then empty and no error is
  // printed.
  if (!found) return {};
  return found->Args().value_or(std::vector<std::string>{});
}

// Searches the pool directly instead of using ListMachines, because the mutation handlers call it:
// on the handler thread, ListMachines would wait for an answer that only this same thread can
// give. Clients that are not ready are passed over, even when their remote id matches.
std::shared_ptr<rpc::Client> Repl::Target(const std::string& mach_id) const {
  for (const ReplClient& entry : Clients()) {
    if (!entry.Client->mach->Is1(rpc::states::ClientStates.Ready)) continue;
    std::shared_ptr<rpc::NetworkMachine> replica = entry.Client->NetMach();
    if (!replica) continue;
    if (mach_id == "." || replica->RemoteId() == mach_id) return entry.Client;
  }
  return nullptr;
}

// ---- single-machine mutations ----

bool Repl::MutationEnter(machine::Event* e) {
  // Refuses the command before anything is sent: when the argument record is missing, when no
  // ready client matches, or when the remote machine lacks one of the named states. The caller
  // then sees a canceled mutation.
  auto [record, ok] = machine::ParseArgsCheck<A>(e->args);
  if (!ok) return false;
  std::shared_ptr<rpc::Client> target = Target(record->MachId);
  if (!target || !target->NetMach()) return false;
  return lookups_detail::HasAllStates(target->NetMach(), record->States);
}

void Repl::MutationState(machine::Event* e, std::string_view method) {
  auto [record, ok] = machine::ParseArgsCheck<A>(e->args);
  // The target is looked up again because the connection may have dropped since MutationEnter; in
  // that case nothing is sent or printed.
  std::shared_ptr<rpc::Client> target = Target(record->MachId);
  if (!target || !target->NetMach()) return;
  machine::Result result = lookups_detail::Call(target->NetMach(), method, record->States,
                                                lookups_detail::MutationArgs(*record));
  Print("%s", result.String());
}

// The single-machine commands share one check and one action, and differ only in the word passed
// on to Call.
bool Repl::CmdAddEnter(machine::Event* e) { return MutationEnter(e); }
void Repl::CmdAddState(machine::Event* e) { MutationState(e, "add"); }
bool Repl::CmdRemoveEnter(machine::Event* e) { return MutationEnter(e); }
void Repl::CmdRemoveState(machine::Event* e) { MutationState(e, "remove"); }
bool Repl::CmdSetEnter(machine::Event* e) { return MutationEnter(e); }
void Repl::CmdSetState(machine::Event* e) { MutationState(e, "set"); }

// ---- group mutations ----

namespace lookups_detail {

// Walks the clients rather than the ids, so the result follows pool order and an id given twice
// does not add its replica twice: ids {a, a, b} against clients a and c give just a. Replicas
// lacking one of the states are left out silently, and "." has no special meaning here.
std::vector<std::shared_ptr<rpc::NetworkMachine>> Members(const std::vector<ReplClient>& clients,
                                                          const A& record) {
  std::vector<std::shared_ptr<rpc::NetworkMachine>> out;
  for (const ReplClient& entry : clients) {
    std::shared_ptr<rpc::NetworkMachine> replica = entry.Client->NetMach();
    if (!replica) continue;
    const std::vector<std::string>& ids = record.MachIds;
    if (std::find(ids.begin(), ids.end(), replica->RemoteId()) == ids.end()) continue;
    if (!HasAllStates(replica, record.States)) continue;
    out.push_back(replica);
  }
  return out;
}

}  // namespace lookups_detail

// One usable member is enough for the group command to start; ids that match nothing do not block
// the others.
bool Repl::GroupEnter(machine::Event* e) {
  auto [record, ok] = machine::ParseArgsCheck<A>(e->args);
  if (!ok || record->MachIds.empty()) return false;
  return !lookups_detail::Members(Clients(), *record).empty();
}

void Repl::GroupState(machine::Event* e, std::string_view method) {
  auto [record, ok] = machine::ParseArgsCheck<A>(e->args);
  machine::A args = lookups_detail::MutationArgs(*record);
  int executed = 0;
  int canceled = 0;
  int queued = 0;
  // Membership is worked out afresh, so it can differ from what GroupEnter saw. `args` is copied
  // into each call, as every replica needs the full set.
  for (const auto& replica : lookups_detail::Members(Clients(), *record)) {
    machine::Result result = lookups_detail::Call(replica, method, record->States, args);
    if (result == machine::Result::kExecuted) {
      ++executed;
    } else if (result == machine::Result::kCanceled) {
      ++canceled;
    } else {
      // Whatever is neither executed nor canceled counts as queued. Three members answering
      // executed, canceled and queued print 1, 1 and 1.
      ++queued;
    }
  }
  Print(R"(
		Executed: %d
		Queued: %d
		Canceled: %d
	)",
        executed, queued, canceled);
}

bool Repl::CmdGroupAddEnter(machine::Event* e) { return GroupEnter(e); }
void Repl::CmdGroupAddState(machine::Event* e) { GroupState(e, "add"); }
bool Repl::CmdGroupRemoveEnter(machine::Event* e) { return GroupEnter(e); }
void Repl::CmdGroupRemoveState(machine::Event* e) { GroupState(e, "remove"); }
bool Repl::CmdGroupSetEnter(machine::Event* e) { return GroupEnter(e); }
void Repl::CmdGroupSetState(machine::Event* e) { GroupState(e, "set"); }

// ---- listing ----

bool Repl::ListMachinesEnter(machine::Event* e) {
  auto [record, ok] = machine::ParseArgsCheck<A>(e->args);
  // Room in the mailbox is checked up front because ListMachinesState pushes without waiting and
  // ignores a failed push; with a full mailbox the list would be lost.
  return ok && record->RpcCh && record->RpcCh->Size() < record->RpcCh->Capacity();
}

void Repl::ListMachinesState(machine::Event* e) {
  // The state takes itself off again, as it stands for a single request and not for a lasting
  // condition.
  Mach->EvRemove1(e, states::ReplStates.ListMachines);
  auto [record, ok] = machine::ParseArgsCheck<A>(e->args);
  // No filters given means the defaults: disconnected clients are listed, never-ready ones are
  // not.
  ListFilters filters = record->ListFilters ? *record->ListFilters : ListFilters{};
  const helpers::MachGroupFilter& filter = filters.filter;
  ClientList out;
  std::vector<ReplClient> clients = Clients();
  for (size_t i = 0; i < clients.size(); ++i) {
    // `start_idx` counts pool positions before any filtering, while `limit` counts clients already
    // accepted. With start_idx 2 and limit 1, entries 0 and 1 are skipped and the scan ends after
    // the first match from entry 2 on. Zero turns either one off.
    if (filter.start_idx > 0 && i < static_cast<size_t>(filter.start_idx)) continue;
    if (filter.limit > 0 && out.size() >= static_cast<size_t>(filter.limit)) break;
    const std::shared_ptr<rpc::Client>& client = clients[i].Client;
    // A tick of zero means Ready was never active. Such a client is decided by NoSchema alone, and
    // the conditions below are not tested on it.
    if (client->mach->Tick(rpc::states::ClientStates.Ready) == 0) {
      if (filters.NoSchema) out.push_back(client);
      continue;
    }
    if (filters.SkipDisconn && !client->mach->Is1(rpc::states::ClientStates.Ready)) continue;
    std::shared_ptr<rpc::NetworkMachine> replica = client->NetMach();
    if (!replica) continue;
    // The id conditions test the remote id, the rest the replica itself.
    helpers::MachGroupFilter by_state = filter;
    // Cleared on a copy, so that `filter` still holds the id conditions for RemoteIdMatches. The
    // position and limit are cleared too, since the loop has already applied them.
    by_state.id_exact.clear();
    by_state.id_regexp.reset();
    by_state.id_substr.clear();
    by_state.id_prefix.clear();
    by_state.id_suffix.clear();
    by_state.limit = 0;
    by_state.start_idx = 0;
    if (!by_state.Matches(replica.get()) ||
        !lookups_detail::RemoteIdMatches(filter, replica->RemoteId())) {
      continue;
    }
    out.push_back(client);
  }
  (void)record->RpcCh->TryPush(std::move(out));
}

}  // namespace morvex::tools::repl
