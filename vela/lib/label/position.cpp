/*
 * Converts label positions between names and small integers, sorts them into groups, and computes
 * where a label's top-left corner goes on a box or along a route. Everything rests on the
 * numbering in the header: the group tests are plain ranges and the tables are indexed by value,
 * so renumbering a position means changing all of them together. The placement arithmetic lives in
 * the two functions that return values, and the pointer-returning ones only wrap their results.
 */
#include "vela/lib/label/position.h"

#include <array>
#include <cmath>

#include "vela/lib/geo/number.h"
#include "vela/lib/label/position_names.h"

namespace vela::label {
namespace {

// The gap between a route label and its line.
constexpr double kRouteLabelGap = 5;

// Entry p is the position with the roles swapped: 1, outside top left, becomes 4, outside left
// top. Applying the table twice gives the start value again, so a changed entry needs its partner
// changed too.
constexpr std::array<Position, 37> kTransposed = {
    0,  4,  5,  6,  1,  2,  3,  10, 11, 12, 7,  8,  9,  13, 16, 19, 14, 17, 20,
    15, 18, 21, 25, 26, 27, 22, 23, 24, 31, 32, 33, 28, 29, 30, 34, 35, 36};
// Each group is reversed within itself, so a position and its mirror add up to 13 outside, 34
// inside, 55 on the border and 70 for the unlocked ones. For example, 4, outside left top, becomes
// 9, outside right bottom.
constexpr std::array<Position, 37> kMirrored = {0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,
                                                21, 20, 19, 18, 17, 16, 15, 14, 13, 33, 32, 31, 30,
                                                29, 28, 27, 26, 25, 24, 23, 22, 36, 35, 34};

// Both ends are included. The type is signed, so the lower bound also keeps negative values from
// being used as table indexes.
bool Between(Position p, int low, int high) { return p >= low && p <= high; }

// v * 10000 through single precision, back, / 10000, rounded halves away
// from zero; never negative zero.
double Snap(double v) {
  // Single precision absorbs tiny errors from earlier arithmetic: 2.49999999 scales to 24999.9999,
  // becomes 25000 as a float, and so rounds to 3 instead of 2.
  double scaled = geo::RoundFloat32(v * 10000);
  double rounded = geo::RoundHalfAway(scaled / 10000);
  // Negative zero compares equal to zero, so this also turns a rounded -0.2 into plain zero.
  return rounded == 0 ? 0 : rounded;
}

}  // namespace

Position FromString(std::string_view name) {
  if (name.empty()) return kUnset;
  // The scan starts at 1 because entry 0 is the empty name of the unset value.
  for (size_t i = 1; i < kPositionNames.size(); ++i) {
    std::string_view known = kPositionNames[i];
    // The last byte tells most of the names of one length apart.
    if (known.size() == name.size() && known.back() == name.back() && known == name) {
      return static_cast<Position>(i);
    }
  }
  return kUnset;
}

std::string_view String(Position p) { return Between(p, 1, 36) ? kPositionNames[p] : ""; }

bool IsShapePosition(Position p) { return Between(p, 1, 33); }
bool IsEdgePosition(Position p) {
  return Between(p, 1, 3) || Between(p, 10, 12) || Between(p, 16, 18) || Between(p, 34, 36);
}
bool IsOutside(Position p) { return Between(p, 1, 12); }
bool IsUnlocked(Position p) { return Between(p, 34, 36); }
bool IsBorder(Position p) { return Between(p, 22, 33); }
bool IsOnEdge(Position p) { return Between(p, 16, 18) || p == kUnlockedMiddle; }

// The unlocked values keep their own position, since a route label has no row and column to swap.
Position Transposed(Position p) { return Between(p, 1, 33) ? kTransposed[p] : p; }
Position Mirrored(Position p) { return Between(p, 1, 36) ? kMirrored[p] : kUnset; }

// A label centred on the border sticks out by half its extent. With a height of 12 at the top
// border, a top spacing of 4 becomes 6, while one of 10 stays.
void ReserveBorderHalf(Position p, geo::Spacing& spacing, double width, double height) {
  auto raise = [](double& side, double at_least) {
    if (side < at_least) side = at_least;
  };
  if (Between(p, 22, 24)) {
    raise(spacing.top, height / 2);
  } else if (Between(p, 25, 27)) {
    raise(spacing.left, width / 2);
  } else if (Between(p, 28, 30)) {
    raise(spacing.right, width / 2);
  } else if (Between(p, 31, 33)) {
    raise(spacing.bottom, height / 2);
  }
}

geo::PointRef GetPointOnBox(Position p, const geo::Box& box, double padding, double width,
                            double height) {
  return std::make_shared<geo::Point>(PointOnBox(p, box, padding, width, height));
}

// The result is the label's corner, so positions left of or above a reference line also subtract
// the label's own size. For a 100 x 50 box at the origin, a 30 x 12 label and padding 5, outside
// top centre gives x = 50 - 15 = 35 and y = 0 - 12 - 5 = -17.
geo::Point PointOnBox(Position p, const geo::Box& box, double padding, double width,
                      double height) {
  const double l = box.top_left->x;
  const double t = box.top_left->y;
  const double w = box.width;
  const double h = box.height;
  const double cx = l + w / 2;
  const double cy = t + h / 2;
  const double pad = padding;
  // Values without a case below keep the box's own corner.
  double x = l;
  double y = t;
  switch (p) {
    case kOutsideTopLeft:
      x = l - pad, y = t - height - pad;
      break;
    case kOutsideTopCenter:
      x = cx - width / 2, y = t - height - pad;
      break;
    case kOutsideTopRight:
      x = l + w - width - pad, y = t - height - pad;
      break;
    case kOutsideLeftTop:
      x = l - width - pad, y = t + pad;
      break;
    case kOutsideLeftMiddle:
      x = l - width - pad, y = cy - height / 2;
      break;
    case kOutsideLeftBottom:
      x = l - width - pad, y = t + h - height - pad;
      break;
    case kOutsideRightTop:
      x = l + w + pad, y = t + pad;
      break;
    case kOutsideRightMiddle:
      x = l + w + pad, y = cy - height / 2;
      break;
    case kOutsideRightBottom:
      x = l + w + pad, y = t + h - height - pad;
      break;
    case kOutsideBottomLeft:
      x = l + pad, y = t + h + pad;
      break;
    case kOutsideBottomCenter:
      x = cx - width / 2, y = t + h + pad;
      break;
    case kOutsideBottomRight:
      x = l + w - width - pad, y = t + h + pad;
      break;
    case kInsideTopLeft:
      x = l + pad, y = t + pad;
      break;
    case kInsideTopCenter:
      x = cx - width / 2, y = t + pad;
      break;
    case kInsideTopRight:
      x = l + w - width - pad, y = t + pad;
      break;
    case kInsideMiddleLeft:
      x = l + pad, y = cy - height / 2;
      break;
    case kInsideMiddleCenter:
      x = cx - width / 2, y = cy - height / 2;
      break;
    case kInsideMiddleRight:
      x = l + w - width - pad, y = cy - height / 2;
      break;
    case kInsideBottomLeft:
      x = l + pad, y = t + h - height - pad;
      break;
    case kInsideBottomCenter:
      x = cx - width / 2, y = t + h - height - pad;
      break;
    case kInsideBottomRight:
      x = l + w - width - pad, y = t + h - height - pad;
      break;
    // Border positions centre the label across the edge, so padding acts only along the edge and
    // only at its ends.
    case kBorderTopLeft:
      x = l + pad, y = t - height / 2;
      break;
    case kBorderTopCenter:
      x = cx - width / 2, y = t - height / 2;
      break;
    case kBorderTopRight:
      x = l + w - width - pad, y = t - height / 2;
      break;
    case kBorderLeftTop:
      x = l - width / 2, y = t + pad;
      break;
    case kBorderLeftMiddle:
      x = l - width / 2, y = cy - height / 2;
      break;
    case kBorderLeftBottom:
      x = l - width / 2, y = t + h - height - pad;
      break;
    case kBorderRightTop:
      x = l + w - width / 2, y = t + pad;
      break;
    case kBorderRightMiddle:
      x = l + w - width / 2, y = cy - height / 2;
      break;
    case kBorderRightBottom:
      x = l + w - width / 2, y = t + h - height - pad;
      break;
    case kBorderBottomLeft:
      x = l + pad, y = t + h - height / 2;
      break;
    case kBorderBottomCenter:
      x = cx - width / 2, y = t + h - height / 2;
      break;
    case kBorderBottomRight:
      x = l + w - width - pad, y = t + h - height / 2;
      break;
    default:
      break;
  }
  return geo::Point{x, y};
}

std::pair<geo::PointRef, int> GetPointOnRoute(Position p, const geo::Route& route,
                                              double stroke_width, double label_fraction,
                                              double width, double height) {
  auto [point, index] = PointOnRoute(p, route, stroke_width, label_fraction, width, height);
  // The index is passed on even without a point, so callers still see -1.
  if (!point) return {nullptr, index};
  return {std::make_shared<geo::Point>(*point), index};
}

std::pair<std::optional<geo::Point>, int> PointOnRoute(Position p, const geo::Route& route,
                                                       double stroke_width, double label_fraction,
                                                       double width, double height) {
  double length = route.Length();
  double distance = 0;
  switch (p) {
    case kOutsideTopLeft:
    case kOutsideBottomLeft:
    case kInsideMiddleLeft:
      distance = 0.25 * length;
      break;
    case kOutsideTopCenter:
    case kOutsideBottomCenter:
    case kInsideMiddleCenter:
      distance = 0.5 * length;
      break;
    case kOutsideTopRight:
    case kOutsideBottomRight:
    case kInsideMiddleRight:
      distance = 0.75 * length;
      break;
    case kUnlockedTop:
    case kUnlockedMiddle:
    case kUnlockedBottom:
      // The fraction is used as given, without clamping, and only for the unlocked positions.
      distance = length * label_fraction;
      break;
    default:
      return {std::nullopt, -1};
  }
  auto [anchor, index] = route.PointAtDistance(distance);
  double x = anchor.x;
  double y = anchor.y;
  int result_index = index;
  if (!IsOnEdge(p)) {
    // The anchor's segment runs from this point to the next, which is why the route needs two
    // points and a segment of nonzero length.
    const geo::Point& a = *route[index];
    const geo::Point& b = *route[index + 1];
    geo::UnitNormal n = geo::GetUnitNormalVector(a.x, a.y, b.x, b.y);
    // The two axes get separate distances because the label is rarely square. For a 30 x 12 label
    // and stroke 2 they are 21 and 12; beside a horizontal segment only the 12 applies, leaving a
    // gap of 5 between the label and the stroke's edge.
    double ox = width / 2 + kRouteLabelGap + stroke_width / 2;
    double oy = height / 2 + kRouteLabelGap + stroke_width / 2;
    bool top = p == kOutsideTopLeft || p == kOutsideTopCenter || p == kOutsideTopRight ||
               p == kUnlockedTop;
    // The normal turns with the segment's direction, so top and bottom mean opposite sides of the
    // line as it is travelled, not fixed sides of the drawing.
    if (top) {
      x -= n.x * ox;
      y -= n.y * oy;
    } else {
      x += n.x * ox;
      y += n.y * oy;
    }
    result_index = 0;
  }
  // Up to here the point is the label's centre; half the size is taken off before snapping, so the
  // corner is what lands on whole numbers.
  return {geo::Point{Snap(x - width / 2), Snap(y - height / 2)}, result_index};
}

}  // namespace vela::label
