// The masks that keep labels readable (holes in connection lines under
// their labels and icons, in shape borders under border labels, circular
// gaps where connections cross) and the label nodes of a connection.
#include <cmath>
#include <utility>

#include "vela/lib/label/position.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2irizoz/connection.h"

namespace vela::velaodarabuild {
namespace masks_detail {

// In a luminance mask white keeps what is under it and black hides it, so each mask here is a
// white base with black holes.
const velaodara::Paint kMaskWhite = velaodara::SolidPaint{{255, 255, 255, 255}};
const velaodara::Paint kMaskBlack = velaodara::SolidPaint{{0, 0, 0, 255}};

// Opacity sets how deep a hole is: black at 0.75 over the white base still lets a quarter of the
// line through.
NodePtr MaskRect(std::string_view id, double x, double y, double width, double height,
                 const velaodara::Paint& paint, double opacity = 1) {
  velaodara::Rect rect;
  rect.box = {x, y, width, height};
  rect.fill = paint;
  NodePtr node = PrimitiveNode(id, std::move(rect));
  node->opacity = opacity;
  return node;
}

// Takes over the root; the mask is handed out as const, since it may be shared by several nodes.
std::shared_ptr<const velaodara::Mask> LuminanceMask(NodePtr root) {
  auto mask = std::make_shared<velaodara::Mask>();
  mask->type = velaodara::MaskType::kMaskLuminance;
  mask->root = std::move(root);
  return mask;
}

// The hole under a shape's border label, or none.
NodePtr BorderLabelHole(const v2irizoz::Shape& shape) {
  // Class and SQL table shapes never get a hole, whatever position their label names.
  if (shape.label.empty() || shape.type == "class" || shape.type == "sql_table") return nullptr;
  label::Position position = label::FromString(shape.label_position);
  if (!label::IsBorder(position)) return nullptr;
  LabelPlacement placement = ShapeLabelPlacement(shape);
  if (!placement.top_left) return nullptr;
  const geo::Point& l = *placement.top_left;
  const geo::Box& b = placement.box;
  // The hole is a strip as thick as the border and centred on it, so it cuts the line and nothing
  // beside it. A top border at y = 100 with width 2 and no offset gives 99 to 101; a label at x =
  // 40, 60 wide, gives 38 to 102, with 2 spare at each end.
  const double s = static_cast<double>(shape.stroke_width) + shape.stroke_width_offset;
  const double h = s / 2;
  const double w = static_cast<double>(shape.label_width);
  const double lh = static_cast<double>(shape.label_height);
  double x = 0, y = 0, width = 0, height = 0;
  // These comparisons rely on the order of the label positions: the top borders first, then left,
  // right and bottom. IsBorder has already ruled out the rest, so the last branch can only be the
  // bottom. Reordering the positions would put holes on the wrong side.
  if (position <= label::kBorderTopRight) {
    x = l.x - 2, y = b.top_left->y - h, width = w + 4, height = s;
  } else if (position <= label::kBorderLeftBottom) {
    x = b.top_left->x - h, y = l.y - 2, width = s, height = lh + 4;
  } else if (position <= label::kBorderRightBottom) {
    x = b.top_left->x + b.width - h, y = l.y - 2, width = s, height = lh + 4;
  } else {
    x = l.x - 2, y = b.top_left->y + b.height - h, width = w + 4, height = s;
  }
  // A border without thickness needs no hole; the negated tests also catch NaN.
  if (!(width > 0) || !(height > 0)) return nullptr;
  return MaskRect(shape.id + ":border-label-mask-hole", x, y, width, height, kMaskBlack);
}

// The hole under a connection's label or icon, or none.
base::Result<NodePtr> ConnectionLabelHole(const v2irizoz::Connection& c) {
  // An invisible connection has no visible label to make room for, and its hole would still cut
  // other lines, as BuildConnectionMask gathers all holes in one mask.
  if (c.opacity == 0) return NodePtr{};
  const bool has_label = !c.label.empty();
  if (!has_label && !c.icon) return NodePtr{};
  const std::string subject = ConnectionLabel(c);
  double x = 0, y = 0, width = 0, height = 0;
  if (has_label) {
    geo::PointRef at = v2irizoz::GetLabelTopLeft(c);
    if (!at) {
      return InvalidField(subject, "labelPosition", c.label_position,
                          "does not resolve on the route");
    }
    // Rounded just as BuildConnectionLabels rounds the text's position; if only one of them did
    // so, hole and label could drift apart by up to half a pixel.
    const double lx = std::round(at->x), ly = std::round(at->y);
    const double w = static_cast<double>(c.label_width);
    x = lx - 2, y = ly, width = w + 4, height = static_cast<double>(c.label_height);
    // An icon beside the label stretches the hole 40 further left and keeps its right edge. For a
    // label at 100, 60 wide, it runs from 98 to 162 without an icon and from 58 to 162 with one.
    if (c.icon) x = lx - 42, width = w + 44;
  } else {
    geo::PointRef at = v2irizoz::GetIconPosition(c);
    if (!at) {
      return InvalidField(subject, "iconPosition", c.icon_position,
                          "does not resolve on the route");
    }
    // Without a label the hole fits the icon alone: 32 high, and 36 wide to leave 2 on each side.
    x = at->x - 2, y = at->y, width = 36, height = 32;
  }
  // The factors multiply. A label off the line dims it to a quarter instead of cutting it, and a
  // label in motion cuts only as much as it shows: off the line at motion opacity 0.5 the hole is
  // 0.375 deep.
  double opacity = 1;
  if (!label::IsOnEdge(label::FromString(c.label_position))) opacity *= 0.75;
  if (c.motion_label) opacity *= c.motion_label->opacity;
  return MaskRect(c.id + ":label-mask-hole", x, y, width, height, kMaskBlack, opacity);
}

}  // namespace masks_detail

using namespace masks_detail;

// Gathers the holes of all shapes and connections into one mask over the view. A null mask means
// there is nothing to hide. One label that does not resolve on its route fails the whole mask, and
// cancellation is checked before each item.
base::Result<std::shared_ptr<const velaodara::Mask>> BuildConnectionMask(
    Builder& builder, const velaodara::Box& view) {
  const v2irizoz::Diagram& diagram = builder.Diagram();
  std::vector<NodePtr> holes;
  if (diagram.shapes) {
    for (const v2irizoz::Shape& shape : *diagram.shapes) {
      if (base::Error err = builder.Cancelled()) return err;
      if (NodePtr hole = BorderLabelHole(shape)) holes.push_back(std::move(hole));
    }
  }
  if (diagram.connections) {
    for (const v2irizoz::Connection& c : *diagram.connections) {
      if (base::Error err = builder.Cancelled()) return err;
      if (NodePtr hole = TRY(ConnectionLabelHole(c))) holes.push_back(std::move(hole));
    }
  }
  if (holes.empty()) return std::shared_ptr<const velaodara::Mask>{};
  NodePtr root = velaodara::NewNode("connection-label-mask", {});
  root->children.reserve(holes.size() + 1);
  // The base has to come first: painted after the holes, it would cover them. It spans the whole
  // view, as anything outside the white area would be masked away.
  root->children.push_back(
      MaskRect("connection-label-mask:base", view.x, view.y, view.width, view.height, kMaskWhite));
  for (NodePtr& hole : holes) root->children.push_back(std::move(hole));
  return LuminanceMask(std::move(root));
}

// Like the label mask, but with a black circle per gap, and without ids on its nodes. No gaps
// means no mask at all, which callers must expect as null.
std::shared_ptr<const velaodara::Mask> CrossingMask(
    const std::vector<v2irizoz::ConnectionGap>& gaps, const velaodara::Box& view) {
  if (gaps.empty()) return nullptr;
  NodePtr root = velaodara::NewNode();
  root->children.reserve(gaps.size() + 1);
  root->children.push_back(MaskRect("", view.x, view.y, view.width, view.height, kMaskWhite));
  for (const v2irizoz::ConnectionGap& gap : gaps) {
    velaodara::Ellipse ellipse;
    ellipse.center = {gap.center.x, gap.center.y};
    ellipse.radius_x = gap.radius;
    ellipse.radius_y = gap.radius;
    ellipse.fill = kMaskBlack;
    root->children.push_back(PrimitiveNode("", std::move(ellipse)));
  }
  return LuminanceMask(std::move(root));
}

// Returns the label's nodes followed by those of the source and destination arrowhead labels.
// Connections without any of these texts give an empty list.
base::Result<std::vector<NodePtr>> BuildConnectionLabels(Builder& builder,
                                                         const v2irizoz::Connection& c) {
  const std::string subject = ConnectionLabel(c);
  std::vector<NodePtr> nodes;
  if (!c.label.empty()) {
    geo::PointRef at = v2irizoz::GetLabelTopLeft(c);
    if (!at) {
      return InvalidField(subject, "labelPosition", c.label_position,
                          "does not resolve on the route");
    }
    const geo::Point point{std::round(at->x), std::round(at->y)};
    std::vector<NodePtr> main;
    // The language picks the builder: latex and markdown have their own, any other name is treated
    // as code, and an empty one means plain text. Only the plain branch draws the fill box itself.
    if (c.language == "latex") {
      main.push_back(TRY(BuildConnectionLatex(builder, c, point)));
    } else if (c.language == "markdown") {
      main.push_back(TRY(BuildConnectionMarkdown(builder, c, point)));
    } else if (!c.language.empty()) {
      main = TRY(builder.BuildCodeTextRuns(subject, c.id + ":code", point.x, point.y, c));
    } else {
      if (!c.fill.empty()) {
        velaodara::Rect rect;
        // The box is padded by 4 at the sides and 3 above and below: a label of 100 by 20 at (50,
        // 40) gets a box at (46, 37) of 108 by 26.
        rect.box = {point.x - 4, point.y - 3, static_cast<double>(c.label_width) + 8,
                    static_cast<double>(c.label_height) + 6};
        rect.radius_x = 10;
        rect.radius_y = 10;
        rect.fill = TRY(builder.PaintOf(c.fill, subject + " label fill"));
        main.push_back(PrimitiveNode(c.id + ":label-fill", std::move(rect)));
      }
      base::Result<velaodara::Font> font = builder.FontOf(c);
      if (!font.ok()) return base::Errorf("scene: %s label: %w", subject, font.error());
      const bool linked = !c.link.empty();
      // A linked label is blue and underlined whatever its own colour, and its underline is drawn
      // whole, so any underline progress is dropped for it.
      std::string color_text = linked ? "blue" : (c.color.empty() ? "N1" : c.color);
      Paint color = TRY(builder.PaintOf(color_text, subject + " label color"));
      std::vector<NodePtr> runs = CenteredTextRuns(
          c.id + ":label", c.label, point, c.label_width, c.label_height, c.font_size,
          c.underline || linked, *font, color, linked ? std::nullopt : c.underline_progress);
      for (NodePtr& run : runs) main.push_back(std::move(run));
      main = AppendPlainStrikes(std::move(main), point, color, c);
    }
    // The label's nodes go into one group so that the motion opacity applies to all of them at
    // once, fill box included. ConnectionLabelHole uses the same value, which keeps the hole in
    // step with the label.
    if (c.motion_label) {
      NodePtr group = velaodara::NewNode();
      group->opacity = c.motion_label->opacity;
      group->children.assign(std::make_move_iterator(main.begin()),
                             std::make_move_iterator(main.end()));
      nodes.push_back(std::move(group));
    } else {
      for (NodePtr& node : main) nodes.push_back(std::move(node));
    }
  }

  // The text is held as a pointer to the connection's optional, so the loop copies no labels; the
  // flag tells GetArrowheadLabelPosition which end is meant.
  struct End {
    const char* name;
    const std::optional<v2irizoz::Text>* text;
    bool destination;
  };
  for (const End& end : {End{"src", &c.src_label, false}, End{"dst", &c.dst_label, true}}) {
    if (!*end.text || (*end.text)->label.empty()) continue;
    const v2irizoz::Text& t = **end.text;
    // Copies just the Text part of the connection, so that the font can be forced to the default
    // family in plain italic without touching the connection itself.
    v2irizoz::Text style = c;
    style.font_family = "default";
    style.italic = true;
    style.bold = false;
    style.underline = false;
    base::Result<velaodara::Font> font = builder.FontOf(style);
    if (!font.ok()) {
      return base::Errorf("scene: %s %s arrowhead label: %w", subject, end.name, font.error());
    }
    Paint color = TRY(builder.PaintOf(t.color.empty() ? "N1" : t.color,
                                      subject + " " + end.name + " arrowhead label color"));
    geo::PointRef at = v2irizoz::GetArrowheadLabelPosition(c, end.destination);
    // Unlike the main label, an arrowhead label whose position does not resolve is no error: it is
    // placed at 0, 0.
    geo::Point point = at ? *at : geo::Point{};
    // The text and its measured size come from the arrowhead label, but the font size is the
    // connection's. These runs are added straight to the result, outside the motion group, so the
    // label's motion opacity does not fade them.
    std::vector<NodePtr> runs = CenteredTextRuns(base::Sprintf("%s:%s-label", c.id, end.name),
                                                 t.label, point, t.label_width, t.label_height,
                                                 c.font_size, false, *font, color, std::nullopt);
    for (NodePtr& run : runs) nodes.push_back(std::move(run));
  }
  return nodes;
}

}  // namespace vela::velaodarabuild
