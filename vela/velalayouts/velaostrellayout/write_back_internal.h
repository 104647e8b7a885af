#pragma once
// The write-back: a finished engine graph turned into a patch of the board
// graph (new boxes, label, icon and font-size fields, routes, destinations
// and the edge list), built and checked in full without touching the board
// graph, then applied in one pass that cannot fail. A failure while building
// therefore leaves the board graph exactly as it was.
//
//   VelaPatch patch = TRY(BuildLayoutPatch(&ctx, &board, &engine, t, sequence_edges));
//   TRY(CommitLayoutPatch(&ctx, std::move(patch)));
//
// Building reads both graphs and allocates everything the patch holds;
// `Apply` only moves values into place.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/geo/route.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"

namespace vela::velaostrellayout {

// Sequence-defining input edges the layout absorbed: gone from the result
// and dropped from the board's edge list.
using SequenceEdgeSet = engine::EdgeIDSet;

struct VelaObjectLabelPatch {
  std::string position;  // a label position name; empty for none
  velagraph::LabelDimensions dimensions;
};

// The object's font-size style after the layout.
struct FontSizePatch {
  const velagraph::Scalar* existing = nullptr;   // the current scalar, or none
  std::optional<velagraph::Scalar> replacement;  // installed when set
  std::string value;                             // the size in decimal
  std::string recorded_value;                    // value kept as the layout's own, made up front
  bool unchanged = false;  // the scalar already holds `value` as the layout's: nothing to write
};

struct VelaObjectPatch {
  velagraph::Object* object = nullptr;
  geo::Box* box = nullptr;  // the object's own box, changed in place (the object keeps it)
  geo::PointRef top_left;
  double width = 0;
  double height = 0;
  std::optional<VelaObjectLabelPatch> label;
  std::optional<std::string> icon;  // an icon position name
  std::optional<FontSizePatch> font;
};

struct VelaEdgeLabelPatch {
  std::string position;
  double percentage = 0;
  std::optional<velagraph::LabelDimensions> dimensions;
};

struct VelaEdgePatch {
  velagraph::Edge* edge = nullptr;
  std::optional<VelaEdgeLabelPatch> label;
  geo::Route route;
  bool curve = false;
};

struct VelaEdgeDestinationPatch {
  velagraph::Edge* edge = nullptr;
  velagraph::Object* destination = nullptr;
};

struct VelaPatch {
  velagraph::Graph* graph = nullptr;
  std::vector<VelaObjectPatch> objects;  // in the graph's object order
  std::vector<VelaEdgePatch> edges;      // in the graph's edge order
  std::vector<VelaEdgeDestinationPatch> destinations;
  bool replace_edges = false;
  std::vector<velagraph::Edge*> edge_list;

  // Changes the board graph; only moves what building made, so it cannot
  // fail. Consumes the patch.
  void Apply() noexcept;
};

// The layout's write-back of the chosen result.
base::Result<void> ApplySeedResult(const base::Context* ctx, velagraph::Graph* graph,
                                   const SeedResult& result);
base::Result<VelaPatch> BuildLayoutPatch(const base::Context* ctx, velagraph::Graph* graph,
                                         const layoutgraph::Graph* engine,
                                         const Translation& bindings,
                                         const SequenceEdgeSet& sequence_edges);
// The route-only write-back: only the routed edges get patches.
base::Result<VelaPatch> BuildRoutePatch(const base::Context* ctx, velagraph::Graph* graph,
                                        const Translation& bindings,
                                        std::span<layoutgraph::Edge* const> routed);
base::Result<VelaObjectPatch> BuildObjectPatch(const base::Context* ctx, velagraph::Object* object,
                                               const layoutgraph::Node* node);
base::Result<VelaEdgePatch> BuildEdgePatch(const base::Context* ctx, velagraph::Edge* edge,
                                           const layoutgraph::Edge* engine_edge,
                                           bool with_label_dimensions);
// Apply when the context is still live.
base::Result<void> CommitLayoutPatch(const base::Context* ctx, VelaPatch patch);
base::Result<void> CommitRoutePatch(const base::Context* ctx, VelaPatch patch);
// "ostrel <operation> stopped: <context error>" once the context has
// ended, else `err` unchanged.
base::Error PreferContextError(const base::Context* ctx, std::string_view operation,
                               base::Error err);

}  // namespace vela::velaostrellayout
