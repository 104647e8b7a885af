#pragma once
// Cluster geometry: a vessel sized from its members, the members arranged
// in a row or a column inside it, and every cluster of a graph brought back
// in step after moves, innermost first.
//
//   TRY(SyncGeometryWithWork(*cluster, &work));  // metered
//   SyncClusters(graph);                        // unmetered, after placement
//   SyncNestedGeometry(graph);                  // containers, clusters, sequences
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_stepper.h"

namespace vela::layoutgraph {

// The work interface of group geometry: a stepper that also moves nodes
// and positions container children, so packing and transactions can meter
// or record those moves.
class ClusterGeometryWork : public limits::WorkStepper {
 public:
  virtual base::Result<void> MoveNodeWithChildren(Node& node, double dx, double dy) = 0;
  virtual base::Result<void> PositionContainerChildren(Node& node) = 0;
};
// Never refuses; moves and positions directly (children without paddings).
ClusterGeometryWork& UnmeteredGroupGeometryWork();

// "Column" for "Row", "Row" for anything else.
ClusterArrangement Flip(const ClusterArrangement& arrangement);

base::Result<void> ResizeWithWork(Cluster& cluster, limits::WorkStepper* stepper);
base::Result<void> ArrangeNodesWithWork(Cluster& cluster, ClusterGeometryWork* work);
base::Result<void> SyncGeometryWithWork(Cluster* cluster, ClusterGeometryWork* work);
// Unmetered forms; an error is a broken invariant and is raised.
void Resize(Cluster& cluster);
void ArrangeClusterNodes(Cluster& cluster);
void SyncGeometry(Cluster& cluster);
void SyncClusters(Graph& graph);
// For each listed node in order: a container's children are placed as a
// block inside it with its paddings; a cluster vessel's cluster is synced
// and the children of its container members moved in by each member's
// left and top padding; a sequence vessel's sequence is synced. Unmetered;
// a broken group is raised.
void SyncNestedGeometry(Graph& graph);

}  // namespace vela::layoutgraph
