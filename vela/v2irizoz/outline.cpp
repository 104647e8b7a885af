// Table-row geometry and the progressive outline of a board's shapes.
#include <algorithm>

#include "vela/lib/color/color.h"
#include "vela/lib/label/position.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::v2irizoz {
namespace {

size_t ColumnCount(const Shape& s) { return s.columns ? s.columns->size() : 0; }

double Bottom(const Shape& s) {
  return static_cast<double>(s.pos.y) + static_cast<double>(s.height);
}

}  // namespace

// Dividing by the column count plus one leaves a slot for the header and keeps the divisor above
// zero. During a reveal the full height is used, so rows keep their final size: 120 with three
// columns gives 30.
double SQLRowHeight(const Shape& s) {
  double full =
      s.row_reveal ? static_cast<double>(s.row_reveal->full_height) : static_cast<double>(s.height);
  return full / static_cast<double>(ColumnCount(s) + 1);
}

double SQLRowVisibleHeight(const Shape& s, double row_y, double row_height) {
  if (!s.row_reveal) return row_height;
  // A row straddling the current bottom edge is cut and one wholly below it gets 0: with the
  // bottom at 100, a 30-high row at 90 shows 10.
  return std::max(0.0, std::min(row_height, Bottom(s) - row_y));
}

RowDivider SQLRowDivider(const Shape& s, int64_t row_index, double line_y, double corner_radius) {
  // The cast comes before the subtraction, so an empty table gives -1 instead of wrapping around.
  bool last_row = row_index == static_cast<int64_t>(ColumnCount(s)) - 1;
  if (s.row_reveal) {
    double bottom = Bottom(s);
    if (line_y >= bottom) return {true, bottom, corner_radius};
    return {last_row, line_y, std::max(0.0, corner_radius - (bottom - line_y))};
  }
  if (last_row) return {true, line_y, corner_radius};
  return {false, line_y, 0};
}

bool CanDrawOutline(const Shape& s) {
  auto [stroke, parsed] = color::ParseRGBA(s.stroke);
  if (parsed && stroke.a == 0) return false;
  if (!s.type.empty() && s.type != "rectangle") return false;
  // The negated comparisons also reject NaN.
  if (s.width <= 0 || s.height <= 0 || !(s.opacity > 0) || !(RenderedStrokeWidth(s) > 0)) {
    return false;
  }
  if (s.stroke.empty() || color::IsGradient(s.stroke)) return false;
  if (s.border_radius != 0 || s.stroke_dash != 0) return false;
  if (!s.link.empty() || !s.tooltip.empty() || s.icon || s.blend) return false;
  if (s.three_dee || s.multiple || s.double_border || s.shadow || s.animated) return false;
  if (!s.fill_pattern.empty() && s.fill_pattern != "none") return false;
  if (!s.label.empty() && label::IsBorder(label::FromString(s.label_position))) return false;
  return true;
}

// Still true at progress 0, where DrawnOutline returns nullopt, so that nullopt alone does not
// mean the outline is finished.
bool DrawingOutline(const Shape& s) {
  return s.outline_progress && *s.outline_progress < 1 && CanDrawOutline(s);
}

std::optional<std::vector<geo::Point>> DrawnOutline(const Shape& s) {
  if (!DrawingOutline(s) || !(*s.outline_progress > 0)) return std::nullopt;
  double q = *s.outline_progress;
  double l = static_cast<double>(s.pos.x), t = static_cast<double>(s.pos.y);
  double w = static_cast<double>(s.width), h = static_cast<double>(s.height);
  // Each of two mirrored arms covers this length from the top centre, over half the top, down a
  // side, then inward along the bottom. For a 100 by 40 shape, q 0.5 gives 70: 50 across and 20
  // down.
  double a = q * (w + h);
  double m = std::min(a, w / 2);
  double xl = l + w / 2 - m;
  double xr = l + w / 2 + m;
  double v = std::min(std::max(0.0, a - w / 2), h);
  double b = std::max(0.0, a - w / 2 - h);
  std::vector<geo::Point> points;
  // Points run from the left arm's tip through the top centre to the right arm's tip; unreached
  // corners are skipped to avoid duplicate points.
  if (b > 0) points.push_back({l + b, t + h});
  if (v > 0) points.push_back({xl, t + v});
  points.push_back({xl, t});
  points.push_back({l + w / 2, t});
  points.push_back({xr, t});
  if (v > 0) points.push_back({xr, t + v});
  if (b > 0) points.push_back({xr - b, t + h});
  return points;
}

}  // namespace vela::v2irizoz
