// Basic shapes into geometry records with every number resolved to user
// units, charging the path commands they create.
#include <algorithm>
#include <string>

#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {
namespace {

// "auto" radii are recognised only in values this short once trimmed.
constexpr size_t kMaxAutoRadiusBytes = 16;

using vo::PathCommand;
using vo::PathCommandKind;

}  // namespace

// The fallback applies only when the attribute is absent; a present value must parse or the import
// fails. A negative value passes unless non_negative is set, so -3 is valid for x but not for
// width.
base::Result<double> SvgImporter::LengthAttribute(const SvgElement* element, std::string_view name,
                                                  bool non_negative, double fallback) {
  const std::string_view* value = element->Attr(name);
  if (value == nullptr) return fallback;
  base::Result<double> length = ParseSvgLength(*value, true);
  if (!length.ok()) {
    return Errorf("element <%s> has invalid %s: %v", element->name, name, length.error());
  }
  if (non_negative && *length < 0) {
    return Errorf("element <%s> has invalid %s: %v", element->name, name, "must not be negative");
  }
  return *length;
}

// The flag tells whether a radius was really given. Missing and "auto" both return false, which
// lets CompileGeometry copy the other axis, whereas an explicit 0 returns true and stays 0.
base::Result<std::pair<bool, double>> SvgImporter::RadiusAttribute(const SvgElement* element,
                                                                   std::string_view name) {
  const std::string_view* value = element->Attr(name);
  if (value == nullptr) return std::pair<bool, double>{false, 0};
  if (value->size() <= kMaxAutoRadiusBytes && EqualFoldAscii(TrimUnicodeSpace(*value), "auto")) {
    return std::pair<bool, double>{false, 0};
  }
  double length = TRY(LengthAttribute(element, name, true, 0));
  return std::pair<bool, double>{true, length};
}

// Charges the whole list or nothing: on failure the counter is unchanged. Comparing with the
// remainder avoids adding to the counter before the limit is known to hold.
base::Result<velaodara::PathCommands> SvgImporter::AddCommands(const SvgElement* element,
                                                               velaodara::PathCommands commands) {
  int64_t remaining = limits_.max_path_commands - parsed_path_commands_;
  if (static_cast<int64_t>(commands.size()) > remaining) {
    return Errorf("element <%s> makes path command count exceed limit %d", element->name,
                  limits_.max_path_commands);
  }
  parsed_path_commands_ += static_cast<int64_t>(commands.size());
  return commands;
}

base::Result<velaodara::PathCommands> SvgImporter::PathCommands(const SvgElement* element,
                                                                std::string_view data) {
  (void)element;
  std::string_view trimmed = TRY(TrimSvgSpace(ctx_, data));
  // Blank data is tested before the budget, so an empty path succeeds even when no commands
  // remain.
  if (trimmed.empty()) return velaodara::PathCommands{};
  int64_t remaining = limits_.max_path_commands - parsed_path_commands_;
  if (remaining <= 0)
    return Errorf("path command count exceeds limit %d", limits_.max_path_commands);
  ParsedPath parsed = TRY(ParsePathWithCount(ctx_, source_, data, limits_.max_bytes, remaining));
  // The charge is the parser's own count, which may be larger than the number of commands
  // returned.
  parsed_path_commands_ += parsed.count;
  return std::move(parsed.commands);
}

// Turns a list of numbers into one move followed by lines, with an optional close. Errors leave
// the counter untouched, because the charge is made only once every pair has been parsed. The
// caller adds the element name to the message.
base::Result<velaodara::PathCommands> SvgImporter::PointCommands(const SvgElement* element,
                                                                 std::string_view points,
                                                                 bool close) {
  (void)element;
  int64_t remaining = limits_.max_path_commands - parsed_path_commands_;
  // Closing costs a command, so one is set aside. With 5 remaining, a closed shape may have 4
  // pairs, hence 8 numbers, and the close makes 5.
  int64_t budget = std::max<int64_t>(close && remaining > 0 ? remaining - 1 : remaining, 0);
  // Each number takes at least one byte, so capping by the text length rejects nothing valid.
  int64_t max_items = std::min<int64_t>(static_cast<int64_t>(points.size()), 2 * budget);
  base::Result<std::vector<std::string_view>> items = SplitSvgNumberList(ctx_, points, max_items);
  if (!items.ok()) {
    // Running into the item cap means too many points, so it is reported as the command limit the
    // caller knows.
    if (items.error().SameAs(ErrNumberListItemLimit)) {
      return base::Errorf("path command count exceeds limit %d", limits_.max_path_commands);
    }
    return items.error();
  }
  // No points gives no commands at all, not even the close.
  if (items->empty()) return velaodara::PathCommands{};
  // An odd count such as "10,20 30" fails as a whole; the complete leading pairs are not kept.
  if (items->size() % 2 != 0) return base::Error::New("expected complete coordinate pairs");
  int64_t pairs = static_cast<int64_t>(items->size() / 2);
  if (pairs + (close ? 1 : 0) > remaining) {
    return base::Errorf("path command count exceeds limit %d", limits_.max_path_commands);
  }
  velaodara::PathCommands commands;
  commands.reserve(static_cast<size_t>(pairs) + (close ? 1 : 0));
  for (int64_t i = 0; i < pairs; ++i) {
    TRY(PollContext());
    base::Result<double> x = ParseSvgNumber((*items)[2 * i]);
    base::Result<double> y = ParseSvgNumber((*items)[2 * i + 1]);
    if (!x.ok() || !y.ok()) return base::Error::New("expected finite unitless coordinates");
    commands.push_back(
        {.kind = i == 0 ? PathCommandKind::kPathMove : PathCommandKind::kPathLine, .p1 = {*x, *y}});
  }
  if (close) commands.push_back({.kind = PathCommandKind::kPathClose});
  parsed_path_commands_ += static_cast<int64_t>(commands.size());
  return commands;
}

// Dispatches on the element name and returns on the first match. Numbers are resolved here, while
// path commands are charged to the parsed budget by the helpers.
base::Result<SvgGeometry> SvgImporter::CompileGeometry(SvgElement* element) {
  const std::string& name = element->name;
  SvgGeometry g;
  if (name == "rect") {
    double x = TRY(LengthAttribute(element, "x", false, 0));
    double y = TRY(LengthAttribute(element, "y", false, 0));
    double width = TRY(LengthAttribute(element, "width", true, 0));
    double height = TRY(LengthAttribute(element, "height", true, 0));
    auto [rx_set, rx] = TRY(RadiusAttribute(element, "rx"));
    auto [ry_set, ry] = TRY(RadiusAttribute(element, "ry"));
    // A radius given on one axis serves both, and this must happen before clamping. For a 100 by
    // 40 rectangle with rx = 30 alone, ry is first 30 and then cut to 20, while rx stays 30
    // because its limit is 50.
    if (rx_set && !ry_set) ry = rx;
    if (ry_set && !rx_set) rx = ry;
    g.kind = SvgGeometryKind::kRect;
    g.box = {x, y, width, height};
    g.radius_x = rx > width / 2 ? width / 2 : rx;
    g.radius_y = ry > height / 2 ? height / 2 : ry;
    return g;
  }
  if (name == "circle") {
    double cx = TRY(LengthAttribute(element, "cx", false, 0));
    double cy = TRY(LengthAttribute(element, "cy", false, 0));
    double r = TRY(LengthAttribute(element, "r", true, 0));
    g.kind = SvgGeometryKind::kEllipse;
    g.center = {cx, cy};
    g.radius_x = g.radius_y = r;
    return g;
  }
  if (name == "ellipse") {
    double cx = TRY(LengthAttribute(element, "cx", false, 0));
    double cy = TRY(LengthAttribute(element, "cy", false, 0));
    auto [rx_set, rx] = TRY(RadiusAttribute(element, "rx"));
    auto [ry_set, ry] = TRY(RadiusAttribute(element, "ry"));
    // The same sharing as for rectangles, but without a clamp, since there is no box to exceed.
    // With neither radius set both are 0.
    if (rx_set && !ry_set) ry = rx;
    if (ry_set && !rx_set) rx = ry;
    g.kind = SvgGeometryKind::kEllipse;
    g.center = {cx, cy};
    g.radius_x = rx;
    g.radius_y = ry;
    return g;
  }
  if (name == "line") {
    double x1 = TRY(LengthAttribute(element, "x1", false, 0));
    double y1 = TRY(LengthAttribute(element, "y1", false, 0));
    double x2 = TRY(LengthAttribute(element, "x2", false, 0));
    double y2 = TRY(LengthAttribute(element, "y2", false, 0));
    g.kind = SvgGeometryKind::kPath;
    g.commands = TRY(AddCommands(element, {{.kind = PathCommandKind::kPathMove, .p1 = {x1, y1}},
                                           {.kind = PathCommandKind::kPathLine, .p1 = {x2, y2}}}));
    // A line encloses no area, so a fill from the style must not apply.
    g.force_no_fill = true;
    return g;
  }
  if (name == "polyline" || name == "polygon") {
    const std::string_view* points = element->Attr("points");
    base::Result<velaodara::PathCommands> commands =
        PointCommands(element, points ? std::string_view(*points) : "", name == "polygon");
    if (!commands.ok()) {
      // Cancellation is reported as itself and not as invalid points.
      TRY(PollContext());
      return Errorf("element <%s> has invalid points: %v", name, commands.error());
    }
    g.kind = SvgGeometryKind::kPath;
    g.commands = std::move(*commands);
    return g;
  }
  if (name == "path") {
    const std::string_view* d = element->Attr("d");
    g.commands = TRY(PathCommands(element, d ? std::string_view(*d) : ""));
    // A path made only of moves, such as "M 0 0", has nothing to draw and becomes kNone with its
    // commands removed, though they stay charged. Empty data is different: it remains a kPath
    // without commands.
    bool draws = g.commands.empty() ||
                 std::any_of(g.commands.begin(), g.commands.end(), [](const PathCommand& c) {
                   return c.kind != PathCommandKind::kPathMove;
                 });
    g.kind = draws ? SvgGeometryKind::kPath : SvgGeometryKind::kNone;
    if (!draws) g.commands.clear();
    return g;
  }
  if (name == "image") return CompileEmbeddedImage(element);
  if (name == "text" || name == "tspan") {
    // Text on this route becomes ordinary path commands. Other text is only validated here and
    // marked kText, with no coordinates stored in the record.
    if (OnFrozenMathJaxRoute(element)) {
      g.kind = SvgGeometryKind::kPath;
      g.commands = TRY(FrozenMathJaxTextCommands(element));
      return g;
    }
    TRY(ValidatePositionedText(element));
    g.kind = SvgGeometryKind::kText;
    return g;
  }
  // Names not matched above are not errors; they get a default record.
  return g;
}

}  // namespace vela::velasvgimport
