// Label placement against a shape's box, centred text runs of plain labels,
// and the strike bars of a label being struck through.
#include <utility>

#include "base/text/split.h"
#include "vela/lib/label/position.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {

// Outside and border positions are measured against the outer box, widened for the extra depth of
// the shape; the others use the inner box.
geo::Box ShapeLabelBox(int8_t position, const v2irizoz::Shape& shape) {
  shape::Shape outline = v2irizoz::Geometry(shape);
  if (label::IsOutside(position) ||
      (position >= label::kBorderTopLeft && position <= label::kBorderBottomRight)) {
    geo::Box box = *outline.GetBox()->Copy();
    double grow_up = 0, grow_right = 0;
    // three_dee wins when both flags are set, so the two growths are not added together.
    if (shape.three_dee) {
      grow_up = shape.type == "hexagon" ? 7 : 15;
      grow_right = 15;
    } else if (shape.multiple) {
      grow_up = 10;
      grow_right = 10;
    }
    // The top edge moves up and the height grows by the same amount, so the bottom edge stays put:
    // y = 100 and height 60 with grow_up = 15 become y = 85 and height 75, still ending at 160.
    // The width grows to the right with the left edge fixed.
    box.top_left = geo::NewPoint(box.top_left->x, box.top_left->y - grow_up);
    box.height += grow_up;
    box.width += grow_right;
    return box;
  }
  geo::Box inner = *outline.GetInnerBox();
  // Copying the box copies just the reference to its corner, so the corner gets its own copy
  // before it is handed out.
  inner.top_left = inner.top_left->Copy();
  return inner;
}

LabelPlacement ShapeLabelPlacement(const v2irizoz::Shape& shape) {
  label::Position position = label::FromString(shape.label_position);
  LabelPlacement placement;
  placement.box = ShapeLabelBox(position, shape);
  // When no position resolves, top_left keeps its initial value while box is still filled in.
  if (geo::PointRef p = v2irizoz::LabelTopLeft(shape, position, placement.box)) {
    placement.top_left = *p;
  }
  return placement;
}

// Shares the height equally among the lines and makes one node per line, named id:0, id:1 and so
// on. With top_left.y = 100, height 40, font size 16 and two lines, the line tops are 100 and 120
// and the baselines 116 and 136.
std::vector<NodePtr> CenteredTextRuns(std::string_view id, std::string_view text,
                                      geo::Point top_left, int64_t width, int64_t height,
                                      int64_t font_size, bool underline,
                                      const velaodara::Font& font, const Paint& fill,
                                      std::optional<double> underline_progress) {
  // An empty text is one empty line; a trailing line feed adds one more.
  std::vector<std::string_view> lines = base::Split(text, '\n');
  const double line_height = static_cast<double>(height) / static_cast<double>(lines.size());
  const double w = static_cast<double>(width);
  std::vector<NodePtr> nodes;
  nodes.reserve(lines.size());
  for (size_t j = 0; j < lines.size(); ++j) {
    double top = top_left.y + static_cast<double>(j) * line_height;
    velaodara::TextRun run;
    run.text = std::string(lines[j]);
    // x is the middle of the label, to match the middle anchor, and y lies one font size below the
    // top of the line.
    run.origin = {top_left.x + w / 2, top_left.y + static_cast<double>(font_size) +
                                          static_cast<double>(j) * line_height};
    run.anchor = velaodara::TextAnchor::kAnchorMiddle;
    run.font = font;
    run.fill = fill;
    run.underline = underline;
    run.underline_progress = underline_progress;
    // The ink is the line's full strip of the label box, not a measure of its glyphs.
    run.ink = velaodara::NewBounds(top_left.x, top, top_left.x + w, top + line_height);
    nodes.push_back(
        PrimitiveNode(base::Sprintf("%s:%d", id, static_cast<int64_t>(j)), std::move(run)));
  }
  return nodes;
}

// Takes the nodes by value and returns them with the bars added after the text, or unchanged when
// there is no strike. Callers need to move the list in and use the result.
std::vector<NodePtr> AppendPlainStrikes(std::vector<NodePtr> nodes, geo::Point top_left,
                                        const Paint& fill, const v2irizoz::Text& text) {
  if (!text.markdown_strike) return nodes;
  // The y passed here is the baseline that CenteredTextRuns gives its first line, so a change to
  // one needs the same change in the other.
  text.markdown_strike->PlainRules(top_left.x, top_left.y + static_cast<double>(text.font_size),
                                   static_cast<double>(text.label_width),
                                   static_cast<double>(text.font_size),
                                   [&](double x, double y, double width, double height) {
                                     velaodara::Rect rect;
                                     rect.box = {x, y, width, height};
                                     rect.fill = fill;
                                     nodes.push_back(PrimitiveNode("", std::move(rect)));
                                   });
  return nodes;
}

}  // namespace vela::velaodarabuild
