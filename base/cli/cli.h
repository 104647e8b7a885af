#pragma once
// Command lines as a tree of commands: each command has flags bound to the
// caller's variables, optional positional arguments, subcommands (shown in
// named groups in the help), and a function to run. One parser serves the
// program's entry and the REPL's command lines.
//
//   bool tail = false;
//   std::string config;
//   base::cli::Command root("larimo", "Desktop agent for AI-driven browser work");
//   base::cli::Command& log = root.Add("log", "Print the agent's log");
//   log.Flag("tail", &tail, "Keep printing new lines").Flag("config", &config, "FILE", "...");
//   log.Run([&](const base::cli::Invocation&) -> base::Result<void> { ... });
//   base::Result<void> done = base::cli::Execute(root, base::cli::ArgsOf(argc, argv));
//
// Syntax: "--name", "--name=value" and "--name value"; "-n" and "-n value"
// for flags with a short name; a boolean flag takes "--name=false"; "--"
// ends the flags. A flag belongs to the command it is defined on, and to
// that command's subcommands when marked Persistent. "-h" and "--help"
// ask for the help of the command reached so far.
//
// Errors: every usage error matches ErrUsage and its text is the exact
// complaint ("unknown flag: --x", "flag needs an argument: --config",
// "unknown command \"x\" for \"larimo\"", ...). A help request fails with
// ErrHelpRequested, whose text is the help to print.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base::cli {

inline const Error& ErrUsage = Error::Sentinel("usage error");
inline const Error& ErrHelpRequested = Error::Sentinel("help requested");

// Command lines longer than this are refused: a REPL line or an argument
// vector that long is not typed by a person.
inline constexpr size_t kMaxArgs = 4096;
// Subcommands nest by recursion in help and lookup; a tree is program
// structure, so a deeper one is a programming error.
inline constexpr int kMaxCommandDepth = 16;

class Command;

// How the count of positional arguments is checked and worded. kRange uses
// the program's entry messages naming the command; the others are the
// console's terse forms ("accepts 1 arg(s), received 2").
enum class ArgsRule : uint8_t { kRange, kExact, kMinimum, kMaximum, kArbitrary };

// Completion of the word being typed: the command reached, the positional
// words before it and the word so far; answers candidate words.
using Completer = std::function<std::vector<std::string>(
    const Command& command, const std::vector<std::string>& args, std::string_view word)>;

// What the parser found: the command reached and its positional arguments.
struct Invocation {
  Command* command = nullptr;
  std::vector<std::string> args;
  std::vector<std::string> changed;  // long names of the flags given, in order

  // Whether the flag (long name) was given on the command line.
  bool Changed(std::string_view flag) const;
};

using RunFunc = std::function<Result<void>(const Invocation&)>;

class Command {
 public:
  Command(std::string name, std::string summary);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // Flags. The target keeps its value unless the flag is given, and its
  // value at definition is the default shown in the help. Targets must
  // outlive parsing. A list flag adds one entry per occurrence.
  Command& Flag(std::string name, bool* target, std::string help);
  Command& Flag(std::string name, std::string* target, std::string value_name, std::string help);
  Command& Flag(std::string name, int64_t* target, std::string value_name, std::string help);
  Command& Flag(std::string name, std::vector<std::string>* target, std::string value_name,
                std::string help);
  Command& Flag(std::string name, uint64_t* target, std::string value_name, std::string help);
  // The last flag defined also answers to "-c".
  Command& Short(char c);
  // The last flag defined also applies to every subcommand.
  Command& Persistent();

  // Positional arguments: between `min` and `max` of them, shown as `usage`.
  // Without this call a command takes none.
  Command& Args(std::string usage, size_t min, size_t max);
  // Positional arguments under one of the terse rules; `count` is ignored
  // for kArbitrary (any number is taken).
  Command& Args(ArgsRule rule, size_t count);
  // The words that stand for the positional arguments in the usage line
  // ("MACH STATES"); Args with a usage sets them too.
  Command& Use(std::string words);
  // Example text shown in the help under "Examples:".
  Command& Example(std::string text);
  // Completion of positional words, and of the value of one flag.
  Command& CompleteArgs(Completer completer);
  Command& CompleteFlag(std::string flag, Completer completer);
  // Puts every flag of this command and its subcommands back to the value
  // it had when defined, so a console line never inherits the last one's.
  void ResetFlags();
  // The long names of this command's own flags, in name order.
  std::vector<std::string> FlagNames() const;
  // Whether the flag (long name, own or inherited) takes a value.
  bool FlagTakesValue(std::string_view name);
  // The long name of the flag (own or inherited) that answers to "-c";
  // empty when none does.
  std::string ShortFlagName(char c);
  // Direct subcommands in the order added.
  std::vector<Command*> Children() const;
  Command* Subcommand(std::string_view name) { return FindChild(name); }
  const Completer& ArgsCompleter() const { return complete_args_; }
  // The completer of a flag's value; empty when it has none.
  Completer FlagCompleter(std::string_view flag) const;
  const std::string& Summary() const { return summary_; }
  // A longer text for the help, shown above the usage.
  Command& Description(std::string text);
  // Subcommands added after this call are listed under the group `id` in
  // the help: under its title when declared with AddGroup, else under `id`.
  Command& Group(std::string id);
  // Declares a group of subcommands; the help lists declared groups in
  // declaration order, before any undeclared one.
  Command& AddGroup(std::string id, std::string title);
  // A "help [command]" subcommand, listed in the group `id`: it answers
  // with ErrHelpRequested and the help of the command it names.
  Command& HelpCommand(std::string id);
  // A subcommand; the returned reference lives as long as this command.
  Command& Add(std::string name, std::string summary);
  Command& Run(RunFunc run);

  const std::string& Name() const { return name_; }
  // The names from the root down, joined by blanks: "larimo migrate".
  std::string Path() const;
  const Command* Parent() const { return parent_; }
  // The help text: description, usage, commands by group, flags.
  std::string Help() const;
  // "Run 'larimo log --help' for usage."
  std::string HelpHint() const;

 private:
  friend Result<Invocation> Parse(Command& root, std::span<const std::string> args);
  friend Result<void> Execute(Command& root, std::span<const std::string> args);
  struct FlagSpec;
  struct Child;

  FlagSpec& AddFlag(std::string name, std::string help);
  // The flag of this command or a persistent one of an ancestor.
  FlagSpec* FindFlag(std::string_view name);
  FlagSpec* FindShort(char c);
  Command* FindChild(std::string_view name);
  std::string UsageLines() const;

  std::string name_;
  std::string summary_;
  std::string description_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<FlagSpec>> flags_;
  std::vector<Child> children_;
  std::string group_;                                        // group id for children added next
  std::vector<std::pair<std::string, std::string>> groups_;  // declared: id, title
  std::optional<std::string> help_group_;                    // set: "help" is listed there
  std::string args_usage_;
  size_t min_args_ = 0;
  size_t max_args_ = 0;
  ArgsRule rule_ = ArgsRule::kRange;
  std::string example_;
  Completer complete_args_;
  std::vector<std::pair<std::string, Completer>> complete_flags_;
  RunFunc run_;
};

// Parses `args` (without the program name), sets the flags given, and
// returns the command reached with its positional arguments.
Result<Invocation> Parse(Command& root, std::span<const std::string> args);

// Parses, then runs the command reached. A command without a run function
// that has subcommands fails with a usage error asking for one.
Result<void> Execute(Command& root, std::span<const std::string> args);

// argv[1..argc) as strings.
std::vector<std::string> ArgsOf(int argc, char** argv);

}  // namespace base::cli
