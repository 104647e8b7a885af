// Hand-drawn drawables of connection routes and arrowheads for the scene
// builder. A route's limits are decided on counts in a first walk, before any
// point is computed or the generator runs: each line costs one segment, each
// cubic eight, and every segment four operations.
#include <utility>

#include "base/format/format.h"
#include "vela/v2azoraduva/velasketch/scene_paths_internal.h"

namespace vela::velasketch {
namespace scene_connection_detail {

// Commands between two cancellation polls of one route walk.
constexpr size_t kRoutePollCommands = 256;
// Roughness of a hand-drawn route.
constexpr double kRouteRoughness = 0.5;
// The theme's background neutral, for the hollow arrowhead kinds.
constexpr std::string_view kBackground = "N7";

velaodara::Point Lerp(velaodara::Point a, velaodara::Point b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

roughgen::Call PointsCall(roughgen::Kind kind, std::vector<roughgen::Point> points,
                          roughgen::Options options) {
  roughgen::Call call;
  call.kind = kind;
  call.points = std::move(points);
  call.options = std::move(options);
  return call;
}

}  // namespace scene_connection_detail

using namespace scene_connection_detail;

namespace internal {

// The route's segment count, or the first reason it cannot be drawn.
base::Result<int64_t> CountRouteSegments(const base::Context& ctx, const velaodara::Path& route,
                                         int64_t max_operations) {
  using velaodara::PathCommandKind;
  // Exactly one move is accepted, and it must precede the first line or cubic; RoutePoints relies
  // on this to emit a single unbroken run of points.
  bool moved = false;
  int64_t segments = 0;
  for (size_t i = 0; i < route.commands.size(); ++i) {
    // The remainder is also 0 for the first command, so a cancelled context stops the walk before
    // anything is counted.
    if (i % kRoutePollCommands == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    const PathCommandKind kind = route.commands[i].kind;
    if (kind == PathCommandKind::kPathMove) {
      if (moved) return base::Error::New("velasketch: connection path has multiple subpaths");
      moved = true;
    } else if (kind == PathCommandKind::kPathLine || kind == PathCommandKind::kPathCubic) {
      if (!moved) {
        return base::Errorf("velasketch: connection path command %d is before its move", i);
      }
      segments += kind == PathCommandKind::kPathLine ? 1 : kConnectionCubicSegments;
    } else {
      // Refusing other kinds here lets RoutePoints treat whatever is not a cubic as a move or a
      // line.
      return base::Errorf("velasketch: connection path command %d has unsupported kind %d", i,
                          static_cast<int>(kind));
    }
    // Dividing the limit avoids overflowing a product. With a limit of 10 and four operations per
    // segment, 10 / 4 = 2, so two segments pass and the third fails. Testing after each command
    // ends an oversized route early.
    if (segments > max_operations / kConnectionOperationsPerSegment) {
      return base::Errorf("velasketch: connection input expands beyond operation limit %d",
                          max_operations);
    }
  }
  // Covers both an empty route and a lone move, so a successful count is at least 1.
  if (!moved || segments == 0) {
    return base::Error::New("velasketch: connection path has no painted segments");
  }
  return segments;
}

// The route's points: the move, each line's end and eight points per cubic.
base::Result<std::vector<roughgen::Point>> RoutePoints(const base::Context& ctx,
                                                       const velaodara::Path& route,
                                                       int64_t segments) {
  // Expects a route that CountRouteSegments has accepted, with the count it returned, since the
  // command kinds and their order are not tested again.
  std::vector<roughgen::Point> points;
  // A route has one point more than it has segments: a move, a line and a cubic give 1 + 1 + 8 =
  // 10 points for 9 segments. The chunk slicing in ConnectionDrawable depends on this match.
  points.reserve(static_cast<size_t>(segments) + 1);
  velaodara::Point pen;
  for (size_t i = 0; i < route.commands.size(); ++i) {
    if (i % kRoutePollCommands == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    const velaodara::PathCommand& command = route.commands[i];
    if (command.kind == velaodara::PathCommandKind::kPathCubic) {
      // Step 0 would repeat the pen position, which the previous command has already pushed; step
      // 8 gives t = 1, the end of the curve.
      for (int64_t step = 1; step <= kConnectionCubicSegments; ++step) {
        velaodara::Point p =
            CubicPoint(pen, command.p1, command.p2, command.p3,
                       static_cast<double>(step) / static_cast<double>(kConnectionCubicSegments));
        points.push_back({p.x, p.y});
      }
      // The next command starts from the stored end point, not from the interpolated one, so
      // rounding does not carry over.
      pen = command.p3;
    } else {
      // Moves and lines both keep their target in p1.
      points.push_back({command.p1.x, command.p1.y});
      pen = command.p1;
    }
  }
  return points;
}

}  // namespace internal

// Evaluates the curve by repeated interpolation, narrowing four points to three, two and one. For
// (0,0), (0,8), (8,8), (8,0) at t = 0.5, the first round gives (0,4), (4,8), (8,4), the second
// (2,6), (6,6), and the result is (4,6).
velaodara::Point CubicPoint(velaodara::Point p0, velaodara::Point p1, velaodara::Point p2,
                            velaodara::Point p3, double t) {
  velaodara::Point a = Lerp(p0, p1, t), b = Lerp(p1, p2, t), c = Lerp(p2, p3, t);
  velaodara::Point d = Lerp(a, b, t), e = Lerp(b, c, t);
  return Lerp(d, e, t);
}

// Draws a route as one drawable by cutting its polyline into chunks, generating each as a linear
// path and joining their operation sets in route order. Both limits must be at least 1, and
// exceeding either is an error, not a truncated drawing. A null ctx falls back to the background
// context.
base::Result<roughgen::Drawable> ConnectionDrawable(const base::Context* ctx,
                                                    const velaodara::Path& route,
                                                    int64_t max_operation_sets,
                                                    int64_t max_operations) {
  // Declared outside the conditional so that the reference below stays valid for the whole call.
  base::Context background = base::Background();
  const base::Context& context = ctx ? *ctx : background;

  // Counts before work.
  if (max_operation_sets < 1 || max_operations < 1) {
    return base::Error::New("velasketch: connection scene limits must be positive");
  }
  if (base::Error err = context.Err()) return err;
  const int64_t segments = TRY(internal::CountRouteSegments(context, route, max_operations));
  // Rounds up, so a single segment beyond a full chunk costs another chunk. Each chunk is counted
  // as one operation set against the limit.
  const int64_t chunks = (segments + kConnectionChunkSegments - 1) / kConnectionChunkSegments;
  if (chunks > max_operation_sets) {
    return base::Errorf("velasketch: connection input expands beyond operation set limit %d",
                        max_operation_sets);
  }

  // Points, then one polyline per chunk; neighbouring chunks share a point.
  std::vector<roughgen::Point> points = TRY(internal::RoutePoints(context, route, segments));
  if (base::Error err = context.Err()) return err;
  // One generator draws every chunk; a long route enters the engine in
  // batches of the most calls one figure may hold.
  std::vector<roughgen::Drawable> drawn;
  roughgen::Figure figure;
  figure.generators.push_back({.seed = 1});
  for (int64_t k = 0, s = 0; s < segments; ++k, s += kConnectionChunkSegments) {
    if (base::Error err = context.Err()) return err;
    const int64_t e = std::min(s + kConnectionChunkSegments, segments);
    // Segments s up to e need the points s through e inclusive, hence the + 1 on the exclusive end
    // iterator. The next chunk starts at point e again, which leaves no gap in the line.
    std::vector<roughgen::Point> chunk(points.begin() + s, points.begin() + e + 1);
    // The seed is the chunk's number counted from 1 over the whole route, so it does not depend on
    // where a batch ends.
    figure.calls.push_back(
        PointsCall(roughgen::Kind::kLinearPath, std::move(chunk),
                   {.roughness = kRouteRoughness, .seed = static_cast<double>(k + 1)}));
    // The second condition flushes the last batch, which may be only partly full.
    if (figure.calls.size() == roughgen::kMaxCalls || e == segments) {
      for (roughgen::Drawable& d : TRY(roughgen::Generate(context, figure))) {
        drawn.push_back(std::move(d));
      }
      // The generator stays in the figure; only the calls go, as they would otherwise be drawn
      // again with the next batch.
      figure.calls.clear();
    }
  }

  roughgen::Drawable out;
  out.shape = "connection";
  // The chunks differ in seed, and the joined drawable carries the options of the first one.
  if (!drawn.empty()) out.options = drawn.front().options;
  for (roughgen::Drawable& d : drawn) {
    for (roughgen::OpSet& set : d.sets) out.sets.push_back(std::move(set));
  }
  return out;
}

// Maps an arrowhead kind to one or two generator calls and runs them as a single figure. The seeds
// are fixed per kind, so equal arguments build equal calls. Generation uses the background
// context, so a caller has no way to cancel it.
base::Result<ArrowheadDrawables> ArrowheadDrawablesWithWidth(std::string_view kind,
                                                             std::string_view stroke_color,
                                                             double stroke_width) {
  using roughgen::Kind;
  const std::string stroke(stroke_color);
  auto options = [&](double seed) {
    return roughgen::Options{.stroke = stroke, .stroke_width = stroke_width, .seed = seed};
  };
  // Extends options with a fill, so filled shapes keep the same stroke colour and width; an absent
  // weight is passed on as unset.
  auto solid = [&](double seed, std::string_view fill, std::optional<double> weight = {},
                   std::string_view style = "solid") {
    roughgen::Options o = options(seed);
    o.fill = std::string(fill);
    o.fill_style = std::string(style);
    o.fill_weight = weight;
    return o;
  };
  // The box, chevron and diamond touch the origin and extend towards negative x.
  const std::vector<roughgen::Point> box{{0, -10}, {0, 10}, {-20, 10}, {-20, -10}};
  const std::vector<roughgen::Point> chevron{{-10, -4}, {0, 0}, {-10, 4}};
  const std::vector<roughgen::Point> diamond{{-20, 0}, {-10, 5}, {0, 0}, {-10, -5}, {-20, 0}};
  // The path returns to the origin between strokes, so one linear path draws both diagonals of the
  // cross.
  const std::vector<roughgen::Point> cross{{-6, -6}, {6, 6}, {0, 0}, {-6, 6}, {0, 0}, {6, -6}};
  const std::vector<roughgen::Point> crow{{0, 10}, {-15, 0}, {0, -10}};

  // The figure of the kind.
  std::vector<roughgen::Call> calls;
  if (kind == "box" || kind == "filled-box") {
    // A hollow kind is filled with the background neutral and not left open, so anything painted
    // beneath it does not show through.
    calls.push_back(
        PointsCall(Kind::kPolygon, box, solid(1, kind == "box" ? kBackground : stroke_color)));
  } else if (kind == "arrow" || kind == "line") {
    // The same three chevron points stay open here, while the triangle kinds pass them as a
    // polygon.
    calls.push_back(PointsCall(Kind::kLinearPath, chevron, options(3)));
  } else if (kind == "triangle" || kind == "unfilled-triangle") {
    calls.push_back(PointsCall(Kind::kPolygon, chevron,
                               solid(2, kind == "triangle" ? stroke_color : kBackground)));
  } else if (kind == "diamond") {
    calls.push_back(PointsCall(Kind::kPolygon, diamond, solid(1, kBackground)));
  } else if (kind == "filled-diamond") {
    // The one kind that departs from the solid fill style, with a zigzag of weight 4.
    calls.push_back(PointsCall(Kind::kPolygon, diamond, solid(1, stroke_color, 4, "zigzag")));
  } else if (kind == "circle" || kind == "filled-circle") {
    calls.push_back(
        roughgen::Call{.kind = Kind::kEllipse,
                       .args = {-2, -1, 8, 8},
                       .options = solid(5, kind == "circle" ? kBackground : stroke_color, 1)});
  } else if (kind == "cross") {
    calls.push_back(PointsCall(Kind::kLinearPath, cross, options(3)));
  } else if (kind == "cf-one") {
    calls.push_back(
        roughgen::Call{.kind = Kind::kLine, .args = {-10, -10, -10, 10}, .options = options(3)});
    calls.push_back(roughgen::Call{
        .kind = Kind::kEllipse, .args = {-20, 0, 8, 8}, .options = solid(5, kBackground, 1)});
  } else if (kind == "cf-many") {
    calls.push_back(PointsCall(Kind::kLinearPath, crow, options(8)));
    calls.push_back(roughgen::Call{
        .kind = Kind::kEllipse, .args = {-20, 0, 8, 8}, .options = solid(4, kBackground, 1)});
  } else if (kind == "cf-one-required") {
    calls.push_back(
        roughgen::Call{.kind = Kind::kLine, .args = {-15, -10, -15, 10}, .options = options(2)});
    calls.push_back(
        roughgen::Call{.kind = Kind::kLine, .args = {-10, -10, -10, 10}, .options = options(2)});
  } else if (kind == "cf-many-required") {
    calls.push_back(
        roughgen::Call{.kind = Kind::kLine, .args = {-15, -10, -15, 10}, .options = options(2)});
    calls.push_back(PointsCall(Kind::kLinearPath, crow, options(2)));
  } else {
    // An unknown kind is not an error: the result goes back before found is set and before the
    // generator runs.
    return ArrowheadDrawables{};
  }

  // Drawn by one generator of seed 1; ellipses are named as circles.
  roughgen::Figure figure;
  figure.generators.push_back({.seed = 1});
  figure.calls = std::move(calls);
  ArrowheadDrawables out;
  out.drawables = TRY(roughgen::Generate(base::Background(), figure));
  for (size_t i = 0; i < out.drawables.size(); ++i) {
    // Pairs drawables with calls by index, so it needs one drawable per call in call order. For
    // cf-one, index 0 is the line and keeps its name, and index 1 is the ellipse and becomes a
    // circle. The calls are read from the figure because the local vector has been moved from.
    if (figure.calls[i].kind == Kind::kEllipse) out.drawables[i].shape = "circle";
  }
  out.found = true;
  return out;
}

}  // namespace vela::velasketch
