/*
 * Checks a formula's text, has MathJax typeset it to SVG in the calling thread's script engine,
 * and reads a pixel size from the markup. ValidateInput runs first in both Render and Measure, so
 * its errors leave without the "latex failed to parse" prefix that ParseFailure puts on later
 * ones. Measure typesets the formula just as Render does and then reads the root tag's width and
 * height, so it costs a full typesetting too. No state is kept here between calls; the engine
 * belongs to the thread.
 */
#include "vela/v2azoraduva/r2iraza/r2iraza.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/format/format.h"
#include "base/js/js_engine.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace vela::r2iraza {
namespace {

constexpr double kPixelsPerEx = 8;
// A formula within the input limits typesets in milliseconds; this only
// stops a pathological one (macros that expand without end).
constexpr std::chrono::seconds kTypesetTimeLimit{10};
// The name of the function the bundle defines (js/bundle_entry.js).
constexpr std::string_view kTypesetFunction = "velaTypesetLatex";

// The %w verb keeps the cause reachable through Causes() as well as putting its text after the
// prefix.
base::Error ParseFailure(base::Error cause) {
  return base::Errorf("latex failed to parse: %w", cause);
}

// MathJax runs in the calling thread's shared engine (SpiderMonkey allows
// one per thread, shared with the other libraries that run scripts).
base::Result<base::JsEngine*> ThreadTypesetter() {
  return base::ThreadEngine("mathjax", [](base::JsEngine& engine) -> base::Result<void> {
    // Running the bundle defines the function that Typeset later calls by name, so it has to
    // succeed before the engine is handed out.
    TRY(engine.Evaluate(internal::MathJaxBundle(), "mathjax_bundle.js"));
    return {};
  });
}

base::Result<std::string> Typeset(std::string_view text) {
  base::Result<base::JsEngine*> engine = ThreadTypesetter();
  if (!engine.ok()) return ParseFailure(engine.error());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kTypesetTimeLimit);
  base::Result<std::string> reply = (*engine)->CallWithString(ctx, kTypesetFunction, text);
  if (!reply.ok()) return ParseFailure(reply.error());
  // With exceptions off, a malformed reply becomes a discarded value that is not an object, and so
  // ends in the "no markup" error below.
  nlohmann::json parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (parsed.is_object()) {
    if (auto svg = parsed.find("svg"); svg != parsed.end() && svg->is_string()) {
      return svg->get<std::string>();
    }
    if (auto error = parsed.find("error"); error != parsed.end() && error->is_string()) {
      return ParseFailure(base::Error::New(error->get<std::string>()));
    }
  }
  return ParseFailure(base::Error::New("the typesetter gave no markup"));
}

// The value of attribute `name` in the start tag of the first element.
std::optional<std::string_view> StartTagAttribute(std::string_view markup, std::string_view name) {
  size_t at = markup.find('<');
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the element name: in <svg width="1ex"> the walk starts at the blank at index 4.
  at = markup.find_first_of(" \t\r\n/>", at + 1);
  while (at != std::string_view::npos && at < markup.size()) {
    at = markup.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos || markup[at] == '>' || markup[at] == '/') break;
    size_t equals = markup.find('=', at);
    if (equals == std::string_view::npos || equals + 1 >= markup.size()) break;
    std::string_view attribute = markup.substr(at, equals - at);
    char quote = markup[equals + 1];
    // The quote must follow the equals sign directly; anything else ends the walk as not found.
    if (quote != '"' && quote != '\'') break;
    size_t close = markup.find(quote, equals + 2);
    if (close == std::string_view::npos) break;
    // For <svg width="1ex">, equals is 10 and close is 15, so the value starts at 12 and has 15 -
    // 10 - 2 = 3 characters.
    if (attribute == name) return markup.substr(equals + 2, close - equals - 2);
    at = close + 1;
  }
  return std::nullopt;
}

base::Result<int64_t> ExToPixels(std::string_view markup, std::string_view name) {
  std::optional<std::string_view> value = StartTagAttribute(markup, name);
  if (!value) return base::Errorf("the SVG has no %s", name);
  std::string_view number = *value;
  if (number.size() > 2 && number.substr(number.size() - 2) == "ex") {
    number.remove_suffix(2);
  }
  double ex = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ex);
  // Rounding up keeps the formula inside its box: 10.2ex is 81.6 px and gives 82.
  double pixels = std::ceil(ex * kPixelsPerEx);
  // Sizes beyond 2^53 px are not sizes; they also keep the cast defined.
  constexpr double kMaxPixels = 9007199254740992.0;
  // from_chars also accepts "inf" and "nan", which the finite check refuses. The end check refuses
  // leftovers such as the "px" of "2px".
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(pixels) ||
      std::fabs(pixels) > kMaxPixels) {
    return base::Errorf("the SVG %s %s is not a number", name, base::Quote(*value));
  }
  return static_cast<int64_t>(pixels);
}

}  // namespace

base::Result<void> ValidateInput(std::string_view text) {
  // The length is tested first, so oversized input is never scanned.
  if (text.size() > kMaxInputBytes) {
    return base::Errorf("latex input is %d bytes, exceeding limit %d", text.size(), kMaxInputBytes);
  }
  if (!base::ValidUtf8(text)) return base::Error::New("latex input must be valid UTF-8");
  int depth = 0;
  int backslashes = 0;
  bool in_comment = false;
  for (char c : text) {
    if (in_comment) {
      if (c == '\n' || c == '\r') in_comment = false;
      continue;
    }
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // An odd run of backslashes escapes this character, an even run is made of escaped
    // backslashes: \{ opens no group, but \\{ does.
    bool escaped = backslashes % 2 == 1;
    backslashes = 0;
    if (escaped) continue;
    if (c == '%') {
      in_comment = true;
    } else if (c == '{') {
      // Counted before the comparison, so the 128th open group passes and the 129th fails. Groups
      // still open at the end are left for the typesetter to report.
      if (++depth > kMaxGroupDepth) {
        return base::Errorf("latex group nesting depth %d exceeds limit %d", depth, kMaxGroupDepth);
      }
    } else if (c == '}' && depth > 0) {
      // A stray closing brace at depth 0 is ignored, so leading ones cannot buy extra nesting:
      // "}}{" ends at depth 1.
      --depth;
    }
  }
  return base::Ok();
}

base::Result<std::string> Render(std::string_view text) {
  TRY(ValidateInput(text));
  return Typeset(text);
}

base::Result<Size> Measure(std::string_view text) {
  TRY(ValidateInput(text));
  std::string markup = TRY(Typeset(text));
  base::Result<Size> size = internal::SvgSizeInPixels(markup);
  if (!size.ok()) return ParseFailure(size.error());
  return size;
}

namespace internal {

base::Result<Size> SvgSizeInPixels(std::string_view markup) {
  Size size;
  size.width = TRY(ExToPixels(markup, "width"));
  size.height = TRY(ExToPixels(markup, "height"));
  return size;
}

}  // namespace internal

}  // namespace vela::r2iraza
