/*
 * Decides whether a laid-out graph is acceptable and whether it beats another one.
 * EvaluateSeedResult validates the graph against its input, has the quality stage measure it and
 * packs the score with the graph into a SeedResult. Later candidates start from such a result:
 * ConsiderSeedCandidate runs one through RefineSeedResult, which falls back to the current result
 * on failure, and then keeps it only on a strictly better score. Scores compare by penalty and
 * then area, with unusable numbers ranked last.
 */
#include <cmath>
#include <utility>

#include "base/format/format.h"
#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/result_validation_internal.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"

namespace vela::velaostrellayout {
namespace scoring_detail {

// The comparison both orders share: a valid value beats an invalid one,
// two invalid values tie.
int CompareValid(double left, bool left_valid, double right, bool right_valid) {
  // Validity is settled before the values are compared because NaN is neither less nor greater
  // than any number and would otherwise tie with all of them. With 5 against NaN the left side
  // wins with -1; NaN against infinity gives 0.
  if (left_valid != right_valid) return left_valid ? -1 : 1;
  if (!left_valid) return 0;
  if (left < right) return -1;
  if (left > right) return 1;
  return 0;
}

// Errors a refinement may not swallow: they end the layout.
bool EndsTheLayout(const base::Error& err) {
  return base::Is(err, base::ErrCanceled) || base::Is(err, base::ErrDeadlineExceeded) ||
         base::Is(err, engine::ErrStageNotBuilt);
}

}  // namespace scoring_detail

bool IsFiniteResultNumber(double value) { return std::isfinite(value); }

int ComparePenalty(double left, double right) {
  return scoring_detail::CompareValid(left, IsFiniteResultNumber(left), right,
                                      IsFiniteResultNumber(right));
}

// Unlike a penalty, an area must also not be negative: -1 loses to 10 here, whereas ComparePenalty
// would prefer the -1.
int CompareArea(double left, double right) {
  return scoring_detail::CompareValid(left, IsFiniteResultNumber(left) && left >= 0, right,
                                      IsFiniteResultNumber(right) && right >= 0);
}

// The penalty comparison has no tolerance: penalty 10 with area 900 beats penalty 10.5 with area
// 100. The area decides only when the penalties are equal or both not finite.
int LayoutScore::Compare(const LayoutScore& other) const {
  int by_penalty = ComparePenalty(penalty, other.penalty);
  return by_penalty != 0 ? by_penalty : CompareArea(area, other.area);
}

// The topology check must precede the metadata check, which takes the set of absorbed sequence
// edges it returns. That same set is then kept in the result. The first failing step ends the
// evaluation, so a graph that fails validation is not scored.
base::Result<SeedResult> EvaluateSeedResult(const base::Context& ctx,
                                            const layoutgraph::Graph* input,
                                            std::shared_ptr<const Translation> bindings,
                                            std::shared_ptr<layoutgraph::Graph> laid_out,
                                            const engine::StageSeams& seams) {
  if (base::Error err = ctx.Err()) return err;
  if (input == nullptr) return base::Errorf("OSTREL seed input is empty");
  if (laid_out == nullptr) return base::Errorf("OSTREL seed result is empty");
  if (base::Result<void> r = ValidateCompletedGraph(ctx, laid_out.get()); !r.ok()) {
    return base::Errorf("validate OSTREL seed result: %w", r.error());
  }
  base::Result<engine::EdgeIDSet> sequence_edges =
      ValidateLayoutResultTopology(ctx, *input, *laid_out, seams);
  if (!sequence_edges.ok()) {
    return base::Errorf("validate OSTREL seed result topology: %w", sequence_edges.error());
  }
  if (base::Result<void> r =
          ValidateLayoutResultMetadata(ctx, input, laid_out.get(), *sequence_edges);
      !r.ok()) {
    return base::Errorf("validate OSTREL seed result metadata: %w", r.error());
  }
  engine::Evaluation evaluation = TRY(seams.quality.evaluate(ctx, *laid_out, kScoreWorkLimit));
  // Only the penalty is tested. An area that is not finite is let through and simply loses to a
  // valid one in CompareArea.
  if (!IsFiniteResultNumber(evaluation.penalty)) {
    return base::Errorf("OSTREL seed result has a non-finite score");
  }
  SeedResult result;
  result.bindings = std::move(bindings);
  result.graph = std::move(laid_out);
  result.sequence_edges = std::move(*sequence_edges);
  result.score = LayoutScore{evaluation.penalty, evaluation.area};
  return result;
}

SeedOutcome RefineSeedResult(const base::Context& ctx, const SeedCandidate& candidate,
                             const SeedResult& current) {
  SeedOutcome outcome;
  try {
    base::Result<SeedResult> tried = candidate(current);
    if (tried.ok()) {
      outcome.result = std::move(*tried);
    } else {
      // The fallback copies the current result, so its graph pointer is shared with `current` and
      // not cloned.
      outcome.result = current;
      if (scoring_detail::EndsTheLayout(tried.error())) outcome.error = tried.error();
    }
  } catch (const panic::InvariantViolation&) {
    // A refinement that breaks an internal rule is dropped; the layout
    // goes on with what it had.
    outcome.result = current;
    outcome.error = base::Error();
  }
  // Checked last so that an ended context replaces whatever error was set, even after the
  // candidate succeeded. The outcome then carries both a result and an error, so callers have to
  // test the error first.
  if (base::Error err = ctx.Err()) outcome.error = err;
  return outcome;
}

SeedOutcome ConsiderSeedCandidate(const base::Context& ctx, const SeedCandidate& candidate,
                                  const SeedResult& current) {
  SeedOutcome refined = RefineSeedResult(ctx, candidate, current);
  if (refined.error) return {current, refined.error};
  // A tie keeps the current result, so a candidate that only equals it, such as one that returns
  // it unchanged, does not replace it.
  if (refined.result.score.Compare(current.score) == -1) return refined;
  return {current, base::Error()};
}

}  // namespace vela::velaostrellayout
