/*
 * Runs command lines through small command trees and compares the outcome exactly: which command
 * ran with which arguments, what the bound variables hold afterwards, or the text of the error.
 * The first tests share a fixture whose run functions append to a list, so one comparison shows
 * both which command was reached and that it ran once. Later tests build their own trees for
 * defaults, console count rules, resets, completers and declared groups. A help request comes back
 * as a failed result, so its text is read from the error message.
 */
#include "base/cli/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base::cli {
namespace cli_test {

// A tree like the program's: flags on the root, a subcommand with its own
// flags, a group of commands, a persistent flag and positional arguments.
struct Tree {
  bool browser = false;
  // Starts true so that "--splash=false" has a visible effect, and so the empty command line can
  // show that a flag not given leaves its target alone.
  bool splash = true;
  bool verbose = false;
  std::string config;
  bool tail = false;
  int64_t id = 0;
  std::vector<std::string> exclude;
  std::vector<std::string> ran;
  // Declared after the variables its flags point to, so it is destroyed before them and the
  // targets outlive the tree.
  Command root{"larimo", "Desktop agent"};

  Tree() {
    // Short and Persistent act on the flag defined just before them, so of these three only
    // "verbose" answers to "-v" and is accepted after a subcommand.
    root.Flag("browser", &browser, "Open in the default browser")
        .Flag("splash", &splash, "Print the splash")
        .Flag("verbose", &verbose, "Say more")
        .Short('v')
        .Persistent();
    root.Run(Recorder());
    // Applies to the commands added from here on, "log" and "migrate". The id is never declared
    // with AddGroup, so the help prints "Tools" itself as the heading.
    root.Group("Tools");
    Command& log = root.Add("log", "Print the log");
    log.Flag("tail", &tail, "Keep printing")
        .Flag("config", &config, "FILE", "Configuration file")
        .Short('c')
        .Flag("x", &exclude, "KEY", "Leave a key out");
    log.Run(Recorder());
    // Gets subcommands but no run function, which is what makes a bare "migrate" fail with "needs
    // a command".
    Command& migrate = root.Add("migrate", "Run a migration");
    // Add returns the new subcommand, so the rest of this chain configures "rss-missing" and not
    // "migrate".
    migrate.Add("rss-missing", "Missing feeds")
        .Flag("pd-id", &id, "ID", "Page data")
        .Run(Recorder());
    migrate.Add("opml", "Import OPML").Args("FILE", 1, 1).Run(Recorder());
    // An empty group id ends the "Tools" group; "echo" is then listed under the general
    // "Commands:" heading.
    root.Group("");
    root.Add("echo", "Print words").Args("[WORD...]", 0, 3).Run(Recorder());
  }

  // The returned function keeps a pointer to this Tree. Command cannot be copied, so neither can
  // Tree, and the pointer holds for as long as the fixture lives. Each argument is put in angle
  // brackets to keep word boundaries visible: "echo log a" is recorded as "larimo echo <log> <a>",
  // which also shows that "log" was not taken for the command of that name.
  RunFunc Recorder() {
    return [this](const Invocation& invocation) -> Result<void> {
      std::string line = invocation.command->Path();
      for (const std::string& arg : invocation.args) line += " <" + arg + ">";
      ran.push_back(line);
      return {};
    };
  }
};

// Takes the words by value so that callers can pass a braced list; the parser only gets a span
// over them, and the parameter keeps them alive until Execute returns.
Result<void> RunLine(Tree& tree, std::vector<std::string> args) { return Execute(tree.root, args); }

TEST(Cli, ParsesCommandsFlagsAndArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string ran;
    // Left null in rows where the recorded line already says everything.
    std::function<void(const Tree&)> check;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "larimo", [](const Tree& t) { EXPECT_TRUE(t.splash); }},
           {{"--browser", "--splash=false"},
            "larimo",
            [](const Tree& t) {
              EXPECT_TRUE(t.browser);
              EXPECT_FALSE(t.splash);
            }},
           {{"--splash=0", "--splash=1"}, "larimo", [](const Tree& t) { EXPECT_TRUE(t.splash); }},
           {{"log", "--tail", "--config", "a b.kdl"},
            "larimo log",
            [](const Tree& t) {
              EXPECT_TRUE(t.tail);
              EXPECT_EQ(t.config, "a b.kdl");
            }},
           {{"log", "--config=x=y", "-c", "z"},
            "larimo log",
            [](const Tree& t) { EXPECT_EQ(t.config, "z"); }},  // the last one wins
           {{"log", "-c=short"}, "larimo log", [](const Tree& t) { EXPECT_EQ(t.config, "short"); }},
           {{"log", "--config", "--tail"},
            "larimo log",  // a value may look like a flag
            [](const Tree& t) {
              // A flag that needs a value takes the next word whatever it looks like, so "--tail"
              // ends up in config and the tail flag stays unset.
              EXPECT_EQ(t.config, "--tail");
              EXPECT_FALSE(t.tail);
            }},
           {{"log", "--x", "msg", "--x=time"},
            "larimo log",
            [](const Tree& t) {
              // A list flag appends once per occurrence, in command line order and in both
              // spellings, where a plain string flag is overwritten by the last one.
              EXPECT_EQ(t.exclude, (std::vector<std::string>{"msg", "time"}));
            }},
           {{"--verbose", "log"}, "larimo log", [](const Tree& t) { EXPECT_TRUE(t.verbose); }},
           {{"log", "-v"}, "larimo log", [](const Tree& t) { EXPECT_TRUE(t.verbose); }},
           {{"migrate", "rss-missing", "--pd-id", "-42"},
            "larimo migrate rss-missing",
            [](const Tree& t) { EXPECT_EQ(t.id, -42); }},
           {{"migrate", "opml", "feeds.opml"}, "larimo migrate opml <feeds.opml>", nullptr},
           {{"migrate", "opml", "--", "--odd.opml"}, "larimo migrate opml <--odd.opml>", nullptr},
           {{"echo", "log", "a"}, "larimo echo <log> <a>", nullptr},
           {{"echo"}, "larimo echo", nullptr},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A new tree for each row: parsing writes into the bound variables and the list flag
    // accumulates, so a shared one would carry values into the next row.
    Tree tree;
    Result<void> result = RunLine(tree, c.args);
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_EQ(tree.ran, std::vector<std::string>{c.ran});
    if (c.check) c.check(tree);
  }
}

TEST(Cli, UsageErrorsAreExact) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The expected texts name the flag as it was typed, "-c" or "--config", and commands by their
  // full path. "-vv" is refused although "-v" exists, so short flags cannot be bundled.
  for (const Case& c : std::vector<Case>{
           {{"--nope"}, "unknown flag: --nope"},
           {{"-q"}, "unknown shorthand flag: 'q' in -q"},
           {{"-vv"}, "unknown shorthand flag: 'v' in -vv"},
           {{"--tail"}, "unknown flag: --tail"},  // log's flag, not the root's
           {{"nope"}, "unknown command \"nope\" for \"larimo\""},
           {{"migrate", "nope"}, "unknown command \"nope\" for \"larimo migrate\""},
           {{"migrate"}, "\"larimo migrate\" needs a command"},
           {{"log", "--config"}, "flag needs an argument: --config"},
           {{"log", "-c"}, "flag needs an argument: -c"},
           {{"log", "--tail=maybe"},
            "invalid argument \"maybe\" for \"--tail\" flag: not true or false"},
           {{"migrate", "rss-missing", "--pd-id", "x1"},
            "invalid argument \"x1\" for \"--pd-id\" flag: not an integer"},
           {{"migrate", "rss-missing", "--pd-id="},
            "invalid argument \"\" for \"--pd-id\" flag: not an integer"},
           {{"migrate", "opml"},
            "\"larimo migrate opml\" requires at least 1 argument(s), received 0"},
           {{"migrate", "opml", "a", "b"},
            "\"larimo migrate opml\" accepts at most 1 argument(s), received 2"},
           {{"log", "extra"}, "\"larimo log\" accepts no arguments, received \"extra\""},
           {{"echo", "1", "2", "3", "4"},
            "\"larimo echo\" accepts at most 3 argument(s), received 4"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Tree tree;
    Result<void> result = RunLine(tree, c.args);
    // Must stop the test here, because the checks below read the error of the result.
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(Is(result.error(), ErrUsage));
    EXPECT_EQ(result.error().Message(), c.want);
    // A refused line must not reach any run function.
    EXPECT_TRUE(tree.ran.empty());
  }
  Tree tree;
  // One word more than the limit: 4097 in all, since "echo" replaces the first "a" and is not
  // added to them.
  std::vector<std::string> many(kMaxArgs + 1, "a");
  many[0] = "echo";
  Result<void> result = RunLine(tree, many);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(Is(result.error(), ErrUsage));
}

TEST(Cli, HelpOfTheCommandReached) {
  Tree tree;
  // Parsing stops at "-h", so the unknown "--nope" after it is never reported.
  Result<void> root_help = RunLine(tree, {"--browser", "-h", "--nope"});
  ASSERT_FALSE(root_help.ok());
  EXPECT_TRUE(Is(root_help.error(), ErrHelpRequested));
  // Each section sizes its own name column: "log" is padded to the width of "migrate", while
  // "echo" stands alone in its section. Flags without a short name are indented by four more
  // blanks so that the long names line up. No default is shown for "--splash", although it is
  // true.
  EXPECT_EQ(root_help.error().Message(),
            "Desktop agent\n"
            "\n"
            "Usage:\n"
            "  larimo [flags]\n"
            "  larimo [command]\n"
            "\n"
            "Tools:\n"
            "  log       Print the log\n"
            "  migrate   Run a migration\n"
            "\n"
            "Commands:\n"
            "  echo   Print words\n"
            "\n"
            "Flags:\n"
            "      --browser   Open in the default browser\n"
            "      --splash    Print the splash\n"
            "  -v, --verbose   Say more\n"
            "  -h, --help      Show this help\n"
            "\n"
            "Run 'larimo [command] --help' for more about a command.\n");
  EXPECT_TRUE(tree.ran.empty());

  Result<void> log_help = RunLine(tree, {"log", "--help"});
  ASSERT_FALSE(log_help.ok());
  // The inherited "--verbose" has a section of its own, and the root's flags that are not
  // persistent do not appear.
  EXPECT_EQ(log_help.error().Message(),
            "Print the log\n"
            "\n"
            "Usage:\n"
            "  larimo log [flags]\n"
            "\n"
            "Flags:\n"
            "      --tail          Keep printing\n"
            "  -c, --config FILE   Configuration file\n"
            "      --x KEY         Leave a key out\n"
            "  -h, --help          Show this help\n"
            "\n"
            "Global Flags:\n"
            "  -v, --verbose   Say more\n");
  Result<void> opml_help = RunLine(tree, {"migrate", "opml", "-h"});
  ASSERT_FALSE(opml_help.ok());
  EXPECT_NE(opml_help.error().Message().find("  larimo migrate opml FILE [flags]\n"),
            std::string::npos);
  EXPECT_EQ(tree.root.HelpHint(), "Run 'larimo --help' for usage.");
}

TEST(Cli, DefaultsAppearInTheHelp) {
  // These values must be set before the flags are defined, since the help shows what a target held
  // at that moment. A string default is quoted, a number is bare, and a zero is left out.
  std::string addr = "127.0.0.1:1";
  int64_t port = 9222;
  int64_t zero = 0;
  Command root("tool", "");
  root.Flag("addr", &addr, "HOST:PORT", "Address")
      .Flag("port", &port, "N", "Port")
      .Flag("zero", &zero, "N", "Zero");
  std::string help = root.Help();
  EXPECT_NE(help.find("--addr HOST:PORT   Address (default \"127.0.0.1:1\")"), std::string::npos)
      << help;
  EXPECT_NE(help.find("--port N           Port (default 9222)"), std::string::npos) << help;
  // The line break right after the help text shows that no default follows it.
  EXPECT_NE(help.find("--zero N           Zero\n"), std::string::npos) << help;
  // A command without a run function and without subcommands still parses.
  std::vector<std::string> args = {"--port", "1"};
  Result<Invocation> parsed = Parse(root, args);
  ASSERT_TRUE(parsed.ok());
  // Changed tells whether the flag was given, not whether its value differs from the default.
  EXPECT_TRUE(parsed->Changed("port"));
  EXPECT_FALSE(parsed->Changed("addr"));
  EXPECT_EQ(port, 1);
}

// The console's rules: terse count messages, flags put back between lines,
// unsigned values, flag names for completion and per-flag completers.
TEST(Cli, ConsoleRulesCountsResetsAndCompleters) {
  std::vector<std::string> args_seen;
  std::vector<std::string> vals;
  uint64_t mtime = 0;
  bool all = false;
  std::string parent = "none";
  Command root("mrpc", "console");
  Command& add = root.Add("add", "Add").Args(ArgsRule::kMinimum, 2);
  add.Flag("val", &vals, "V", "Value").Flag("mtime-min", &mtime, "N", "Min");
  add.Flag("all", &all, "All").Flag("parent", &parent, "ID", "Parent");
  add.Run([](const Invocation&) -> Result<void> { return {}; });
  // The completer answers with the number of words before the current one followed by the word
  // itself, so a single string shows that both were passed on.
  add.CompleteFlag("val",
                   [](const Command&, const std::vector<std::string>& a, std::string_view w) {
                     return std::vector<std::string>{std::to_string(a.size()) + std::string(w)};
                   });
  root.Add("mach", "Mach").Args(ArgsRule::kExact, 1).Run([](const Invocation&) -> Result<void> {
    return {};
  });
  root.Add("connect", "Connect")
      .Args(ArgsRule::kMaximum, 1)
      .Run([](const Invocation&) -> Result<void> { return {}; });
  root.Add("status", "Status")
      .Args(ArgsRule::kArbitrary, 0)
      .Run([](const Invocation&) -> Result<void> { return {}; });

  struct Case {
    std::vector<std::string> line;
    std::string want;  // empty: accepted
  };
  // One root serves all rows, as a console would reuse it. The counts leave out the command's own
  // name: "add M" has received 1.
  for (const Case& c : std::vector<Case>{
           {{"add", "M"}, "requires at least 2 arg(s), only received 1"},
           {{"add", "M", "Foo", "Bar"}, ""},
           {{"mach"}, "accepts 1 arg(s), received 0"},
           {{"mach", "a", "b"}, "accepts 1 arg(s), received 2"},
           {{"connect", "a", "b"}, "accepts at most 1 arg(s), received 2"},
           {{"connect"}, ""},
           {{"status", "x", "y", "z"}, ""},
           {{"add", "M", "F", "--mtime-min", "-1"},
            "invalid argument \"-1\" for \"--mtime-min\" flag: not an unsigned integer"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    Result<void> done = Execute(root, c.line);
    if (c.want.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(done.ok()) << done.error().Message();
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_TRUE(Is(done.error(), ErrUsage));
      EXPECT_EQ(done.error().Message(), c.want);
    }
  }

  // The last value is the largest uint64_t, which a signed 64-bit parse could not hold.
  std::vector<std::string> line = {"add",      "M",     "F",           "--val",
                                   "1",        "--val", "2",           "--all",
                                   "--parent", "p",     "--mtime-min", "18446744073709551615"};
  ASSERT_TRUE(Execute(root, line).ok());
  EXPECT_EQ(vals, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(mtime, UINT64_MAX);
  EXPECT_TRUE(all);
  // Called on the root, yet the flags belong to "add": the reset goes down the tree.
  root.ResetFlags();
  EXPECT_TRUE(vals.empty());
  EXPECT_EQ(mtime, 0u);
  EXPECT_FALSE(all);
  // Back to the value held at definition, not to an empty string.
  EXPECT_EQ(parent, "none");

  EXPECT_EQ(add.FlagNames(), (std::vector<std::string>{"all", "mtime-min", "parent", "val"}));
  // Goes to "parent", the last flag defined, although "val" comes last in name order.
  add.Short('v');
  EXPECT_EQ(add.ShortFlagName('v'), "parent");
  EXPECT_EQ(add.ShortFlagName('q'), "");
  EXPECT_TRUE(add.FlagTakesValue("val"));
  EXPECT_FALSE(add.FlagTakesValue("all"));
  // Stops the test if there is no completer, because calling an empty std::function below would
  // throw.
  ASSERT_TRUE(add.FlagCompleter("val"));
  EXPECT_FALSE(add.FlagCompleter("all"));
  EXPECT_EQ(add.FlagCompleter("val")(add, {"M"}, "x"), std::vector<std::string>{"1x"});
  EXPECT_EQ(root.Children().size(), 4u);
  EXPECT_EQ(root.Subcommand("mach")->Name(), "mach");
  EXPECT_EQ(root.Subcommand("nope"), nullptr);
}

TEST(Cli, DeclaredGroupsUseWordsAndAHelpCommand) {
  Command root("mrpc", "console");
  // The root both runs with one argument and has subcommands, which is why its help shows two
  // usage lines. A terse rule sets no words for the usage line, so Use supplies "ADDR".
  root.Args(ArgsRule::kExact, 1).Use("ADDR").Run([](const Invocation&) -> Result<void> {
    return {};
  });
  root.AddGroup("mutating", "Mutations").AddGroup("waiting", "Waiting");
  root.AddGroup("repl", "REPL").HelpCommand("repl");
  root.Group("repl");
  root.Add("status", "Status").Run([](const Invocation&) -> Result<void> { return {}; });
  // Filled after "repl" but declared before it; the help follows the order of declaration.
  root.Group("mutating");
  Command& add = root.Add("add", "Add").Args(ArgsRule::kMinimum, 2).Use("MACH STATES");
  add.Run([](const Invocation&) -> Result<void> { return {}; });
  // "waiting" is declared but empty: not shown.
  std::string help = root.Help();
  EXPECT_NE(help.find("Usage:\n  mrpc ADDR [flags]\n  mrpc [command]\n"), std::string::npos)
      << help;
  // "help" comes after "status" in the group, even though HelpCommand was called before "status"
  // was added.
  EXPECT_NE(help.find("\nMutations:\n  add   Add\n\nREPL:\n  status   Status\n"
                      "  help     Help about any command\n"),
            std::string::npos)
      << help;
  EXPECT_EQ(help.find("Waiting"), std::string::npos) << help;
  EXPECT_NE(add.Help().find("  mrpc add MACH STATES [flags]\n"), std::string::npos);

  struct Case {
    std::vector<std::string> line;
    std::string want;  // the start of the help answered
  };
  // The help is that of the deepest command the words lead to: "add x" stops at "add", and an
  // unknown first word leaves the root's own help.
  for (const Case& c : std::vector<Case>{
           {{"help"}, "console"},
           {{"help", "add"}, "Add"},
           {{"help", "add", "x"}, "Add"},
           {{"help", "nope"}, "console"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    Result<void> done = Execute(root, c.line);
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(Is(done.error(), ErrHelpRequested));
    // The added line break makes the whole first line count, so a longer summary that merely
    // begins with the same word would not match.
    EXPECT_TRUE(done.error().Message().starts_with(c.want + "\n")) << done.error().Message();
  }
}

}  // namespace cli_test
}  // namespace base::cli
