/*
 * Tries another arrangement on one narrow kind of board and keeps it only when it measures better.
 * SupportsHandoffs decides from the board alone whether to try. ConsiderHandoffs then ties
 * declaration order to engine IDs and hands RefineSeedResult a function that builds the candidate.
 * That function changes a clone, so the current result stays intact when placement declines, a
 * step fails or the inspection is no better.
 */
#include <unordered_map>
#include <utility>

#include "vela/lib/label/position.h"
#include "vela/velaast/text.h"
#include "vela/velalayouts/velaostrellayout/handoffs_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/route_refinements_internal.h"

namespace vela::velaostrellayout {
namespace handoffs_detail {

bool Rectangle(const velagraph::Object& o) {
  const std::string& shape = o.attributes().shape.value;
  return shape.empty() || velaast::ToLower(shape) == "rectangle";
}

bool Sized(const velagraph::Object& o) {
  const velagraph::Attributes& a = o.attributes();
  return a.width_attr || a.height_attr || a.grid_rows || a.grid_columns;
}

bool PlainObject(const velagraph::Object& o) {
  const velagraph::Attributes& a = o.attributes();
  if (!Rectangle(o) || a.left || a.top || a.near_key != nullptr || a.label_position) return false;
  if (!a.direction().value.empty() || a.grid_rows || a.grid_columns || !a.language().empty()) {
    return false;
  }
  if (a.style.opacity || o.z_index != 0) return false;
  // Leaf shapes return here, so a requested width or height is accepted on them but refused on a
  // container.
  if (!o.IsContainer()) return true;
  if (a.width_attr || a.height_attr) return false;
  if (!o.label_position()) return true;
  label::Position p = o.LabelPositionValue();
  return p == label::kInsideTopCenter || p == label::kInsideBottomCenter;
}

bool PlainEdge(const velagraph::Edge& e) {
  // The inequality demands exactly one arrow; connections with none or with two are refused.
  return e.src_arrow != e.dst_arrow && e.src_arrowhead() == nullptr &&
         e.dst_arrowhead() == nullptr && e.attributes().label.value.empty() &&
         !e.attributes().style.opacity;
}

}  // namespace handoffs_detail

bool SupportsHandoffs(const velagraph::Graph& board) {
  namespace detail = handoffs_detail;
  const velagraph::Object* root = board.root;
  if (root == nullptr || root->children_array().size() != 2) return false;
  const std::string& direction = root->attributes().direction().value;
  if (direction != "right" && direction != "left") return false;
  if (!detail::Rectangle(*root) || detail::Sized(*root)) return false;
  const velagraph::Object* first = root->children_array()[0];
  const velagraph::Object* second = root->children_array()[1];
  if (first == nullptr || second == nullptr) return false;
  const size_t c = first->children_array().size();
  if (second->children_array().size() != c || c < kHandoffMinShapes || c > kHandoffMaxShapes) {
    return false;
  }
  // Two containers and c shapes in each account for every object, which leaves no room for deeper
  // nesting. With c = 3 there must be 8 objects and 3 to 6 connections.
  if (board.objects.size() != 2 * c + 2) return false;
  if (board.edges.size() < c || board.edges.size() > c * (c + 1) / 2) return false;
  if (!SupportsRouteRefinements(board)) return false;
  for (const velagraph::Object* o : board.objects) {
    if (o == nullptr || !detail::PlainObject(*o)) return false;
  }
  for (const velagraph::Edge* e : board.edges) {
    if (e == nullptr || !detail::PlainEdge(*e)) return false;
  }
  return true;
}

SeedOutcome ConsiderHandoffs(const base::Context& ctx, const velagraph::Graph& board,
                             const layoutgraph::Graph& input,
                             std::shared_ptr<const Translation> bindings, const SeedResult& current,
                             const engine::StageSeams& seams) {
  // Passing on ctx.Err() reports a cancelled context even when there is nothing to try.
  if (!SupportsHandoffs(board) || bindings == nullptr) return {current, ctx.Err()};
  // Declaration order, and the objects by engine ID.
  std::unordered_map<int64_t, int64_t> order;
  std::unordered_map<int64_t, const velagraph::Object*> objects;
  for (size_t i = 0; i < board.objects.size(); ++i) {
    auto id = bindings->object_ids.find(board.objects[i]);
    // Objects without an engine ID are skipped. This leaves gaps in the order values but keeps
    // their sequence.
    if (id == bindings->object_ids.end()) continue;
    order[id->second] = static_cast<int64_t>(i);
    objects[id->second] = board.objects[i];
  }
  // The lambda captures locals and parameters by reference, so it must not be kept beyond this
  // call.
  auto candidate = [&](const SeedResult& now) -> base::Result<SeedResult> {
    std::shared_ptr<layoutgraph::Graph> copy = TRY(layoutgraph::Clone(&ctx, now.graph.get()));
    for (layoutgraph::Node* n : copy->nodes) {
      if (n == nullptr || n->container != nullptr || n->label == nullptr) continue;
      auto o = objects.find(n->id);
      // A caption position set on the board is fixed before the placement runs, so that the
      // placement meets it as settled. This concerns top-level nodes only.
      if (o != objects.end() && o->second->label_position()) n->label->FixPosition();
    }
    bool placed = TRY(seams.hierarchy.place_handoffs(ctx, *copy, order));
    if (!placed) return now;
    engine::InspectionReport before = TRY(seams.quality.inspect(ctx, *now.graph));
    engine::InspectionReport after = TRY(seams.quality.inspect(ctx, *copy));
    // No count may rise, and the routes must also get shorter. Equal lengths refuse the copy even
    // if crossings fall, and the negated comparison refuses a NaN length too.
    if (after.crossings > before.crossings || after.overlaps > before.overlaps ||
        after.label_overlaps > before.label_overlaps || after.intrusions > before.intrusions ||
        after.contacts > before.contacts || !(after.route_length < before.route_length)) {
      return now;
    }
    SeedResult next = TRY(EvaluateSeedResult(ctx, &input, bindings, copy, seams));
    // The accepted copy keeps the seed of the result it was derived from.
    next.seed = now.seed;
    return next;
  };
  return RefineSeedResult(ctx, candidate, current);
}

}  // namespace vela::velaostrellayout
