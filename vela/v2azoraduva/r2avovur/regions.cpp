// Region bounds shared by planning and drawing in region mode: the part of
// an effect layer, a stroke or a mask layer that content can actually paint.
#include <cmath>
#include <limits>

#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

// Device coordinates past this magnitude make the functions below give up on a tight result and
// return their wider one.
constexpr double kRegionLimit = 1048576;             // 2^20
constexpr double kStrokeLocalLimit = 1099511627776;  // 2^40
constexpr double kKappa = 0.5522847498307936;

// Wraps the context's error as a Result, so that TRY around it ends the calling function once the
// context reports one.
base::Result<void> RegionsPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

int64_t FloorInt(double v) { return static_cast<int64_t>(std::floor(v)); }
int64_t CeilInt(double v) { return static_cast<int64_t>(std::ceil(v)); }

}  // namespace

bool BoundedRegionPoint(double x, double y) {
  return Finite(x) && Finite(y) && std::fabs(x) <= kRegionLimit && std::fabs(y) <= kRegionLimit;
}

// Tests a point before mapping, with its larger coordinate multiplied by the transform's scale, so
// a big local coordinate under a small scale still passes. The limit is wider than the device one
// because the translation has not been applied yet.
bool BoundedStrokeLocalPoint(double x, double y, double scale) {
  return Finite(x) && Finite(y) &&
         scale * std::max(std::fabs(x), std::fabs(y)) <= kStrokeLocalLimit;
}

double StrokeRegionExtent(const PreparedStroke& stroke, const Matrix& m) {
  double extent = StrokeExtent(stroke, m);
  if (stroke.cap == velaodara::LineCap::kCapRound ||
      stroke.join == velaodara::LineJoin::kJoinRound) {
    // Round caps and joins are measured by the control points of a cubic quarter circle, which lie
    // hypot(1, kKappa), about 1.142 radii, from the centre. A width of 10 at scale 1 gives 5.71
    // pixels instead of the plain half width of 5.
    extent = std::max(extent, 0.5 * stroke.width * m.MaxScale() * std::hypot(1.0, kKappa));
  }
  return extent;
}

// Finds the part of `region` a stroke can reach by cutting each centre line segment to the
// region's rows, widened by the stroke's extent, and boxing what remains. Input outside the
// coordinate limits yields the primitive's own bounds cut by the region, which is larger but needs
// no such arithmetic.
base::Result<PixelRect> StrokeRegionBounds(const base::Context& ctx, const PreparedPrimitive& p,
                                           const PixelRect& region) {
  const PixelRect fallback = p.bounds.Intersect(region);
  const Matrix& t = p.transform;
  if (fallback.Empty() || !p.stroke ||
      std::fabs(static_cast<double>(p.reference_bounds.min.x)) > kRegionLimit ||
      std::fabs(static_cast<double>(p.reference_bounds.min.y)) > kRegionLimit ||
      !BoundedRegionPoint(t.e, t.f)) {
    return fallback;
  }
  // The extra 1 is a pixel of slack around the stroke's extent. The same margin widens the band
  // here and the collected box at the end, so the two uses must stay equal.
  double m = StrokeRegionExtent(*p.stroke, t) + 1;
  if (!Finite(m) || m > kRegionLimit) return fallback;
  double scale = t.MaxScale();
  double band_top = static_cast<double>(region.min.y) - m;
  double band_bottom = static_cast<double>(region.max.y) + m;
  bool any = false;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  auto grow = [&](Point d) {
    if (!any) {
      min_x = max_x = d.x;
      min_y = max_y = d.y;
      any = true;
      return;
    }
    min_x = std::min(min_x, d.x);
    max_x = std::max(max_x, d.x);
    min_y = std::min(min_y, d.y);
    max_y = std::max(max_y, d.y);
  };
  int64_t segment = 0;
  for (const StrokeRun& run : p.StrokeRuns()) {
    size_t n = run.points.size();
    // A closed run has one more segment, from the last point back to the first, which the modulo
    // below provides. Four points give 4 segments closed and 3 open.
    size_t segments = n < 2 ? 0 : (run.closed ? n : n - 1);
    for (size_t i = 0; i < segments; i++, segment++) {
      // `segment` counts across runs and also advances on `continue`, so many short or skipped
      // runs still reach a poll every 256 segments.
      if (segment % 256 == 0) TRY(RegionsPoll(ctx));
      Point a = run.points[i], b = run.points[(i + 1) % n];
      if (!BoundedStrokeLocalPoint(a.x, a.y, scale) || !BoundedStrokeLocalPoint(b.x, b.y, scale)) {
        return fallback;
      }
      Point da = t.Point(a), db = t.Point(b);
      if (!BoundedRegionPoint(da.x, da.y) || !BoundedRegionPoint(db.x, db.y)) return fallback;
      if (std::max(da.y, db.y) < band_top || std::min(da.y, db.y) > band_bottom) continue;
      double t0 = 0, t1 = 1;
      // Keeps the part of the segment inside the band. With a band from 0 to 10 and a segment from
      // y = -10 to y = 30, the parameters are 0.25 and 0.5, which give ends at y = 0 and y = 10. A
      // horizontal segment would divide by zero, and having passed the test above it is kept
      // whole.
      if (da.y != db.y) {
        double s_top = (band_top - da.y) / (db.y - da.y);
        double s_bottom = (band_bottom - da.y) / (db.y - da.y);
        t0 = std::max(0.0, std::min(s_top, s_bottom));
        t1 = std::min(1.0, std::max(s_top, s_bottom));
      }
      grow({da.x + (db.x - da.x) * t0, da.y + (db.y - da.y) * t0});
      grow({da.x + (db.x - da.x) * t1, da.y + (db.y - da.y) * t1});
    }
  }
  // No segment came near the region's rows, so the stroke paints nothing there; this differs from
  // the fallback, which means the answer is not known tightly.
  if (!any) return PixelRect{};
  double x0 = std::max(static_cast<double>(region.min.x), min_x - m);
  double x1 = std::min(static_cast<double>(region.max.x), max_x + m);
  double y0 = std::max(static_cast<double>(region.min.y), min_y - m);
  double y1 = std::min(static_cast<double>(region.max.y), max_y + m);
  if (x0 >= x1 || y1 <= y0) return PixelRect{};
  PixelRect r{{FloorInt(x0), FloorInt(y0)}, {CeilInt(x1), CeilInt(y1)}};
  return r.Intersect(region);
}

// Walks the tree and joins what the primitive and the children can paint inside `region`. Each
// level passes its own visible part down, so a child is measured within its parent's bounds.
base::Result<PixelRect> EffectRenderBounds(const base::Context& ctx, const PreparedNode* node,
                                           const PixelRect& region) {
  TRY(RegionsPoll(ctx));
  if (node == nullptr || node->opacity == 0) return PixelRect{};
  PixelRect visible = node->bounds.Intersect(region);
  // A node with filters is not looked into: its own bounds stand, since filter output need not lie
  // where the content below it was drawn.
  if (visible.Empty() || !node->filters.empty()) return visible;
  PixelRect acc;
  if (const PreparedPrimitive* p = node->primitive.get()) {
    if (p->vector) {
      // The tight stroke measurement is used for primitives that have a stroke and no fill. A fill
      // also covers the inside of the outline, which the segments do not describe, so there the
      // primitive's bounds are used.
      acc = TRY(EffectRenderBounds(ctx, p->vector.get(), visible));
    } else if (p->fill || !p->stroke) {
      acc = p->bounds.Intersect(visible);
    } else {
      acc = TRY(StrokeRegionBounds(ctx, *p, visible));
    }
  }
  for (const auto& child : node->children) {
    acc = UnionRect(acc, TRY(EffectRenderBounds(ctx, child.get(), visible)));
  }
  return acc.Intersect(visible);
}

// Returns the part of `region` where the mask can differ from full white. If a white rectangle
// covers the whole region, that is the union of what the later children touch; in every other case
// the answer is the whole region. An empty result therefore means that nothing after the rectangle
// touches the region.
base::Result<PixelRect> MaskRenderBounds(const base::Context& ctx, const PreparedMask& mask,
                                         const PixelRect& region, bool region_mode) {
  TRY(RegionsPoll(ctx));
  // Only one shape is recognised: in region mode, a luminance mask whose
  // plain root first draws an opaque white axis-aligned rectangle.
  const PreparedNode* root = mask.root.get();
  auto plain = [](const PreparedNode& n) {
    return n.opacity == 1 && n.blend == 0 && !n.isolated && n.filters.empty() && !n.clip && !n.mask;
  };
  if (!region_mode || mask.kind != velaodara::MaskType::kMaskLuminance || root == nullptr ||
      !plain(*root) || root->primitive || root->children.empty() || !root->children[0] ||
      !plain(*root->children[0]) || !root->children[0]->children.empty()) {
    return region;
  }
  const PreparedPrimitive* p = root->children[0]->primitive.get();
  if (p == nullptr || !p->fill || p->fill->kind != PreparedPaintKind::kSolid ||
      !(p->fill->solid == Color{255, 255, 255, 255}) || p->stroke || p->vector ||
      p->subpaths.size() != 1 || p->subpaths[0].points.size() != 4 ||
      std::fabs(static_cast<double>(p->reference_bounds.min.x)) > kRegionLimit ||
      std::fabs(static_cast<double>(p->reference_bounds.min.y)) > kRegionLimit ||
      !BoundedRegionPoint(p->transform.e, p->transform.f)) {
    return region;
  }
  Point d[4];
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  for (int i = 0; i < 4; i++) {
    d[i] = p->transform.Point(p->subpaths[0].points[i]);
    if (!BoundedRegionPoint(d[i].x, d[i].y)) return region;
    min_x = i == 0 ? d[i].x : std::min(min_x, d[i].x);
    max_x = i == 0 ? d[i].x : std::max(max_x, d[i].x);
    min_y = i == 0 ? d[i].y : std::min(min_y, d[i].y);
    max_y = i == 0 ? d[i].y : std::max(max_y, d[i].y);
  }
  bool corners[4] = {false, false, false, false};
  for (int i = 0; i < 4; i++) {
    // Exact comparison works because the minima and maxima were copied from these same points. A
    // rectangle turned by 45 degrees fails here, as its corners do not lie on both extremes.
    bool on_x = d[i].x == min_x || d[i].x == max_x, on_y = d[i].y == min_y || d[i].y == max_y;
    if (!on_x || !on_y) return region;
    const Point& next = d[(i + 1) % 4];
    if ((next.x != d[i].x) == (next.y != d[i].y)) return region;  // exactly one coordinate
    // Bit 0 marks the right side and bit 1 the bottom, so (max_x, min_y) sets entry 1. Requiring
    // all four rejects a path that goes back and forth along one line, which passes the edge test
    // above.
    corners[(d[i].x == max_x ? 1 : 0) + (d[i].y == max_y ? 2 : 0)] = true;
  }
  if (!(corners[0] && corners[1] && corners[2] && corners[3])) return region;
  // Rounds inward and gives up one more pixel a side, to stay clear of partly covered edge pixels.
  // A rectangle from 0.5 to 100.5 gives 2 to 99.
  PixelRect inner{{CeilInt(min_x) + 1, CeilInt(min_y) + 1},
                  {FloorInt(max_x) - 1, FloorInt(max_y) - 1}};
  inner = {{std::min(inner.min.x, inner.max.x), std::min(inner.min.y, inner.max.y)},
           {std::max(inner.min.x, inner.max.x), std::max(inner.min.y, inner.max.y)}};
  bool inside = region.Empty() || (region.min.x >= inner.min.x && region.min.y >= inner.min.y &&
                                   region.max.x <= inner.max.x && region.max.y <= inner.max.y);
  if (!inside) return region;
  PixelRect out;
  // Starts at 1 because child 0 is the white rectangle itself. The children's whole bounds are
  // used, without descending into them.
  for (size_t i = 1; i < root->children.size(); i++) {
    if ((i - 1) % 256 == 0) TRY(RegionsPoll(ctx));
    const PreparedNode* child = root->children[i].get();
    if (child == nullptr || child->opacity == 0) continue;
    out = UnionRect(out, child->bounds.Intersect(region));
  }
  return out;
}

}  // namespace vela::r2avovur
