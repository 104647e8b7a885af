#pragma once
// The surgery of the nested layout dispatcher: containers that need a
// layout of their own are cut out of a board into nested graphs (one at a
// time or all in one pass), put back, moved to their container's final
// place, and containers are sized to their laid-out contents.
//
//   auto out = velalayouts::ExtractSubgraph(container, /*include_self=*/false);
//   ... lay out *out.nested ...
//   velalayouts::InjectNested(container, out.nested, /*copy_attributes=*/true);
//   velalayouts::PositionNested(container, out.nested);
//
// Cross edges (one end inside, one outside) belong to no graph until the
// caller puts them back; their ends are remembered by absolute id, taken
// before the move, so they name the objects again once the parts are back.
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/any/any.h"
#include "base/errors/result.h"
#include "vela/lib/geo/spacing.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/funcs.h"

namespace vela::velalayouts {

// The ends of a cross edge, by absolute id at extraction time.
struct EdgeIDs {
  std::string src_id;
  std::string dst_id;
};

struct Extracted {
  velagraph::Graph* nested = nullptr;
  std::vector<velagraph::Edge*> cross_edges;
  std::vector<EdgeIDs> cross_edge_ids;  // parallel to cross_edges
};

// Moves the container's contents (with `include_self`, the container and
// its contents) into a new partial-layout graph; edges inside go with them.
Extracted ExtractSubgraph(velagraph::Object* container, bool include_self);
// Puts a nested graph's root children back under the container and its
// objects and edges back into the board; with `copy_attributes` the
// container takes the nested root's attributes and positions.
void InjectNested(velagraph::Object* container, velagraph::Graph* nested, bool copy_attributes);
// Moves a re-injected graph to its container's final place (for a grid
// cell whose size changed, by the shift between the inner boxes).
void PositionNested(velagraph::Object* container, velagraph::Graph* nested);
// Sizes the container to the nested graph's root box, or else to its
// objects' extent, with `spacing` around; its top-left is kept.
base::Error FitToGraph(velagraph::Object* container, const velagraph::Graph& nested,
                       const geo::Spacing& spacing);

// The extent of the graph's objects: (0, 0) twice without objects. An
// object without a top-left is an error naming it: every object is placed
// when a layout returns.
base::Result<std::pair<geo::Point, geo::Point>> BoundingBox(const velagraph::Graph& g);

// The first object placed at an infinite or NaN coordinate, as an error.
base::Error ValidateObjectPositions(const std::vector<velagraph::Object*>& objects);

// A copy of layout-engine data whose nested maps and lists are new.
std::map<std::string, base::Any> CloneGraphData(const std::map<std::string, base::Any>& data);
base::Any CloneGraphDataValue(const base::Any& value);

namespace internal {

// One container to cut out in a batch.
struct ExtractionSpec {
  velagraph::Object* container = nullptr;
  bool include_self = false;  // constant-near objects go out with themselves
  GraphInfo info;
};

// One container's part of a batch.
struct Extraction {
  Extracted out;
  GraphInfo info;
  int index = 0;                              // its ExtractionSpec's place in specs
  velagraph::Object* restore_into = nullptr;  // where a rollback puts it back
};

// Every container collected from a board, cut out in one pass.
struct ExtractionBatch {
  velagraph::Graph* g = nullptr;
  std::vector<ExtractionSpec> specs;
  std::unordered_map<const velagraph::Object*, Extraction> extractions;
  std::vector<std::function<void()>> restore_parent_order;

  const Extraction* Find(const velagraph::Object* container) const;
  // Puts back the extractions after `index` (their contents and cross
  // edges) and the included containers' places among their siblings.
  void RollbackAfter(int index);
};

// The containers of a board that need a nested layout, outermost only.
std::vector<ExtractionSpec> CollectNestedExtractions(velagraph::Graph& g);
// Cuts all of them out with one walk of the board's objects and edges; the
// result is that of ExtractSubgraph for each in spec order.
ExtractionBatch ExtractSubgraphs(velagraph::Graph& g, std::vector<ExtractionSpec> specs);

}  // namespace internal

}  // namespace vela::velalayouts
