// The REPL console's cost over a bare replica call, and the one-shot mrpc
// program's over its bare start. Peers in this binary: the served machine
// (a thread of its own) and mrpc as a child program.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/queue/bounded_queue.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/repl.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/repl/commands.h"
#include "morvex/tools/repl/repl.h"
#include "morvex/tools/repl/states/states.h"

namespace {

using namespace morvex;

// One served machine M with a multi state Foo, so every add executes.
struct Served {
  std::shared_ptr<machine::Machine> m;
  std::string addr;

  Served() {
    machine::Schema schema{{"Exception", machine::State{.multi = true}},
                           {"Foo", machine::State{.multi = true}}};
    m = MUST(machine::Machine::NewCommon(base::Background(), "M", schema,
                                         machine::S{"Exception", "Foo"}));
    // The constructor blocks on Pop until the server has put its address in this queue, so addr is
    // ready to dial once Server() returns.
    base::BoundedQueue<std::string> addr_ch(1);
    rpc::ReplOpts opts;
    opts.addr_ch = addr_ch;
    opts.run_in_tests = true;
    (void)rpc::MachRepl(m, "", &opts);
    addr = MUST(addr_ch.Pop(base::Background()));
  }
};

// Built on the first call and shared by the later ones, so the adds of every benchmark here land
// on the same machine.
Served& Server() {
  static Served* served = new Served();  // lives for the whole run
  return *served;
}

void BM_ReplicaAddForRepl(benchmark::State& state) {
  auto client =
      MUST(rpc::Client::New(base::Background(), Server().addr, "bench", nullptr, nullptr));
  client->Start(nullptr);
  // Waiting for Ready keeps the connection set-up out of the timed loop, which then holds one add
  // per pass.
  client->mach->When1(rpc::states::ClientStates.Ready).Wait();
  for (auto _ : state) {
    machine::Result result = client->NetMach()->Add1("Foo");
    if (result == machine::Result::kCanceled) state.SkipWithError("canceled");
  }
  client->Stop(nullptr, nullptr, true);
}
// Wall time is reported because the add is executed on the server's thread, and the CPU time of
// this thread would leave that wait out.
BENCHMARK(BM_ReplicaAddForRepl)->UseRealTime();

// Sends the same add as BM_ReplicaAddForRepl, but as a line of text through RunLine, so the gap
// between the two is the console's own cost.
void BM_ReplAddLine(benchmark::State& state) {
  using namespace morvex::tools::repl;
  auto repl = MUST(Repl::New(base::Background(), "repl-bench"));
  size_t printed = 0;
  // Output is only counted, which keeps terminal writes out of the figure.
  repl->SetOutput([&](std::string_view text) { printed += text.size(); });
  repl->Cmd = NewRootCommand(repl, {}, {});
  repl->SetAddrs({{.Name = "CLI0", .Addr = Server().addr}});
  repl->Mach->Add1(tools::repl::states::ReplStates.Start);
  repl->Mach->When1(tools::repl::states::ReplStates.ConnectedFully).Wait();
  for (auto _ : state) {
    if (!RunLine(repl, "add M Foo").ok()) state.SkipWithError("add failed");
  }
  benchmark::DoNotOptimize(printed);
  // The output callback refers to the local printed, so the repl is shut down before this function
  // returns.
  repl->DisposeAndWait();
}
BENCHMARK(BM_ReplAddLine)->UseRealTime();

// Each pass starts a new child, so its time covers process start, connecting, the add and exit;
// subtract BM_MrpcHelpSpawn to remove the start.
void BM_MrpcOneShotAdd(benchmark::State& state) {
  for (auto _ : state) {
    base::ProgramResult run = base::RunProgram({MRPC_PATH, Server().addr, "--", "add", "M", "Foo"});
    if (run.status != 0) state.SkipWithError(run.error.c_str());
  }
}
BENCHMARK(BM_MrpcOneShotAdd)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MrpcHelpSpawn(benchmark::State& state) {
  for (auto _ : state) {
    base::ProgramResult run = base::RunProgram({MRPC_PATH, "--help"});
    if (run.status != 0) state.SkipWithError(run.error.c_str());
  }
}
BENCHMARK(BM_MrpcHelpSpawn)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
