/*
 * Appends the SVG patterns of the streak texture to a document, limited to the shades the document
 * refers to. Both entry points run Define, which searches the text for each shade's reference,
 * collects the hits and writes one defs block at the end of the buffer. The stylesheet therefore
 * has to be in the buffer before the call; references written afterwards are not noticed.
 */
#include "vela/lib/svg/markup.h"
#include "vela/v2azoraduva/internal/patternassets/patternassets.h"
#include "vela/v2azoraduva/velasketch/sketch_svg.h"

namespace vela::velasketch {
namespace streak_patterns_detail {  // this file's helpers; a unity batch keeps them apart

struct Shade {
  std::string_view name;
  std::string_view ink;
};

// In the order the patterns are written.
constexpr Shade kShades[] = {
    {"bright", "rgba(0, 0, 0, 0.1)"},
    {"normal", "rgba(0, 0, 0, 0.16)"},
    {"dark", "rgba(0, 0, 0, 0.32)"},
    {"darker", "rgba(255, 255, 255, 0.24)"},
};

void Define(std::string& buf, std::string_view diagram_hash, bool shared) {
  struct Selected {
    std::string id;
    std::string_view ink;
  };
  std::vector<Selected> selected;
  for (const Shade& shade : kShades) {
    // The hash keeps the ids of different diagrams apart, and the closing parenthesis in the
    // search keeps a hash such as ab from matching abc.
    std::string id =
        svg::LiteralID("streaks-" + std::string(shade.name) + "-" + std::string(diagram_hash))
            .String();
    // Only the overlay rules of the stylesheet refer to the patterns.
    if (buf.find("url(#" + id + ")") != std::string::npos) selected.push_back({id, shade.ink});
  }
  if (selected.empty()) return;
  const std::string_view tile = patternassets::SketchStreakSource();
  // With a single pattern, a shared path would only add an extra element and reference, so the
  // path goes straight into the pattern.
  const bool share = shared && selected.size() > 1;
  const std::string path_id = svg::LiteralID("streak-path-" + std::string(diagram_hash)).String();
  std::string out = "<defs>";
  if (share) {
    out += svg::EmptyElement(
        "path", {svg::Attr("id", path_id), svg::Attr("d", tile), svg::Attr("fill-rule", "evenodd"),
                 svg::Attr("clip-rule", "evenodd")});
  }
  for (const Selected& shade : selected) {
    // userSpaceOnUse fixes the tile at 100 units, whatever the size of the shape it fills.
    out += svg::OpenElement("pattern",
                            {svg::Attr("id", shade.id), svg::Attr("patternUnits", "userSpaceOnUse"),
                             svg::IntAttr("width", 100), svg::IntAttr("height", 100)});
    if (share) {
      // The shared path has no fill of its own and inherits the one set here, which lets one path
      // serve every shade.
      std::vector<svg::Attribute> attributes = svg::HrefAttributes("#" + path_id);
      attributes.push_back(svg::Attr("fill", shade.ink));
      out += svg::EmptyElement("use", attributes);
    } else {
      out += svg::EmptyElement(
          "path", {svg::Attr("d", tile), svg::Attr("fill", shade.ink),
                   svg::Attr("fill-rule", "evenodd"), svg::Attr("clip-rule", "evenodd")});
    }
    out += "</pattern>";
  }
  out += "</defs>";
  buf += out;
}

}  // namespace streak_patterns_detail

void DefineFillPatterns(std::string& buf, std::string_view diagram_hash) {
  streak_patterns_detail::Define(buf, diagram_hash, false);
}

void DefineSharedFillPatterns(std::string& buf, std::string_view diagram_hash) {
  streak_patterns_detail::Define(buf, diagram_hash, true);
}

}  // namespace vela::velasketch
