// mrpc: the REPL console as a program of its own, for developers and tests.
//   mrpc ADDR                      the console on one machine
//   mrpc --dir DIR -- add M Foo    one command on the machines of a directory
#include <cstdio>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "morvex/pkg/telemetry/dbg/tracer.h"
#include "morvex/tools/repl/commands.h"
#include "morvex/tools/repl/repl.h"

int main(int argc, char** argv) {
  using namespace morvex::tools::repl;
  morvex::telemetry::dbg::InstallDebugFeed();
  std::vector<std::string> args = base::cli::ArgsOf(argc, argv);
  // The words after "--" are one command to run (CLI mode).
  std::vector<std::string> root_args;
  std::vector<std::string> cli_words;
  bool after = false;
  for (const std::string& arg : args) {
    if (!after && arg == "--") {
      after = true;
    } else if (after) {
      cli_words.push_back(arg);
    } else {
      root_args.push_back(arg);
    }
  }
  base::Result<std::shared_ptr<Repl>> made = Repl::New(base::Background(), "repl-mrpc");
  if (!made.ok()) {
    std::fprintf(stderr, "Error: %s\n", made.error().Message().c_str());
    return 1;
  }
  // The program ends without disposing of the machine: nothing outlives the
  // process, disposal would only pause (for Start's removal and again at its
  // end), and the system closes the connections. Threads of the clients may
  // still run then; none holds anything to save.
  auto finish = [](int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  };
  std::shared_ptr<Repl> repl = *made;
  repl->process_args = args;
  repl->Cmd = NewRootCommand(repl, cli_words, {});
  base::Result<void> done = repl->Execute(root_args);
  if (!done.ok()) {
    if (base::Is(done.error(), base::cli::ErrHelpRequested)) {
      std::fputs(done.error().Message().c_str(), stdout);
      finish(0);
    }
    std::fprintf(stderr, "Error: %s\n", done.error().Message().c_str());
    finish(1);
  }
  // Interactive: until `exit` disposes the machine (Ctrl+D ends the process
  // at once).
  if (cli_words.empty() && repl->Mach->Is1("ReplMode")) repl->Mach->WhenDisposed().Wait();
  finish(0);
}
