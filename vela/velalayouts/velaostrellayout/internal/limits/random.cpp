#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"

#include <new>
#include <pcg_random.hpp>
#include <type_traits>

namespace vela::limits {
namespace random_detail {

static_assert(sizeof(pcg64) <= 32 && alignof(pcg64) <= 16);
static_assert(std::is_trivially_copyable_v<pcg64>);

pcg64& Engine(unsigned char* bytes) { return *std::launder(reinterpret_cast<pcg64*>(bytes)); }

}  // namespace random_detail

Random::Random(int64_t seed) { new (engine_) pcg64(static_cast<uint64_t>(seed)); }

int64_t Random::Int63() { return static_cast<int64_t>(random_detail::Engine(engine_)() >> 1); }

int64_t Random::Int63n(int64_t n) {
  if (n <= 0) return 0;
  uint64_t bound = static_cast<uint64_t>(n);
  // The largest multiple of n below 2^63, minus one: draws above it would
  // favour the low residues.
  uint64_t range = uint64_t{1} << 63;
  uint64_t accept_below = range - range % bound;
  while (true) {
    uint64_t v = static_cast<uint64_t>(Int63());
    if (v < accept_below) return static_cast<int64_t>(v % bound);
  }
}

}  // namespace vela::limits
