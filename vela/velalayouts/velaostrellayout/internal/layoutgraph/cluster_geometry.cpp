/*
 * Sizes a cluster's vessel from its largest member, then lines the members up inside it. Syncing
 * one cluster resizes first and arranges second, because centring reads the vessel's new size.
 * Steps, moves and child placement go through a work object that can refuse, and its error ends
 * the operation with earlier changes left in place. The plain forms pass a shared unmetered object
 * and raise errors instead of returning them. The graph-wide passes find clusters by their vessel
 * node and apply the same sync.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/cluster_geometry.h"

#include <algorithm>
#include <cmath>

#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/reachability.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"

namespace vela::layoutgraph {
namespace cluster_geometry_detail {

class Unmetered final : public ClusterGeometryWork {
 public:
  base::Result<void> Step() override { return base::Ok(); }
  base::Result<void> Finish() override { return base::Ok(); }
  base::Result<void> MoveNodeWithChildren(Node& node, double dx, double dy) override {
    node.MoveWithChildren(dx, dy);
    return base::Ok();
  }
  base::Result<void> PositionContainerChildren(Node& node) override {
    node.PositionContainerChildren(false);
    return base::Ok();
  }
};

struct Maximums {
  double width = 0;
  double height = 0;
};

// Two passes cost two steps per member. The nil check in the first pass covers the second, which
// reads the same list.
base::Result<Maximums> MaximumsWithWork(const Cluster& c, limits::WorkStepper* stepper) {
  Maximums m;
  for (const Node* n : c.nodes) {
    TRY(stepper->Step());
    if (n == nullptr) return invariant::New("cluster contains a nil node");
    m.width = std::max(m.width, n->box.width);
  }
  for (const Node* n : c.nodes) {
    TRY(stepper->Step());
    m.height = std::max(m.height, n->box.height);
  }
  TRY(stepper->Finish());
  return m;
}

// Half away from zero.
double Round(double v) { return std::round(v); }

}  // namespace cluster_geometry_detail

ClusterGeometryWork& UnmeteredGroupGeometryWork() {
  static cluster_geometry_detail::Unmetered work;  // stateless
  return work;
}

ClusterArrangement Flip(const ClusterArrangement& arrangement) {
  return arrangement == kRowArrangement ? kColumnArrangement : kRowArrangement;
}

// Unless the size is fixed, every member grows to the common maximum. With padding 10, row members
// of 40x20, 60x30 and 50x10 all become 60x30, and the vessel becomes 2 * 10 + 3 * 60 = 200 wide
// and 30 high. That costs 15 steps: six to measure, three to resize, six to measure again.
base::Result<void> ResizeWithWork(Cluster& c, limits::WorkStepper* stepper) {
  using namespace cluster_geometry_detail;
  if (c.vessel == nullptr) return invariant::New("cluster is missing its vessel");
  if (!c.fixed_size) {
    Maximums m = TRY(MaximumsWithWork(c, stepper));
    for (Node* n : c.nodes) {
      TRY(stepper->Step());
      n->SetSize(m.width, m.height);
    }
  }
  // Measured after any resizing, so the vessel follows the sizes members have now. For a
  // fixed-size cluster this is the only measurement, and the only nil check.
  Maximums m = TRY(MaximumsWithWork(c, stepper));
  double n = static_cast<double>(c.nodes.size());
  if (c.arrangement == kRowArrangement) {
    c.vessel->SetSize((n - 1) * c.padding + n * m.width, m.height);
  } else if (c.arrangement == kColumnArrangement) {
    c.vessel->SetSize(m.width, (n - 1) * c.padding + n * m.height);
  }
  return base::Ok();
}

base::Result<void> ArrangeNodesWithWork(Cluster& c, ClusterGeometryWork* work) {
  using namespace cluster_geometry_detail;
  Node* vessel = c.vessel;
  if (vessel == nullptr) return invariant::New("cluster is missing its vessel");
  // An unplaced vessel gives no origin to arrange from, so members stay where they are, but the
  // work is still finished.
  if (!vessel->box.top_left) return work->Finish();
  const geo::Point& at = *vessel->box.top_left;
  bool row = c.arrangement == kRowArrangement;
  bool column = c.arrangement == kColumnArrangement;
  if (row || column) {
    // Members advance along the main axis and centre on the cross axis.
    double centre = row ? at.y + 0.5 * vessel->box.height : at.x + 0.5 * vessel->box.width;
    double along = row ? at.x : at.y;
    for (Node* m : c.nodes) {
      TRY(work->Step());
      if (m == nullptr) return invariant::New("cluster contains a nil node");
      double half = 0.5 * (row ? m->box.height : m->box.width);
      if (m->box.top_left) {
        const geo::Point& tl = *m->box.top_left;
        double main = along - (row ? tl.x : tl.y);
        // The shift is rounded, not the resulting position, so a member keeps its fraction: with
        // centre 65, top 47.3 and half 15, the shift 2.7 becomes 3 and the top 50.3. The main-axis
        // shift is exact, which keeps the padding exact.
        double cross = Round(centre - ((row ? tl.y : tl.x) + half));
        TRY(row ? work->MoveNodeWithChildren(*m, main, cross)
                : work->MoveNodeWithChildren(*m, cross, main));
      } else {
        // An unplaced member has no old corner to shift from, so the rounded value is its
        // coordinate itself.
        double cross = Round(centre - half);
        double x = row ? along : cross;
        double y = row ? cross : along;
        m->SetTopLeft(m->graph != nullptr ? m->graph->arena().NewPoint(x, y) : geo::NewPoint(x, y));
        // There was no move to carry the children along, so they are placed from the member's new
        // corner.
        TRY(work->PositionContainerChildren(*m));
      }
      // Advances by the member's own size, so fixed-size members of unequal length still sit
      // exactly one padding apart.
      along += (row ? m->box.width : m->box.height) + c.padding;
    }
  }
  return work->Finish();
}

base::Result<void> SyncGeometryWithWork(Cluster* c, ClusterGeometryWork* work) {
  // Checked here because the resize and arrange steps use the work object without testing it.
  if (work == nullptr) return invariant::New("cluster geometry requires work accounting");
  TRY(work->Step());
  if (c == nullptr || c->vessel == nullptr) return invariant::New("cluster is missing its vessel");
  TRY(ResizeWithWork(*c, work));
  return ArrangeNodesWithWork(*c, work);
}

void Resize(Cluster& c) {
  base::Result<void> r = ResizeWithWork(c, &UnmeteredGroupGeometryWork());
  if (!r.ok()) invariant::Raise(r.error());
}

void ArrangeClusterNodes(Cluster& c) {
  base::Result<void> r = ArrangeNodesWithWork(c, &UnmeteredGroupGeometryWork());
  if (!r.ok()) invariant::Raise(r.error());
}

void SyncGeometry(Cluster& c) {
  base::Result<void> r = SyncGeometryWithWork(&c, &UnmeteredGroupGeometryWork());
  if (!r.ok()) invariant::Raise(r.error());
}

void SyncClusters(Graph& graph) {
  if (graph.clusters->empty()) return;
  // Walks a copy of the node list, so the loop does not depend on the list staying unchanged
  // during syncing.
  for (Node* n : std::vector<Node*>(graph.nodes)) {
    if (n == nullptr) continue;
    WalkRDFS(*n, [&graph](Node* visited) {
      if (!visited->is_cluster_vessel) return;
      auto it = graph.clusters->find(visited);
      if (it != graph.clusters->end() && it->second != nullptr) SyncGeometry(*it->second);
    });
  }
}

void SyncNestedGeometry(Graph& graph) {
  ClusterGeometryWork& work = UnmeteredGroupGeometryWork();
  auto raise_on_error = [](const base::Result<void>& r) {
    if (!r.ok()) invariant::Raise(r.error());
  };
  for (Node* n : std::vector<Node*>(graph.nodes)) {
    if (n == nullptr) continue;
    // Paddings are included here, unlike the unmetered work object's child placement, which passes
    // false.
    if (n->is_container) n->PositionContainerChildren(true);
    if (n->is_cluster_vessel) {
      if (auto it = graph.clusters->find(n); it != graph.clusters->end()) {
        raise_on_error(SyncGeometryWithWork(it->second, &work));
        for (Node* member : it->second->nodes) {
          if (!IsContainer(member)) continue;
          auto children = graph.containers->find(member);
          if (children == graph.containers->end()) continue;
          Spacing pad = graph.ContainerPadding(member, true);
          // A copy: each move walks the graph's maps while the loop runs.
          for (Node* child : Nodes(children->second)) {
            if (child != nullptr) child->MoveWithChildren(pad.left, pad.top);
          }
        }
      }
    }
    // Found by map lookup alone, with no flag test as for clusters, and outside the cluster
    // branch, so a node can go through both.
    if (auto it = graph.sequences->find(n); it != graph.sequences->end()) {
      raise_on_error(SyncGeometryWithWork(it->second, &work));
    }
  }
}

}  // namespace vela::layoutgraph
