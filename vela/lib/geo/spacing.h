#pragma once
// Plain value records: margins and box-relative points (see geo.h).

namespace vela::geo {

// Four margins in diagram units.
struct Spacing {
  double top = 0;
  double bottom = 0;
  double left = 0;
  double right = 0;
};

// A point given as fractions (0 to 1) of a box's width and height.
struct RelativePoint {
  double x_percentage = 0;
  double y_percentage = 0;

  friend constexpr bool operator==(const RelativePoint&, const RelativePoint&) = default;
};

constexpr RelativePoint NewRelativePoint(double x_percentage, double y_percentage) {
  return RelativePoint{x_percentage, y_percentage};
}

}  // namespace vela::geo
