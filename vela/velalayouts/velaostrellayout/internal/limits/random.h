#pragma once
// `Random`: the one seeded generator of the layout engine (PCG64). The same
// seed yields the same sequence on every machine and build, so the same seed
// gives the same layout. No standard distribution is used: their results
// differ between library implementations.
//
//   limits::Random random(seed);
//   int64_t v = random.Int63();         // 0 <= v < 2^63
//   int64_t k = random.Int63n(buckets);  // 0 <= k < buckets, unbiased
//
// An instance belongs to one task; copies continue the same sequence
// independently.
#include <cstdint>

namespace vela::limits {

class Random {
 public:
  explicit Random(int64_t seed);
  Random(const Random&) = default;
  Random& operator=(const Random&) = default;

  // The next 64-bit output shifted right by one.
  int64_t Int63();
  // Uniform in [0, n) by rejection of the biased tail; n must be positive
  // (a non-positive n gives 0 and draws nothing).
  int64_t Int63n(int64_t n);

 private:
  // The PCG64 engine (128-bit state and stream), kept as bytes so that its
  // header stays in random.cpp.
  alignas(16) unsigned char engine_[32];
};

}  // namespace vela::limits
