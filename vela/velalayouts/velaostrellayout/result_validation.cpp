/*
 * Checks a finished layout in three layers and reports the first problem as an error that names
 * the node or edge. ValidateCompletedGraph looks at the result alone: unique nodes and edges,
 * endpoints inside the graph, usable geometry. ValidateLayoutResultTopology then compares IDs and
 * endpoints with the input, and ValidateLayoutResultMetadata compares what a layout may not alter,
 * such as styles, labels and directions. Input and result are matched by ID, as their node objects
 * differ. The set of sequence edges links the last two layers: it holds the edge IDs that a result
 * may lack.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/velalayouts/velaostrellayout/input_validation_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"
#include "vela/velalayouts/velaostrellayout/result_validation_internal.h"

namespace vela::velaostrellayout {
namespace result_validation_detail {

using layoutgraph::Edge;
using layoutgraph::Graph;
using layoutgraph::Label;
using layoutgraph::Node;

// The context is polled once per this many route points.
constexpr size_t kRoutePollStride = 256;

// Width and height of a label, zero allowed; true for no label.
bool LabelDimensionsOk(const Label* label) {
  // The yes/no form of LabelDimensions, which builds no error text. The `true` passed on is what
  // allows a zero size.
  return label == nullptr ||
         (ResultDimensionOk(true, label->width) && ResultDimensionOk(true, label->height));
}

// Both ends of the range are allowed, so a label may sit at the very start (0) or end (1) of its
// route. NaN and infinities fail.
bool LabelPercentageOk(double percentage) {
  return std::isfinite(percentage) && percentage >= 0 && percentage <= 1;
}

// Width and height of a label named `name`, zero allowed; the name is
// composed only for a label that fails.
base::Result<void> LabelDimensions(std::string_view name, const Label& label) {
  if (LabelDimensionsOk(&label)) return base::Ok();
  // Reached only for a bad label: the same checks run again, now to get an error worded with the
  // composed name, such as "label width".
  TRY(ValidateResultDimension(base::Sprintf("%s width", name), true, label.width));
  TRY(ValidateResultDimension(base::Sprintf("%s height", name), true, label.height));
  return base::Ok();
}

// A node's container ID, 0 for none.
int64_t ContainerID(const Node& node) { return node.container ? node.container->id : 0; }

template <typename T>
bool SameOptional(const std::optional<T>& a, const std::optional<T>& b) {
  // The values are read only when both are present: equal presence is tested first, and an empty
  // `a` then means an empty `b`.
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool SamePoint(const geo::PointRef& a, const geo::PointRef& b) {
  // Two missing points are the same, one missing point is a difference. Present points are
  // compared exactly, without a tolerance, because a fixed position has to come back untouched.
  if (!a || !b) return !a && !b;
  return a->x == b->x && a->y == b->y;
}

bool SameArrowheadLabel(const Label* a, const Label* b) {
  // With one side missing, the pointers are equal only when both are null. Present labels are
  // compared by content, so separate copies in input and result still match.
  if (a == nullptr || b == nullptr) return a == b;
  return a->Text() == b->Text() && a->position == b->position && a->width == b->width &&
         a->height == b->height;
}

bool IsStandardFontSize(int64_t size) {
  return std::find(std::begin(kStandardFontSizes), std::end(kStandardFontSizes), size) !=
         std::end(kStandardFontSizes);
}

// The first difference of a result node from its input node.
base::Result<void> CompareNode(const Node& in, const Node& out) {
  // The caller has already paired the two nodes by ID, so either ID would serve in the messages.
  // Box position and size are not compared here, since those are what a layout sets.
  int64_t id = out.id;
  if (in.ShapeType() != out.ShapeType()) {
    return base::Errorf("node %d shape changed from %s to %s", id, base::Quote(in.ShapeType()),
                        base::Quote(out.ShapeType()));
  }
  // ContainerID gives 0 for no container, so the IDs alone could not tell a missing container from
  // one whose ID is 0. The null test covers that case.
  if ((in.container == nullptr) != (out.container == nullptr) ||
      ContainerID(in) != ContainerID(out)) {
    return base::Errorf("node %d container ownership changed", id);
  }
  if (in.NumColumns() != out.NumColumns()) {
    return base::Errorf("node %d table column count changed from %d to %d", id, in.NumColumns(),
                        out.NumColumns());
  }
  if (in.is_3d != out.is_3d) return base::Errorf("node %d 3D outline metadata changed", id);
  if (in.is_multiple != out.is_multiple) {
    return base::Errorf("node %d multiple outline metadata changed", id);
  }
  if (in.Paint() != out.Paint()) {
    return base::Errorf("node %d step paint metadata changed", id);
  }
  if (in.is_invisible != out.is_invisible) {
    return base::Errorf("node %d visibility metadata changed", id);
  }
  if (!SamePoint(in.fixed_top_left, out.fixed_top_left)) {
    return base::Errorf("node %d fixed position metadata changed", id);
  }
  if (!SameOptional(in.DesiredWidth(), out.DesiredWidth()) ||
      !SameOptional(in.DesiredHeight(), out.DesiredHeight())) {
    return base::Errorf("node %d desired-size metadata changed", id);
  }
  if (in.force_hierarchy != out.force_hierarchy) {
    return base::Errorf("node %d forced-hierarchy metadata changed", id);
  }
  // Presence is compared first, so the text is read only when both labels exist.
  if ((in.label == nullptr) != (out.label == nullptr) ||
      (in.label != nullptr && in.label->Text() != out.label->Text())) {
    return base::Errorf("node %d label identity changed", id);
  }
  // A position is binding only if the input set one. With kUnset in the input, the result may
  // carry whichever position the layout picked.
  if (in.label != nullptr && in.label->position != label::kUnset &&
      in.label->position != out.label->position) {
    return base::Errorf("node %d fixed label position changed", id);
  }
  if (in.icon.has_value() != out.icon.has_value()) {
    return base::Errorf("node %d icon presence changed", id);
  }
  // Same rule as for the label: an unset input position leaves the choice open, a set one must
  // survive.
  if (in.icon && in.icon->position != label::kUnset && in.icon->position != out.icon->position) {
    return base::Errorf("node %d fixed icon position changed", id);
  }
  // A font size may not appear or vanish. When both sides have one, the result keeps the input
  // size or moves to a standard size, so an unusual input size is fine as long as it is unchanged.
  bool font_ok = !in.FontSize().has_value() && !out.FontSize().has_value();
  if (in.FontSize() && out.FontSize()) {
    font_ok = *in.FontSize() == *out.FontSize() || IsStandardFontSize(*out.FontSize());
  }
  if (!font_ok) return base::Errorf("node %d font size is outside the layout output domain", id);
  return base::Ok();
}

// The first difference of a result edge from its input edge.
base::Result<void> CompareEdge(const Edge& in, const Edge& out) {
  int64_t id = out.id;
  if (in.reversed_for_layout != out.reversed_for_layout ||
      in.source_arrowhead != out.source_arrowhead || in.target_arrowhead != out.target_arrowhead) {
    return base::Errorf("edge %d arrowhead metadata changed", id);
  }
  // Arrowhead labels are compared with their position, unlike the edge's own label further down.
  if (!SameArrowheadLabel(in.source_arrowhead_label, out.source_arrowhead_label)) {
    return base::Errorf("edge %d source arrowhead label metadata changed", id);
  }
  if (!SameArrowheadLabel(in.target_arrowhead_label, out.target_arrowhead_label)) {
    return base::Errorf("edge %d target arrowhead label metadata changed", id);
  }
  if (in.min_width != out.min_width || in.min_height != out.min_height) {
    return base::Errorf("edge %d minimum geometry changed", id);
  }
  if (!SameOptional(in.from_table_column_index, out.from_table_column_index) ||
      !SameOptional(in.to_table_column_index, out.to_table_column_index)) {
    return base::Errorf("edge %d table column attachment metadata changed", id);
  }
  if (in.keep_explicit != out.keep_explicit) {
    return base::Errorf("edge %d explicit-connection metadata mismatch", id);
  }
  if (in.is_invisible != out.is_invisible) {
    return base::Errorf("edge %d visibility metadata changed", id);
  }
  if (!SameImmutableEdgeStyle(*in.style, *out.style)) {
    return base::Errorf("edge %d style metadata changed", id);
  }
  // Text and size must stay, but position and label_percentage are not compared, so the label may
  // move along the edge.
  const Label* a = in.label;
  const Label* b = out.label;
  if ((a == nullptr) != (b == nullptr) ||
      (a != nullptr &&
       (a->Text() != b->Text() || a->width != b->width || a->height != b->height))) {
    return base::Errorf("edge %d label identity or dimensions changed", id);
  }
  return base::Ok();
}

using DirectionKey = std::pair<int64_t, bool>;  // node ID, or (0, true) for the graph's own

base::Result<std::map<DirectionKey, geo::Orientation>> CanonicalDirections(const base::Context& ctx,
                                                                           const Graph& graph) {
  // Direction maps are keyed by node pointer, and pointers differ between input and result.
  // Rekeying by ID makes the two comparable.
  std::map<DirectionKey, geo::Orientation> out;
  // A missing map reads as an empty one, so a graph without directions equals one with an empty
  // map.
  if (!graph.directions) return out;
  for (const auto& [node, orientation] : *graph.directions) {
    if (base::Error err = ctx.Err()) return err;
    // The flag keeps the graph's own entry (0, true) apart from that of a node whose ID is 0, (0,
    // false).
    DirectionKey key = node == nullptr ? DirectionKey{0, true} : DirectionKey{node->id, false};
    // Pointer keys are unique, but two different nodes may share an ID. Without this check one of
    // their directions would be dropped silently.
    if (!out.emplace(key, orientation).second) {
      return base::Errorf("graph direction metadata repeats a canonical key");
    }
  }
  return out;
}

}  // namespace result_validation_detail

using layoutgraph::Edge;
using layoutgraph::Graph;
using layoutgraph::Node;
using result_validation_detail::LabelDimensions;

base::Result<void> ValidateResultNode(const Node* node) {
  if (node == nullptr) return base::Errorf("node is nil");
  // Must come before the dereference on the next line.
  if (!node->box.top_left) return base::Errorf("node %d has no position", node->id);
  const geo::Point& at = *node->box.top_left;
  double width = node->box.width;
  double height = node->box.height;
  // TRY returns from the enclosing function. Inside a lambda it ends only these four checks, which
  // lets the error be wrapped with the node ID below.
  base::Result<void> geometry = [&]() -> base::Result<void> {
    TRY(ValidateResultCoordinate("node x", at.x));
    TRY(ValidateResultCoordinate("node y", at.y));
    TRY(ValidateResultDimension("node width", false, width));
    TRY(ValidateResultDimension("node height", false, height));
    return base::Ok();
  }();
  if (!geometry.ok()) return base::Errorf("node %d: %w", node->id, geometry.error());
  // The far corner is checked as well, because the sum of two finite numbers can still be
  // infinite.
  if (!std::isfinite(at.x + width) || !std::isfinite(at.y + height)) {
    return base::Errorf("node %d bounds overflow", node->id);
  }
  if (node->label != nullptr) {
    if (base::Result<void> r = LabelDimensions("node label", *node->label); !r.ok()) {
      return base::Errorf("node %d: %w", node->id, r.error());
    }
  }
  return base::Ok();
}

base::Result<void> ValidateResultEdge(const base::Context& ctx, const Edge* edge) {
  if (edge == nullptr) return base::Errorf("edge is nil");
  int64_t id = edge->id;
  // A route needs a start and an end, so a single point is refused just like none.
  if (edge->points.size() < 2) return base::Errorf("edge %d has an incomplete route", id);
  for (size_t i = 0; i < edge->points.size(); ++i) {
    // Polls at points 0, 256, 512 and so on: even a short route is polled once, and a long one
    // does not pay for a poll at each point.
    if (i % result_validation_detail::kRoutePollStride == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    const geo::PointRef& p = edge->points[i];
    // Good points leave here, so the worded checks below run only for a point that has already
    // failed.
    if (ResultRoutePointOk(p)) continue;
    if (!p) return base::Errorf("edge %d route point %d is nil", id, i);
    base::Result<void> x = ValidateResultCoordinate("route x", p->x);
    // y is checked only after x has passed, so the message names the first bad coordinate and x is
    // reported when both are bad.
    base::Result<void> y = x.ok() ? ValidateResultCoordinate("route y", p->y) : base::Ok();
    if (!x.ok() || !y.ok()) {
      return base::Errorf("edge %d point %d: %w", id, i, !x.ok() ? x.error() : y.error());
    }
  }
  double percentage = edge->label_percentage;
  if (!result_validation_detail::LabelPercentageOk(percentage)) {
    return base::Errorf("edge %d has invalid label percentage %v", id, percentage);
  }
  struct Named {
    const char* name;
    const layoutgraph::Label* label;
  };
  // The names go into the error text, for example "edge 7: source arrowhead label width ...". A
  // missing label is fine and is skipped.
  for (const Named& n :
       {Named{"label", edge->label}, Named{"source arrowhead label", edge->source_arrowhead_label},
        Named{"target arrowhead label", edge->target_arrowhead_label}}) {
    if (n.label == nullptr) continue;
    if (base::Result<void> r = LabelDimensions(n.name, *n.label); !r.ok()) {
      return base::Errorf("edge %d: %w", id, r.error());
    }
  }
  return base::Ok();
}

// The null test comes first and guards both dereferences. ValidateResultEdge uses this as its
// quick test per point.
bool ResultRoutePointOk(const geo::PointRef& point) {
  return point != nullptr && ResultCoordinateOk(point->x) && ResultCoordinateOk(point->y);
}

// The yes/no form of the label half of ValidateResultEdge, for a caller that needs no message. The
// route itself is not looked at.
bool ResultEdgeLabelsOk(const Edge& edge) {
  using result_validation_detail::LabelDimensionsOk;
  return result_validation_detail::LabelPercentageOk(edge.label_percentage) &&
         LabelDimensionsOk(edge.label) && LabelDimensionsOk(edge.source_arrowhead_label) &&
         LabelDimensionsOk(edge.target_arrowhead_label);
}

base::Result<void> ValidateCompletedGraph(const base::Context& ctx, const Graph* result) {
  if (result == nullptr) return base::Errorf("graph is nil");
  // Two sets for two different mistakes: the same object listed twice, and two objects that share
  // an ID. The pointer test runs first, since a repeated object would otherwise be reported as a
  // duplicate ID.
  std::unordered_set<const Node*> nodes;
  std::unordered_set<int64_t> node_ids;
  for (size_t i = 0; i < result->nodes.size(); ++i) {
    if (base::Error err = ctx.Err()) return err;
    const Node* node = result->nodes[i];
    // A null entry has no ID, so the message gives its index instead.
    if (node == nullptr) return base::Errorf("node %d is nil", i);
    if (!nodes.insert(node).second) return base::Errorf("node %d is repeated", node->id);
    if (!node_ids.insert(node->id).second) {
      return base::Errorf("node ID %d is duplicated", node->id);
    }
    TRY(ValidateResultNode(node));
  }
  std::unordered_set<const Edge*> edges;
  std::unordered_set<int64_t> edge_ids;
  for (size_t i = 0; i < result->edges.size(); ++i) {
    if (base::Error err = ctx.Err()) return err;
    const Edge* edge = result->edges[i];
    if (edge == nullptr) return base::Errorf("edge %d is nil", i);
    if (!edges.insert(edge).second) return base::Errorf("edge %d is repeated", edge->id);
    if (!edge_ids.insert(edge->id).second) {
      return base::Errorf("edge ID %d is duplicated", edge->id);
    }
    // Endpoints are matched by pointer, so a node of the input graph with the right ID still
    // fails. A null endpoint fails too, since nulls are never added to the set. This is why all
    // nodes are collected before the first edge is looked at.
    if (!nodes.contains(edge->from)) {
      return base::Errorf("edge %d has a source outside the result graph", edge->id);
    }
    if (!nodes.contains(edge->to)) {
      return base::Errorf("edge %d has a destination outside the result graph", edge->id);
    }
    TRY(ValidateResultEdge(ctx, edge));
  }
  return base::Ok();
}

base::Result<engine::EdgeIDSet> ValidateLayoutResultTopology(const base::Context& ctx,
                                                             const Graph& input,
                                                             const Graph& result,
                                                             const engine::StageSeams& seams) {
  // The set is passed on by reference and shrinks in ValidateTopology. What the caller gets back
  // holds only IDs that do not occur among the result's edges.
  engine::EdgeIDSet sequence_edges =
      TRY(seams.grouping.sequence_defining_edges(ctx, input, result));
  TRY(ValidateTopology(ctx, &input, &result, sequence_edges));
  return sequence_edges;
}

base::Result<void> ValidateTopology(const base::Context& ctx, const Graph* input,
                                    const Graph* result, engine::EdgeIDSet& sequence_edges) {
  if (input == nullptr || result == nullptr) {
    return base::Errorf("cannot compare nil graph topology");
  }
  // Equal counts together with the ID check below mean that no input node is lost, provided the
  // result's IDs are unique. ValidateCompletedGraph makes sure of that, so it has to run first.
  // Edge counts are not compared, because sequence edges may be absent.
  if (input->nodes.size() != result->nodes.size()) {
    return base::Errorf("node count changed from %d to %d", input->nodes.size(),
                        result->nodes.size());
  }
  std::unordered_set<int64_t> input_nodes;
  for (const Node* node : input->nodes) {
    if (base::Error err = ctx.Err()) return err;
    if (node == nullptr) return base::Errorf("input contains a nil node");
    if (!input_nodes.insert(node->id).second) {
      return base::Errorf("input contains duplicate node ID %d", node->id);
    }
  }
  for (const Node* node : result->nodes) {
    if (base::Error err = ctx.Err()) return err;
    // The completed-graph check refuses null nodes before this one runs.
    if (node == nullptr) return base::Errorf("result contains a nil node");
    if (!input_nodes.contains(node->id)) {
      return base::Errorf("result contains unexpected node ID %d", node->id);
    }
  }
  // Endpoints are stored as IDs, because node pointers of the input never equal those of the
  // result.
  struct Ends {
    int64_t from = 0;
    int64_t to = 0;
  };
  std::unordered_map<int64_t, Ends> input_edges;
  for (const Edge* edge : input->edges) {
    if (base::Error err = ctx.Err()) return err;
    if (edge == nullptr || edge->from == nullptr || edge->to == nullptr) {
      return base::Errorf("input contains an edge with a nil endpoint");
    }
    if (!input_edges.emplace(edge->id, Ends{edge->from->id, edge->to->id}).second) {
      return base::Errorf("input contains duplicate edge ID %d", edge->id);
    }
  }
  std::unordered_set<int64_t> result_edges;
  for (const Edge* edge : result->edges) {
    if (base::Error err = ctx.Err()) return err;
    if (edge == nullptr || edge->from == nullptr || edge->to == nullptr) {
      return base::Errorf("result contains an edge with a nil endpoint");
    }
    if (!result_edges.insert(edge->id).second) {
      return base::Errorf("result contains duplicate edge ID %d", edge->id);
    }
    // An edge present in the result needs no excuse for being missing. Erasing an ID that is not
    // in the set does nothing.
    sequence_edges.erase(edge->id);
    auto found = input_edges.find(edge->id);
    if (found == input_edges.end()) {
      return base::Errorf("result contains unexpected edge ID %d", edge->id);
    }
    const Ends& was = found->second;
    // Order matters: an edge 3->5 that comes back as 5->3 is refused even though it joins the same
    // nodes.
    if (was.from != edge->from->id || was.to != edge->to->id) {
      return base::Errorf("edge %d endpoints changed from %d->%d to %d->%d", edge->id, was.from,
                          was.to, edge->from->id, edge->to->id);
    }
  }
  // An input edge may be missing only if it defines a sequence. The map has no fixed order, so
  // with several edges missing, any one of them may be the one reported.
  for (const auto& [id, ends] : input_edges) {
    if (base::Error err = ctx.Err()) return err;
    if (!result_edges.contains(id) && !sequence_edges.contains(id)) {
      return base::Errorf("result is missing edge ID %d", id);
    }
  }
  return base::Ok();
}

base::Result<void> ValidateLayoutResultMetadata(const base::Context& ctx, const Graph* input,
                                                const Graph* result,
                                                const engine::EdgeIDSet& sequence_edges) {
  if (input == nullptr || result == nullptr) {
    return base::Errorf("cannot compare nil graph metadata");
  }
  // Polled once here, since a graph without nodes, edges or directions would never reach a poll in
  // the loops.
  if (base::Error err = ctx.Err()) return err;
  if (input->is_root_hierarchy != result->is_root_hierarchy) {
    return base::Errorf("root hierarchy metadata changed");
  }
  // A failure while reading the directions is passed on as its own error; only a clean false
  // becomes "metadata changed".
  bool same_directions = TRY(SameDirectionMetadata(ctx, *input, *result));
  if (!same_directions) {
    return base::Errorf("graph direction metadata changed");
  }
  std::unordered_map<int64_t, const Node*> input_nodes;
  for (const Node* node : input->nodes) {
    if (base::Error err = ctx.Err()) return err;
    if (node == nullptr) return base::Errorf("input contains a nil node");
    // On a repeated ID the first node stays. Uniqueness is the concern of ValidateTopology, as is
    // a node missing from the result, which goes unreported here.
    input_nodes.emplace(node->id, node);
  }
  for (const Node* node : result->nodes) {
    if (base::Error err = ctx.Err()) return err;
    if (node == nullptr) return base::Errorf("result contains a nil node");
    auto found = input_nodes.find(node->id);
    if (found == input_nodes.end()) {
      return base::Errorf("result contains unexpected node ID %d", node->id);
    }
    // The first difference ends the whole check, so one error stands for possibly many changes.
    TRY(result_validation_detail::CompareNode(*found->second, *node));
  }
  std::unordered_map<int64_t, const Edge*> input_edges;
  for (const Edge* edge : input->edges) {
    if (base::Error err = ctx.Err()) return err;
    if (edge == nullptr) return base::Errorf("input contains a nil edge");
    input_edges.emplace(edge->id, edge);
  }
  std::unordered_set<int64_t> result_edges;
  for (const Edge* edge : result->edges) {
    if (base::Error err = ctx.Err()) return err;
    if (edge == nullptr) return base::Errorf("result contains a nil edge");
    result_edges.insert(edge->id);
    auto found = input_edges.find(edge->id);
    if (found == input_edges.end()) {
      return base::Errorf("result contains unexpected edge ID %d", edge->id);
    }
    TRY(result_validation_detail::CompareEdge(*found->second, *edge));
  }
  // The same rule as in ValidateTopology. It also works with the set that function has shrunk,
  // because the IDs of absent sequence edges are still in it.
  for (const auto& [id, edge] : input_edges) {
    if (base::Error err = ctx.Err()) return err;
    if (!result_edges.contains(id) && !sequence_edges.contains(id)) {
      return base::Errorf("result is missing edge ID %d", id);
    }
  }
  return base::Ok();
}

bool SameImmutableEdgeStyle(const layoutgraph::EdgeStyle& a, const layoutgraph::EdgeStyle& b) {
  using Field = layoutgraph::StyleEntry layoutgraph::EdgeStyle::*;
  // Only the fields listed here are compared. A field added to EdgeStyle must be added here too,
  // or a change to it passes unnoticed.
  static constexpr Field kFields[] = {
      &layoutgraph::EdgeStyle::opacity,       &layoutgraph::EdgeStyle::stroke,
      &layoutgraph::EdgeStyle::fill,          &layoutgraph::EdgeStyle::fill_pattern,
      &layoutgraph::EdgeStyle::stroke_width,  &layoutgraph::EdgeStyle::stroke_dash,
      &layoutgraph::EdgeStyle::border_radius, &layoutgraph::EdgeStyle::shadow,
      &layoutgraph::EdgeStyle::three_dee,     &layoutgraph::EdgeStyle::multiple,
      &layoutgraph::EdgeStyle::font,          &layoutgraph::EdgeStyle::font_size,
      &layoutgraph::EdgeStyle::font_color,    &layoutgraph::EdgeStyle::animated,
      &layoutgraph::EdgeStyle::bold,          &layoutgraph::EdgeStyle::italic,
      &layoutgraph::EdgeStyle::underline,     &layoutgraph::EdgeStyle::filled,
      &layoutgraph::EdgeStyle::double_border, &layoutgraph::EdgeStyle::text_transform,
  };
  for (Field field : kFields) {
    // Written with == alone, so StyleEntry needs no != operator of its own.
    if (!(a.*field == b.*field)) return false;
  }
  return true;
}

base::Result<bool> SameDirectionMetadata(const base::Context& ctx, const Graph& input,
                                         const Graph& result) {
  auto in = TRY(result_validation_detail::CanonicalDirections(ctx, input));
  auto out = TRY(result_validation_detail::CanonicalDirections(ctx, result));
  // With equal sizes and unique keys, finding each input key in the result is enough; no second
  // pass over the result is needed to catch extra entries.
  if (in.size() != out.size()) return false;
  for (const auto& [key, orientation] : in) {
    if (base::Error err = ctx.Err()) return err;
    auto found = out.find(key);
    // A key that is gone and a key with another orientation count alike. Both give false, not an
    // error, and the caller words the message.
    if (found == out.end() || found->second != orientation) return false;
  }
  return true;
}

}  // namespace vela::velaostrellayout
