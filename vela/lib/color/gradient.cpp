// CSS gradients: parsing, stop offsets, direction vectors and SVG output.
#include <re2/re2.h>

#include <charconv>
#include <cmath>

#include "base/format/format.h"
#include "base/text/html_escape.h"
#include "base/text/quote.h"
#include "vela/lib/color/color.h"

namespace vela::color {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The six ASCII blanks, tested directly so that the result does not depend on the locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The one error for an unreadable position, shared by CanonicalGradientStopPosition and
// ColorStop::Offset; ParseColorStops wraps it with the stop's index and text.
const base::Error& ErrBadPosition() {
  static const base::Error& error = base::Error::Sentinel("must be a finite number or percentage");
  return error;
}

// A 64-bit float as a whole text (an optional sign, no blanks); non-finite
// values fail.
std::optional<double> ParseFinite(std::string_view text) {
  // from_chars refuses a leading plus, so it is dropped here. The look at the second character
  // keeps "+-5" from passing as -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "50px". isfinite is needed because from_chars
  // accepts "inf" and "nan"; "1e999" already fails as out of range.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Splits each chunk at its first blank outside parentheses: "rgb(1 2 3) 50%" gives the colour
// "rgb(1 2 3)" and the position "50%". Colours are stored as written, positions in canonical form.
// The first bad chunk fails the whole list, and the index in its message counts from 0.
base::Result<std::vector<ColorStop>> ParseColorStops(const std::vector<std::string>& chunks) {
  std::vector<ColorStop> stops;
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string_view chunk = Trim(chunks[i]);
    if (chunk.empty()) {
      return base::Errorf("invalid color stop %d %s", i, base::Quote(chunk));
    }
    int depth = 0;
    size_t split = std::string_view::npos;
    for (size_t k = 0; k < chunk.size(); ++k) {
      char c = chunk[k];
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // SplitParams lets a surplus ")" through, so a chunk such as "red)" is refused here.
        if (depth == 0) {
          return base::Errorf("unbalanced color function in stop %d %s", i, base::Quote(chunk));
        }
        --depth;
      } else if (IsSpace(c) && depth == 0) {
        split = k;
        break;
      }
    }
    ColorStop stop;
    if (split == std::string_view::npos) {
      // Only this branch needs the check: a split is made at depth 0, while an unclosed "(" hides
      // every later blank and leaves split unset.
      if (depth > 0) {
        return base::Errorf("unbalanced color function in stop %d %s", i, base::Quote(chunk));
      }
      stop.color = std::string(chunk);
    } else {
      stop.color = std::string(chunk.substr(0, split));
      // Everything after the first blank must be one position, so "red 10% 20%" fails on "10%
      // 20%".
      std::string_view rest = Trim(chunk.substr(split));
      base::Result<std::string> position = CanonicalGradientStopPosition(rest);
      if (!position.ok()) {
        return base::Errorf("color stop %d position %s: %w", i, base::Quote(rest),
                            position.error());
      }
      stop.position = *position;
    }
    stops.push_back(std::move(stop));
  }
  return stops;
}

// A written position is used as it stands, without the clamping and ordering of ColorStop::Offset.
// Other stops are spread evenly by index: three stops without positions get 0.00%, 50.00% and
// 100.00%. A single stop is handled first because count - 1 would be a zero divisor.
std::string GradientStopOffset(std::string_view position, size_t index, size_t count) {
  if (!position.empty()) return std::string(position);
  if (count == 1) return "0.00%";
  double percent = static_cast<double>(index) / static_cast<double>(count - 1) * 100;
  return base::FormatFixed(percent, 2) + "%";
}

std::string Stops(const Gradient& gradient) {
  std::string out;
  size_t count = gradient.color_stops.size();
  for (size_t i = 0; i < count; ++i) {
    const ColorStop& stop = gradient.color_stops[i];
    // The colour is still the text of the input, so it is escaped to keep a quote in it from
    // ending the attribute.
    out += "<stop offset=\"" + base::EscapeHtml(GradientStopOffset(stop.position, i, count)) +
           "\" stop-color=\"" + base::EscapeHtml(stop.color) + "\" />\n";
  }
  return out;
}

}  // namespace

// Splits at commas outside parentheses and keeps the blanks: "rgb(1,2,3), blue" gives "rgb(1,2,3)"
// and " blue". An empty chunk between commas is kept, for ParseColorStops to refuse, but one after
// a last comma is dropped; an empty text gives no chunks.
std::vector<std::string> SplitParams(std::string_view text) {
  std::vector<std::string> chunks;
  std::string current;
  int depth = 0;
  for (char c : text) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Held at 0, since a negative depth would stop later commas from splitting.
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      chunks.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += c;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

// Rebuilds the text from the parsed number, so a leading plus disappears. Blanks are not trimmed:
// "50 %" fails here, though ColorStop::Offset reads it.
base::Result<std::string> CanonicalGradientStopPosition(std::string_view text) {
  bool percent = !text.empty() && text.back() == '%';
  if (percent) text.remove_suffix(1);
  std::optional<double> value = ParseFinite(text);
  if (!value) return ErrBadPosition();
  return base::FormatFloat(*value) + (percent ? "%" : "");
}

// Gives a fraction: "50%" and "0.5" are both 0.5, and "120%" is capped at 1. Pass the previous
// stop's result as previous, walking the stops in order, so that offsets never go back: "30%"
// after 0.6 gives 0.6.
base::Result<double> ColorStop::Offset(int index, int count, double previous) const {
  if (position.empty()) {
    if (count == 1) return 0.0;
    return std::max(previous, static_cast<double>(index) / static_cast<double>(count - 1));
  }
  std::string_view text = Trim(position);
  double scale = 1;
  if (!text.empty() && text.back() == '%') {
    text.remove_suffix(1);
    text = Trim(text);
    scale = 100;
  }
  std::optional<double> value = ParseFinite(text);
  if (!value) return ErrBadPosition();
  return std::max(previous, std::min(1.0, *value / scale));
}

base::Result<Gradient> ParseGradient(std::string_view text) {
  // Tested before the pattern runs, so the matching work is bounded.
  if (text.size() > kMaxGradientTextBytes) return base::Error::New("invalid gradient syntax");
  // The greedy group reaches to the last ")", which keeps nested colour functions whole. RE2's "."
  // does not match a newline, so a line break among the parameters fails the match.
  static const RE2 pattern(R"(^(linear-gradient|radial-gradient)\((.*)\)$)");
  std::string_view trimmed = Trim(text);
  std::string kind, params;
  if (!RE2::FullMatch(trimmed, pattern, &kind, &params)) {
    return base::Error::New("invalid gradient syntax");
  }
  Gradient gradient;
  gradient.type = kind.substr(0, kind.size() - std::string_view("-gradient").size());
  std::vector<std::string> chunks = SplitParams(params);
  if (chunks.empty()) return base::Error::New("no parameters in gradient");
  std::string_view first = Trim(chunks[0]);
  bool is_direction = false;
  if (gradient.type == "linear") {
    // Only the form is tested: "to nowhere" counts as a direction here, and LinearGradientVector
    // reports it later. A first parameter of another form is read as a colour stop.
    is_direction = first.ends_with("deg") || first.starts_with("to ");
  } else {
    is_direction = first == "circle" || first == "ellipse";
  }
  if (is_direction) {
    gradient.direction = std::string(first);
    // Must come before the erase: ParseColorStops would accept an empty list and return a gradient
    // without stops.
    if (chunks.size() == 1) return base::Error::New("no color stops in gradient");
    chunks.erase(chunks.begin());
  }
  gradient.color_stops = TRY(ParseColorStops(chunks));
  gradient.id = UniqueGradientID(trimmed);
  return gradient;
}

// The pair carries a vector even when it carries an error. An empty direction and an unreadable
// one both give {0, 0, 0, 1}, but only the second has an error.
std::pair<GradientVector, base::Error> LinearGradientVector(std::string_view direction) {
  std::string_view d = Trim(direction);
  // "to " alone trims to "to": the walk over no words.
  if (d.starts_with("to ") || d == "to") {
    // Both axes start at the middle and each word sets one of them: "to right" changes only x and
    // stays at 0.5 in y, while "to top right" sets both.
    GradientVector v{0.5, 0.5, 0.5, 0.5};
    base::Error error;
    std::string_view rest = d.substr(2);
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && IsSpace(rest[i])) ++i;
      size_t start = i;
      while (i < rest.size() && !IsSpace(rest[i])) ++i;
      std::string_view word = rest.substr(start, i - start);
      if (word.empty()) break;
      if (word == "top") {
        v.y1 = 1, v.y2 = 0;
      } else if (word == "bottom") {
        v.y1 = 0, v.y2 = 1;
      } else if (word == "left") {
        v.x1 = 1, v.x2 = 0;
      } else if (word == "right") {
        v.x1 = 0, v.x2 = 1;
      } else {
        // The walk goes on after an unknown word, so axes set by the other words are kept beside
        // the error.
        error = base::Errorf("unsupported linear-gradient direction %s", base::Quote(d));
      }
    }
    return {v, error};
  }
  if (d.ends_with("deg")) {
    std::optional<double> angle = ParseFinite(Trim(d.substr(0, d.size() - 3)));
    if (!angle) {
      return {GradientVector{0, 0, 0, 1},
              base::Errorf("invalid linear-gradient angle %s", base::Quote(d))};
    }
    double r = (90 - *angle) * kPi / 180;
    return {GradientVector{0.5, 0.5, 0.5 + 0.5 * std::cos(r), 0.5 + 0.5 * std::sin(r)}, {}};
  }
  if (d.empty()) return {GradientVector{0, 0, 0, 1}, {}};
  return {GradientVector{0, 0, 0, 1},
          base::Errorf("unsupported linear-gradient direction %s", base::Quote(d))};
}

std::string LinearGradientToSVG(const Gradient& gradient) {
  auto [v, error] = LinearGradientVector(gradient.direction);
  // Keyword directions give only 0, 50 or 100 percent and need no decimals; angles get two. An
  // error is not passed on: the vector that came with it is drawn.
  bool angle = Trim(gradient.direction).ends_with("deg") && !error;
  auto percent = [&](double fraction) {
    return base::FormatFixed(fraction * 100, angle ? 2 : 0) + "%";
  };
  return "<linearGradient id=\"" + base::EscapeHtml(gradient.id) + "\" x1=\"" +
         base::EscapeHtml(percent(v.x1)) + "\" y1=\"" + base::EscapeHtml(percent(v.y1)) +
         "\" x2=\"" + base::EscapeHtml(percent(v.x2)) + "\" y2=\"" +
         base::EscapeHtml(percent(v.y2)) + "\">\n" + Stops(gradient) + "</linearGradient>";
}

std::string RadialGradientToSVG(const Gradient& gradient) {
  return "<radialGradient id=\"" + base::EscapeHtml(gradient.id) + "\">\n" + Stops(gradient) +
         "</radialGradient>";
}

// ParseGradient sets only these two types; a Gradient filled in otherwise gives an empty text.
std::string GradientToSVG(const Gradient& gradient) {
  if (gradient.type == "linear") return LinearGradientToSVG(gradient);
  if (gradient.type == "radial") return RadialGradientToSVG(gradient);
  return "";
}

}  // namespace vela::color
