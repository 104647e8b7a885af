#pragma once
// The checks a compiled board graph passes before the engine builds
// anything from it: the object walk (whose visit list translation
// consumes), the tree-against-lists structure check, the object, style and
// edge checks with their named limits, the coordinate and dimension checks
// that result validation shares, the lifeline-edge test and the near-key
// lookup.
//
//   ObjectWalk walk = TRY(CollectD2ObjectVisits(&ctx, graph.root));
//   TRY(ValidateD2GraphStructure(graph, walk.visits, walk.visited));
//   TRY(ValidateD2Objects(&ctx, walk.visits, /*keep_geometry=*/false));
//   TRY(ValidateD2Edges(&ctx, graph.edges, walk.visited));
//
// Every check only reads the board graph and returns its first failure;
// nothing is repaired. A context error is returned unchanged.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velagraph/graph.h"

namespace vela::velaostrellayout {

// Limits of the board graph the engine accepts; input past any of them is
// refused, never cut.
inline constexpr int64_t kMaxVelaNestingDepth = 256;  // the root is at depth 0
inline constexpr int64_t kMaxVelaObjects = 10000;     // below the root
inline constexpr int64_t kMaxVelaSQLColumns = 10000;  // all tables together
inline constexpr int64_t kMaxVelaEdges = 50000;
inline constexpr int64_t kMaxVelaRoutePoints = 1000000;  // all routes together
inline constexpr int64_t kMaxVelaNearKeyParts = 256;
inline constexpr int64_t kMaxVelaCoordinate = 1000000000;  // corners, routes, top and left
inline constexpr int64_t kMaxVelaSize = 1000000000;        // boxes, widths, fonts, labels
// The context is polled every this many route points or identities.
inline constexpr int64_t kPollStride = 256;

// The context's error once it has ended; none for a live or absent one.
inline base::Result<void> CheckContext(const base::Context* ctx) {
  if (ctx == nullptr) return base::Ok();
  if (base::Error err = ctx->Err()) return err;
  return base::Ok();
}

// One object reached by the walk: its parent in the walk (null for the root)
// and its depth.
struct VelaObjectVisit {
  velagraph::Object* object = nullptr;
  velagraph::Object* parent = nullptr;
  int64_t depth = 0;
};

struct ObjectWalk {
  std::vector<VelaObjectVisit> visits;  // depth-first pre-order, the root left out
  std::unordered_set<const velagraph::Object*> visited;
};

// The object tree below `root` over ChildrenArray.
base::Result<ObjectWalk> CollectD2ObjectVisits(const base::Context* ctx, velagraph::Object* root);
// The tree against the graph's Children maps and its Objects list.
base::Result<void> ValidateD2GraphStructure(
    const velagraph::Graph& graph, std::span<const VelaObjectVisit> visits,
    const std::unordered_set<const velagraph::Object*>& visited);
base::Result<void> ValidateD2Objects(const base::Context* ctx,
                                     std::span<const VelaObjectVisit> visits, bool keep_geometry);
base::Result<void> ValidateD2Style(std::string_view subject, const velagraph::Style& style);
// The value as a decimal integer in [lowest, highest].
base::Result<int64_t> ParseD2IntegerAttribute(std::string_view object_id,
                                              std::string_view attribute,
                                              const velagraph::Scalar& scalar, int64_t lowest,
                                              int64_t highest);
base::Result<void> ValidateD2TextDimensions(std::string_view name, int64_t width, int64_t height);
// Inline for the common case: result checks run them on every route point.
base::Error CoordinateOutOfRange(std::string_view name, double value);
base::Error DimensionOutOfRange(std::string_view name, double value);
inline bool ResultCoordinateOk(double value) {
  // NaN fails both comparisons.
  return value >= -static_cast<double>(kMaxVelaCoordinate) &&
         value <= static_cast<double>(kMaxVelaCoordinate);
}
inline base::Result<void> ValidateResultCoordinate(std::string_view name, double value) {
  if (ResultCoordinateOk(value)) return base::Ok();
  return CoordinateOutOfRange(name, value);
}
inline bool ResultDimensionOk(bool zero_allowed, double value) {
  return (value > 0 || (zero_allowed && value == 0)) && value <= static_cast<double>(kMaxVelaSize);
}
inline base::Result<void> ValidateResultDimension(std::string_view name, bool zero_allowed,
                                                  double value) {
  if (ResultDimensionOk(zero_allowed, value)) return base::Ok();
  return DimensionOutOfRange(name, value);
}
base::Result<void> ValidateD2Edges(const base::Context* ctx,
                                   std::span<velagraph::Edge* const> edges,
                                   const std::unordered_set<const velagraph::Object*>& visited);
base::Result<void> ValidateD2Arrowhead(int64_t edge_index, std::string_view side,
                                       const velagraph::Attributes& arrowhead);
base::Result<void> ValidateD2TableColumnIndex(int64_t edge_index, std::string_view side,
                                              const velagraph::Object* object,
                                              std::optional<int> column_index);

// An edge from a sequence-diagram actor to its own lifeline end, an object
// outside the object tree, with no arrows and no arrowhead records.
bool IsSupportedLifelineEdge(const velagraph::Edge* edge);

// The style booleans, as the graph compiler reads them ("1", "t", "TRUE",
// ...); none for any other text.
std::optional<bool> ParseD2Boolean(std::string_view text);

struct FoundObject {
  velagraph::Object* object = nullptr;
  bool found = false;
};
// The object that the key parts (object ID parts, a reserved keyword
// double-quoted) name below `root`, children looked up without case as the
// graph's own lookup does. Not found is no error.
base::Result<FoundObject> FindD2Object(const base::Context* ctx, velagraph::Object* root,
                                       std::span<const std::string> parts);

}  // namespace vela::velaostrellayout
