/*
 * Hands the places of interchangeable nodes in a layered layout back out in the order of the
 * board's object list. OrderEquivalentBranchSlots indexes the hierarchy nodes by engine ID, notes
 * which board edges are drawn specially, and asks EquivalentBranchSlot for a key and a slot per
 * object. Slots with equal keys form a group, and a group lying on one row or column is sorted by
 * position and dealt out again. All slots are gathered before the first node moves, so keys and
 * label checks see the layout as it came in.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "vela/velalayouts/velaostrellayout/branch_order_internal.h"

namespace vela::velaostrellayout {
namespace branch_order_detail {

using layoutgraph::Edge;
using layoutgraph::Node;

bool NonEmpty(const velagraph::OptionalScalar& value) {
  return value.has_value() && !value->value.empty();
}

// Objects whose place or outline is their author's: never exchanged.
bool KeptInPlace(const velagraph::Object& o) {
  const velagraph::Attributes& a = o.attributes();
  return o.IsContainer() || a.tooltip_position.has_value() || a.top.has_value() ||
         a.left.has_value() || a.near_key != nullptr || a.style.stroke_width.has_value() ||
         a.style.border_radius.has_value() || a.style.double_border.has_value() ||
         a.style.shadow.has_value();
}

// A node without a hierarchy, or absent from its level map, counts as level 0. The const_cast only
// serves the map's key type; the lookup changes nothing.
int64_t LevelOf(const Node& node) {
  const layoutgraph::Hierarchy* h = node.hierarchy;
  if (h == nullptr || h->level == nullptr) return 0;
  auto it = h->level->find(const_cast<Node*>(&node));
  return it == h->level->end() ? 0 : it->second;
}

// Relies on enumerator order: the inside positions must stay contiguous between these two values.
bool InsidePosition(label::Position p) {
  return p >= label::kInsideTopLeft && p <= label::kInsideBottomRight;
}

// A value that is not a number sorts first.
bool Before(double a, double b) {
  // With a bare `<`, NaN would be equivalent to every number and break the strict weak ordering
  // std::stable_sort requires. Two NaNs compare as equal here.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && !std::isnan(b);
  return a < b;
}

}  // namespace branch_order_detail

using layoutgraph::Edge;
using layoutgraph::Node;

// Fills key and slot step by step and sets ok only at the very end. After an early return the key
// may be half filled, so callers must test ok before reading anything else.
EquivalentBranch EquivalentBranchSlot(Node& node, const BranchPresentations& presentations) {
  using branch_order_detail::LevelOf;
  EquivalentBranch out;
  if (node.edges.empty() || node.edges.size() > 2 || node.is_container) return out;
  if (node.shape_type == nodeshape::Kind::kTable || node.shape_type == nodeshape::Kind::kClass) {
    return out;
  }
  if (node.sequence != nullptr || node.cluster != nullptr || node.herd_assignment != nullptr) {
    return out;
  }
  if (node.is_invisible || node.fixed_top_left != nullptr || !node.IsPlaced()) return out;
  if ((node.nears != nullptr && !node.nears->empty()) || node.icon || node.is_3d ||
      node.is_multiple) {
    return out;
  }
  BranchSlotKey& key = out.key;
  key.hierarchy = node.hierarchy;
  key.container = node.container;
  key.level = LevelOf(node);
  key.shape = node.shape.GetType();
  key.width = node.box.width;
  key.height = node.box.height;
  if (node.label != nullptr) {
    const layoutgraph::Label& l = *node.label;
    // The label's size is not part of the key, so nodes with labels of different sizes can change
    // places. That keeps the geometry only because each label must lie within its node's box, and
    // the boxes are equal in size.
    if (!branch_order_detail::InsidePosition(l.position)) return out;
    geo::PointRef at = node.LabelTopLeft(l.position, l.width, l.height);
    const geo::Point& c = node.Corner();
    if (at == nullptr || at->x < c.x || at->y < c.y || at->x + l.width > c.x + node.box.width ||
        at->y + l.height > c.y + node.box.height) {
      return out;
    }
    key.label_position = l.position;
  }
  bool used[2] = {false, false};
  for (Edge* e : node.edges) {
    if (e == nullptr) return out;
    // Edges without a flag are not listed, so a missing entry means a plain edge.
    auto presentation = presentations.find(e->id);
    BranchEdgePresentation shown =
        presentation == presentations.end() ? BranchEdgePresentation{} : presentation->second;
    if (shown.decorated) return out;
    Node* other = node.Adjacent(*e);
    // Levels are comparable only within one hierarchy.
    if (other == nullptr || other->hierarchy != node.hierarchy) return out;
    if (e->label != nullptr || e->HasTableColumn() || e->source_arrowhead_label != nullptr ||
        e->target_arrowhead_label != nullptr || e->is_invisible ||
        e->style->stroke_width.has_value() || e->style->border_radius.has_value() ||
        e->points.size() < 2) {
      return out;
    }
    int64_t other_level = LevelOf(*other);
    if (other_level == key.level) return out;
    // A node on level 2 with neighbours on levels 1 and 3 fills side 0 and side 1. Two neighbours
    // on level 3 would both claim side 1, and the slot has room for one edge per side, so such a
    // node is refused.
    int side = key.level < other_level ? 1 : 0;
    if (used[side]) return out;
    used[side] = true;
    // The hub is compared by address: equal keys mean the very same neighbour, not merely a
    // similar one.
    key.connections[side] = {
        other,       e->from == &node, e->source_arrowhead.Name(), e->target_arrowhead.Name(),
        e->is_curve, shown.reversed};
    out.slot.edges[side] = e;
    out.slot.routes[side] = e->points;
  }
  out.slot.node = &node;
  out.slot.position = node.box.top_left;
  out.ok = true;
  return out;
}

base::Result<void> OrderEquivalentBranchSlots(const base::Context& ctx,
                                              const velagraph::Graph& board,
                                              const SeedResult& current) {
  if (current.graph == nullptr || current.bindings == nullptr) return base::Ok();
  std::unordered_map<int64_t, Node*> hierarchy_nodes;
  for (Node* n : current.graph->nodes) {
    if (base::Error err = ctx.Err()) return err;
    if (n != nullptr && n->hierarchy != nullptr) hierarchy_nodes.emplace(n->id, n);
  }
  // The smallest possible exchange takes three hierarchy nodes: two alike and the hub they share.
  if (hierarchy_nodes.size() < 3) return base::Ok();
  const Translation& bindings = *current.bindings;
  BranchPresentations presentations;
  for (const velagraph::Edge* e : board.edges) {
    if (base::Error err = ctx.Err()) return err;
    auto id = bindings.edge_ids.find(e);
    if (id == bindings.edge_ids.end()) continue;
    BranchEdgePresentation shown{e->attributes().icon.has_value() || e->z_index != 0,
                                 e->src_arrow && !e->dst_arrow};
    if (shown.decorated || shown.reversed) presentations[id->second] = shown;
  }
  std::map<BranchSlotKey, std::vector<BranchSlot>> groups;
  // Walking the board's objects, not the engine's nodes, is what puts each group's slots in
  // declaration order; the exchange below depends on it.
  for (const velagraph::Object* o : board.objects) {
    if (base::Error err = ctx.Err()) return err;
    auto id = bindings.object_ids.find(o);
    if (id == bindings.object_ids.end()) continue;
    auto node = hierarchy_nodes.find(id->second);
    if (node == hierarchy_nodes.end() || branch_order_detail::KeptInPlace(*o)) continue;
    EquivalentBranch branch = EquivalentBranchSlot(*node->second, presentations);
    if (!branch.ok) continue;
    // Only the presence of a link or tooltip counts, not its text: two nodes with different links
    // may change places, a linked and an unlinked one may not.
    branch.key.has_link = branch_order_detail::NonEmpty(o->attributes().link);
    branch.key.has_tooltip = branch_order_detail::NonEmpty(o->attributes().tooltip);
    branch.key.z_index = o->z_index;
    groups[branch.key].push_back(std::move(branch.slot));
  }
  for (auto& group : groups) {
    // A plain reference: lambdas below capture it, which clang refuses of
    // a structured binding.
    std::vector<BranchSlot>& declared = group.second;
    // The context is checked between groups, never inside one, so when it ends each group is
    // either fully exchanged or untouched.
    if (base::Error err = ctx.Err()) return err;
    if (declared.size() < 2) continue;
    // The comparison is exact: y values of 40, 40 and 40.5 make no row, and unless the x values
    // all agree the group is left alone.
    auto same = [&](auto coordinate) {
      return std::all_of(declared.begin(), declared.end(), [&](const BranchSlot& s) {
        return coordinate(*s.position) == coordinate(*declared.front().position);
      });
    };
    bool row = same([](const geo::Point& p) { return p.y; });
    bool column = !row && same([](const geo::Point& p) { return p.x; });
    if (!row && !column) continue;
    // The i-th declared node receives the i-th slot along the axis. With A declared first at x =
    // 200 and B second at x = 0, the sorted slots are 0, 200, so A goes to 0 and B to 200.
    std::vector<BranchSlot> sorted = declared;
    std::stable_sort(sorted.begin(), sorted.end(), [row](const BranchSlot& a, const BranchSlot& b) {
      return row ? branch_order_detail::Before(a.position->x, b.position->x)
                 : branch_order_detail::Before(a.position->y, b.position->y);
    });
    for (size_t i = 0; i < declared.size(); ++i) {
      if (declared[i].node == sorted[i].node) continue;
      declared[i].node->SetTopLeft(sorted[i].position);
      for (int side = 0; side < 2; ++side) {
        // Equal keys have the same sides connected and the same edge direction, so the other slot
        // has a route for this side and it runs the right way round.
        if (declared[i].edges[side] != nullptr) {
          declared[i].edges[side]->points = sorted[i].routes[side];
        }
      }
    }
  }
  return ctx.Err() ? base::Result<void>(ctx.Err()) : base::Ok();
}

}  // namespace vela::velaostrellayout
