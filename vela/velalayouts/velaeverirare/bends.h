#pragma once
// Bend clean-up after an ELK layout, and the uniform grid that indexes
// boxes and route segments for it and for the self-loop labels.
//
//   internal::GridIndex grid;
//   grid.Reset({0, 0, 1000, 1000});     // 8 x 8 cells of 128
//   int32_t id = grid.Add({10, 10, 20, 20});
//   grid.Collect(found, {0, 0, 15, 15}); // found gets id
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaeverirare/options.h"

namespace vela::velagraph {
struct Graph;
struct Object;
struct Edge;
}  // namespace vela::velagraph

namespace vela::velaeverirare::internal {

struct ElkObject;
struct ElkEdgeState;

// Graphs with at most this many objects plus route segments are searched
// linearly; larger ones through the grids.
inline constexpr int kLinearIndexLimit = 256;
// A grid's cells start this wide and double until there are at most
// kMaxGridCells of them.
inline constexpr double kGridCellSize = 128;
inline constexpr int kMaxGridCells = 4096;

struct SpatialBounds {
  double min_x = 0;
  double min_y = 0;
  double max_x = 0;
  double max_y = 0;
  // All four finite and not inverted.
  bool Regular() const;
  // Touching counts.
  bool Overlaps(const SpatialBounds& o) const;
};
SpatialBounds BoundsForSegment(const geo::Point& a, const geo::Point& b);
// `a` grown to cover `b` when `b` is regular.
SpatialBounds Union(const SpatialBounds& a, const SpatialBounds& b);
// +inf, +inf, -inf, -inf: the start of a union.
SpatialBounds EmptyBounds();

// A uniform grid of square cells holding items by insertion number.
class GridIndex {
 public:
  void Reset(const SpatialBounds& region);
  int32_t Add(const SpatialBounds& b);
  void Remove(int32_t id) { alive_[id] = false; }
  // Appends the alive items whose bounds overlap `b`, each once.
  void Collect(std::vector<int32_t>& out, const SpatialBounds& b);
  const SpatialBounds& BoundsOf(int32_t id) const { return bounds_[id]; }
  double cell_size() const { return cell_size_; }
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  size_t ListBytes() const;
  size_t RetainedBytes() const;

 private:
  int Column(double x) const;
  int Row(double y) const;
  double origin_x_ = 0;
  double origin_y_ = 0;
  double cell_size_ = kGridCellSize;
  int cols_ = 1;
  int rows_ = 1;
  std::vector<std::vector<int32_t>> cells_;
  std::vector<int> used_cells_;
  std::vector<int32_t> irregular_;
  std::vector<SpatialBounds> bounds_;
  std::vector<bool> alive_;
  std::vector<uint32_t> seen_;
  uint32_t stamp_ = 0;
};

// The grids' storage, kept in a scratch record from layout to layout.
struct BendGrids {
  GridIndex object_grid;
  GridIndex segment_grid;
  struct SegmentItem {
    int position = 0;
    geo::PointRef a;
    geo::PointRef b;
  };
  std::vector<SegmentItem> segment_items;
  std::vector<std::vector<int32_t>> segment_ids;
  std::vector<int32_t> found;
  uint64_t stamp = 0;
  bool built = false;
  size_t list_bytes = 0;
  // Set by the adapter before a clean-up.
  const std::vector<ElkEdgeState*>* edge_at = nullptr;
  // Whether the last clean-up searched linearly, and how many clean-ups
  // found routes to work on (for tests).
  bool last_linear = false;
  int64_t cleanups = 0;

  void Release();
  size_t RetainedBytes() const;
};

// The route of an "mrtree" edge cut back to the points outside its ends.
void TrimMrTreeBends(velagraph::Edge& e);

// Removes the end bends that slide along their shape's side and one
// staircase step per route, where that crosses nothing more. Edges in
// `kept` are left alone; `linear` forces (or forbids) the linear search.
void DeleteBends(velagraph::Graph& g, const std::unordered_set<const velagraph::Edge*>& kept,
                 const bool* linear, BendGrids* grids, const LayeredOptions& options);

// The counts a candidate segment is judged by.
struct EdgeConflicts {
  int crossings = 0;
  int close = 0;
  int very_close = 0;
  int touching = 0;
  bool NoWorseThan(const EdgeConflicts& o) const {
    return crossings <= o.crossings && close <= o.close && very_close <= o.very_close &&
           touching <= o.touching;
  }
};

// The conflicts of the segment p-q with the routes of `g` other than `e`'s
// (for tests: the counts a clean-up judges by).
EdgeConflicts CountEdgeIntersects(velagraph::Graph& g, const velagraph::Edge& e,
                                  const geo::Point& p, const geo::Point& q, bool linear,
                                  const LayeredOptions& options);

}  // namespace vela::velaeverirare::internal
