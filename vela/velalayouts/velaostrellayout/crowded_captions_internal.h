#pragma once
// Crowded caption clearance: in a small board without connections, an
// outside caption drawn over a neighbour's pinned icon, or over the caption
// of a neighbour in the same sequence, moves to the first other outside
// position around its own node that is clear of every body, caption and
// icon, stays within the board's current bounds and nearer its own node
// than any other. Only label positions change.
//
//   ClearCrowdedCaptions(board, *best.graph);
#include <vector>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/decoration_boxes_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::velaostrellayout {

inline constexpr size_t kCrowdedCaptionMaxNodes = 16;
// Clearance added around a candidate caption.
inline constexpr double kCaptionClearance = 5;

// a's caption is drawn over b's pinned icon or over the caption of b in
// a's sequence.
bool ObscuredBy(const NodeDecorationBoxes& a, const NodeDecorationBoxes& b);
// The candidate caption of `own`, grown by kCaptionClearance, is clear of
// every other box, inside its container and nearer its own body.
bool ClearCaptionPosition(const NodeDecorationBoxes& own, const geo::Box& candidate,
                          const std::vector<NodeDecorationBoxes>& all);

void ClearCrowdedCaptions(const velagraph::Graph& board, layoutgraph::Graph& graph);

}  // namespace vela::velaostrellayout
