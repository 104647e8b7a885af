#pragma once
// Step connector clearance: in a row of steps joined left to right by
// straight connectors, a caption or icon placed beside a step can sit on the
// connector to its neighbour. Each such connector slides up or down just
// past the decoration, as far as the step outlines allow, and its ends are
// traced onto both outlines again. Only connector routes change.
//
//   ClearStepConnectorDecorations(board, *best.graph);
#include <string_view>
#include <vector>

#include "vela/lib/geo/box.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::velaostrellayout {

// Rows of this many steps only.
inline constexpr size_t kStepRowMinNodes = 2;
inline constexpr size_t kStepRowMaxNodes = 16;
// Longer captions are never read for their middle line.
inline constexpr size_t kMaxCenterLineBytes = 1024;
// The stroke width the connectors' arrowheads are sized for, and the
// probe band's half height.
inline constexpr double kStepConnectorStroke = 2;
inline constexpr double kStepProbeHalfHeight = 1;

// What a connector must not cross: the painted part of a caption or icon
// beside a step, within its whole rendered box.
struct StepRouteDecoration {
  geo::Box visible;
  geo::Box bounds;
  // No step decoration was reported: `visible` is the whole caption.
  bool full_width = false;
};

// Plain objects and plain one-way connectors of stroke width exactly "2",
// under a theme without the outer double border or the C4 rule.
bool PlainStepConnections(const velagraph::Graph& board);
// An odd number of lines whose middle one holds a letter or digit; no CR or
// tab, at most kMaxCenterLineBytes.
bool CenterLineText(std::string_view text);
// Moves the connector clear of the decorations it crosses when a clear
// height between the steps exists; the nearest one to its old height wins.
// New points come from `arena`, the graph's.
void SlideClearOfStepDecoration(layoutgraph::Arena& arena, layoutgraph::Edge& edge,
                                const geo::Box& left, const geo::Box& right,
                                const std::vector<StepRouteDecoration>& decorations,
                                const std::vector<geo::Box>& decoration_boxes,
                                const std::vector<layoutgraph::Edge*>& connectors);

void ClearStepConnectorDecorations(const velagraph::Graph& board, layoutgraph::Graph& graph);

}  // namespace vela::velaostrellayout
