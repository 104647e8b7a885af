#pragma once
// Crossings of straight segments: the cost model counts how many pairs of
// table-column links or edge pieces cross, stopping early when the scoring
// context is cancelled.
//
//   std::vector<layoutgraph::CrossingSegment> pieces = ...;
//   int64_t crossings = TRY(layoutgraph::CountSegmentCrossingsContext(ctx, pieces));
//
// A sweep over x extents finds the same pairs as testing all of them, in
// far fewer tests for diagram-like input. Pure functions of their input.
#include <cstdint>
#include <functional>
#include <span>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/lib/geo/point.h"

namespace vela::layoutgraph {

struct CrossingSegment {
  geo::Point start;
  geo::Point end;
};

// Whether segment a-b and segment c-d cross: both parameters in [0, 1]
// (touching counts); parallel and collinear segments do not; NaN does not.
bool SegmentsCross(const geo::Point& a, const geo::Point& b, const geo::Point& c,
                   const geo::Point& d);

// Called with each row's index and, inside a row, with the pair's position
// in it; an error ends the count.
using CrossingCheck = std::function<base::Result<void>(uint64_t index)>;

// The pairs that cross, skipping pairs whose extents do not meet and pairs
// that share their start or their end point. A segment with a NaN
// coordinate meets nothing.
base::Result<int64_t> CountSegmentCrossingsWithCheck(std::span<const CrossingSegment> segments,
                                                     const CrossingCheck* check);
// The count, testing the context before, every 64 pairs and after:
// "EdgeLength: <context error>".
base::Result<int64_t> CountSegmentCrossingsContext(const base::Context& ctx,
                                                   std::span<const CrossingSegment> segments);
int64_t CountSegmentCrossings(std::span<const CrossingSegment> segments);
// The same count by testing every pair in index order: the reference.
int64_t CountSegmentCrossingsAllPairs(std::span<const CrossingSegment> segments);

// The context's error as "EdgeLength: %w" at indexes that are multiples of 64.
base::Result<void> ScoringCancellationError(const base::Context& ctx, uint64_t index);

}  // namespace vela::layoutgraph
