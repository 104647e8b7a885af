#pragma once
// Pinned frame neighbour clearance: a pinned frame of fixed height holding
// two shapes joined by one straight left-to-right connection, overlapping a
// pinned shape beside it, has its pair restacked one above the other on
// one vertical line with the same connection length between them, and is
// narrowed to end at least kFrameNeighborGap before the neighbour (and its
// caption). Nothing changes unless every condition holds.
//
//   ClearPinnedFrameNeighbor(board, *best.graph);
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::velaostrellayout {

// Gap to the neighbour, and the least margin below the stack.
inline constexpr double kFrameNeighborGap = 20;
// Room a shape keeps around its centred label.
inline constexpr double kFrameShapeLabelRoom = 10;
// Room beside the frame's own label.
inline constexpr double kFrameLabelRoom = 40;
// Gap below the frame's caption.
inline constexpr double kFrameCaptionGap = 5;

// Changes the frame's width, the pair's positions and the route, or
// nothing.
void ClearPinnedFrameNeighbor(const velagraph::Graph& board, layoutgraph::Graph& graph);

}  // namespace vela::velaostrellayout
