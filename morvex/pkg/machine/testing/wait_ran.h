#pragma once
// Tests' wait for a mutation to have run, its handlers included, before the
// test reads what they did.
//
//   Result added = mach->Add1("Ready");
//   ASSERT_TRUE(morvex::machine::testing::WaitRan(*mach, added));
//   EXPECT_EQ(ready_calls.load(), 1);
#include "base/signal/signal.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/testing/eval_patiently.h"

namespace morvex::machine::testing {

// Waits until the mutation a mutation call answered with `result` has run,
// its handlers included; true at once when it ran at once or was canceled,
// false when its turn or the eval below did not come within kEvalPatience.
// A wait on the queue tick alone does not do: the tick moves as the
// mutation is popped, before its transition runs, so such a wait made
// after the pop is closed while the handlers may still run. An eval is put
// in front of the queue and runs once the drainer is done with the mutation
// it holds, so one that ran after the queue passed `result` follows that
// mutation's transition. Mutations its handlers queued may still wait.
inline bool WaitRan(Machine& mach, Result result) {
  if (result < Result::kQueued) return true;
  if (!mach.WhenQueue(result).WaitFor(kEvalPatience)) return false;
  return EvalPatiently(mach, "wait-ran", [] {});
}

}  // namespace morvex::machine::testing
