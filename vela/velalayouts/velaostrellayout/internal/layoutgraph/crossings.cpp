/*
 * Counts the pairs of segments that cross by sweeping them in order of their left edge, so each is
 * compared only with later ones that begin before it ends in x. The public counts that sweep
 * differ just in the check they pass in: none, the caller's own, or one that polls a context. An
 * error from the check ends the sweep and drops the partial count. A plain all-pairs loop uses the
 * same extent and crossing tests, so both ways give the same number.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/crossings.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "base/format/format.h"
#include "base/signal/signal.h"

namespace vela::layoutgraph {
namespace crossings_detail {

struct Extent {
  double min_x, max_x, min_y, max_y;
  bool valid;  // no NaN coordinate
};

Extent ExtentOf(const CrossingSegment& s) {
  bool valid = !std::isnan(s.start.x) && !std::isnan(s.start.y) && !std::isnan(s.end.x) &&
               !std::isnan(s.end.y);
  return {std::min(s.start.x, s.end.x), std::max(s.start.x, s.end.x), std::min(s.start.y, s.end.y),
          std::max(s.start.y, s.end.y), valid};
}

// Compares start with start and end with end, by exact equality. Segments (0,0)-(1,1) and
// (1,1)-(2,0) meet end to start, so they are not excluded here and count as crossing, with ua = 1
// and ub = 0.
bool SharesAnEnd(const CrossingSegment& a, const CrossingSegment& b) {
  return (a.start.x == b.start.x && a.start.y == b.start.y) ||
         (a.end.x == b.end.x && a.end.y == b.end.y);
}

// Whether the pair counts; `first` has the lower index, so both counts
// evaluate every pair in the same argument order.
bool Counts(const CrossingSegment& first, const CrossingSegment& second) {
  return !SharesAnEnd(first, second) &&
         SegmentsCross(first.start, first.end, second.start, second.end);
}

template <typename Check>
base::Result<int64_t> Sweep(std::span<const CrossingSegment> segments, Check&& check) {
  size_t n = segments.size();
  if (n < 2) return int64_t{0};
  std::vector<Extent> extents(n);
  std::vector<uint32_t> order;
  order.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    extents[i] = ExtentOf(segments[i]);
    // NaN has no place in an ordering, so such segments must be left out before the sort.
    if (extents[i].valid) order.push_back(static_cast<uint32_t>(i));
  }
  // Ties in min_x go by index, which makes the order total and the sequence of check calls
  // repeatable although std::sort is not stable.
  std::sort(order.begin(), order.end(), [&extents](uint32_t a, uint32_t b) {
    return extents[a].min_x < extents[b].min_x || (extents[a].min_x == extents[b].min_x && a < b);
  });
  int64_t count = 0;
  for (size_t p = 0; p < order.size(); ++p) {
    TRY(check(p));
    uint32_t i = order[p];
    const Extent& a = extents[i];
    uint64_t in_row = 0;
    for (size_t q = p + 1; q < order.size(); ++q) {
      uint32_t j = order[q];
      const Extent& b = extents[j];
      if (b.min_x > a.max_x) break;  // sorted: no later segment reaches back
      // The position restarts at 0 in every row and also counts pairs that the y test then
      // rejects, so a long row without crossings still reaches the check.
      TRY(check(in_row++));
      if (b.max_y < a.min_y || a.max_y < b.min_y) continue;
      const CrossingSegment& lower = segments[std::min(i, j)];
      const CrossingSegment& upper = segments[std::max(i, j)];
      if (Counts(lower, upper)) ++count;
    }
  }
  return count;
}

struct NoCheck {
  base::Result<void> operator()(uint64_t) const { return base::Ok(); }
};

}  // namespace crossings_detail

bool SegmentsCross(const geo::Point& a, const geo::Point& b, const geo::Point& c,
                   const geo::Point& d) {
  double d1x = b.x - a.x, d1y = b.y - a.y;
  double d2x = d.x - c.x, d2y = d.y - c.y;
  // For (0,0)-(2,2) against (0,2)-(2,0), den is 8 and both ua and ub come to 4 / 8 = 0.5, so they
  // cross.
  double den = d2x * d1y - d2y * d1x;
  if (den == 0) return false;
  double ua = (d2x * (c.y - a.y) - d2y * (c.x - a.x)) / den;
  // Written as a negated range test so that a NaN parameter is rejected too.
  if (!(ua >= 0 && ua <= 1)) return false;
  double ub = ((c.y - a.y) * d1x - (c.x - a.x) * d1y) / den;
  return ub >= 0 && ub <= 1;
}

base::Result<int64_t> CountSegmentCrossingsWithCheck(std::span<const CrossingSegment> segments,
                                                     const CrossingCheck* check) {
  if (check == nullptr) return crossings_detail::Sweep(segments, crossings_detail::NoCheck{});
  return crossings_detail::Sweep(segments, *check);
}

base::Result<void> ScoringCancellationError(const base::Context& ctx, uint64_t index) {
  if (index % 64 != 0) return base::Ok();
  base::Error err = ctx.Err();
  if (err) return base::Errorf("EdgeLength: %w", err);
  return base::Ok();
}

base::Result<int64_t> CountSegmentCrossingsContext(const base::Context& ctx,
                                                   std::span<const CrossingSegment> segments) {
  if (base::Error err = ctx.Err()) return base::Errorf("EdgeLength: %w", err);
  // The done signal is read without a lock; the error only once it fired.
  std::optional<base::Signal> done;
  if (ctx.CanBeDone()) done = ctx.Done();
  auto check = [&ctx, &done](uint64_t index) -> base::Result<void> {
    // The cheap tests come first: most indexes stop at the modulo, and the context is asked for
    // its error only after the signal has closed.
    if (index % 64 != 0 || !done || !done->IsClosed()) return base::Ok();
    return ScoringCancellationError(ctx, index);
  };
  int64_t count = TRY(crossings_detail::Sweep(segments, check));
  // Catches a cancellation that came after the last poll, so its count is not returned as a
  // success.
  if (base::Error err = ctx.Err()) return base::Errorf("EdgeLength: %w", err);
  return count;
}

int64_t CountSegmentCrossings(std::span<const CrossingSegment> segments) {
  // NoCheck returns no error, so the result holds a value and can be dereferenced directly.
  return *crossings_detail::Sweep(segments, crossings_detail::NoCheck{});
}

int64_t CountSegmentCrossingsAllPairs(std::span<const CrossingSegment> segments) {
  int64_t count = 0;
  // Adding 1 to i avoids size() - 1, which would wrap around for an empty span.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    crossings_detail::Extent a = crossings_detail::ExtentOf(segments[i]);
    if (!a.valid) continue;
    for (size_t j = i + 1; j < segments.size(); ++j) {
      crossings_detail::Extent b = crossings_detail::ExtentOf(segments[j]);
      if (!b.valid) continue;
      if (b.max_x < a.min_x || a.max_x < b.min_x) continue;
      if (b.max_y < a.min_y || a.max_y < b.min_y) continue;
      if (crossings_detail::Counts(segments[i], segments[j])) ++count;
    }
  }
  return count;
}

}  // namespace vela::layoutgraph
