#pragma once
// The per-container check a commit runs after re-fitting containers: a
// container is bad when the structural test finds it bad (it escaped its
// parent, lost a child, crossed its fixed origin or moved although pinned)
// or when it comes closer to another placed node than their spacing, that
// node being neither its descendant nor its ancestor nor a pair that
// already overlapped before the transaction.
//
//   ContainerCheck check{graph, *prior, options, guard, scratch};
//   Verdict v = ContainerBad(check, container, &origins);
//
// Marks are flat arrays indexed by the baseline's slots with a 32-bit
// generation, so a check starts without clearing; the box table is built
// once per operation and shared by every container check of it.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/bad_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_stepper.h"

namespace vela::layoutgraph {

struct TransactionOptions;

struct TransactionBox {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// Generation marks over the baseline's slots; nodes without a slot go to
// `extra`. Zero never counts as marked.
struct SlotMarks {
  std::vector<uint32_t> marks;
  std::optional<std::unordered_map<const Node*, uint32_t>> extra;
  uint32_t generation = 0;

  // A fresh generation; the list grows to the slot count, and a wrap
  // clears everything and restarts at 1.
  void Start(const GraphState& prior);
  void Mark(GraphState& prior, const Node* node);
  bool Has(GraphState& prior, const Node* node);
  // By a slot already looked up (within the baseline's slots).
  bool HasSlot(int32_t slot) const { return marks[static_cast<size_t>(slot)] == generation; }
};

// The boxes, slots and overlap-set indexes of the graph's nodes after the
// current operation.
struct ContainerPass {
  bool ready = false;
  std::vector<TransactionBox> boxes;
  std::vector<bool> has_box;
  std::vector<int32_t> slots;
  std::vector<int32_t> overlap;
};

// Storage of the container checks; every list keeps its storage.
struct ContainerCheckScratch {
  SlotMarks marks;
  ContainerPass pass;
  std::vector<Node*> descendant_stack;
  std::vector<Node*> descendant_nodes;
  std::vector<Node*> ancestors;
};

// What one container check reads and charges.
struct ContainerCheck {
  Graph& graph;
  GraphState& prior;
  const TransactionOptions& options;
  limits::WorkGuard& guard;
  ContainerCheckScratch& scratch;
};

// What a scan of the other nodes found: a bad pair or an error at
// `stopped_at` (-1: none), the spacing units counted and the pairs whose
// spacing was evaluated.
struct NeighbourScan {
  bool bad = false;
  base::Error error;
  int64_t stopped_at = -1;
  int64_t spacing_units = 0;
  int64_t evaluated = 0;
};

Verdict ContainerBad(ContainerCheck& check, Node* container, FixedOriginCache* origins);
// Starts a mark generation and marks the container's descendants and
// ancestors, charging the walks to `stepper`; the number of exceptions.
base::Result<int64_t> MarkContainerExceptions(ContainerCheck& check, Node* container,
                                              limits::WorkStepper* stepper);
// The overlap test against every placed node in the container's window,
// its marked family and earlier near partners left out; charges nothing.
NeighbourScan ScanNeighbours(ContainerCheck& check, Node* container, int64_t exceptions);
Verdict ContainerOverlapBad(ContainerCheck& check, Node* container);
// Marks the root and everything below it in the current generation and
// lists the descendants; returns the work units.
int64_t WalkDescendants(ContainerCheck& check, Node* root);
// The box table of the current operation, built once.
ContainerPass& PreparePass(ContainerCheck& check);

}  // namespace vela::layoutgraph
