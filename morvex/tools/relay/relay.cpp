/*
 * Builds a relay around its state machine, then handles its start, its stop and the telemetry of
 * the rotating mode. New creates the machine with the relay as its handlers and guards the router
 * by host name; the Start state then brings up the services whose options are set. A reporting
 * machine gets a record in dbg_clients_ when it connects, and its later transitions are appended
 * only if their connection id matches that record. A time or count limit hands the held
 * transitions to ExportData. A disconnect marks a record but keeps it.
 */
#include "morvex/tools/relay/relay.h"

#include <filesystem>
#include <iostream>

#include "base/dotenv/dotenv.h"
#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/task/task.h"
#include "morvex/pkg/helpers/args_log.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/helpers/tags.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/tools/relay/states/states.h"

namespace morvex::tools::relay {

namespace fs = std::filesystem;

std::string RelayId(const std::string& name) { return name.empty() ? "relay" : "relay-" + name; }

base::Result<std::shared_ptr<Relay>> Relay::New(const base::Context& ctx, types::CliArgs args) {
  // Output.
  if (!args.Output) {
    args.Output = [](std::string_view format, std::vector<base::Any> values) {
      std::cout << machine::SprintfValues(format, values) << std::flush;
    };
  }
  if (args.Debug) {
    args.Output("WASM relay debug, loading .env\n", {});
    (void)base::LoadDotEnv(".env");
  }
  // The record.
  std::shared_ptr<Relay> relay(new Relay());
  // The fields that handlers read are set before NewCommon is given this object.
  relay->Args = args;
  relay->last_export_ = std::chrono::system_clock::now();
  relay->AllowedPubKeys.store(
      std::make_shared<const std::vector<std::string>>(args.AllowedPubKeys));
  relay->AllowedMachIds.store(std::make_shared<const std::vector<std::string>>(args.AllowedIds));
  // The machine.
  const states::RelayStatesDef& ss = states::RelayStates();
  machine::Opts opts;
  opts.tags = {"relay"};
  opts.parent = args.Parent;
  opts.dont_panic_to_exception = args.Debug;
  opts.handler_timeout = args.HandlerTimeout;
  relay->Mach = TRY(machine::Machine::NewCommon(ctx, RelayId(args.Name), states::RelaySchema(),
                                                ss.Names(), &opts, relay.get(), args.Parent));
  if (args.Debug) (void)helpers::MachDebugEnv(relay->Mach);
  // The relay owns the machine and the machine keeps this callback, so capturing a shared pointer
  // would form a cycle that keeps both alive. If the relay is already gone, lock gives null and
  // nothing is closed.
  std::weak_ptr<Relay> weak = relay;
  relay->Mach->OnDispose([weak](const std::string&, const base::Context&) {
    if (std::shared_ptr<Relay> self = weak.lock()) {
      self->CloseHttp();
      self->CloseGraph();
    }
  });
  relay->Mach->SemLogger().SetArgsMapper(helpers::LogArgsMapper);
  // Every route answers only to loopback names and the configured host,
  // the creator's routes too (DNS rebinding).
  std::vector<std::string> hosts;
  for (const std::string& addr : {args.HttpAddr, args.Wasm ? args.Wasm->ListenAddr : ""}) {
    size_t colon = addr.rfind(':');
    std::string host = colon == std::string::npos ? addr : addr.substr(0, colon);
    if (!host.empty() && host != "0.0.0.0") hosts.push_back(host);
  }
  if (args.Wasm) hosts.insert(hosts.end(), args.Wasm->Hosts.begin(), args.Wasm->Hosts.end());
  relay->HttpMux.Use(base::http::RequireHost(hosts));
  return relay;
}

void Relay::Out(std::string_view format, std::vector<base::Any> values) {
  Args.Output(format, std::move(values));
}

machine::Result Relay::Start(machine::Event* event) {
  return Mach->EvAdd1(event, states::RelayStates().Start);
}

machine::Result Relay::Stop(machine::Event* event) {
  StopFrontEnds(event);
  return Mach->EvRemove1(event, states::RelayStates().Start);
}

void Relay::StartState(machine::Event* event) {
  const states::RelayStatesDef& ss = states::RelayStates();
  base::Context ctx = Mach->NewStateCtx(ss.Start, event);
  if (Args.RotateDbg) {
    const types::ArgsRotateDbg& rotate = *Args.RotateDbg;
    Out("starting relay server on %s\n", {base::Any(rotate.ListenAddr)});
    for (const std::string& addr : rotate.FwdAddrs) Out("forwarding to %s\n", {base::Any(addr)});
    // Dumps hold the machines' data: a private directory.
    std::error_code ec;
    fs::create_directories(rotate.Dir, ec);
    if (!ec) fs::permissions(rotate.Dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    // One check covers both calls, as permissions run only after the directory was made. Replace
    // also cuts a directory that already existed down to the owner's access. Returning here skips
    // the front-ends further down too.
    if (ec) {
      (void)Mach->AddErr(base::Errorf("relay dir %s: %s", rotate.Dir, ec.message()));
      return;
    }
    if (rotate.OutputMach) fs::create_directories(fs::path(rotate.Dir) / "machs", ec);
    if (rotate.OutputClients) (void)ExportClients();
    debugger::server::Params params{.FwdData = rotate.FwdAddrs,
                                    .FwdReplayMax = rotate.FwdReplayMax};
    base::Result<std::shared_ptr<debugger::server::Server>> server =
        debugger::server::Server::New(Mach, rotate.ListenAddr, [params] { return params; });
    if (!server.ok()) {
      (void)Mach->AddErr(server.error());
      return;
    }
    dbg_server_.store(*server);
    // The bound address: a listen address with port 0 names none.
    if (!rotate.ListenAddr.empty()) helpers::TagSetOnMach(*Mach, "addr", (*server)->Addr());
    if (!ctx.Err()) (*server)->Serve();
    // The callback holds its own reference, so the server lives until the end of the Start context
    // closes it.
    std::shared_ptr<debugger::server::Server> serving = *server;
    (void)ctx.Done().OnClose([serving] { serving->Close(); });
  }
  if (Args.Graph) StartGraph(ctx);
  // A graph with neither Db nor Hist does not bring up the HTTP server by itself.
  if (Args.Wasm || Args.Rest || (Args.Graph && (Args.Graph->Db || Args.Graph->Hist))) {
    Mach->EvAdd1(event, ss.HttpStarting);
  }
  if (Args.MrpcToDbg) StartMrpcToDbg(ctx);
  if (Args.Rest) StartRest();
  if (Args.Grpc) StartGrpc(ctx, event);
}

// Recounts from the records instead of tracking changes, so a replaced record cannot leave the sum
// off: two clients holding 3 and 4 give 7. The release store pairs with the acquire load in Held.
void Relay::CountHeld() {
  size_t held = 0;
  for (const auto& [id, client] : dbg_clients_) held += client->MsgTxs.size();
  held_.store(held, std::memory_order_release);
}

bool Relay::ConnectEventEnter(machine::Event* event) {
  // ConnectEventState dereferences MsgStruct and uses its ID as the map key without checking
  // again, so both are checked here.
  auto [args, found] = machine::ParseArgsCheck<debugger::server::A>(event->args);
  if (!found || !args->MsgStruct || args->MsgStruct->ID.empty()) {
    Mach->Log("Error: msg_struct malformed\n", {});
    return false;
  }
  return true;
}

void Relay::ConnectEventState(machine::Event* event) {
  auto [args, found] = machine::ParseArgsCheck<debugger::server::A>(event->args);
  const telemetry::dbg::DbgMsgStruct& msg = *args->MsgStruct;
  const std::string& id = msg.ID;
  debugger::server::Client* record = nullptr;
  if (auto existing = dbg_clients_.find(id); existing != dbg_clients_.end()) {
    debugger::server::Client& old = *existing->second;
    // The same non-empty connection id means a new schema over the open connection: the record
    // stays, with the transitions it holds. An empty id matches nothing, so such a record is
    // replaced.
    if (!old.ConnId.empty() && old.ConnId == args->ConnId) {
      Mach->Log("schema changed for %s", {base::Any(id)});
      Out("schema changed for %s\n", {base::Any(id)});
      old.MsgStruct = msg;
      old.ParseSchema();
      record = &old;
    } else {
      Mach->Log("client %s already exists, overriding", {base::Any(id)});
      Out("client %s already exists, overriding\n", {base::Any(id)});
      // The old record's held transitions go into a dump before it goes.
      if (!old.MsgTxs.empty()) {
        if (base::Error err = ExportData()) {
          Out("Error: export failed %s\n", {base::Any(err.Message())});
          (void)Mach->AddErr(err);
        }
      }
    }
  }
  if (record == nullptr) {
    Out("new client %s\n", {base::Any(id)});
    auto client =
        std::make_unique<debugger::server::Client>(debugger::server::NewClient(args->ConnId, msg));
    client->Connected.store(true);
    record = client.get();
    // Assigning over an existing id destroys the old record. The pointer taken above stays valid,
    // as the move hands over ownership without moving the client itself.
    dbg_clients_[id] = std::move(client);
  }
  CountHeld();
  (void)ExportMach(*record);
  (void)ExportClients();
  Mach->EvAdd1(event, states::RelayStates().InitClient, machine::A{{"id", base::Any(id)}});
}

bool Relay::ClientMsgEnter(machine::Event* event) {
  auto [args, found] = machine::ParseArgsCheck<debugger::server::A>(event->args);
  // The state handler reads ConnIds at the index of each transition, so 3 transitions with 2 ids
  // would read past the end.
  return found && !args->MsgsTx.empty() && args->MsgsTx.size() == args->ConnIds.size();
}

void Relay::ClientMsgState(machine::Event* event) {
  auto [args, found] = machine::ParseArgsCheck<debugger::server::A>(event->args);
  std::vector<debugger::server::Client*> updated;
  for (size_t i = 0; i < args->MsgsTx.size(); ++i) {
    const auto& tx = args->MsgsTx[i];
    if (!tx) continue;
    auto found_client = dbg_clients_.find(tx->MachineID);
    if (found_client == dbg_clients_.end()) {
      Mach->Log("Error: client not found: %s\n", {base::Any(tx->MachineID)});
      continue;
    }
    debugger::server::Client& client = *found_client->second;
    if (client.MsgStruct.ID.empty()) {
      Mach->Log("Error: schema missing for %s, ignoring tx\n", {base::Any(tx->MachineID)});
      continue;
    }
    // Once a newer connection has replaced a record, transitions still arriving from the old
    // connection carry its id and are dropped here.
    if (client.ConnId != args->ConnIds[i]) {
      Mach->Log("Error: conn_id mismatch for %s, ignoring tx\n", {base::Any(tx->MachineID)});
      continue;
    }
    client.MsgTxs.push_back(*tx);
    if (std::find(updated.begin(), updated.end(), &client) == updated.end()) {
      updated.push_back(&client);
    }
  }
  for (debugger::server::Client* client : updated) (void)ExportMach(*client);
  if (!updated.empty()) (void)ExportClients();
  CountHeld();
  // Rotation.
  const types::ArgsRotateDbg& rotate = *Args.RotateDbg;
  auto now = std::chrono::system_clock::now();
  // The count must exceed the limit: with IntervalTx 1000, 1000 held transitions do not start an
  // export and 1001 do. The max keeps a negative limit from turning into a huge unsigned number;
  // it acts as 0.
  if (now - last_export_ > rotate.IntervalTime ||
      held_.load() > static_cast<size_t>(std::max(rotate.IntervalTx, 0))) {
    // Set before the export, so after a failure the time limit runs anew, while a count still
    // above its limit tries again at the next message.
    last_export_ = now;
    if (base::Error err = ExportData()) {
      Out("Error: export failed %s\n", {base::Any(err.Message())});
      (void)Mach->AddErr(err);
    }
  }
}

bool Relay::DisconnectEventEnter(machine::Event* event) {
  auto [args, found] = machine::ParseArgsCheck<debugger::server::A>(event->args);
  if (!found) {
    Mach->Log("Error: DisconnectEvent malformed\n", {});
    return false;
  }
  return true;
}

void Relay::DisconnectEventState(machine::Event* event) {
  auto [args, found] = machine::ParseArgsCheck<debugger::server::A>(event->args);
  for (auto& [id, client] : dbg_clients_) {
    // Records without a connection id are passed over, so a disconnect with an empty id matches
    // none. The matched record stays in the map with the transitions it holds.
    if (client->ConnId.empty() || client->ConnId != args->ConnId) continue;
    client->Connected.store(false);
    Mach->Log("client %s disconnected", {base::Any(id)});
    Out("client %s disconnected\n", {base::Any(id)});
    (void)ExportClients();
    break;
  }
  if (dbg_clients_.empty()) {
    if (base::Error err = ExportData()) {
      Out("Error: export failed %s\n", {base::Any(err.Message())});
      (void)Mach->AddErr(err);
    }
  }
}

}  // namespace morvex::tools::relay
