#pragma once
// The shapes through which layout engines and edge routers plug into the
// nested layout dispatcher, and the record that names the layout a
// container needs.
//
//   velalayouts::LayoutFunc layout = [](const base::Context& ctx, velagraph::Graph& g) {
//     ... set every object's box and every edge's route ...
//     return base::Error();
//   };
#include <functional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "vela/velagraph/graph.h"

namespace vela::velalayouts {

// Lays out one graph: sets every object's box and every edge's route. It
// may read the graph's is_partial_layout and may replace Object records by
// new ones with the same absolute ids, so callers find objects again by id.
using LayoutFunc = std::function<base::Error(const base::Context& ctx, velagraph::Graph& g)>;
// Routes the listed edges of a laid-out graph; they are in its edges and
// their ends have their final boxes.
using RouterFunc = std::function<base::Error(const base::Context& ctx, velagraph::Graph& g,
                                             const std::vector<velagraph::Edge*>& edges)>;

// "sequence-diagram", "grid-diagram" or empty.
using DiagramType = std::string;
inline constexpr const char* kSequenceDiagram = "sequence-diagram";
inline constexpr const char* kGridDiagram = "grid-diagram";

// The nested layout a container (or a whole graph) needs. The default info
// (not constant-near, no diagram type) is laid out with its parent graph.
struct GraphInfo {
  bool is_constant_near = false;
  DiagramType diagram_type;

  bool IsDefault() const { return !is_constant_near && diagram_type.empty(); }
  // "{IsConstantNear:false DiagramType:grid-diagram}", for debug records.
  std::string String() const;
  friend bool operator==(const GraphInfo&, const GraphInfo&) = default;
};

}  // namespace vela::velalayouts
