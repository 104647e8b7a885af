/*
 * Creates the console's state machine, ties its disposal to the clients and the address watcher,
 * and carries printed text to its destination. Results go through Write and transient messages
 * through ShowMsg, to a sink if one is set and otherwise to standard output. The sinks, the last
 * message, the command context and the input line share out_mu_. The command tree must be set
 * before Execute, which fails without it.
 */
#include "morvex/tools/repl/repl.h"

#include <cstdio>

#include "morvex/internal/utils/utils.h"
#include "morvex/pkg/helpers/args_log.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/tools/repl/states/states.h"
#include "morvex/tools/repl/watcher.h"

namespace morvex::tools::repl {

const std::vector<std::string_view> kCmdNames = {
    "mrpc",   "add",      "remove",    "set",        "group-add", "group-remove", "group-set",
    "when",   "when-not", "when-time", "list",       "mach",      "time",         "inspect",
    "status", "script",   "exit",      "cheatsheet", "connect"};

base::Result<std::shared_ptr<Repl>> Repl::New(const base::Context& ctx, std::string name) {
  std::shared_ptr<Repl> repl(new Repl());
  repl->client_suffix_ = utils::RandId(4);
  machine::Opts opts;
  opts.id = name;
  opts.dont_log_id = true;
  // Handlers get one second, so longer work such as stopping clients belongs in tasks.
  opts.handler_timeout = std::chrono::seconds(1);
  opts.tags = {"mrpc-repl"};
  const states::ReplStatesDef& ss = states::ReplStates;
  repl->Mach = TRY(
      machine::Machine::NewCommon(ctx, name, states::ReplSchema, ss.Names(), &opts, repl.get()));
  repl->Mach->SetGroups(&states::ReplGroups, &ss);
  if (base::Result<std::string> bound = repl->Mach->BindHandlers(&repl->disposal_); !bound.ok()) {
    repl->Mach->Dispose();
    return bound.error();
  }
  // On disposal: stop every client (without disposing them) and the watcher.
  std::weak_ptr<Repl> weak = repl;
  // The callback holds the Repl weakly: the Repl owns the machine, and a strong reference kept on
  // the machine's side would form a cycle.
  repl->disposal_.RegisterDisposal(nullptr, *repl->Mach,
                                   [weak](const std::string&, const base::Context& dispose_ctx) {
                                     std::shared_ptr<Repl> self = weak.lock();
                                     if (!self) return;
                                     if (self->AddrWatcher) self->AddrWatcher->Close();
                                     self->StopAll(dispose_ctx);
                                   });
  repl->Mach->SemLogger().SetArgsMapper(helpers::LogArgsMapper);
  // Without running the program's exit handlers: other threads (clients,
  // the watcher) are still running then.
  repl->exit_process = [weak] {
    if (std::shared_ptr<Repl> self = weak.lock()) self->Mach->Add1(states::ReplStates.Disposing);
    // _Exit does not flush the C streams, so pending output would be lost without this.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  };
  return repl;
}

Repl::~Repl() = default;

void Repl::DisposeAndWait() {
  Mach->Dispose();
  Mach->WhenHandlersEnded().Wait();
}

void Repl::Write(std::string_view text) {
  // The lock is held during the sink call, so concurrent texts do not mix. The mutex is not
  // recursive: a sink must not call Write or another method that takes out_mu_.
  std::lock_guard lock(out_mu_);
  if (out_) {
    out_(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Repl::SetOutput(std::function<void(std::string_view)> out) {
  std::lock_guard lock(out_mu_);
  out_ = std::move(out);
}

void Repl::SetMsgOutput(std::function<void(std::string_view)> out) {
  std::lock_guard lock(out_mu_);
  msg_out_ = std::move(out);
}

void Repl::ShowMsg(std::string text) {
  std::function<void(std::string_view)> show;
  {
    std::lock_guard lock(out_mu_);
    // Only the directly preceding message is compared: a, a, b, a shows a, b, a.
    if (text == last_msg_) return;
    last_msg_ = text;
    show = msg_out_;
  }
  // Called after unlocking, since Write takes out_mu_ itself and a sink may print as well.
  if (show) {
    show(text);
  } else {
    Write(text + "\n");
  }
}

base::Context Repl::CommandContext() const {
  std::lock_guard lock(out_mu_);
  return cmd_ctx_ ? *cmd_ctx_ : Mach->Context();
}

void Repl::SetCommandContext(std::optional<base::Context> ctx) {
  std::lock_guard lock(out_mu_);
  cmd_ctx_ = std::move(ctx);
}

std::string Repl::CurrentLine() const {
  std::lock_guard lock(out_mu_);
  return current_line_;
}

void Repl::SetCurrentLine(std::string line) {
  std::lock_guard lock(out_mu_);
  current_line_ = std::move(line);
}

base::Result<void> Repl::Execute(const std::vector<std::string>& args) {
  if (!Cmd) return base::Error::New("no command tree");
  return base::cli::Execute(*Cmd, args);
}

}  // namespace morvex::tools::repl
