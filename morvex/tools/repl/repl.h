#pragma once
// `Repl`: the mRPC console. Its machine (states/states.h) keeps one mRPC
// client per address (the pool), folds their readiness into Connecting,
// Connected and ConnectedFully, answers machine listings, and carries out
// the mutation commands on the remote machines' replicas. The command tree
// (commands.h) turns typed lines into mutations of this machine; the
// console (ReplMode) reads the lines.
//
//   auto repl = TRY(Repl::New(ctx, "repl-" + agent_id));
//   repl->Cmd = NewRootCommand(repl, {}, {});
//   TRY(repl->Execute({"--dir", dir}));
//
// Lock order: clients_mu_, then out_mu_. No network call and no machine
// mutation that could wait is made under clients_mu_ (creating a client
// only makes its machines). Handlers run on the machine's handler thread;
// ListMachines blocks its caller until that thread answers, so no handler
// ever calls it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cli/cli.h"
#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/queue/bounded_queue.h"
#include "morvex/pkg/helpers/mach_group.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/states/disposed_handlers.h"
#include "morvex/tools/repl/addrs.h"
#include "morvex/tools/repl/console_text.h"

namespace morvex::rpc {
class Client;
class NetworkMachine;
}  // namespace morvex::rpc

namespace morvex::tools::repl {

class Watcher;
class History;
class Console;

// Filters of a machine listing.
struct ListFilters {
  helpers::MachGroupFilter filter;
  bool NoSchema = false;     // also clients that were never ready
  bool SkipDisconn = false;  // leave out clients not ready now
};

using ClientList = std::vector<std::shared_ptr<rpc::Client>>;
using ListReply = base::Mailbox<ClientList>;

struct AReplBase : machine::ArgsBase {
  std::string ArgsPrefix() const { return "sm_repl"; }
  LARIMO_RECORD(AReplBase, "repl.AReplBase", LARIMO_EMBED(machine::ArgsBase))
};

// The argument record of every REPL mutation ("sm_repl__Any").
struct A : AReplBase {
  std::string Id;
  std::vector<NamedAddr> Addrs;
  std::vector<std::string> Lines;
  machine::S States;
  std::string MachId;
  std::vector<std::string> MachIds;
  std::pair<std::vector<std::string>, std::vector<std::string>> MutArgs;
  std::vector<std::string> CliArgs;
  std::shared_ptr<ListReply> RpcCh;  // room for one list
  std::shared_ptr<repl::ListFilters> ListFilters;

  LARIMO_RECORD(A, "repl.A", LARIMO_EMBED(AReplBase), LARIMO_FIELD(Id, R"(log:"id")"),
                LARIMO_FIELD(States, R"(log:"states")"), LARIMO_FIELD(MachId, R"(log:"mach")"))
};

// The console's command names, in order.
extern const std::vector<std::string_view> kCmdNames;

// One pool entry: a name and a client, which entries may share after a
// reconciliation renames it.
struct ReplClient {
  std::string Name;
  std::shared_ptr<rpc::Client> Client;
};

struct ClientStatus {
  std::string Name;
  std::string Addr;
  std::string State;  // "connected", "retrying", "connecting", "disconnected"
};

// What `NetMachArgs` offers to the command layer.
class ReplApi {
 public:
  virtual ~ReplApi() = default;
  virtual std::vector<std::string> NetMachArgs(const std::string& id) = 0;
};

class Repl : public machine::ExceptionHandler,
             public ReplApi,
             public std::enable_shared_from_this<Repl> {
 public:
  static base::Result<std::shared_ptr<Repl>> New(const base::Context& ctx, std::string name);
  ~Repl() override;

  std::shared_ptr<machine::Machine> Machine() const { return Mach; }
  // Disposes of the machine and waits until none of its handlers (this
  // record's) can run any more: only then may the last reference to the
  // Repl go. Not from the machine's own handlers or tasks.
  void DisposeAndWait();

  // Result lines: each line of the dedented message, formatted, after a
  // grey "=>". Remote texts go in as arguments, escaped (EscapeRemote).
  template <typename... Args>
  void Print(std::string_view message, const Args&... args) {
    Write(PrefixLines(kResultPrefix, base::Sprintf(Dedent(message), args...)));
  }
  // The same after a red "err>".
  template <typename... Args>
  void PrintErr(std::string_view message, const Args&... args) {
    Write(PrefixLines(kErrorPrefix, base::Sprintf(Dedent(message), args...)));
  }
  // A transient message above the input line; a repeat of the last one is
  // not shown again.
  template <typename... Args>
  void PrintMsg(std::string_view message, const Args&... args) {
    ShowMsg(base::Sprintf(message, args...));
  }
  // Plain text to standard output (or the sink set below).
  void Write(std::string_view text);
  // Where printed text goes instead of standard output (tests, benchmarks).
  void SetOutput(std::function<void(std::string_view)> out);
  // Where transient messages go (the console sets it).
  void SetMsgOutput(std::function<void(std::string_view)> out);

  // The context waits of the running command end with: the console's
  // per-line context (Ctrl+C cancels it), else the machine's.
  base::Context CommandContext() const;
  void SetCommandContext(std::optional<base::Context> ctx);
  // The console's input line, for completions that read the whole line.
  std::string CurrentLine() const;
  void SetCurrentLine(std::string line);

  // Parses and runs the run root with these arguments.
  base::Result<void> Execute(const std::vector<std::string>& args);

  // ---- pool (pool.cpp) ----
  std::vector<ReplClient> Clients() const;
  std::vector<NamedAddr> AddrsCopy() const;
  void SetAddrs(std::vector<NamedAddr> addrs);
  // The client for `addr`: the pool's, or a new manual one (created true).
  base::Result<std::pair<ReplClient, bool>> ConnectAddr(machine::Event* event,
                                                        const std::string& addr);
  std::vector<ClientStatus> ClientStatuses() const;
  // Reconciles the pool with a new list (manual entries kept).
  void ReconcileClients(machine::Event* event, const std::vector<NamedAddr>& addrs);

  // ---- lookups (lookups.cpp) ----
  // Blocks until the machine answers; never call it from a handler.
  base::Result<ClientList> ListMachines(const std::shared_ptr<ListFilters>& filters);
  std::shared_ptr<rpc::NetworkMachine> NetMach(const std::string& id);
  std::vector<std::string> NetMachArgs(const std::string& id) override;

  // ---- handlers of the REPL machine ----
  bool StartEnter(machine::Event* e);
  void StartState(machine::Event* e);
  bool ConnectingEnter(machine::Event* e);
  void ConnectingState(machine::Event* e);
  bool ConnectingExit(machine::Event* e);
  void ConnectedState(machine::Event* e);
  bool ConnectedExit(machine::Event* e);
  bool ConnectedFullyEnter(machine::Event* e);
  bool ConnectedFullyExit(machine::Event* e);
  void DisconnectingState(machine::Event* e);
  void DisconnectedState(machine::Event* e);
  bool RpcConnEnter(machine::Event* e);
  void RpcConnState(machine::Event* e);
  bool RpcDisconnEnter(machine::Event* e);
  void RpcDisconnState(machine::Event* e);
  void ErrNetworkState(machine::Event* e);
  bool AddrChangedEnter(machine::Event* e);
  void AddrChangedState(machine::Event* e);
  bool CmdAddEnter(machine::Event* e);
  void CmdAddState(machine::Event* e);
  bool CmdRemoveEnter(machine::Event* e);
  void CmdRemoveState(machine::Event* e);
  bool CmdSetEnter(machine::Event* e);
  void CmdSetState(machine::Event* e);
  bool CmdGroupAddEnter(machine::Event* e);
  void CmdGroupAddState(machine::Event* e);
  bool CmdGroupRemoveEnter(machine::Event* e);
  void CmdGroupRemoveState(machine::Event* e);
  bool CmdGroupSetEnter(machine::Event* e);
  void CmdGroupSetState(machine::Event* e);
  bool ListMachinesEnter(machine::Event* e);
  void ListMachinesState(machine::Event* e);
  void ReplModeState(machine::Event* e);

  LARIMO_METHODS(Repl, LARIMO_METHOD(StartEnter), LARIMO_METHOD(StartState),
                 LARIMO_METHOD(ConnectingEnter), LARIMO_METHOD(ConnectingState),
                 LARIMO_METHOD(ConnectingExit), LARIMO_METHOD(ConnectedState),
                 LARIMO_METHOD(ConnectedExit), LARIMO_METHOD(ConnectedFullyEnter),
                 LARIMO_METHOD(ConnectedFullyExit), LARIMO_METHOD(DisconnectingState),
                 LARIMO_METHOD(DisconnectedState), LARIMO_METHOD(RpcConnEnter),
                 LARIMO_METHOD(RpcConnState), LARIMO_METHOD(RpcDisconnEnter),
                 LARIMO_METHOD(RpcDisconnState), LARIMO_METHOD(ErrNetworkState),
                 LARIMO_METHOD(AddrChangedEnter), LARIMO_METHOD(AddrChangedState),
                 LARIMO_METHOD(CmdAddEnter), LARIMO_METHOD(CmdAddState),
                 LARIMO_METHOD(CmdRemoveEnter), LARIMO_METHOD(CmdRemoveState),
                 LARIMO_METHOD(CmdSetEnter), LARIMO_METHOD(CmdSetState),
                 LARIMO_METHOD(CmdGroupAddEnter), LARIMO_METHOD(CmdGroupAddState),
                 LARIMO_METHOD(CmdGroupRemoveEnter), LARIMO_METHOD(CmdGroupRemoveState),
                 LARIMO_METHOD(CmdGroupSetEnter), LARIMO_METHOD(CmdGroupSetState),
                 LARIMO_METHOD(ListMachinesEnter), LARIMO_METHOD(ListMachinesState),
                 LARIMO_METHOD(ReplModeState), LARIMO_INHERIT(machine::ExceptionHandler))

  std::shared_ptr<machine::Machine> Mach;
  // The run root; the console reads its commands from it.
  std::shared_ptr<base::cli::Command> Cmd;
  // The debugger's telemetry address; empty: none. Written before Start.
  std::string DbgAddr;
  // The interactive console; set while ReplMode runs.
  std::shared_ptr<Console> C;
  // The address watcher, when one runs; closed on disposal.
  std::shared_ptr<Watcher> AddrWatcher;
  // Whether ReplMode starts the line editor (tests without a terminal
  // turn it off).
  bool line_editor = true;
  // How long CLI mode waits for every address to connect; none: the
  // program's kCliConnectWait (tests on a busy machine give it longer).
  std::optional<std::chrono::nanoseconds> cli_connect_wait;
  // Ctrl+D: adds Disposing and ends the process (tests replace it).
  std::function<void()> exit_process;
  // The process's arguments without the program name (`--quoma` runs the
  // program again with them).
  std::vector<std::string> process_args;

 private:
  Repl() = default;
  void ShowMsg(std::string text);
  base::Result<ReplClient> NewRpcClient(const NamedAddr& addr, const std::string& seq);
  std::string ClientId(const std::string& seq) const;
  void StopClient(const ReplClient& client);
  void StopAll(const base::Context& ctx);
  void UpdateConnStates();
  bool IsShuttingDown(machine::Event* e) const;
  std::string NameOfMach(const std::string& mach_id) const;
  // The ready client of a single-machine mutation; none when absent.
  std::shared_ptr<rpc::Client> Target(const std::string& mach_id) const;
  bool MutationEnter(machine::Event* e);
  void MutationState(machine::Event* e, std::string_view method);
  bool GroupEnter(machine::Event* e);
  void GroupState(machine::Event* e, std::string_view method);

  morvex::states::DisposedHandlers disposal_;

  // Lock order: clients_mu_, then out_mu_.
  mutable std::shared_mutex clients_mu_;
  std::vector<NamedAddr> addrs_;         // guarded by clients_mu_
  std::vector<ReplClient> rpc_clients_;  // guarded by clients_mu_
  int64_t client_seq_ = 0;               // guarded by clients_mu_
  std::string client_suffix_;            // set once in New

  mutable std::mutex out_mu_;
  std::function<void(std::string_view)> out_;      // guarded by out_mu_
  std::function<void(std::string_view)> msg_out_;  // guarded by out_mu_
  std::string last_msg_;                           // guarded by out_mu_
  std::optional<base::Context> cmd_ctx_;           // guarded by out_mu_
  std::string current_line_;                       // guarded by out_mu_
};

}  // namespace morvex::tools::repl
