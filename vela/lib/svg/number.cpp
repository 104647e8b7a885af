/*
 * Turns numbers into text for SVG output and builds size attributes and clip shapes from them.
 * FormatFloat and UnderlineClips both rest on AppendFloat, which adds to the caller's string and
 * leaves what is already there. Whole numbers in the int64_t range are written without a point,
 * other finite ones with at most six decimals.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/format/format.h"
#include "vela/lib/svg/markup.h"

namespace vela::svg {
namespace {

// 2^63: the doubles in [-kTwo63, kTwo63) convert to int64_t exactly.
constexpr double kTwo63 = 9223372036854775808.0;

}  // namespace

void AppendFloat(std::string& out, double x) {
  // Sign, 309 integer digits, the point and six decimals.
  char buffer[1 + 309 + 1 + 6 + 8];
  char* end = buffer + sizeof(buffer);
  // The range test precedes the cast, which is undefined outside int64_t. NaN and the infinities
  // fail it and reach their own branches below.
  if (x >= -kTwo63 && x < kTwo63 && x == std::trunc(x)) {
    if (x == 0 && std::signbit(x)) {
      out += "-0";
      return;
    }
    char* last = std::to_chars(buffer, end, static_cast<int64_t>(x)).ptr;
    out.append(buffer, static_cast<size_t>(last - buffer));
    return;
  }
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "+Inf" : "-Inf";
    return;
  }
  char* last = std::to_chars(buffer, end, x, std::chars_format::fixed, 6).ptr;
  // 2.5 is written as 2.500000 and cut back to 2.5. The point stops the trimming, so zeros of the
  // integer part stay; -0.0000001 ends as -0.
  if (std::find(buffer, last, '.') != last) {
    while (last[-1] == '0') --last;
    if (last[-1] == '.') --last;
  }
  out.append(buffer, static_cast<size_t>(last - buffer));
}

void AppendInt(std::string& out, int64_t value) {
  char buffer[24];
  char* last = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
  out.append(buffer, static_cast<size_t>(last - buffer));
}

std::string FormatFloat(double x) {
  std::string out;
  AppendFloat(out, x);
  return out;
}

base::Result<std::string> ScaledDimensions(int64_t width, int64_t height,
                                           std::optional<double> scale) {
  if (!scale) return std::string();
  double scaled_width = std::ceil(static_cast<double>(width) * *scale);
  double scaled_height = std::ceil(static_cast<double>(height) * *scale);
  // NaN fails this test as well, and the upper bound keeps the casts below in range. Zero passes;
  // 101 at scale 0.5 gives 50.5 and becomes 51.
  auto usable = [](double v) { return v >= 0 && v < kTwo63; };
  if (*scale > 0 && usable(scaled_width) && usable(scaled_height)) {
    Attribute attributes[] = {IntAttr("width", static_cast<int64_t>(scaled_width)),
                              IntAttr("height", static_cast<int64_t>(scaled_height))};
    return RenderAttributes(attributes);
  }
  return base::Errorf("SVG scale %g produces invalid dimensions", *scale);
}

// For 0.25 the first clip cuts 75% off the right and the second 25% off the left, so together they
// cover the whole width. The -100% sides reach beyond the box and keep overhanging paint visible.
UnderlineClipPair UnderlineClips(double fraction) {
  return {"inset(-100% " + FormatFloat(100 * (1 - fraction)) + "% -100% -100%) fill-box",
          "inset(-100% -100% -100% " + FormatFloat(100 * fraction) + "%) fill-box"};
}

}  // namespace vela::svg
