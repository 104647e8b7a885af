#pragma once
// The cross-rank shifter: its records, shared by its two files and its
// tests.
//
// One shift pushes everything that lies beyond a line (along the axis
// across the ranks) away by a distance: objects reached from the shifted
// object through parents, children, edges and proximity move, routes bend
// along, and containers that the line cuts through grow. Marks are epoch
// stamps, so nothing is cleared between the shifts of one pass.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace vela::veladagrelayout::internal {

// How far past the moved distance a shift reaches objects by proximity.
inline constexpr double kShiftWindow = 100;
// Containers grown per shift start from at most this many seen objects
// (or as many as were seen before growing began, when more).
inline constexpr size_t kMinGrowFrom = 8;

// Per-entry stamps: set in the current shift when equal to the epoch.
struct CrossRankMarks {
  uint32_t seen = 0;
  uint32_t shifted = 0;
  uint32_t needs_move = 0;
  uint32_t grown = 0;
  uint32_t increased = 0;
};

struct ScanRef {
  geo::Point* tl = nullptr;
  geo::Box* box = nullptr;
};

// Edges incident to each entry: list[start[i] .. start[i + 1]), ascending,
// each edge once under each distinct end.
struct CrossRankIndex {
  std::vector<int32_t> start;
  std::vector<int32_t> list;
};

// Board objects ordered by their position on the axis, kept current.
struct AxisOrder {
  std::vector<double> key;     // per board object: its position
  std::vector<int32_t> order;  // board objects with a numeric key, by key
  std::vector<int32_t> tmp;
  std::vector<int32_t> cands;
};

// The pass's reusable lists, kept in the scratch record.
struct CrossRankState {
  std::vector<CrossRankMarks> marks;
  std::vector<uint32_t> edge_shifted;
  std::vector<ScanRef> scan;
  std::vector<double> near_gain;
  std::vector<double> far_gain;
  std::vector<int32_t> queue;
  std::vector<int32_t> seen_order;
  std::vector<int32_t> moved_order;
  std::vector<int32_t> increased;
  AxisOrder axis;
  CrossRankIndex index;
};

CrossRankIndex NewCrossRankIndex(const ObjectIndex& ix, CrossRankIndex reuse = {});
// The index numbers the board's objects by their board positions, one top-
// left each, with nothing else but the root and the absent entry, and no
// edge ends at the root: the axis order may then be used.
bool RegularForAxisOrder(const ObjectIndex& ix);

// Whether a shifter may search the sorted axis order (when the index is
// regular) or always scans every board object: both find the same objects.
enum class AxisSearch : uint8_t { kWhenRegular, kNever };

// The pass with a choice of search (for tests comparing the two).
void AdjustCrossRankSpacingWith(Graph& g, ObjectIndex& ix, bool horizontal, AxisSearch search);

class CrossRankShifter {
 public:
  CrossRankShifter(Graph& g, ObjectIndex& ix, bool horizontal, CrossRankState& state,
                   AxisSearch search = AxisSearch::kWhenRegular);

  // Pushes what lies beyond `start` away by `distance` > 0 for object o;
  // the objects whose room grew by the full distance.
  const std::vector<int32_t>& Shift(int32_t o, bool is_margin, double start, double distance);

  // Axis geometry of an object's box.
  double Position(const Object& o) const { return Coord(*o.box()->top_left); }
  double Far(const Object& o) const { return Position(o) + Size(o); }
  double Size(const Object& o) const { return horizontal_ ? o.box()->width : o.box()->height; }
  void Grow(Object& o, double d) const { (horizontal_ ? o.box()->width : o.box()->height) += d; }
  bool UsesAxis() const { return use_axis_; }

 private:
  double Coord(const geo::Point& p) const { return horizontal_ ? p.x : p.y; }
  double& Coord(geo::Point& p) const { return horizontal_ ? p.x : p.y; }
  double CrossStart(const geo::Point& tl) const { return horizontal_ ? tl.y : tl.x; }
  double CrossSize(const geo::Box& b) const { return horizontal_ ? b.height : b.width; }
  bool Current(uint32_t mark) const { return mark == epoch_; }
  bool Placed(int32_t i) const;
  void Queue(int32_t i);
  void ProcessQueue();
  void MoveEdges(int32_t i, bool shifted);
  void CheckBelow(int32_t i);
  // Queues the candidates of `test` among the board objects whose axis
  // order key lies in (low, high).
  template <typename Test>
  void QueueInWindow(Test test, double low, double high);
  bool MayGrow() const;
  void GrowContainers();
  void GrowFrom(int32_t i);
  void BuildAxisOrder();
  void MoveShifted();
  void CollectIncreased();

  Graph& g_;
  ObjectIndex& ix_;
  bool horizontal_;
  CrossRankState& s_;
  bool use_axis_ = false;
  bool has_axis_ = false;
  uint32_t epoch_ = 0;
  int32_t obj_ = 0;
  double start_ = 0;
  double distance_ = 0;
  bool is_margin_ = false;
  size_t head_ = 0;
};

}  // namespace vela::veladagrelayout::internal

namespace vela::veladagrelayout::internal {

template <typename Test>
void CrossRankShifter::QueueInWindow(Test test, double low, double high) {
  AxisOrder& axis = s_.axis;
  // The first entry whose key is above the window's low end.
  auto first = std::upper_bound(axis.order.begin(), axis.order.end(), low,
                                [&](double value, int32_t q) { return value < axis.key[q]; });
  axis.cands.clear();
  for (auto it = first; it != axis.order.end() && axis.key[*it] < high; ++it) {
    const int32_t q = *it;
    if (Current(s_.marks[q].seen)) continue;  // board positions are entries here
    if (test(q)) axis.cands.push_back(q);
  }
  std::sort(axis.cands.begin(), axis.cands.end());
  for (int32_t q : axis.cands) Queue(q);
}

}  // namespace vela::veladagrelayout::internal
