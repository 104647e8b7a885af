/*
 * Turns a graph's objects and edges into ELK nodes, ports, labels and edges, runs the engine, and
 * writes boxes and routes back onto the graph. Layout checks its input, borrows a scratch record
 * and hands both to LayoutWith, which runs the steps in order. WalkObjects must come first,
 * because the visits and object states it fills are what the later steps loop over and look up.
 * Visits are in pre-order, so a parent's node and box are ready before its children need them.
 * Errors travel up to Layout, which adds the adapter's prefix.
 */
#include "vela/velalayouts/velaeverirare/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/velagraph/graph.h"
#include "vela/velagraph/graph_internal.h"
#include "vela/velalayouts/internal/layoutguard/graph.h"
#include "vela/velalayouts/velaeverirare/internal.h"
#include "vela/velalayouts/velaeverirare/loops.h"
#include "vela/velalayouts/velagrid/grid.h"

namespace vela::velaeverirare {
namespace layout_detail {  // this file's helpers; a unity batch keeps them apart

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

// Accepts the bare name or a dotted id whose last part is the name: "elk.layered" matches
// "layered" because the character at 11 - 7 - 1 = 3 is a dot, while "xlayered" does not. The
// strict size test keeps that index from wrapping below zero.
bool IsAlgorithm(std::string_view algorithm, std::string_view name) {
  if (algorithm == name) return true;
  return algorithm.size() > name.size() && algorithm.ends_with(name) &&
         algorithm[algorithm.size() - name.size() - 1] == '.';
}

// No algorithm at all counts as layered.
bool IsLayered(std::string_view algorithm) {
  return algorithm.empty() || IsAlgorithm(algorithm, "layered");
}

// Changes a to z and passes other bytes through, so the result does not depend on the locale and
// UTF-8 text stays intact.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

// The four shapes excluded here get no label room in AdjustPadding. PositionLabelsIcons tests the
// same four names itself, so a change to one list belongs in the other too.
bool LabelledShape(const Object& o) {
  std::string_view shape = o.attributes().shape.value;
  return shape != "code" && shape != "text" && shape != "class" && shape != "sql_table";
}

// Gives an empty name for an index outside the columns. The object must have a table, since
// sql_table() is dereferenced before any check.
std::string ColumnName(const Object& o, int column) {
  const auto& columns = o.sql_table()->columns;
  if (!columns.has_value() || column < 0 || size_t(column) >= columns->size()) return "";
  return (*columns)[column].name.label;
}

// Returns 0 for an object without a table or without columns, which makes LayoutWith skip its
// column ports.
size_t ColumnCount(const Object& o) {
  if (!o.sql_table().has_value() || !o.sql_table()->columns.has_value()) return 0;
  return o.sql_table()->columns->size();
}

// An error of one step, with the adapter's prefix.
base::Error Wrapped(const base::Error& err) {
  return base::Errorf("failed to ELK layout: %w", err);
}

// Later steps read box() and its top_left without a null check, so an object that arrives without
// them gets a zero-sized box at the origin.
void EnsureBox(Object& o) {
  if (!o.box()) o.SetBox(geo::NewBox(geo::NewPoint(0, 0), 0, 0));
  if (!o.box()->top_left) o.box()->top_left = geo::NewPoint(0, 0);
}

}  // namespace layout_detail

namespace internal {

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

// The options of the root graph and of a container: they differ in the
// model order, cycle breaking and a container's own padding and order.
ElkOpts GraphLayoutOptions(const ConfigurableOpts& o, bool root, double& edge_node_slot,
                           int64_t& edge_edge_slot) {
  // The two slots are outputs: edge_edge_slot is written on each call, with 50 when the caller
  // gave no spacing, and LayoutWith puts the root's value into the request's root key.
  ElkOpts r;
  r.fixed_alignment = "BALANCED";
  r.thoroughness = 8;
  r.hierarchy_handling = "INCLUDE_CHILDREN";
  r.node_size_constraints = "MINIMUM_SIZE";
  r.content_alignment = "H_CENTER V_CENTER";
  r.consider_model_order = root ? "NODES_AND_EDGES" : "NONE";
  r.cycle_breaking_strategy = root ? "GREEDY_MODEL_ORDER" : "GREEDY";
  r.configurable.layered = o.layered;
  r.configurable.node_spacing = o.node_spacing;
  r.configurable.edge_node_spacing = o.edge_node_spacing;
  r.configurable.self_loop_spacing = o.self_loop_spacing;
  edge_edge_slot = o.edge_edge_spacing.value_or(50);
  r.configurable.edge_edge_spacing = edge_edge_slot;
  // The caller's own edge_node wins. Without one, a container gets 40 whatever the algorithm is,
  // but the root gets it just when the algorithm is layered. With "stress" at the root, both the
  // option and edge_node_slot stay untouched.
  if (!o.layered.edge_node.has_value() && (!root || layout_detail::IsLayered(o.algorithm))) {
    edge_node_slot = 40;
    r.configurable.layered.edge_node = edge_node_slot;
  }
  if (root) {
    r.configurable.algorithm_options = o.algorithm_options;
    r.configurable.algorithm = o.algorithm;
  } else {
    // Algorithm and algorithm options are set on the root alone. The padding copied here is a
    // starting value that LayoutWith replaces for each container.
    r.configurable.layered.force_node_model_order = false;
    r.configurable.padding = o.padding;
  }
  return r;
}

ElkOpts RootLayoutOptions(const ConfigurableOpts& o, double& edge_node_slot,
                          int64_t& edge_edge_slot) {
  return GraphLayoutOptions(o, true, edge_node_slot, edge_edge_slot);
}

ElkOpts ContainerLayoutOptions(const ConfigurableOpts& o, double& edge_node_slot,
                               int64_t& edge_edge_slot) {
  return GraphLayoutOptions(o, false, edge_node_slot, edge_edge_slot);
}

// Builds a trial box large enough for the object, its largest child and the strips for label and
// icon, asks the shape for its inner box, and turns the difference into padding on the four sides.
ShapePadding AdjustPadding(const Object& o, double width, double height,
                           const ShapePadding& padding) {
  using namespace label;
  // Without children there is nothing to make room for, so the configured padding is returned as
  // it came.
  if (o.children().empty()) return padding;
  int label_top = 0, label_left = 0, label_bottom = 0, label_right = 0;
  if (layout_detail::LabelledShape(o) && !o.attributes().label.value.empty() &&
      o.label_position().has_value()) {
    Position p = o.LabelPositionValue();
    int lw = o.attributes().label_dimensions.width;
    int lh = o.attributes().label_dimensions.height;
    if (p == kInsideTopLeft || p == kInsideTopCenter || p == kInsideTopRight) {
      // The strip is the label's height plus 10, so a label 36 high reserves 46 at the top. Labels
      // at the middle left or right reserve by width instead, and outside positions reserve
      // nothing.
      label_top = lh + 10;
    } else if (p == kInsideMiddleLeft) {
      label_left = lw + 10;
    } else if (p == kInsideMiddleRight) {
      label_right = lw + 10;
    } else if (p == kInsideBottomLeft || p == kInsideBottomCenter || p == kInsideBottomRight) {
      label_bottom = lh + 10;
    }
  }
  if (o.attributes().icon.has_value() && o.attributes().shape.value != "image" &&
      o.icon_position().has_value()) {
    Position q = o.IconPositionValue();
    // The range tests here and below rely on the inside-top and the inside-bottom positions being
    // consecutive values of Position; reordering them would break this.
    if (q >= kInsideTopLeft && q <= kInsideTopRight) {
      // Label and icon on one side share a strip, so the larger need wins and they are not added:
      // a label needing 46 beside an icon gives 74.
      label_top = std::max(label_top, 74);
    } else if (q == kInsideMiddleLeft) {
      label_left = std::max(label_left, 74);
    } else if (q == kInsideMiddleRight) {
      label_right = std::max(label_right, 74);
    } else if (q >= kInsideBottomLeft && q <= kInsideBottomRight) {
      label_bottom = std::max(label_bottom, 74);
    }
  }
  // Width and height are tracked separately, so the two maxima may come from different children. A
  // child without a box counts as 0 by 0.
  double max_w = -std::numeric_limits<double>::infinity();
  double max_h = -std::numeric_limits<double>::infinity();
  for (const Object* child : o.children_array()) {
    double w = child->box() ? child->box()->width : 0;
    double h = child->box() ? child->box()->height : 0;
    max_w = std::max(max_w, w);
    max_h = std::max(max_h, h);
  }
  double big_w = width + max_w + label_left + label_right;
  double big_h = height + max_h + label_top + label_bottom;
  // The trial box sits at the origin, so the inner box's corner is directly the left and top
  // inset. If the shape gives no inner box, the fallbacks below make the four gaps zero.
  shape::Shape s = shape::NewShape(velagraph::internal::OutlineType(o.attributes().shape.value),
                                   geo::NewBox(geo::NewPoint(0, 0), big_w, big_h));
  geo::BoxRef inner = s.GetInnerBox();
  double ix = inner && inner->top_left ? inner->top_left->x : 0;
  double iy = inner && inner->top_left ? inner->top_left->y : 0;
  double iw = inner ? inner->width : big_w;
  double ih = inner ? inner->height : big_h;
  // Gaps round up so that a fraction of a pixel is not lost. With big_h 300 and an inner box at y
  // 20.2 that is 250 high, the top gap is 21 and the bottom gap, from 29.8, is 30.
  auto gap = [](double v) { return int64_t(std::ceil(v)); };
  int64_t gap_top = gap(iy);
  int64_t gap_bottom = gap(big_h - (ih + iy));
  int64_t gap_left = gap(ix);
  int64_t gap_right = gap(big_w - (iw + ix));
  ShapePadding out;
  // The configured padding is a lower bound: with 50 configured and no gap, a 46 label strip
  // leaves 50, while an icon strip raises it to 74.
  out.top = std::max(padding.top, double(label_top + gap_top));
  out.left = std::max(padding.left, double(label_left + gap_left));
  out.bottom = std::max(padding.bottom, double(label_bottom + gap_bottom));
  out.right = std::max(padding.right, double(label_right + gap_right));
  return out;
}

// Fills in positions that are missing and keeps those already set. LayoutWith calls it before the
// node step, so labels are measured against the boxes before these are widened.
void PositionLabelsIcons(Object& o) {
  const std::string& shape = o.attributes().shape.value;
  if (o.attributes().icon.has_value() && !o.icon_position().has_value()) {
    if (!o.children_array().empty()) {
      o.SetIconPosition(label::kInsideTopLeft);
      // Icon and label share the top edge of a container, one in each corner. The return keeps the
      // label rule below from being applied to this pair.
      if (!o.label_position().has_value()) {
        o.SetLabelPosition(label::kInsideTopRight);
        return;
      }
    } else if (o.sql_table().has_value() || o.class_members().has_value() ||
               !o.attributes().language().empty()) {
      o.SetIconPosition(label::kOutsideTopLeft);
    } else {
      o.SetIconPosition(label::kInsideMiddleCenter);
    }
  }
  if (shape == "code" || shape == "text" || shape == "class" || shape == "sql_table") return;
  if (o.attributes().label.value.empty() || o.label_position().has_value()) return;
  label::Position p;
  if (!o.children_array().empty()) {
    p = label::kInsideTopCenter;
  } else if (shape == "image" || shape == "person") {
    p = label::kOutsideBottomCenter;
  } else if (o.attributes().icon.has_value()) {
    p = label::kInsideTopCenter;
  } else {
    p = label::kInsideMiddleCenter;
  }
  // The box may still be null here, and then counts as 0 by 0, so a label of any size is too big
  // for it.
  double bw = o.box() ? o.box()->width : 0;
  double bh = o.box() ? o.box()->height : 0;
  // Being too large in one dimension is enough to move the label out: a 120 by 20 label on a 100
  // by 60 leaf goes below it. On a container it goes above.
  if (o.attributes().label_dimensions.width > bw || o.attributes().label_dimensions.height > bh) {
    p = o.children_array().empty() ? label::kOutsideBottomCenter : label::kOutsideTopCenter;
  }
  o.SetLabelPosition(p);
}

// Numbers the tree in pre-order with an explicit stack, so deep nesting does not use up the call
// stack. For a root with children A and B, where A holds A1, the numbers are 0, 1, 3 and 2; A's
// range is [1, 3) and the root's is [0, 4).
SubtreeRange WalkObjects(ElkScratch& s, Graph& g) {
  s.visits.clear();
  int counter = 0;
  SubtreeRange root_range;
  struct Frame {
    Object* v;
    Object* parent;
    ElkObject* state;
    int start;
    size_t next_child;
  };
  std::vector<Frame> stack;
  auto enter = [&](Object* v, Object* parent) {
    int start = counter++;
    ElkObject* state = nullptr;
    // A root without a parent gets no state, so StateOf returns null for it. Callers use that null
    // to mean the top level.
    if (!(v == g.root && v->parent() == nullptr)) {
      // An object reached twice keeps its first record instead of taking a second one.
      auto [it, added] = s.object_states.emplace(v, nullptr);
      if (added) it->second = &s.objects.Take();
      state = it->second;
    }
    // Having a parent also means passing the test above, so the state in a visit is not null.
    // CollectIncidentEdges and LayoutWith dereference it on that ground.
    if (v->parent() != nullptr) s.visits.push_back({v, parent, state});
    stack.push_back({v, parent, state, start, 0});
  };
  if (g.root == nullptr) return root_range;
  enter(g.root, nullptr);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next_child < f.v->children_array().size()) {
      Object* child = f.v->children_array()[f.next_child++];
      // The push inside enter may reallocate the stack and leave f dangling, so the loop starts
      // over and fetches the top frame again.
      enter(child, f.v);
      continue;
    }
    if (f.state != nullptr) {
      // The object's descendants have their numbers by now, so the counter is the exclusive end of
      // its range.
      f.state->start = f.start;
      f.state->end = counter;
    }
    if (f.v == g.root) root_range = {f.start, counter};
    stack.pop_back();
  }
  return root_range;
}

// Needs the states from WalkObjects; an end without a state is skipped. A self-loop adds one to
// both outgoing and incoming. Labelled self-loops also record the largest label width and height,
// separately, on the container around the object.
void CollectEdgeStats(ElkScratch& s, Graph& g) {
  for (Edge* e : g.edges) {
    if (ElkObject* src = s.StateOf(e->src())) src->outgoing += 1;
    if (ElkObject* dst = s.StateOf(e->dst())) dst->incoming += 1;
    if (e->src() == e->dst() && e->src() != nullptr && !e->attributes().label.value.empty() &&
        e->src()->parent() != nullptr) {
      SelfLoopSize* target = nullptr;
      if (e->src()->parent() == g.root) {
        // The root has no state of its own, so loops on its direct children are recorded in
        // root_self_loop.
        target = &s.root_self_loop;
      } else if (ElkObject* parent = s.StateOf(e->src()->parent())) {
        target = &parent->self_loop;
      }
      if (target != nullptr) {
        target->width = std::max(target->width, e->attributes().label_dimensions.width);
        target->height = std::max(target->height, e->attributes().label_dimensions.height);
      }
    }
  }
}

// Counts first and fills second, so each incident list is reserved at its full size. A self-loop
// is counted once and listed once, and the two passes must agree on that.
void CollectIncidentEdges(ElkScratch& s, Graph& g) {
  for (Edge* e : g.edges) {
    if (ElkObject* src = s.StateOf(e->src())) src->count += 1;
    if (e->dst() != e->src()) {
      if (ElkObject* dst = s.StateOf(e->dst())) dst->count += 1;
    }
  }
  for (ElkVisit& visit : s.visits) visit.state->incident.reserve(visit.state->count);
  for (Edge* e : g.edges) {
    ElkObject* src = s.StateOf(e->src());
    if (src != nullptr) src->incident.push_back(e);
    if (e->dst() == e->src()) continue;
    if (ElkObject* dst = s.StateOf(e->dst())) dst->incident.push_back(e);
  }
}

}  // namespace internal

namespace layout_detail {

using namespace internal;

// Expects a non-null root and a scratch record fresh from AcquireScratch. An error returns at
// once, and g keeps the changes that earlier steps had made to it.
base::Result<void> LayoutWith(const base::Context& ctx, Graph& g, const ConfigurableOpts* given,
                              ElkScratch& s) {
  // 1-2: options and padding.
  GraphOptionsMemo::Effective effective = TRY(s.graph_options.Of(g, given, s.fresh_options));
  const ConfigurableOpts& opts = *effective.options;
  ShapePadding padding{50, 50, 50, 50};
  // The four 50s stand while the option still has its default text. Other text is parsed, and a
  // parse failure ends the layout.
  if (opts.padding != kDefaultPadding) padding = TRY(ReadPadding(opts.padding));
  // 3-4: states.
  SubtreeRange root_range = WalkObjects(s, g);
  // Must follow the walk, which creates the states. The counts widen boxes below, and the loop
  // label sizes feed loop_spacing.
  CollectEdgeStats(s, g);
  // 5-10: the root record.
  s.root_opts =
      RootLayoutOptions(opts, s.option_values.root_edge_node, s.option_values.root_edge_edge);
  ElkOpts& root = s.root_opts;
  const std::string& algorithm = opts.algorithm;
  bool loops_by_us = IsAlgorithm(algorithm, "stress") || IsAlgorithm(algorithm, "force") ||
                     IsAlgorithm(algorithm, "mrtree");
  // These two switches decide what happens to an edge that comes back without sections: with
  // either one set it goes to the grid router, otherwise it is an error. "radial" sets the second
  // alone.
  root.route_self_loops = loops_by_us;
  root.route_cross_container_edges = loops_by_us || IsAlgorithm(algorithm, "radial");
  s.graph = ElkGraph{};
  s.graph.options = &root;
  const std::string& root_direction = g.root->attributes().direction().value;
  bool vertical_root = root_direction == "down" || root_direction.empty() || root_direction == "up";
  const int64_t default_loop_spacing = DefaultOptions().self_loop_spacing;
  // A spacing other than the default is taken as given. The default grows to half the largest loop
  // label plus 5, so a label 120 wide in a vertical layout asks for at least 65; a sideways layout
  // measures the height instead.
  auto loop_spacing = [&](int64_t spacing, const SelfLoopSize& size) {
    if (spacing != default_loop_spacing) return spacing;
    int64_t side = vertical_root ? size.width : size.height;
    return std::max(spacing, side / 2 + 5);
  };
  root.configurable.self_loop_spacing =
      loop_spacing(root.configurable.self_loop_spacing, s.root_self_loop);
  if (root_direction == "up") {
    root.direction = "UP";
  } else if (root_direction == "left") {
    root.direction = "LEFT";
  } else if (root_direction == "right") {
    root.direction = "RIGHT";
  } else {
    root.direction = "DOWN";
  }
  // The key carries the loop spacing and the direction, so it is set after both are final.
  s.request.set_root_key({effective.generation, root.configurable.self_loop_spacing, root.direction,
                          s.option_values.root_edge_edge});
  // 11: label and icon positions.
  for (Object* o : g.objects) PositionLabelsIcons(*o);
  // 12-13.
  s.container_template = ContainerLayoutOptions(opts, s.option_values.container_edge_node,
                                                s.option_values.container_edge_edge);
  s.graph.children.reserve(g.root->children_array().size());
  s.graph.edges.reserve(g.edges.size());
  // Slot 0 stands for the root, which puts the first visited object at index 1. The route step
  // uses the engine's container references as indexes into this list.
  s.node_objects.assign(1, nullptr);
  bool sideways = root_direction == "left" || root_direction == "right";
  bool vertical_record = root.direction == "UP" || root.direction == "DOWN";
  // 14: nodes.
  for (ElkVisit& visit : s.visits) {
    Object& o = *visit.obj;
    ElkObject& state = *visit.state;
    EnsureBox(o);
    // A busy object gets 40 units per edge on the side its edges attach to, counting the busier of
    // the two directions. With 5 incoming and 2 outgoing edges, a box 120 wide becomes 200. A size
    // set on the object wins over this.
    double most = std::max(state.incoming, state.outgoing);
    if (state.incoming >= 2 || state.outgoing >= 2) {
      if (sideways) {
        if (!o.attributes().height_attr.has_value()) {
          o.box()->height = std::max(o.box()->height, 40 * most);
        }
      } else if (!o.attributes().width_attr.has_value()) {
        o.box()->width = std::max(o.box()->width, 40 * most);
      }
    }
    // With both an icon and a label the box grows by the label's height plus 5, so a label 36 high
    // adds 41.
    if (o.HasLabel() && o.HasIcon()) o.box()->height += o.attributes().label_dimensions.height + 5;
    // ELK is given the box with its margin: 100 wide with 5 on the left and 12 on the right
    // becomes 117. The margin stays in the state because RemoveMargins takes it off again later.
    state.margin = o.SpacingOpt(5, 5, false).first;
    double width = o.box()->width + state.margin.left + state.margin.right;
    double height = o.box()->height + state.margin.top + state.margin.bottom;
    ElkObject* parent_state = visit.parent == g.root ? nullptr : s.StateOf(visit.parent);
    // Pre-order has finished the parent already, so its id can be extended: "a.b" and "c" give
    // "a.b.c". If that does not hold, the id is built from the object itself.
    if (visit.parent == o.parent() && parent_state != nullptr && parent_state->visited) {
      state.abs_id = parent_state->abs_id + "." + o.id();
    } else {
      state.abs_id = o.AbsID();
    }
    // Slab stores its records in a deque, and growing one at the end does not move the elements,
    // so pointers to earlier nodes, ports and labels stay valid while more are taken.
    ElkNode& node = s.nodes.Take();
    node.id = state.abs_id;
    node.width = width;
    node.height = height;
    state.node = &node;
    std::string constraint = UpperAscii(o.elk_layer_constraint());
    std::string padding_text;
    if (o.IsContainer()) {
      padding_text = s.padding_texts.Text(AdjustPadding(o, width, height, padding));
    }
    bool table = o.sql_table().has_value();
    if (!o.children_array().empty()) {
      // Containers differ in loop spacing, minimum size, constraint and padding, so each one gets
      // its own copy of the template.
      ElkOpts& rec = s.opts.Take();
      rec = s.container_template;
      rec.configurable.self_loop_spacing =
          loop_spacing(rec.configurable.self_loop_spacing, state.self_loop);
      int64_t cw = int64_t(std::ceil(width));
      int64_t ch = int64_t(std::ceil(height));
      // The two sizes change places when the layout runs up or down: a container 200 wide and 100
      // high is passed as (100, 200).
      rec.node_size_minimum = vertical_record ? NodeSizeMinimum(ch, cw) : NodeSizeMinimum(cw, ch);
      rec.layer_constraint = constraint;
      rec.configurable.padding = padding_text;
      if (table) rec.port_constraints = "FIXED_POS";
      node.options = &rec;
      node.children.reserve(o.children_array().size());
    } else if (!constraint.empty() || !padding_text.empty()) {
      ElkOpts& rec = s.opts.Take();
      rec.self_loop_distribution = "EQUALLY";
      rec.layer_constraint = constraint;
      rec.configurable.padding = padding_text;
      if (table) rec.port_constraints = "FIXED_POS";
      node.options = &rec;
    } else {
      // A leaf with no constraint or padding of its own points at a shared record, which saves
      // taking one per node.
      node.options = s.request.Shared(table ? 6 : 0);
    }
    if (o.HasLabel()) {
      ElkLabel& label = s.labels.Take();
      label.text = o.attributes().label.value;
      label.width = o.attributes().label_dimensions.width;
      label.height = o.attributes().label_dimensions.height;
      node.labels.push_back(&label);
    }
    // A null parent state means the object sits at the top level. Otherwise the parent's node
    // exists already, thanks to the pre-order.
    if (parent_state == nullptr) {
      s.graph.children.push_back(&node);
    } else {
      parent_state->node->children.push_back(&node);
    }
    // Pushed once per visit, in visit order, so index i + 1 here belongs to visits[i].
    s.node_objects.push_back(&o);
    size_t columns = ColumnCount(o);
    if (columns > 0) {
      node.ports.reserve(2 * columns);
      // The height is split into one row per column plus one for the header, and a port sits in
      // the middle of its row. A table 160 high with 3 columns has a pitch of 40 and ports at 60,
      // 100 and 140.
      double pitch = height / double(columns + 1);
      // When the layout runs left, source and target ports trade their option records.
      bool swapped = root.direction == "LEFT";
      for (size_t j = 0; j < columns; ++j) {
        // The edge step builds the same text to name a column port, so both places must form ids
        // alike.
        std::string base = state.abs_id + "." + ColumnName(o, int(j));
        double y = double(j + 1) * pitch + 0.5 * pitch;
        for (bool src : {true, false}) {
          ElkPort& port = s.ports.Take();
          port.id = base + (src ? ".src" : ".dst");
          port.y = y;
          port.options = s.request.Shared(src != swapped ? 2 : 3);
          node.ports.push_back(&port);
        }
      }
    }
    state.visited = true;
  }
  // 15: edges.
  struct PortGroup {
    ElkNode* node;
    std::vector<ElkPort*> ports;
  };
  std::unordered_map<const ElkNode*, PortGroup> groups[2];  // south, north
  std::vector<const ElkNode*> group_order[2];
  // Adds a port for an edge that meets a table without naming a column. Its x is left for step 16,
  // since the spread depends on how many ports end up on that side.
  auto root_port = [&](ElkObject& state, const std::string& id, bool north) {
    ElkPort& port = s.ports.Take();
    port.id = id;
    port.options = s.request.Shared(north ? 5 : 4);
    state.node->ports.push_back(&port);
    auto [it, added] = groups[north].emplace(state.node, PortGroup{state.node, {}});
    if (added) group_order[north].push_back(state.node);
    it->second.ports.push_back(&port);
    return port.id;
  };
  bool up = root.direction == "UP";
  s.edge_at.clear();
  for (size_t j = 0; j < g.edges.size(); ++j) {
    Edge& e = *g.edges[j];
    ElkObject* src = s.StateOf(e.src());
    ElkObject* dst = s.StateOf(e.dst());
    // The walk did not reach an end that has no state. Stopping here keeps the dereferences below
    // valid.
    if (src == nullptr || dst == nullptr || !src->visited || !dst->visited) {
      return base::Errorf("edge %s has an end outside the graph", e.AbsID());
    }
    ElkEdge& edge = s.edges.Take();
    // A named column uses the port made with its node, a table without one gets a root port, and
    // other objects are named directly.
    if (e.src_table_column_index.has_value() && e.src()->sql_table().has_value()) {
      edge.sources.push_back(src->abs_id + "." + ColumnName(*e.src(), *e.src_table_column_index) +
                             ".src");
    } else if (e.src()->sql_table().has_value()) {
      // The edge index makes the id distinct, as in "t.__root__.src.4". Sources leave on the south
      // side and targets arrive on the north, and an upward layout swaps them.
      edge.sources.push_back(
          root_port(*src, src->abs_id + ".__root__.src." + std::to_string(j), up));
    } else {
      edge.sources.push_back(src->abs_id);
    }
    if (e.dst_table_column_index.has_value() && e.dst()->sql_table().has_value()) {
      edge.targets.push_back(dst->abs_id + "." + ColumnName(*e.dst(), *e.dst_table_column_index) +
                             ".dst");
    } else if (e.dst()->sql_table().has_value()) {
      edge.targets.push_back(
          root_port(*dst, dst->abs_id + ".__root__.dst." + std::to_string(j), !up));
    } else {
      edge.targets.push_back(dst->abs_id);
    }
    edge.id = e.AbsID();
    if (!e.attributes().label.value.empty()) {
      ElkLabel& label = s.labels.Take();
      label.text = e.attributes().label.value;
      label.width = e.attributes().label_dimensions.width;
      label.height = e.attributes().label_dimensions.height;
      label.options = s.request.Shared(1);
      edge.labels.push_back(&label);
    }
    s.graph.edges.push_back(&edge);
    auto [it, added] = s.edge_states.emplace(&e, nullptr);
    // If one edge is listed twice, both entries share a state: first keeps the earliest index,
    // while elk and index follow the latest.
    if (added) {
      it->second = &s.edge_state_values.Take();
      it->second->first = int(j);
    }
    it->second->elk = &edge;
    it->second->index = int(j);
    // Kept parallel to g.edges, so edge_at[j] belongs to g.edges[j] in the steps below.
    s.edge_at.push_back(it->second);
  }
  // 16: root ports spread along their side.
  for (int side = 0; side < 2; ++side) {
    for (const ElkNode* n : group_order[side]) {
      const PortGroup& group = groups[side].at(n);
      double k = double(group.ports.size());
      for (size_t i = 0; i < group.ports.size(); ++i) {
        // Ports divide the side into k + 1 equal parts: three ports on a node 120 wide sit at 30,
        // 60 and 90.
        group.ports[i]->x = group.node->width / (k + 1) * double(i + 1);
      }
    }
  }
  // 17.
  base::Result<void> run = RunElk(ctx, s.graph, s.request);
  if (!run.ok()) return run.error();
  // 18: boxes.
  for (size_t v = 0; v < s.visits.size(); ++v) {
    ElkVisit& visit = s.visits[v];
    Object& o = *visit.obj;
    const ElkNode& node = *visit.state->node;
    // ELK positions are relative to the parent. Its box is already absolute, since visits run from
    // the parent down: x 10 inside a parent at 200 becomes 210. The sizes written here still
    // include the margin.
    double px = 0, py = 0;
    if (visit.parent != g.root && visit.parent->box() && visit.parent->box()->top_left) {
      px = visit.parent->box()->top_left->x;
      py = visit.parent->box()->top_left->y;
    }
    o.box()->top_left = geo::NewPoint(px + node.x, py + node.y);
    o.box()->width = std::ceil(node.width);
    o.box()->height = std::ceil(node.height);
  }
  // 19-20: routes.
  const std::vector<int>& refs = s.request.container_refs();
  std::vector<Edge*> unrouted;
  for (size_t j = 0; j < g.edges.size(); ++j) {
    Edge& e = *g.edges[j];
    const ElkEdge& edge = *s.edge_at[j]->elk;
    if (edge.sections.empty()) {
      bool loop = e.src() == e.dst();
      // The published engine has no switch for routing these itself; under
      // the algorithms that need one, the edges it leaves are routed here.
      if (root.route_self_loops || root.route_cross_container_edges) {
        // Clearing drops points left from before, so the check after RouteEdges counts new ones
        // alone.
        e.MutableRoute().clear();
        unrouted.push_back(&e);
        continue;
      }
      if (loop) {
        return base::Errorf("ELK algorithm %s returned no route for self-loop %s",
                            base::Quote(algorithm), e.AbsID());
      }
      return base::Errorf("ELK algorithm %s returned no route for edge %s", base::Quote(algorithm),
                          e.AbsID());
    }
    double dx = 0, dy = 0;
    // The section points are relative to the referenced container, whose box became absolute in
    // the step before. A reference below 1 means they need no offset.
    int ref = j < refs.size() ? refs[j] : -1;
    if (ref >= 1 && size_t(ref) < s.node_objects.size()) {
      const Object* c = s.node_objects[ref];
      dx = c->box()->top_left->x;
      dy = c->box()->top_left->y;
    }
    geo::Route route;
    // Sections are joined end to end, so a point shared by two of them appears twice until the
    // pass that drops repeats.
    for (const ElkEdgeSection& section : edge.sections) {
      route.push_back(geo::NewPoint(section.start.x + dx, section.start.y + dy));
      for (const ElkPoint& b : section.bends) route.push_back(geo::NewPoint(b.x + dx, b.y + dy));
      route.push_back(geo::NewPoint(section.end.x + dx, section.end.y + dy));
    }
    e.MutableRoute() = std::move(route);
  }
  // 21-22.
  CollectIncidentEdges(s, g);
  // Margins come off before RouteEdges runs, so the grid router works from the boxes without them.
  RemoveMargins(s, g, root_range);
  // What the engine left unrouted goes the way the grid router goes.
  std::unordered_set<const Edge*> routed_by_us(unrouted.begin(), unrouted.end());
  if (!unrouted.empty()) {
    // The router may succeed and still leave an edge without a usable route, so each edge is
    // checked for at least two points.
    if (base::Error err = velagrid::RouteEdges(ctx, g, unrouted)) return err;
    for (Edge* e : unrouted) {
      if (e->route().size() < 2) {
        if (e->src() == e->dst()) {
          return base::Errorf("ELK algorithm %s returned no route for self-loop %s",
                              base::Quote(algorithm), e->AbsID());
        }
        return base::Errorf("ELK algorithm %s returned no route for edge %s",
                            base::Quote(algorithm), e->AbsID());
      }
    }
  }
  // 23: the final edge pass.
  bool mrtree = IsAlgorithm(algorithm, "mrtree");
  std::unordered_set<const Edge*> kept = routed_by_us;
  for (size_t j = 0; j < g.edges.size(); ++j) {
    Edge& e = *g.edges[j];
    // These routes come from the grid router and take no part in the trimming and tracing below;
    // they just get their label position.
    if (routed_by_us.contains(&e)) {
      if (!e.attributes().label.value.empty()) {
        e.SetLabelPosition(label::kInsideMiddleCenter);
      }
      continue;
    }
    const ElkEdge& edge = *s.edge_at[j]->elk;
    bool in_container = !edge.container.empty();
    bool different_parents = e.src()->parent() != e.dst()->parent();
    // Besides the edges routed here, this picks those that cross between parents at the top level,
    // and under mrtree those without a container. DeleteBends receives the whole set.
    if ((root.route_cross_container_edges && different_parents &&
         (!in_container || e.src()->parent() == g.root || e.dst()->parent() == g.root)) ||
        (mrtree && !in_container)) {
      kept.insert(&e);
    }
    if (mrtree && !in_container && !different_parents) TrimMrTreeBends(e);
    struct Saved {
      geo::Point* p = nullptr;
      double x = 0, y = 0;
    } saved[2];
    // Some shapes draw an extra outline up and to the right. If the route ends on that side, the
    // box moves there for the trace. A box at (100, 100), 60 high with both adjustments 10, moves
    // to (110, 90) for an end at (150, 100).
    auto offset = [&](Object* o, const geo::PointRef& end, Saved& save) {
      auto [mx, my] = o->GetModifierElementAdjustments();
      if ((mx == 0 && my == 0) || !end) return;
      geo::Point& tl = *o->box()->top_left;
      if (end->x > tl.x + mx && end->y < tl.y + o->box()->height - my) {
        save = {&tl, tl.x, tl.y};
        tl.x += mx;
        tl.y -= my;
      }
    };
    // An empty route has no front or back, and size() - 1 would wrap around.
    if (!e.route().empty()) {
      offset(e.src(), e.route().front(), saved[0]);
      offset(e.dst(), e.route().back(), saved[1]);
      auto [first, last] = e.TraceToShape(e.MutableRoute(), 0, e.route().size() - 1);
      // Both indexes are inclusive: with five points, a first of 1 and a last of 3 keep three of
      // them.
      if (first > 0 || last + 1 < e.route().size()) {
        e.MutableRoute() = geo::Route(e.route().begin() + first, e.route().begin() + last + 1);
      }
    }
    if (!e.attributes().label.value.empty()) {
      e.SetLabelPosition(label::kInsideMiddleCenter);
    }
    // The order matters for a self-loop, where both records point at the same corner. The second
    // may have saved a corner that was already moved, so the first, which holds the original, must
    // be restored last.
    for (int i = 1; i >= 0; --i) {
      if (saved[i].p != nullptr) {
        saved[i].p->x = saved[i].x;
        saved[i].p->y = saved[i].y;
      }
    }
  }
  // Some algorithms let boxes overlap, and a route between overlapping
  // boxes can collapse: a repeated point is dropped, and a route left
  // without length runs between the centres of its ends.
  for (Edge* e : g.edges) {
    geo::Route& r = e->MutableRoute();
    // Compares coordinates, because two different point objects can hold the same place. Just
    // neighbours are merged, so a route may still return to an earlier point.
    r.erase(std::unique(r.begin(), r.end(),
                        [](const geo::PointRef& a, const geo::PointRef& b) {
                          return a->x == b->x && a->y == b->y;
                        }),
            r.end());
    if (r.size() >= 2) continue;
    geo::PointRef from = e->src()->box()->Center();
    geo::PointRef to = e->dst()->box()->Center();
    // Equal centres give no line to draw. A self-loop that collapsed also ends here, since both of
    // its ends are the same box.
    if (from->x == to->x && from->y == to->y) {
      return base::Errorf("ELK algorithm %s returned no usable route for edge %s",
                          base::Quote(algorithm), e->AbsID());
    }
    r = geo::Route{from, to};
  }
  // 24-25.
  if (opts.layered.edge_routing != "POLYLINE") {
    // The grids borrow the list of edge states, so it must be set before DeleteBends runs.
    // Polyline routing skips this step.
    s.bend_grids.edge_at = &s.edge_at;
    DeleteBends(g, kept, nullptr, &s.bend_grids, opts.layered);
  }
  // Self-loop labels are handled last, after DeleteBends is done with the routes.
  DeconflictSelfLoopLabels(g);
  ClearSelfLoopLabelBends(g);
  return {};
}

}  // namespace layout_detail

// The root check is needed because LayoutWith dereferences the root freely. Both checks come
// before a scratch record is taken, so their early returns have nothing to give back.
base::Error Layout(const base::Context& ctx, velagraph::Graph& g, const ConfigurableOpts* options) {
  base::Result<void> guard = layoutguard::CheckGraph(ctx, "ELK", &g);
  if (!guard.ok()) return layout_detail::Wrapped(guard.error());
  if (g.root == nullptr) return layout_detail::Wrapped(base::Error::New("the graph has no root"));
  internal::ElkScratch* scratch = internal::AcquireScratch(g);
  base::Result<void> done = layout_detail::LayoutWith(ctx, g, options, *scratch);
  // Released before the result is looked at, so a failed layout returns its record too.
  internal::ReleaseScratch(scratch);
  if (!done.ok()) return layout_detail::Wrapped(done.error());
  return {};
}

// Null options leave the choice to s.graph_options, which works out the effective set from the
// graph.
base::Error DefaultLayout(const base::Context& ctx, velagraph::Graph& g) {
  return Layout(ctx, g, nullptr);
}

}  // namespace vela::velaeverirare
