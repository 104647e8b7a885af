#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "morvex/pkg/machine/machine.h"

namespace morvex::machine {
namespace {

// The pair handlers of a transition: a self handler (the state's name
// twice) for each target state that is already active (not for a remove),
// then a state-to-state handler (the two names joined) for each state
// active before and each target state of another name. The called states
// come first in the target.
Schema PairSchema() { return Schema{{"A", {}}, {"B", {}}, {"C", {}}, {"D", {}}}; }

const std::vector<std::string> kPairNames = {"AA", "BB", "CC", "AB", "BA",
                                             "AC", "CA", "BC", "CB", "DA"};

// How the dispatch is watched: not at all, by the log of every handler
// name, or by a wait for arguments (which sees every dispatched name).
enum class Watch { kNone, kEverythingLogged, kArgsAwaited };

// Negotiation handlers under every name of kPairNames, each noting its
// name and answering no when listed in `refused`.
std::map<std::string, HandlerNegotiation> PairHandlers(std::vector<std::string>& calls,
                                                       const std::set<std::string>& refused,
                                                       const std::string& tag = "") {
  std::map<std::string, HandlerNegotiation> handlers;
  for (const std::string& name : kPairNames) {
    handlers[name] = [&calls, &refused, name, tag](Event*) {
      calls.push_back(tag + name);
      return !refused.contains(name);
    };
  }
  return handlers;
}

std::shared_ptr<Machine> WatchedMachine(Watch watch) {
  std::shared_ptr<Machine> mach = Machine::New(base::Background(), PairSchema());
  if (watch == Watch::kEverythingLogged) {
    mach->SemLogger().SetLevel(LogLevel::kEverything);
    mach->SemLogger().SetLogger([](LogLevel, std::string_view, const LogValues&) {});
  }
  // Never met: D is never added with these arguments.
  if (watch == Watch::kArgsAwaited) (void)mach->WhenArgs("D", A{{"never", base::Any(1)}});
  return mach;
}

TEST(MachineEmit, PairHandlersAreCalledInOrderWhateverWatchesTheDispatch) {
  struct Case {
    const char* name;
    S active;
    bool remove;
    S called;
    std::set<std::string> refused;
    std::vector<std::string> calls;
    Result result;
    S after;
  };
  const std::vector<Case> cases = {
      {"add to one", {"A"}, false, {"B"}, {}, {"AA", "AB"}, Result::kExecuted, {"A", "B"}},
      {"add to two",
       {"A", "B"},
       false,
       {"C"},
       {},
       {"AA", "BB", "AC", "AB", "BC", "BA"},
       Result::kExecuted,
       {"A", "B", "C"}},
      {"remove one of two", {"A", "B"}, true, {"B"}, {}, {"BA"}, Result::kExecuted, {"A"}},
      {"a self handler refuses", {"A"}, false, {"B"}, {"AA"}, {"AA"}, Result::kCanceled, {"A"}},
      {"a pair refuses",
       {"A", "B"},
       false,
       {"C"},
       {"AC"},
       {"AA", "BB", "AC"},
       Result::kCanceled,
       {"A", "B"}},
      {"no pair has a handler", {"D"}, false, {"B"}, {}, {}, Result::kExecuted, {"B", "D"}},
      {"a pair from a state without one",
       {"D"},
       false,
       {"A"},
       {},
       {"DA"},
       Result::kExecuted,
       {"A", "D"}},
      {"nothing active before", {}, false, {"A", "B"}, {}, {}, Result::kExecuted, {"A", "B"}},
  };
  for (Watch watch : {Watch::kNone, Watch::kEverythingLogged, Watch::kArgsAwaited}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " watched " + std::to_string(static_cast<int>(watch)));
      std::shared_ptr<Machine> mach = WatchedMachine(watch);
      std::vector<std::string> calls;
      ASSERT_TRUE(mach->HandlersBindMaps(PairHandlers(calls, c.refused), {}).ok());
      // Twice: once learning which pairs have handlers, once knowing it.
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (!c.active.empty()) {
          ASSERT_EQ(mach->Set(c.active), Result::kExecuted);
        }
        calls.clear();
        Result result = c.remove ? mach->Remove(c.called) : mach->Add(c.called);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(calls, c.calls);
        S active = mach->ActiveStates();
        std::sort(active.begin(), active.end());
        EXPECT_EQ(active, c.after);
        ASSERT_EQ(mach->Set({}), Result::kExecuted);
      }
      mach->Dispose();
      mach->WhenHandlersEnded().Wait();
    }
  }
}

// What the pairs of a transition find is remembered for one set of
// bindings and one schema: a binding added later, and a state added by a
// new schema, are called from the next transition on.
TEST(MachineEmit, PairHandlersFollowNewBindingsAndSchemas) {
  std::shared_ptr<Machine> mach = Machine::New(base::Background(), PairSchema());
  std::vector<std::string> calls;
  const std::set<std::string> none;
  ASSERT_TRUE(mach->HandlersBindMaps(PairHandlers(calls, none, "x:"), {}).ok());
  auto add_b_to_a = [&] {
    EXPECT_EQ(mach->Set({"A"}), Result::kExecuted);
    calls.clear();
    EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
    return calls;
  };
  using Calls = std::vector<std::string>;
  EXPECT_EQ(add_b_to_a(), (Calls{"x:AA", "x:AB"}));
  std::string y = MUST(mach->HandlersBindMaps(PairHandlers(calls, none, "y:"), {}));
  EXPECT_EQ(add_b_to_a(), (Calls{"x:AA", "y:AA", "x:AB", "y:AB"}));
  ASSERT_FALSE(mach->HandlersDetach(y));
  EXPECT_EQ(add_b_to_a(), (Calls{"x:AA", "x:AB"}));

  // E comes first in the new order, so every position moves.
  Schema wider = mach->Schema();
  wider["E"] = State{};
  S order{"E"};
  for (const std::string& name : mach->StateNames()) order.push_back(name);
  ASSERT_FALSE(mach->SetSchema(wider, order));
  std::map<std::string, HandlerNegotiation> to_e;
  to_e["AE"] = [&calls](Event*) {
    calls.push_back("z:AE");
    return true;
  };
  ASSERT_TRUE(mach->HandlersBindMaps(to_e, {}).ok());
  EXPECT_EQ(add_b_to_a(), (Calls{"x:AA", "x:AB"}));
  EXPECT_EQ(mach->Set({"A"}), Result::kExecuted);
  calls.clear();
  EXPECT_EQ(mach->Add1("E"), Result::kExecuted);
  EXPECT_EQ(calls, (Calls{"x:AA", "z:AE"}));
  mach->Dispose();
  mach->WhenHandlersEnded().Wait();
}

}  // namespace
}  // namespace morvex::machine
