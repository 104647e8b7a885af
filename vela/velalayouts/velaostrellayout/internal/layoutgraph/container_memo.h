#pragma once
// `ContainerMemo`: carries container results from one operation of a
// transaction to the next (transactions with stable structure that affect
// containers). A re-fit is replaced by its cached result when the
// container and its children have exactly the geometry they had; the
// container checks of an operation are settled by reusing the verdicts and
// work of containers whose inputs did not change, re-scanning only against
// the nodes that moved. It answers only "all good" or "undecided" (the
// ordinary check then runs), and charges what the full check would.
//
// Geometry compares raw bit patterns, so a NaN that did not move compares
// equal and any change at all is seen.
#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/bad_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"

namespace vela::layoutgraph {

struct ContainerCheck;

// The exact geometry of one node; all zero for an absent or unplaced one.
struct MemoGeometry {
  uint64_t x = 0, y = 0, w = 0, h = 0;
  bool placed = false;
  friend bool operator==(const MemoGeometry&, const MemoGeometry&) = default;
};
MemoGeometry MemoGeometryOf(const Node* node);

struct ContainerMemoEntry {
  Node* node = nullptr;
  bool wrap_valid = false;
  std::vector<Node*> wrap_nodes;  // the container, then its children
  std::vector<MemoGeometry> wrap_in;
  MemoGeometry wrap_out;
  bool check_valid = false;
  uint32_t checked_pass = 0;
  MemoGeometry check_geom;
  MemoGeometry parent_geom;
  std::vector<MemoGeometry> check_children;
  int64_t check_base = 0;
  int64_t check_evaluated = 0;
  int64_t check_edge_units = 0;
};

struct ContainerCheckRecord {
  int32_t entry = 0;
  MemoGeometry geometry;
  MemoGeometry parent;
  int64_t base = 0;
  int64_t evaluated = 0;
  int64_t edge_units = 0;
  int32_t child_start = 0;
  int32_t child_end = 0;
};

struct ContainerMemoHits {
  int64_t clean = 0;
  int64_t rescan = 0;
  int64_t full = 0;
  int64_t wrap = 0;
};

struct ContainerMemo {
  std::vector<ContainerMemoEntry> entries;
  size_t entry_count = 0;  // entries past it are storage for reuse
  std::vector<Node*> ref_nodes;
  std::vector<MemoGeometry> ref_geom;
  bool ref_valid = false;
  std::vector<int32_t> dirty;
  std::vector<ContainerCheckRecord> pending;
  std::vector<MemoGeometry> pending_children;
  UnitCounter counter;
  uint32_t pass = 0;
  ContainerMemoHits hits;

  // Empties the memo for another transaction, keeping its storage.
  void Reset();
  int32_t EntryFor(Node* node);
  // Re-fits a container around its children, from the cache when nothing
  // it depends on moved.
  void Wrap(const Graph& graph, Node* container);
};

// Settles every container check of the current operation: true when all
// are good; false (undecided) when one is bad or a check failed. Errors of
// charging, polling and the guard are returned.
base::Result<bool> CheckContainersMemo(ContainerMemo& memo, ContainerCheck& check,
                                       ContextPoll& poll, FixedOriginCache* origins);

}  // namespace vela::layoutgraph
