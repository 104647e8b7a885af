/*
 * Joins SVG panels by decoding each root element with expat and writing it back as a nested,
 * cropped svg element inside one outer svg. MergeSvgs runs ParsePanel for the inputs on a limited
 * number of workers, then lays the results out one after another in input order. ParsePanel relies
 * on ParseSvgRoot, whose expat callbacks share one Decoder per document and record only the root's
 * data and the byte range of its inner markup. That markup is copied, not rebuilt, so the prefixes
 * it uses must be declared again on the nested element.
 */
#include "morvex/tools/visualizer/stack.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>

#include "base/format/format.h"
#include "base/text/html_escape.h"
#include "base/text/trim.h"
#include "morvex/tools/visualizer/parallel_internal.h"

namespace morvex::tools::visualizer {
namespace stack_detail {

// Separates a namespace URI from the local name in expat's names.
constexpr char kNamespaceSeparator = '\x01';
// Crops where two panels meet, in pixels of the panels' own height.
constexpr double kTopCrop = 100;
constexpr double kFirstBottomCrop = 260;
constexpr double kMiddleBottomCrop = 100;
// Height the outer document loses per join.
constexpr double kJoinLoss = 200;

// Expat gives a namespaced name as URI, separator, local name, and a name in no namespace bare;
// the bare one is returned whole.
std::string_view LocalName(const XML_Char* name) {
  std::string_view text(name);
  size_t cut = text.rfind(kNamespaceSeparator);
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// A whole float token, as Go's strconv reads one: an optional sign, then
// digits, a fraction and an exponent, or inf/infinity/nan.
std::optional<double> ReadFloat(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  // std::from_chars accepts a leading minus but no plus, so the plus is removed by hand. The
  // second test keeps "+-5" from then being read as -5.
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '-') return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Anything left after the number refuses the token: "12px" stops at the "p" and gives nothing.
  // So does a value out of a double's range, such as 1e999.
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

// The float at the start of `text`, the rest ignored (the last field of a
// scanned view box).
std::optional<double> ReadFloatPrefix(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The fields are views into `text`, which must outlive them. Runs of blanks yield no empty fields,
// so " 0  10 " gives "0" and "10".
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

struct ViewBox {
  double min_x = 0, min_y = 0, width = 0, height = 0;
};

// Four floats separated by white space, commas read as blanks.
std::optional<ViewBox> ScanViewBox(std::string text) {
  // `text` is a copy of the caller's string, so it can be edited, and the fields below point into
  // that copy: "0,0,100,50" splits into four.
  std::replace(text.begin(), text.end(), ',', ' ');
  std::vector<std::string_view> fields = Fields(text);
  if (fields.size() < 4) return std::nullopt;
  std::optional<double> a = ReadFloat(fields[0]), b = ReadFloat(fields[1]),
                        c = ReadFloat(fields[2]);
  // Only the fourth number may have a tail: "0 0 100 50px" reads as a height of 50, while "0 0
  // 100px 50" is refused.
  std::optional<double> d = ReadFloatPrefix(fields[3]);
  if (!a || !b || !c || !d) return std::nullopt;
  return ViewBox{*a, *b, *c, *d};
}

// Expat's view of the one document being decoded.
struct Decoder {
  XML_Parser parser = nullptr;
  std::string_view text;  // the input; expat's byte offsets index it
  Svg svg;
  // Elements currently open; 0 means the root has not started yet or has just closed.
  int depth = 0;
  size_t content_start = 0;
  bool not_svg = false;
};

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* decoder = static_cast<Decoder*>(data);
  // Counts every element but lets only the root through; OnEnd's matching decrement finds the
  // root's end tag.
  if (decoder->depth++ != 0) return;
  decoder->svg.XMLName = std::string(LocalName(name));
  if (decoder->svg.XMLName != "svg") {
    decoder->not_svg = true;
    XML_StopParser(decoder->parser, XML_FALSE);
    return;
  }
  // A later attribute of the same local name (in another namespace) wins.
  for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
    std::string_view local = LocalName(at[0]);
    if (local == "width") decoder->svg.Width = at[1];
    if (local == "height") decoder->svg.Height = at[1];
    if (local == "viewBox") decoder->svg.ViewBox = at[1];
  }
  // The offset just past the root's start tag. For "<svg><g/></svg>" the tag is at 0 and 5 bytes
  // long, so the content starts at 5; OnEnd finds the end tag at 9 and keeps bytes 5 to 8, "<g/>".
  decoder->content_start = static_cast<size_t>(XML_GetCurrentByteIndex(decoder->parser)) +
                           static_cast<size_t>(XML_GetCurrentByteCount(decoder->parser));
}

void OnEnd(void* data, const XML_Char*) {
  auto* decoder = static_cast<Decoder*>(data);
  if (--decoder->depth != 0) return;
  // An empty-element root (<svg/>) ends with no bytes of its own.
  if (XML_GetCurrentByteCount(decoder->parser) == 0) return;
  size_t end = static_cast<size_t>(XML_GetCurrentByteIndex(decoder->parser));
  if (end < decoder->content_start || end > decoder->text.size()) return;
  decoder->svg.Content =
      std::string(decoder->text.substr(decoder->content_start, end - decoder->content_start));
}

// Expat reports an element's namespace declarations before its start, so the root's arrive while
// depth is still 0. The default namespace has a null prefix and is not kept; nested elements
// inherit the one MergeSvgs declares on the outer svg.
void OnNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
  auto* decoder = static_cast<Decoder*>(data);
  if (decoder->depth != 0 || prefix == nullptr) return;  // the root's own, prefixed ones
  decoder->svg.Namespaces.emplace_back(prefix, uri == nullptr ? "" : uri);
}

// Expat refuses these; stacking reads SVG that our renderer wrote, and an
// entity would make the verbatim inner markup depend on a declaration that
// the output no longer carries.
void OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                  const XML_Char*, const XML_Char*, const XML_Char*) {
  // Stopping makes XML_Parse fail with XML_ERROR_ABORTED, which ParseSvgRoot turns into its own
  // message.
  XML_StopParser(static_cast<Decoder*>(data)->parser, XML_FALSE);
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

struct Panel {
  Svg svg;
  double w = 0, h = 0;
  ViewBox view_box;
};

base::Result<Panel> ParsePanel(std::string_view text) {
  Panel panel;
  panel.svg = TRY(ParseSvgRoot(text));
  GetDimensions(panel.svg, panel.w, panel.h);
  std::optional<ViewBox> view_box = ScanViewBox(panel.svg.ViewBox);
  // Without a readable view box, one user unit is one pixel, starting at the origin.
  panel.view_box = view_box ? *view_box : ViewBox{0, 0, panel.w, panel.h};
  return panel;
}

}  // namespace stack_detail

// A unit other than px also reads as 0: "120px" gives 120, "50%" gives 0, which sends
// GetDimensions to the view box.
double ParseDimension(std::string_view text) {
  using namespace stack_detail;
  text = base::TrimSpace(text);
  if (text.size() > 1 && text.ends_with("px")) text.remove_suffix(2);
  return ReadFloat(text).value_or(0);
}

void GetDimensions(const Svg& svg, double& width, double& height) {
  using namespace stack_detail;
  width = ParseDimension(svg.Width);
  height = ParseDimension(svg.Height);
  if (width != 0 && height != 0) return;
  // Both values are replaced even if only one was 0: width "300" with no height and view box "0 0
  // 600 400" gives 600 by 400. With fewer than four fields the attribute values stay.
  std::vector<std::string_view> fields = Fields(svg.ViewBox);
  if (fields.size() < 4) return;
  width = ReadFloat(fields[2]).value_or(0);
  height = ReadFloat(fields[3]).value_or(0);
}

base::Result<Svg> ParseSvgRoot(std::string_view text) {
  using namespace stack_detail;
  if (text.size() > kMaxStackSvgBytes) {
    return base::Errorf("failed to parse svg: %d bytes, more than the limit of %d", text.size(),
                        kMaxStackSvgBytes);
  }
  // The explicit encoding overrides one declared in the document, so the text is always read as
  // UTF-8.
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (parser == nullptr) return base::Errorf("failed to parse svg: no XML parser");
  Decoder decoder;
  decoder.parser = parser.get();
  decoder.text = text;
  XML_SetUserData(parser.get(), &decoder);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetEntityDeclHandler(parser.get(), OnEntityDecl);
  XML_SetStartNamespaceDeclHandler(parser.get(), OnNamespace);
  // The size limit above also keeps this cast to int in range. The whole text goes in as one final
  // piece, so a truncated document is an error.
  XML_Status status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
  // Must come before the status test: a wrong root stops the parser too, and would otherwise be
  // reported as an entity declaration.
  if (decoder.not_svg) {
    return base::Errorf(
        "failed to parse svg: %w",
        base::Errorf("expected element type <svg> but have <%s>", decoder.svg.XMLName));
  }
  if (status != XML_STATUS_OK) {
    XML_Error code = XML_GetErrorCode(parser.get());
    std::string reason =
        code == XML_ERROR_ABORTED ? "entity declarations are not read" : XML_ErrorString(code);
    return base::Errorf(
        "failed to parse svg: %w",
        base::Errorf("XML syntax error on line %d: %s",
                     static_cast<int64_t>(XML_GetCurrentLineNumber(parser.get())), reason));
  }
  return std::move(decoder.svg);
}

base::Result<std::string> MergeSvgs(const base::Context& ctx,
                                    const std::vector<std::string>& svgs) {
  using namespace stack_detail;
  if (svgs.size() > kMaxStackPanels) {
    return base::Errorf("failed to parse svg: %d panels, more than the limit of %d", svgs.size(),
                        kMaxStackPanels);
  }
  // Parse every non-empty input, each into its own slot.
  std::vector<size_t> inputs;
  // Jobs are numbered over the non-empty inputs but write to the original index: with inputs 0 and
  // 2 filled and 1 empty, job 1 fills slot 2.
  for (size_t i = 0; i < svgs.size(); ++i) {
    if (!svgs[i].empty()) inputs.push_back(i);
  }
  std::mutex mu;
  std::vector<std::optional<Panel>> slots(svgs.size());  // guarded by mu
  TRY(internal::RunLimited(ctx, kStackWorkers, inputs.size(),
                           [&](const base::Context&, size_t job) -> base::Result<void> {
                             // Parsing runs outside the lock, which covers just the move into the
                             // slot.
                             Panel panel = TRY(ParsePanel(svgs[inputs[job]]));
                             std::lock_guard lock(mu);
                             slots[inputs[job]] = std::move(panel);
                             return base::Ok();
                           }));
  std::vector<const Panel*> panels;
  // Walking the slots restores input order whichever job finished first. The pointers aim into
  // `slots`, which must not be resized or changed from here on.
  for (const std::optional<Panel>& slot : slots) {
    if (slot) panels.push_back(&*slot);
  }

  // The outer size: the widest panel; the heights less what each join crops.
  double width = 0, height = 0;
  for (const Panel* panel : panels) {
    width = std::max(width, panel->w);
    height += panel->h;
  }
  if (panels.size() > 1) height -= kJoinLoss * static_cast<double>(panels.size() - 1);

  std::string out;
  out += base::Sprintf(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %s %s\" width=\"%s\" "
      "height=\"%s\">\n",
      base::FormatFloat(width), base::FormatFloat(height), base::FormatFloat(width),
      base::FormatFloat(height));
  double y = 0;
  for (size_t j = 0; j < panels.size(); ++j) {
    const Panel& panel = *panels[j];
    double top = j == 0 ? 0 : kTopCrop;
    double bottom = j == 0 ? kFirstBottomCrop : (j + 1 == panels.size() ? 0 : kMiddleBottomCrop);
    // A middle panel 500 high loses 100 at each end and shows 300. One only 150 high would come to
    // -50; the clamp makes it 0, since a negative height is invalid in SVG and would move the next
    // panel up.
    double shown = std::max(0.0, panel.h - top - bottom);
    double view_height = std::max(0.0, panel.view_box.height - top - bottom);
    out += base::Sprintf("  <svg y=\"%s\" width=\"%s\" height=\"%s\" viewBox=\"%s %s %s %s\"",
                         base::FormatFloat(y), base::FormatFloat(panel.w), base::FormatFloat(shown),
                         base::FormatFloat(panel.view_box.min_x),
                         base::FormatFloat(panel.view_box.min_y + top),
                         base::FormatFloat(panel.view_box.width), base::FormatFloat(view_height));
    // Expat hands over the URI with its references already resolved, so it has to be escaped again
    // to stand inside the quotes.
    for (const auto& [prefix, uri] : panel.svg.Namespaces) {
      out += base::Sprintf(" xmlns:%s=\"", prefix);
      base::AppendEscapedHtml(out, uri);
      out += '"';
    }
    out += ">\n";
    out += panel.svg.Content;
    out += "\n  </svg>\n";
    // Advances by the cropped height, so the next panel starts right where this one's visible part
    // ends.
    y += shown;
  }
  out += "</svg>";
  return out;
}

}  // namespace morvex::tools::visualizer
