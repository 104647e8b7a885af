/*
 * Parses short style texts into numbers, lengths, keywords, colours, number lists and dash arrays.
 * The numeric parsers cap the byte length, trim Unicode white space, check the grammar and only
 * then convert; the length parsers first cut off a unit and hand the rest to ParseSvgNumber, and
 * ParseDashArray splits its text and sends each item through ParseSvgLength. Nothing is kept
 * between calls. Functions that return string_view, or a vector of them, point into the caller's
 * text, so that text must outlive the result. Functions that take a context can stop early with
 * its error.
 */
#include "vela/v2azoraduva/velasvgimport/style_value.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/text/utf8.h"
#include "vela/lib/color/css_color.h"

namespace vela::velasvgimport {
namespace {

using base::Error;

bool IsUnicodeSpaceRune(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

// Whether the whole text matches the importer's number grammar: sign,
// digits, optional fraction, at least one digit, optional exponent.
bool MatchesNumberGrammar(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsAsciiDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsAsciiDigit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and "+"
  // fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < s.size() && IsAsciiDigit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

// Whether an out-of-range conversion overflowed (rather than underflowed):
// the decimal position of the first non-zero digit plus the exponent is
// positive.
bool Overflowed(std::string_view s) {
  size_t i = 0;
  // Reads s[0] without a size check: the only call follows a range error from from_chars, which
  // needs at least one digit.
  if (s[i] == '+' || s[i] == '-') ++i;
  int64_t position = 0;  // power of ten of the first non-zero digit, plus one
  bool seen = false, fraction = false;
  int64_t integer_digits = 0, leading_fraction_zeros = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      fraction = true;
      continue;
    }
    if (!fraction) {
      // Leading zeros do not count, so "00120" yields 3 integer digits.
      if (seen || s[i] != '0') ++integer_digits;
      if (s[i] != '0') seen = true;
    } else if (!seen) {
      if (s[i] == '0') {
        ++leading_fraction_zeros;
      } else {
        seen = true;
      }
    }
  }
  // "0.001e400" has two leading fraction zeros, so -2 + 400 is positive and it overflowed;
  // "123e-400" gives 3 - 400 and underflowed.
  position = integer_digits > 0 ? integer_digits : -leading_fraction_zeros;
  int64_t exponent = 0;
  if (i < s.size()) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // The cap keeps a very long exponent from overflowing int64_t, and is still far larger than
      // any digit count a 512-byte number can offset.
      exponent = std::min<int64_t>(exponent * 10 + (s[i] - '0'), int64_t{1} << 40);
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent > 0;
}

constexpr std::string_view kNumberMessage = "expected a finite unitless number or px length";

// The factor converts to px: "1in" becomes 96 and "1cm" becomes 4800/127, about 37.8. No suffix in
// the table ends with another, so at most one entry can match.
struct Unit {
  std::string_view suffix;
  double factor;
};
// Matched as suffixes in this order; factors are the doubles nearest to the
// exact ratios.
constexpr Unit kUnits[] = {{"px", 1.0},           {"in", 96.0},      {"cm", 4800.0 / 127.0},
                           {"mm", 480.0 / 127.0}, {"pt", 4.0 / 3.0}, {"pc", 16.0},
                           {"q", 120.0 / 127.0}};

bool EndsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualFoldAscii(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

base::Result<std::string_view> TrimSvgSpace(const base::Context& ctx, std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsSvgSpace(text[start])) {
    ++start;
    if (start % kPollBytes == 0) TRY(Poll(ctx));
  }
  size_t end = text.size();
  // Counted apart from end, which may start at any offset, so that polling follows the bytes
  // actually scanned.
  size_t skipped = 0;
  while (end > start && IsSvgSpace(text[end - 1])) {
    --end;
    if (++skipped % kPollBytes == 0) TRY(Poll(ctx));
  }
  // Gives even a short text one poll, so a finished context is reported instead of a result.
  TRY(Poll(ctx));
  return text.substr(start, end - start);
}

bool IsUnicodeSpaceAt(std::string_view text, size_t at, size_t* length) {
  // The width is stored even when the answer is false, because ContainsUnicodeSpace steps by it.
  // The offset must not exceed the text size, or substr throws.
  base::DecodedRune r = base::DecodeRune(text.substr(at));
  *length = r.width;
  return r.valid && IsUnicodeSpaceRune(r.rune);
}

bool ContainsUnicodeSpace(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    if (IsUnicodeSpaceAt(text, i, &length)) return true;
    // At least one byte is skipped, so the loop advances even if a decode reports zero width.
    i += std::max<size_t>(length, 1);
  }
  return false;
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t length = 1;
    if (!IsUnicodeSpaceAt(text, start, &length)) break;
    start += length;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last code point (at most 4 bytes).
    size_t begin = end - 1;
    while (begin > start && end - begin < 4 &&
           (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) {
      --begin;
    }
    size_t length = 0;
    // The decoded code point must end exactly at end. In "5", space, stray byte 0xA0, stepping
    // back lands on the space, whose length 1 does not reach end, so the stray byte stays and
    // trimming stops.
    if (!IsUnicodeSpaceAt(text.substr(0, end), begin, &length) || begin + length != end) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

base::Result<bool> ContainsAsciiEqualFold(const base::Context& ctx, std::string_view text,
                                          std::string_view needle) {
  // An empty needle matches at once, without polling the context.
  if (needle.empty()) return true;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (i % kPollBytes == 0) TRY(Poll(ctx));
    if (EqualFoldAscii(text.substr(i, needle.size()), needle)) return true;
  }
  TRY(Poll(ctx));
  return false;
}

base::Result<std::string> StyleKeyword(std::string_view text) {
  if (text.size() > kMaxKeywordBytes) return Error::New("keyword is too long");
  std::string out;
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune r = base::DecodeRune(text.substr(i));
    if (!r.valid) {
      // Undecodable bytes are copied unchanged, so malformed input stays distinguishable from a
      // valid keyword.
      out.append(text.substr(i, std::max<size_t>(r.width, 1)));
      i += std::max<size_t>(r.width, 1);
      continue;
    }
    // Maps one code point to one code point, but the byte length may change: the three-byte Kelvin
    // sign becomes the single byte "k".
    base::AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<int32_t>(r.rune))));
    i += r.width;
  }
  return out;
}

bool ConvertScannedNumber(std::string_view scanned, double* out) {
  std::string_view digits = scanned;
  // from_chars accepts a leading minus but not a plus.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  double value = 0;
  std::from_chars_result r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    if (Overflowed(scanned)) return false;
    // from_chars leaves value untouched on a range error, so the zero is set here with the sign
    // kept: "-1e-400" gives -0.0.
    value = !digits.empty() && digits[0] == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
    return false;
  }
  if (!std::isfinite(value)) return false;
  *out = value;
  return true;
}

base::Result<double> ParseSvgNumber(std::string_view text) {
  if (text.size() > kMaxNumberBytes) return Error::New("number is too long");
  std::string_view s = TrimUnicodeSpace(text);
  if (s.empty()) return Error::New("empty number");
  double value = 0;
  // The grammar check must come first, since Overflowed treats every character after the exponent
  // sign as a digit.
  if (!MatchesNumberGrammar(s) || !ConvertScannedNumber(s, &value)) {
    return Error::New(std::string(kNumberMessage));
  }
  return value;
}

base::Result<double> ParseSvgLength(std::string_view text, bool allow_units) {
  if (text.size() > kMaxNumberBytes) return Error::New("number is too long");
  std::string_view s = TrimUnicodeSpace(text);
  if (s.find('%') != std::string_view::npos) return Error::New("percentages are unsupported");
  double factor = 1;
  std::string_view number = s;
  if (allow_units) {
    for (const Unit& unit : kUnits) {
      if (!EndsWithFold(s, unit.suffix)) continue;
      number = s.substr(0, s.size() - unit.suffix.size());
      factor = unit.factor;
      // ParseSvgNumber trims its input, so without this test "10 px" would be accepted.
      if (TrimUnicodeSpace(number) != number) {
        return Error::New("units must immediately follow their number");
      }
      break;
    }
  }
  double value = TRY(ParseSvgNumber(number));
  double length = value * factor;
  // A finite number can still overflow once scaled, as "1e308in" does.
  if (!std::isfinite(length)) return Error::New("absolute length must be finite");
  return length;
}

base::Result<double> ParseMathJaxExLength(std::string_view text) {
  if (text.size() > kMaxNumberBytes) return Error::New("number is too long");
  std::string_view s = TrimUnicodeSpace(text);
  // Three bytes is the minimum that leaves something before "ex".
  if (s.size() < 3 || !EndsWithFold(s, "ex")) return Error::New("expected a finite ex length");
  std::string_view number = s.substr(0, s.size() - 2);
  if (TrimUnicodeSpace(number) != number) {
    return Error::New("units must immediately follow their number");
  }
  base::Result<double> value = ParseSvgNumber(number);
  if (!value.ok()) return Error::New("expected a finite ex length");
  // One ex counts as 8 units, so "2.5ex" gives 20.
  double length = *value * 8;
  if (!std::isfinite(length)) return Error::New("ex length must be finite");
  return length;
}

base::Result<double> ParseUnitInterval(std::string_view text) {
  if (text.size() > kMaxNumberBytes) return Error::New("number is too long");
  if (text.find('%') != std::string_view::npos) return Error::New("percentages are unsupported");
  double value = TRY(ParseSvgNumber(text));
  if (value < 0 || value > 1) return Error::New("must be in [0,1]");
  return value;
}

base::Result<velaodara::Color> ParseSolidColor(std::string_view text) {
  if (text.size() > kMaxColorBytes) return Error::New("solid color is too long");
  std::string_view s = TrimUnicodeSpace(text);
  // A second, separate limit on the trimmed text; surrounding white space counts only towards the
  // first.
  if (s.size() > color::kMaxColorTextBytes) return Error::New("unsupported solid color");
  base::Result<color::FloatColor> c = color::ParseCSSColor(s);
  if (!c.ok()) return Error::New("unsupported solid color");
  auto channel = [](double v) {
    // clamp passes NaN through, and converting NaN to an integer is undefined, so it becomes 0
    // first. A channel of 0.5 gives floor(128.0), that is 128.
    if (std::isnan(v)) v = 0;
    v = std::clamp(v, 0.0, 1.0);
    return static_cast<uint8_t>(std::floor(v * 255 + 0.5));
  };
  return velaodara::Color{channel(c->r), channel(c->g), channel(c->b), channel(c->a)};
}

base::Result<std::vector<std::string_view>> SplitSvgNumberList(const base::Context& ctx,
                                                               std::string_view text,
                                                               int64_t max_items) {
  std::vector<std::string_view> items;
  // start is npos while no item is open. separator_pending starts true and is set again by each
  // comma, so a leading or doubled comma is an error, while blank text yields an empty list.
  size_t start = std::string_view::npos;
  bool separator_pending = true;
  auto end_item = [&](size_t end) -> base::Result<void> {
    if (start == std::string_view::npos) return {};
    if (max_items >= 0 && static_cast<int64_t>(items.size()) >= max_items) {
      return ErrNumberListItemLimit;
    }
    items.push_back(text.substr(start, end - start));
    start = std::string_view::npos;
    separator_pending = false;
    return {};
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % kPollBytes == 0) TRY(Poll(ctx));
    char c = text[i];
    // A sign inside an open item splits it unless it follows an exponent letter: "10-5,3e-2" gives
    // "10", "-5" and "3e-2". An open item implies i > 0, so text[i - 1] exists. Items are not
    // validated here; "1.5.5" stays one item.
    if ((c == '+' || c == '-') && start != std::string_view::npos && text[i - 1] != 'e' &&
        text[i - 1] != 'E') {
      TRY(end_item(i));
      start = i;
      continue;
    }
    if (IsSvgSpace(c)) {
      TRY(end_item(i));
      continue;
    }
    if (c == ',') {
      TRY(end_item(i));
      if (separator_pending) return Error::New("empty comma-separated number");
      separator_pending = true;
      continue;
    }
    if (start == std::string_view::npos) start = i;
  }
  TRY(end_item(text.size()));
  if (separator_pending && !items.empty()) return Error::New("trailing comma");
  return items;
}

base::Result<std::vector<double>> ParseDashArray(const base::Context& ctx, std::string_view text) {
  std::vector<std::string_view> items = TRY(SplitSvgNumberList(ctx, text, -1));
  if (items.empty()) return Error::New("expected at least one dash length");
  std::vector<double> dashes;
  // Leaves room for an odd list to be repeated below without reallocating.
  dashes.reserve(items.size() * 2);
  bool any_zero = false, any_positive = false;
  for (std::string_view item : items) {
    double v = TRY(ParseSvgLength(item, true));
    if (v < 0) return Error::New("dash lengths must not be negative");
    (v > 0 ? any_positive : any_zero) = true;
    dashes.push_back(v);
  }
  // All zeros is valid and returns an empty list, unlike blank text, which is an error above.
  if (!any_positive) return std::vector<double>{};
  if (any_zero) return Error::New("mixed zero-length dash entries are unsupported");
  if (dashes.size() % 2 == 1) {
    size_t n = dashes.size();
    // An odd list is repeated to make dash and gap pairs: 5 3 2 becomes 5 3 2 5 3 2.
    for (size_t i = 0; i < n; ++i) dashes.push_back(dashes[i]);
  }
  double total = 0;
  for (double d : dashes) {
    total += d;
    // Each entry is finite, yet the sum may not be: "1e308 1e308" is refused.
    if (!std::isfinite(total)) return Error::New("dash total must be finite");
  }
  return dashes;
}

uint8_t ScaleAlpha(uint8_t alpha, double opacity) {
  // Alpha 255 at opacity 0.5 gives 127.5, rounded to 128; an opacity above 1 saturates at 255.
  double v = std::round(static_cast<double>(alpha) * opacity);  // halves away from zero
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

base::Result<std::vector<velaodara::GradientStop>> StopsWithOpacity(
    const base::Context& ctx, const std::vector<velaodara::GradientStop>& stops, double opacity) {
  std::vector<velaodara::GradientStop> out;
  out.reserve(stops.size());
  for (size_t i = 0; i < stops.size(); ++i) {
    if (i % kPollEntries == 0) TRY(Poll(ctx));
    // Works on a copy, so the caller's stops keep their alpha; everything but the alpha carries
    // over unchanged.
    velaodara::GradientStop stop = stops[i];
    stop.color.a = ScaleAlpha(stop.color.a, opacity);
    out.push_back(stop);
  }
  return out;
}

}  // namespace vela::velasvgimport
