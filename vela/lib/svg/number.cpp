#include <cmath>

#include "base/format/format.h"
#include "vela/lib/svg/markup.h"

namespace vela::svg {
namespace {

// 2^63: the doubles in [-kTwo63, kTwo63) convert to int64_t exactly.
constexpr double kTwo63 = 9223372036854775808.0;

}  // namespace

std::string FormatFloat(double x) {
  if (x >= -kTwo63 && x < kTwo63 && x == std::trunc(x)) {
    if (x == 0 && std::signbit(x)) return "-0";
    return base::Sprintf("%d", static_cast<int64_t>(x));
  }
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  std::string text = base::FormatFixed(x, 6);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

base::Result<std::string> ScaledDimensions(int64_t width, int64_t height,
                                           std::optional<double> scale) {
  if (!scale) return std::string();
  double scaled_width = std::ceil(static_cast<double>(width) * *scale);
  double scaled_height = std::ceil(static_cast<double>(height) * *scale);
  auto usable = [](double v) { return v >= 0 && v < kTwo63; };
  if (*scale > 0 && usable(scaled_width) && usable(scaled_height)) {
    Attribute attributes[] = {IntAttr("width", static_cast<int64_t>(scaled_width)),
                              IntAttr("height", static_cast<int64_t>(scaled_height))};
    return RenderAttributes(attributes);
  }
  return base::Errorf("SVG scale %g produces invalid dimensions", *scale);
}

UnderlineClipPair UnderlineClips(double fraction) {
  return {"inset(-100% " + FormatFloat(100 * (1 - fraction)) + "% -100% -100%) fill-box",
          "inset(-100% -100% -100% " + FormatFloat(100 * fraction) + "%) fill-box"};
}

}  // namespace vela::svg
