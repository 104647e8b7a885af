/*
 * Settles container re-fits and container checks from remembered inputs, and falls back to the
 * full computation when an input differs. CheckContainersMemo compares the graph with the
 * reference geometry of the last settled pass, gathers the moved positions in dirty, and sends
 * each placed container down one of three routes: reuse, ContainerRescan or ContainerBadCounted.
 * New results wait in pending and reach the entries together with the new reference, after the
 * charge has gone through. Wrap shares the entries through EntryFor but has its own validity flag,
 * so re-fit results and check results expire separately.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_memo.h"

#include <bit>
#include <cstring>

#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_check.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace container_memo_detail {

// Outcome of one container's check, with its work kept in parts: the units owed are base +
// evaluated * edge_units. Holding evaluated apart lets a re-scan adjust it while base stays as
// stored. With base 10, evaluated 3 and edge_units 4 the charge is 22.
struct Counted {
  bool bad = false;
  base::Error error;
  int64_t base = 0;
  int64_t evaluated = 0;
  int64_t edge_units = 0;
};

// The parent whose geometry a container's check depends on.
const Node* ParentOf(const Node* c) {
  // A cluster's vessel stands in for the member only while the vessel itself belongs to a graph;
  // otherwise the sequence test and then the node's own container decide.
  if (c->cluster != nullptr && c->cluster->vessel != nullptr &&
      c->cluster->vessel->graph != nullptr) {
    return c->cluster->vessel->container;
  }
  if (c->sequence != nullptr) {
    if (c->sequence->vessel != nullptr && c->sequence->vessel->graph != nullptr) {
      return c->sequence->vessel->container;
    }
    return c->container;
  }
  return c->container;
}

// True when the box held in g, grown by the overlap reach, touches c's box. The tests are strict,
// so a gap of exactly r still counts as inside, and a NaN coordinate makes the comparisons false
// and the answer true. The caller must make sure c is placed, since its top_left is dereferenced.
bool InWindow(const MemoGeometry& g, const Node& c) {
  if (!g.placed) return false;
  double x = std::bit_cast<double>(g.x), y = std::bit_cast<double>(g.y);
  double w = std::bit_cast<double>(g.w), h = std::bit_cast<double>(g.h);
  const geo::Point& p = *c.box.top_left;
  constexpr double r = kTransactionOverlapReach;
  return !(p.x > x + w + r || x > p.x + c.box.width + r || p.y > y + h + r ||
           y > p.y + c.box.height + r);
}

const Nodes* ChildrenOf(const Graph& g, Node* c) {
  auto it = g.containers->find(c);
  return it == g.containers->end() ? nullptr : &it->second;
}

// Child geometry is an input of the check only under the condition tested first here.
// CheckContainersMemo uses the same condition when it records children; the two must stay in step,
// or the sizes below stop matching.
bool SameCheckChildren(const ContainerMemoEntry& e, const ContainerCheck& check, Node* c) {
  if (check.options.ignore_container_escape || !IsContainer(c) || c->cluster != nullptr) {
    return true;
  }
  const Nodes* children = ChildrenOf(check.graph, c);
  size_t n = children == nullptr ? 0 : children->size();
  if (n != e.check_children.size()) return false;
  // Compared position by position, so children that swap places count as a change unless their
  // geometry is equal.
  for (size_t i = 0; i < n; ++i) {
    if (MemoGeometryOf((*children)[i]) != e.check_children[i]) return false;
  }
  return true;
}

// The checks of Part "container checks", counted instead of charged.
Counted ContainerBadCounted(ContainerMemo& memo, ContainerCheck& check, Node* c,
                            FixedOriginCache* origins) {
  // The counter lives in the memo and is shared by successive containers, so it starts from zero
  // for each one.
  memo.counter = UnitCounter{};
  int64_t counted = 0;
  StructuralVerdict s = StructurallyBadCountedWithOrigins(
      c, &check.prior, check.options.ignore_container_escape, nullptr, false, origins, counted);
  int64_t base = counted;
  if (s.error || s.bad) return {s.bad, s.error, base};
  // A check that ends before the neighbour scan leaves evaluated and edge_units at zero, so its
  // whole cost sits in base.
  if (s.skip_overlap) return {false, {}, base};
  if (c->cluster != nullptr) return {false, {}, base};
  base::Result<int64_t> exceptions = MarkContainerExceptions(check, c, &memo.counter);
  if (!exceptions.ok()) return {false, exceptions.error(), base + memo.counter.Count()};
  base += memo.counter.Count() + *exceptions;
  int64_t edge_units = static_cast<int64_t>(c->edges.size());
  NeighbourScan scan = ScanNeighbours(check, c, *exceptions);
  if (scan.error || scan.bad) return {scan.bad, scan.error, base, scan.evaluated, edge_units};
  // The memo stores the spacing work as a product, so it must really be one: 3 evaluated
  // neighbours and 4 edges have to give 12 units. Otherwise the container stays undecided rather
  // than being remembered with a wrong charge.
  if (scan.spacing_units != scan.evaluated * edge_units) {
    return {false, invariant::New("transaction memo: spacing check failed"), base};
  }
  // One unit per graph node goes into base. That part stays right on reuse, because a stored check
  // is reused only while the node list equals the reference list.
  return {
      false, {}, base + static_cast<int64_t>(check.graph.nodes.size()), scan.evaluated, edge_units};
}

// A clean container against the moved nodes only: the evaluated count
// loses each old pair in the window and gains each new one.
Counted ContainerRescan(ContainerMemo& memo, ContainerMemoEntry& e, ContainerCheck& check,
                        Node* c) {
  // The stored count is worth check_edge_units per neighbour, so it cannot be adjusted once the
  // number of edges differs. The error makes the caller answer undecided.
  if (c->cluster != nullptr || e.check_edge_units != static_cast<int64_t>(c->edges.size())) {
    return {false, invariant::New("transaction memo: container changed")};
  }
  memo.counter = UnitCounter{};
  // Run again for the marks it leaves, which exempt reads below. The units counted here are not
  // charged, since the caller puts the stored base back.
  base::Result<int64_t> exceptions = MarkContainerExceptions(check, c, &memo.counter);
  if (!exceptions.ok()) return {false, exceptions.error()};
  ExistingOverlapSet* set = check.prior.existing_overlaps.get();
  NearExceptions partners;
  if (set != nullptr) partners = set->NearExceptionsOf(c);
  // A node is exempt through either source: the partners marked under this generation of the
  // overlap set, or the marks just made for c, which are consulted only when there was at least
  // one exception.
  auto exempt = [&](Node* u) {
    if (partners.ok && set->IsMarked(u, partners.generation)) return true;
    return *exceptions > 0 && check.scratch.marks.Has(check.prior, u);
  };
  const geo::Point& at = *c->box.top_left;
  // Starts from the stored count and corrects it per moved node. From 5, a node that leaves the
  // window gives 4, one that enters gives 6, and one that moves inside it is taken off and added
  // again.
  int64_t evaluated = e.check_evaluated;
  for (int32_t p : memo.dirty) {
    Node* u = check.graph.nodes[static_cast<size_t>(p)];
    if (u == nullptr) return {false, invariant::New("overlap check encountered a nil graph node")};
    if (u == c) continue;
    bool out = exempt(u);
    // ref_geom still holds the geometry of the last settled pass here, because the reference moves
    // only at the end of CheckContainersMemo.
    if (!out && InWindow(memo.ref_geom[static_cast<size_t>(p)], *c)) --evaluated;
    if (out || !u->box.top_left || !InWindow(MemoGeometryOf(u), *c)) continue;
    Delta delta = c->DeltaToCounted(u, &at);
    if (delta.error || delta.counted != e.check_edge_units) {
      return {false, invariant::New("transaction memo: spacing check failed")};
    }
    ++evaluated;
    double d = static_cast<double>(delta.spacing);
    const geo::Point& q = *u->box.top_left;
    // Overlap of the two boxes with the spacing d between them. With c at x 0, width 100 and d 20,
    // a neighbour at x 120 passes since 120 < 120 is false, while one at 119 collides if the rows
    // overlap too.
    if (at.x < q.x + u->box.width + d && q.x < at.x + c->box.width + d &&
        at.y < q.y + u->box.height + d && q.y < at.y + c->box.height + d) {
      return {true, {}, 0, evaluated};
    }
  }
  return {false, {}, 0, evaluated};
}

}  // namespace container_memo_detail

MemoGeometry MemoGeometryOf(const Node* n) {
  if (n == nullptr || !n->box.top_left) return {};
  return {std::bit_cast<uint64_t>(n->box.top_left->x), std::bit_cast<uint64_t>(n->box.top_left->y),
          std::bit_cast<uint64_t>(n->box.width), std::bit_cast<uint64_t>(n->box.height), true};
}

// Clearing the vectors inside the entries keeps their capacity for the next transaction. Slots
// remembered on nodes are left alone, because EntryFor verifies them, and the hit counters keep
// running.
void ContainerMemo::Reset() {
  for (ContainerMemoEntry& e : entries) {
    e.node = nullptr;
    e.wrap_valid = false;
    e.check_valid = false;
    e.wrap_nodes.clear();
    e.wrap_in.clear();
    e.check_children.clear();
  }
  entry_count = 0;
  ref_nodes.clear();
  ref_geom.clear();
  ref_valid = false;
  dirty.clear();
  pending.clear();
  pending_children.clear();
  pass = 0;
}

// Returns the index of the node's entry, creating one if needed. The slot stored on the node is
// just a hint: it counts only if it lies below entry_count and the entry there names this node.
// Callers should hold the index rather than a reference across calls, since adding an entry can
// move the vector.
int32_t ContainerMemo::EntryFor(Node* node) {
  int32_t hint = node->memo_slot;
  if (hint >= 0 && static_cast<size_t>(hint) < entry_count && entries[hint].node == node) {
    return hint;
  }
  for (size_t i = 0; i < entry_count; ++i) {
    if (entries[i].node == node) {
      node->memo_slot = static_cast<int32_t>(i);
      return static_cast<int32_t>(i);
    }
  }
  if (entry_count == entries.size()) entries.emplace_back();
  ContainerMemoEntry& e = entries[entry_count];
  e.node = node;
  // A reused entry may carry results of an earlier node, so both flags are dropped before it is
  // handed out.
  e.wrap_valid = false;
  e.check_valid = false;
  node->memo_slot = static_cast<int32_t>(entry_count);
  return static_cast<int32_t>(entry_count++);
}

void ContainerMemo::Wrap(const Graph& graph, Node* c) {
  using namespace container_memo_detail;
  if (!IsContainer(c)) return;
  const Nodes* children = ChildrenOf(graph, c);
  size_t n = children == nullptr ? 0 : children->size();
  ContainerMemoEntry& e = entries[static_cast<size_t>(EntryFor(c))];
  // The same inputs: the same result, without re-fitting.
  bool same = e.wrap_valid && e.wrap_nodes.size() == n + 1 && e.wrap_nodes[0] == c &&
              e.wrap_in[0] == MemoGeometryOf(c);
  for (size_t i = 0; same && i < n; ++i) {
    Node* child = (*children)[i];
    same = e.wrap_nodes[i + 1] == child && e.wrap_in[i + 1] == MemoGeometryOf(child);
  }
  // Replays the stored result bit for bit. The container's own geometry before the fit is part of
  // the key, so a container that was moved or resized since misses the cache.
  if (same) {
    ++hits.wrap;
    c->MoveTo(std::bit_cast<double>(e.wrap_out.x), std::bit_cast<double>(e.wrap_out.y));
    c->SetSize(std::bit_cast<double>(e.wrap_out.w), std::bit_cast<double>(e.wrap_out.h));
    return;
  }
  // Invalid until the new result is complete; if a node turns out to be unplaced, the entry stays
  // that way.
  e.wrap_valid = false;
  e.wrap_nodes.assign(1, c);
  // Inputs are captured before WrapChildren runs, because the fit can change the container's box
  // and the key must describe the state before it.
  e.wrap_in.assign(1, MemoGeometryOf(c));
  bool placed = c->box.top_left != nullptr;
  for (size_t i = 0; i < n; ++i) {
    Node* child = (*children)[i];
    e.wrap_nodes.push_back(child);
    e.wrap_in.push_back(MemoGeometryOf(child));
    // Unplaced nodes all reduce to the same zero geometry, which would hide a change of their
    // width or height. A fit that involves one is therefore not cached.
    placed = placed && child != nullptr && child->box.top_left;
  }
  c->WrapChildren();
  if (placed && c->box.top_left) {
    e.wrap_out = MemoGeometryOf(c);
    e.wrap_valid = true;
  }
}

base::Result<bool> CheckContainersMemo(ContainerMemo& memo, ContainerCheck& check,
                                       ContextPoll& poll, FixedOriginCache* origins) {
  using namespace container_memo_detail;
  // On false or an error the stored check results and the reference are left as they were, so the
  // next call still compares against the last settled pass.
  const Nodes& nodes = check.graph.nodes;
  // 1-2. What moved since the last settled pass.
  bool ref = memo.ref_valid && nodes.size() == memo.ref_nodes.size() &&
             std::equal(nodes.begin(), nodes.end(), memo.ref_nodes.begin());
  memo.dirty.clear();
  if (ref) {
    // Positions are stored rather than nodes, because the same index serves both nodes and
    // ref_geom.
    for (size_t p = 0; p < nodes.size(); ++p) {
      if (MemoGeometryOf(nodes[p]) != memo.ref_geom[p])
        memo.dirty.push_back(static_cast<int32_t>(p));
    }
  }
  // 3-4. Each container: clean, re-scanned or counted in full.
  memo.pending.clear();
  memo.pending_children.clear();
  ++memo.pass;
  int64_t total = 0;
  int64_t entries = 0;
  for (const auto& [c, children] : *check.graph.containers) {
    ++entries;
    // A null or unplaced container has nothing to check but still counts in entries, and so in the
    // charge.
    if (c == nullptr || !c->box.top_left) continue;
    int32_t index = memo.EntryFor(c);
    ContainerMemoEntry& e = memo.entries[static_cast<size_t>(index)];
    MemoGeometry g = MemoGeometryOf(c);
    MemoGeometry pg = MemoGeometryOf(ParentOf(c));
    bool clean = ref && e.check_valid && e.check_geom == g && e.parent_geom == pg &&
                 SameCheckChildren(e, check, c);
    bool affected = false;
    for (size_t k = 0; clean && !affected && k < memo.dirty.size(); ++k) {
      size_t p = static_cast<size_t>(memo.dirty[k]);
      // Both the old and the new place matter: a node that left the window lowers the count, and
      // one that arrived can raise it or collide.
      affected = InWindow(memo.ref_geom[p], *c) || InWindow(MemoGeometryOf(nodes[p]), *c);
    }
    if (clean && !affected) {
      ++memo.hits.clean;
      e.checked_pass = memo.pass;
      total += e.check_base + e.check_evaluated * e.check_edge_units;
      continue;
    }
    Counted counted;
    if (clean) {
      counted = ContainerRescan(memo, e, check, c);
      if (counted.error || counted.bad) return false;
      ++memo.hits.rescan;
      counted.base = e.check_base;
      counted.edge_units = e.check_edge_units;
    } else {
      ++memo.hits.full;
      counted = ContainerBadCounted(memo, check, c, origins);
      if (counted.error || counted.bad) return false;
    }
    // Held back instead of written to the entry, since a later container can still make the whole
    // pass undecided. Children go into one shared list, so containers with 2 and then 3 children
    // get the ranges 0 to 2 and 2 to 5.
    ContainerCheckRecord record{index, g, pg, counted.base, counted.evaluated, counted.edge_units};
    record.child_start = static_cast<int32_t>(memo.pending_children.size());
    if (!check.options.ignore_container_escape && IsContainer(c) && c->cluster == nullptr) {
      for (Node* child : children) memo.pending_children.push_back(MemoGeometryOf(child));
    }
    record.child_end = static_cast<int32_t>(memo.pending_children.size());
    memo.pending.push_back(record);
    total += counted.base + counted.evaluated * counted.edge_units;
  }
  // 5. The charge of the full check, in one addition.
  TRY(check.guard.Add(total + entries));
  TRY(poll.Skip(entries));
  TRY(check.guard.Check());
  // 6-7. Keep the records of this pass; forget containers it did not see.
  for (const ContainerCheckRecord& r : memo.pending) {
    ContainerMemoEntry& e = memo.entries[static_cast<size_t>(r.entry)];
    e.checked_pass = memo.pass;
    e.check_valid = true;
    e.check_geom = r.geometry;
    e.parent_geom = r.parent;
    e.check_base = r.base;
    e.check_evaluated = r.evaluated;
    e.check_edge_units = r.edge_units;
    e.check_children.assign(memo.pending_children.begin() + r.child_start,
                            memo.pending_children.begin() + r.child_end);
  }
  for (size_t i = 0; i < memo.entry_count; ++i) {
    // Such a result was measured against an older reference and later moves would not be seen. The
    // cached re-fit survives, as it carries its own inputs.
    if (memo.entries[i].checked_pass != memo.pass) memo.entries[i].check_valid = false;
  }
  // 8-9. The reference moves to this state.
  if (ref) {
    // With an unchanged node list, the positions outside dirty already hold the current geometry.
    for (int32_t p : memo.dirty) {
      memo.ref_geom[static_cast<size_t>(p)] = MemoGeometryOf(nodes[static_cast<size_t>(p)]);
    }
  } else {
    memo.ref_nodes.assign(nodes.begin(), nodes.end());
    memo.ref_geom.resize(nodes.size());
    for (size_t p = 0; p < nodes.size(); ++p) memo.ref_geom[p] = MemoGeometryOf(nodes[p]);
  }
  memo.ref_valid = true;
  return true;
}

}  // namespace vela::layoutgraph
