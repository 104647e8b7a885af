#pragma once
// Scoring of laid-out engine graphs and the guards through which candidate
// layouts are tried. A `SeedResult` carries one scored layout through the
// seed search, the refinements and the write-back; `LayoutScore` orders
// them (lower is better, the penalty first, the area only on a tie).
//
//   SeedResult best = TRY(EvaluateSeedResult(ctx, input, bindings, laid_out, stages.seams));
//   SeedOutcome next = ConsiderSeedCandidate(ctx, candidate, best);
//   if (next.error) return next.error;  // only a cancellation (or a stage not built)
//   best = std::move(next.result);
//
// Results are values; the graph of one may be shared with the result a
// refinement made from it. Scoring reads the shared input graph without
// changing it, so seeds score in parallel.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"

namespace vela::velaostrellayout {

// Work limit of scoring one layout.
inline constexpr int64_t kScoreWorkLimit = 50000000;

struct LayoutScore {
  double penalty = 0;  // lower is better
  double area = 0;     // of the graph's bounds; lower is better

  // -1 when this score is better, 1 when `other` is, 0 for a tie.
  int Compare(const LayoutScore& other) const;
};

// -1, 0 or 1: a finite penalty beats every other; two that are not finite tie.
int ComparePenalty(double left, double right);
// -1, 0 or 1: a finite area of at least 0 beats every other; two others tie.
int CompareArea(double left, double right);
// Neither NaN nor infinite.
bool IsFiniteResultNumber(double value);

struct SeedResult {
  bool horizontal_source = false;
  bool direction_eligible = false;
  bool compact_hierarchy_spacing = false;
  int64_t seed = 0;
  std::shared_ptr<const Translation> bindings;
  std::shared_ptr<layoutgraph::Graph> graph;
  // Sequence-defining input edges that the laid-out graph no longer holds.
  engine::EdgeIDSet sequence_edges;
  LayoutScore score;
};

// Checks the laid-out graph against the input (result validation) and
// scores it; the flags are false and the seed 0.
base::Result<SeedResult> EvaluateSeedResult(const base::Context& ctx,
                                            const layoutgraph::Graph* input,
                                            std::shared_ptr<const Translation> bindings,
                                            std::shared_ptr<layoutgraph::Graph> laid_out,
                                            const engine::StageSeams& seams);

// A result and, beside it, the error that ends the layout (if any).
struct SeedOutcome {
  SeedResult result;
  base::Error error;
};
using SeedCandidate = std::function<base::Result<SeedResult>(const SeedResult& current)>;

// Runs the candidate: its result on success; the current result otherwise.
// Only a cancellation, a passed deadline or a stage that is not built comes
// back as an error (other errors and internal faults are dropped), and a
// context that has ended by then always does.
SeedOutcome RefineSeedResult(const base::Context& ctx, const SeedCandidate& candidate,
                             const SeedResult& current);
// RefineSeedResult, keeping the candidate only when it scores strictly
// better than the current result.
SeedOutcome ConsiderSeedCandidate(const base::Context& ctx, const SeedCandidate& candidate,
                                  const SeedResult& current);

}  // namespace vela::velaostrellayout
