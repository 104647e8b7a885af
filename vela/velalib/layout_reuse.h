#pragma once
// Layout reuse between boards: a board whose layout input is byte for byte
// that of the board it follows takes that board's geometry instead of being
// laid out again.
//
//   velalib::LayoutSignature sig = TRY(velalib::NewLayoutInputSignature(g, "dagre"));
//   ... lay out g ...
//   auto geometry = velalib::CaptureLayoutGeometry(g, sig.bytes);
//   // later, for the next board n (measured, not laid out):
//   LayoutSignature next = TRY(velalib::NewLayoutInputSignature(n, "dagre"));
//   bool reused = next.usable && velalib::ApplyLayoutGeometry(geometry.get(), n, next.bytes);
//
// The signature holds what the layout reads: ids and nesting, measured
// label sizes, shapes, directions, sizes and positions the source gave,
// class and table records, arrows and routes. Label texts themselves,
// styles other than 3d and multiple, tooltips, links and classes are left
// out, so a relabel of the same measured size keeps the layout.
//
// Captured and applied geometry are deep copies: no two boards share a box,
// a point or a route, so changing one board never moves another.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/geo/route.h"
#include "vela/velagraph/graph.h"

namespace vela::velalib {

struct LayoutSignature {
  std::string bytes;
  bool usable = false;  // false for boards that are never reused
};

// Only the engines "dagre" and "elk" (exact bytes) qualify, and only boards
// without sequence diagrams, grids and constant-near objects: their special
// layouts are not captured.
bool SupportsLayoutReuse(const velagraph::Graph& g, std::string_view engine);

// Fails only when a class or table record cannot be written as JSON.
base::Result<LayoutSignature> NewLayoutInputSignature(const velagraph::Graph& g,
                                                      std::string_view engine);

struct ObjectGeometry {
  geo::BoxRef box;
  std::optional<std::string> label_position;
  std::optional<std::string> icon_position;
};

struct EdgeGeometry {
  geo::Route route;
  std::optional<std::string> label_position;
  std::optional<double> label_percentage;
  bool is_curve = false;
};

// The laid-out geometry of one board, tagged with its input signature.
class LayoutGeometry {
 public:
  const std::string& Signature() const { return signature_; }
  const ObjectGeometry& Root() const { return root_; }
  const std::map<std::string, ObjectGeometry>& Objects() const { return objects_; }
  const std::map<std::string, EdgeGeometry>& Edges() const { return edges_; }

 private:
  friend std::shared_ptr<const LayoutGeometry> CaptureLayoutGeometry(const velagraph::Graph& g,
                                                                     std::string signature);
  std::string signature_;
  ObjectGeometry root_;
  std::map<std::string, ObjectGeometry> objects_;  // by absolute id; a later one replaces
  std::map<std::string, EdgeGeometry> edges_;      // by the edge's absolute id
};

std::shared_ptr<const LayoutGeometry> CaptureLayoutGeometry(const velagraph::Graph& g,
                                                            std::string signature);

// All or nothing: false (and `g` unchanged) when `geometry` is null, its
// signature differs, the object or edge counts differ, or an object or
// edge has no entry; otherwise every object and edge gets copies of the
// recorded geometry.
bool ApplyLayoutGeometry(const LayoutGeometry* geometry, velagraph::Graph& g,
                         std::string_view signature);

// Deep copies of one object's or edge's geometry, and their application.
ObjectGeometry CaptureObjectGeometry(const velagraph::Object& o);
EdgeGeometry CaptureEdgeGeometry(const velagraph::Edge& e);
void ApplyObjectGeometry(velagraph::Object& o, const ObjectGeometry& geometry);
void ApplyEdgeGeometry(velagraph::Edge& e, const EdgeGeometry& geometry);

}  // namespace vela::velalib
