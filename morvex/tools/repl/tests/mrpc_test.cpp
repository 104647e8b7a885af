// The mrpc program in CLI mode against machines of another process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "grille/demo/tests/tmux_harness.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/repl.h"
#include "morvex/tools/repl/tests/demo_process.h"

namespace morvex::tools::repl {
namespace mrpc_test {

using machine::S;
using namespace std::chrono_literals;

// ---- the demo process's side ----

std::mutex g_out_mu;

void Say(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  std::cout << line << std::endl;
}

TEST(ReplDemo, ServeRole) {
  const char* dir = std::getenv(kDemoDirKey);
  if (dir == nullptr) GTEST_SKIP() << "child role only";
  auto m = ExposeDemoMachine(dir, "M");
  auto n = ExposeDemoMachine(dir, "N");
  ASSERT_TRUE(m->HandlersBindMaps({}, {{"FooState", machine::HandlerFinal([](machine::Event* e) {
                                          std::string a;
                                          auto it = e->args.find("a");
                                          if (it != e->args.end()) {
                                            if (const auto* text = it->second.Get<std::string>())
                                              a = *text;
                                          }
                                          Say("foo a=" + a);
                                        })}})
                  .ok());
  Say("ready M N");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "add M Bar") {
      Say("added " + m->Add1("Bar").String());
    } else if (line.starts_with("is M ")) {
      Say(std::string("is ") + (m->Is1(line.substr(5)) ? "1" : "0"));
    } else if (line == "stop N" || line == "stop M") {
      std::shared_ptr<machine::Machine>& gone = line == "stop N" ? n : m;
      gone->Dispose();
      gone->WhenDisposed().Wait();
      Say("stopped " + line.substr(5));
    }
  }
  m->Dispose();
  n->Dispose();
}

// ---- the tests ----

struct MrpcRun {
  int status = -1;
  std::string out;
};

// mrpc with `args`. In the library's debug mode the CLI's connection wait is
// 100 s, and it ends as soon as every machine is ready; `quick` keeps the
// real 1 s, for runs where a machine never comes.
MrpcRun Mrpc(std::vector<std::string> args, bool quick = false) {
  args.insert(args.begin(), grille::demo::harness::BuiltProgram("morvex/tools/repl/mrpc"));
  std::vector<std::string> env = {"SM_TEST_RUNNER="};
  if (!quick) env.push_back("SM_DEBUG=1");
  base::ProgramResult run =
      base::RunProgram(args, {.env = env, .stderr_to = base::StderrTo::kStdout});
  return {run.status, run.out};
}

constexpr std::string_view kArrow = "\x1b[90m=>\x1b[0m ";

// mrpc with its real 1 s connection wait, where one server never comes. On
// a machine busy with the whole suite the other may miss that second too:
// the run then prints "Error: not connected" and does nothing, and it is
// made again, three times at most (a machine that never connects fails).
MrpcRun MrpcPartial(const std::vector<std::string>& args) {
  std::string not_connected(kArrow);
  not_connected.append("Error: not connected\n");
  MrpcRun run;
  for (int attempt = 0; attempt < 3; ++attempt) {
    run = Mrpc(args, true);
    if (run.out != not_connected) break;
  }
  return run;
}

TEST(MrpcProgram, CliAgainstADemoProcess) {
  DemoProcess demo;
  ASSERT_TRUE(demo.ready);
  std::string& d = demo.dir;

  // add with an argument: exit 0, and M has Foo with a = "1".
  MrpcRun add = Mrpc({"--dir", d, "--", "add", "M", "Foo", "--arg", "a", "--val", "1"});
  EXPECT_EQ(add.status, 0) << add.out;
  // "queued" first when the console's own machine was busy; then the remote
  // machine's answer.
  EXPECT_TRUE(std::regex_match(add.out, std::regex("(\x1b\\[90m=>\x1b\\[0m queued\n)?"
                                                   "\x1b\\[90m=>\x1b\\[0m (executed|queued)\n")))
      << add.out;
  EXPECT_EQ(demo.child.Expect("foo"), "a=1");
  EXPECT_EQ(demo.Ask("is M Foo", "is"), "1");

  // mach: one result line naming Foo.
  MrpcRun mach = Mrpc({"--dir", d, "--", "mach", "M"});
  EXPECT_EQ(mach.status, 0);
  EXPECT_TRUE(mach.out.starts_with(kArrow)) << mach.out;
  EXPECT_NE(mach.out.find("Foo"), std::string::npos) << mach.out;
  EXPECT_EQ(std::count(mach.out.begin(), mach.out.end(), '\n'), 1) << mach.out;

  // status: five padded counts, then one line per client.
  MrpcRun status = Mrpc({"--dir", d, "--", "status"});
  EXPECT_EQ(status.status, 0);
  std::string counts;
  for (const char* line : {"Connected:      2", "Connecting:     0", "Retrying:       0",
                           "Disconnected:   0", "Total:          2"}) {
    counts += std::string(kArrow) + line + "\n";
  }
  EXPECT_TRUE(status.out.starts_with(counts)) << status.out;
  EXPECT_NE(status.out.find(std::string(kArrow) + "M-repl.addr               127.0.0.1:"),
            std::string::npos)
      << status.out;

  // Unknown commands and bad counts fail the program.
  MrpcRun bad = Mrpc({"--dir", d, "--", "add", "M"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("requires at least 2 arg(s), only received 1"), std::string::npos)
      << bad.out;

  // One server down: the command runs on the machine that is there, unless
  // every address must connect.
  EXPECT_EQ(demo.Ask("stop N", "stopped"), "N");
  MrpcRun partial = MrpcPartial({"--dir", d, "--", "set", "M", "Bar"});
  EXPECT_EQ(partial.status, 0) << partial.out;
  EXPECT_NE(partial.out.find(std::string(kArrow) + "Partial connection, executing...\n"),
            std::string::npos)
      << partial.out;
  EXPECT_EQ(demo.Ask("is M Bar", "is"), "1");
  EXPECT_EQ(demo.Ask("is M Foo", "is"), "0");  // set Bar removed it

  MrpcRun all = MrpcPartial({"--dir", d, "--req-all", "--", "remove", "M", "Bar"});
  EXPECT_EQ(all.status, 0) << all.out;
  EXPECT_EQ(all.out, std::string(kArrow) + "Error: Partial connection and --req-all\n");
  EXPECT_EQ(demo.Ask("is M Bar", "is"), "1");
}

TEST(MrpcProgram, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string want;  // a part of the output
  };
  for (const Case& c : std::vector<Case>{
           {{"--help"}, 0, "  mrpc ADDR [flags]\n"},
           {{"--help"}, 0, "REPL:\n  list "},
           {{"--help"}, 0, "  $ mrpc -f mymach.addr"},
           {{":80"}, 1, "invalid address: :80"},
           {{"-d", "-f", "x"}, 1, "cannot use both --dir and --file"},
           {{"127.0.0.1:1", "--quoma", "--", "list"}, 1, "quoma is not supported in CLI mode"},
           {{"127.0.0.1:1", "--", "list"}, 0, "Error: not connected"},
       }) {
    SCOPED_TRACE(c.want);
    MrpcRun run = Mrpc(c.args, true);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.want), std::string::npos) << run.out;
  }
}

}  // namespace mrpc_test
}  // namespace morvex::tools::repl
