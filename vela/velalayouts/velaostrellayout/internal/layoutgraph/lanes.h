#pragma once
// Two doubles side by side in one register, for the passes over every node
// that compare and add coordinates in pairs ((x, y), (width, height)). The
// arithmetic is the same IEEE arithmetic as one value at a time; a
// comparison gives one bit per lane where it holds (NaN compares unequal
// and neither greater nor less).
//
//   Lanes corner = LoadLanes(&point.x);
//   bool moved = NotEqual(corner, LoadLanes(&saved.x)) != 0;
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vela::layoutgraph {

#if defined(__SSE2__)
using Lanes = __m128d;
inline Lanes LoadLanes(const double* at) { return _mm_loadu_pd(at); }
inline void StoreLanes(double* at, Lanes v) { _mm_storeu_pd(at, v); }
inline Lanes SplatLanes(double v) { return _mm_set1_pd(v); }
inline Lanes AddLanes(Lanes a, Lanes b) { return _mm_add_pd(a, b); }
inline Lanes SubLanes(Lanes a, Lanes b) { return _mm_sub_pd(a, b); }
inline int Greater(Lanes a, Lanes b) { return _mm_movemask_pd(_mm_cmpgt_pd(a, b)); }
inline int GreaterEqual(Lanes a, Lanes b) { return _mm_movemask_pd(_mm_cmpge_pd(a, b)); }
inline int Equal(Lanes a, Lanes b) { return _mm_movemask_pd(_mm_cmpeq_pd(a, b)); }
inline int NotEqual(Lanes a, Lanes b) { return _mm_movemask_pd(_mm_cmpneq_pd(a, b)); }
// Where a > b or either is NaN.
inline int NotLessEqual(Lanes a, Lanes b) { return _mm_movemask_pd(_mm_cmpnle_pd(a, b)); }
// Whether a differs from b or c from d in some lane.
inline bool EitherNotEqual(Lanes a, Lanes b, Lanes c, Lanes d) {
  return _mm_movemask_pd(_mm_or_pd(_mm_cmpneq_pd(a, b), _mm_cmpneq_pd(c, d))) != 0;
}
// Whether a > b or c > d in some lane.
inline bool EitherGreater(Lanes a, Lanes b, Lanes c, Lanes d) {
  return _mm_movemask_pd(_mm_or_pd(_mm_cmpgt_pd(a, b), _mm_cmpgt_pd(c, d))) != 0;
}
#else
struct Lanes {
  double v[2];
};
inline Lanes LoadLanes(const double* at) { return {{at[0], at[1]}}; }
inline void StoreLanes(double* at, Lanes v) {
  at[0] = v.v[0];
  at[1] = v.v[1];
}
inline Lanes SplatLanes(double v) { return {{v, v}}; }
inline Lanes AddLanes(Lanes a, Lanes b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline Lanes SubLanes(Lanes a, Lanes b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
inline int Greater(Lanes a, Lanes b) { return (a.v[0] > b.v[0]) | (a.v[1] > b.v[1]) << 1; }
inline int GreaterEqual(Lanes a, Lanes b) { return (a.v[0] >= b.v[0]) | (a.v[1] >= b.v[1]) << 1; }
inline int Equal(Lanes a, Lanes b) { return (a.v[0] == b.v[0]) | (a.v[1] == b.v[1]) << 1; }
inline int NotEqual(Lanes a, Lanes b) { return (a.v[0] != b.v[0]) | (a.v[1] != b.v[1]) << 1; }
inline int NotLessEqual(Lanes a, Lanes b) { return !(a.v[0] <= b.v[0]) | !(a.v[1] <= b.v[1]) << 1; }
inline bool EitherNotEqual(Lanes a, Lanes b, Lanes c, Lanes d) {
  return (NotEqual(a, b) | NotEqual(c, d)) != 0;
}
inline bool EitherGreater(Lanes a, Lanes b, Lanes c, Lanes d) {
  return (Greater(a, b) | Greater(c, d)) != 0;
}
#endif

// Both lanes of a comparison.
inline constexpr int kBothLanes = 3;

}  // namespace vela::layoutgraph
