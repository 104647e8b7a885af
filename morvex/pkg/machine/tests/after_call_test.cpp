#include "morvex/pkg/machine/after_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/signal/signal.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::machine {
namespace after_call_test {  // this file's helpers; a unity batch keeps them apart

constexpr auto kPatience = std::chrono::seconds(5);  // waits on signals never take this long

Schema AfterCallSchema() { return Schema{{"A", {}}, {"B", {}}}; }

// Defers two steps from AState and notes what it saw of them meanwhile.
struct Deferring {
  Machine* mach = nullptr;
  base::Signal add_returned;  // closed by the test once Add1 has returned
  base::Signal done;          // closed by the last step
  std::mutex mu;
  std::vector<std::string> steps;  // guarded by mu
  std::thread::id handler_thread;
  std::thread::id step_thread;
  bool ran_inside = true;
  bool on_handler_thread_in_step = true;
  bool add_returned_first = false;

  void Note(std::string step) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(step));
  }
  void AState(Event*) {
    handler_thread = std::this_thread::get_id();
    AfterHandlerCall([this] {
      step_thread = std::this_thread::get_id();
      on_handler_thread_in_step = mach->OnHandlerThread();
      // The transition goes on without waiting for this step: Add1 returns
      // while it runs.
      add_returned_first = add_returned.WaitFor(kPatience);
      Note("first");
    });
    AfterHandlerCall([this] {
      Note("second");
      done.Close();
    });
    std::lock_guard lock(mu);
    ran_inside = !steps.empty();
  }
  LARIMO_METHODS(Deferring, LARIMO_METHOD(AState))
};

TEST(AfterHandlerCall, RunsOnTheHandlerThreadInOrderOnceTheCallHasAnswered) {
  auto mach = Machine::New(base::Background(), AfterCallSchema());
  Deferring handlers{.mach = mach.get()};
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  handlers.add_returned.Close();
  // The second step runs after the first, which waited for the close.
  ASSERT_TRUE(handlers.done.WaitFor(kPatience));
  std::lock_guard lock(handlers.mu);
  EXPECT_EQ(handlers.steps, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(handlers.ran_inside);
  EXPECT_TRUE(handlers.add_returned_first);
  EXPECT_EQ(handlers.step_thread, handlers.handler_thread);
  EXPECT_FALSE(handlers.on_handler_thread_in_step);
}

TEST(AfterHandlerCall, RunsAtOnceOutsideAHandlerCall) {
  bool ran = false;
  AfterHandlerCall([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// B's AState is quick: A's handler, adding B, runs it on its own thread,
// nested in A's call. What B's handler defers waits for A's call too.
struct Inner {
  std::atomic<bool> ran{false};
  base::Signal done;
  void AState(Event*) {
    AfterHandlerCall([this] {
      ran = true;
      done.Close();
    });
  }
  static constexpr std::string_view kQuickHandlers[] = {"AState"};
  LARIMO_METHODS(Inner, LARIMO_METHOD(AState))
};

struct Outer {
  Machine* inner = nullptr;
  Inner* inner_handlers = nullptr;
  bool inner_ran_during_call = true;
  void AState(Event*) {
    (void)inner->Add1("A");
    inner_ran_during_call = inner_handlers->ran.load();
  }
  LARIMO_METHODS(Outer, LARIMO_METHOD(AState))
};

TEST(AfterHandlerCall, NestedCallsDeferToTheOutermostCall) {
  auto outer = Machine::New(base::Background(), AfterCallSchema());
  auto inner = Machine::New(base::Background(), AfterCallSchema());
  Inner inner_handlers;
  Outer outer_handlers{.inner = inner.get(), .inner_handlers = &inner_handlers};
  ASSERT_TRUE(inner->HandlersBind(&inner_handlers).ok());
  ASSERT_TRUE(outer->HandlersBind(&outer_handlers).ok());
  EXPECT_EQ(outer->Add1("A"), Result::kExecuted);
  EXPECT_TRUE(inner->Is1("A"));
  EXPECT_FALSE(outer_handlers.inner_ran_during_call);
  EXPECT_TRUE(inner_handlers.done.WaitFor(kPatience));
  EXPECT_TRUE(inner_handlers.ran.load());
}

}  // namespace after_call_test
}  // namespace morvex::machine
