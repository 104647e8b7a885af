/*
 * Stamps nodes whose box is written with the current generation number and can check those stamps
 * against a saved baseline. Clear moves to a new generation, which unmarks every node at once
 * without visiting any. NoteSlow stamps and lists a node on its first write in a generation.
 * FindUnmarkedGeometryChange compares the unstamped nodes with their saved boxes.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/geometry_marks.h"

#include <atomic>
#include <cstring>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"

namespace vela::layoutgraph {
namespace geometry_marks_detail {

// The high half of every generation: one serial per run of 2^32 - 1
// generations of one graph, unique in the process.
std::atomic<uint64_t> next_serial{1};

// Unlike ==, this treats a NaN as equal to the same NaN and tells 0.0 from -0.0.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// Whether another slot entry saved the same point object.
bool SharedAtBaseline(const GraphState& baseline, const SnapshotEntry& entry) {
  const geo::Point* point = entry.geometry.top_left.pointer.get();
  if (point == nullptr) return false;
  for (const SnapshotEntry& other : baseline.slots.entries) {
    if (&other != &entry && other.geometry.top_left.pointer.get() == point) return true;
  }
  return false;
}

}  // namespace geometry_marks_detail

void GeometryMarks::Clear(uint64_t baseline) {
  using namespace geometry_marks_detail;
  // Serial 5 yields generations (5 << 32) | 1 up to (5 << 32) | 0xffffffff; the next Clear then
  // draws a new serial instead of carrying into the high half. Relaxed order is enough because
  // only the uniqueness of the number matters.
  if (generation_ == 0 || (generation_ & 0xffffffffu) == 0xffffffffu) {
    generation_ = (next_serial.fetch_add(1, std::memory_order_relaxed) << 32) | 1;
  } else {
    ++generation_;
  }
  baseline_ = baseline;
  untracked_ = false;
  changed_.clear();
}

void GeometryMarks::NoteSlow(Node* n) {
  if (generation_ == 0) return;  // no baseline has cleared the marks yet
  // The stamp is set before the limit check, so Marked stays right for node 10001 even though the
  // list no longer includes it.
  n->geometry_mark = generation_;
  if (changed_.size() >= kMaxGeometryMarks) {
    untracked_ = true;
    return;
  }
  changed_.push_back(n);
}

const Node* FindUnmarkedGeometryChange(const Graph& graph, const GraphState& baseline) {
  using namespace geometry_marks_detail;
  const GeometryMarks& marks = graph.arena().geometry_marks;
  if (!marks.Track(baseline.refill_stamp)) return nullptr;
  for (const SnapshotEntry& entry : baseline.slots.entries) {
    const Node* n = entry.node;
    if (n == nullptr || marks.Marked(n)) continue;
    const GraphGeometrySnapshot& saved = entry.geometry;
    bool same = n->box.top_left.get() == saved.top_left.pointer.get() &&
                SameBits(n->box.width, saved.width) && SameBits(n->box.height, saved.height);
    // Coordinates are read only when the point object is the saved one; a replaced point is
    // already a difference.
    if (same && n->box.top_left) {
      same = SameBits(n->box.top_left->x, saved.top_left.value.x) &&
             SameBits(n->box.top_left->y, saved.top_left.value.y);
    }
    // The sharing test scans all slots, so it is left until a mismatch has been found.
    if (!same && !SharedAtBaseline(baseline, entry)) return n;
  }
  return nullptr;
}

}  // namespace vela::layoutgraph
