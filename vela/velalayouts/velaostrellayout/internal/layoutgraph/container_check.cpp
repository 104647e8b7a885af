/*
 * Judges a container by the structural test first, then by searching the node list for a node
 * nearer than the pair's spacing. The search marks the container's family in a fresh generation,
 * compares boxes from a shared table and charges the scan to the guard once it has ended. Marks
 * and table live in the scratch, so two checks must not interleave on it, and the marks have to be
 * set before the scan reads them. An error ends the check at once.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_check.h"

#include <algorithm>
#include <limits>

#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_walks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace container_check_detail {

// Pushes the node's children back to front so they pop in list order:
// sequence steps, cluster members, then container children.
int64_t PushChildren(const Graph& g, Node* n, std::vector<Node*>& stack) {
  // Counts every entry pushed, null and repeated ones included. Order holds within one list only:
  // of several lists, the one pushed last pops first.
  int64_t pushed = 0;
  auto push = [&](const std::vector<Node*>& list) {
    stack.insert(stack.end(), list.rbegin(), list.rend());
    pushed += static_cast<int64_t>(list.size());
  };
  if (n != nullptr && !g.sequences->empty()) {
    if (auto it = g.sequences->find(n); it != g.sequences->end() && it->second != nullptr) {
      push(it->second->nodes);
    }
  }
  if (n != nullptr && n->is_cluster_vessel) {
    if (auto it = g.clusters->find(n); it != g.clusters->end() && it->second != nullptr) {
      push(it->second->nodes);
    }
  }
  // A null node stands for the top level here: its children are the list stored under the null
  // key.
  if (n == nullptr || IsContainer(n)) {
    if (auto it = g.containers->find(n); it != g.containers->end()) push(it->second);
  }
  return pushed;
}

// An error already in the verdict wins. Otherwise the guard is asked once more and its failure is
// attached, with the bad flag left as it was.
Verdict WithCheck(limits::WorkGuard& guard, Verdict v) {
  if (v.error) return v;
  base::Result<void> checked = guard.Check();
  return {v.bad, checked.ok() ? base::Error() : checked.error()};
}

}  // namespace container_check_detail

void SlotMarks::Start(const GraphState& prior) {
  size_t slots = prior.slots.Size();
  // Growing at least doubles the list, so 100 marks facing 120 slots become 200. Dropping the old
  // marks loses nothing, since the generation changes below anyway.
  if (marks.size() < slots) marks.assign(std::max(slots, 2 * marks.size()), 0);
  // After a wrap, leftover marks could equal a reused generation, so both stores are emptied
  // first. Restarting at 1 keeps 0 free to mean unmarked.
  if (generation == std::numeric_limits<uint32_t>::max()) {
    std::fill(marks.begin(), marks.end(), 0);
    if (extra) extra->clear();
    generation = 1;
  } else {
    ++generation;
  }
}

void SlotMarks::Mark(GraphState& prior, const Node* node) {
  int32_t slot = prior.slots.SlotOf(node);
  // Has makes the same test, so a node is looked up in the store it was marked in. Only Start
  // resizes the list, which keeps the two in step within a generation.
  if (slot >= 0 && static_cast<size_t>(slot) < marks.size()) {
    marks[static_cast<size_t>(slot)] = generation;
    return;
  }
  if (!extra) extra.emplace();
  (*extra)[node] = generation;
}

bool SlotMarks::Has(GraphState& prior, const Node* node) {
  int32_t slot = prior.slots.SlotOf(node);
  if (slot >= 0 && static_cast<size_t>(slot) < marks.size()) {
    return marks[static_cast<size_t>(slot)] == generation;
  }
  if (!extra) return false;
  auto it = extra->find(node);
  return it != extra->end() && it->second == generation;
}

// Needs a generation begun by SlotMarks::Start, because nodes already marked are neither listed
// nor descended into. Each entry costs one unit when pushed and one when popped: a root with two
// childless children costs 4.
int64_t WalkDescendants(ContainerCheck& check, Node* root) {
  using namespace container_check_detail;
  ContainerCheckScratch& s = check.scratch;
  s.descendant_nodes.clear();
  s.descendant_stack.clear();
  // Marking the root up front keeps it out of its own descendants if a cycle leads back to it.
  if (root != nullptr) s.marks.Mark(check.prior, root);
  int64_t units = PushChildren(check.graph, root, s.descendant_stack);
  while (!s.descendant_stack.empty()) {
    Node* n = s.descendant_stack.back();
    s.descendant_stack.pop_back();
    // A node reachable through several lists can be on the stack more than once; the mark lets
    // only its first pop count as a descendant.
    if (n == nullptr || s.marks.Has(check.prior, n)) {
      ++units;
      continue;
    }
    s.marks.Mark(check.prior, n);
    s.descendant_nodes.push_back(n);
    units += PushChildren(check.graph, n, s.descendant_stack) + 1;
  }
  return units;
}

// The table is a snapshot: while `ready` stays set, nodes moved later still show their old boxes
// here.
ContainerPass& PreparePass(ContainerCheck& check) {
  ContainerPass& pass = check.scratch.pass;
  if (pass.ready) return pass;
  const Nodes& nodes = check.graph.nodes;
  size_t n = nodes.size();
  pass.boxes.resize(n);
  // Unlike the boxes, which may keep values from an earlier pass, these flags are reset, so a box
  // may be read only where its flag is set.
  pass.has_box.assign(n, false);
  pass.slots.assign(n, -1);
  pass.overlap.assign(n, -1);
  ExistingOverlapSet* set = check.prior.existing_overlaps.get();
  for (size_t i = 0; i < n; ++i) {
    Node* u = nodes[i];
    if (u == nullptr) continue;
    pass.slots[i] = check.prior.slots.SlotOf(u);
    if (set != nullptr) pass.overlap[i] = set->IndexOf(u);
    if (!u->box.top_left) continue;
    pass.has_box[i] = true;
    const geo::Point& p = *u->box.top_left;
    pass.boxes[i] = {p.x, p.y, p.x + u->box.width, p.y + u->box.height};
  }
  pass.ready = true;
  return pass;
}

Verdict ContainerBad(ContainerCheck& check, Node* container, FixedOriginCache* origins) {
  using namespace container_check_detail;
  int64_t counted = 0;
  StructuralVerdict s = StructurallyBadCountedWithOrigins(container, &check.prior,
                                                          check.options.ignore_container_escape,
                                                          nullptr, false, origins, counted);
  // The structural work is charged before its verdict is used, so a refused charge hides even a
  // bad result.
  if (base::Result<void> charged = check.guard.Add(counted); !charged.ok()) {
    return {false, charged.error()};
  }
  if (s.error || s.bad) return {s.bad, s.error};
  if (s.skip_overlap) return WithCheck(check.guard, {false, {}});
  return ContainerOverlapBad(check, container);
}

base::Result<int64_t> MarkContainerExceptions(ContainerCheck& check, Node* c,
                                              limits::WorkStepper* stepper) {
  ContainerCheckScratch& s = check.scratch;
  // Starts the generation even when no family exists, so marks of the previous container cannot
  // leak into this check.
  s.marks.Start(check.prior);
  int64_t exceptions = 0;
  if (IsContainer(c) || c->is_cluster_vessel ||
      (!check.graph.sequences->empty() && check.graph.sequences->contains(c))) {
    int64_t units = WalkDescendants(check, c);
    BatchedSteps charge(stepper);
    TRY(charge.Add(units));
    TRY(charge.FlushWith(base::Ok()));
    TRY(stepper->Finish());
    exceptions = static_cast<int64_t>(s.descendant_nodes.size());
  }
  if (c->container != nullptr || c->cluster != nullptr || c->sequence != nullptr) {
    TRY(AncestorsInto(*c, stepper, s.ancestors));
    for (Node* a : s.ancestors) s.marks.Mark(check.prior, a);
    // The container's own mark is not counted: 3 descendants and 2 ancestors give 5.
    exceptions += static_cast<int64_t>(s.ancestors.size());
  }
  return exceptions;
}

// The container must be placed, as its corner is dereferenced. Its box is read live, the others
// come from the table, and the first bad pair or error in list order ends the scan.
NeighbourScan ScanNeighbours(ContainerCheck& check, Node* c, int64_t exceptions) {
  ContainerCheckScratch& s = check.scratch;
  ContainerPass& pass = PreparePass(check);
  ExistingOverlapSet* set = check.prior.existing_overlaps.get();
  NearExceptions partners;
  if (set != nullptr) partners = set->NearExceptionsOf(c);
  const geo::Point& at = *c->box.top_left;
  double x = at.x, y = at.y, w = c->box.width, h = c->box.height;
  constexpr double reach = kTransactionOverlapReach;
  const Nodes& nodes = check.graph.nodes;
  NeighbourScan scan;
  for (size_t i = 0; i < nodes.size(); ++i) {
    Node* u = nodes[i];
    // Tested ahead of `has_box`, which is false for null entries too and would turn this error
    // into a silent skip.
    if (u == nullptr) {
      scan.stopped_at = static_cast<int64_t>(i);
      scan.error = invariant::New("overlap check encountered a nil graph node");
      return scan;
    }
    if (u == c || !pass.has_box[i]) continue;
    const TransactionBox& box = pass.boxes[i];
    // A cheap filter before the costly spacing lookup. It relies on no spacing exceeding `reach`,
    // since a pair further apart is never measured.
    if (x > box.right + reach || box.left > x + w + reach || y > box.bottom + reach ||
        box.top > y + h + reach) {
      continue;
    }
    // Without an overlap set every index in the table is -1, so `set` is not dereferenced when
    // null.
    if (partners.ok && pass.overlap[i] >= 0 &&
        set->marks[static_cast<size_t>(pass.overlap[i])] == partners.generation) {
      continue;
    }
    if (exceptions > 0 && s.marks.Has(check.prior, u)) continue;
    Delta delta = c->DeltaToCounted(u, &at);
    // Added before the error test, so a failed lookup is still paid for.
    scan.spacing_units += delta.counted;
    ++scan.evaluated;
    if (delta.error) {
      scan.stopped_at = static_cast<int64_t>(i);
      scan.error = delta.error;
      return scan;
    }
    double d = static_cast<double>(delta.spacing);
    // The comparisons are strict, so a gap equal to the spacing passes. With x 0, width 10 and
    // spacing 5, a box starting at 14 is too close on this axis and one at 15 is not; both axes
    // must be too close.
    if (x < box.right + d && box.left < x + w + d && y < box.bottom + d && box.top < y + h + d) {
      scan.stopped_at = static_cast<int64_t>(i);
      scan.bad = true;
      return scan;
    }
  }
  return scan;
}

Verdict ContainerOverlapBad(ContainerCheck& check, Node* c) {
  using namespace container_check_detail;
  if (c == nullptr || !c->box.top_left) {
    return {true, invariant::New("transaction overlap check received an incomplete node")};
  }
  // A cluster member is passed over here, before any marking or charging.
  if (c->cluster != nullptr) return {false, {}};
  // Its own descendants and ancestors never count against it.
  base::Result<int64_t> exceptions = MarkContainerExceptions(check, c, &check.guard);
  if (!exceptions.ok()) return {false, exceptions.error()};
  NeighbourScan scan = ScanNeighbours(check, c, *exceptions);
  // One unit per exception, per spacing unit and per position scanned.
  int64_t positions =
      scan.stopped_at >= 0 ? scan.stopped_at + 1 : static_cast<int64_t>(check.graph.nodes.size());
  // A scan stopped at index 4 has visited 5 positions; with 3 exceptions and 2 spacing units it
  // costs 10.
  base::Result<void> charged = check.guard.Add(*exceptions + scan.spacing_units + positions);
  // The guard's error replaces whatever the scan found, and a bad pair is then reported as not
  // bad.
  if (!charged.ok()) return {scan.error ? scan.bad : false, charged.error()};
  if (scan.error || scan.bad) return {scan.bad, scan.error};
  return WithCheck(check.guard, {false, {}});
}

}  // namespace vela::layoutgraph
