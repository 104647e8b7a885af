#pragma once
// The rank spacing pass's records, for its file and its tests.
#include <cstdint>
#include <span>
#include <utility>

#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace vela::veladagrelayout::internal {

// The leaves grouped by their centre on the rank axis, rounded up.
struct ObjectRanks {
  // Ranks in ascending level; members in board order.
  std::span<const std::span<const int32_t>> ranks;
  std::span<int32_t> rank_of;     // per entry; -1 for what is not a ranked leaf
  std::span<int32_t> first_rank;  // per entry: lowest rank of a leaf below it, else -1
  std::span<int32_t> last_rank;   // per entry: highest, else -1
  std::span<int32_t> members;     // the storage of the ranks

  void SetParentRanks(const Graph& g, const ObjectIndex& ix);
};

ObjectRanks GetRanks(const Graph& g, ObjectIndex& ix, bool horizontal);
// Rank building by a hash map of levels, for when a level is not a number.
ObjectRanks GetRanksMapOrder(const Graph& g, ObjectIndex& ix, bool horizontal);

// A list of entries over storage carved from the scratch.
struct WorkList {
  int32_t* data = nullptr;
  size_t size = 0;
  void Push(int32_t v) { data[size++] = v; }
};

struct AncestorPositions {
  std::span<uint32_t> visited;  // pass number per entry
  std::span<double> positions;  // per entry
  WorkList order;               // first-visit order
  WorkList current;
  WorkList upcoming;
  void Reset() {
    order.size = 0;
    current.size = 0;
  }
};

// Two records (near sides, far sides) over n entries; every list holds n.
std::pair<AncestorPositions, AncestorPositions> NewAncestorPositionsIn(LayoutScratch& sc, size_t n);
void SortStableByPosition(WorkList& list, std::span<const double> positions, bool descending);
void SortAncestors(AncestorPositions& near, AncestorPositions& far);

// Moves what lies at or beyond `start` on the rank axis by +distance
// (ShiftDown) or what lies at or before it by -distance (ShiftUp).
void ShiftDown(Graph& g, bool horizontal, double start, double distance);
void ShiftUp(Graph& g, bool horizontal, double start, double distance);

}  // namespace vela::veladagrelayout::internal
