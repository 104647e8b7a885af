#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/format/format.h"
#include "base/task/pool.h"
#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/seed_search_internal.h"

namespace vela::velaostrellayout {
namespace seed_search_detail {

constexpr std::string_view kSeedTransactionBudget = "AutolayoutTransactions";

// A base-10 signed 64-bit integer, all of the text, an optional sign first.
std::optional<int64_t> ParseSeed(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The elements of a list value; none when the value is not a list.
template <typename T>
bool AppendList(const base::Any& value, std::vector<base::Any>& out) {
  const std::vector<T>* list = value.Get<std::vector<T>>();
  if (list == nullptr) return false;
  out.assign(list->begin(), list->end());
  return true;
}
std::optional<std::vector<base::Any>> ListElements(const base::Any& value) {
  std::vector<base::Any> out;
  if (AppendList<base::Any>(value, out) || AppendList<int64_t>(value, out) ||
      AppendList<int>(value, out) || AppendList<double>(value, out) ||
      AppendList<std::string>(value, out)) {
    return out;
  }
  return std::nullopt;
}

bool EmptyStyle(const velagraph::Style& s, bool font_size_allowed) {
  for (const velagraph::OptionalScalar* field :
       {&s.opacity, &s.stroke, &s.fill, &s.fill_pattern, &s.stroke_width, &s.stroke_dash,
        &s.border_radius, &s.shadow, &s.three_dee, &s.multiple, &s.font, &s.font_color, &s.animated,
        &s.bold, &s.italic, &s.underline, &s.filled, &s.double_border, &s.text_transform}) {
    if (field->has_value()) return false;
  }
  return font_size_allowed || !s.font_size.has_value();
}

bool PlainTextObject(const velagraph::Object& o) {
  const velagraph::Attributes& a = o.attributes();
  if (a.shape.value != "text" || a.label.value.empty()) return false;
  if (!layoutgraph::PlainCaptionSpacing(a.label.value)) return false;
  return a.language().empty() && !o.label_position() && !a.label_position && a.classes().empty() &&
         !a.left && !a.top && !a.icon && !a.tooltip && !a.link && !a.width_attr && !a.height_attr &&
         EmptyStyle(a.style, true);
}

bool PlainLoopEdge(const velagraph::Edge& e, const velagraph::Object* object) {
  const velagraph::Attributes& a = e.attributes();
  return e.src() == object && e.dst() == object && e.src_arrow != e.dst_arrow &&
         !e.src_arrowhead() && !e.dst_arrowhead() && a.classes().empty() && a.label.value.empty() &&
         !a.tooltip && !a.link && !a.icon && EmptyStyle(a.style, false);
}

// The order the seed search keeps: the lower score, then the lower index.
// It is total, so which attempt survives never depends on arrival order.
bool Beats(const SeedResult& a, size_t a_index, const SeedResult& b, size_t b_index) {
  int order = a.score.Compare(b.score);
  return order == -1 || (order == 0 && a_index < b_index);
}

// Seeds run here and land in the slot of their index; the calling thread
// takes finished slots out and chooses among them. So that a loser's clone
// does not wait for the calling thread, an attempt that the best attempt
// finished so far (the bar) beats gives up its result as it lands, and so
// does a waiting attempt that a new bar beats: apart from the seeds that
// run, only the bar and the calling thread's best hold a graph.
struct AttemptSlots {
  std::mutex mu;
  std::vector<std::optional<LocalSeedAttempt>> slots;  // guarded by mu
  std::vector<size_t> finished;                        // guarded by mu
  // The best finished attempt's index and score; guarded by mu.
  std::optional<size_t> bar_index;
  SeedResult bar;  // only its score is set

  void Put(LocalSeedAttempt attempt) {
    std::optional<SeedResult> dropped;  // destroyed after the lock is left
    std::lock_guard lock(mu);
    size_t index = attempt.index;
    if (attempt.result) {
      if (bar_index && Beats(bar, *bar_index, *attempt.result, index)) {
        dropped = std::move(attempt.result);
        attempt.result.reset();
      } else {
        if (bar_index && slots[*bar_index] && slots[*bar_index]->result) {
          dropped = std::move(slots[*bar_index]->result);
          slots[*bar_index]->result.reset();
        }
        bar_index = index;
        bar.score = attempt.result->score;
      }
    }
    slots[index] = std::move(attempt);
    finished.push_back(index);
  }
  std::vector<LocalSeedAttempt> TakeFinished() {
    std::vector<LocalSeedAttempt> out;
    std::lock_guard lock(mu);
    for (size_t index : finished) {
      out.push_back(std::move(*slots[index]));
      slots[index].reset();
    }
    finished.clear();
    return out;
  }
};

// The context a seed runs under. A transaction guard that the caller's
// context carries would be charged by every seed's thread at once (a guard
// belongs to one task), and the seeds' shares of it would depend on how
// they interleave; each seed gets a guard of its own instead.
base::Result<base::Context> SeedContext(const base::Context& ctx) {
  // The caller's guard is only looked up, never polled, from here.
  if (!layoutgraph::StoredTransactionWorkGuard(ctx)) return ctx;
  auto own = std::make_shared<limits::WorkGuard>(TRY(
      limits::WorkGuard::New(&ctx, kSeedTransactionBudget, layoutgraph::kTransactionWorkLimit)));
  return layoutgraph::ContextWithTransactionWorkGuard(ctx, std::move(own));
}

}  // namespace seed_search_detail

int64_t DefaultSeedConcurrency() {
  return std::min<int64_t>(static_cast<int64_t>(base::ProcessorCount()), 4);
}

EngineOptions DefaultOptions() {
  EngineOptions options;
  options.seeds = std::vector<int64_t>{1, 2, 3};
  options.max_concurrency = DefaultSeedConcurrency();
  return options;
}

base::Result<std::vector<int64_t>> SeedsFromData(const base::Any& value) {
  std::optional<std::vector<base::Any>> elements = seed_search_detail::ListElements(value);
  if (!elements) return base::Errorf("ostrel-seeds must be a list of signed 64-bit integers");
  if (elements->size() > kMaxSeedEntries) {
    return base::Errorf("ostrel accepts at most %d seed entries", kMaxSeedEntries);
  }
  std::vector<int64_t> seeds;
  seeds.reserve(elements->size());
  for (size_t i = 0; i < elements->size(); ++i) {
    std::string printed = base::Sprintf("%v", (*elements)[i]);
    std::optional<int64_t> seed = seed_search_detail::ParseSeed(printed);
    if (!seed) {
      return base::Errorf("invalid ostrel seed at index %d (%s): must be a signed 64-bit integer",
                          i, printed);
    }
    seeds.push_back(*seed);
  }
  return seeds;
}

base::Result<std::vector<int64_t>> NormalizeSeeds(std::span<const int64_t> seeds) {
  if (seeds.empty()) return base::Errorf("ostrel requires at least one seed");
  if (seeds.size() > kMaxSeedEntries) {
    return base::Errorf("ostrel accepts at most %d seed entries", kMaxSeedEntries);
  }
  std::vector<int64_t> unique;
  std::unordered_set<int64_t> seen;
  for (int64_t seed : seeds) {
    if (!seen.insert(seed).second) continue;
    if (unique.size() == kMaxUniqueSeeds) {
      return base::Errorf("ostrel supports at most %d unique seeds", kMaxUniqueSeeds);
    }
    unique.push_back(seed);
  }
  return unique;
}

base::Result<SeedPlan> LayoutPlan(const velagraph::Graph& graph, const EngineOptions* options) {
  EngineOptions chosen = options != nullptr ? *options : DefaultOptions();
  std::vector<int64_t> seeds = chosen.seeds.value_or(std::vector<int64_t>{1, 2, 3});
  if (auto data = graph.data.find(kSeedsDataKey); data != graph.data.end()) {
    seeds = TRY(SeedsFromData(data->second));
  }
  SeedPlan plan;
  plan.seeds = TRY(NormalizeSeeds(seeds));
  int64_t concurrency =
      chosen.max_concurrency == 0 ? DefaultSeedConcurrency() : chosen.max_concurrency;
  if (concurrency < 1 || concurrency > kMaxSeedConcurrency) {
    return base::Errorf("ostrel MaxConcurrency must be between 1 and %d, or zero for the default",
                        kMaxSeedConcurrency);
  }
  plan.workers = std::min(static_cast<int64_t>(plan.seeds.size()), concurrency);
  return plan;
}

bool HasPlainTextLoop(const velagraph::Graph& graph) {
  if (!graph.IsWholeLayout() || graph.root == nullptr) return false;
  if (graph.objects.size() != 1 || graph.edges.size() != 1) return false;
  if (graph.root->attributes().shape.value == "hierarchy") return false;
  const velagraph::Object* object = graph.objects[0];
  const velagraph::Edge* edge = graph.edges[0];
  if (object == nullptr || edge == nullptr) return false;
  return seed_search_detail::PlainTextObject(*object) &&
         seed_search_detail::PlainLoopEdge(*edge, object);
}

base::Result<SeedInput> NewSeedInput(const base::Context& ctx, const velagraph::Graph& graph) {
  if (base::Error err = ctx.Err()) return err;
  auto engine_graph = std::make_shared<layoutgraph::Graph>();
  engine_graph->SetEdgeLengthCache(std::make_shared<layoutgraph::EdgeLengthCache>());
  Translation bindings = TRY(TranslateGraph(&ctx, &graph, engine_graph.get(), false));
  if (HasPlainTextLoop(graph) && !engine_graph->nodes.empty()) {
    // The stages keep the size of the lone text object as it is.
    layoutgraph::Node* first = engine_graph->nodes[0];
    first->SetDesiredWidth(first->box.width);
    first->SetDesiredHeight(first->box.height);
  }
  engine_graph->MarkSharedInput();
  SeedInput input;
  input.graph = std::move(engine_graph);
  input.bindings = std::make_shared<const Translation>(std::move(bindings));
  return input;
}

void AttemptSeeds(std::span<const int64_t> seeds, int64_t workers, const SeedRun& run,
                  const SeedReport& report) {
  seed_search_detail::AttemptSlots slots;
  slots.slots.resize(seeds.size());
  auto drain = [&] {
    for (LocalSeedAttempt& attempt : slots.TakeFinished()) report(std::move(attempt));
  };
  base::ParallelFor(
      base::SharedPool(), seeds.size(), static_cast<size_t>(std::max<int64_t>(workers, 1)),
      [&](size_t index) { slots.Put(run(index, seeds[index])); }, drain);
  drain();
}

base::Result<SeedResult> CoordinateLocalSeeds(const base::Context& ctx,
                                              std::span<const int64_t> seeds, int64_t workers,
                                              const SeedRun& run) {
  if (seeds.empty()) return base::Errorf("ostrel requires at least one seed");
  if (workers <= 0) return base::Errorf("ostrel seed concurrency must be positive");
  SeedSelection selection(seeds.size());
  AttemptSeeds(seeds, std::min(static_cast<int64_t>(seeds.size()), workers), run,
               [&](LocalSeedAttempt attempt) { selection.Report(std::move(attempt)); });
  return selection.Finish(ctx);
}

void SeedSelection::Report(LocalSeedAttempt attempt) {
  if (attempt.err) {
    failures_[attempt.index] = base::Errorf("seed %d: %w", attempt.seed, attempt.err);
    return;
  }
  if (!attempt.result) return;
  int order = best_ ? attempt.result->score.Compare(best_->score) : -1;
  if (order == -1 || (order == 0 && attempt.index < *best_index_)) {
    best_index_ = attempt.index;
    best_ = std::move(attempt.result);  // the earlier best is dropped here
    best_->seed = attempt.seed;
  }
}

base::Result<SeedResult> SeedSelection::Finish(const base::Context& ctx) {
  if (base::Error err = ctx.Err()) {
    return base::Errorf("ostrel layout stopped before all seeds completed: %w", err);
  }
  if (best_) return std::move(*best_);
  base::Error all = base::Join(failures_);
  if (all) return base::Errorf("all OSTREL seed attempts failed: %w", all);
  return base::Errorf("no OSTREL seed produced a layout");
}

base::Result<std::unique_ptr<layoutgraph::Graph>> RunSeed(const base::Context& ctx,
                                                          const layoutgraph::Graph* seed_graph,
                                                          int64_t seed,
                                                          const engine::Stages& stages) {
  if (seed_graph == nullptr) return base::Errorf("OSTREL seed graph is empty");
  if (base::Error err = ctx.Err()) return err;
  // Layout clones the seed graph: the shared input stays untouched.
  return engine::Layout(&ctx, seed_graph, {}, seed, {}, stages);
}

LocalSeedAttempt RunLocalSeed(const base::Context& ctx, const SeedInput& input, size_t index,
                              int64_t seed, const engine::Stages& stages) {
  LocalSeedAttempt attempt;
  attempt.index = index;
  attempt.seed = seed;
  try {
    base::Result<base::Context> seed_ctx = seed_search_detail::SeedContext(ctx);
    if (!seed_ctx.ok()) {
      attempt.err = seed_ctx.error();
      return attempt;
    }
    auto trial = std::make_shared<engine::OrientationTrial>();
    base::Context trial_ctx = base::WithValue(*seed_ctx, engine::kOrientationTrial, trial);
    base::Result<std::unique_ptr<layoutgraph::Graph>> laid_out =
        RunSeed(trial_ctx, input.graph.get(), seed, stages);
    if (!laid_out.ok()) {
      attempt.err = laid_out.error();
      return attempt;
    }
    base::Result<SeedResult> scored =
        EvaluateSeedResult(ctx, input.graph.get(), input.bindings,
                           std::shared_ptr<layoutgraph::Graph>(std::move(*laid_out)), stages.seams);
    if (!scored.ok()) {
      attempt.err = scored.error();
      return attempt;
    }
    scored->horizontal_source = trial->source_eligible;
    scored->direction_eligible = trial->direction_eligible;
    attempt.result = std::move(*scored);
  } catch (const panic::InvariantViolation&) {
    // The fault stays with this seed; the others go on.
    attempt.result.reset();
    attempt.err = base::Errorf("OSTREL seed layout failed due to an internal invariant");
  }
  return attempt;
}

base::Result<SeedResult> RunLocalSeeds(const base::Context& ctx, const SeedInput& input,
                                       std::span<const int64_t> seeds, int64_t workers,
                                       const engine::Stages& stages) {
  return CoordinateLocalSeeds(ctx, seeds, workers, [&](size_t index, int64_t seed) {
    return RunLocalSeed(ctx, input, index, seed, stages);
  });
}

}  // namespace vela::velaostrellayout
