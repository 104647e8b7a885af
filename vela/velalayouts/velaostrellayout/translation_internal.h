#pragma once
// Translation of a board graph into a fresh engine graph: one node per
// object of the tree (the root left out), one edge per board edge, stable
// engine IDs from the 32-bit FNV-1a hash of each absolute ID (colliding
// ones numbered from 2^32 up), and the maps that lead back from the board's
// objects and edges to those IDs for the write-back.
//
//   layoutgraph::Graph engine;
//   Translation t = TRY(TranslateGraph(&ctx, &board, &engine, /*keep_geometry=*/false));
//   int64_t id = t.object_ids.at(board.objects[0]);
//
// Translation only reads the board graph. On error the engine graph is
// partly built and is to be dropped with the result.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/ordered.h"

namespace vela::velaostrellayout {

// Engine IDs of colliding identities (and of one whose hash is 0) are this
// plus their rank; every other ID is below it.
inline constexpr int64_t kCollisionIDBase = int64_t{1} << 32;

// What ties a board graph to its engine graph, node and edge IDs being
// stable across copies of the engine graph.
// The maps keep one allocation for their entries: a board's worth of
// lookups stays cheap.
struct Translation {
  layoutgraph::OrderedMap<const velagraph::Object*, int64_t> object_ids;
  layoutgraph::OrderedMap<const velagraph::Edge*, int64_t> edge_ids;
  // Lifeline edges only: the object their engine edge ends at (the source).
  layoutgraph::OrderedMap<const velagraph::Edge*, velagraph::Object*> edge_destinations;
};

// `dst` is an empty engine graph (no nodes or edges, the structure maps
// made, as a new Graph has them). With `keep_geometry` the objects' corners,
// the routes and the edge labels' places are carried over; every object
// then needs a top-left point.
base::Result<Translation> TranslateGraph(const base::Context* ctx, const velagraph::Graph* graph,
                                         layoutgraph::Graph* dst, bool keep_geometry);

// An object or edge and its identity text.
template <typename Entity>
struct VelaEntityIdentity {
  const Entity* entity = nullptr;
  std::string abs_id;
};
// IDs by entity; `kind` ("object" or "edge") names them in messages.
template <typename Entity>
base::Result<layoutgraph::OrderedMap<const Entity*, int64_t>> AllocateD2EntityIDs(
    const base::Context* ctx, std::string_view kind,
    std::span<const VelaEntityIdentity<Entity>> identities);
extern template base::Result<layoutgraph::OrderedMap<const velagraph::Object*, int64_t>>
AllocateD2EntityIDs(const base::Context*, std::string_view,
                    std::span<const VelaEntityIdentity<velagraph::Object>>);
extern template base::Result<layoutgraph::OrderedMap<const velagraph::Edge*, int64_t>>
AllocateD2EntityIDs(const base::Context*, std::string_view,
                    std::span<const VelaEntityIdentity<velagraph::Edge>>);

// 32-bit FNV-1a over the bytes.
uint32_t VelaFNV32(std::string_view text);
// The edge's identity: its AbsID, read as a loop on the actor for a
// lifeline edge.
std::string VelaOSTRELEdgeAbsID(const velagraph::Edge& edge);

// Lowest and highest alpha (0-255) a paint can show; (255, 255) for none.
std::pair<uint8_t, uint8_t> PaintAlphaRange(const velagraph::OptionalScalar& paint);
bool InvisibleOutline(const velagraph::Object& object);
bool HasFillPattern(const velagraph::Object& object, const velagraph::Graph& graph);
bool UnpaintedBody(const velagraph::Object& object, const velagraph::Graph& graph);
layoutgraph::EdgeStyle CloneStyle(const velagraph::Style& style);

struct TranslatedArrowhead {
  layoutgraph::Arrowhead name;
  layoutgraph::Label* label = nullptr;  // in the engine graph's arena
};
TranslatedArrowhead TranslateArrowhead(layoutgraph::Arena& arena, bool arrow,
                                       const velagraph::Attributes* arrowhead);

// The engine shape kind name of a board shape value; none for a value that
// names no known shape (the node keeps Square).
std::optional<std::string_view> EngineShapeName(std::string_view vela_shape);

}  // namespace vela::velaostrellayout
