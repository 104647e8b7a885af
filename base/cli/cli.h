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
#include <span>
#include <string>
#include <string_view>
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
  // The last flag defined also answers to "-c".
  Command& Short(char c);
  // The last flag defined also applies to every subcommand.
  Command& Persistent();

  // Positional arguments: between `min` and `max` of them, shown as `usage`.
  // Without this call a command takes none.
  Command& Args(std::string usage, size_t min, size_t max);
  // A longer text for the help, shown above the usage.
  Command& Description(std::string text);
  // Subcommands added after this call are listed under `title` in the help.
  Command& Group(std::string title);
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
  std::string group_;  // title for children added next
  std::string args_usage_;
  size_t min_args_ = 0;
  size_t max_args_ = 0;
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
