#pragma once
// Tests' eval: a function on a machine's queue, with time for a busy host.
//
//   ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*mach, "test", [&] { n = count; }));
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/signal/signal.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::machine::testing {

// How long EvalPatiently waits for the function's turn.
inline constexpr std::chrono::seconds kEvalPatience{30};

// Runs `fn` on the machine's queue as Machine::Eval does, but gives it
// kEvalPatience to get its turn: Eval gives up after the machine's
// EvalTimeout (1 s), which a machine busy with the whole suite can pass.
// `fn` runs at most once; false when it did not run (or the machine
// refused the eval at once: nested, or disposing).
inline bool EvalPatiently(Machine& mach, std::string_view source, const std::function<void()>& fn) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  base::Signal done;
  // An eval given up on never runs; one that began as it was given up on
  // ends, and a later try then finds `fn` already run.
  auto once = [&fn, started, done] {
    if (started->exchange(true)) return;
    fn();
    done.Close();
  };
  auto deadline = std::chrono::steady_clock::now() + kEvalPatience;
  while (true) {
    auto begun = std::chrono::steady_clock::now();
    if (mach.Eval(source, once)) return true;
    if (started->load()) return done.WaitFor(kEvalPatience);
    auto now = std::chrono::steady_clock::now();
    if (now - begun < mach.EvalTimeout || now >= deadline) return false;
  }
}

}  // namespace morvex::machine::testing
