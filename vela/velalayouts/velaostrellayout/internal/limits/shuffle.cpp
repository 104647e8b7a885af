/*
 * Turns a 32-bit draw x into an index as the high half of x times n, charging the guard before
 * each draw.
 */
#include "vela/velalayouts/velaostrellayout/internal/limits/shuffle.h"

namespace vela::limits {

base::Result<int32_t> ShuffleIndex(Random& random, int32_t n, OptimizationWorkGuard& guard) {
  TRY(guard.Step());
  uint64_t bound = static_cast<uint32_t>(n);
  uint64_t product = (static_cast<uint64_t>(random.Int63()) >> 31) * bound;
  uint32_t low = static_cast<uint32_t>(product);
  // threshold is below n, so the modulo runs only when low is; n = 6 gives threshold 4.
  if (low < bound) {
    uint32_t threshold = static_cast<uint32_t>(-static_cast<uint32_t>(bound)) %
                         static_cast<uint32_t>(bound);  // (2^32 - n) mod n
    while (low < threshold) {
      TRY(guard.Step());
      product = (static_cast<uint64_t>(random.Int63()) >> 31) * bound;
      low = static_cast<uint32_t>(product);
    }
  }
  return static_cast<int32_t>(product >> 32);
}

}  // namespace vela::limits
