#pragma once
// Packed tree tile clearance: a small tree whose edges carry arrowhead
// labels, and one loose square (the tile) packed beside it. When an
// arrowhead label lands on the tile, the tile moves by the shortest
// whole-unit shift that clears every tree shape, caption, label and route,
// stays within the diagram's bounds and keeps each alignment it has with
// the tree's shapes. Only the tile's position changes.
//
//   if (SupportsTreeCaptionComparison(board)) {
//     TRY(seams.refinement.refine_crowded_tree_face(ctx, graph));
//     ClearPackedTreeTile(board, graph);
//   }
#include <vector>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::velaostrellayout {

// Trees this small only.
inline constexpr size_t kPackedTreeMaxNodes = 16;
inline constexpr size_t kPackedTreeMinEdges = 2;
inline constexpr size_t kPackedTreeMaxEdges = 16;
// Routes and labels the comparison reads.
inline constexpr size_t kPackedTreeMaxRoutePoints = 128;
inline constexpr size_t kPackedTreeMaxSegments = 128;
inline constexpr size_t kPackedTreeMaxLabelBytes = 1024;
// How far the tile keeps from each kind of obstacle.
inline constexpr double kTileBodyClearance = 20;
inline constexpr double kTileCaptionClearance = 5;
inline constexpr double kTileLabelClearance = 5;
inline constexpr double kTileRouteClearance = 20;

// A whole-number rectangle; overlap means the interiors meet.
struct TileRect {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;

  bool Overlaps(const TileRect& other) const {
    return min_x < other.max_x && other.min_x < max_x && min_y < other.max_y && other.min_y < max_y;
  }
  TileRect Grown(double by) const { return {min_x - by, min_y - by, max_x + by, max_y + by}; }
  TileRect Shifted(double dx, double dy) const {
    return {min_x + dx, min_y + dy, max_x + dx, max_y + dy};
  }
};

// The label boxes of the routes as the renderer draws them.
struct TreeCaptionBoxes {
  std::vector<TileRect> arrowhead_labels;
  std::vector<TileRect> edge_labels;
  bool ok = false;
};

// Plain objects and edges whose arrowhead labels are plain, under a theme
// without the outer double border or the C4 rule.
bool SupportsTreeCaptionComparison(const velagraph::Graph& board);
TreeCaptionBoxes PackedTreeCaptionBoxes(const layoutgraph::Graph& graph);
// 2 when the spans share their centre, 1 when one end, else 0.
int SpanAlignment(double a, double b, double c, double d);
// True when the tile moved.
bool ClearPackedTreeTile(const velagraph::Graph& board, layoutgraph::Graph& graph);

}  // namespace vela::velaostrellayout
