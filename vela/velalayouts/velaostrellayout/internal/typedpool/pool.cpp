#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

#include <atomic>

namespace vela::typedpool::internal {

uint64_t NextPoolId() {
  // Relaxed: the number only has to be unique, it publishes nothing.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vela::typedpool::internal
