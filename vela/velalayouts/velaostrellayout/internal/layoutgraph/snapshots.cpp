/*
 * Saves nodes, edges and graphs and writes them back, pairing a plain record copy with separate
 * cells for the data that the record only refers to. Node and edge restores first write the old
 * values through the saved references, then copy the record, which puts the references themselves
 * back. Lists and maps are refilled last, except that a graph has no record and is restored field
 * by field. A graph snapshot does not cover the contents of the nodes and edges it lists; those
 * need snapshots of their own.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/snapshots.h"

namespace vela::layoutgraph {

// Must stay in step with CopyTo: a field handled in only one of them is not restored. The box and
// fixed_top_left keep references to their points here, while the coordinates are saved by the
// cells in CaptureNode.
void NodeRecord::CopyFrom(const Node& node) {
  vela_id = node.vela_id;
  id = node.id;
  box = node.box;
  shape_type = node.shape_type;
  is_3d = node.is_3d;
  is_multiple = node.is_multiple;
  label = node.label;
  icon = node.icon;
  loop_offsets = node.loop_offsets.map();
  graph = node.graph;
  font_size = node.FontSize();
  shape = node.shape;
  step_paint = node.Paint();
  force_hierarchy = node.force_hierarchy;
  container = node.container;
  cluster = node.cluster;
  sequence = node.sequence;
  hierarchy = node.hierarchy;
  fixed_top_left = node.fixed_top_left;
  desired_width = node.DesiredWidth();
  desired_height = node.DesiredHeight();
  separate_loop_corners = node.separate_loop_corners;
  margin = node.margin;
  padding = node.padding;
  is_cluster_vessel = node.is_cluster_vessel;
  is_container = node.is_container;
  is_invisible = node.is_invisible;
  snap_slot = node.snap_slot;
  overlap_slot = node.overlap_slot;
  image_slot = node.image_slot;
  memo_slot = node.memo_slot;
  preflight_slot = node.preflight_slot;
}

void NodeRecord::CopyTo(Node& node) const {
  node.vela_id = vela_id;
  node.id = id;
  node.box = box;
  node.shape_type = shape_type;
  node.is_3d = is_3d;
  node.is_multiple = is_multiple;
  node.label = label;
  node.icon = icon;
  node.loop_offsets = loop_offsets;
  node.graph = graph;
  node.SetFontSize(font_size);
  // A record without a saved shape leaves the node's current shape in place.
  if (shape) node.shape = *shape;
  node.SetPaint(step_paint);
  node.force_hierarchy = force_hierarchy;
  node.container = container;
  node.cluster = cluster;
  node.SetSequence(sequence);
  node.SetHierarchy(hierarchy);
  node.fixed_top_left = fixed_top_left;
  node.SetDesiredWidth(desired_width);
  node.SetDesiredHeight(desired_height);
  node.separate_loop_corners = separate_loop_corners;
  node.margin = margin;
  node.padding = padding;
  node.is_cluster_vessel = is_cluster_vessel;
  node.is_container = is_container;
  node.is_invisible = is_invisible;
  node.snap_slot = snap_slot;
  node.overlap_slot = overlap_slot;
  node.image_slot = image_slot;
  node.memo_slot = memo_slot;
  node.preflight_slot = preflight_slot;
}

NodeSnapshot CaptureNode(const Node& node) {
  NodeSnapshot s;
  s.value.CopyFrom(node);
  s.top_left.Capture(node.box.top_left);
  s.fixed_top_left.Capture(node.fixed_top_left);
  s.label.Capture(node.label);
  s.edges.Capture(node.edges);
  s.nears.Capture(node.nears);
  s.long_distance_neighbor_requirements.Capture(node.long_distance_neighbor_requirements.get());
  // The address serves only to recognise the same object at restore; the contents come from the
  // copy, since the node may have dropped the original by then.
  s.herd_ref = node.herd_assignment.get();
  if (node.herd_assignment) s.herd = node.herd_assignment->Copy();
  return s;
}

// Leaves the snapshot unchanged, so it can be applied more than once.
void NodeSnapshot::Restore(Node& node) const {
  // 1. The pointed values, through the saved references.
  top_left.Restore();
  fixed_top_left.Restore();
  label.Restore();
  // 2. The record.
  value.CopyTo(node);
  // 3. The edge list, in its own buffer.
  edges.Restore(node.edges);
  // 4. The maps, into their own objects.
  nears.Restore(node.nears);
  // The field is written through its setter, so the cell gets the current pointer and a callback
  // instead of the owning pointer itself.
  long_distance_neighbor_requirements.Restore(
      node.long_distance_neighbor_requirements.get(),
      [&node](std::unique_ptr<LongDistanceMap> map) {
        node.SetLongDistanceNeighborRequirements(std::move(map));
      });
  // Three cases: no herd at capture drops one added since; the same object still held is refilled
  // in place, so pointers to it stay valid; a replaced or removed one gives way to a fresh copy.
  if (!herd_ref) {
    node.SetHerdAssignment(nullptr);
  } else if (node.herd_assignment.get() == herd_ref) {
    HerdAssignment& h = *node.herd_assignment;
    // The members below are moved from this temporary copy, which keeps the snapshot's own herd
    // intact for another restore.
    std::unique_ptr<HerdAssignment> copy = herd->Copy();
    h.opposite_side_paired = std::move(copy->opposite_side_paired);
    h.same_side_paired = std::move(copy->same_side_paired);
    h.orientation = copy->orientation;
    h.val = copy->val;
  } else {
    node.SetHerdAssignment(herd->Copy());
  }
}

EdgeSnapshot CaptureEdge(const Edge& edge) {
  EdgeSnapshot s;
  CaptureEdgeInto(edge, s);
  return s;
}

void CaptureEdgeInto(const Edge& edge, EdgeSnapshot& s) {
  s.value = edge;          // into the old record: its buffers are reused
  s.value.points.clear();  // kept once, in `points`
  s.points.Capture(edge.points);
  // Resizing keeps the existing cells for reuse and drops those beyond a shorter route.
  s.point_values.resize(edge.points.size());
  for (size_t i = 0; i < edge.points.size(); ++i) s.point_values[i].Capture(edge.points[i]);
  s.label.Capture(edge.label);
  s.source_arrowhead_label.Capture(edge.source_arrowhead_label);
  s.target_arrowhead_label.Capture(edge.target_arrowhead_label);
}

void EdgeSnapshot::Restore(Edge& edge) const {
  label.Restore();
  source_arrowhead_label.Restore();
  target_arrowhead_label.Restore();
  // These write to the points held at capture, which may no longer be in the edge's current route.
  for (const PointSnapshot& cell : point_values) cell.Restore();
  // The record last, with the route put back into the edge's own buffer.
  geo::Route route = std::move(edge.points);
  points.Restore(route);
  // The saved record has an empty route, so this assignment would lose the points had they not
  // been moved out first; the next line puts them back.
  edge = value;
  edge.points = std::move(route);
}

// The lists and maps hold pointers, so what is saved here is membership and order, not the state
// of the objects named.
GraphSnapshot CaptureGraph(const Graph& graph) {
  GraphSnapshot s;
  s.is_root_hierarchy = graph.is_root_hierarchy;
  s.nodes.Capture(graph.nodes);
  s.edges.Capture(graph.edges);
  s.cell_size = graph.cell_size;
  s.containers.Capture(graph.containers);
  s.clusters.Capture(graph.clusters);
  s.trees.Capture(graph.trees);
  s.node_to_tree.Capture(graph.node_to_tree);
  s.hubs.Capture(graph.hubs);
  s.sequences.Capture(graph.sequences);
  s.directions.Capture(graph.directions);
  s.common_siblings.Capture(graph.common_uncle_siblings);
  return s;
}

// Has to cover the same fields as CaptureGraph. Each map field points at its captured map object
// again, even if the change swapped in another, and a map absent at capture becomes absent.
void GraphSnapshot::Restore(Graph& graph) const {
  graph.is_root_hierarchy = is_root_hierarchy;
  nodes.Restore(graph.nodes);
  edges.Restore(graph.edges);
  graph.cell_size = cell_size;
  containers.Restore(graph.containers);
  clusters.Restore(graph.clusters);
  trees.Restore(graph.trees);
  node_to_tree.Restore(graph.node_to_tree);
  hubs.Restore(graph.hubs);
  sequences.Restore(graph.sequences);
  directions.Restore(graph.directions);
  common_siblings.Restore(graph.common_uncle_siblings);
}

}  // namespace vela::layoutgraph
