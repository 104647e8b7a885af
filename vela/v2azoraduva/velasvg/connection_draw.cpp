// One connection: its group, marker definitions, route path (two halves
// when animated), icon, label and arrowhead labels; and the masks and
// viewports shared with shapes.
#include <cmath>
#include <numbers>

#include "base/format/format.h"
#include "vela/lib/panic/panic.h"
#include "vela/lib/svg/markup.h"
#include "vela/lib/svg/path_tools.h"
#include "vela/v2azoraduva/velasketch/sketch_svg.h"
#include "vela/v2azoraduva/velasvg/connection_gradient.h"

namespace vela::velasvg {
namespace connection_draw_detail {

using r2ezeziv::ThemableElement;
using v2irizoz::Connection;

// Draws a connection into the shared writer and hands back the mask rectangle that goes with its
// label. DrawConnection opens the optional motion viewport, then DrawConnectionInside writes
// marker and gradient definitions, the icon, the route with its arrowheads, and finally the
// labels. DrawState carries what is shared between connections: the writer, the set of ids already
// defined, the last marker used at each end and the mask attribute. The returned text is not
// written here, so the caller has to place it in the mask that the routes refer to by the isolated
// hash.
std::string MaskFill(double opacity) {
  // Black in a mask hides what lies beneath it completely. A partial value such as 0.75 over a
  // white ground lets roughly a quarter of the line show through.
  if (opacity == 1) return "black";
  return base::Sprintf("rgba(0,0,0,%s)", base::FormatFixed(opacity, 2));
}

// The marker attribute of one end, or null: the memo's own for a plain
// marker, else one kept in `own`.
const svg::Attribute* MarkerReference(DrawState& state, const Connection& c, bool is_target,
                                      ConnectionGradient* gradient, const velaodara::Matrix& matrix,
                                      std::optional<svg::Attribute>& own) {
  std::string_view kind = is_target ? c.dst_arrow : c.src_arrow;
  if (kind == "none") return nullptr;
  // In sketch mode a gradient connection has its arrowheads drawn as shapes with their own paint,
  // so no marker is defined for it.
  if (state.sketch && gradient != nullptr) return nullptr;
  // Source and target have separate slots, so looking up the target cannot overwrite the attribute
  // the source pointer refers to.
  DrawState::MarkerMemo& memo = state.markers[is_target ? 1 : 0];
  double stroke_width = v2irizoz::RenderedStrokeWidth(c);
  // The memo holds just the last marker of this end. A gradient connection bypasses it, since its
  // marker depends on the matrix as well, which is not part of the key.
  if (gradient == nullptr && memo.set && memo.kind == kind && memo.stroke_width == stroke_width &&
      memo.stroke == c.stroke) {
    return &memo.attribute;
  }
  std::string id = ArrowheadMarkerID(state.isolated_hash, is_target, c);
  if (gradient != nullptr) {
    // The gradient is seen through a matrix that depends on where the route ends, so two
    // connections with the same stroke can need different markers. Hashing the matrix into the id
    // keeps them apart.
    id += "-" + Hash(base::Sprintf("{%v %v %v %v %v %v}", matrix.a, matrix.b, matrix.c, matrix.d,
                                   matrix.e, matrix.f));
  }
  // A definition is written the first time its id turns up and is reused by later connections.
  if (!state.defined->contains(id)) {
    std::string marker = ArrowheadMarker(is_target, id, state.inline_theme, gradient, matrix, c);
    if (marker.empty()) {
      // The kind "none" has already returned, so an empty marker means an arrowhead that cannot be
      // drawn, and that is treated as a programming error.
      panic::Raise(base::Sprintf("received empty arrow head marker for: %+v", c));
    }
    state.writer->Write(marker);
    state.defined->insert(id);
  }
  svg::Attribute reference =
      svg::Attr(is_target ? "marker-end" : "marker-start", svg::LocalIRI(svg::LiteralID(id)));
  if (gradient == nullptr) {
    memo = DrawState::MarkerMemo{true, std::string(kind), stroke_width, c.stroke,
                                 std::move(reference)};
    // The pointer leads into the state and holds until a different marker replaces this slot, so
    // the path must be written before the next connection is drawn.
    return &memo.attribute;
  }
  own = std::move(reference);
  return &*own;
}

struct LabelMask {
  std::string text;
  geo::Point top_left;
  // False for an icon without a placed label; the caller then skips drawing the label.
  bool has_top_left = false;
};

// Builds the mask rectangle that thins or hides the route behind the label, or behind the icon
// when no label is placed. With neither, the text stays empty.
LabelMask ConnectionLabelMask(const Connection& c) {
  LabelMask out;
  geo::Point top_left;
  int64_t width = 0, height = 0;
  std::string position;
  std::optional<geo::Point> label_point =
      c.label.empty() ? std::nullopt : v2irizoz::LabelTopLeftPoint(c);
  if (label_point) {
    // The rounded point serves both the mask and the label text, so the two stay aligned.
    top_left = geo::Point{std::round(label_point->x), std::round(label_point->y)};
    out.top_left = top_left;
    out.has_top_left = true;
    width = c.label_width;
    height = c.label_height;
    position = c.label_position;
    if (c.icon) {
      // Stretches the mask to the left to take in the icon while its right edge stays put. A label
      // at x 100 and 60 wide gets a mask from 60 that is 100 wide, still ending at 160. The
      // label's own point was saved above and does not move.
      top_left.x -= 40;
      width += 40;
    }
  } else if (geo::PointRef icon = v2irizoz::GetIconPosition(c)) {
    top_left = *icon;
    width = height = 32;
    position = c.icon_position;
  } else {
    return out;
  }
  // A label on the edge hides the line entirely, while one beside it lets the line show faintly.
  // The opacity of a moving label scales this, so the line comes back as the label fades: at 0.5
  // an on-edge label hides half.
  double opacity = label::IsOnEdge(label::FromString(position)) ? 1 : 0.75;
  if (c.motion_label && !c.label.empty()) opacity *= c.motion_label->opacity;
  // A fully transparent connection leaves no gap in the mask, though its label point is still
  // reported.
  if (c.opacity != 0) out.text = MakeLabelMask(top_left, width, height, opacity);
  return out;
}

// The markers (null for none) and then `mask` follow the path's own
// attributes; the element borrows them.
ThemableElement PathElement(const DrawState& state, const Connection& c, std::string d,
                            std::string_view klass, std::string_view extra_style,
                            std::initializer_list<const svg::Attribute*> markers,
                            const svg::Attribute& mask) {
  ThemableElement path("path", state.inline_theme);
  path.d = std::move(d);
  path.fill = "none";
  path.stroke = c.stroke;
  path.class_name = std::string(klass);
  path.style = v2irizoz::CSSStyle(c);
  path.style += extra_style;
  // There is room for two markers and the mask, so a caller may pass at most two markers.
  std::array<svg::AttributeView, 3> views;
  size_t count = 0;
  for (const svg::Attribute* marker : markers) {
    if (marker != nullptr) views[count++] = svg::View(*marker);
  }
  views[count++] = svg::View(mask);
  path.AddBorrowedAttributes(std::span<const svg::AttributeView>(views.data(), count));
  return path;
}

// The language picks the renderer: "latex", "markdown", any other name as a code block, and an
// empty one as plain text. The top left point is the rounded one that ConnectionLabelMask
// returned.
base::Error DrawLabel(DrawState& state, const Connection& c, const geo::Point& top_left) {
  ObjectWriter& writer = *state.writer;
  if (c.motion_label) {
    writer.Write(svg::OpenElement("g", {svg::FloatAttr("opacity", c.motion_label->opacity)}));
  }
  // Plain labels are left out because they open their own link further down, around the text alone
  // and not the background.
  bool linked_label = !c.link.empty() && !c.language.empty();
  if (linked_label) writer.Write(svg::OpenElement("a", svg::HrefAttributes(c.link)));
  if (c.language == "latex") {
    ThemableElement element = TRY(LatexLabel(c.label, top_left, c.color, state.inline_theme));
    writer.Write(element.RenderWithClasses(nullptr));
  } else if (c.language == "markdown") {
    std::shared_ptr<textmeasure::MarkdownLayout> layout = TRY(LayoutMarkdownLabel(
        *state.markdown, c.label, c.font_family, c.font_size, c.markdown_strike));
    writer.Write(RenderMarkdownLabel(*state.markdown, *layout, c.label_width, c.label_height,
                                     c.color.empty() ? "N1" : c.color, c.fill, !c.link.empty(),
                                     top_left.x, top_left.y, c.underline, c.underline_progress));
  } else if (!c.language.empty()) {
    if (base::Error err = WriteCode(writer, c.language, c.label, c.font_size, top_left, nullptr,
                                    state.inline_theme)) {
      return err;
    }
  } else {
    if (!c.fill.empty()) {
      ThemableElement background("rect", state.inline_theme);
      // The background reaches 4 beyond the label on the left and right and 3 above and below. A
      // 60 by 20 label at (100, 50) gets a 68 by 26 rectangle at (96, 47).
      background.x = top_left.x - 4;
      background.y = top_left.y - 3;
      background.width = static_cast<double>(c.label_width + 8);
      background.height = static_cast<double>(c.label_height + 6);
      background.rx = 10;
      background.fill = c.fill;
      writer.Element(background);
    }
    ThemableElement text("text", state.inline_theme);
    // The x is the middle of the label, and the y is the baseline, one font size below the top.
    text.x = top_left.x + static_cast<double>(c.label_width) / 2;
    text.y = top_left.y + static_cast<double>(c.font_size);
    text.class_name = FontClass(c);
    text.style = CentredLabelStyle(c.font_size);
    bool has_link = !c.link.empty();
    if (has_link) {
      text.class_name += " text-underline text-link";
      writer.Write(svg::OpenElement("a", svg::HrefAttributes(c.link)));
      std::optional<ThemableElement> strike_base;
      // Copied before the label is written, for the same reason as in the branch below.
      if (c.markdown_strike) strike_base = text.Copy();
      writer.Label(text, c.label, static_cast<double>(c.label_height));
      if (strike_base) writer.PlainStrike(*strike_base, state.inline_theme, true, c);
      writer.Write("</a>");
    } else {
      text.fill = c.color.empty() ? "N1" : c.color;
      // Strike rules are drawn from the element as it was before writing.
      std::optional<ThemableElement> strike_base;
      if (c.markdown_strike) strike_base = text.Copy();
      writer.AnimatedUnderline(text, c.label, c.underline_progress,
                               static_cast<double>(c.label_height));
      if (strike_base) writer.PlainStrike(*strike_base, state.inline_theme, false, c);
    }
  }
  if (linked_label) writer.Write("</a>");
  if (c.motion_label) writer.Write("</g>");
  return {};
}

// Renders the text beside one arrowhead. The label of the chosen end is dereferenced without a
// test, so callers check that it is set first.
std::string ArrowheadLabel(std::string_view text, bool is_target, const r2ezeziv::Theme* theme,
                           const Connection& c) {
  const v2irizoz::Text& label = is_target ? *c.dst_label : *c.src_label;
  geo::PointRef point = v2irizoz::GetArrowheadLabelPosition(c, is_target);
  // Without a position the label falls back to the origin.
  geo::Point p = point ? *point : geo::Point{};
  ThemableElement element("text", theme);
  element.x = p.x + static_cast<double>(label.label_width) / 2;
  // The size comes from the connection, so both arrowhead labels share it; only the text, width,
  // height and colour are the label's own.
  element.y = p.y + static_cast<double>(c.font_size);
  element.fill = label.color.empty() ? "N1" : label.color;
  element.class_name = "text-italic";
  element.style = base::Sprintf("text-anchor:middle;font-size:%vpx", c.font_size);
  element.SetInnerSVG(RenderText(text, element.x, static_cast<double>(label.label_height)));
  return element.RenderWithClasses(nullptr);
}

// Writes the whole connection group and returns the label mask's text. The order of the steps is
// the painting order: definitions and icon, then the route, then the labels on top.
base::Result<std::string> DrawConnectionInside(DrawState& state, std::string_view crossing_id,
                                               const Connection& given,
                                               const std::pair<geo::Point, geo::Point>& ends) {
  ObjectWriter& writer = *state.writer;
  std::string extra;
  if (given.opacity != 1) {
    extra = base::Sprintf(" style='opacity:%s'", svg::FormatFloat(given.opacity));
  }
  writer.OpenGroup(ObjectClass(given.id), given.classes, extra);
  auto [src_adjustment, dst_adjustment] = ends;

  // A gradient stroke: the path and each marker get their own view of it,
  // drawn from a copy whose stroke is the reference.
  std::optional<ConnectionGradient> gradient;
  std::optional<Connection> restroked;
  velaodara::Matrix src_matrix, dst_matrix;
  if (color::IsGradient(given.stroke)) {
    gradient.emplace(TRY(ConnectionGradient::New(writer, *state.defined, given)));
    // The input is const, so the stroke is replaced in a copy. Everything after this reads the
    // stroke through c and needs no test for a gradient of its own.
    restroked.emplace(given);
    restroked->stroke = gradient->Paint(velaodara::Identity());
    // The matrices are for markers, which a gradient connection in sketch mode does not use.
    if (!state.sketch) {
      std::tie(src_matrix, dst_matrix) =
          MarkerEndpoints(src_adjustment, dst_adjustment, *restroked);
    }
  }
  const Connection& c = restroked ? *restroked : given;
  ConnectionGradient* gradient_ptr = gradient ? &*gradient : nullptr;
  // These hold the marker attributes of a gradient connection. The path elements borrow them, so
  // they must live until the paths are written.
  std::optional<svg::Attribute> src_own, dst_own;
  const svg::Attribute* src_marker =
      MarkerReference(state, c, false, gradient_ptr, src_matrix, src_own);
  const svg::Attribute* dst_marker =
      MarkerReference(state, c, true, gradient_ptr, dst_matrix, dst_own);

  if (c.icon) {
    if (geo::PointRef icon = v2irizoz::GetIconPosition(c)) {
      std::vector<svg::Attribute> attributes = {
          svg::Attr("href", URLText(*c.icon)), svg::FloatAttr("x", icon->x),
          svg::FloatAttr("y", icon->y), svg::Attr("width", "32"), svg::Attr("height", "32")};
      if (c.icon_border_radius != 0) {
        // The rounded corners are cut with an inset clip, as the image element has no corner
        // radius of its own.
        attributes.push_back(svg::Attr(
            "clip-path",
            base::Sprintf("inset(0 round %spx)", svg::FormatFloat(c.icon_border_radius))));
      }
      writer.Write(svg::EmptyElement("image", attributes));
    }
  }
  LabelMask mask = ConnectionLabelMask(c);
  std::string d = PathData(src_adjustment, dst_adjustment, c);
  // The attribute is the same for the whole state, so it is built on the first connection and
  // kept.
  if (!state.isolated_mask) {
    state.isolated_mask = svg::Attr("mask", svg::LocalIRI(svg::LiteralID(state.isolated_hash)));
  }
  const svg::Attribute& mask_attribute = *state.isolated_mask;
  // An element takes one mask attribute, and the route already uses it for the label mask. The
  // crossing mask therefore goes on a group around the route.
  if (!crossing_id.empty()) writer.OpenMaskGroup(svg::LiteralID(crossing_id));

  if (state.sketch) {
    writer.Write(TRY(velasketch::ConnectionWithAttributes(d, {mask_attribute}, c)));
    // Each arrowhead's paint: its own view of a gradient stroke, so the
    // derived gradients land between the route and the arrowheads.
    auto paint = [&](std::string_view kind, bool target, const geo::Point& adjustment) {
      // Without a gradient, or without an arrowhead at this end, the plain stroke is passed on and
      // no derived gradient is made.
      if (!gradient || kind == "none") return c.stroke;
      velasketch::ArrowheadPlace place = velasketch::ArrowheadPlacement(target, adjustment, c);
      // The placement angle is in degrees and the matrix takes radians, so 90 becomes about 1.571.
      return gradient->Paint(
          WorldToEndpoint(place.x, place.y, place.degrees * std::numbers::pi / 180));
    };
    // Separate statements fix the order, source before target. As arguments of one call they could
    // be evaluated in either order, and the output could vary.
    std::string src_paint = paint(c.src_arrow, false, src_adjustment);
    std::string dst_paint = paint(c.dst_arrow, true, dst_adjustment);
    writer.Write(TRY(
        velasketch::ArrowheadsWithPaint(src_adjustment, dst_adjustment, src_paint, dst_paint, c)));
  } else {
    std::string klass = c.animated ? "connection animated-connection" : "connection";
    // True when both ends have an arrowhead or neither has. Such a connection has no single
    // direction, so its two halves animate in opposite ways; with one arrowhead the path stays
    // whole.
    bool alike = (c.src_arrow == "none") == (c.dst_arrow == "none");
    if (c.animated && alike) {
      // Each half carries the marker of its own end alone. With both markers on both halves,
      // arrowheads would also appear at the cut in the middle.
      svg::PathHalves halves = TRY(svg::SplitPath(d, 0.5));
      ThemableElement first =
          PathElement(state, c, halves.first, klass, "animation-direction: reverse;", {src_marker},
                      mask_attribute);
      writer.Element(first);
      ThemableElement second =
          PathElement(state, c, halves.second, klass, "", {dst_marker}, mask_attribute);
      writer.Element(second);
    } else {
      ThemableElement path =
          PathElement(state, c, std::move(d), klass, "", {src_marker, dst_marker}, mask_attribute);
      writer.Element(path);
    }
  }
  // The crossing group closes before the labels, so gaps where routes cross do not cut into text.
  if (!crossing_id.empty()) writer.CloseGroup();

  // The label needs the point found while building the mask; a label that could not be placed is
  // left out.
  if (!c.label.empty() && mask.has_top_left) {
    if (base::Error err = DrawLabel(state, c, mask.top_left)) return err;
  }
  if (c.src_label && !c.src_label->label.empty()) {
    writer.Write(ArrowheadLabel(c.src_label->label, false, state.inline_theme, c));
  }
  if (c.dst_label && !c.dst_label->label.empty()) {
    writer.Write(ArrowheadLabel(c.dst_label->label, true, state.inline_theme, c));
  }
  writer.Buffer() += "</g>";
  return mask.text;
}

}  // namespace connection_draw_detail

// Works out the end adjustments from the diagram's shapes, then draws. A caller that already has
// the adjustments can use the other overload.
base::Result<std::string> DrawConnection(DrawState& state, std::string_view crossing_id,
                                         const v2irizoz::Connection& connection) {
  return DrawConnection(state, crossing_id, connection,
                        v2irizoz::ArrowheadAdjustments(connection, *state.shapes));
}

base::Result<std::string> DrawConnection(DrawState& state, std::string_view crossing_id,
                                         const v2irizoz::Connection& connection,
                                         const std::pair<geo::Point, geo::Point>& ends) {
  if (connection.motion_clip) OpenMotionViewport(*state.writer, *connection.motion_clip);
  // The result is kept instead of returned at once, so the viewport is closed on failure too.
  base::Result<std::string> mask =
      connection_draw_detail::DrawConnectionInside(state, crossing_id, connection, ends);
  if (connection.motion_clip) state.writer->Buffer() += "</svg>";
  return mask;
}

// Writes a mask for each connection that has gaps: white over the whole frame keeps the route
// visible, and black circles cut it at the crossings.
void WriteCrossingMasks(std::string& buf, std::string_view isolated_hash,
                        const std::vector<std::vector<v2irizoz::ConnectionGap>>& crossings,
                        const FrameBox& box) {
  for (size_t i = 0; i < crossings.size(); ++i) {
    // A connection without gaps gets no mask, but the index still advances, so the number in a
    // mask's id is the connection's place in the list.
    if (crossings[i].empty()) continue;
    buf += svg::OpenElement(
        "mask",
        {svg::Attr("id",
                   svg::LiteralID(CrossingMaskID(isolated_hash, static_cast<int64_t>(i))).String()),
         svg::Attr("maskUnits", "userSpaceOnUse"), svg::IntAttr("x", box.left),
         svg::IntAttr("y", box.top), svg::IntAttr("width", box.width),
         svg::IntAttr("height", box.height)});
    buf +=
        svg::EmptyElement("rect", {svg::IntAttr("x", box.left), svg::IntAttr("y", box.top),
                                   svg::IntAttr("width", box.width),
                                   svg::IntAttr("height", box.height), svg::Attr("fill", "white")});
    // The circles come after the white rectangle because later shapes paint over earlier ones.
    for (const v2irizoz::ConnectionGap& gap : crossings[i]) {
      buf += svg::EmptyElement(
          "circle", {svg::FloatAttr("cx", gap.center.x), svg::FloatAttr("cy", gap.center.y),
                     svg::FloatAttr("r", gap.radius), svg::Attr("fill", "black")});
    }
    buf += "</mask>";
  }
}

// Turns the route's commands into the text of a path's d attribute, with the parts separated by
// single spaces.
std::string PathData(const geo::Point& src_adjustment, const geo::Point& dst_adjustment,
                     const v2irizoz::Connection& connection) {
  std::string out;
  auto point = [&](const geo::Point& p) {
    out += ' ';
    svg::AppendFloat(out, p.x);
    out += ' ';
    svg::AppendFloat(out, p.y);
  };
  v2irizoz::PathCommands(connection, src_adjustment, dst_adjustment,
                         [&](const v2irizoz::ConnectionPathCommand& command) {
                           if (!out.empty()) out += ' ';
                           // The kind's value is itself the path letter, so the enum must keep
                           // matching the SVG commands.
                           out += static_cast<char>(command.kind);
                           // A cubic command writes both control points and then the end, a smooth
                           // one the second control point and the end, and the others the end
                           // alone. SVG expects them in this order.
                           if (command.kind == v2irizoz::ConnectionPathCommand::kCubic) {
                             point(command.control1);
                           }
                           if (command.kind == v2irizoz::ConnectionPathCommand::kCubic ||
                               command.kind == v2irizoz::ConnectionPathCommand::kSmooth) {
                             point(command.control2);
                           }
                           point(command.end);
                           return true;
                         });
  return out;
}

// Opens a nested viewport that clips to the given rectangle. The view box equals the viewport's
// own position and size, so nothing is scaled or shifted and content keeps its diagram
// coordinates. The caller must append the closing svg tag.
void OpenMotionViewport(ObjectWriter& writer, const v2irizoz::MotionClip& clip) {
  writer.Write(svg::OpenElement(
      "svg",
      {svg::IntAttr("x", clip.x), svg::IntAttr("y", clip.y), svg::IntAttr("width", clip.width),
       svg::IntAttr("height", clip.height),
       svg::Attr("viewBox", base::Sprintf("%d %d %d %d", clip.x, clip.y, clip.width, clip.height)),
       svg::Attr("overflow", "hidden")}));
}

// The rectangle reaches 2 beyond the label on the left and right and keeps its height: 60 wide at
// x 100 becomes 64 wide at 98.
std::string MakeLabelMask(const geo::Point& top_left, int64_t width, int64_t height,
                          double opacity) {
  std::string x = svg::FloatText("x", top_left.x - 2), y = svg::FloatText("y", top_left.y);
  std::string width_text, height_text;
  svg::AppendInt(width_text, width + 4);
  svg::AppendInt(height_text, height);
  std::string out;
  svg::AppendTag(
      out, "<", "rect",
      {svg::AttributeView("x", x), svg::AttributeView("y", y),
       svg::AttributeView("width", width_text), svg::AttributeView("height", height_text),
       svg::AttributeView("fill", connection_draw_detail::MaskFill(opacity))},
      "/>");
  return out;
}

// Masks the strip of a shape's border that runs behind a label set on it. For a top label at x 100
// and 60 wide, on a box at y 50 with a stroke of 2, the strip starts at (98, 49) and measures 64
// by 2. The box's top left point must not be null.
std::string MakeBorderLabelMask(label::Position position, const geo::Point& l, int64_t label_width,
                                int64_t label_height, const geo::Box& box,
                                const std::optional<geo::Point>& offset, double stroke_width,
                                double opacity) {
  // With an offset the strip is three strokes thick instead of one. It stays centred on the border
  // line, since half its thickness is taken off below.
  double s = offset ? stroke_width * 3 : stroke_width;
  double h = s / 2;
  double bx = box.top_left->x, by = box.top_left->y;
  double x = 0, y = 0, width = 0, height = 0;
  // The range tests rely on the order of the position values, with the three positions of a side
  // lying between its first and last. Reordering that enum would send labels to the wrong side.
  if (position >= label::kBorderTopLeft && position <= label::kBorderTopRight) {
    x = l.x - 2, y = by - h, width = static_cast<double>(label_width) + 4, height = s;
  } else if (position >= label::kBorderLeftTop && position <= label::kBorderLeftBottom) {
    x = bx - h, y = l.y - 2, width = s, height = static_cast<double>(label_height) + 4;
  } else if (position >= label::kBorderRightTop && position <= label::kBorderRightBottom) {
    x = bx + box.width - h, y = l.y - 2, width = s, height = static_cast<double>(label_height) + 4;
  } else if (position >= label::kBorderBottomLeft && position <= label::kBorderBottomRight) {
    x = l.x - 2, y = by + box.height - h, width = static_cast<double>(label_width) + 4, height = s;
  } else {
    // A position that is not on the border needs no strip.
    return std::string();
  }
  if (offset) {
    // The offset is subtracted, so a positive one moves the strip left and up.
    x -= offset->x;
    y -= offset->y;
  }
  return svg::CompactEmptyElement(
      "rect", {svg::FloatAttr("x", x), svg::FloatAttr("y", y), svg::FloatAttr("width", width),
               svg::FloatAttr("height", height),
               svg::Attr("fill", connection_draw_detail::MaskFill(opacity))});
}

}  // namespace vela::velasvg
