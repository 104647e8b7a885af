/*
 * Drives DisposedHandlers through a real machine: registered callbacks run in order once Disposing
 * is added, then the machine disposes. Fixture supplies a started machine with the handlers bound,
 * and Calls collects what the callbacks did, under a lock because they run off the test's thread.
 * Signals hold a callback at a known point, so that a test can remove Disposing in the middle of a
 * run.
 */
#include "morvex/pkg/states/disposed_handlers.h"

#include <gtest/gtest.h>

#include <mutex>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::states {
namespace {

using machine::Machine;
using machine::Result;
using machine::S;

// Records the callbacks' calls in order.
struct Calls {
  std::mutex mu;
  std::vector<std::string> seen;  // guarded by mu
  void Add(std::string call) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(call));
  }
  // Returns a copy, so the caller compares it without holding the lock.
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// The basic set is merged in because Disposing and Disposed remove Start and Exception, and the
// tests watch both.
struct Fixture {
  Fixture() {
    mach = Machine::New(base::Background(), BasicSchema.Merge(DisposedSchema),
                        machine::Opts{.id = "disp"});
    EXPECT_TRUE(mach->HandlersBind(&handlers).ok());
    mach->Add1(BasicStates.Start);
  }
  // Also runs after tests in which the machine has already disposed itself. The wait comes before
  // the members are destroyed, so the handlers are still there while the machine finishes.
  ~Fixture() {
    mach->Dispose();
    mach->WhenDisposed().Wait();
  }
  DisposedHandlers handlers;  // outlives the machine's binding
  std::shared_ptr<Machine> mach;
};

TEST(DisposedHandlers, CallbacksRunInOrderThenTheMachineDisposes) {
  Fixture f;
  // Shared with the callbacks, which the handlers in f may keep longer than this local lives: f is
  // declared first and so destroyed last.
  auto calls = std::make_shared<Calls>();
  for (std::string name : {"first", "second"}) {
    Result result = f.handlers.RegisterDisposal(
        nullptr, *f.mach, [calls, name](const std::string& id, const base::Context&) {
          calls->Add(name + ":" + id);
        });
    EXPECT_NE(result, Result::kCanceled);
  }
  ASSERT_EQ(f.handlers.Handlers().size(), 2u);
  // Taken before Disposing is added, because the callbacks run on another thread and the disposal
  // could be over before a later line asked for the signal.
  base::Signal disposed_state = f.mach->When1(DisposedStates.Disposed);
  f.mach->Add1(DisposedStates.Disposing);
  EXPECT_FALSE(f.mach->Is1(BasicStates.Start));  // Disposing removes Start
  f.mach->WhenDisposed().Wait();
  EXPECT_TRUE(disposed_state.IsClosed());
  // Each entry is the callback's name, a colon and the id given in Opts, so "first" on machine
  // "disp" gives "first:disp".
  EXPECT_EQ(calls->Seen(), (std::vector<std::string>{"first:disp", "second:disp"}));
}

TEST(DisposedHandlers, RegistrationWithoutAValidCallbackIsRefused) {
  struct Case {
    std::string_view name;
    machine::A args;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no argument", {}},
           {"another type", {{std::string(kDisposedArgHandler), base::Any(42)}}},
           {"empty callback",
            {{std::string(kDisposedArgHandler), base::Any(machine::HandlerDispose())}}},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case, since the Exception left by one case would satisfy the checks
    // of the next.
    Fixture f;
    EXPECT_EQ(f.mach->Add1(DisposedStates.RegisterDisposal, c.args), Result::kCanceled);
    EXPECT_TRUE(f.mach->Is1(BasicStates.Exception));
    EXPECT_TRUE(base::Is(f.mach->Err(), ErrInvalidArgs));
    EXPECT_EQ(f.mach->Err().Message(), "invalid arguments: DisposedArgHandler invalid");
    EXPECT_TRUE(f.handlers.Handlers().empty());
  }
}

// The check passes no arguments, the same bad input as the "no argument" case above, but must
// leave Exception inactive.
TEST(DisposedHandlers, ACheckOfABadRegistrationRaisesNothing) {
  Fixture f;
  EXPECT_EQ(f.mach->CanAdd1(DisposedStates.RegisterDisposal), Result::kCanceled);
  EXPECT_FALSE(f.mach->Is1(BasicStates.Exception));
}

TEST(DisposedHandlers, LeavingDisposingSkipsTheRestAndAddsNoDisposed) {
  for (bool during_last : {false, true}) {
    SCOPED_TRACE(during_last ? "removed during the last callback" : "during the first");
    Fixture f;
    auto calls = std::make_shared<Calls>();
    // The lambda captures copies of these signals; a copy and its original share one state, so
    // closing either side wakes the other.
    base::Signal first_running, resume;
    auto blocking = [calls, first_running, resume](const std::string&, const base::Context&) {
      calls->Add("blocking");
      first_running.Close();
      resume.Wait();
    };
    auto plain = [calls](const std::string&, const base::Context&) { calls->Add("plain"); };
    if (during_last) {
      f.handlers.RegisterDisposal(nullptr, *f.mach, plain);
      f.handlers.RegisterDisposal(nullptr, *f.mach, blocking);
    } else {
      f.handlers.RegisterDisposal(nullptr, *f.mach, blocking);
      f.handlers.RegisterDisposal(nullptr, *f.mach, plain);
    }
    base::Signal disposed_state = f.mach->When1(DisposedStates.Disposed);
    f.mach->Add1(DisposedStates.Disposing);
    // Makes sure the callback is already inside its wait, so the removal lands during the run and
    // not before it.
    first_running.Wait();
    f.mach->Remove1(DisposedStates.Disposing);
    resume.Close();
    if (during_last) {
      // No check after the last callback: Disposed still comes.
      f.mach->WhenDisposed().Wait();
      EXPECT_EQ(calls->Seen(), (std::vector<std::string>{"plain", "blocking"}));
    } else {
      // The task stops before the second callback. Adding Disposing again
      // runs the whole list once more, which shows the first run ended.
      base::Signal second_run;
      f.handlers.RegisterDisposal(
          nullptr, *f.mach,
          [second_run](const std::string&, const base::Context&) { second_run.Close(); });
      EXPECT_FALSE(disposed_state.IsClosed());
      f.mach->Add1(DisposedStates.Disposing);
      // The resume signal stays closed from the first run, so the blocking callback passes
      // straight through this time.
      second_run.Wait();
      f.mach->WhenDisposed().Wait();
      // The first "blocking" is from the stopped run; the second run adds "blocking" and "plain"
      // and ends with the callback that closes second_run.
      EXPECT_EQ(calls->Seen(), (std::vector<std::string>{"blocking", "blocking", "plain"}));
    }
  }
}

}  // namespace
}  // namespace morvex::states
