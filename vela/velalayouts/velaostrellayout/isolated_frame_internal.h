#pragma once
// Isolated frame decoration clearance: in a board of exactly one frame
// holding one rectangle and nothing else, the rectangle moves by whole
// units to clear the frame's caption or icon by kIsolatedFrameGap while
// staying kIsolatedFrameMargin inside the frame, or is re-centred when its
// own caption sticks out of an elliptical frame. Only the inner node's
// position changes.
//
//   ClearIsolatedFrameDecoration(board, *best.graph);
#include "vela/lib/geo/box.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::velaostrellayout {

inline constexpr double kIsolatedFrameGap = 5;
inline constexpr double kIsolatedFrameMargin = 20;

// The content box shifted by the offset and grown by the margin fits in the
// frame's box, or in the ellipse inscribed in it.
bool FrameContains(const geo::Box& frame, const geo::Point& content, bool elliptical,
                   double content_width, double content_height, double offset_x, double offset_y,
                   double margin);

void ClearIsolatedFrameDecoration(const velagraph::Graph& board, layoutgraph::Graph& graph);

}  // namespace vela::velaostrellayout
