// Machine waits: transitions per second on a 74-state machine without
// handlers while 0, 3, 1,000 or 10,000 waits are pending on other states.
// Pending waits that a transition does not touch should cost it (nearly)
// nothing: the registry finds waits by what they wait on, and notices ended
// caller contexts without looking at every wait. The 3-wait case (one of
// each kind) shows the fixed cost of having any wait at all: the machine
// then processes its waits after every transition, and runs its final
// handler phase for argument waits.
//
// The mix, in turn: When on a state that is never activated, WhenTime on a
// tick far ahead, WhenArgs on a state that is never activated. Three waits
// in four have a context of their own; the fourth shares one context that
// lives for the whole run (these get distinct state pairs, ticks or
// arguments, so that none is merged with another).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/any/any.h"
#include "base/context/context.h"
#include "morvex/pkg/machine/machine.h"

namespace {

using morvex::machine::A;
using morvex::machine::Machine;
using morvex::machine::S;
using morvex::machine::Schema;
using morvex::machine::State;

constexpr int kStateCount = 74;
constexpr int kFirstWatched = 10;  // S0 toggles; S1..S9 stay untouched and unwatched
constexpr uint64_t kFarTick = 1'000'000'000;

std::string Name(int index) {
  std::string name = std::to_string(index);
  name.insert(name.begin(), 'S');
  return name;
}

Schema SeventyFourStates() {
  Schema schema;
  for (int i = 0; i < kStateCount; i++) schema.emplace(Name(i), State{});
  return schema;
}

// The waits and the contexts that keep them pending.
struct PendingWaits {
  std::vector<base::Signal> signals;
  std::vector<base::CancelFunc> cancels;
};

PendingWaits RegisterWaits(Machine& mach, int count) {
  PendingWaits out;
  auto [shared, cancel_shared] = base::WithCancel(base::Background());
  out.cancels.push_back(cancel_shared);
  constexpr int kWatched = kStateCount - kFirstWatched;
  for (int i = 0; i < count; i++) {
    bool own = i % 4 != 0;
    base::Context ctx = shared;
    if (own) {
      auto [mine, cancel] = base::WithCancel(base::Background());
      ctx = mine;
      out.cancels.push_back(cancel);
    }
    std::string state = Name(kFirstWatched + i % kWatched);
    switch (i % 3) {
      case 0:
        if (own) {
          out.signals.push_back(mach.When1(state, ctx));
        } else {
          // A distinct pair of watched states for each shared-context wait.
          int pair = i / 12;
          int first = pair % kWatched, second = (first + 1 + pair / kWatched) % kWatched;
          out.signals.push_back(
              mach.When(S{Name(kFirstWatched + first), Name(kFirstWatched + second)}, ctx));
        }
        break;
      case 1:
        out.signals.push_back(mach.WhenTime1(state, kFarTick + static_cast<uint64_t>(i), ctx));
        break;
      default:
        out.signals.push_back(mach.WhenArgs(state, A{{"id", base::Any(i)}}, ctx));
        break;
    }
  }
  return out;
}

void BM_ToggleWithPendingWaits(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  auto mach = Machine::New(base::Background(), SeventyFourStates());
  PendingWaits waits = RegisterWaits(*mach, count);
  for (auto _ : state) {
    (void)mach->Add1("S0");
    (void)mach->Remove1("S0");
  }
  state.SetItemsProcessed(state.iterations() * 2);  // items are transitions

  // Every wait must still be pending: none of them was met or merged.
  size_t open = 0;
  for (const base::Signal& signal : waits.signals) open += signal.IsClosed() ? 0 : 1;
  if (open != static_cast<size_t>(count)) state.SkipWithError("a pending wait was closed");
  state.counters["pending"] = static_cast<double>(open);

  for (const base::CancelFunc& cancel : waits.cancels) cancel();
  mach->Dispose();
  mach->WhenDisposed().Wait();
}
BENCHMARK(BM_ToggleWithPendingWaits)->Arg(0)->Arg(3)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
