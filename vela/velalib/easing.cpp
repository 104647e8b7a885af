// The curves and small shape tests that every transition planner shares.
#include <algorithm>
#include <cmath>

#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {

// Turns x into its share of the way from start to end, held at 0 before and 1 after: 30 between 20
// and 60 gives 0.25. The two bounds must differ, because their distance is the divisor.
double GridPhase(double x, double start, double end) {
  return std::clamp((x - start) / (end - start), 0.0, 1.0);
}

double GridEase(double p) { return p * p * (3 - 2 * p); }

// Scale grows from 0.4 to 1 over the whole phase, while opacity is already full at p = 0.36; at p
// = 0.18 the opacity is 0.5.
std::pair<double, double> GridPop(double p) {
  double scale = 1 - 0.6 * ((1 - p) * (1 - p));
  double opacity = GridEase(std::min(1.0, p / 0.36));
  return {scale, opacity};
}

double BoardGlide(double p) {
  double q = 1 - p;
  double q5 = q * q * q * q * q;
  // Near p = 0 the product is so close to 1 that rounding could push the difference below zero,
  // hence the floor.
  return std::max(0.0, 1 - q5 * (1 + 5 * p + 15 * (p * p)));
}

// 6p^2 - 8p^3 + 3p^4, in the form that is exact near each end.
double BoardStroke(double p) {
  // Both branches give 0.6875 at p = 0.5, so the curve has no jump where they meet.
  if (p <= 0.5) return p * p * (6 + p * (3 * p - 8));
  double q = 1 - p;
  return 1 - q * q * q * (3 * p + 1);
}

// Pulls r towards c inside the window c - w to c + w and leaves it alone outside. The pull
// vanishes at c and at both window edges, and the factor 0.48 keeps the slope positive, so the
// order of values survives. With c = 0.5 and w = 0.2, r = 0.6 becomes 0.573.
double BoardCorner(double r, double c, double w) {
  if (!(w > 0) || !(std::abs(r - c) < w)) return r;
  double g = (r - c) / w;
  double h = 1 - g * g;
  return r - 0.48 * w * g * (h * h);
}

int64_t GridLerpInt(int64_t a, int64_t b, double t) {
  double v = static_cast<double>(a) + static_cast<double>(b - a) * t;
  return static_cast<int64_t>(std::round(v));  // halves away from zero
}

// The pointers lead into d's own shape list, so the map is valid only while that list lives
// unchanged. For a repeated ID the last shape wins.
std::unordered_map<std::string, const v2irizoz::Shape*> GridEdgeShapeMap(
    const v2irizoz::Diagram& d) {
  std::unordered_map<std::string, const v2irizoz::Shape*> map;
  if (!d.shapes) return map;
  map.reserve(d.shapes->size());
  for (const v2irizoz::Shape& s : *d.shapes) map.insert_or_assign(s.id, &s);
  return map;
}

FloatPoint GridEdgeCenter(const v2irizoz::Shape& s) {
  return {static_cast<double>(s.pos.x) + 0.5 * static_cast<double>(s.width),
          static_cast<double>(s.pos.y) + 0.5 * static_cast<double>(s.height)};
}

bool SameSlot(const v2irizoz::Shape& a, const v2irizoz::Shape& b) {
  return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.width == b.width && a.height == b.height;
}

bool IntegralBoardText(const v2irizoz::Shape& s) {
  if (s.type == "text" || s.type == "code" || s.type == "class" || s.type == "sql_table") {
    return true;
  }
  return !s.language.empty() && s.language != "markdown" && s.language != "latex";
}

}  // namespace vela::velalib::internal
