#pragma once
// The route-only entry over explicit stage seams, the request check, and
// the conversion of an internal fault into the entry's fixed error.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/lib/panic/panic.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"

namespace vela::velaostrellayout {

// The router's budgets for this entry.
inline constexpr int64_t kRouteOnlyWorkBudget = 50000000;
inline constexpr engine::OvgBuildLimits kRouteOnlyOvgLimits{1000000, 200000, 500000, 250000000};
// More requested edges than a graph may hold are refused up front.
inline constexpr int64_t kMaxRequestedEdges = 50000;

// `RouteEdges` with the caller's stage seams (tests pass their own).
base::Error RouteEdgesWith(const base::Context* ctx, velagraph::Graph* graph,
                           std::span<velagraph::Edge* const> edges,
                           const engine::StageSeams& seams);

base::Error ValidateRequestedD2Edges(const velagraph::Graph* graph,
                                     std::span<velagraph::Edge* const> edges);

// Runs `body` (returning base::Error); an internal fault unwinding out of
// it becomes "OSTREL <stage> failed due to an internal invariant", whatever
// the body would have returned. The fault's own text is not reported.
template <typename Body>
base::Error RecoverAsError(std::string_view stage, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const panic::InvariantViolation&) {
    return base::Errorf("OSTREL %s failed due to an internal invariant", stage);
  }
}

}  // namespace vela::velaostrellayout
