#pragma once
// The grid motion plan: the object tree of a grid board, how every shape
// travels between two steps, and the parts of the plan that connections,
// bands, folds and hand-offs add. The plan keeps pointers into both boards'
// shape lists; the boards stay unchanged until every frame is sampled.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text/text_hash.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velagraph/graph.h"
#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {

// Hash maps keyed by text that are looked up with string views.
using base::TextMap;

// ---- Object tree of a board ----

struct GridNode {
  const v2irizoz::Shape* shape = nullptr;  // in the board's own list
  GridNode* parent = nullptr;              // null under the root
  std::vector<GridNode*> children;         // in the graph's child order
  bool in_grid = false;                    // a grid or inside one, at any depth
  bool grid_cell = false;                  // a direct cell of a grid
  bool is_grid = false;
  bool contains_grid = false;
};

// Shape ID -> node; node addresses are stable.
using GridNodeMap = std::map<std::string, GridNode, std::less<>>;

// The board's tree, or none when the board has no grid.
std::optional<GridNodeMap> GridNodes(const v2irizoz::Diagram& board, const velagraph::Graph* graph);
// One flag-less node per shape.
GridNodeMap GridShapeNodes(const v2irizoz::Diagram& board);
const GridNode* FindGridNode(const GridNodeMap& map, std::string_view id);

// ---- Items ----

struct GridMotionItem {
  const v2irizoz::Shape* from = nullptr;   // null for a new shape
  const v2irizoz::Shape* to = nullptr;     // null for a vanishing one
  const v2irizoz::Shape* pivot = nullptr;  // root of the subtree that pops with it
  const GridMotionItem* parent = nullptr;  // the pivot's parent's item

  std::pair<int64_t, int64_t> Position(double p) const;
};

// ---- Bands ----

using GridBandMap = std::map<std::string, int, std::less<>>;  // shape ID -> 1 or 2

std::optional<GridBandMap> PlanGridBands(const GridNodeMap& previous, const GridNodeMap& next);
bool HasGridBand(const std::vector<const GridNode*>& smaller,
                 const std::vector<const GridNode*>& larger, const GridNodeMap& smaller_map);
struct GridBandSlot {
  int64_t row = 0;
  int64_t col = 0;
  friend bool operator==(const GridBandSlot&, const GridBandSlot&) = default;
};
struct GridBandMatrix {
  int64_t rows = 0;
  int64_t cols = 0;
  std::map<std::string, GridBandSlot, std::less<>> slots;
};
std::optional<GridBandMatrix> GridBandLayout(const std::vector<const GridNode*>& cells);
// (cell ID -> band index, band count), or none for an irregular grid.
std::optional<std::pair<std::map<std::string, int64_t, std::less<>>, int64_t>> GridBandAxis(
    const std::vector<const GridNode*>& cells, bool vertical);
struct GridBandSample {
  double progress = 0;
  double scale = 0;
  double opacity = 0;
};
GridBandSample SampleGridBand(int kind, int64_t t, int64_t duration);

// ---- Folds ----

struct GridFold {
  const v2irizoz::Shape* closed = nullptr;
  const v2irizoz::Shape* open = nullptr;
  bool opening = false;

  double Progress(double v) const { return opening ? v : 1 - v; }
  void Caption(v2irizoz::Shape& frame_shape, double l) const;
};

struct GridFoldDetail {
  const GridFold* fold = nullptr;
  const v2irizoz::Shape* endpoint = nullptr;
  double reveal_start = 0;

  // The reveal opacity; places and clips the frame shape.
  double Sample(double a, double l, v2irizoz::Shape& frame_shape) const;
};

// ---- Hand-offs ----

struct GridHandoff {
  const v2irizoz::Shape* from = nullptr;
  const v2irizoz::Shape* to = nullptr;
  std::string text_ids[3];  // still prefix, outgoing text, incoming text
  int64_t prefix = 0;

  void Sample(std::vector<v2irizoz::Shape>& out, double p) const;
};

struct GridHandoffs {
  std::vector<GridHandoff> pairs;                    // by the ID of `to`
  std::map<std::string, size_t, std::less<>> by_id;  // both IDs of a pair -> index

  std::vector<v2irizoz::Shape> Apply(std::vector<v2irizoz::Shape> shapes, int64_t t,
                                     int64_t duration) const;
  std::vector<v2irizoz::Connection> BindEdges(const std::vector<v2irizoz::Connection>& connections,
                                              int64_t t, int64_t duration) const;
};

std::shared_ptr<const GridHandoffs> DetectGridHandoffs(const GridNodeMap& previous,
                                                       const GridNodeMap& next);
bool HandoffCompatible(const v2irizoz::Shape& from, const v2irizoz::Shape& to);
int64_t HandoffPrefix(const v2irizoz::Shape& from, const v2irizoz::Shape& to);
v2irizoz::Shape HandoffText(const v2irizoz::Shape& s, const std::string& id, int64_t start,
                            int64_t end, double offset, double opacity);

// ---- Connections ----

struct GridEdgeLayout {
  const v2irizoz::Connection* edge = nullptr;
  const v2irizoz::Shape* src = nullptr;
  const v2irizoz::Shape* dst = nullptr;
  bool straight = false;
  double src_row = -1;
  double dst_row = -1;

  bool HasStraightPorts() const;
  bool SwitchesRowFace(const GridEdgeLayout& other) const;
  struct GapMapping {
    double g0 = 0, g1 = 0, h0 = 0, h1 = 0, lw = 0, lw_now = 0, rw = 0, rw_now = 0;
    double Map(double x) const;
  };
  // (mapping or none, ok).
  std::pair<std::optional<GapMapping>, bool> RowGapTransform(const v2irizoz::Shape& src_now,
                                                             const v2irizoz::Shape& dst_now) const;
  struct Shifts {
    double sx = 0, sy = 0, ex = 0, ey = 0;
  };
  Shifts PortShifts(const v2irizoz::Shape& src_now, const v2irizoz::Shape& dst_now) const;
  geo::Point PointAt(size_t i, bool paired, double f) const;
};

// A route with at least 2 points, none missing, and 3k + 1 of them when
// curved.
bool UsableGridRoute(const v2irizoz::Connection& c);
std::optional<std::pair<geo::Point, geo::Point>> StraightGridPorts(const v2irizoz::Shape& s,
                                                                   const v2irizoz::Shape& t,
                                                                   double rs, double rt);
std::optional<std::vector<geo::Point>> GridRowCrossingRoute(const v2irizoz::Shape& s,
                                                            const v2irizoz::Shape& t, double rs,
                                                            double rt);
geo::Point GridEdgeBorder(const v2irizoz::Shape& s, double dx, double dy);

// Shapes by ID; later entries win.
using GridShapeIndex = std::unordered_map<std::string_view, const v2irizoz::Shape*>;
// Shape ID -> opacity of this frame.
using GridOpacityMap = std::unordered_map<std::string_view, double>;

struct GridEdgePair {
  GridEdgeLayout before;
  GridEdgeLayout after;
  std::string dst_anchor;

  bool Sample(v2irizoz::Connection& c, const GridShapeIndex& shapes, double progress) const;
  bool Route(v2irizoz::Connection& c, const v2irizoz::Shape& src_now,
             const v2irizoz::Shape& dst_now, double x) const;
};

bool GridEdgeRevealed(v2irizoz::Connection& c, const v2irizoz::MotionClip* src_clip,
                      const v2irizoz::MotionClip* dst_clip);

struct GridMotionEdges {
  TextMap<GridEdgePair> pairs;  // by connection ID
  std::vector<const GridEdgePair*> removed;

  v2irizoz::SharedList<v2irizoz::Connection> Sample(
      const v2irizoz::SharedList<v2irizoz::Connection>& connections, const GridShapeIndex& shapes,
      const GridOpacityMap* opacity, double l, double enter_opacity, double exit_opacity) const;
};

std::unique_ptr<GridMotionEdges> NewGridMotionEdges(
    const v2irizoz::Diagram& previous, const v2irizoz::Diagram& next,
    const velagraph::Graph* previous_graph, const velagraph::Graph* graph,
    const std::set<std::string, std::less<>>& moving);

// ---- The whole plan ----

struct GridMotionDetail {
  TextMap<GridMotionItem> items;
  std::vector<v2irizoz::Shape> removed;  // copies, in the previous board's order
  std::optional<std::map<std::string, int64_t, std::less<>>> paint_order;
  std::unique_ptr<GridMotionEdges> edges;
  std::map<std::string, GridFold, std::less<>> folds;
  std::map<std::string, GridFoldDetail, std::less<>> details;
  double fold_start = 0;
  double fold_end = 1;
  std::shared_ptr<const GridHandoffs> handoffs;
};

// Fills folds, details and the fold window.
void PlanGridFolds(GridMotionDetail& detail, const GridNodeMap& previous, const GridNodeMap& next);

// A scaled integer: 0 stays 0, anything else at least 1.
int64_t GridScaledInt(int64_t v, double scale);
v2irizoz::Shape ScaleMotionShape(double x, double y, double scale, double opacity,
                                 v2irizoz::Shape s);
void ScaleMotionShapeInPlace(double x, double y, double scale, double opacity, v2irizoz::Shape& s);
// Rounded to the nearest integer, halves away from zero.
int64_t GridNearest(double v);

}  // namespace vela::velalib::internal
