#pragma once
// The write-back: a finished engine graph turned into a patch of the board
// graph (new boxes, label, icon and font-size fields, routes, destinations
// and the edge list), built and checked in full without changing a value of
// the board graph, then applied in one pass that cannot fail. A failure while
// building therefore leaves the board graph's values exactly as they were.
//
//   VelaPatch patch = TRY(BuildLayoutPatch(&ctx, &board, &engine, t, sequence_edges));
//   TRY(CommitLayoutPatch(&ctx, std::move(patch)));
//
// Building reads both graphs and allocates everything the patch holds, and
// makes what applying would otherwise allocate in the board: an object's or
// an edge's own attributes where it shares them with copies in other boards
// and a write changes them, and an object's block of rare fields where a
// font-size mark goes. `Apply` only moves values into place, or writes them
// into points and routes of the board that have room and that nothing else
// holds; positions are kept as codes. A thread's patches reuse one store,
// emptied in between: a failed build leaves nothing for the next one.
#include <tsl/ordered_map.h>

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

// The object's font-size style after the layout, when it changes.
struct FontSizeWrite {
  // Installed when set: moved into the object's scalar, or moved in whole
  // where the object has none.
  velagraph::OptionalScalar replacement;
  std::string value;           // the size in decimal
  std::string recorded_value;  // value kept as the layout's own, made up front
};

// A point of the board that nothing else holds (its shared pointer's one
// owner is the board's slot) is rewritten in place: no one can see the
// difference from a new one. Every other slot gets a new point.
struct VelaPointWrite {
  geo::PointRef fresh;  // the new point; null to rewrite the slot's own
  double x = 0;
  double y = 0;
};

// One object's new fields.
struct VelaObjectWrite {
  velagraph::Object* object = nullptr;
  geo::Box* box = nullptr;  // the object's own box, changed in place (the object keeps it)
  VelaPointWrite top_left;
  double width = 0;
  double height = 0;
  label::Position label_position = label::kUnset;
  label::Position icon_position = label::kUnset;
  velagraph::LabelDimensions label_dimensions;
  int32_t font = -1;  // index into `fonts`, or -1 for no font-size change
  bool label = false;
  bool icon = false;
};

// One edge's new fields. The route is points [points_begin, points_end) of
// the patch, written over the edge's route where it has room for them, else
// the route at index `route` (new points only).
struct VelaEdgeWrite {
  velagraph::Edge* edge = nullptr;
  label::Position label_position = label::kUnset;
  double label_percentage = 0;
  velagraph::LabelDimensions label_dimensions;
  size_t points_begin = 0;
  size_t points_end = 0;
  int32_t route = -1;  // index into `routes`, or -1
  bool label = false;
  bool with_label_dimensions = false;
  bool curve = false;
};

struct VelaEdgeDestinationPatch {
  velagraph::Edge* edge = nullptr;
  velagraph::Object* destination = nullptr;
};

// Engine record positions by ID, entries in one vector.
using VelaIdPositions =
    tsl::ordered_map<int64_t, size_t, std::hash<int64_t>, std::equal_to<int64_t>,
                     std::allocator<std::pair<int64_t, size_t>>,
                     std::vector<std::pair<int64_t, size_t>>>;

// Everything a patch holds, in flat lists in the board's object and edge
// order, so that applying is one sweep over each. A finished patch leaves
// its emptied lists (their capacity kept) to its thread's next patch: a
// write-back makes no large allocation once one of its size has run.
struct VelaPatchStore {
  std::vector<VelaObjectWrite> objects;  // in the graph's object order
  std::vector<VelaEdgeWrite> edges;      // in the graph's edge order
  std::vector<VelaPointWrite> points;    // the new routes, one after another
  std::vector<geo::Route> routes;        // for edges whose route has too little room
  std::vector<FontSizeWrite> fonts;
  std::vector<VelaEdgeDestinationPatch> destinations;
  std::vector<velagraph::Edge*> edge_list;
  // Scratch of the build: the engine's nodes and edges by ID.
  VelaIdPositions node_positions;
  VelaIdPositions edge_positions;

  // Empties every list, keeping its capacity.
  void Clear() noexcept;
  void Swap(VelaPatchStore& other) noexcept;
  size_t CapacityBytes() const;
};

// A patch kept by the calling thread above this size is released instead.
inline constexpr size_t kMaxKeptPatchBytes = size_t{8} << 20;

struct VelaPatch : VelaPatchStore {
  velagraph::Graph* graph = nullptr;
  bool replace_edges = false;  // `edge_list` becomes the graph's edge list

  // Takes over the store the thread's last patch left.
  VelaPatch();
  VelaPatch(VelaPatch&& other) noexcept;
  VelaPatch& operator=(VelaPatch&& other) noexcept;
  VelaPatch(const VelaPatch&) = delete;
  VelaPatch& operator=(const VelaPatch&) = delete;
  // Leaves the emptied store to the thread's next patch.
  ~VelaPatch();

  // Changes the board graph; only moves what building made, and writes
  // routes into room the board's fields have, so it cannot fail.
  // Consumes the patch.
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
// Apply when the context is still live.
base::Result<void> CommitLayoutPatch(const base::Context* ctx, VelaPatch patch);
base::Result<void> CommitRoutePatch(const base::Context* ctx, VelaPatch patch);
// "ostrel <operation> stopped: <context error>" once the context has
// ended, else `err` unchanged.
base::Error PreferContextError(const base::Context* ctx, std::string_view operation,
                               base::Error err);

}  // namespace vela::velaostrellayout
