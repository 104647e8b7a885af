#pragma once
// Values that change from one step to the next: numbers (with an optional
// percent unit), integers, opaque colours and gradients, each printable at
// any fraction between the predecessor's text (0) and the step's (1).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vela/lib/color/color.h"

namespace vela::velair {

struct TweenValue {
  enum class Kind : uint8_t { kNumber, kLargeInteger, kColor, kGradient };
  Kind kind = Kind::kNumber;
  std::string start;
  std::string end;
  // kNumber
  double from = 0;
  double to = 0;
  int precision = 0;  // digits after the point; -1 for the shortest text
  std::string unit;
  // kLargeInteger
  int64_t int_from = 0;
  int64_t int_to = 0;
  // kColor
  color::RGBA8 color_from;
  color::RGBA8 color_to;
  // kGradient
  std::string gradient_kind;
  std::string direction;
  std::vector<std::pair<color::RGBA8, double>> stops_from;
  std::vector<std::pair<color::RGBA8, double>> stops_to;

  // The text at fraction x; `offset` receives what printing rounded away
  // from a number (0 otherwise).
  std::string At(double x, double* offset = nullptr) const;
};

// A number as tweens read it: unit ("%" or empty), digits after the point
// the text shows, and its value.
struct TweenNumberText {
  std::string unit;
  int precision = 0;
  double value = 0;
};
std::optional<TweenNumberText> ReadTweenNumber(std::string_view text);

std::optional<TweenValue> NewTweenNumber(std::string_view a, std::string_view b);
std::optional<TweenValue> NewTweenPaint(std::string_view a, std::string_view b);
std::optional<TweenValue> NewTweenGradient(std::string_view a, std::string_view b);
// A variable's change: a number, else a paint.
std::optional<TweenValue> TweenScalarChange(std::string_view a, std::string_view b);
// A property's change by the property's (lower-case) name.
std::optional<TweenValue> TweenPropertyChange(std::string_view property, std::string_view a,
                                              std::string_view b);

// The shortest fixed-point text that reads back as `v`, or `v` with
// `precision` digits after the point, correctly rounded.
std::string FormatTweenNumber(double v, int precision);

}  // namespace vela::velair
