// Generator drawables as typed scene paths. The limits are tested on counts
// before any command is built, so a drawable over its budget is refused
// without work; every coordinate is checked and cut to six decimals.
#include <cmath>
#include <utility>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/velasketch/scene_paths_internal.h"

namespace vela::velasketch {
namespace scene_paths_detail {

// Coordinates are cut to this many units per scene unit.
constexpr double kSixPlaces = 1000000;

// The static text outlives the call, so both branches can return a reference. For a non-empty
// colour that reference is to the argument itself, so it lasts only as long as the caller's
// string; ApplySetStyle copies it at once.
const std::string& ColorOrNone(const std::string& color) {
  static const std::string none = "none";
  return color.empty() ? none : color;
}

// The style of a compiled set by its type (the type is known to be one of
// the three).
void ApplySetStyle(std::string_view type, const roughgen::ResolvedOptions& options,
                   ScenePath& out) {
  // A missing fill and an empty one become the same thing here, so a "fillPath" set without a fill
  // colour ends with both fill and stroke as "none".
  const std::string fill = options.fill.value_or("");
  if (type == "path") {
    out.fill = "none";
    out.stroke = ColorOrNone(options.stroke);
    out.stroke_width = options.stroke_width;
    out.dash = options.stroke_line_dash.value_or(std::vector<double>{});
    out.dash_offset = options.stroke_line_dash_offset.value_or(0);
  } else if (type == "fillPath") {
    out.fill = ColorOrNone(fill);
    // Width, dashes and offset keep the defaults of ScenePath (0, empty, 0), which
    // ValidateScenePathStyle accepts.
    out.stroke = "none";
  } else {
    out.fill = "none";
    // Sketched fill is made of lines, so the fill colour goes to the stroke and the shape itself
    // stays unfilled.
    out.stroke = ColorOrNone(fill);
    // A negative weight means half the outline's width: stroke width 3 with weight -1 gives 1.5,
    // while weight 0 is kept as 0. A NaN weight fails the comparison, passes through and is
    // refused later by ValidateScenePathStyle.
    out.stroke_width = options.fill_weight < 0 ? options.stroke_width / 2 : options.fill_weight;
    out.dash = options.fill_line_dash.value_or(std::vector<double>{});
    out.dash_offset = options.fill_line_dash_offset.value_or(0);
  }
}

// Reads two neighbouring values without a bounds test, so the operation's coordinate count must
// have been checked first.
velaodara::Point At(const std::vector<double>& data, size_t i) { return {data[i], data[i + 1]}; }

}  // namespace scene_paths_detail

using namespace scene_paths_detail;

namespace internal {

base::Result<std::vector<double>> FiniteRoughData(const std::vector<double>& data) {
  std::vector<double> out;
  out.reserve(data.size());
  for (size_t k = 0; k < data.size(); ++k) {
    const double x = data[k];
    if (!std::isfinite(x)) return base::Errorf("coordinate %d is not finite", k);
    const double scaled = x * kSixPlaces;
    // A finite value can still overflow when scaled: 1e305 times 1000000 is beyond the range of a
    // double. Without this second test an infinity would reach the output.
    if (!std::isfinite(scaled)) {
      return base::Errorf("coordinate %d is too large for six-place normalization", k);
    }
    // Truncation goes towards zero on both sides: 1.23456789 becomes 1.234567 and -1.23456789
    // becomes -1.234567.
    out.push_back(std::trunc(scaled) / kSixPlaces);
  }
  return out;
}

base::Error RoughArityError(size_t index, std::string_view verb, size_t count, size_t want) {
  return base::Errorf("operation %d %s has %d coordinates, want %d", index, base::Quote(verb),
                      count, want);
}

base::Result<velaodara::Path> CompileRoughOperationSet(const base::Context& ctx, int64_t& counter,
                                                       std::string_view type,
                                                       const std::vector<roughgen::Op>& ops) {
  // CompileScenePaths skips empty sets before calling, so this guards direct callers.
  if (ops.empty()) return base::Error::New("operation set is empty");
  velaodara::Path path;
  path.commands.reserve(ops.size());
  for (size_t j = 0; j < ops.size(); ++j) {
    // The counter is tested before it is raised, so polls fall on operations 0, 256, 512 and so
    // on. As it runs on from set to set, many small sets are polled as regularly as one large set.
    if (counter % kScenePathPollOperations == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    ++counter;
    const roughgen::Op& op = ops[j];
    // Coordinates are checked before the verb, so an operation that is wrong in both ways reports
    // its coordinate.
    base::Result<std::vector<double>> data = FiniteRoughData(op.data);
    if (!data.ok()) {
      return base::Errorf("operation %d %s: %w", j, base::Quote(op.op), data.error());
    }
    struct Verb {
      std::string_view name;
      size_t arity;
    };
    // Zero can stand for an unknown verb because each entry in the table takes at least one point.
    size_t want = 0;
    for (Verb verb :
         {Verb{"move", 2}, Verb{"lineTo", 2}, Verb{"bcurveTo", 6}, Verb{"qcurveTo", 4}}) {
      if (op.op == verb.name) want = verb.arity;
    }
    if (want == 0)
      return base::Errorf("operation %d has unsupported verb %s", j, base::Quote(op.op));
    // The count must match exactly. A "bcurveTo" with four values stops here, before At(c, 4)
    // would read past the end.
    if (data->size() != want) return RoughArityError(j, op.op, data->size(), want);
    const std::vector<double>& c = *data;
    if (op.op == "move") {
      path.commands.push_back(velaodara::MoveTo(At(c, 0)));
    } else if (op.op == "lineTo") {
      path.commands.push_back(velaodara::LineTo(At(c, 0)));
    } else if (op.op == "bcurveTo") {
      path.commands.push_back(velaodara::CubicTo(At(c, 0), At(c, 2), At(c, 4)));
    } else {
      path.commands.push_back(velaodara::QuadraticTo(At(c, 0), At(c, 2)));
    }
  }
  return path;
}

base::Error ValidateScenePathStyle(const ScenePath& path) {
  // The finite test is needed beside the sign test, because NaN < 0 is false and NaN would
  // otherwise pass.
  if (!std::isfinite(path.stroke_width) || path.stroke_width < 0) {
    return base::Error::New("stroke width must be finite and non-negative");
  }
  if (!std::isfinite(path.dash_offset)) return base::Error::New("dash offset must be finite");
  for (size_t k = 0; k < path.dash.size(); ++k) {
    if (!std::isfinite(path.dash[k]) || path.dash[k] < 0) {
      return base::Errorf("dash %d must be finite and non-negative", k);
    }
  }
  return {};
}

}  // namespace internal

base::Result<std::vector<ScenePath>> CompileScenePaths(const base::Context* ctx,
                                                       const roughgen::Drawable& drawable,
                                                       int64_t max_operation_sets,
                                                       int64_t max_operations) {
  base::Context background = base::Background();
  // The fallback context is a local of the whole function, so this reference stays valid through
  // the last poll.
  const base::Context& context = ctx ? *ctx : background;

  // Counts before work.
  if (max_operation_sets < 1 || max_operations < 1) {
    return base::Error::New("velasketch: scene conversion limits must be positive");
  }
  const int64_t set_count = static_cast<int64_t>(drawable.sets.size());
  if (set_count > max_operation_sets) {
    return base::Errorf("velasketch: rough operation set count %d exceeds limit %d", set_count,
                        max_operation_sets);
  }
  int64_t operations = 0;
  for (size_t i = 0; i < drawable.sets.size(); ++i) {
    const int64_t count = static_cast<int64_t>(drawable.sets[i].ops.size());
    // Comparing with the remaining budget avoids a sum that could overflow. The running total
    // never exceeds the limit, so the difference is never negative: with limit 10 and 7 counted, a
    // set of 3 passes and a set of 4 is refused.
    if (count > max_operations - operations) {
      return base::Errorf("velasketch: rough operation count exceeds limit %d at set %d",
                          max_operations, i);
    }
    operations += count;
  }
  if (base::Error err = context.Err()) return err;

  // Settings.
  if (!drawable.options) {
    return base::Error::New("velasketch: rough drawable has no resolved options");
  }
  if (drawable.options->fixed_decimal_place_digits) {
    return base::Error::New(
        "velasketch: fixed-decimal rough output is unsupported in typed scene conversion");
  }

  // One path per set that draws something.
  std::vector<ScenePath> out;
  int64_t counter = 0;
  for (size_t i = 0; i < drawable.sets.size(); ++i) {
    if (base::Error err = context.Err()) return err;
    const roughgen::OpSet& set = drawable.sets[i];
    // Types are tested before emptiness, so an unsupported or unknown type fails even when its set
    // has no operations.
    if (set.type == "path2Dfill" || set.type == "path2Dpattern") {
      return base::Errorf(
          "velasketch: SVG path2D operation type %s is unsupported in typed scene conversion",
          base::Quote(set.type));
    }
    if (set.type != "path" && set.type != "fillPath" && set.type != "fillSketch") {
      return base::Errorf("velasketch: unknown rough operation type %s", base::Quote(set.type));
    }
    // Skipped sets leave no entry, so a position in the result can differ from the set's index;
    // error texts use the set's index.
    if (set.ops.empty()) continue;
    base::Result<velaodara::Path> path =
        internal::CompileRoughOperationSet(context, counter, set.type, set.ops);
    if (!path.ok()) return base::Errorf("velasketch: rough operation set %d: %w", i, path.error());
    ScenePath scene_path;
    scene_path.path = std::move(*path);
    ApplySetStyle(set.type, *drawable.options, scene_path);
    // Checked after styling because the width may be derived there, as with half the stroke width
    // for a sketched fill.
    if (base::Error err = internal::ValidateScenePathStyle(scene_path)) {
      return base::Errorf("velasketch: rough operation set %d: %w", i, err);
    }
    out.push_back(std::move(scene_path));
  }
  // Catches a cancellation that arrived after the last poll, which would otherwise be returned as
  // a success.
  if (base::Error err = context.Err()) return err;
  return out;
}

}  // namespace vela::velasketch
