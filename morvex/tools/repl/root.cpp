// The root command "mrpc ADDR": its flags, the collection of addresses,
// the debugger, the terminal mirror, and CLI or interactive mode.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/context/interrupt.h"
#include "base/signal/signal.h"
#include "grille/term-quoma/run_cmd.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/helpers/errors.h"
#include "morvex/pkg/helpers/wait.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/repl/commands.h"
#include "morvex/tools/repl/states/states.h"
#include "morvex/tools/repl/watcher.h"

namespace morvex::tools::repl {
void AddCommands(const std::shared_ptr<Repl>& repl, base::cli::Command& root);

namespace root_detail {

using base::cli::ArgsRule;
using base::cli::Command;
using base::cli::Invocation;

constexpr std::string_view kExamples = R"(
	- REPL from an addr
	  $ mrpc localhost:6452
	- REPL from a file
	  $ mrpc -f mymach.addr
	- REPL in the browser (quoma)
	  $ mrpc localhost:6452 --quoma
	- CLI add states with args
	  $ mrpc localhost:6452 -- add mach1 Foo Bar \
	    --arg name1 --val val1
	- CLI add states with args to the first machine
	  $ mrpc localhost:6452 -- add . Foo Bar \
	    --arg name1 --val val1
	- CLI add states to a group of machines
	  $ mrpc localhost:6452 -- group-add -r ma.\* Foo Bar
)";

struct RootValues {
  bool file = false;
  bool dir = false;
  bool watch = true;
  std::string dbg_addr;
  int64_t log_level = 0;
  bool quoma = false;
  std::string quoma_addr = std::string(kDefaultQuomaAddr);
  bool req_all = false;
};

std::unique_ptr<Command> NewRoot() {
  auto root = std::make_unique<Command>("mrpc", "mRPC REPL for https://github.com/larimo/morvex");
  root->Args(ArgsRule::kExact, 1).Use("ADDR").Example(Dedent(kExamples));
  root->AddGroup("mutating", "Mutations")
      .AddGroup("waiting", "Waiting")
      .AddGroup("inspecting", "Checking")
      .AddGroup("repl", "REPL")
      .HelpCommand("repl");
  return root;
}

base::Error HandleDebug(const std::shared_ptr<Repl>& repl, const RootValues& v,
                        std::string& addr_out) {
  addr_out = v.dbg_addr;
  if (v.dbg_addr.empty()) return {};
  machine::SemConfig all{.full = true,
                         .steps = true,
                         .graph = true,
                         .can = true,
                         .queued = true,
                         .args = true,
                         .when = true,
                         .state_ctx = true};
  return helpers::MachDebug(repl->Mach, v.dbg_addr, machine::LogLevel{DebugLogLevel(v.log_level)},
                            false, all);
}

base::Error RunQuoma(const std::shared_ptr<Repl>& repl, const std::string& addr,
                     const std::vector<std::string>& process_args) {
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length < 0) {
    return base::Errorf("quoma executable: %w", base::Error::New(std::strerror(errno)));
  }
  self[length] = '\0';
  grille::term_quoma::Command cmd;
  cmd.argv.push_back(self);
  cmd.argv.insert(cmd.argv.end(), process_args.begin(), process_args.end());
  std::vector<std::string> env;
  for (char** at = environ; at != nullptr && *at != nullptr; ++at) env.emplace_back(*at);
  env.push_back("SM_QUOMA_CHILD=1");
  env.push_back("TERM=xterm-256color");
  cmd.env = std::move(env);
  // RunCmd ends the child with the context, which an interrupt or a
  // termination ends too; the watch goes (and the signals' old handling
  // comes back) on every way out.
  std::unique_ptr<base::InterruptWatch> watch =
      TRY(base::InterruptWatch::Start(repl->Mach->Context()));
  return grille::term_quoma::RunCmd(
      watch->ctx(), std::move(cmd),
      {.Title = "mrpc", .Addr = addr, .Printf = [](std::string_view line) {
         std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
       }});
}

// The address source: a file, a directory, or ADDR itself as "host:port".
base::Error CheckSource(const RootValues& v, const std::string& addr) {
  if (v.dir && v.file) return base::Error::New("cannot use both --dir and --file");
  if (v.dir || v.file) return {};
  auto split = SplitHostPort(addr);
  if (!split || split->first.empty() || split->second.empty()) {
    return base::Errorf("invalid address: %s", addr);
  }
  return {};
}

// The debugger, the watcher and the addresses of a run: flags, addresses, the debugger and the
// watcher.
base::Error Prepare(const std::shared_ptr<Repl>& repl, const RootValues& v,
                    const std::string& addr) {
  std::string dbg_addr;
  if (base::Error err = HandleDebug(repl, v, dbg_addr)) return err;
  std::shared_ptr<Watcher> watcher;
  if (v.watch && (v.dir || v.file)) {
    std::weak_ptr<Repl> weak = repl;
    watcher = TRY(Watcher::New({.path = addr,
                                .is_dir = v.dir,
                                .deliver =
                                    [weak](std::vector<NamedAddr> addrs) {
                                      std::shared_ptr<Repl> self = weak.lock();
                                      if (!self) return;
                                      A record;
                                      record.Addrs = std::move(addrs);
                                      self->Mach->Add1(states::ReplStates.AddrChanged,
                                                       machine::Pass(record));
                                    },
                                .log =
                                    [weak](std::string line) {
                                      if (std::shared_ptr<Repl> self = weak.lock())
                                        self->Mach->Log("%s", {line});
                                    }}));
    repl->AddrWatcher = watcher;
  }
  std::vector<NamedAddr> addrs;
  if (v.file) {
    addrs = TRY(NamedAddrsFromFile(addr));
    if (addrs.empty()) return base::Errorf("no address found in %s", addr);
    if (watcher) {
      if (base::Error err = watcher->Watch()) return base::Errorf("failed to watch file: %w", err);
    }
  } else if (v.dir) {
    base::Result<std::vector<NamedAddr>> found = AddrsFromDir(addr);
    if (!found.ok()) return base::Errorf("failed to scan directory: %w", found.error());
    if (found->empty()) return base::Errorf("no .addr files found in %s", addr);
    addrs = std::move(*found);
    if (watcher) {
      if (base::Error err = watcher->Watch()) return base::Errorf("failed to watch dir: %w", err);
    }
  } else {
    addrs.push_back({.Name = "CLI0", .Addr = addr});
  }
  repl->SetAddrs(std::move(addrs));
  repl->DbgAddr = dbg_addr;
  return {};
}

base::Result<void> RunCli(const std::shared_ptr<Repl>& repl, const RootValues& v, Command& cli_root,
                          const std::vector<std::string>& cli_words) {
  repl->Mach->Add1(states::ReplStates.Start);
  base::Context ctx = repl->Mach->Context();
  base::Signal fully = repl->Mach->When1(states::ReplStates.ConnectedFully, ctx);
  // The library's wait, so its debug mode (SM_DEBUG) lengthens it.
  base::Error waited =
      helpers::WaitForAll(ctx, repl->cli_connect_wait.value_or(kCliConnectWait), {fully});
  if (base::Is(waited, helpers::ErrTimeout)) {
    if (repl->Mach->Is1(states::ReplStates.Connected) &&
        !repl->Mach->Is1(states::ReplStates.ConnectedFully)) {
      if (v.req_all) {
        repl->Print("Error: Partial connection and --req-all");
        return {};
      }
      repl->Print("Partial connection, executing...");
    } else if (!repl->Mach->Is1(states::ReplStates.Connected)) {
      repl->Print("Error: not connected");
      return {};
    }
  }
  cli_root.ResetFlags();
  return base::cli::Execute(cli_root, cli_words);
}

}  // namespace root_detail

int64_t DebugLogLevel(int64_t flag_value) {
  return std::clamp<int64_t>(flag_value, 0, kMaxDebugLogLevel);
}

std::shared_ptr<base::cli::Command> NewRootCommand(const std::shared_ptr<Repl>& repl,
                                                   std::vector<std::string> cli_words,
                                                   const std::vector<std::string>& second) {
  using namespace root_detail;
  auto v = std::make_shared<RootValues>();
  std::shared_ptr<Command> root = NewRoot();
  std::shared_ptr<Command> cli_root = NewRoot();
  root->Flag("file", &v->file, "Load addresses from a file").Short('f');
  root->Flag("dir", &v->dir, "Load *.addr files from a directory").Short('d');
  root->Flag("watch", &v->watch, "Watch the addr file / dir for changes (EXPERIMENTAL)").Short('w');
  root->Flag("sm-dbg-addr", &v->dbg_addr, "ADDR", "Connect this client to sm-dbg");
  root->Flag("log-level", &v->log_level, "N", "Log level, 0-5 (silent-everything)");
  root->Flag("quoma", &v->quoma,
             "Serve the REPL TUI over HTTP using quoma (EXPERIMENTAL, disables PTY)");
  root->Flag("quoma-addr", &v->quoma_addr, "ADDR", "Quoma HTTP listen address");
  if (!cli_words.empty() || second.empty()) {
    root->Flag("req-all", &v->req_all, "Require all addrs to connect (CLI only)").Short('a');
  }
  AddCommands(repl, *root);
  AddCommands(repl, *cli_root);
  std::weak_ptr<Repl> weak = repl;
  Command* root_raw = root.get();
  root->Run([weak, v, cli_root, cli_words, root_raw](const Invocation& in) -> base::Result<void> {
    std::shared_ptr<Repl> self = weak.lock();
    if (!self || in.args.empty()) return {};
    const std::string& addr = in.args[0];
    // Checked before anything is read or started.
    if (base::Error err = CheckSource(*v, addr)) return err;
    const char* child = std::getenv("SM_QUOMA_CHILD");
    if (v->quoma && (child == nullptr || *child == '\0')) {
      if (!cli_words.empty()) return base::Error::New("quoma is not supported in CLI mode");
      return RunQuoma(self, v->quoma_addr, self->process_args);
    }
    if (base::Error err = Prepare(self, *v, addr)) return err;
    if (!cli_words.empty()) return RunCli(self, *v, *cli_root, cli_words);
    AddConnectCommand(self, *root_raw);
    machine::Result result =
        self->Mach->Add(machine::S{states::ReplStates.Start, states::ReplStates.ReplMode});
    if (result == machine::Result::kCanceled) return helpers::ErrCanceled;
    return {};
  });
  return root;
}

// ---- console lines ----

base::Result<std::vector<std::string>> SplitLine(std::string_view line) {
  if (line.size() > kMaxLineBytes) {
    return base::Errorf("line too long: %d bytes, the limit is %d", line.size(), kMaxLineBytes);
  }
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && quote != '\'') {
      if (i + 1 >= line.size()) return base::Error::New("unfinished escape at the end of the line");
      word += line[++i];
      in_word = true;
    } else if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != 0) return base::Errorf("unterminated %c quote", quote);
  if (in_word) words.push_back(std::move(word));
  return words;
}

base::Result<void> RunLine(const std::shared_ptr<Repl>& repl, std::string_view line) {
  std::vector<std::string> words = TRY(SplitLine(line));
  if (words.empty() || !repl->Cmd) return {};
  base::cli::Command& root = *repl->Cmd;
  root.ResetFlags();
  if (words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
    base::cli::Command* about = words.size() > 1 ? root.Subcommand(words[1]) : nullptr;
    repl->Write((about != nullptr ? about->Help() : root.Help()));
    return {};
  }
  base::cli::Command* command = root.Subcommand(words[0]);
  if (command == nullptr) {
    return base::Error::Wrap(base::Sprintf("unknown command \"%s\" for \"mrpc\"", words[0]),
                             {base::cli::ErrUsage});
  }
  std::vector<std::string> rest(words.begin() + 1, words.end());
  base::Result<void> done = base::cli::Execute(*command, rest);
  if (!done.ok() && base::Is(done.error(), base::cli::ErrHelpRequested)) {
    repl->Write(done.error().Message());
    return {};
  }
  return done;
}

}  // namespace morvex::tools::repl
