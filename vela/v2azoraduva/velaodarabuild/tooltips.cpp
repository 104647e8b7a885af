// Positioned tooltips: a shape's tooltip shown for good as a rounded box of
// Markdown beside the shape, with a tail pointing at it.
#include <cmath>
#include <utility>

#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velasvg/drawing.h"

namespace vela::velaodarabuild {

// Builds the tail as a closed triangle, 8 wide at its base and 8 deep. x and y are the box's
// corner; the placement supplies the side and the base's centre as an offset from that corner. The
// caller has to pass the same position and sizes it placed the box with, or the tail leaves the
// box's edge.
base::Result<NodePtr> PositionedTooltipTail(std::string_view position, const Paint& fill,
                                            const StrokePtr& stroke, double x, double y,
                                            double width, double height) {
  v2irizoz::Shape box;  // the placement below depends only on the sizes
  velasvg::TooltipPlace place = velasvg::CalculateTooltipPlace(
      position, static_cast<int64_t>(width), static_cast<int64_t>(height), box);
  const double ax = x + place.tail_x, ay = y + place.tail_y;
  std::array<velaodara::Point, 3> p;
  // The side names the way the tip points. With the base centred at (100, 50), "bottom" gives (96,
  // 50), (104, 50) and the tip (100, 58), since y grows downward.
  if (place.side == "bottom") {
    p = {{{ax - 4, ay}, {ax + 4, ay}, {ax, ay + 8}}};
  } else if (place.side == "top") {
    p = {{{ax - 4, ay}, {ax + 4, ay}, {ax, ay - 8}}};
  } else if (place.side == "left") {
    p = {{{ax, ay - 4}, {ax, ay + 4}, {ax - 8, ay}}};
  } else if (place.side == "right") {
    p = {{{ax, ay - 4}, {ax, ay + 4}, {ax + 8, ay}}};
  } else {
    return base::Errorf("unknown tail side %s", base::Quote(place.side));
  }
  velaodara::Path path;
  path.commands = {velaodara::MoveTo(p[0]), velaodara::LineTo(p[1]), velaodara::LineTo(p[2]),
                   velaodara::ClosePath()};
  path.fill = fill;
  path.stroke = stroke;
  return velaodara::NewNode(std::move(path));
}

// Yields a null node, not an error, when the tooltip or its position is empty, so a caller must
// test the result. Otherwise the Markdown is measured first, the box is sized and placed from
// that, and the group gets the box, the tail and the text in that order.
base::Result<NodePtr> BuildPositionedTooltip(Builder& builder, const v2irizoz::Shape& shape) {
  if (shape.tooltip.empty() || shape.tooltip_position.empty()) return NodePtr{};
  const std::string owner = ShapeLabel(shape) + " positioned tooltip";
  auto [body, mono] = MarkdownFontFamilies(builder, shape.font_family);
  base::Result<textmeasure::Ruler*> ruler = builder.MarkdownRuler();
  if (!ruler.ok()) return base::Errorf("scene: %s Markdown ruler: %w", owner, ruler.error());
  // The size 16 here must match the font size given to the label below, or the box is measured for
  // other text than it holds.
  base::Result<std::shared_ptr<textmeasure::MarkdownLayout>> layout =
      textmeasure::LayoutMarkdown(shape.tooltip, **ruler, body, mono, 16);
  if (!layout.ok()) return base::Errorf("scene: %s Markdown layout: %w", owner, layout.error());
  const int64_t count = static_cast<int64_t>((*layout)->primitives.size());
  if (count > kMaxMarkdownPrimitives) {
    return base::Errorf("scene: %s Markdown primitive count %d exceeds limit %d", owner, count,
                        kMaxMarkdownPrimitives);
  }
  if (base::Error err = builder.Cancelled()) return err;
  // The 20 is a margin of 10 on each side: a layout of 180 by 40 gives a box of 200 by 60, with
  // its text starting 10 in from the corner.
  const int64_t w = (*layout)->width + 20, h = (*layout)->height + 20;
  velasvg::TooltipPlace place = velasvg::CalculateTooltipPlace(shape.tooltip_position, w, h, shape);
  if (!std::isfinite(place.x) || !std::isfinite(place.y) || w <= 0 || h <= 0) {
    return InvalidField(owner, "bounds", "must resolve to finite positive dimensions");
  }
  Paint background = TRY(builder.PaintOf("N7", owner + " background"));
  Paint border_paint = TRY(builder.PaintOf("N5", owner + " border"));
  // One stroke serves both the box and the tail, so the two outlines share paint and width.
  auto border = std::make_shared<velaodara::Stroke>();
  border->paint = border_paint;
  border->width = 1;
  border->cap = velaodara::LineCap::kCapButt;
  border->join = velaodara::LineJoin::kJoinMiter;
  border->miter_limit = 4;

  const std::string id = shape.id + ":positioned-tooltip";
  NodePtr group = velaodara::NewNode(id, {});
  velaodara::Rect rect;
  rect.box = {place.x, place.y, static_cast<double>(w), static_cast<double>(h)};
  rect.radius_x = 4;
  rect.radius_y = 4;
  rect.fill = background;
  rect.stroke = border;
  group->children.push_back(PrimitiveNode(id + ":background", std::move(rect)));
  // The sizes go over as doubles and are cut back to integers inside, which returns the same
  // values for whole numbers of ordinary size.
  base::Result<NodePtr> tail =
      PositionedTooltipTail(shape.tooltip_position, background, border, place.x, place.y,
                            static_cast<double>(w), static_cast<double>(h));
  if (!tail.ok()) return base::Errorf("scene: %s tail: %w", owner, tail.error());
  (*tail)->id = id + ":tail";
  group->children.push_back(std::move(*tail));
  v2irizoz::Text text;
  text.label = shape.tooltip;
  text.font_size = 16;
  text.font_family = shape.font_family;
  // The label takes the measured size without the margin, as the margin is already in the offset
  // of its position.
  text.label_width = (*layout)->width;
  text.label_height = (*layout)->height;
  group->children.push_back(TRY(BuildMarkdownLabel(builder, owner, id + ":markdown", "N1", "", text,
                                                   false, {place.x + 10, place.y + 10})));
  return group;
}

}  // namespace vela::velaodarabuild
