#include "morvex/tools/relay/relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/run_program.h"
#include "base/testing/scoped_env.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/telemetry/dbg/client.h"
#include "morvex/tools/relay/dump.h"
#include "morvex/tools/relay/states/states.h"
#include "morvex/tools/relay/tests/relay_fixture.h"

namespace morvex::tools::relay {
namespace relay_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using telemetry::dbg::DbgClient;
using telemetry::dbg::DbgMsgStruct;
using telemetry::dbg::DbgMsgTx;

TEST(RelayOptions, IdsAndModes) {
  EXPECT_EQ(RelayId(""), "relay");
  EXPECT_EQ(RelayId("web"), "relay-web");

  types::CliArgs dbg{.DbgEnable = true};
  dbg.ResolveCLI();
  ASSERT_TRUE(dbg.RotateDbg);
  EXPECT_EQ(dbg.RotateDbg->Dir, "sm-relay/dbg");
  EXPECT_EQ(dbg.RotateDbg->Filename, "sm-dbg-dump");
  EXPECT_EQ(dbg.RotateDbg->ListenAddr, "127.0.0.1:12732");
  EXPECT_EQ(dbg.RotateDbg->IntervalTx, 10000);
  EXPECT_FALSE(dbg.Wasm);

  struct Case {
    std::string name;
    types::CliArgs args;
    bool want;
  };
  for (Case& c : std::vector<Case>{{"default", {}, false},
                                   {"graph-hist", {.GraphHist = true}, true},
                                   {"rest", {.Rest = true}, true},
                                   {"wasm", {.WasmEnable = true}, true}}) {
    SCOPED_TRACE(c.name);
    c.args.ResolveCLI();
    EXPECT_EQ(c.args.AnyEnabled(), c.want);
  }
  types::CliArgs graph{.Dir = "d", .GraphHist = true};
  graph.ResolveCLI();
  ASSERT_TRUE(graph.Graph);
  EXPECT_EQ(graph.Graph->HistDir, "d/history");
}

// The creator's handler timeout is the relay machine's own, and the
// environment's debugging and test-runner timeouts still win over it.
TEST(RelayOptions, HandlerTimeoutIsTheMachinesUnlessTheEnvironmentSetsOne) {
  struct Case {
    const char* debug;
    const char* runner;
    std::chrono::nanoseconds given, want;
  };
  for (const Case& c : std::initializer_list<Case>{{nullptr, nullptr, 3s, 3s},
                                                   {nullptr, nullptr, 0s, 100ms},
                                                   {nullptr, "1", 3s, 1s},
                                                   {"1", nullptr, 3s, 10min},
                                                   {"1", "1", 3s, 10min}}) {
    SCOPED_TRACE(std::string(c.debug ? "SM_DEBUG " : "") + (c.runner ? "SM_TEST_RUNNER " : "") +
                 std::to_string(c.given.count()));
    base::ScopedEnv debug("SM_DEBUG", c.debug);
    base::ScopedEnv runner("SM_TEST_RUNNER", c.runner);
    types::CliArgs args{.Name = "t"};
    args.Output = [](std::string_view, std::vector<base::Any>) {};
    args.HandlerTimeout = c.given;
    std::shared_ptr<Relay> relay = MUST(Relay::New(base::Background(), args));
    EXPECT_EQ(relay->Mach->HandlerTimeout, c.want);
    DisposeAndWait(*relay);
  }
}

struct RotatingRelay {
  base::TempDir dir{"relay"};
  std::shared_ptr<Relay> relay;
  std::string addr;

  // As "--dbg --dir <dir> --dbg-listen-addr 127.0.0.1:0 --dbg-output-clients"
  // would give it.
  explicit RotatingRelay(int interval_tx = 10000, std::string base_dir = "") {
    types::CliArgs args{.Dir = base_dir.empty() ? dir.path().string() : base_dir,
                        .Name = "t",
                        .DbgEnable = true,
                        .DbgIntervalTx = interval_tx,
                        .DbgListenAddr = "127.0.0.1:0",
                        .DbgOutputClients = true};
    args.ResolveCLI();
    args.Output = [](std::string_view, std::vector<base::Any>) {};
    // Start makes the directory, writes the clients list and opens the
    // listener: on a loaded machine that outlasted the machine's own
    // 100 ms, the timed-out Start closed the listener, and the clients
    // then dialled a closed port. These tests are not about handler
    // timeouts.
    args.HandlerTimeout = 30s;
    relay = MUST(Relay::New(base::Background(), args));
    relay->Mach->Add1("Start");
    EXPECT_TRUE(WaitUntil([&] { return relay->Mach->Is1("Start"); }))
        << relay->Mach->Err().Message();
    if (auto server = relay->DbgServer()) addr = server->Addr();
  }
  ~RotatingRelay() {
    DisposeAndWait(*relay);
    if (auto server = relay->DbgServer()) server->Close();
  }
  std::vector<fs::path> Dumps() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir.path() / "dbg")) {
      if (entry.path().string().ends_with(".obj.br")) out.push_back(entry.path());
    }
    return out;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir.path() / "dbg" / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

const machine::S kIndex{"Exception", "Start", "Ready"};

std::unique_ptr<DbgClient> Connect(const std::string& addr, const std::string& id,
                                   std::vector<std::string> tags = {}) {
  auto client = MUST(DbgClient::Dial(base::Background(), addr, false));
  MUST(client->SendMsgSchema(DbgMsgStruct{
      .ID = id,
      .StatesIndex = kIndex,
      .States = {{"Exception", {.Multi = true}}, {"Start", {}}, {"Ready", {.Require = {"Start"}}}},
      .Tags = std::move(tags)}));
  return client;
}

void Send(DbgClient& client, const std::string& id, int count, machine::Time clocks = {0, 1, 1}) {
  for (int i = 0; i < count; ++i) {
    MUST(client.SendMsgTx(DbgMsgTx{.MachineID = id,
                                   .ID = id + "-" + std::to_string(i),
                                   .Clocks = clocks,
                                   .QueueTick = uint64_t(i + 1),
                                   .Accepted = true}));
  }
}

TEST(RelayRotation, DumpsAtTenThousandAndOneForOutsideReaders) {
  RotatingRelay r;
  std::vector<std::unique_ptr<DbgClient>> clients;
  for (int m = 0; m < 3; ++m) clients.push_back(Connect(r.addr, "m" + std::to_string(m)));
  Send(*clients[0], "m0", 3334);
  Send(*clients[1], "m1", 3333);
  Send(*clients[2], "m2", 3333);
  ASSERT_TRUE(WaitUntil([&] { return r.relay->Held() == 10000; })) << r.relay->Held();
  EXPECT_TRUE(r.Dumps().empty());  // 10,000 is not more than 10,000
  Send(*clients[2], "m2", 1);
  // The file appears before the relay empties what it held.
  ASSERT_TRUE(WaitUntil([&] { return r.Dumps().size() == 1 && r.relay->Held() == 0; }));

  // Our reader.
  std::vector<Exportable> dump = MUST(ReadDump(r.Dumps()[0].string()));
  ASSERT_EQ(dump.size(), 3u);
  size_t transitions = 0;
  for (const Exportable& record : dump) transitions += record.MsgTxs.size();
  EXPECT_EQ(transitions, 10001u);

  // Debian's brotli and Python's msgpack.
  base::ProgramResult plain = base::RunProgram({"brotli", "-d", "-c", r.Dumps()[0].string()},
                                               {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(plain.status, 0) << plain.err;
  base::TempDir scratch("relay-plain");
  std::string plain_path = (scratch.path() / "dump.bin").string();
  std::ofstream(plain_path, std::ios::binary) << plain.out;
  std::string decoder =
      base::SourceFileDir(__FILE__, "morvex") + "/../../debugger/server/tests/py/decode_feed.py";
  base::ProgramResult decoded = base::RunProgram({"/usr/bin/python3", decoder, plain_path},
                                                 {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  auto count = [&](std::string_view needle) {
    size_t n = 0;
    for (size_t at = decoded.out.find(needle); at != std::string::npos;
         at = decoded.out.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(R"("_record": "server.Exportable")"), 3u);
  EXPECT_EQ(count(R"("_record": "telemetry.DbgMsgTx")"), 10001u);

  // Snapshots: valid YAML with the state names and the time.
  for (const std::string id : {"m0", "m1", "m2"}) {
    std::string path = (r.dir.path() / "dbg" / "machs" / (id + ".yml")).string();
    base::ProgramResult lint = base::RunProgram(
        {"yamllint", "-d", "{extends: default, rules: {line-length: disable}}", path},
        {.stderr_to = base::StderrTo::kStdout});
    EXPECT_EQ(lint.status, 0) << lint.out;
    base::ProgramResult yaml =
        base::RunProgram({"/usr/bin/python3", "-c",
                          "import sys, yaml; d = yaml.safe_load(open(sys.argv[1])); "
                          "print(d['state_names'], d['time'])",
                          path},
                         {.stderr_to = base::StderrTo::kCapture});
    EXPECT_EQ(yaml.status, 0) << yaml.err;
    EXPECT_EQ(yaml.out, "['Exception', 'Start', 'Ready'] [0, 1, 1]\n") << id;
    EXPECT_EQ(base::RunProgram({"yamllint", "-d", "relaxed",
                                (r.dir.path() / "dbg" / "machs" / (id + ".schema.yml")).string()})
                  .status,
              0);
  }
  // A schema resent after the dump: the snapshot shows no held time.
  MUST(clients[0]->SendMsgSchema(DbgMsgStruct{.ID = "m0", .StatesIndex = kIndex}));
  ASSERT_TRUE(WaitUntil([&] {
    return r.Read("machs/m0.yml").find("time: [0, 0, 0]") != std::string::npos;
  })) << r.Read("machs/m0.yml");
  for (auto& client : clients) client->Close();
}

TEST(RelayRotation, ClientListFlagsCountsAndConnections) {
  RotatingRelay r;
  auto web = Connect(r.addr, "relay-web", {"kind:web"});
  auto err = Connect(r.addr, "e-only");
  auto none = Connect(r.addr, "none");
  Send(*web, "relay-web", 42, {1, 1, 1});  // Exception, Start and Ready active
  Send(*err, "e-only", 1, {1, 0, 0});
  ASSERT_TRUE(WaitUntil([&] { return r.relay->Held() == 43; }));
  none->Close();
  std::string want =
      "e-only E|1\n"
      "none  |0 (disconnected)\n"
      "relay-web ER|42\n"
      "  #kind:web\n";
  ASSERT_TRUE(WaitUntil([&] { return r.Read("clients.txt") == want; })) << r.Read("clients.txt");
  EXPECT_EQ(fs::status(r.dir.path() / "dbg").permissions() & fs::perms::all, fs::perms::owner_all);
  web->Close();
  err->Close();
}

TEST(RelayRotation, ReconnectingMachineKeepsItsHeldTransitionsInADump) {
  RotatingRelay r;
  auto first = Connect(r.addr, "again");
  Send(*first, "again", 5);
  ASSERT_TRUE(WaitUntil([&] { return r.relay->Held() == 5; }));
  auto second = Connect(r.addr, "again");  // a new connection: a new record
  ASSERT_TRUE(WaitUntil([&] { return r.Dumps().size() == 1; }));
  std::vector<Exportable> dump = MUST(ReadDump(r.Dumps()[0].string()));
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0].MsgTxs.size(), 5u);
  first->Close();
  second->Close();
}

// The dumping side of the test below: a relay that dumps once more than 20
// transitions are held (a whole batch each time), fed large ones without
// end (DUMP_ROLE_DIR names its directory).
TEST(RelayRotation, DumpingRole) {
  const char* dir = std::getenv("DUMP_ROLE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "child role only";
  RotatingRelay r(20, dir);
  auto client = Connect(r.addr, "big");
  // Text that compresses badly, so that each dump takes a while.
  std::string trace(16u << 10, '\0');
  uint32_t seed = 1;
  for (char& c : trace) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>('!' + (seed >> 16) % 90);
  }
  // Sent in bursts, each once the relay holds few of the ones before: fed
  // as fast as the sender can, a loaded machine's relay fell behind and
  // every dump took all that came meanwhile, growing without bound.
  constexpr uint64_t kBurst = 40;
  for (uint64_t i = 0;; ++i) {
    // A reply past the call's deadline (the relay dumping on a loaded
    // machine) fails the call, not the sending: the role goes on.
    (void)client->SendMsgTx(DbgMsgTx{.MachineID = "big",
                                     .ID = std::to_string(i),
                                     .Clocks = {0, 1, 1},
                                     .QueueTick = i + 1,
                                     .StackTrace = trace});
    if ((i + 1) % kBurst == 0) (void)WaitUntil([&] { return r.relay->Held() < 2 * kBurst; }, 60s);
  }
}

TEST(RelayRotation, AKilledRelayLeavesNoTruncatedDump) {
  base::TempDir dir("relay-kill");
  fs::path dumps = dir.path() / "dbg";
  base::ChildProgram child = base::ChildProgram::Start(
      {fs::canonical("/proc/self/exe").string(), "--gtest_filter=RelayRotation.DumpingRole"},
      // The child's errors show in this test's output when it fails.
      {.env = {"DUMP_ROLE_DIR=" + dir.path().string()}, .stderr_to = base::StderrTo::kInherit});
  ASSERT_TRUE(child.ok()) << child.error();
  auto count = [&](std::string_view suffix) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dumps, ec)) {
      n += entry.path().string().ends_with(suffix);
    }
    return n;
  };
  // Killed as soon as a dump's temporary file appears, once a few dumps are
  // complete: in the middle of writing one.
  ASSERT_TRUE(WaitUntil([&] { return count(".obj.br") >= 3; }, 120s));
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dumps.c_str(), IN_CREATE), 0);
  bool killed = false;
  alignas(inotify_event) char buffer[4096];
  while (!killed) {
    pollfd ready{watch, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60000), 1) << "no dump started";
    ssize_t got = read(watch, buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    for (ssize_t at = 0; at < got && !killed;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + at);
      if (event->len > 0 && std::string_view(event->name).ends_with(".obj.br.tmp")) {
        child.Kill(SIGKILL);
        killed = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  (void)child.Wait();
  EXPECT_GE(count(".obj.br.tmp"), 1u);  // the dump it was writing
  size_t read = 0;
  for (const auto& entry : fs::directory_iterator(dumps)) {
    if (!entry.path().string().ends_with(".obj.br")) continue;
    SCOPED_TRACE(entry.path().string());
    base::Result<std::vector<Exportable>> dump = ReadDump(entry.path().string());
    ASSERT_TRUE(dump.ok()) << dump.error().Message();
    ASSERT_EQ(dump->size(), 1u);
    // A whole batch (more than the 20 of the interval), without a gap.
    const std::vector<DbgMsgTx>& txs = (*dump)[0].MsgTxs;
    EXPECT_GT(txs.size(), 20u);
    for (size_t i = 1; i < txs.size(); ++i) {
      ASSERT_EQ(std::stoull(txs[i].ID), std::stoull(txs[i - 1].ID) + 1);
    }
    ++read;
  }
  EXPECT_GE(read, 3u);
}

}  // namespace relay_test
}  // namespace morvex::tools::relay
