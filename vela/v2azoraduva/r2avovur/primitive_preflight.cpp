// Preparation of rectangles, ellipses and paths: validated, flattened in
// local coordinates, kept inside the rasteriser's float32 domain once mapped
// to device space, with prepared paints, stroke runs and pixel bounds.
#include <cmath>
#include <string>
#include <unordered_map>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/r2avovur/later_preparation.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

using velaodara::LineCap;
using velaodara::LineJoin;

// Turns the context's error state into a Result, so the loops below can stop with TRY when the
// render has been cancelled.
base::Result<void> PrimitivePoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// Solid strokes kept for sharing per thread: a scene repeats few strokes,
// and a bound keeps a scene of many from growing the cache.
constexpr size_t kSharedSolidStrokes = 256;

// A prepared stroke never changes (band preparation gives a primitive its
// own copy before setting its reference bounds), so every primitive with a
// stroke of one solid colour, width, caps, joins and dashes prepared on this
// thread shares one instead of each holding its own.
PreparedStrokePtr ShareSolidStroke(PreparedStroke stroke) {
  // The cache key is made from the solid colour and the stroke alone, so a stroke with another
  // kind of paint, or one that already has reference bounds, gets an object of its own. The paint
  // must not be null here; the caller returns before this point when there is no paint.
  if (stroke.paint->kind != PreparedPaintKind::kSolid || !stroke.reference_bounds.Empty()) {
    return std::make_shared<const PreparedStroke>(std::move(stroke));
  }
  // The key has to be built before the stroke is moved into the shared object below.
  std::string key = velaodara::SolidStrokeKey(stroke.paint->solid, stroke);
  thread_local std::unordered_map<std::string, PreparedStrokePtr> shared;
  if (auto it = shared.find(key); it != shared.end()) return it->second;
  auto prepared = std::make_shared<const PreparedStroke>(std::move(stroke));
  // Nothing is evicted. Once 256 strokes are held, a new one is still returned to its primitive
  // but not kept, so an equal stroke prepared later gets a separate object.
  if (shared.size() < kSharedSolidStrokes) shared.emplace(std::move(key), prepared);
  return prepared;
}

}  // namespace

// Charges one segment to a total that runs over the whole preflight, not per node. Flattening and
// the building of stroke runs both call it through callbacks. It counts first and compares
// afterwards: with a limit of 100 the 100th segment passes and the 101st fails, and as the total
// never goes down, later calls fail too.
base::Result<void> Preflight::AddPathSegment() {
  path_segments_++;
  if (path_segments_ > options_.max_path_commands) {
    return base::Errorf("path command count exceeds limit %d", options_.max_path_commands);
  }
  return base::Ok();
}

// Dispatches on the variant's alternative. An empty primitive is a success with a null pointer, so
// callers must take null as nothing to draw, not as a failure. Only images need the node depth, as
// a vector image brings in nested content.
base::Result<std::unique_ptr<PreparedPrimitive>> Preflight::Primitive(
    std::string_view id, const velaodara::Primitive& p, const AnimatedOverrides& overrides,
    const Matrix& m, int64_t depth, int64_t import_depth) {
  if (std::holds_alternative<std::monostate>(p)) return std::unique_ptr<PreparedPrimitive>();
  if (const auto* rect = std::get_if<velaodara::Rect>(&p)) {
    return RectPrimitive(id, *rect, m, overrides, import_depth);
  }
  if (const auto* ellipse = std::get_if<velaodara::Ellipse>(&p)) {
    return EllipsePrimitive(id, *ellipse, m, overrides, import_depth);
  }
  if (const auto* path = std::get_if<velaodara::Path>(&p)) {
    return PathPrimitive(id, *path, m, overrides, import_depth);
  }
  if (const auto* image = std::get_if<velaodara::Image>(&p)) {
    return ImagePrimitive(id, *image, m, depth, import_depth, overrides);
  }
  // Whatever alternative is left counts as text, so a new kind of primitive needs its own branch
  // above this line.
  return TextPrimitive(id, velaodara::TextRunOf(p), overrides, import_depth, m);
}

// Binds this preflight and the import depth into the pattern callback, so that pattern content is
// prepared with the same shared tiles and counters as the rest of the frame.
base::Result<PreparedPaintPtr> Preflight::PrepareAnimatedPaint(
    const velaodara::Paint& paint, const std::optional<velaodara::Color>& color,
    int64_t import_depth, const velaodara::Box& box, const Matrix& m) {
  PatternPreparer pattern = [this, import_depth](const velaodara::PatternPaint& p,
                                                 const velaodara::Box& b, const Matrix& mm) {
    return PreparePatternPaint(*this, p, import_depth, b, mm);
  };
  return PrepareAnimatedPaintWithPattern(paint, color, pattern, box, m);
}

// Supplies the paint step for the free function below, whose callback type has no place for an
// import depth. The lambda captures by reference, which holds because it is called only before
// that function returns.
base::Result<PreparedStrokePtr> Preflight::PrepareAnimatedStroke(
    const velaodara::StrokePtr& stroke, const std::optional<velaodara::Color>& color,
    const std::optional<double>& dash_offset, int64_t import_depth, const velaodara::Box& box,
    const Matrix& m) {
  return PrepareAnimatedStrokeWithPaint(
      stroke, color, dash_offset,
      [&](const velaodara::Paint& paint, const std::optional<velaodara::Color>& c,
          const velaodara::Box& b,
          const Matrix& mm) { return PrepareAnimatedPaint(paint, c, import_depth, b, mm); },
      box, m);
}

// Accepts cap and join values up to 2. The miter limit matters for miter joins only: 0 is let
// through as a request for the default, 0.5 is refused and 1 is the smallest explicit value.
// Finiteness is not tested here; stroke preparation tests it before calling.
base::Result<void> StrokeStyleError(const velaodara::Stroke& stroke) {
  if (static_cast<int>(stroke.cap) > 2) {
    return base::Errorf("unsupported line cap %d", static_cast<int>(stroke.cap));
  }
  if (static_cast<int>(stroke.join) > 2) {
    return base::Errorf("unsupported line join %d", static_cast<int>(stroke.join));
  }
  if (stroke.join == LineJoin::kJoinMiter && stroke.miter_limit != 0 && stroke.miter_limit < 1) {
    return base::Errorf("invalid miter limit %g", stroke.miter_limit);
  }
  return base::Ok();
}

// Gives a null stroke, without an error, when there is nothing to draw. Numbers, paint and dashes
// are checked before that decision, so a stroke of width 0 with a negative dash still fails. Cap,
// join and miter limit are checked only for a stroke that will be drawn.
base::Result<PreparedStrokePtr> PrepareAnimatedStrokeWithPaint(
    const velaodara::StrokePtr& stroke, const std::optional<velaodara::Color>& color,
    const std::optional<double>& dash_offset, const StrokePaintPreparer& prepare_paint,
    const velaodara::Box& box, const Matrix& m) {
  if (!stroke) {
    // An animated colour or dash offset with no stroke to act on is an error instead of being
    // silently dropped.
    if (color || dash_offset) return base::Error::New("stroke animation targets missing stroke");
    return PreparedStrokePtr();
  }
  if (!Finite(stroke->width) || stroke->width < 0 || !Finite(stroke->miter_limit) ||
      !Finite(stroke->dash_offset)) {
    return base::Error::New("invalid stroke");
  }
  PreparedPaintPtr paint = TRY(prepare_paint(stroke->paint, color, box, m));
  double total = 0;
  for (double dash : stroke->dashes) {
    if (!Finite(dash) || dash <= 0) return base::Error::New("invalid stroke dash");
    total += dash;
    // Finite dashes can still add up to infinity: two of 1e308 exceed the largest double.
    if (!Finite(total)) return base::Error::New("invalid stroke dash total");
  }
  if (stroke->width == 0 || !paint) return PreparedStrokePtr();
  TRY(StrokeStyleError(*stroke));
  PreparedStroke prepared;
  prepared.paint = std::move(paint);
  prepared.width = stroke->width;
  prepared.cap = stroke->cap;
  prepared.join = stroke->join;
  // A miter limit of 0 becomes 4 here, before the stroke is stored, because the join polygons and
  // the pixel bounds use the stored value directly.
  prepared.miter_limit =
      stroke->join == LineJoin::kJoinMiter && stroke->miter_limit == 0 ? 4 : stroke->miter_limit;
  prepared.dashes = stroke->dashes;
  // The animated offset replaces the stroke's own and is not added to it: a static 5 with an
  // animated 2 gives 2.
  prepared.dash_offset = dash_offset ? *dash_offset : stroke->dash_offset;
  return ShareSolidStroke(std::move(prepared));
}

base::Result<std::unique_ptr<PreparedPrimitive>> Preflight::RectPrimitive(
    std::string_view id, const velaodara::Rect& rect, const Matrix& m,
    const AnimatedOverrides& overrides, int64_t import_depth) {
  base::Result<void> box = velaodara::ValidateBox(rect.box);
  if (!box.ok())
    return base::Errorf("r2avovur: node %s rectangle: %w", base::Quote(id), box.error());
  // Radii of zero are valid; only negative or non-finite ones are refused.
  if (!Finite(rect.radius_x) || !Finite(rect.radius_y) || rect.radius_x < 0 || rect.radius_y < 0) {
    return base::Errorf("r2avovur: node %s rectangle has invalid corner radius", base::Quote(id));
  }
  // Curves are flattened in local coordinates, so the tolerance is derived from the matrix that
  // will later map them to device pixels.
  double tolerance = FlattenTolerance(m);
  base::Result<std::vector<Subpath>> subpaths =
      RoundedRectSubpaths(ctx_, rect, tolerance, [this] { return AddPathSegment(); });
  if (!subpaths.ok())
    return base::Errorf("r2avovur: node %s rectangle: %w", base::Quote(id), subpaths.error());
  // Fill and stroke paints both receive the rectangle's own box, not one widened by the stroke.
  base::Result<PreparedPaintPtr> fill =
      PrepareAnimatedPaint(rect.fill, overrides.fill_color, import_depth, rect.box, m);
  if (!fill.ok())
    return base::Errorf("r2avovur: node %s rectangle fill: %w", base::Quote(id), fill.error());
  base::Result<PreparedStrokePtr> stroke = PrepareAnimatedStroke(
      rect.stroke, overrides.stroke_color, overrides.dash_offset, import_depth, rect.box, m);
  if (!stroke.ok()) {
    return base::Errorf("r2avovur: node %s rectangle stroke: %w", base::Quote(id), stroke.error());
  }
  return FinishPrimitive(id, std::move(*subpaths), *fill, *stroke, m);
}

base::Result<std::unique_ptr<PreparedPrimitive>> Preflight::EllipsePrimitive(
    std::string_view id, const velaodara::Ellipse& ellipse, const Matrix& m,
    const AnimatedOverrides& overrides, int64_t import_depth) {
  // A zero radius is accepted, so a degenerate ellipse goes on to flattening like any other.
  if (!velaodara::FinitePoint(ellipse.center) || !Finite(ellipse.radius_x) ||
      !Finite(ellipse.radius_y) || ellipse.radius_x < 0 || ellipse.radius_y < 0) {
    return base::Errorf("r2avovur: node %s ellipse has invalid geometry", base::Quote(id));
  }
  // The ellipse's bounding box, which its paints are prepared against: centre (10, 20) with radii
  // 4 and 3 gives x 6, y 17, width 8, height 6.
  velaodara::Box box{ellipse.center.x - ellipse.radius_x, ellipse.center.y - ellipse.radius_y,
                     ellipse.radius_x + ellipse.radius_x, ellipse.radius_y + ellipse.radius_y};
  double tolerance = FlattenTolerance(m);
  base::Result<std::vector<Subpath>> subpaths =
      EllipseSubpaths(ctx_, ellipse, tolerance, [this] { return AddPathSegment(); });
  if (!subpaths.ok())
    return base::Errorf("r2avovur: node %s ellipse: %w", base::Quote(id), subpaths.error());
  base::Result<PreparedPaintPtr> fill =
      PrepareAnimatedPaint(ellipse.fill, overrides.fill_color, import_depth, box, m);
  if (!fill.ok())
    return base::Errorf("r2avovur: node %s ellipse fill: %w", base::Quote(id), fill.error());
  base::Result<PreparedStrokePtr> stroke = PrepareAnimatedStroke(
      ellipse.stroke, overrides.stroke_color, overrides.dash_offset, import_depth, box, m);
  if (!stroke.ok()) {
    return base::Errorf("r2avovur: node %s ellipse stroke: %w", base::Quote(id), stroke.error());
  }
  return FinishPrimitive(id, std::move(*subpaths), *fill, *stroke, m);
}

base::Result<std::unique_ptr<PreparedPrimitive>> Preflight::PathPrimitive(
    std::string_view id, const velaodara::Path& path, const Matrix& m,
    const AnimatedOverrides& overrides, int64_t import_depth) {
  int rule = static_cast<int>(path.fill_rule);
  if (rule > 1)
    return base::Errorf("r2avovur: node %s path has invalid fill rule %d", base::Quote(id), rule);
  base::Result<std::vector<Subpath>> subpaths =
      FlattenScenePath(ctx_, path, m, [this] { return AddPathSegment(); });
  if (!subpaths.ok())
    return base::Errorf("r2avovur: node %s path: %w", base::Quote(id), subpaths.error());
  base::Result<velaodara::Bounds> local = velaodara::GeometryBounds(path);
  if (!local.ok())
    return base::Errorf("r2avovur: node %s path bounds: %w", base::Quote(id), local.error());
  // A path without valid bounds, such as one with no geometry, gets a zero box for its paints and
  // is not an error.
  velaodara::Box box = local->valid ? local->Box() : velaodara::Box{};
  base::Result<PreparedPaintPtr> fill =
      PrepareAnimatedPaint(path.fill, overrides.fill_color, import_depth, box, m);
  if (!fill.ok())
    return base::Errorf("r2avovur: node %s path fill: %w", base::Quote(id), fill.error());
  base::Result<PreparedStrokePtr> stroke = PrepareAnimatedStroke(
      path.stroke, overrides.stroke_color, overrides.dash_offset, import_depth, box, m);
  if (!stroke.ok())
    return base::Errorf("r2avovur: node %s path stroke: %w", base::Quote(id), stroke.error());
  // This comes before the even-odd work because it checks that every outline point maps into the
  // rasteriser's domain. It also takes over the subpaths, so the code below must read them from
  // the prepared primitive.
  std::unique_ptr<PreparedPrimitive> prepared =
      TRY(FinishPrimitive(id, std::move(*subpaths), *fill, *stroke, m));
  // FinishPrimitive takes no fill rule and leaves the non-zero default, so the path's rule is set
  // afterwards.
  prepared->fill_rule = path.fill_rule;
  // Only an even-odd path with a fill gets device-space outlines; a stroke-only one keeps an empty
  // list and an edge count of 0.
  if (path.fill_rule == velaodara::FillRule::kFillEvenOdd && prepared->fill) {
    for (const Subpath& s : prepared->subpaths) {
      TRY(PrimitivePoll(ctx_));
      Subpath device{{}, s.closed};
      device.points.reserve(s.points.size());
      for (size_t i = 0; i < s.points.size(); i++) {
        // Polls at points 0, 256, 512 and so on, so a long subpath can be interrupted without a
        // check for each point.
        if (i % 256 == 0) TRY(PrimitivePoll(ctx_));
        device.points.push_back(m.Point(s.points[i]));
      }
      // Each subpath adds its point count, but one with a single point adds nothing although it is
      // still stored: a triangle of 3 points and a lone point give 3 edges and 2 subpaths.
      if (device.points.size() >= 2) {
        prepared->even_odd_edges += static_cast<int64_t>(device.points.size());
      }
      prepared->even_odd_subpaths.push_back(std::move(device));
    }
  }
  return prepared;
}

// The common last stage for rectangles, ellipses and paths. It takes ownership of the outline,
// checks it in device space, derives the stroke runs and computes the pixel bounds. The outline is
// checked even when there is no fill.
base::Result<std::unique_ptr<PreparedPrimitive>> Preflight::FinishPrimitive(
    std::string_view id, std::vector<Subpath> subpaths, PreparedPaintPtr fill,
    PreparedStrokePtr stroke, const Matrix& m) {
  // The fill outline must stay inside the rasteriser's float32 domain.
  for (const Subpath& s : subpaths) {
    for (const Point& p : s.points) {
      TRY(PrimitivePoll(ctx_));
      Point d = m.Point(p);
      base::Result<void> ok = ValidateRasterPoint(d.x, d.y);
      if (!ok.ok())
        return base::Errorf("r2avovur: node %s geometry: %w", base::Quote(id), ok.error());
    }
  }
  auto prepared = std::make_unique<PreparedPrimitive>();
  prepared->transform = m;
  prepared->fill = std::move(fill);
  // Copied, not moved, since the stroke is still read throughout the rest of the function.
  prepared->stroke = stroke;
  // Without a fill the bounds stay empty, and only the stroke adds to them at the end. They are
  // computed before the outline is moved into the primitive.
  if (prepared->fill) {
    prepared->bounds = SubpathPixelBounds(subpaths, PreparationBounds(), m, 0);
  }
  prepared->subpaths = std::move(subpaths);
  if (!stroke) return prepared;

  // Scale and width can each be finite while their product overflows, as with 1e200 times 1e200.
  if (!Finite(m.MaxScale() * stroke->width)) {
    return base::Errorf("r2avovur: node %s stroke has non-finite transformed width",
                        base::Quote(id));
  }
  // Without dashes a run is the subpath's points with repeats dropped (and
  // nothing for fewer than 2): when no subpath has repeats, the runs would
  // copy the outline point for point.
  bool shared = stroke->dashes.empty();
  // One unsuitable subpath turns sharing off for the whole primitive. A closed subpath whose last
  // point equals its first counts as having a repeat: a square listed with 4 points can be shared,
  // the same square with its start appended as a 5th cannot.
  for (const Subpath& s : prepared->subpaths) {
    if (!shared) break;
    shared = s.points.size() >= 2 && !(s.closed && s.points.back() == s.points.front());
    for (size_t i = 1; shared && i < s.points.size(); i++) {
      shared = !(s.points[i] == s.points[i - 1]);
    }
  }
  prepared->stroke_runs_are_subpaths = shared;
  for (const Subpath& s : prepared->subpaths) {
    base::Result<void> line = ValidateStrokeCenterline(s.points, s.closed);
    if (!line.ok())
      return base::Errorf("r2avovur: node %s stroke geometry: %w", base::Quote(id), line.error());
    // The centre line is validated in both cases, but a shared outline needs no runs and so
    // charges no further path segments.
    if (shared) continue;
    base::Result<std::vector<StrokeRun>> runs =
        MakeStrokeRuns(ctx_, s.points, s.closed, stroke->dashes, stroke->dash_offset,
                       [this] { return AddPathSegment(); });
    if (!runs.ok())
      return base::Errorf("r2avovur: node %s stroke: %w", base::Quote(id), runs.error());
    for (StrokeRun& run : *runs) prepared->stroke_runs.push_back(std::move(run));
  }
  // The outline corners and the join shapes must stay in the float32 domain.
  double h = stroke->width / 2;
  // Valid only now that the sharing flag is set and every run has been appended, because the
  // accessor picks its list by that flag.
  const std::vector<StrokeRun>& stroke_runs = prepared->StrokeRuns();
  for (const StrokeRun& run : stroke_runs) {
    for (const Point& p : run.points) {
      // Tests the corners of the square, one stroke width wide, around each point. With width 4 at
      // (10, 10) these run from (8, 8) to (12, 12) before mapping.
      for (Point corner : {Point{p.x - h, p.y - h}, Point{p.x + h, p.y - h},
                           Point{p.x + h, p.y + h}, Point{p.x - h, p.y + h}}) {
        Point d = m.Point(corner);
        base::Result<void> ok = ValidateRasterPoint(d.x, d.y);
        if (!ok.ok())
          return base::Errorf("r2avovur: node %s stroke geometry: %w", base::Quote(id), ok.error());
      }
    }
  }
  // A round join stays within half a width of its point, inside the square already tested. Other
  // joins are checked by their actual polygon, since a miter tip can reach well beyond that
  // square.
  if (stroke->join != LineJoin::kJoinRound) {
    for (const StrokeRun& run : stroke_runs) {
      size_t n = run.points.size();
      if (n < 2) continue;
      // A closed run has a join at every point, an open one only at its inner points: 4 points
      // give 4 joins when closed and 2 when open. An open run of 2 points has none.
      size_t first = run.closed ? 0 : 1, last = run.closed ? n : n - 1;
      // For a closed run the first incoming edge is the one from the last point back to point 0.
      UnitDirection incoming =
          UnitVector(run.points[first == 0 ? n - 1 : first - 1], run.points[first]);
      for (size_t i = first; i < last; i++) {
        base::Result<void> polled = PrimitivePoll(ctx_);
        if (!polled.ok()) {
          return base::Errorf("r2avovur: node %s stroke join geometry: %w", base::Quote(id),
                              polled.error());
        }
        // The modulo wraps the last point of a closed run round to point 0; in an open run the
        // loop ends before it is needed.
        UnitDirection outgoing = UnitVector(run.points[i], run.points[(i + 1) % n]);
        JoinPolygon poly = StrokeJoinPolygonFromUnits(
            incoming.ok && outgoing.ok, stroke->join, run.points[i], {incoming.x, incoming.y},
            {outgoing.x, outgoing.y}, h, stroke->miter_limit);
        for (int k = 0; k < poly.count; k++) {
          Point d = m.Point(poly.points[k]);
          base::Result<void> ok = ValidateRasterPoint(d.x, d.y);
          if (!ok.ok()) {
            return base::Errorf("r2avovur: node %s stroke join geometry: %w", base::Quote(id),
                                ok.error());
          }
        }
        // The edge leaving this point is the one entering the next, so its direction is carried
        // over.
        incoming = outgoing;
      }
    }
  }
  // How far the stroke can reach from its centre line, in half widths. A square cap's corner lies
  // at the square root of 2, and a miter tip at up to the miter limit. The larger one wins, so a
  // miter limit of 1 does not shrink the allowance for square caps.
  double k = stroke->cap == LineCap::kCapSquare ? 1.4142135623730951 : 1;
  if (stroke->join == LineJoin::kJoinMiter && stroke->miter_limit > k) k = stroke->miter_limit;
  // With a scale of 2, width 10 and miter limit 4 this is 2 * 10 * 0.5 * 4 = 40 device pixels.
  // Using the largest scale covers the widest direction of an uneven transform.
  double widening = m.MaxScale() * stroke->width * 0.5 * k;
  // Joined with the fill's bounds, and measured against the grown frame, so the result may extend
  // outside the frame itself.
  prepared->bounds = UnionRect(prepared->bounds,
                               StrokeRunPixelBounds(stroke_runs, PreparationBounds(), m, widening));
  return prepared;
}

}  // namespace vela::r2avovur
