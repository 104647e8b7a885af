// The life of a machine built from the shared state sets: waits wake as
// their states, ticks and arguments arrive, a pipe copies Ready to a second
// machine, and graceful disposal runs the registered callbacks in order.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/states/disposed_handlers.h"
#include "morvex/pkg/states/pipes/pipes.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::helpers {
namespace {

using machine::Machine;
using machine::S;

// Names in the order they were recorded.
struct Order {
  std::mutex mu;
  std::vector<std::string> names;  // guarded by mu
  void Add(std::string name) {
    std::lock_guard lock(mu);
    names.push_back(std::move(name));
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu);
    return names;
  }
};

TEST(MachineLife, WaitsWakeInOrderPipeFollowsAndDisposalRunsCallbacks) {
  machine::Schema schema =
      states::BasicSchema.Merge(states::ConnectedSchema, states::DisposedSchema);
  states::DisposedHandlers handlers;  // outlives both machines
  auto mach = Machine::New(base::Background(), schema, machine::Opts{.id = "life"});
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  auto follower =
      Machine::New(base::Background(), states::BasicSchema, machine::Opts{.id = "follower"});
  follower->Add1("Start");

  // Three waits, registered before anything happens, each parked on a thread.
  const machine::A addr{{"addr", base::Any(std::string("127.0.0.1:7"))}};
  Order woke;
  struct Parked {
    std::string name;
    base::Signal signal;
    base::Signal recorded;
  };
  std::vector<Parked> parked{
      {"connected", mach->When1("Connected"), {}},
      {"start tick", mach->WhenTime1("Start", 1), {}},
      {"connecting addr", mach->WhenArgs("Connecting", addr), {}},
  };
  std::vector<std::thread> threads;
  for (const Parked& p : parked) {
    threads.emplace_back([&woke, p] {
      p.signal.Wait();
      woke.Add(p.name);
      p.recorded.Close();
    });
  }

  mach->Add1("Start");
  parked[1].recorded.Wait();
  EXPECT_EQ(woke.Names(), (std::vector<std::string>{"start tick"}));
  mach->Add1("Connecting", addr);
  parked[2].recorded.Wait();
  EXPECT_EQ(woke.Names(), (std::vector<std::string>{"start tick", "connecting addr"}));
  mach->Add1("Connected");
  parked[0].recorded.Wait();
  EXPECT_EQ(woke.Names(), (std::vector<std::string>{"start tick", "connecting addr", "connected"}));
  for (std::thread& thread : threads) thread.join();

  // Ready is piped to the follower.
  ASSERT_TRUE(states::pipes::BindReady(mach, follower).ok());
  base::Signal follower_ready = follower->When1("Ready");
  mach->Add1("Ready");
  follower_ready.Wait();

  // Two callbacks run in registration order once Disposing is added.
  Order disposal;
  DisposeBind(*mach, [&disposal](const std::string& id, const base::Context&) {
    disposal.Add("first " + id);
  });
  DisposeBind(*mach, [&disposal](const std::string& id, const base::Context&) {
    disposal.Add("second " + id);
  });
  EXPECT_EQ(handlers.Handlers().size(), 2u);
  Dispose(*mach);
  mach->WhenDisposed().Wait();
  EXPECT_EQ(disposal.Names(), (std::vector<std::string>{"first life", "second life"}));

  // The follower forgot the pipe.
  follower->SemLogger().EnableGraph(true);
  EXPECT_TRUE(follower->SemLogger().Pipes().empty());
  follower->Dispose();
  follower->WhenDisposed().Wait();
}

}  // namespace
}  // namespace morvex::helpers
