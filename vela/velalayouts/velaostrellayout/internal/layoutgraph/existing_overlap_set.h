#pragma once
// `ExistingOverlapSet`: the pairs of nodes that already overlapped before a
// transaction began, so its checks skip overlaps the change did not make.
// Every node involved gets a dense index (hinted by its overlap_slot); each
// index has two partner lists, `exact` (boxes overlap outright) and `near`
// (overlap once the required spacing counts). Marking a node's partners with
// a fresh generation lets a check then test any other node in constant time.
//
//   ExistingOverlapSet& set = ...;  // a spare set of the graph, refilled
//   set.AddPair(/*exact=*/false, a, b, /*deduplicate=*/true);
//   NearExceptions ex = set.NearExceptionsOf(a);
//   bool exempt = ex.ok && set.IsMarked(b, ex.generation);
//
// A set keeps its storage between uses; a set belongs to its graph's task.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/ordered.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {

struct NearExceptions {
  const ExistingOverlapSet* set = nullptr;
  uint32_t generation = 0;
  bool ok = false;
};

struct ExistingOverlapSet {
  std::vector<Node*> nodes;  // a node's index is its position
  // Partner lists per index. Lists past `nodes.size()` are storage kept
  // from an earlier use; their contents mean nothing.
  std::vector<std::vector<int32_t>> near;
  std::vector<std::vector<int32_t>> exact;
  int64_t near_keys = 0;  // indexes whose near list is not empty
  int64_t near_refs = 0;  // entries of all near lists, 2 per near pair
  std::optional<std::unordered_map<const Node*, int32_t>> index;  // built on a failed hint
  std::vector<uint32_t> marks;                                    // per index
  uint32_t generation = 0;
  std::unordered_map<Node*, std::unordered_set<Node*>> near_map;
  std::unordered_map<Node*, std::unordered_set<Node*>> exact_map;
  // Working lists of the sweep that fills the set: placed nodes with their
  // positions in the graph's node list, and the sweep's active window.
  struct SweepEntry {
    Node* node = nullptr;
    int32_t index = 0;
  };
  std::vector<SweepEntry> placed;
  std::vector<Node*> active;

  // Empties the node table and the partner relations; keeps the marks, the
  // generation, the sweep lists and the inner lists' storage.
  void Reset();
  // The node's index, or -1.
  int32_t IndexOf(const Node* node);
  // The node's index, adding it when new (and writing its overlap_slot).
  int32_t Intern(Node* node);
  // Records the undirected pair in the exact or near lists; with
  // deduplicate, a pair already listed is not added again.
  void AddPair(bool is_exact, Node* a, Node* b, bool deduplicate);
  // Marks the node's near partners with a fresh generation; not ok (and no
  // generation used) when the node has none.
  NearExceptions NearExceptionsOf(const Node* node);
  // A fresh generation over a marks list as long as the node table: zeroed
  // when it grew, all cleared when the generation wraps.
  uint32_t NextGeneration();
  // Whether the node's index is marked with that generation.
  bool IsMarked(const Node* node, uint32_t gen);

 private:
  int32_t Append(Node* node);
};

// A directed set from caller-given exceptions: each key lists its partners
// as near pairs, no node's overlap_slot is touched. None for an empty map.
std::unique_ptr<ExistingOverlapSet> ExistingOverlapSetFromMap(
    const OrderedMap<Node*, OrderedSet<Node*>>* map);

// The exceptions of one overlap query, from a process-wide pool.
struct OverlapExceptionScratch {
  std::unique_ptr<std::unordered_set<Node*>> nodes;
};
extern typedpool::Pool<OverlapExceptionScratch> overlap_exception_pool;
// Empties and keeps the node set while it holds at most
// typedpool::kMaxPooledEntries nodes, else drops it; then back to the pool.
void ReleaseOverlapExceptions(std::unique_ptr<OverlapExceptionScratch> scratch);

}  // namespace vela::layoutgraph
