#pragma once
// The REPL's command tree: the root "mrpc ADDR" with its flags and run
// function (addresses from the command line, a file or a directory; the
// debugger; CLI or interactive mode), and the console commands in four
// groups: mutations, waiting, checking and the REPL's own.
//
//   auto repl = TRY(Repl::New(ctx, "repl-agent"));
//   repl->Cmd = NewRootCommand(repl, {"add", "M", "Foo"}, {});
//   TRY(repl->Execute({"--dir", dir}));  // connects, then runs "add M Foo"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "base/errors/result.h"
#include "morvex/tools/repl/repl.h"

namespace morvex::tools::repl {

inline constexpr std::string_view kDefaultQuomaAddr = "127.0.0.1:6841";
// How long CLI mode waits for every address to connect.
inline constexpr auto kCliConnectWait = std::chrono::seconds(1);
// How long `connect` waits for a new client before saying it still connects.
inline constexpr auto kConnectWait = std::chrono::seconds(5);
// The highest log level the debugger attachment takes.
inline constexpr int64_t kMaxDebugLogLevel = 3;

// The run root. `cli_words` are run once connected (CLI mode); without them
// the console starts. `--req-all` is registered when CLI words are given or
// `second` is empty.
std::shared_ptr<base::cli::Command> NewRootCommand(const std::shared_ptr<Repl>& repl,
                                                   std::vector<std::string> cli_words,
                                                   const std::vector<std::string>& second);
// Adds `connect` to the run root (interactive mode only).
void AddConnectCommand(const std::shared_ptr<Repl>& repl, base::cli::Command& root);
// The log level the debugger attachment uses for a `--log-level` value.
int64_t DebugLogLevel(int64_t flag_value);
// Splits a console line into words: blanks separate, single and double
// quotes group, a backslash escapes the next character.
base::Result<std::vector<std::string>> SplitLine(std::string_view line);
// Runs one console line against the run root's subcommands (flags reset
// first); "help" prints the root's help.
base::Result<void> RunLine(const std::shared_ptr<Repl>& repl, std::string_view line);
// The word completions for `line` (the text before the cursor).
std::vector<std::string> CompleteLine(const std::shared_ptr<Repl>& repl, std::string_view line);
// Attaches the completion functions to the run root's commands.
void InjectCompletions(const std::shared_ptr<Repl>& repl);

// Longest console line taken: typed commands are far shorter.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

}  // namespace morvex::tools::repl
