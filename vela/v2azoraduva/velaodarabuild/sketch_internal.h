#pragma once
// The hand-drawn style of the scene builder: the sketch budget and the one
// gate through which generator output becomes scene paths, the flattening of
// typed outlines into point lists, the streak overlays and the pencil shading
// of changing fills. Every piece of hand-drawn geometry is charged to the
// build's sketch budget (Builder::Sketch()) before it enters the scene, and a
// build that runs out fails with a "scene: ... sketch ..." error; nothing
// falls back to crisp drawing.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/signal/signal.h"
#include "vela/lib/svg/path_context.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"

namespace vela::velaodarabuild {

// ---- Budget (sketch_budget.cpp) ----

// Adds `count` scene path commands to what the build has spent, or fails
// with "scene: %s sketch path command count exceeds limit %d" and changes
// nothing.
base::Error ChargeSketchPathCommands(Builder& builder, std::string_view name, int64_t count);

// One converted path with its colour texts painted: the fill from
// `fill_color` (none for "" or "none"), and, when `stroke_color` gives a
// paint and the width is positive, a round-capped stroke of that width and
// dashes; otherwise the path keeps the stroke it came with.
base::Result<velaodara::Path> SketchScenePath(Builder& builder, std::string_view name,
                                              velaodara::Path path, std::string_view fill_color,
                                              std::string_view stroke_color, double stroke_width,
                                              const std::vector<double>& dashes,
                                              double dash_offset);

// ---- Typed outlines as point lists (sketch_flatten.cpp) ----

// Curves stop splitting at this depth, so one curve gives at most 2^8 points.
inline constexpr int kMaxSketchCubicDepth = 8;
// Squared distance (0.35 units) within which both controls make a curve flat.
inline constexpr double kSketchFlatnessSquared = 0.1225;

struct FlattenedSketchPath {
  std::vector<velaodara::Point> points;
  bool closed = false;
};

double SketchPointLineDistanceSquared(double px, double py, double ax, double ay, double bx,
                                      double by);
bool CubicSketchFlatEnough(velaodara::Point start, velaodara::Point control1,
                           velaodara::Point control2, velaodara::Point end);
// The end points of the flat pieces of one curve (the start never), at most
// `limit` of them.
base::Result<std::vector<velaodara::Point>> FlattenSketchCubic(
    const base::Context& ctx, int64_t limit, velaodara::Point start, velaodara::Point control1,
    velaodara::Point control2, velaodara::Point end);
// One outline path's commands as point lists, one per subpath, with at most
// `limit` points over all of them.
base::Result<std::vector<FlattenedSketchPath>> FlattenSketchPath(
    const base::Context& ctx, const std::vector<svg::PathCommand>& commands, int64_t limit);
// The outline of a typed shape (absolute coordinates) flattened within the
// point budget that the rest of the sketch budget allows.
base::Result<std::vector<FlattenedSketchPath>> SketchTypedPointLists(Builder& builder,
                                                                     std::string_view name,
                                                                     const v2irizoz::Shape& shape);

// ---- Streak overlays (sketch_streak.cpp) ----

// The built-in streak data: 85 closed subpaths, parsed once per process.
inline constexpr int64_t kSketchStreakCommands = 687;
inline constexpr int64_t kSketchStreakSubpaths = 85;
// Read-only and shared by every build; copy before changing.
base::Result<const std::vector<velaodara::PathCommand>*> SharedSketchStreakCommands(
    const base::Context& ctx);
// The parser behind it: exactly 687 commands.
base::Result<std::vector<velaodara::PathCommand>> ParseSketchStreakSource(const base::Context& ctx,
                                                                          std::string_view text);

struct SketchStreakStyle {
  velaodara::BlendMode blend = velaodara::BlendMode::kBlendNormal;
  velaodara::Color color;
};
// "bright", "normal", "dark" or "darker", else
// "scene: invalid sketch streak luminance category %q".
base::Result<SketchStreakStyle> SketchStreakStyleOf(std::string_view category);
base::Result<std::string> SketchLuminanceCategory(const Builder& builder, std::string_view color);
// The 100 by 100 tile: one child per streak subpath, the 17th joined to the
// 16th.
base::Result<NodePtr> SketchStreakRoot(const base::Context& ctx,
                                       const std::vector<velaodara::PathCommand>& commands,
                                       velaodara::Color color, std::string_view category);
struct SketchStreakPattern {
  velaodara::PatternPaint paint;
  velaodara::BlendMode blend = velaodara::BlendMode::kBlendNormal;
  std::string category;
};
// The category's tile, made (and charged) at most once per build.
base::Result<SketchStreakPattern> SketchStreakPatternOf(Builder& builder, std::string_view color,
                                                        std::string_view name);
// A copy of a rectangle, ellipse or path filled with the pattern, unstroked.
base::Result<velaodara::Primitive> SketchOverlayPrimitive(const velaodara::Primitive& primitive,
                                                          const velaodara::PatternPaint& paint);
// Streak nodes over the areas (absolute coordinates), none without a fill.
base::Result<std::vector<NodePtr>> BuildSketchStreakOverlays(
    Builder& builder, std::string_view fill_color, std::string_view prefix,
    const std::vector<velaodara::Primitive>& areas, const v2irizoz::Shape& shape);

// ---- Figure nodes ----

// Puts the document-wide label mask on a figure node of a shape whose label
// sits on its border.
void MaskSketchShapeNode(const Builder& builder, const NodePtr& node, const v2irizoz::Shape& shape);

// ---- Built-in data loaded once per process ----

// A value loaded at most once at a time for the whole process: callers that
// arrive while a load runs wait for it (or for their context); a failed
// load is not kept, so the next caller tries again.
template <typename T>
class PatternSourceCache {
 public:
  template <typename Loader>
  base::Result<const T*> Load(const base::Context& ctx, const Loader& loader);

 private:
  std::mutex mu_;
  std::optional<base::Signal> loading_;  // guarded by mu_; set while a load runs
  std::optional<T> value_;               // guarded by mu_; never changed once set
};

template <typename T>
template <typename Loader>
base::Result<const T*> PatternSourceCache<T>::Load(const base::Context& ctx, const Loader& loader) {
  for (;;) {
    if (base::Error err = ctx.Err()) return err;
    std::unique_lock lock(mu_);
    if (value_) return &*value_;
    if (!loading_) {
      base::Signal done;
      loading_ = done;
      lock.unlock();
      base::Result<T> loaded = loader(ctx);
      lock.lock();
      const T* value = nullptr;
      if (loaded.ok()) {
        value_ = std::move(*loaded);
        value = &*value_;
      }
      loading_.reset();
      lock.unlock();
      done.Close();
      if (!value) return loaded.error();
      return value;
    }
    base::Signal running = *loading_;
    lock.unlock();
    if (base::WaitAny(ctx, base::kNoDeadline, {running}).reason == base::WaitReason::kContextDone) {
      return ctx.Err();
    }
  }
}

}  // namespace vela::velaodarabuild
