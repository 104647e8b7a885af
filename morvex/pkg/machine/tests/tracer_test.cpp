/*
 * Exercises the do-nothing tracer base: its callbacks leave a transition and the fake API
 * untouched, its id must be set before it is read, and a derived tracer overrides just the
 * callbacks it wants.
 */
#include "morvex/pkg/machine/tracer.h"

#include <gtest/gtest.h>

#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/tests/fake_api.h"

namespace morvex::machine {
namespace {

// The constructor fills the inherited id, because TracerId panics while it is empty.
class Counter : public TracerNoOp {
 public:
  Counter() { id = "counter"; }
  void TransitionEnd(const std::shared_ptr<Transition>&) override { ++ends; }
  int ends = 0;
};

TEST(TracerNoOp, ReportsItsIdAndChangesNothing) {
  testing::FakeApi api(S{"A"});
  TracerNoOp tracer;
  tracer.id = "t1";
  EXPECT_EQ(tracer.TracerId(), "t1");
  EXPECT_FALSE(tracer.Inheritable());
  EXPECT_EQ(tracer.MachineInit(api), std::nullopt);
  std::shared_ptr<Transition> tx = api.Begin(MutationType::kAdd, S{"A"});
  tracer.TransitionInit(tx);
  tracer.HandlerStart(tx, "b1", "AEnter");
  tracer.HandlerEnd(tx, "b1", "AEnter");
  tracer.MutationQueued(api, tx->mutation);
  tracer.SchemaChange(api, Schema{});
  tracer.QueueEnd(api);
  tracer.MachineDispose("m1");
  EXPECT_TRUE(tx->is_accepted);
  EXPECT_TRUE(api.lines.empty());
}

TEST(TracerNoOp, AnEmptyIdPanics) {
  TracerNoOp tracer;
  EXPECT_THROW(
      {
        try {
          (void)tracer.TracerId();
        } catch (const Panic& panic) {
          EXPECT_STREQ(panic.what(), "tracer ID required");
          // Rethrown so that the enclosing EXPECT_THROW still sees the Panic after its message has
          // been checked.
          throw;
        }
      },
      Panic);
}

TEST(TracerNoOp, ConcreteTracersOverrideWhatTheyNeed) {
  testing::FakeApi api(S{"A"});
  Counter counter;
  // Calls go through the base reference, so the count of 2 proves virtual dispatch;
  // TransitionStart falls to the inherited no-op.
  Tracer& tracer = counter;
  std::shared_ptr<Transition> tx = api.Begin(MutationType::kAdd, S{"A"});
  tracer.TransitionStart(tx);
  tracer.TransitionEnd(tx);
  tracer.TransitionEnd(tx);
  EXPECT_EQ(counter.ends, 2);
  EXPECT_EQ(tracer.TracerId(), "counter");
}

}  // namespace
}  // namespace morvex::machine
