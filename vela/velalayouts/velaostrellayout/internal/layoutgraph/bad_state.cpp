/*
 * Decides whether a moved node may stay where it is, and whether a node would overlap another at a
 * given point. The structural test runs first and merely counts its steps; IsBadStateWithOrigins
 * charges that count, then goes on to the overlap test unless the node is bad, failed or a cluster
 * member. The overlap test collects the node's relatives as exceptions and scans the graph's node
 * list, with a cheap distance cut before the exceptions and the clearance last. Steps gather in a
 * BatchedSteps and are flushed before the scan's verdict goes out, so a budget error can replace
 * it.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/bad_state.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_walks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {
namespace bad_state_detail {

// Strictly inside: touching a border is escaping.
bool StrictlyInside(const Node& n, const Node& c) {
  // Both top-lefts must be set; callers check that first. A node at x 10, 20 wide, in a container
  // at x 0, 30 wide, ends at 30, and 30 < 30 fails.
  const geo::Point& p = *n.box.top_left;
  const geo::Point& q = *c.box.top_left;
  return p.x > q.x && p.x + n.box.width < q.x + c.box.width && p.y > q.y &&
         p.y + n.box.height < q.y + c.box.height;
}

const Nodes* ChildrenOf(const Node& n) {
  if (n.graph == nullptr || !n.graph->containers) return nullptr;
  // The map is keyed by non-const pointers; the cast serves the lookup and changes nothing in the
  // node.
  auto it = n.graph->containers->find(const_cast<Node*>(&n));
  return it == n.graph->containers->end() ? nullptr : &it->second;
}

// No origin means no limit, and a point exactly on the origin is still allowed.
bool PastOrigin(const geo::Point& p, const geo::Point* origin) {
  return origin != nullptr && (p.x < origin->x || p.y < origin->y);
}

// The exceptions of one overlap test: a linear search for short lists, a
// pooled set for longer ones, a fresh set past the pool's size cap.
class ExceptionLookup {
 public:
  ExceptionLookup(std::span<Node* const> exceptions, BatchedSteps& batch) : list_(exceptions) {
    size_t n = exceptions.size();
    if (n == 0) return;
    // set_ stays null here, which sends Contains to the list itself, so the caller's list must
    // outlive this object.
    if (n <= kLinearExceptionLimit) {
      status_ = batch.Add(static_cast<int64_t>(n));
      return;
    }
    std::unordered_set<Node*>* set = nullptr;
    if (n <= typedpool::kMaxPooledEntries) {
      pooled_ = overlap_exception_pool.Get();
      // A scratch from the pool may already hold a set, so one is made just when it is missing.
      if (!pooled_->nodes) pooled_->nodes = std::make_unique<std::unordered_set<Node*>>(n);
      set = pooled_->nodes.get();
    } else {
      fresh_.reserve(n);
      set = &fresh_;
    }
    set_ = set;
    for (Node* e : exceptions) {
      // Stopping here leaves the set half filled, so Status must be checked before Contains is
      // trusted. A duplicate costs a step but adds no entry.
      if (status_ = batch.Add(1); !status_.ok()) return;
      set->insert(e);
    }
  }
  // set_ may point at this object's own fresh_, which a copy would leave pointing into the
  // original.
  ExceptionLookup(const ExceptionLookup&) = delete;
  ExceptionLookup& operator=(const ExceptionLookup&) = delete;
  ~ExceptionLookup() {
    if (pooled_) ReleaseOverlapExceptions(std::move(pooled_));
  }

  const base::Result<void>& Status() const { return status_; }
  bool Contains(Node* n) const {
    if (set_ != nullptr) return set_->contains(n);
    return std::find(list_.begin(), list_.end(), n) != list_.end();
  }

 private:
  std::span<Node* const> list_;
  std::unordered_set<Node*>* set_ = nullptr;
  std::unique_ptr<OverlapExceptionScratch> pooled_;
  std::unordered_set<Node*> fresh_;
  base::Result<void> status_ = base::Ok();
};

// Flushes the batch and folds the outcome into the verdict. If the flush fails, a verdict with its
// own error keeps its bad flag, while a plain {true, no error} becomes {false, flush error}.
Verdict Charged(BatchedSteps& batch, Verdict v) {
  base::Result<void> flushed =
      batch.FlushWith(v.error ? base::Result<void>(v.error) : base::Result<void>(base::Ok()));
  if (!flushed.ok()) return {v.error ? v.bad : false, flushed.error()};
  return v;
}

}  // namespace bad_state_detail

geo::PointRef FixedOriginCache::Lookup(const Node& node) {
  // The memo holds until a node of another graph is looked up or `filled` is cleared, so pins and
  // origins must not change in between.
  if (node.graph != graph || !filled) {
    graph = node.graph;
    any_pinned = false;
    if (graph != nullptr) {
      for (const Node* n : graph->nodes) {
        if (n != nullptr && n->fixed_top_left) {
          any_pinned = true;
          break;
        }
      }
    }
    origins.clear();
    filled = true;
  }
  // Without a pinned node there is no origin to find, so the container lookup is skipped.
  if (!any_pinned || graph == nullptr) return nullptr;
  const Node* container = node.OwningContainer();
  auto it = origins.find(container);
  // Null origins are stored too, so a container without one is worked out once.
  if (it != origins.end()) return it->second;
  geo::PointRef origin = graph->ContainerFixedOrigin(container);
  origins.emplace(container, origin);
  return origin;
}

// With `absolute` false, x and y are grid cells: at cell size 20 an origin at x -50 is -2.5 cells,
// rounded to -3, so cell -3 is allowed and cell -4 is past it.
bool Node::PointPastFixedOrigin(bool absolute, double x, double y) const {
  if (graph == nullptr) return false;
  geo::PointRef origin = graph->ContainerFixedOrigin(OwningContainer());
  if (!origin) return false;
  double ox = origin->x;
  double oy = origin->y;
  if (!absolute) {
    // Grid cells: half away from zero.
    ox = std::round(ox / graph->cell_size);
    oy = std::round(oy / graph->cell_size);
  }
  return x < ox || y < oy;
}

StructuralVerdict StructurallyBadCountedWithOrigins(Node* n, GraphState* state,
                                                    bool skip_containment, const geo::Point* origin,
                                                    bool use_origin, FixedOriginCache* cache,
                                                    int64_t& counted) {
  using namespace bad_state_detail;
  if (n == nullptr || !n->box.top_left) {
    return {true, false, invariant::New("transaction bad-state check received an incomplete node")};
  }
  ++counted;
  // Leaves before the containment, origin and pin checks, so a cluster member is not held to them
  // here.
  if (n->cluster != nullptr) return {false, true, {}};
  const geo::Point& at = *n->box.top_left;
  // Containment: inside its container, its children inside it.
  if (!skip_containment) {
    Node* c = n->container;
    // A sequence member is measured against the container of its vessel, not its own, as long as
    // the vessel belongs to a graph.
    if (n->sequence != nullptr && n->sequence->vessel != nullptr &&
        n->sequence->vessel->graph != nullptr) {
      c = n->sequence->vessel->container;
    }
    if (c != nullptr && c->box.top_left && !StrictlyInside(*n, *c)) return {true, false, {}};
    if (n->is_container) {
      if (const Nodes* children = ChildrenOf(*n)) {
        for (const Node* child : *children) {
          // Counted before the checks, so the child that ends the loop is charged as well.
          ++counted;
          if (child == nullptr || !child->box.top_left) {
            return {false, false, invariant::New("transaction container has an incomplete child")};
          }
          if (!StrictlyInside(*child, *n)) return {true, false, {}};
        }
      }
    }
  }
  // The fixed origin of its container.
  bool past = false;
  // A null `origin` with use_origin set means no limit; it does not fall back to the cache or the
  // node's own lookup.
  if (use_origin) {
    past = PastOrigin(at, origin);
  } else if (cache != nullptr) {
    geo::PointRef cached = cache->Lookup(*n);
    past = PastOrigin(at, cached.get());
  } else {
    past = n->PointPastFixedOrigin(true, at.x, at.y);
  }
  if (past) return {true, false, {}};
  // A pinned node stays where the transaction found it.
  if (n->fixed_top_left && state != nullptr) {
    // Stays (0, 0) when the node has no slot or its slot saved no top-left, and the node is then
    // compared with that point.
    geo::Point recorded{0, 0};
    int32_t slot = state->slots.SlotOf(n);
    if (slot >= 0) {
      const PointSnapshot& saved =
          state->slots.entries[static_cast<size_t>(slot)].geometry.top_left;
      if (saved.pointer) recorded = saved.value;
    }
    // An exact comparison: even the smallest shift of a pinned node is bad.
    if (recorded.x != at.x || recorded.y != at.y) return {true, false, {}};
  }
  return {false, false, {}};
}

Verdict IsBadStateWithOrigins(Node* n, GraphState* state, bool skip_containment,
                              FixedOriginCache* cache, limits::WorkStepper* stepper) {
  int64_t counted = 0;
  StructuralVerdict s =
      StructurallyBadCountedWithOrigins(n, state, skip_containment, nullptr, false, cache, counted);
  // The structural steps are charged before its verdict is read, so running out of budget returns
  // not bad with an error even where the node was found bad. Callers must read the error first.
  BatchedSteps batch(stepper);
  if (base::Result<void> charged = batch.Add(counted); !charged.ok())
    return {false, charged.error()};
  if (base::Result<void> flushed = batch.FlushWith(base::Ok()); !flushed.ok()) {
    return {false, flushed.error()};
  }
  if (s.bad || s.error) return {s.bad, s.error};
  if (!s.skip_overlap) return HasBadOverlapStateContext(n, state, stepper);
  // The overlap test finishes the stepper on its own clear path; a cluster member skips that test,
  // so it is finished here.
  base::Result<void> finished = stepper->Finish();
  return {false, finished.ok() ? base::Error() : finished.error()};
}

Verdict IsBadStateWithWorkGuard(Node* n, GraphState* state, bool skip_containment,
                                limits::WorkGuard* guard) {
  if (guard == nullptr)
    return {false, base::Error::New("OSTREL bad-state check requires a work guard")};
  // With no cache, each call looks the fixed origin up through the node.
  return IsBadStateWithOrigins(n, state, skip_containment, nullptr, guard);
}

Verdict HasBadOverlapStateContext(Node* n, GraphState* state, limits::WorkStepper* stepper) {
  if (n == nullptr || !n->box.top_left) {
    return {true, invariant::New("transaction overlap check received an incomplete node")};
  }
  if (n->cluster != nullptr) return {false, {}};
  // Its own ancestors and descendants never count against it.
  std::vector<Node*> exceptions;
  // Only nodes that can hold others need the walk down; for the rest the list starts empty.
  if (n->graph != nullptr &&
      (n->is_container || n->is_cluster_vessel || n->graph->sequences->contains(n))) {
    base::Result<std::vector<Node*>> inside =
        AllDescendantNodesGuarded(*n->graph, n, true, stepper);
    if (!inside.ok()) return {false, inside.error()};
    exceptions = std::move(*inside);
  }
  if (n->container != nullptr || n->cluster != nullptr || n->sequence != nullptr) {
    base::Result<std::vector<Node*>> above = AncestorsGuarded(*n, stepper);
    if (!above.ok()) return {false, above.error()};
    exceptions.insert(exceptions.end(), above->begin(), above->end());
  }
  // Overlaps recorded in the state are excused, so a move is not refused for one that was already
  // there. Without a state none are.
  ExistingOverlapSet* existing = state != nullptr ? state->existing_overlaps.get() : nullptr;
  return DoesOverlapWithDimensionsContext(n, n->box.top_left.get(), exceptions, existing, stepper,
                                          n->box.width, n->box.height);
}

// `at`, `w` and `h` stand in for the node's own box, so a proposed place can be tested without
// moving the node.
Verdict DoesOverlapWithDimensionsContext(Node* n, const geo::Point* at,
                                         std::span<Node* const> exceptions,
                                         ExistingOverlapSet* existing, limits::WorkStepper* stepper,
                                         double w, double h) {
  using namespace bad_state_detail;
  if (n == nullptr || at == nullptr || n->graph == nullptr) {
    return {true, invariant::New("overlap check received an incomplete node")};
  }
  BatchedSteps batch(stepper);
  ExceptionLookup excepted(exceptions, batch);
  if (!excepted.Status().ok()) return Charged(batch, {false, excepted.Status().error()});
  NearExceptions partners;
  if (existing != nullptr) partners = existing->NearExceptionsOf(n);
  const geo::Point& p = *at;
  for (Node* r : n->graph->nodes) {
    if (base::Result<void> step = batch.Add(1); !step.ok())
      return Charged(batch, {false, step.error()});
    if (r == nullptr) {
      return Charged(batch, {false, invariant::New("overlap check encountered a nil graph node")});
    }
    if (r == n || !r->box.top_left) continue;
    const geo::Point& q = *r->box.top_left;
    // Cuts distant nodes before the costlier clearance. For a node at x 0, 100 wide, one at x 601
    // is skipped since 601 > 600. A clearance above the reach therefore has no effect beyond it.
    if (p.x > q.x + r->box.width + kOverlapSearchReach || q.x > p.x + w + kOverlapSearchReach ||
        p.y > q.y + r->box.height + kOverlapSearchReach || q.y > p.y + h + kOverlapSearchReach) {
      continue;
    }
    if (partners.ok && existing->IsMarked(r, partners.generation)) continue;
    // Excused nodes are dropped before the clearance is computed, so they cost no delta steps.
    if (excepted.Contains(r)) continue;
    Delta delta = n->DeltaToCounted(r, &p);
    // The steps the clearance took are charged before its error is read, so a budget error comes
    // first.
    if (base::Result<void> step = batch.Add(delta.counted); !step.ok()) {
      return Charged(batch, {false, step.error()});
    }
    if (delta.error) return Charged(batch, {false, delta.error});
    double d = static_cast<double>(delta.spacing);
    // Overlap needs both axes. With a spacing of 20, a node at x 0, 100 wide, clears one at x 120,
    // as 120 < 120 fails, but not one at x 119.
    if (p.x < q.x + r->box.width + d && q.x < p.x + w + d && p.y < q.y + r->box.height + d &&
        q.y < p.y + h + d) {
      return Charged(batch, {true, {}});
    }
  }
  // The local steps must be flushed before Finish, or the stepper would finish without them. A
  // found overlap returns earlier, without Finish.
  Verdict clear = Charged(batch, {false, {}});
  if (clear.error) return clear;
  base::Result<void> finished = stepper->Finish();
  return {false, finished.ok() ? base::Error() : finished.error()};
}

Verdict WouldOverlapWithWorkGuard(Node* n, const geo::Point* at, std::span<Node* const> exceptions,
                                  const OrderedMap<Node*, OrderedSet<Node*>>* existing,
                                  limits::WorkGuard* guard) {
  if (guard == nullptr) {
    return {false, base::Error::New("OSTREL overlap check requires a work guard")};
  }
  // An empty map is treated like none, which saves building the set. `pairs` owns the set and the
  // call merely borrows it.
  std::unique_ptr<ExistingOverlapSet> pairs =
      existing != nullptr && !existing->empty() ? ExistingOverlapSetFromMap(existing) : nullptr;
  // The zero size for a null node just lets the call go through to the check that reports it as
  // incomplete.
  double w = n != nullptr ? n->box.width : 0;
  double h = n != nullptr ? n->box.height : 0;
  return DoesOverlapWithDimensionsContext(n, at, exceptions, pairs.get(), guard, w, h);
}

}  // namespace vela::layoutgraph
