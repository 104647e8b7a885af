// The check label placement and scoring run on a placed, routed graph.
#include <span>
#include <string_view>
#include <unordered_set>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"

namespace vela::layoutgraph {
namespace positioned_check_detail {

// Polls the context on every 64th call.
class Poller {
 public:
  Poller(const base::Context& ctx, std::string_view location) : ctx_(ctx), location_(location) {}
  // The count rises before the test, so calls 1 to 63 return without looking at the context and
  // call 64 is the first to do so. A loop shorter than that may never look, which is why the
  // validation below also calls Check directly at its start and end.
  base::Result<void> Poll() {
    if (++count_ % 64 != 0) return base::Ok();
    return Check();
  }
  base::Result<void> Check() const {
    base::Error err = ctx_.Err();
    if (!err) return base::Ok();
    return base::Errorf("%s: %w", location_, err);
  }

 private:
  const base::Context& ctx_;
  std::string_view location_;
  uint64_t count_ = 0;
};

}  // namespace positioned_check_detail

base::Result<void> ValidatePositionedGraphSelection(const base::Context* ctx,
                                                    std::string_view location, const Graph* graph,
                                                    std::span<Edge* const> requested) {
  using namespace positioned_check_detail;
  // Must come first: it refuses a null graph and null entries in the node list, and the lines
  // below dereference both without a test of their own.
  TRY(ValidateEngineGraph(ctx, location, graph));
  Poller poller(*ctx, location);
  TRY(poller.Check());
  if (static_cast<int64_t>(graph->nodes.size()) > kMaxNodes) {
    return base::Error::New(
        base::Sprintf("OSTREL %s node count exceeds limit %d", location, kMaxNodes));
  }
  if (static_cast<int64_t>(graph->edges.size()) > kMaxEdges) {
    return base::Error::New(
        base::Sprintf("OSTREL %s edge count exceeds limit %d", location, kMaxEdges));
  }
  // The preflight sees only the graph, so the caller's list needs its own bound before anything is
  // reserved or walked for it.
  if (static_cast<int64_t>(requested.size()) > kMaxEdges) {
    return base::Error::New(
        base::Sprintf("OSTREL %s requested edge count exceeds limit %d", location, kMaxEdges));
  }
  for (const Node* n : graph->nodes) {
    TRY(poller.Poll());
    if (!n->box.top_left) {
      return base::Error::New(
          base::Sprintf("OSTREL %s graph node %d has no position", location, n->id));
    }
  }
  // Shared by both lists, so an edge that is in the graph and also requested has its route checked
  // and counted once: 5 points add 5 to route_points, not 10.
  std::unordered_set<const Edge*> validated;
  validated.reserve(graph->edges.size() + requested.size());
  int64_t route_points = 0;
  auto check_list = [&](std::span<Edge* const> list, std::string_view label) -> base::Result<void> {
    // Fresh for each list: a repeat within one list is an error, while the same edge in both lists
    // is accepted.
    std::unordered_set<const Edge*> seen;
    seen.reserve(list.size());
    for (size_t j = 0; j < list.size(); ++j) {
      TRY(poller.Poll());
      const Edge* e = list[j];
      if (e == nullptr) {
        return base::Error::New(
            base::Sprintf("OSTREL %s %s at index %d is nil", location, label, j));
      }
      if (!seen.insert(e).second) {
        return base::Error::New(
            base::Sprintf("OSTREL %s %s at index %d repeats edge %d", location, label, j, e->id));
      }
      if (!validated.insert(e).second) continue;
      // Requested edges need not belong to the graph, so the preflight may not have met them and
      // their ends are tested here.
      if (e->from == nullptr || e->to == nullptr) {
        return base::Error::New(
            base::Sprintf("OSTREL %s edge %d has missing endpoints", location, e->id));
      }
      int64_t length = static_cast<int64_t>(e->points.size());
      // Compared by subtraction so the sum cannot overflow. With 3 points left under the limit, a
      // route of 3 passes and one of 4 fails.
      if (length > kMaxRoutePoints - route_points) {
        return base::Error::New(base::Sprintf("OSTREL %s route point count exceeds limit %d",
                                              location, kMaxRoutePoints));
      }
      route_points += length;
      for (size_t k = 0; k < e->points.size(); ++k) {
        TRY(poller.Poll());
        if (!e->points[k]) {
          return base::Error::New(base::Sprintf("OSTREL %s edge %d route point at index %d is nil",
                                                location, e->id, k));
        }
      }
      bool labelled = e->label != nullptr || e->source_arrowhead_label != nullptr ||
                      e->target_arrowhead_label != nullptr;
      // A label needs at least one segment to sit on. An edge without labels passes with no points
      // or just one.
      if (labelled && e->points.size() < 2) {
        return base::Error::New(base::Sprintf(
            "OSTREL %s labeled edge %d requires at least two route points", location, e->id));
      }
    }
    return base::Ok();
  };
  TRY(check_list(graph->edges, "graph edge"));
  TRY(check_list(requested, "requested edge"));
  // Up to 63 polls may have gone by since the context was last read, so a late cancellation is
  // still reported here.
  return poller.Check();
}

base::Result<void> ValidatePositionedGraph(const base::Context* ctx, std::string_view location,
                                           const Graph* graph) {
  // With no requested edges the second list check has nothing to do, and only the graph's own
  // edges are checked.
  return ValidatePositionedGraphSelection(ctx, location, graph, {});
}

}  // namespace vela::layoutgraph
