// A queue wait, and WaitRan, end only after the mutation's handlers, also
// when the queue has already popped the mutation as the wait begins.
#include "morvex/pkg/machine/testing/wait_ran.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "morvex/pkg/machine/machine.h"

namespace morvex::machine::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);  // waits on signals never take this long

// A's enter handler holds the drain until released; B's final handler
// blocks until released and then records that it ran.
struct Held {
  base::Signal a_entered;
  base::Signal a_release;
  base::Signal b_entered;
  base::Signal b_release;
  std::atomic<bool> b_done{false};
  void AEnter(Event*) {
    a_entered.Close();
    a_release.Wait();
  }
  void BState(Event*) {
    b_entered.Close();
    b_release.Wait();
    b_done.store(true);
  }
  LARIMO_METHODS(Held, LARIMO_METHOD(AEnter), LARIMO_METHOD(BState))
};

TEST(WaitRan, EndsAfterTheHandlersOfAMutationPoppedBeforeTheWait) {
  Held held;
  auto mach = Machine::New(base::Background(), Schema{{"A", {}}, {"B", {}}});
  mach->HandlerTimeout = std::chrono::minutes(5);  // the handlers are held far longer
  ASSERT_TRUE(mach->HandlersBind(&held).ok());
  std::thread drainer([&] { EXPECT_EQ(mach->Add1("A"), Result::kExecuted); });
  ASSERT_TRUE(held.a_entered.WaitFor(kPatience));
  Result added = mach->Add1("B");
  ASSERT_GE(added, Result::kQueued);
  held.a_release.Close();
  ASSERT_TRUE(held.b_entered.WaitFor(kPatience));
  // B is popped and its handler runs: the queue tick moved, but a wait for
  // it made now stays open until B's handlers are done.
  base::Signal queue_wait = mach->WhenQueue(added);
  EXPECT_FALSE(queue_wait.IsClosed());

  base::Signal returned;
  std::atomic<bool> ran{false};
  std::atomic<bool> done_when_returned{false};
  std::thread waiter([&] {
    ran.store(WaitRan(*mach, added));
    done_when_returned.store(held.b_done.load());
    returned.Close();
  });
  // Never closes while B's handler is held; a wait that ended with the
  // queue tick would have returned by now.
  EXPECT_FALSE(returned.WaitFor(std::chrono::milliseconds(100)));
  EXPECT_FALSE(queue_wait.IsClosed());
  held.b_release.Close();
  waiter.join();
  drainer.join();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(done_when_returned.load());
  EXPECT_TRUE(queue_wait.IsClosed());
  mach->Dispose();
}

// C's enter handler holds the drain until released and then refuses.
struct Refusing {
  base::Signal c_entered;
  base::Signal c_release;
  bool CEnter(Event*) {
    c_entered.Close();
    c_release.Wait();
    return false;
  }
  LARIMO_METHODS(Refusing, LARIMO_METHOD(CEnter))
};

TEST(WaitRan, AQueueWaitMadeWhileARefusedMutationRunsClosesWhenItEnds) {
  Refusing refusing;
  auto mach = Machine::New(base::Background(), Schema{{"C", {}}});
  mach->HandlerTimeout = std::chrono::minutes(5);
  ASSERT_TRUE(mach->HandlersBind(&refusing).ok());
  std::atomic<bool> refused{false};
  std::thread drainer([&] { refused.store(mach->Add1("C") == Result::kCanceled); });
  ASSERT_TRUE(refusing.c_entered.WaitFor(kPatience));
  // The mutation running is the last the queue ticked for.
  Result running{mach->QueueTick()};
  base::Signal queue_wait = mach->WhenQueue(running);
  EXPECT_FALSE(queue_wait.IsClosed());
  refusing.c_release.Close();
  // Canceled, so no accepted transition follows: the wait still ends.
  EXPECT_TRUE(queue_wait.WaitFor(kPatience));
  drainer.join();
  EXPECT_TRUE(refused.load());
  EXPECT_FALSE(mach->Is1("C"));
  mach->Dispose();
}

TEST(WaitRan, MutationsAnsweredAtOnceNeedNoWait) {
  auto mach = Machine::New(base::Background(), Schema{{"A", {.require = S{"B"}}}, {"B", {}}});
  EXPECT_TRUE(WaitRan(*mach, mach->Add1("B")));
  mach->Remove1("B");
  Result refused = mach->Add1("A");
  EXPECT_EQ(refused, Result::kCanceled);
  EXPECT_TRUE(WaitRan(*mach, refused));
  mach->Dispose();
}

}  // namespace
}  // namespace morvex::machine::testing
