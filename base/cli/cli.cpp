/*
 * Builds a tree of commands with typed flags, parses an argument list against it and runs the
 * command it reaches. The builder methods return a reference for chaining, and some act on what
 * came just before: Short and Persistent on the last flag, Group on the children added later.
 * Parse walks down the tree word by word, writes flag values straight into the variables the
 * program registered, and checks the argument count at the end. Wrong definitions abort the
 * process, while wrong input comes back as an error, and so does a request for help, with the help
 * as its text.
 */
#include "base/cli/cli.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/format/format.h"

namespace base::cli {

// Each Flag overload sets target and initial together, and initial must hold the type that target
// points to, or std::get in ResetFlags throws. A new flag type needs an entry in both variants, a
// Flag overload and a branch in SetValue.
struct Command::FlagSpec {
  using Target = std::variant<bool*, std::string*, int64_t*, std::vector<std::string>*, uint64_t*>;
  using Value = std::variant<bool, std::string, int64_t, std::vector<std::string>, uint64_t>;
  std::string name;
  // 0 while the flag has no letter.
  char short_name = 0;
  std::string value_name;  // empty for booleans
  std::string help;
  std::string default_text;  // shown in the help when not empty
  bool persistent = false;
  // Points into the program's own variables, which must outlive the command, since Parse and
  // ResetFlags write through it.
  Target target;
  Value initial;  // the target's value when the flag was defined
};

// The command sits on the heap, so the reference that Add returned stays valid when more children
// are added.
struct Command::Child {
  std::string group;
  std::unique_ptr<Command> command;
};

namespace cli_detail {

// The text is for the user; the wrapped ErrUsage lets callers tell wrong usage from a failure of
// the command itself.
Error Usage(std::string text) { return Error::Wrap(std::move(text), {ErrUsage}); }

// Flag and command names are program constants; a bad one is a bug.
void CheckName(std::string_view name) {
  // Parse would take a name with a leading dash for a flag, and would cut one with "=" in two.
  bool ok = !name.empty() && name[0] != '-';
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.')) {
      ok = false;
    }
  }
  if (!ok) {
    // A string_view need not end in a null byte, so its length is passed along.
    std::fprintf(stderr, "cli: bad name \"%.*s\"\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
}

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace cli_detail

// Takes the long name: a flag given by its letter is recorded under its long name too.
bool Invocation::Changed(std::string_view flag) const {
  return std::find(changed.begin(), changed.end(), flag) != changed.end();
}

Command::Command(std::string name, std::string summary)
    : name_(std::move(name)), summary_(std::move(summary)) {
  cli_detail::CheckName(name_);
}

// Defined here because the unique_ptr members need the complete FlagSpec and Child types to delete
// them.
Command::~Command() = default;

// Looks for duplicates only in this command. A name that a parent's persistent flag already has is
// allowed, and hides that flag here, since FindFlag looks at the command's own flags first.
Command::FlagSpec& Command::AddFlag(std::string name, std::string help) {
  cli_detail::CheckName(name);
  if (name == "help") std::abort();  // every command has it already
  for (const auto& flag : flags_) {
    if (flag->name == name) std::abort();
  }
  auto flag = std::make_unique<FlagSpec>();
  flag->name = std::move(name);
  flag->help = std::move(help);
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

// The variable must have its default before this call, which reads it for ResetFlags. value_name
// stays empty, so the help shows no value after the name.
Command& Command::Flag(std::string name, bool* target, std::string help) {
  FlagSpec& flag = AddFlag(std::move(name), std::move(help));
  flag.target = target;
  flag.initial = *target;
  return *this;
}

Command& Command::Flag(std::string name, std::string* target, std::string value_name,
                       std::string help) {
  FlagSpec& flag = AddFlag(std::move(name), std::move(help));
  flag.target = target;
  flag.initial = *target;
  flag.value_name = std::move(value_name);
  // A default of out is shown as (default "out"); an empty one is not mentioned.
  if (!target->empty()) flag.default_text = cli_detail::Quote(*target);
  return *this;
}

Command& Command::Flag(std::string name, int64_t* target, std::string value_name,
                       std::string help) {
  FlagSpec& flag = AddFlag(std::move(name), std::move(help));
  flag.target = target;
  flag.initial = *target;
  flag.value_name = std::move(value_name);
  // Zero counts as having no default worth showing.
  if (*target != 0) flag.default_text = std::to_string(*target);
  return *this;
}

Command& Command::Flag(std::string name, uint64_t* target, std::string value_name,
                       std::string help) {
  FlagSpec& flag = AddFlag(std::move(name), std::move(help));
  flag.target = target;
  flag.initial = *target;
  flag.value_name = std::move(value_name);
  if (*target != 0) flag.default_text = std::to_string(*target);
  return *this;
}

// Repeating the flag adds to the list. Entries present at definition stay in front of those from
// the command line, and the help does not show them.
Command& Command::Flag(std::string name, std::vector<std::string>* target, std::string value_name,
                       std::string help) {
  FlagSpec& flag = AddFlag(std::move(name), std::move(help));
  flag.target = target;
  flag.initial = *target;
  flag.value_name = std::move(value_name);
  return *this;
}

// Belongs right after the Flag call it refers to. FindShort also searches the parents, so a letter
// that one of their persistent flags already uses aborts; h is taken by help.
Command& Command::Short(char c) {
  if (flags_.empty() || c == 'h' || FindShort(c) != nullptr) std::abort();
  flags_.back()->short_name = c;
  return *this;
}

// Makes the last flag visible to all commands below this one, through the parent walk in FindFlag
// and FindShort.
Command& Command::Persistent() {
  if (flags_.empty()) std::abort();
  flags_.back()->persistent = true;
  return *this;
}

// Sets the bounds and leaves rule_ as it is, and rule_ decides which bound Parse checks and how it
// words the error.
Command& Command::Args(std::string usage, size_t min, size_t max) {
  args_usage_ = std::move(usage);
  min_args_ = min;
  max_args_ = max;
  return *this;
}

// count has no effect for kArbitrary and kRange. A maximum of 0 means more than a count: only then
// does Parse report a word that matches no subcommand as an unknown command.
Command& Command::Args(ArgsRule rule, size_t count) {
  rule_ = rule;
  switch (rule) {
    case ArgsRule::kExact:
      min_args_ = max_args_ = count;
      break;
    case ArgsRule::kMinimum:
      min_args_ = count;
      max_args_ = kMaxArgs;
      break;
    case ArgsRule::kMaximum:
      min_args_ = 0;
      max_args_ = count;
      break;
    case ArgsRule::kArbitrary:
    case ArgsRule::kRange:
      min_args_ = 0;
      max_args_ = kMaxArgs;
      break;
  }
  return *this;
}

Command& Command::Example(std::string text) {
  example_ = std::move(text);
  return *this;
}

Command& Command::CompleteArgs(Completer completer) {
  complete_args_ = std::move(completer);
  return *this;
}

Command& Command::CompleteFlag(std::string flag, Completer completer) {
  // A second completer for the same flag replaces the first.
  for (auto& [name, existing] : complete_flags_) {
    if (name == flag) {
      existing = std::move(completer);
      return *this;
    }
  }
  complete_flags_.emplace_back(std::move(flag), std::move(completer));
  return *this;
}

// Searches only this command's own list, not its parents', and gives an empty Completer when there
// is none.
Completer Command::FlagCompleter(std::string_view flag) const {
  for (const auto& [name, completer] : complete_flags_) {
    if (name == flag) return completer;
  }
  return {};
}

// Lets one tree be parsed several times in a process: without it, values from an earlier parse
// would remain and lists would keep growing.
void Command::ResetFlags() {
  for (auto& flag : flags_) {
    // The lambda is compiled once for each pointer type, and T is the type behind the pointer,
    // which picks the matching alternative of initial.
    std::visit(
        [&](auto* target) {
          using T = std::remove_pointer_t<decltype(target)>;
          *target = std::get<T>(flag->initial);
        },
        flag->target);
  }
  for (Child& child : children_) child.command->ResetFlags();
}

// Sorted, so the result does not depend on the order of definition; flags inherited from parents
// are not in it.
std::vector<std::string> Command::FlagNames() const {
  std::vector<std::string> names;
  for (const auto& flag : flags_) names.push_back(flag->name);
  std::sort(names.begin(), names.end());
  return names;
}

// Also false for an unknown name. Inherited flags count, since FindFlag searches the parents.
bool Command::FlagTakesValue(std::string_view name) {
  FlagSpec* flag = FindFlag(name);
  return flag != nullptr && !std::holds_alternative<bool*>(flag->target);
}

std::string Command::ShortFlagName(char c) {
  FlagSpec* flag = FindShort(c);
  return flag == nullptr ? std::string() : flag->name;
}

std::vector<Command*> Command::Children() const {
  std::vector<Command*> out;
  for (const Child& child : children_) out.push_back(child.command.get());
  return out;
}

Command& Command::Description(std::string text) {
  description_ = std::move(text);
  return *this;
}

// Writes the same text as the first Args overload, so the later call wins, but leaves the argument
// limits alone.
Command& Command::Use(std::string words) {
  args_usage_ = std::move(words);
  return *this;
}

// Applies to children added from now on; Add stores the current group with each child.
Command& Command::Group(std::string id) {
  group_ = std::move(id);
  return *this;
}

Command& Command::AddGroup(std::string id, std::string title) {
  groups_.emplace_back(std::move(id), std::move(title));
  return *this;
}

// Setting a group, even one with an empty id, is what makes Parse accept the word "help" and Help
// list it.
Command& Command::HelpCommand(std::string id) {
  help_group_ = std::move(id);
  return *this;
}

Command& Command::Add(std::string name, std::string summary) {
  if (FindChild(name) != nullptr) std::abort();
  int depth = 0;
  // The root counts as 1, so the tree never has more than kMaxCommandDepth levels. That also
  // bounds the recursion in Path and ResetFlags.
  for (const Command* at = this; at != nullptr; at = at->parent_) ++depth;
  if (depth >= kMaxCommandDepth) std::abort();
  auto child = std::make_unique<Command>(std::move(name), std::move(summary));
  // A plain pointer back: the parent owns the child and so outlives it, but must not move to
  // another address once it has children.
  child->parent_ = this;
  children_.push_back({group_, std::move(child)});
  return *children_.back().command;
}

Command& Command::Run(RunFunc run) {
  run_ = std::move(run);
  return *this;
}

// For add under remote under tool this gives "tool remote add".
std::string Command::Path() const {
  return parent_ == nullptr ? name_ : parent_->Path() + " " + name_;
}

// The command's own flags come first, persistent or not; then the parents from the nearest up,
// where only persistent ones count. The nearest definition of a name therefore wins.
Command::FlagSpec* Command::FindFlag(std::string_view name) {
  for (auto& flag : flags_) {
    if (flag->name == name) return flag.get();
  }
  for (Command* at = parent_; at != nullptr; at = at->parent_) {
    for (auto& flag : at->flags_) {
      if (flag->persistent && flag->name == name) return flag.get();
    }
  }
  return nullptr;
}

Command::FlagSpec* Command::FindShort(char c) {
  for (auto& flag : flags_) {
    if (flag->short_name == c) return flag.get();
  }
  for (Command* at = parent_; at != nullptr; at = at->parent_) {
    for (auto& flag : at->flags_) {
      if (flag->persistent && flag->short_name == c) return flag.get();
    }
  }
  return nullptr;
}

Command* Command::FindChild(std::string_view name) {
  for (Child& child : children_) {
    if (child.command->name_ == name) return child.command.get();
  }
  return nullptr;
}

std::string Command::HelpHint() const { return "Run '" + Path() + " --help' for usage."; }

std::string Command::UsageLines() const {
  std::string out;
  // A command that has children but nothing to run gets only the "[command]" line; one with both
  // gets two lines.
  if (run_ || children_.empty()) {
    out += "  " + Path();
    if (!args_usage_.empty()) out += " " + args_usage_;
    out += " [flags]\n";
  }
  if (!children_.empty()) out += "  " + Path() + " [command]\n";
  return out;
}

namespace cli_detail {

struct HelpRow {
  std::string left;
  std::string right;
};

void AppendRows(std::string& out, const std::vector<HelpRow>& rows) {
  size_t width = 0;
  for (const HelpRow& row : rows) width = std::max(width, row.left.size());
  for (const HelpRow& row : rows) {
    out += "  " + row.left;
    // Pads to the longest left side plus three spaces: next to one of 10 characters, one of 4 gets
    // 10 - 4 + 3 = 9 spaces.
    if (!row.right.empty()) out += std::string(width - row.left.size() + 3, ' ') + row.right;
    out += "\n";
  }
}

}  // namespace cli_detail

std::string Command::Help() const {
  using cli_detail::HelpRow;
  std::string out = description_.empty() ? summary_ : description_;
  if (!out.empty()) out += "\n\n";
  out += "Usage:\n" + UsageLines();

  // Commands by group: the declared groups in order, then the others in the
  // order they first appear; "help" last in its group.
  std::vector<std::string> groups;
  auto note = [&](const std::string& id) {
    if (std::find(groups.begin(), groups.end(), id) == groups.end()) groups.push_back(id);
  };
  for (const auto& [id, title] : groups_) note(id);
  for (const Child& child : children_) note(child.group);
  if (help_group_) note(*help_group_);
  for (const std::string& group : groups) {
    std::vector<HelpRow> rows;
    for (const Child& child : children_) {
      if (child.group == group) rows.push_back({child.command->name_, child.command->summary_});
    }
    if (help_group_ && *help_group_ == group) rows.push_back({"help", "Help about any command"});
    // A declared group that nobody joined leaves no heading.
    if (rows.empty()) continue;
    // An undeclared group is headed by its own id, or by "Commands" when the id is empty; a
    // declared title replaces either.
    std::string title = group.empty() ? std::string("Commands") : group;
    for (const auto& [id, declared] : groups_) {
      if (id == group) title = declared;
    }
    out += "\n" + title + ":\n";
    cli_detail::AppendRows(out, rows);
  }

  auto flag_row = [](const FlagSpec& flag) {
    // Four spaces stand in for "-x, ", so the long names line up.
    std::string left = flag.short_name != 0 ? std::string("-") + flag.short_name + ", " : "    ";
    left += "--" + flag.name;
    if (!flag.value_name.empty()) left += " " + flag.value_name;
    std::string right = flag.help;
    if (!flag.default_text.empty()) right += " (default " + flag.default_text + ")";
    return HelpRow{left, right};
  };
  std::vector<HelpRow> rows;
  for (const auto& flag : flags_) rows.push_back(flag_row(*flag));
  rows.push_back({"-h, --help", "Show this help"});
  out += "\nFlags:\n";
  cli_detail::AppendRows(out, rows);
  std::vector<HelpRow> inherited;
  // Lists the parents' persistent flags, nearest parent first, in the same order as FindFlag
  // searches.
  for (const Command* at = parent_; at != nullptr; at = at->parent_) {
    for (const auto& flag : at->flags_) {
      if (flag->persistent) inherited.push_back(flag_row(*flag));
    }
  }
  if (!inherited.empty()) {
    out += "\nGlobal Flags:\n";
    cli_detail::AppendRows(out, inherited);
  }
  if (!example_.empty()) out += "\nExamples:\n" + example_ + "\n";
  if (!children_.empty()) {
    out += "\nRun '" + Path() + " [command] --help' for more about a command.\n";
  }
  return out;
}

namespace cli_detail {

// Writes the target only once the whole value is accepted, so a bad value leaves that variable as
// it was. shown is the flag's long form, for the messages.
Result<void> SetValue(
    const std::string& shown,
    std::variant<bool*, std::string*, int64_t*, std::vector<std::string>*, uint64_t*>& target,
    std::string_view value) {
  if (bool** b = std::get_if<bool*>(&target)) {
    if (value == "true" || value == "1") {
      **b = true;
    } else if (value == "false" || value == "0") {
      **b = false;
    } else {
      return Usage(Sprintf("invalid argument \"%s\" for \"%s\" flag: not true or false",
                           std::string(value), shown));
    }
  } else if (std::string** s = std::get_if<std::string*>(&target)) {
    **s = std::string(value);
  } else if (int64_t** n = std::get_if<int64_t*>(&target)) {
    int64_t parsed = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // from_chars stops at the first character that does not fit, so "12x" is caught by the end
    // check and a number too large for int64_t by ec. A leading "+" or space is refused too.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
      return Usage(Sprintf("invalid argument \"%s\" for \"%s\" flag: not an integer",
                           std::string(value), shown));
    }
    **n = parsed;
  } else if (uint64_t** u = std::get_if<uint64_t*>(&target)) {
    uint64_t parsed = 0;
    // For an unsigned type from_chars accepts no minus sign, so "-1" is an error and does not wrap
    // around to a huge number.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
      return Usage(Sprintf("invalid argument \"%s\" for \"%s\" flag: not an unsigned integer",
                           std::string(value), shown));
    }
    **u = parsed;
  } else if (auto* list = std::get_if<std::vector<std::string>*>(&target)) {
    (*list)->emplace_back(value);
  }
  return {};
}

}  // namespace cli_detail

// Goes through the words once, storing flag values on the way. An error at a later word does not
// undo the flags already stored, so a caller that wants to try again has to call ResetFlags first.
Result<Invocation> Parse(Command& root, std::span<const std::string> args) {
  using cli_detail::Usage;
  if (args.size() > kMaxArgs) {
    return Usage(Sprintf("too many arguments: %d, the limit is %d", args.size(), kMaxArgs));
  }
  Invocation invocation;
  invocation.command = &root;
  bool flags_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Taken anew for every word, because a subcommand changes it. Flags are looked up in the
    // command reached so far, so a subcommand's own flag must come after its name.
    Command& command = *invocation.command;

    // Positional arguments and subcommands.
    if (flags_done || arg.size() < 2 || arg[0] != '-') {
      // Subcommands are matched only before the first positional argument; after it, or after
      // "--", a word with a command's name is just an argument.
      if (!flags_done && invocation.args.empty() && !command.children_.empty()) {
        Command* child = command.FindChild(arg);
        if (child != nullptr) {
          invocation.command = child;
          continue;
        }
        if (arg == "help" && command.help_group_) {
          // "help a b": the help of the command that the words reach.
          Command* about = &command;
          for (size_t j = i + 1; j < args.size(); ++j) {
            Command* next = about->FindChild(args[j]);
            // Stops at the first word that is no subcommand: "help remote nosuch" gives the help
            // of remote.
            if (next == nullptr) break;
            about = next;
          }
          return Error::Wrap(about->Help(), {ErrHelpRequested});
        }
        // A command that takes no arguments cannot use the word, so it must be a mistyped
        // subcommand; otherwise the word becomes its first argument.
        if (command.max_args_ == 0) {
          return Usage(Sprintf("unknown command \"%s\" for \"%s\"", arg, command.Path()));
        }
      }
      invocation.args.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // The "--" itself is dropped. Everything after it is positional, even "-x" or a second "--".
      flags_done = true;
      continue;
    }

    // A flag: long or short, with its value attached or following.
    std::string_view body = arg;
    bool is_long = body.starts_with("--");
    body.remove_prefix(is_long ? 2 : 1);
    std::string_view name = body;
    // Unset means that no "=" was given. "--out=" sets it to an empty text, which is a value and
    // does not take the next word.
    std::optional<std::string_view> value;
    // Splits at the first "=", so "--set=a=b" gives the name set and the value a=b.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    // Checked before the flag lookup, since help is never a registered flag. The help shown is
    // that of the command reached so far.
    if (is_long ? name == "help" : name == "h") {
      return Error::Wrap(command.Help(), {ErrHelpRequested});
    }
    Command::FlagSpec* flag = nullptr;
    if (is_long) {
      flag = command.FindFlag(name);
      if (flag == nullptr) return Usage("unknown flag: --" + std::string(name));
    } else {
      if (name.size() != 1) {
        return Usage(Sprintf("unknown shorthand flag: '%s' in %s", std::string(1, name[0]), arg));
      }
      // The name is one letter by now: "-p 80" and "-p=80" get here, while "-p80" and "-ab" were
      // refused above.
      flag = command.FindShort(name[0]);
      if (flag == nullptr) {
        return Usage(Sprintf("unknown shorthand flag: '%s' in %s", std::string(1, name[0]), arg));
      }
    }
    std::string shown = "--" + flag->name;
    if (!value) {
      // A boolean never takes the next word: in "--verbose false" the second word is positional,
      // so turning it off needs "--verbose=false".
      if (std::holds_alternative<bool*>(flag->target)) {
        value = "true";
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, so "--offset -5" works.
        value = args[++i];
      } else {
        return Usage("flag needs an argument: " + (is_long ? shown : arg));
      }
    }
    TRY(cli_detail::SetValue(shown, flag->target, *value));
    // Recorded only after the value was accepted; a repeated flag appears once for each use.
    invocation.changed.push_back(flag->name);
  }

  // The number of positional arguments.
  const Command& command = *invocation.command;
  size_t count = invocation.args.size();
  // Every rule but kRange returns from its own case with its own wording. kRange goes on to the
  // checks of both bounds below.
  switch (command.rule_) {
    case ArgsRule::kExact:
      if (count != command.min_args_) {
        return Usage(Sprintf("accepts %d arg(s), received %d", command.min_args_, count));
      }
      return invocation;
    case ArgsRule::kMinimum:
      if (count < command.min_args_) {
        return Usage(
            Sprintf("requires at least %d arg(s), only received %d", command.min_args_, count));
      }
      return invocation;
    case ArgsRule::kMaximum:
      if (count > command.max_args_) {
        return Usage(Sprintf("accepts at most %d arg(s), received %d", command.max_args_, count));
      }
      return invocation;
    case ArgsRule::kArbitrary:
      return invocation;
    case ArgsRule::kRange:
      break;
  }
  if (count < command.min_args_) {
    return Usage(Sprintf("\"%s\" requires at least %d argument(s), received %d", command.Path(),
                         command.min_args_, count));
  }
  if (count > command.max_args_) {
    if (command.max_args_ == 0) {
      // args[0] exists here, because the count is above a maximum of 0.
      return Usage(Sprintf("\"%s\" accepts no arguments, received \"%s\"", command.Path(),
                           invocation.args[0]));
    }
    return Usage(Sprintf("\"%s\" accepts at most %d argument(s), received %d", command.Path(),
                         command.max_args_, count));
  }
  return invocation;
}

// The flag variables are set by the time run_ is called. Errors of Parse, help requests among
// them, pass through unchanged, so the caller decides what to print.
Result<void> Execute(Command& root, std::span<const std::string> args) {
  Invocation invocation = TRY(Parse(root, args));
  Command& command = *invocation.command;
  // Reached when the words stop at a command that only groups others.
  if (!command.run_) {
    return cli_detail::Usage(Sprintf("\"%s\" needs a command", command.Path()));
  }
  return command.run_(invocation);
}

std::vector<std::string> ArgsOf(int argc, char** argv) {
  std::vector<std::string> args;
  // Starts at 1, because argv[0] is the program's name and Parse expects only what follows it.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace base::cli
