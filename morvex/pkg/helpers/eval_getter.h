#pragma once
// `EvalGetter`: reads a value inside a machine's queue, between
// transitions, retrying when the eval does not get to run in time.
//
//   auto [count, err] = EvalGetter<int>(ctx, "count", 3, *mach, [&]() {
//     return std::pair<int, base::Error>{cache.size(), {}};
//   });
//
// The function runs on the machine's queue and must not wait on the same
// machine. An attempt that timed out may still run its function later;
// each attempt has cells of its own, so a late run never reaches the
// caller.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::helpers {

// Calls the machine's Eval with the label "Get/<name>" up to `attempts`
// times (at least once), without pause between attempts. Answers the
// function's value and error after a successful attempt, else the zero
// value and ErrEvalTimeout wrapped as "%w: EvalGet/<name>".
template <typename T>
std::pair<T, base::Error> EvalGetter(const base::Context& ctx, std::string_view name, int attempts,
                                     machine::Machine& mach,
                                     std::function<std::pair<T, base::Error>()> fn) {
  struct Cells {
    std::mutex mu;
    T value{};          // guarded by mu
    base::Error error;  // guarded by mu
  };
  const std::string label = "Get/" + std::string(name);
  for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
    auto cells = std::make_shared<Cells>();
    bool ran = mach.Eval(
        label,
        [cells, fn] {
          std::pair<T, base::Error> result = fn();
          std::lock_guard lock(cells->mu);
          cells->value = std::move(result.first);
          cells->error = std::move(result.second);
        },
        ctx);
    if (ran) {
      std::lock_guard lock(cells->mu);
      return {std::move(cells->value), std::move(cells->error)};
    }
  }
  return {T{}, base::Errorf("%w: EvalGet/%s", machine::ErrEvalTimeout, name)};
}

}  // namespace morvex::helpers
