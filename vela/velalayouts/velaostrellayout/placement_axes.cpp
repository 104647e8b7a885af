/*
 * Tries one re-layout of the current seed and keeps it only when it passes a chain of tests
 * against the result it would replace. The scan in ConsiderPlacementAxes collects the side lengths
 * to reserve, the port gaps to beat and the nodes to watch, all keyed by node ID because the new
 * layout is a separate graph. The candidate lambda hands the reservations to the layout, then
 * tests area and direction agreement, port clearance and inspection counts. A failed test gives
 * back the unchanged result, a failed call an error. Watched nodes are raw pointers into the
 * current graph, which must outlive the candidate calls.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/placement_axes_internal.h"

namespace vela::velaostrellayout {
namespace placement_axes_detail {

using layoutgraph::Edge;
using layoutgraph::Graph;
using layoutgraph::Node;

// Tolerance of an endpoint lying on a side.
constexpr double kSideTolerance = 1e-6;
// Slack when comparing squared distances.
constexpr double kSquaredSlack = 1e-8;

// Inclusive at the tolerance. A NaN coordinate compares false, so such an endpoint lies on no
// side.
bool Near(double a, double b) { return std::fabs(a - b) <= kSideTolerance; }

// Where one edge touched the node before and after the re-layout.
struct Endpoint {
  geo::Point old;
  geo::Point current;
};

// Left squared to spare the square root; the caller compares it with kPortPitch squared, 1600.
double SquaredDistance(const geo::Point& a, const geo::Point& b) {
  double dx = a.x - b.x;
  double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The reserved length of a node that qualifies, or 0.
double ReservedLength(const Node& node) {
  // Exactly one of the two sizes must be fixed: with both there is no side to lengthen, and with
  // neither no side is singled out as the free one.
  if (node.DesiredWidth().has_value() == node.DesiredHeight().has_value()) return 0;
  if (node.edges.size() < 2 || node.fixed_top_left != nullptr) return 0;
  if (!node.shape.IsRectangular() || node.shape.AspectRatio1()) return 0;
  if (node.is_container || node.is_invisible) return 0;
  if (node.shape_type == nodeshape::Kind::kTable || node.shape_type == nodeshape::Kind::kClass ||
      node.shape_type == nodeshape::Kind::kImage) {
    return 0;
  }
  // n ports split a side into n + 1 gaps, so 3 edges want (3 + 1) × 40 = 160.
  double wanted = static_cast<double>(node.edges.size() + 1) * kPortPitch;
  double free_extent = node.DesiredHeight() ? node.box.width : node.box.height;
  // The negated comparison also turns away a NaN extent. 749 edges want exactly 30000, which is
  // still allowed; one more edge wants 30040 and reserves nothing.
  if (!(free_extent < wanted) || wanted > kMaxReservedPortLength) return 0;
  return wanted;
}

// A NaN on either side falls through to -1.
int Sign(double target, double source) {
  if (target > source) return 1;
  if (target == target && source == source && target == source) return 0;
  return -1;
}

}  // namespace placement_axes_detail

using layoutgraph::Edge;
using layoutgraph::Graph;
using layoutgraph::Node;

PortGap ParallelPortGap(const Node& node, bool free_side_only) {
  if (node.edges.size() < 2 || !node.IsPlaced()) return {};
  const Node* neighbour = node.Adjacent(*node.edges.front());
  std::vector<double> left, right, top, bottom;
  const geo::Point& corner = node.Corner();
  // A fixed width leaves the height free, and the left and right sides are the ones that grow with
  // the height.
  bool vertical_sides = !free_side_only || node.DesiredWidth().has_value();
  bool horizontal_sides = !free_side_only || node.DesiredHeight().has_value();
  for (const Edge* e : node.edges) {
    if (e == nullptr || e->is_invisible || e->from == e->to) return {};
    if (node.Adjacent(*e) != neighbour || e->points.size() < 2) return {};
    // The route's first point belongs to `from` and its last to `to`, so the node's role in the
    // edge decides which end touches it.
    const geo::PointRef& end = e->from == &node ? e->points.front() : e->points.back();
    if (end == nullptr) return {};
    using placement_axes_detail::Near;
    if (vertical_sides) {
      // An endpoint at a corner can enter one vertical and one horizontal list; an endpoint on no
      // side is left out without failing the search.
      if (Near(end->x, corner.x)) {
        left.push_back(end->y);
      } else if (Near(end->x, corner.x + node.box.width)) {
        right.push_back(end->y);
      }
    }
    if (horizontal_sides) {
      if (Near(end->y, corner.y)) {
        top.push_back(end->x);
      } else if (Near(end->y, corner.y + node.box.height)) {
        bottom.push_back(end->x);
      }
    }
  }
  // Starting at the pitch caps the answer: ports at 10, 35 and 90 give 25, while sides with fewer
  // than two ports leave 40.
  double gap = kPortPitch;
  for (std::vector<double>* side : {&left, &right, &top, &bottom}) {
    std::sort(side->begin(), side->end());
    for (size_t i = 1; i < side->size(); ++i) gap = std::min(gap, (*side)[i] - (*side)[i - 1]);
  }
  return {true, gap};
}

base::Result<bool> PreservesPortClearance(limits::WorkGuard& guard, const Node& old_node,
                                          const Node& new_node) {
  TRY(guard.Add(static_cast<int64_t>(old_node.edges.size() + new_node.edges.size())));
  std::unordered_map<int64_t, const Edge*> old_edges;
  for (const Edge* e : old_node.edges) {
    if (e != nullptr) old_edges.emplace(e->id, e);
  }
  std::vector<placement_axes_detail::Endpoint> ends;
  for (const Edge* e : new_node.edges) {
    if (e == nullptr || e->is_invisible) continue;
    auto it = old_edges.find(e->id);
    // A visible edge without a counterpart in the old node has no earlier distance to compare
    // with, so clearance counts as lost.
    if (it == old_edges.end()) return false;
    const Edge* before = it->second;
    if (e->points.size() < 2 || before->points.size() < 2) return false;
    if (e->points.front() == nullptr || e->points.back() == nullptr ||
        before->points.front() == nullptr || before->points.back() == nullptr) {
      return false;
    }
    // Old and new ends are paired by their place in the route. A self-loop adds both of its ends.
    if (e->from == &new_node) ends.push_back({*before->points.front(), *e->points.front()});
    if (e->to == &new_node) ends.push_back({*before->points.back(), *e->points.back()});
  }
  // Sorted by x so that the pair loop can stop early. NaN goes first because a plain less-than
  // over NaN is no strict weak ordering, which std::stable_sort requires.
  std::stable_sort(ends.begin(), ends.end(), [](const auto& a, const auto& b) {
    bool a_nan = std::isnan(a.current.x);
    bool b_nan = std::isnan(b.current.x);
    if (a_nan != b_nan) return a_nan;
    return !a_nan && a.current.x < b.current.x;
  });
  constexpr double kClearance = kPortPitch * kPortPitch;
  for (size_t j = 0; j < ends.size(); ++j) {
    for (size_t k = j + 1; k < ends.size(); ++k) {
      // Later ends lie at least as far away in x, and 40 in x alone already clears the pitch.
      if (std::fabs(ends[k].current.x - ends[j].current.x) >= kPortPitch) break;
      TRY(guard.Step());
      double now = placement_axes_detail::SquaredDistance(ends[j].current, ends[k].current);
      double then = placement_axes_detail::SquaredDistance(ends[j].old, ends[k].old);
      // Ends now 30 apart (900 < 1600) fail if they were 35 apart before (1225) and pass if they
      // were 25 apart (625). The slack keeps rounding from counting as a loss.
      if (now < kClearance && then > now + placement_axes_detail::kSquaredSlack) return false;
    }
  }
  TRY(guard.Check());
  return true;
}

base::Result<DirectionAgreement> MeasureDirectionAgreement(const base::Context& ctx,
                                                           const Graph& graph) {
  DirectionAgreement agreement;
  if (graph.directions == nullptr || graph.directions->empty() || graph.edges.size() < 3) {
    return agreement;
  }
  limits::WorkGuard guard =
      TRY(limits::WorkGuard::New(&ctx, "DirectionAgreement", kDirectionAgreementWorkLimit));
  std::set<std::pair<const Node*, const Node*>> seen;
  for (const Edge* e : graph.edges) {
    TRY(guard.Step());
    if (e == nullptr || e->HasSourceArrow() == e->HasTargetArrow()) continue;
    // An arrow at the source end alone means the edge is read backwards, from `to` to `from`.
    const Node* source = e->HasTargetArrow() ? e->from : e->to;
    const Node* target = e->HasTargetArrow() ? e->to : e->from;
    if (e->is_invisible || source == target || source->container != target->container) continue;
    auto dir = graph.directions->find(source->container);
    if (dir == graph.directions->end() || dir->second == geo::Orientation::kNone) continue;
    geo::PointRef from = source->Center();
    geo::PointRef to = target->Center();
    if (from == nullptr || to == nullptr) continue;
    geo::Orientation o = dir->second;
    bool along_y = o == geo::Orientation::kTop || o == geo::Orientation::kBottom;
    int value = along_y ? placement_axes_detail::Sign(to->y, from->y)
                        : placement_axes_detail::Sign(to->x, from->x);
    // Sign is positive towards larger coordinates, but left and top point to smaller ones. For
    // kTop, a source at y 200 and a target at y 50 give -1, flipped to +1.
    if (o == geo::Orientation::kLeft || o == geo::Orientation::kTop) value = -value;
    agreement.total += value;
    // Three parallel edges that agree add 3 to total but 1 to distinct; the reversed pair is an
    // entry of its own.
    if (seen.emplace(source, target).second) agreement.distinct += value;
  }
  TRY(guard.Check());
  return agreement;
}

SeedOutcome ConsiderPlacementAxes(const base::Context& ctx, const Graph& input,
                                  std::shared_ptr<const Translation> bindings,
                                  const SeedResult& current, const engine::Stages& stages) {
  const Graph& graph = *current.graph;
  engine::PortLengths reserved;
  std::unordered_map<int64_t, double> recorded_gaps;
  std::unordered_map<int64_t, const Node*> watched;
  for (const Node* n : graph.nodes) {
    if (base::Error err = ctx.Err()) return {current, err};
    if (n == nullptr) continue;
    double wanted = placement_axes_detail::ReservedLength(*n);
    if (wanted == 0) continue;
    PortGap gap = ParallelPortGap(*n, true);
    if (!gap.found || !(gap.gap < kPortPitch)) continue;
    reserved[n->id] = wanted;
    recorded_gaps[n->id] = gap.gap;
    watched.emplace(n->id, n);
    // The neighbour holds the other ends of the same edges, so its ports must not crowd either. It
    // has a gap to beat only if it qualifies itself.
    if (const Node* other = n->Adjacent(*n->edges.front())) watched.emplace(other->id, other);
  }
  bool direction_trial =
      current.direction_eligible && !current.horizontal_source && reserved.empty();
  if (!current.horizontal_source && reserved.empty() && !direction_trial) return {current, {}};
  DirectionAgreement baseline;
  if (direction_trial) {
    base::Result<DirectionAgreement> measured = MeasureDirectionAgreement(ctx, graph);
    if (!measured.ok()) return {current, measured.error()};
    baseline = *measured;
  }
  auto candidate = [&](const SeedResult& now) -> base::Result<SeedResult> {
    // The trial object travels into the layout through the context and is read again afterwards,
    // so source_eligible means something only once the layout has returned.
    auto trial = std::make_shared<engine::OrientationTrial>();
    trial->turn_sources = now.horizontal_source;
    trial->distinct_directions = direction_trial;
    base::Context trial_ctx = base::WithValue(ctx, engine::kOrientationTrial, trial);
    std::shared_ptr<Graph> laid_out =
        TRY(engine::Layout(&trial_ctx, &input, reserved, now.seed, {}, stages));
    SeedResult next = TRY(EvaluateSeedResult(ctx, &input, bindings, laid_out, stages.seams));
    if (now.horizontal_source && (!trial->source_eligible || next.score.area > now.score.area)) {
      return now;
    }
    if (direction_trial) {
      DirectionAgreement measured = TRY(MeasureDirectionAgreement(ctx, *laid_out));
      // Distinct must rise while total may stay level. Turning two single edges around at the cost
      // of a pair with five parallel edges gains 2 in distinct but loses 6 in total, and is
      // refused.
      if (!(measured.distinct > baseline.distinct) || measured.total < baseline.total ||
          next.score.area > now.score.area) {
        return now;
      }
    }
    if (!watched.empty()) {
      limits::WorkGuard guard =
          TRY(limits::WorkGuard::New(&ctx, "PortClearance", kPortClearanceWorkLimit));
      for (const Node* n : laid_out->nodes) {
        if (base::Error err = ctx.Err()) return err;
        if (n == nullptr) continue;
        auto it = watched.find(n->id);
        if (it == watched.end()) continue;
        if (!TRY(PreservesPortClearance(guard, *it->second, *n))) return now;
        auto gap = recorded_gaps.find(n->id);
        if (gap == recorded_gaps.end()) continue;
        // All four sides are measured this time, so a tight gap that moved to another side still
        // counts. With 25 recorded, 25 again is refused.
        PortGap widened = ParallelPortGap(*n, false);
        if (!widened.found || !(widened.gap > gap->second)) return now;
      }
    }
    engine::InspectionReport before = TRY(stages.seams.quality.inspect(ctx, *now.graph));
    engine::InspectionReport after = TRY(stages.seams.quality.inspect(ctx, *laid_out));
    // Each count is held to its own old value; fewer crossings do not pay for one more overlap.
    if (after.overlaps > before.overlaps || after.label_overlaps > before.label_overlaps ||
        after.intrusions > before.intrusions || after.crossings > before.crossings ||
        after.contacts > before.contacts) {
      return now;
    }
    // The evaluation is not given the seed, so it is carried over by hand.
    next.seed = now.seed;
    return next;
  };
  return RefineSeedResult(ctx, candidate, current);
}

}  // namespace vela::velaostrellayout
