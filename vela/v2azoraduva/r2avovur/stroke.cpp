/*
 * Strokes a polyline by covering it with many simple overlapping shapes instead of tracing one
 * outline. MakeStrokeRuns first cuts the centerline into solid runs, one per dash, and DrawStroke
 * takes those runs. For each run AddStrokeRun sends the rasterizer a quadrilateral per segment,
 * then joins, then round caps, all mapped through the matrix. The overlaps only work because
 * AddPolygon gives its shapes the same winding as AddCircle. The extent functions bound what the
 * shapes can reach, so that paint other than a solid color is rasterized in a small rectangle.
 */
#include "vela/v2azoraduva/r2avovur/stroke.h"

#include <cmath>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/later_parts.h"

namespace vela::r2avovur {
namespace {

using velaodara::LineCap;
using velaodara::LineJoin;

// Length of a Bezier handle, as a fraction of the radius, for a cubic that stands in for a quarter
// circle.
constexpr double kKappa = 0.5522847498307936;

base::Result<void> StrokePoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// The translation is applied after `m`, so `ox` and `oy` are in pixels of the target, not in units
// of the path.
Matrix Shifted(const Matrix& m, double ox, double oy) {
  return velaodara::Translate(-ox, -oy).Mul(m);
}

}  // namespace

// Walks the segments and the dash pattern together and emits a run whenever a dash ends. Fewer
// than two distinct points give no runs, and no dashes give the whole line as one run without
// calling `charge`. With dashes, `charge` is called before each point is stored, so a refusal
// stops the walk before the output grows.
base::Result<std::vector<StrokeRun>> MakeStrokeRuns(const base::Context& ctx,
                                                    const std::vector<Point>& points, bool closed,
                                                    const std::vector<double>& dashes,
                                                    double dash_offset,
                                                    const SegmentCallback& charge) {
  std::vector<Point> pts = CleanPoints(points, closed);
  std::vector<StrokeRun> runs;
  if (pts.size() < 2) return runs;
  if (dashes.empty()) {
    runs.push_back({std::move(pts), closed});
    return runs;
  }
  // An odd pattern is used twice over so that dashes and gaps alternate.
  std::vector<double> pattern = dashes;
  if (pattern.size() % 2 == 1) pattern.insert(pattern.end(), dashes.begin(), dashes.end());
  double total = 0;
  for (double d : pattern) total += d;
  // Reduces the offset to one period and makes it non-negative, since fmod keeps the sign of its
  // first argument. For {4, 2} an offset of -1 becomes 5, which is 1 into the gap.
  double off = std::fmod(dash_offset, total);
  if (off < 0) off += total;
  size_t j = 0;
  while (off >= pattern[j]) {
    double next = off - pattern[j];
    // When the subtraction changes nothing the loop would never end, so this is reported as an
    // error.
    if (next == off) {
      return base::Error::New("dash offset is too large relative to the dash pattern");
    }
    off = next;
    j = (j + 1) % pattern.size();
  }
  // Even entries are dashes and odd ones gaps. With {4, 2} and offset 5, `j` is 1 and `remaining`
  // is 1, so the line starts in a gap. The value is kept because `down` changes during the walk
  // and the closing step needs the start state.
  const bool started_in_dash = j % 2 == 0;
  double remaining = pattern[j] - off;
  bool down = started_in_dash;

  StrokeRun run;
  auto add_point = [&](Point p) -> base::Result<void> {
    // A dash that continues over several steps begins each one where the last ended, so the
    // repeated point is dropped.
    if (!run.points.empty() && run.points.back() == p) return base::Ok();
    TRY(charge());
    run.points.push_back(p);
    return base::Ok();
  };
  // A closed line has one more segment, from the last point back to the first.
  size_t segments = closed ? pts.size() : pts.size() - 1;
  for (size_t q = 0; q < segments; q++) {
    TRY(StrokePoll(ctx));
    Point a = pts[q], b = pts[(q + 1) % pts.size()];
    double dx = b.x - a.x, dy = b.y - a.y;
    double length = std::hypot(dx, dy);
    if (length == 0) continue;
    double pos = 0;
    while (pos < length) {
      TRY(StrokePoll(ctx));
      double step = std::min(remaining, length - pos);
      double next = pos + step;
      // A step lost to rounding would leave `pos` in place and loop forever.
      if (next <= pos) {
        return base::Error::New("dash pattern is below the path's floating-point resolution");
      }
      if (down) {
        Point p0{pos / length * dx + a.x, pos / length * dy + a.y};
        Point p1{next / length * dx + a.x, next / length * dy + a.y};
        if (run.points.empty()) {
          TRY(charge());
          run.points.push_back(p0);
          if (!(p1 == p0)) {
            TRY(charge());
            run.points.push_back(p1);
          }
        } else {
          TRY(add_point(p0));
          TRY(add_point(p1));
        }
      }
      // Compares with the old `pos`, so it must come before `pos = next`. A dash that ends exactly
      // at a vertex ends here too: on a segment of length 10, {4, 2} gives runs 0 to 4 and 6 to
      // 10, and the next segment starts in a gap.
      if (remaining <= length - pos) {
        if (down && run.points.size() >= 2) runs.push_back({std::move(run.points), false});
        run = StrokeRun();
        j = (j + 1) % pattern.size();
        remaining = pattern[j];
        down = j % 2 == 0;
      } else {
        remaining -= step;
      }
      pos = next;
    }
  }
  // Keeps the dash that was still being drawn when the line ran out.
  if (down && run.points.size() >= 2) runs.push_back({std::move(run.points), false});

  // A closed outline whose walk starts and ends inside one dash gets that
  // dash as one run through the starting corner.
  if (closed && !runs.empty()) {
    Point p = pts[0];
    // One dash went all the way round: the repeated corner is removed and the run marked closed,
    // so that it gets a join there instead of two caps.
    if (runs.size() == 1 && runs[0].points.front() == p && runs[0].points.back() == p) {
      runs[0].points.pop_back();
      runs[0].closed = true;
    } else if (started_in_dash && runs.size() >= 2 && runs.front().points.front() == p &&
               runs.back().points.back() == p) {
      // The last run goes first and the first run follows without its starting point, which is the
      // shared corner. The result replaces the first run, so the order of runs is no longer
      // strictly that of the walk.
      StrokeRun joined = std::move(runs.back());
      joined.points.insert(joined.points.end(), runs.front().points.begin() + 1,
                           runs.front().points.end());
      runs.front() = std::move(joined);
      runs.pop_back();
    }
  }
  return runs;
}

UnitDirection UnitVector(Point a, Point b) {
  double length = std::hypot(b.x - a.x, b.y - a.y);
  // Returns before the division, with a default result, when there is no usable direction.
  if (!Finite(length) || length == 0) return {};
  return {true, (b.x - a.x) / length, (b.y - a.y) / length};
}

// Builds the patch that fills the outer wedge between two segments; `in` and `out` must be unit
// vectors. For in (1, 0), out (0, 1), vertex (0, 0) and half 1, cross is 1, a is (0, -1), b is (1,
// 0) and the miter tip is (1, -1). A count left unset means that no patch is needed.
JoinPolygon StrokeJoinPolygonFromUnits(bool both_have_length, LineJoin join, Point vertex, Point in,
                                       Point out, double half, double miter_limit) {
  JoinPolygon poly;
  if (!both_have_length) return poly;
  double cross = in.x * out.y - in.y * out.x;
  // With unit vectors, cross is the sine of the turn. The test also keeps the division by `cross`
  // below from blowing up.
  if (std::fabs(cross) <= 1e-12) return poly;  // straight on, or a full turn back
  double s = cross > 0 ? -1 : 1;               // the outer side
  Point a{vertex.x + (-in.y * half * s), vertex.y + in.x * half * s};
  Point b{vertex.x + (-out.y * half * s), vertex.y + out.x * half * s};
  auto bevel = [&] {
    poly.points[0] = a;
    poly.points[1] = vertex;
    poly.points[2] = b;
    poly.count = 3;
    return poly;
  };
  if (join != LineJoin::kJoinMiter) return bevel();
  // Moves from `a` along `in` until it meets the line through `b` along `out`; that point is the
  // tip.
  double t = (out.y * (b.x - a.x) - out.x * (b.y - a.y)) / cross;
  Point tip{a.x + t * in.x, a.y + t * in.y};
  // The distance from vertex to tip in half widths. A right angle gives about 1.414, so a limit of
  // 1.4 falls back to a bevel and 1.5 keeps the tip.
  double ratio = std::hypot(tip.x - vertex.x, tip.y - vertex.y) / half;
  if (!FinitePoint(tip.x, tip.y) || !Finite(ratio) || ratio > miter_limit) return bevel();
  poly.points[0] = a;
  poly.points[1] = tip;
  poly.points[2] = b;
  poly.points[3] = vertex;
  poly.count = 4;
  return poly;
}

// Twice the signed area after mapping, summed as a fan of triangles from the first point. Only its
// sign and whether it is zero or finite matter to AddPolygon.
double TransformedPolygonSignedArea2(const Point* pts, size_t n, const Matrix& m) {
  if (n < 3) return 0;
  Point t0 = m.Point(pts[0]);
  double sum = 0;
  for (size_t i = 1; i + 1 < n; i++) {
    Point ti = m.Point(pts[i]), tj = m.Point(pts[i + 1]);
    sum += (ti.x - t0.x) * (tj.y - t0.y) - (tj.x - t0.x) * (ti.y - t0.y);
  }
  return sum;
}

void AddPolygon(scanline::Rasterizer& r, const Point* pts, size_t n, const Matrix& m) {
  if (n < 3) return;
  double area = TransformedPolygonSignedArea2(pts, n, m);
  if (area == 0 || !Finite(area)) return;
  // Every polygon reaches the rasteriser with the orientation of the discs
  // under the same matrix, so overlaps saturate.
  bool forward = (m.a * m.d - m.c * m.b >= 0) == (area < 0);
  if (forward) {
    Point p = m.Point(pts[0]);
    r.MoveTo64(p.x, p.y);
    for (size_t i = 1; i < n; i++) {
      p = m.Point(pts[i]);
      r.LineTo64(p.x, p.y);
    }
  } else {
    Point p = m.Point(pts[n - 1]);
    r.MoveTo64(p.x, p.y);
    // Visits n - 2 down to 0; testing before the decrement keeps the unsigned index from wrapping.
    for (size_t i = n - 1; i-- > 0;) {
      p = m.Point(pts[i]);
      r.LineTo64(p.x, p.y);
    }
  }
  r.ClosePath();
}

// Four cubics, one per quarter, with the control points mapped by `m`, so a matrix that scales
// unevenly gives an ellipse. The order of the quarters fixes the winding that AddPolygon matches;
// reversing it here requires the same change there.
void AddCircle(scanline::Rasterizer& r, const Matrix& m, double cx, double cy, double radius) {
  double k = kKappa * radius;
  auto move = [&](double x, double y) {
    Point p = m.Point({x, y});
    r.MoveTo64(p.x, p.y);
  };
  auto cube = [&](double x1, double y1, double x2, double y2, double x, double y) {
    Point c1 = m.Point({x1, y1}), c2 = m.Point({x2, y2}), p = m.Point({x, y});
    r.CubeTo64(c1.x, c1.y, c2.x, c2.y, p.x, p.y);
  };
  move(cx + radius, cy);
  cube(cx + radius, cy - k, cx + k, cy - radius, cx, cy - radius);
  cube(cx - k, cy - radius, cx - radius, cy - k, cx - radius, cy);
  cube(cx - radius, cy + k, cx - k, cy + radius, cx, cy + radius);
  cube(cx + k, cy + radius, cx + radius, cy + k, cx + radius, cy);
  r.ClosePath();
}

base::Result<void> AddStrokeRun(const base::Context& ctx, scanline::Rasterizer& r,
                                const std::vector<Point>& points, bool closed,
                                const PreparedStroke& stroke, const Matrix& m) {
  size_t n = points.size();
  if (n < 2) return base::Ok();
  double h = 0.5 * stroke.width;
  // Written as a negation so that a NaN width also draws nothing.
  if (!(h > 0)) return base::Ok();
  // For four points, a closed run has segments 0 to 3 and joins at 0 to 3; an open run has
  // segments 0 to 2 and joins at 1 and 2.
  size_t first = closed ? 0 : 1;
  size_t end = n - first;
  // Segment quadrilaterals; square caps lengthen the end segments.
  for (size_t j = 0; j < end; j++) {
    TRY(StrokePoll(ctx));
    Point a = points[j], b = points[(j + 1) % n];
    double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length == 0) continue;
    double ux = (b.x - a.x) / length, uy = (b.y - a.y) / length;
    if (!closed && stroke.cap == LineCap::kCapSquare) {
      // The direction was computed from the original ends, so moving them does not affect it. A
      // run of one segment is lengthened at both ends.
      if (j == 0) a = {a.x - h * ux, a.y - h * uy};
      if (j == end - 1) b = {b.x + h * ux, b.y + h * uy};
    }
    double nx = -uy * h, ny = ux * h;
    Point quad[4] = {
        {a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
    AddPolygon(r, quad, 4, m);
  }
  // Joins at every vertex of a closed run, the interior ones of an open run.
  UnitDirection incoming;
  bool have_incoming = false;
  for (size_t i = first; i < end; i++) {
    TRY(StrokePoll(ctx));
    Point vertex = points[i];
    if (stroke.join == LineJoin::kJoinRound) {
      // A full disc covers the outer wedge whatever the angle, so no directions are needed.
      AddCircle(r, m, vertex.x, vertex.y, h);
      continue;
    }
    if (!have_incoming) {
      // Computed once for the first join, wrapping to the last point on a closed run; later joins
      // reuse the previous outgoing direction.
      incoming = UnitVector(points[i == 0 ? n - 1 : i - 1], vertex);
      have_incoming = true;
    }
    UnitDirection outgoing = UnitVector(vertex, points[(i + 1) % n]);
    JoinPolygon poly = StrokeJoinPolygonFromUnits(incoming.ok && outgoing.ok, stroke.join, vertex,
                                                  {incoming.x, incoming.y},
                                                  {outgoing.x, outgoing.y}, h, stroke.miter_limit);
    if (poly.count > 0) AddPolygon(r, poly.points, static_cast<size_t>(poly.count), m);
    incoming = outgoing;
  }
  if (!closed && stroke.cap == LineCap::kCapRound) {
    AddCircle(r, m, points[0].x, points[0].y, h);
    AddCircle(r, m, points[n - 1].x, points[n - 1].y, h);
  }
  return base::Ok();
}

// Rejects a line whose segment lengths would not be finite, even if each coordinate is. It looks
// at the cleaned points, the form MakeStrokeRuns also works on.
base::Result<void> ValidateStrokeCenterline(const std::vector<Point>& points, bool closed) {
  // The cleaned line is the points themselves when nothing repeats (as
  // flattening leaves it): no copy then.
  bool clean = !(closed && points.size() > 1 && points.back() == points.front());
  for (size_t i = 1; clean && i < points.size(); i++) clean = !(points[i] == points[i - 1]);
  std::vector<Point> cleaned;
  if (!clean) cleaned = CleanPoints(points, closed);
  const std::vector<Point>& pts = clean ? points : cleaned;
  size_t count = pts.size();
  // Must come before `count - 1`, which would wrap for an empty line.
  if (count == 0) return base::Ok();
  size_t n = closed && count >= 2 ? count : count - 1;
  // Below this on both axes the length cannot overflow.
  constexpr double kSafeDelta = 1e300;
  for (size_t i = 0; i < n; i++) {
    Point a = pts[i], b = pts[(i + 1) % count];
    double dx = b.x - a.x, dy = b.y - a.y;
    if (!Finite(dx) || !Finite(dy)) return base::Error::New("centerline delta is non-finite");
    if ((std::fabs(dx) >= kSafeDelta || std::fabs(dy) >= kSafeDelta) &&
        !Finite(std::hypot(dx, dy))) {
      return base::Error::New("centerline delta is non-finite");
    }
  }
  return base::Ok();
}

// The farthest the stroke can reach from its centerline after mapping. A square cap's corner lies
// half a width along and half across, hence the square root of 2; a miter tip reaches at most
// `miter_limit` half widths. Width 10, scale 2 and a miter limit of 4 give 40.
double StrokeExtent(const PreparedStroke& stroke, const Matrix& m) {
  double k = stroke.cap == LineCap::kCapSquare ? 1.4142135623730951 : 1;
  if (stroke.join == LineJoin::kJoinMiter && stroke.miter_limit > k) k = stroke.miter_limit;
  return m.MaxScale() * stroke.width * 0.5 * k;
}

PixelRect StrokeRunPixelBounds(const std::vector<StrokeRun>& runs, const PixelRect& clip,
                               const Matrix& m, double extent) {
  return MappedPixelBounds(runs, clip, m, extent + 1);
}

PixelRect PaintedStrokePixelBounds(const std::vector<StrokeRun>& runs, const PreparedStroke& stroke,
                                   const PixelRect& clip, const Matrix& m) {
  return StrokeRunPixelBounds(runs, clip, m, StrokeExtent(stroke, m));
}

base::Result<void> DrawStroke(const base::Context& ctx, RgbaBitmap& canvas,
                              const std::vector<StrokeRun>& runs, const PreparedStroke& stroke,
                              RasterScratch& scratch, const Matrix& m) {
  if (stroke.paint->kind != PreparedPaintKind::kSolid) {
    PixelRect rect = PaintedStrokePixelBounds(runs, stroke, canvas.rect, m);
    return DrawRasterizedPaint(
        ctx, canvas, rect, *stroke.paint, scratch, "gradient stroke",
        [&](scanline::Rasterizer& r) -> base::Result<void> {
          PixelPoint origin = rect.min;
          if (scratch.region_filters) {
            // The origin comes from the reference bounds, not the canvas, so the coordinates given
            // to the rasterizer do not depend on which region is drawn. The offset makes up the
            // difference: with origin -20 and rect min 100, a point at 130 becomes 150, and 150 -
            // 120 is its place in the rect, 30.
            origin = PaintedStrokePixelBounds(runs, stroke, stroke.reference_bounds, m).min;
            r.SetOriginOffset(static_cast<double>(origin.x - rect.min.x),
                              static_cast<double>(origin.y - rect.min.y));
          }
          Matrix shifted = Shifted(m, static_cast<double>(origin.x), static_cast<double>(origin.y));
          for (const StrokeRun& run : runs) {
            TRY(StrokePoll(ctx));
            TRY(AddStrokeRun(ctx, r, run.points, run.closed, stroke, shifted));
          }
          return StrokePoll(ctx);
        });
  }
  // Solid paint is rasterized over the whole canvas rectangle, without computing the bounds of the
  // stroke.
  scanline::Rasterizer& r = scratch.Reset(canvas.rect);
  PixelPoint origin = canvas.rect.min;
  if (scratch.region_filters) {
    origin = stroke.reference_bounds.min;
    r.SetOriginOffset(static_cast<double>(origin.x - canvas.rect.min.x),
                      static_cast<double>(origin.y - canvas.rect.min.y));
  }
  Matrix shifted = Shifted(m, static_cast<double>(origin.x), static_cast<double>(origin.y));
  for (const StrokeRun& run : runs) {
    TRY(StrokePoll(ctx));
    TRY(AddStrokeRun(ctx, r, run.points, run.closed, stroke, shifted));
  }
  base::Result<void> drawn = r.DrawRGBA(
      ctx, &scratch.WorkBudget(), canvas.Pixels(),
      {stroke.paint->solid.r, stroke.paint->solid.g, stroke.paint->solid.b, stroke.paint->solid.a});
  if (!drawn.ok()) return base::Errorf("r2avovur: solid stroke: %w", drawn.error());
  // Reports a context that ended during the drawing; the pixels may already be written by then.
  return StrokePoll(ctx);
}

}  // namespace vela::r2avovur
