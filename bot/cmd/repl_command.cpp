/*
 * Runs the console as a blocking call: builds it, gives it a command tree, executes the command
 * line made from the agent's locations, then waits and disposes of it.
 */
#include "bot/cmd/repl_command.h"

#include "base/signal/signal.h"
#include "bot/desktop/dirs.h"
#include "morvex/tools/repl/commands.h"
#include "morvex/tools/repl/repl.h"

namespace bot::cmd {

base::Result<void> RunRepl(const base::Context& ctx, const Locations& at) {
  using namespace morvex::tools::repl;
  base::Result<std::shared_ptr<Repl>> made = Repl::New(ctx, "repl-" + at.agent_id);
  if (!made.ok()) return base::Errorf("REPL: %w", made.error());
  std::shared_ptr<Repl> repl = *made;
  // The command tree is built around the console it drives, so it can only be attached once New
  // has returned.
  repl->Cmd = NewRootCommand(repl, {}, {});
  base::Result<void> done = repl->Execute(ReplArgs(at));
  if (!done.ok()) {
    repl->DisposeAndWait();
    return base::Errorf("REPL: %w", done.error());
  }
  // The console runs until the context ends or `exit` disposes the machine.
  (void)base::WaitAny(ctx, base::kNoDeadline, {repl->Mach->WhenDisposed()});
  // When ctx ended the wait, the machine is still live and is disposed of here.
  repl->DisposeAndWait();
  return {};
}

std::vector<std::string> ReplArgs(const Locations& at) {
  std::vector<std::string> args = {"--dir", desktop::JoinPath({at.agent_dir, "repl"})};
  // An empty address adds no flag at all, rather than a flag with an empty value.
  if (!at.dbg_addr.empty()) args.insert(args.end(), {"--sm-dbg-addr", at.dbg_addr});
  return args;
}

}  // namespace bot::cmd
