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
// false when that did not come within kEvalPatience. The machine's queue
// wait closes only once the mutation it names has run (the queue tick
// itself moves as the mutation is popped, before its transition). Mutations
// its handlers queued may still wait.
inline bool WaitRan(Machine& mach, Result result) {
  if (result < Result::kQueued) return true;
  return mach.WhenQueue(result).WaitFor(kEvalPatience);
}

}  // namespace morvex::machine::testing
