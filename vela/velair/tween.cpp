// Tween value kinds: reading two texts into a change and printing it at a
// fraction.
#include "vela/velair/tween.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "vela/velair/config.h"

namespace vela::velair {

namespace tween_detail {

// Integers beyond this magnitude do not fit a double exactly.
constexpr int64_t kMaxExactTweenInteger = int64_t{1} << 53;

// Both prefixes are 16 characters long, so a size above 17 asks for at least one character between
// the parentheses. This looks only at the outer form; whether the text is a valid gradient is left
// to color::ParseGradient.
bool IsGradientText(std::string_view t) {
  auto starts = [&](std::string_view p) { return t.substr(0, p.size()) == p; };
  return (starts("linear-gradient(") || starts("radial-gradient(")) && t.size() > 17 &&
         t.back() == ')';
}

// Fifteen significant digits hide binary rounding noise: 30.000000000000004 prints as 30.
std::string FormatGeneral15(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

// Stops must be resolved from first to last, because each offset is computed from the stop's
// index, the count and the offset before it. One unreadable colour or offset rejects the whole
// gradient.
std::optional<std::vector<std::pair<color::RGBA8, double>>> ResolveStops(const color::Gradient& g) {
  std::vector<std::pair<color::RGBA8, double>> out;
  double previous = 0;
  int n = static_cast<int>(g.color_stops.size());
  for (int i = 0; i < n; ++i) {
    auto [rgba, ok] = color::ParseRGBA(g.color_stops[static_cast<size_t>(i)].color);
    if (!ok) return std::nullopt;
    auto offset = g.color_stops[static_cast<size_t>(i)].Offset(i, n, previous);
    if (!offset.ok()) return std::nullopt;
    previous = *offset;
    out.emplace_back(rgba, *offset);
  }
  return out;
}

bool SameGeometry(const color::Gradient& a, const color::Gradient& b) {
  if (a.type != b.type) return false;
  if (a.type == "radial") return true;
  auto [va, ea] = color::LinearGradientVector(a.direction);
  auto [vb, eb] = color::LinearGradientVector(b.direction);
  if (ea || eb) return false;
  // Compares the computed vectors, not the direction texts. Both must have the same length and
  // angle within a tiny tolerance.
  double dxa = va.x2 - va.x1, dya = va.y2 - va.y1;
  double dxb = vb.x2 - vb.x1, dyb = vb.y2 - vb.y1;
  if (std::fabs(dxa - dxb) > 1e-12 || std::fabs(dya - dyb) > 1e-12) return false;
  // Moving a linear gradient sideways to its axis changes nothing, so only the shift along the
  // axis counts. For (0,0)-(1,0) and (0,1)-(1,1) the product is 0 and they match; for
  // (0.5,0)-(1.5,0) it is -0.5 and they differ.
  return std::fabs((va.x1 - vb.x1) * dxa + (va.y1 - vb.y1) * dya) < 1e-12;
}

}  // namespace tween_detail

std::string FormatTweenNumber(double v, int precision) {
  // Fixed notation has no exponent, so a tiny value gets long: 5e-324 alone takes 326 characters.
  char buf[512];
  std::to_chars_result r =
      precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                    : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::optional<TweenNumberText> ReadTweenNumber(std::string_view text) {
  TweenNumberText out;
  if (!text.empty() && text.back() == '%') {
    out.unit = "%";
    text.remove_suffix(1);
  }
  // The digit count below assumes plain decimal text. In 0x1e, for example, the search for an
  // exponent would stop at a hex digit.
  if (text.empty() || text.find_first_of("_xXpP") != std::string_view::npos) return std::nullopt;
  auto v = ParseConfigFloat(text);
  if (!v.has_value() || std::isnan(*v) || std::isinf(*v)) return std::nullopt;
  std::string_view mantissa = text;
  int64_t exponent = 0;
  if (size_t e = text.find_first_of("eE"); e != std::string_view::npos) {
    auto ex = ParseConfigInt(text.substr(e + 1));
    // Holding the exponent to 32 bits keeps the subtraction below from overflowing.
    if (!ex.has_value() || *ex < std::numeric_limits<int32_t>::min() ||
        *ex > std::numeric_limits<int32_t>::max()) {
      return std::nullopt;
    }
    exponent = *ex;
    mantissa = text.substr(0, e);
  }
  int64_t digits = 0;
  if (size_t dot = mantissa.find('.'); dot != std::string_view::npos) {
    digits = static_cast<int64_t>(mantissa.size() - dot - 1);
  }
  // The exponent shifts the point: 1.25e1 shows 2 digits less 1, so 12.5 has precision 1, and 5e-2
  // has 2. 1e3 would give -3 and is clamped to 0.
  int64_t precision = digits - exponent;
  out.precision = static_cast<int>(std::clamp<int64_t>(precision, 0, 324));
  out.value = *v;
  return out;
}

std::optional<TweenValue> NewTweenNumber(std::string_view a, std::string_view b) {
  if (a == b) return std::nullopt;
  auto na = ReadTweenNumber(a);
  auto nb = ReadTweenNumber(b);
  // Texts that differ only in spelling, such as 1 and 1.0, are no change.
  if (!na || !nb || na->unit != nb->unit || na->value == nb->value) return std::nullopt;
  TweenValue v;
  v.kind = TweenValue::Kind::kNumber;
  v.from = na->value;
  v.to = nb->value;
  // The finer end sets the digits: 1 to 2.50 prints 1.75 halfway.
  v.precision = std::max(na->precision, nb->precision);
  v.unit = nb->unit;
  v.start = std::string(a);
  v.end = std::string(b);
  return v;
}

std::optional<TweenValue> NewTweenGradient(std::string_view a, std::string_view b) {
  auto ga = color::ParseGradient(a);
  auto gb = color::ParseGradient(b);
  // Stops are blended pairwise by index, so the counts must agree; At relies on this when it
  // indexes both lists with one counter.
  if (!ga.ok() || !gb.ok() || ga->color_stops.size() != gb->color_stops.size()) {
    return std::nullopt;
  }
  if (!tween_detail::SameGeometry(*ga, *gb)) return std::nullopt;
  auto sa = tween_detail::ResolveStops(*ga);
  auto sb = tween_detail::ResolveStops(*gb);
  if (!sa || !sb) return std::nullopt;
  if (*sa == *sb) return std::nullopt;
  TweenValue v;
  v.kind = TweenValue::Kind::kGradient;
  v.start = std::string(a);
  v.end = std::string(b);
  v.gradient_kind = gb->type;
  v.direction = gb->direction;
  v.stops_from = std::move(*sa);
  v.stops_to = std::move(*sb);
  return v;
}

std::optional<TweenValue> NewTweenPaint(std::string_view a, std::string_view b) {
  if (a == b) return std::nullopt;
  bool ga = tween_detail::IsGradientText(a);
  bool gb = tween_detail::IsGradientText(b);
  if (ga && gb) return NewTweenGradient(a, b);
  if (ga || gb) return std::nullopt;
  if (!color::ValidColor(a) || !color::ValidColor(b)) return std::nullopt;
  auto [ca, oka] = color::ParseRGBA(a);
  auto [cb, okb] = color::ParseRGBA(b);
  // Only opaque colours blend, and a gradient never blends with a plain colour. Alpha is 255 on
  // both sides from here on, so comparing the three channels is enough.
  if (!oka || !okb || ca.a != 255 || cb.a != 255) return std::nullopt;
  if (ca.r == cb.r && ca.g == cb.g && ca.b == cb.b) return std::nullopt;
  TweenValue v;
  v.kind = TweenValue::Kind::kColor;
  v.start = std::string(a);
  v.end = std::string(b);
  v.color_from = ca;
  v.color_to = cb;
  return v;
}

std::optional<TweenValue> TweenScalarChange(std::string_view a, std::string_view b) {
  if (a == b) return std::nullopt;
  if (auto n = NewTweenNumber(a, b)) return n;
  return NewTweenPaint(a, b);
}

std::optional<TweenValue> TweenPropertyChange(std::string_view property, std::string_view a,
                                              std::string_view b) {
  if (a == b) return std::nullopt;
  if (property == "fill" || property == "stroke" || property == "font-color") {
    return NewTweenPaint(a, b);
  }
  if (property == "opacity") {
    if (a.find('%') != std::string_view::npos || b.find('%') != std::string_view::npos) {
      return std::nullopt;
    }
    auto v = NewTweenNumber(a, b);
    // Opacity ignores the digits its texts show: from 0 to 1, a quarter of the way prints 0.25,
    // where precision 0 would print 0.
    if (v) v->precision = -1;
    return v;
  }
  if (property == "width" || property == "height" || property == "font-size" ||
      property == "stroke-dash" || property == "stroke-width" || property == "border-radius") {
    auto ia = ParseConfigInt(a);
    auto ib = ParseConfigInt(b);
    if (!ia || !ib || *ia == *ib) return std::nullopt;
    TweenValue v;
    v.start = std::string(a);
    v.end = std::string(b);
    // One end outside the range is enough to leave doubles: 9007199254740993 would turn into
    // 9007199254740992.
    if (*ia < -tween_detail::kMaxExactTweenInteger || *ia > tween_detail::kMaxExactTweenInteger ||
        *ib < -tween_detail::kMaxExactTweenInteger || *ib > tween_detail::kMaxExactTweenInteger) {
      v.kind = TweenValue::Kind::kLargeInteger;
      v.int_from = *ia;
      v.int_to = *ib;
    } else {
      v.kind = TweenValue::Kind::kNumber;
      v.from = static_cast<double>(*ia);
      v.to = static_cast<double>(*ib);
      v.precision = 0;
    }
    return v;
  }
  return std::nullopt;
}

// The two ends return the texts as written, so 2.50 keeps its zero. The offset is cleared first,
// so each way out leaves it set.
std::string TweenValue::At(double x, double* offset) const {
  if (offset != nullptr) *offset = 0;
  if (x == 0) return start;
  if (x == 1) return end;
  switch (kind) {
    case Kind::kNumber: {
      // Weighting both ends avoids to - from, which can overflow for large values of opposite
      // sign.
      double v = (1 - x) * from + x * to;
      std::string text = FormatTweenNumber(v, precision);
      // From 0 to 10 with precision 0, x = 0.26 gives 2.6, prints 3 and reports -0.4. Shortest
      // text and values with a unit report 0.
      if (offset != nullptr && precision >= 0 && unit.empty()) {
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        *offset = v - back;
      }
      return text + unit;
    }
    case Kind::kLargeInteger: {
      int64_t lo = std::min(int_from, int_to);
      int64_t hi = std::max(int_from, int_to);
      // Progress is measured from the smaller end, so a falling change uses 1 - x.
      double w = int_from <= int_to ? x : 1 - x;
      // Unsigned, because the distance between two int64_t values can exceed the signed range.
      uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
      double p = static_cast<double>(span) * w;
      double t = std::trunc(p);
      uint64_t r = static_cast<uint64_t>(lo) + static_cast<uint64_t>(t);
      // Rounds to nearest with ties to even: from 2^53, p = 1.5 gives the odd 2^53 + 1 and moves
      // up to 2^53 + 2, while p = 2.5 stays at 2^53 + 2.
      if (p - t > 0.5 || (p - t == 0.5 && (r & 1) != 0)) ++r;
      return std::to_string(static_cast<int64_t>(r));
    }
    case Kind::kColor:
      return color::InterpolateHex(color_from, color_to, x);
    case Kind::kGradient: {
      std::string out = gradient_kind + "-gradient(";
      if (!direction.empty()) out += direction + ", ";
      for (size_t i = 0; i < stops_from.size(); ++i) {
        if (i > 0) out += ", ";
        out += color::InterpolateHex(stops_from[i].first, stops_to[i].first, x);
        // Offsets are fractions and are printed as percentages: 0.2 to 0.6 gives 40% halfway.
        double off = stops_from[i].second + (stops_to[i].second - stops_from[i].second) * x;
        out += " " + tween_detail::FormatGeneral15(off * 100) + "%";
      }
      return out + ")";
    }
  }
  return end;
}

}  // namespace vela::velair
