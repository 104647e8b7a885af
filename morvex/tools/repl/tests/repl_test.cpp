#include "morvex/tools/repl/repl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/repl.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/repl/commands.h"
#include "morvex/tools/repl/states/states.h"
#include "morvex/tools/repl/tests/demo_process.h"

namespace morvex::tools::repl {
namespace repl_test {

using machine::S;
using namespace std::chrono_literals;
constexpr auto kWait = 20s;
// CLI mode's wait for its connections in these tests: a partial connection
// always takes all of it.
constexpr auto kCliWait = 5s;
namespace fs = std::filesystem;

// Two machines of another "process", M (Foo, Bar) and N (Foo), exposed to
// the REPL with address files in one directory.
struct Demo {
  base::TempDir tmp{"repl-demo"};
  std::string dir = tmp.path().string();
  std::shared_ptr<machine::Machine> m = ExposeDemoMachine(dir, "M");
  std::shared_ptr<machine::Machine> n = ExposeDemoMachine(dir, "N");

  ~Demo() {
    m->Dispose();
    n->Dispose();
    m->WhenDisposed().WaitFor(kWait);
    n->WhenDisposed().WaitFor(kWait);
  }
};

// A REPL whose printed lines are collected.
struct Console {
  std::shared_ptr<Repl> repl;
  std::mutex mu;
  std::string out;  // guarded by mu

  explicit Console(std::vector<std::string> cli_words = {}) {
    repl = MUST(Repl::New(base::Background(), "repl-agent"));
    repl->line_editor = false;
    repl->SetOutput([this](std::string_view text) {
      std::lock_guard lock(mu);
      out += text;
    });
    repl->Cmd = NewRootCommand(repl, std::move(cli_words), {});
  }
  // The REPL's disposal stops its clients but keeps them; the test ends
  // them too, so none of their threads outlives it.
  ~Console() {
    std::vector<ReplClient> clients = repl->Clients();
    repl->DisposeAndWait();
    for (const ReplClient& entry : clients) entry.Client->mach->Dispose();
    for (const ReplClient& entry : clients) entry.Client->mach->WhenDisposed().WaitFor(kWait);
  }

  std::string Take() {
    std::lock_guard lock(mu);
    return std::exchange(out, "");
  }
  // Waits until every client of the pool is ready and dials nothing, so no
  // connection is being made while the test ends.
  void Settle() {
    for (const ReplClient& entry : repl->Clients()) {
      EXPECT_TRUE(entry.Client->mach->When1(rpc::states::ClientStates.Ready).WaitFor(kWait));
      EXPECT_TRUE(
          entry.Client->mach->WhenNot1(rpc::states::ClientStates.Connecting).WaitFor(kWait));
    }
  }
  // Connects to `args` in interactive mode without starting the line editor.
  void Connect(const std::vector<std::string>& args) { ASSERT_TRUE(repl->Execute(args).ok()); }

  // Waits until the REPL machine is idle: each of `clients` connections has
  // reached it (RpcConn, a multi state, ticks 1 and then 2 more per
  // connection) and its queue has drained. A command's own mutation then
  // runs at once, so the result it prints is its own and not "queued"; a
  // command that lists machines leaves a mutation of its own to drain.
  bool Settle(size_t clients) {
    uint64_t conns = 2 * clients - 1;
    return repl->Mach->WhenTime1(states::ReplStates.RpcConn, conns).WaitFor(kWait) &&
           repl->Mach->WhenQueueEnds().WaitFor(kWait);
  }
};

TEST(Repl, MachineIdTagsAndRefusedStatesBeforeStart) {
  Console console;
  auto& mach = console.repl->Mach;
  EXPECT_EQ(mach->Id(), "repl-agent");
  EXPECT_EQ(mach->Tags(), std::vector<std::string>{"mrpc-repl"});
  EXPECT_EQ(mach->Add1(states::ReplStates.ReplMode), machine::Result::kExecuted);
  EXPECT_NE(console.Take().find("Welcome to mRPC! Tab to start, help, or Ctrl+D to exit.\n"),
            std::string::npos);
  EXPECT_EQ(mach->Add1(states::ReplStates.CmdAdd), machine::Result::kCanceled);
  A record;
  EXPECT_EQ(mach->Add1(states::ReplStates.AddrChanged, machine::Pass(record)),
            machine::Result::kCanceled);
  base::Result<ClientList> listed = console.repl->ListMachines(nullptr);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().Message(), "list unavailable: transition canceled");

  console.repl->Print("\n\t\tone\n\t\ttwo %d\n\t\tthree\n", 2);
  console.repl->PrintErr("bad %s", "x");
  EXPECT_EQ(console.Take(),
            "\x1b[90m=>\x1b[0m one\n\x1b[90m=>\x1b[0m two 2\n\x1b[90m=>\x1b[0m three\n"
            "\x1b[31merr>\x1b[0m bad x\n");
  std::vector<std::string> shown;
  console.repl->SetMsgOutput([&](std::string_view text) { shown.emplace_back(text); });
  for (const char* text : {"a", "a", "b", "a"}) console.repl->PrintMsg("%s", text);
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(Repl, RootRunErrors) {
  base::TempDir tmp("repl-root");
  std::string empty_dir = tmp.path().string();
  struct Case {
    std::vector<std::string> cli_words;
    std::vector<std::string> args;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{}, {"--dir", "--file", "x"}, "cannot use both --dir and --file"},
           {{}, {":80"}, "invalid address: :80"},
           {{}, {"127.0.0.1"}, "invalid address: 127.0.0.1"},
           {{}, {"--dir", empty_dir}, "no .addr files found in " + empty_dir},
           {{}, {"--dir", empty_dir + "/none"}, "failed to scan directory: "},
           {{"list"}, {"--quoma", "127.0.0.1:1"}, "quoma is not supported in CLI mode"},
           {{}, {"--quoma", ":80"}, "invalid address: :80"},
           {{}, {}, "accepts 1 arg(s), received 0"},
       }) {
    SCOPED_TRACE(c.want);
    Console console(c.cli_words);
    base::Result<void> done = console.repl->Execute(c.args);
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().Message().starts_with(c.want)) << done.error().Message();
    EXPECT_FALSE(console.repl->Mach->Is1(states::ReplStates.Start));
  }
  EXPECT_EQ(DebugLogLevel(5), 3);
  EXPECT_EQ(DebugLogLevel(2), 2);
}

TEST(Repl, CliAddsWithArgumentsThenInspects) {
  Demo demo;
  struct Seen {
    std::mutex mu;
    std::string a;
  };
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(
      demo.m
          ->HandlersBindMaps({}, {{"FooState", machine::HandlerFinal([seen](machine::Event* e) {
                                     std::lock_guard lock(seen->mu);
                                     auto it = e->args.find("a");
                                     if (it == e->args.end()) return;
                                     if (const auto* text = it->second.Get<std::string>()) {
                                       seen->a = *text;
                                     }
                                   })}})
          .ok());
  Console console({"add", "M", "Foo", "--arg", "a", "--val", "1"});
  console.repl->cli_connect_wait = kCliWait;  // ends once both are connected
  base::Result<void> done = console.repl->Execute({"--dir", demo.dir});
  ASSERT_TRUE(done.ok()) << done.error().Message();
  // The command runs as soon as both machines are connected, while the REPL
  // machine may still be taking in the second connection: then the command
  // prints "queued" and the handler the remote result once it runs.
  ASSERT_TRUE(demo.m->When1("Foo").WaitFor(kWait));
  {
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->a, "1");
  }
  // The handler prints the remote result, after "queued" when the console's
  // own machine was busy and queued the command (which waits for it).
  std::string result = console.Take();
  EXPECT_TRUE(std::regex_match(result, std::regex("(\x1b\\[90m=>\x1b\\[0m queued\n)?"
                                                  "\x1b\\[90m=>\x1b\\[0m (executed|queued)\n")))
      << result;

  // The pool: ids, then the console commands on the same connections.
  std::vector<ReplClient> clients = console.repl->Clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_TRUE(std::regex_match(clients[1].Client->id, std::regex("agent-1-[0-9a-f]{4}")))
      << clients[1].Client->id;
  EXPECT_EQ(clients[0].Name, "M-repl.addr");

  ASSERT_TRUE(RunLine(console.repl, "mach M").ok());
  std::string mach = console.Take();
  EXPECT_TRUE(mach.starts_with("\x1b[90m=>\x1b[0m ")) << mach;
  EXPECT_NE(mach.find("Foo"), std::string::npos) << mach;

  ASSERT_TRUE(RunLine(console.repl, "status").ok());
  std::string status = console.Take();
  for (const char* line : {"Connected:      2\n", "Connecting:     0\n", "Retrying:       0\n",
                           "Disconnected:   0\n", "Total:          2\n"}) {
    EXPECT_NE(status.find(line), std::string::npos) << status;
  }

  ASSERT_TRUE(RunLine(console.repl, "list").ok());
  std::string list = console.Take();
  EXPECT_TRUE(std::regex_search(list, std::regex("=>\x1b\\[0m 1\\. M t[0-9]+\n.*   CR?: ")))
      << list;

  struct Case {
    std::string line;
    std::string want_err;  // empty: succeeds
    std::string want_out;  // a part of the printed text
  };
  for (const Case& c : std::vector<Case>{
           {"add M", "requires at least 2 arg(s), only received 1", ""},
           {"add M Foo --arg x", "the number of arguments (--arg) and values (--val) must match",
            ""},
           {"mach nope", "", "mach ID unknown"},
           {"mach", "accepts 1 arg(s), received 0", ""},
           {"add M Baz", "", "canceled"},
           {"remove M Baz", "transition canceled", ""},
           {"when-time M -s Foo", "the number of states (-s) and times (-t) must be the same", ""},
           {"when-time M -s Foo -t x", "invalid time value 'x': ", ""},
           {"when M Foo", "", "=>\x1b[0m 1\n"},
           {"time M --sum", "", "=>"},
           {"inspect M", "", "mach://M"},
           {"group-add Foo", "", "Executed: 2"},
           {"list --id-regexp (", "error parsing regexp: ", ""},
           {"list --from 1", "", "1. N"},
           {"nope", "unknown command \"nope\" for \"mrpc\"", ""},
       }) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(console.Settle(2));
    base::Result<void> ran = RunLine(console.repl, c.line);
    std::string out = console.Take();
    if (c.want_err.empty()) {
      EXPECT_TRUE(ran.ok()) << ran.error().Message();
    } else {
      ASSERT_FALSE(ran.ok());
      EXPECT_TRUE(ran.error().Message().starts_with(c.want_err)) << ran.error().Message();
    }
    EXPECT_NE(out.find(c.want_out), std::string::npos) << out;
  }

  // A wait ends when another party adds the state.
  std::thread waiter([&] { EXPECT_TRUE(RunLine(console.repl, "when M Bar").ok()); });
  demo.m->Add1("Bar");
  waiter.join();
  EXPECT_NE(console.Take().find("=>"), std::string::npos);
}

TEST(Repl, CliPartialConnection) {
  Demo demo;
  // An address where nothing listens.
  std::ofstream(fs::path(demo.dir) / "dead.addr") << "127.0.0.1:1";
  struct Case {
    std::vector<std::string> args;
    std::string want;
    bool runs;
  };
  for (const Case& c : std::vector<Case>{
           {{"--dir", demo.dir}, "Partial connection, executing...", true},
           {{"--dir", demo.dir, "--req-all"}, "Error: Partial connection and --req-all", false},
       }) {
    SCOPED_TRACE(c.want);
    demo.m->Remove1("Foo");
    Console console({"add", "M", "Foo"});
    // The program waits 1 s for every address; M and N must connect within
    // the wait on a machine busy with the whole suite too.
    console.repl->cli_connect_wait = kCliWait;
    ASSERT_TRUE(console.repl->Execute(c.args).ok());
    EXPECT_NE(console.Take().find(c.want), std::string::npos);
    EXPECT_EQ(demo.m->Is1("Foo"), c.runs);
  }
}

TEST(Repl, InteractiveWithoutEditorCompletesAndConnects) {
  Demo demo;
  Console console;
  // The line editor needs a terminal; here the pool and the tree run alone.
  console.repl->SetAddrs(MUST(AddrsFromDir(demo.dir)));
  std::vector<std::string> shown;
  console.repl->SetMsgOutput([&](std::string_view text) { shown.emplace_back(text); });
  InjectCompletions(console.repl);
  EXPECT_TRUE(CompleteLine(console.repl, "add ").empty());
  EXPECT_TRUE(CompleteLine(console.repl, "add ").empty());
  EXPECT_EQ(shown, std::vector<std::string>{"not connected"});

  console.repl->Mach->Add1(states::ReplStates.Start);
  ASSERT_TRUE(console.repl->Mach->When1(states::ReplStates.ConnectedFully).WaitFor(kWait));
  AddConnectCommand(console.repl, *console.repl->Cmd);
  InjectCompletions(console.repl);
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"add ", {"M", "N", "."}},
           {"add m", {"M"}},
           {"add M ", {"Exception", "ErrOnClient", "Foo", "Bar"}},
           {"add M Foo --arg a ", {"--val"}},
           {"add M Foo --arg a --val 1 ", {"--arg"}},
           {"group-add ", {"Exception", "ErrOnClient", "Foo", "Bar"}},
           {"group-add Foo --",
            {"--active", "--arg", "--from", "--id-partial", "--id-prefix", "--id-regexp",
             "--id-suffix", "--inactive", "--limit", "--mtime-max", "--mtime-min", "--mtime-states",
             "--parent", "--val"}},
           {"remove M ", {}},
           {"connect ", {}},
           {"sta", {"status"}},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CompleteLine(console.repl, c.line), c.want);
  }
  demo.m->Add1("Foo");
  ASSERT_TRUE(console.repl->Clients()[0].Client->NetMach()->When1("Foo").WaitFor(kWait));
  EXPECT_EQ(CompleteLine(console.repl, "add M "),
            (std::vector<std::string>{"Exception", "ErrOnClient", "Bar"}));
  EXPECT_EQ(CompleteLine(console.repl, "remove M "), std::vector<std::string>{"Foo"});

  // Listing windows over the pool.
  auto filters = std::make_shared<ListFilters>();
  filters->filter.start_idx = 1;
  filters->filter.limit = 1;
  ClientList listed = MUST(console.repl->ListMachines(filters));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->NetMach()->RemoteId(), "N");

  // connect: a bad address, a known one, then the status's total.
  struct ConnectCase {
    std::string line;
    std::string want_err;
    std::string want_out;
  };
  std::string m_addr = console.repl->Clients()[0].Client->addr;
  for (const ConnectCase& c : std::vector<ConnectCase>{
           {"connect :80", "invalid address: :80", ""},
           {"connect " + m_addr, "", "Reconnecting M-repl.addr"},
           {"connect", "", "=>"},
       }) {
    SCOPED_TRACE(c.line);
    base::Result<void> ran = RunLine(console.repl, c.line);
    std::string out = console.Take();
    if (c.want_err.empty()) {
      EXPECT_TRUE(ran.ok()) << ran.error().Message();
    } else {
      ASSERT_FALSE(ran.ok());
      EXPECT_EQ(ran.error().Message(), c.want_err);
    }
    EXPECT_NE(out.find(c.want_out), std::string::npos) << out;
  }
  console.Settle();
}

// Adds AddrChanged and waits until its handler has reconciled the pool and
// removed the state again. A wait on the add's queue tick would not do: the
// tick moves when the mutation is popped, before its handler has run.
void AddAndWait(const std::shared_ptr<Repl>& repl, const A& record) {
  base::Signal handled = repl->Mach->WhenTicks(states::ReplStates.AddrChanged, 2);
  machine::Result result = repl->Mach->Add1(states::ReplStates.AddrChanged, machine::Pass(record));
  ASSERT_NE(result, machine::Result::kCanceled);
  ASSERT_TRUE(handled.WaitFor(kWait));
}

TEST(Repl, ReconcileKeepsRenamesAndStops) {
  Demo demo;
  Console console;
  std::vector<NamedAddr> addrs = MUST(AddrsFromDir(demo.dir));
  console.repl->SetAddrs(addrs);
  console.repl->Mach->Add1(states::ReplStates.Start);
  ASSERT_TRUE(console.repl->Mach->When1(states::ReplStates.ConnectedFully).WaitFor(kWait));
  std::vector<ReplClient> before = console.repl->Clients();

  A same;
  same.Addrs = addrs;
  AddAndWait(console.repl, same);
  std::vector<ReplClient> after = console.repl->Clients();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].Client, before[0].Client);
  EXPECT_EQ(after[1].Client, before[1].Client);

  A renamed;
  renamed.Addrs = {{.Name = "other.addr", .Addr = addrs[0].Addr}};
  AddAndWait(console.repl, renamed);
  after = console.repl->Clients();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Client, before[0].Client);
  EXPECT_EQ(after[0].Name, "other.addr");
  EXPECT_TRUE(before[1].Client->mach->WhenDisposed().WaitFor(kWait));
}

}  // namespace repl_test
}  // namespace morvex::tools::repl

namespace morvex::tools::repl {
namespace repl_test {

bool HasClient(const std::shared_ptr<Repl>& repl, const std::string& name) {
  for (const ReplClient& entry : repl->Clients()) {
    if (entry.Name == name) return true;
  }
  return false;
}

// The pool changes under the watcher's reloads and `connect` while other
// threads complete words and list machines (run under ThreadSanitizer too).
// Lines run on one thread, as on the console's; completions and the pool's
// own calls come from others.
TEST(Repl, WatcherReloadsAndConnectRaceCompletionsAndListings) {
  Demo demo;
  Console console;
  std::shared_ptr<Repl>& repl = console.repl;
  console.Connect({"--dir", demo.dir});
  ASSERT_TRUE(repl->Mach->When1(states::ReplStates.ConnectedFully).WaitFor(kWait));
  std::string m_addr = MUST(AddrsFromDir(demo.dir))[0].Addr;
  std::string n_addr = MUST(AddrsFromDir(demo.dir))[1].Addr;

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the console's lines
    while (!stop.load()) {
      for (const std::string& line : {std::string("list"), std::string("status"),
                                      "connect " + n_addr, std::string("connect")}) {
        (void)RunLine(repl, line);
      }
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      for (const char* line : {"add ", "add M ", "add M Foo --arg a ", "group-add ", "mach ",
                               "when-time M --state ", "list --active "}) {
        (void)CompleteLine(repl, line);
      }
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      (void)repl->ListMachines(nullptr);
      (void)repl->NetMach("M");
      (void)repl->ConnectAddr(nullptr, n_addr);
      (void)repl->ClientStatuses();
    }
  });

  // Each change of the directory is one reload, once the watcher's quiet
  // second has passed: a new name for M's address, then its removal.
  auto reload = [&](const std::function<void()>& change) {
    base::Signal reloaded = repl->Mach->WhenTicks(states::ReplStates.AddrChanged, 2);
    change();
    return reloaded.WaitFor(kWait);
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string name = "x" + std::to_string(round) + ".addr";
    ASSERT_TRUE(reload([&] { std::ofstream(fs::path(demo.dir) / name) << m_addr; }));
    EXPECT_TRUE(HasClient(repl, name));
    ASSERT_TRUE(reload([&] { fs::remove(fs::path(demo.dir) / name); }));
    EXPECT_FALSE(HasClient(repl, name));
  }
  stop.store(true);
  for (std::thread& thread : threads) thread.join();

  // What remains: M and N under their file names, plus what `connect`
  // recorded for N's address if it ever found it missing.
  EXPECT_TRUE(HasClient(repl, "M-repl.addr"));
  EXPECT_TRUE(HasClient(repl, "N-repl.addr"));
  EXPECT_TRUE(repl->Mach->When1(states::ReplStates.ConnectedFully).WaitFor(kWait));
  console.Settle();
}

}  // namespace repl_test
}  // namespace morvex::tools::repl

namespace morvex::tools::repl {
namespace repl_test {

std::vector<std::string> RemoteIds(const ClientList& clients) {
  std::vector<std::string> out;
  for (const auto& client : clients) {
    // A client that never connected has no remote id: its address stands in.
    auto replica = client->NetMach();
    out.push_back(replica && !replica->RemoteId().empty() ? replica->RemoteId() : client->addr);
  }
  return out;
}

std::shared_ptr<ListFilters> Filters(bool no_schema, bool skip_disconn) {
  auto filters = std::make_shared<ListFilters>();
  filters->NoSchema = no_schema;
  filters->SkipDisconn = skip_disconn;
  return filters;
}

// A pool of a stopped client (M), two ready ones (N, and R with Start and
// Ready states of its own) and one that never connects.
TEST(Repl, StatusesListingFiltersAndLetters) {
  Demo demo;
  auto r = ExposeDemoMachine(demo.dir, "R", S{"Exception", "Start", "Ready"});
  std::ofstream(fs::path(demo.dir) / "dead.addr") << "127.0.0.1:1";
  Console console;
  std::shared_ptr<Repl>& repl = console.repl;
  repl->SetAddrs(MUST(AddrsFromDir(demo.dir)));
  repl->Mach->Add1(states::ReplStates.Start);
  std::vector<ReplClient> clients = repl->Clients();
  ASSERT_EQ(clients.size(), 4u);
  ASSERT_EQ(clients[3].Name, "dead.addr");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(clients[i].Client->mach->When1(rpc::states::ClientStates.Ready).WaitFor(kWait));
  ASSERT_TRUE(
      clients[3].Client->mach->When1(rpc::states::ClientStates.RetryingConn).WaitFor(kWait));

  // R's letters follow its own Start and Ready: S, then R.
  auto r_replica = clients[2].Client->NetMach();
  r->Add1("Start");
  ASSERT_TRUE(r_replica->When1("Start").WaitFor(kWait));
  ASSERT_TRUE(RunLine(repl, "list --id-prefix R").ok());
  EXPECT_TRUE(
      std::regex_match(console.Take(), std::regex("\x1b\\[90m=>\x1b\\[0m 1\\. R t[0-9]+\n"
                                                  "\x1b\\[90m=>\x1b\\[0m    CS: .*Start.*\n")));
  r->Add1("Ready");
  ASSERT_TRUE(r_replica->When1("Ready").WaitFor(kWait));
  ASSERT_TRUE(RunLine(repl, "list --id-prefix R --states=false").ok());
  EXPECT_TRUE(std::regex_match(console.Take(), std::regex("\x1b\\[90m=>\x1b\\[0m 1\\. R t[0-9]+\n"
                                                          "\x1b\\[90m=>\x1b\\[0m    CR: \n")));

  // M's client stops: it was ready once, so it is listed as disconnected.
  base::CancellableContext timed = base::WithTimeout(base::Background(), kWait);
  clients[0].Client->Stop(&timed.ctx, nullptr, false);
  timed.cancel();
  ASSERT_TRUE(
      clients[0].Client->mach->When1(rpc::states::ClientStates.Disconnected).WaitFor(kWait));
  std::vector<std::string> states;
  for (const ClientStatus& status : repl->ClientStatuses()) states.push_back(status.State);
  EXPECT_EQ(states,
            (std::vector<std::string>{"disconnected", "connected", "connected", "retrying"}));

  struct Case {
    bool no_schema, skip_disconn;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {false, false, {"M", "N", "R"}},
           {true, false, {"M", "N", "R", "127.0.0.1:1"}},
           {false, true, {"N", "R"}},
           {true, true, {"N", "R", "127.0.0.1:1"}},
       }) {
    SCOPED_TRACE(testing::Message() << c.no_schema << c.skip_disconn);
    EXPECT_EQ(RemoteIds(MUST(repl->ListMachines(Filters(c.no_schema, c.skip_disconn)))), c.want);
  }

  ASSERT_TRUE(RunLine(repl, "list --id-prefix M").ok());
  EXPECT_TRUE(std::regex_match(console.Take(), std::regex("\x1b\\[90m=>\x1b\\[0m 1\\. M t[0-9]+\n"
                                                          "\x1b\\[90m=>\x1b\\[0m    D: .*\n")));
  ASSERT_TRUE(RunLine(repl, "list --disconn=false --states=false").ok());
  EXPECT_TRUE(std::regex_match(console.Take(), std::regex("\x1b\\[90m=>\x1b\\[0m 1\\. N t[0-9]+\n"
                                                          "\x1b\\[90m=>\x1b\\[0m    C: \n"
                                                          "\x1b\\[90m=>\x1b\\[0m 2\\. R t[0-9]+\n"
                                                          "\x1b\\[90m=>\x1b\\[0m    CR: \n")));

  ASSERT_TRUE(RunLine(repl, "status").ok());
  std::string status = console.Take();
  for (const char* line : {"=>\x1b[0m Connected:      2\n", "=>\x1b[0m Connecting:     0\n",
                           "=>\x1b[0m Retrying:       1\n", "=>\x1b[0m Disconnected:   1\n",
                           "=>\x1b[0m Total:          4\n",
                           "=>\x1b[0m dead.addr                 127.0.0.1:1"
                           "                         retrying\n"}) {
    EXPECT_NE(status.find(line), std::string::npos) << line << "\n" << status;
  }
  r->Dispose();
}

}  // namespace repl_test
}  // namespace morvex::tools::repl
