#pragma once
// The engine's metered random draws: `ShuffleIndex`, an unbiased index in
// [0, n), and `Shuffle`, a Fisher-Yates permutation built on it. Every draw,
// rejected ones included, charges one unit of the optimisation budget, and
// the same generator state always yields the same order.
//
//   limits::Random random(seed);
//   TRY(limits::Shuffle(std::span(order), &random, guard));
#include <cstdint>
#include <span>
#include <utility>

#include "base/errors/result.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/optimization_work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"

namespace vela::limits {

// Multiply-and-reject on the top 32 bits of a 63-bit draw; n in 1..2^31-1.
base::Result<int32_t> ShuffleIndex(Random& random, int32_t n, OptimizationWorkGuard& guard);

// Permutes the list in place, from the last position down to 1. Without a
// generator it fails with "OSTREL %s shuffle requires a random generator";
// a charge error ends it with the list partly permuted.
template <typename T>
base::Result<void> Shuffle(std::span<T> list, Random* random, OptimizationWorkGuard& guard) {
  if (random == nullptr) {
    return base::Errorf("OSTREL %s shuffle requires a random generator", guard.Location());
  }
  for (size_t i = list.size(); i-- > 1;) {
    size_t j;
    if (i > 2147483646) {
      TRY(guard.Step());
      j = static_cast<size_t>(random->Int63n(static_cast<int64_t>(i) + 1));
    } else {
      j = static_cast<size_t>(TRY(ShuffleIndex(*random, static_cast<int32_t>(i + 1), guard)));
    }
    std::swap(list[i], list[j]);
  }
  return base::Ok();
}

}  // namespace vela::limits
