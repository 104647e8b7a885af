// Connections: an edge's arrowheads, styles, label, icon and route as the
// renderer draws them.
#include "vela/lib/geo/number.h"
#include "vela/velaexporter/export.h"
#include "vela/velaexporter/export_internal.h"
#include "vela/velagraph/dimensions.h"

namespace vela::velaexporter {

namespace connection_detail {

// The arrowhead kind and label of one end.
void ExportEnd(bool arrow, const velagraph::Attributes* arrowhead, v2irizoz::Arrowhead& kind,
               std::optional<v2irizoz::Text>& label) {
  // Without an arrow the caller's "none" stays in kind. An arrow with no attributes of its own
  // becomes a "triangle".
  if (arrow) kind = arrowhead != nullptr ? arrowhead->ToArrowhead() : "triangle";
  // Tested apart from the arrow flag, so an end drawn without an arrow still exports its label.
  // With no text, label stays unset rather than holding an empty record.
  if (arrowhead == nullptr || arrowhead->label.value.empty()) return;
  v2irizoz::Text& text = label.emplace();
  text.label = arrowhead->label.value;
  text.label_width = arrowhead->label_dimensions.width;
  text.label_height = arrowhead->label_dimensions.height;
  if (arrowhead->style.font_color) text.color = arrowhead->style.font_color->value;
}

// A route coordinate cut to three decimals toward zero, then to single
// precision.
double RouteCoordinate(double v) { return geo::RoundFloat32(geo::TruncateDecimals(v)); }

}  // namespace connection_detail

// Values are laid down in layers, and a later assignment wins: fixed defaults, then most theme
// rules, then source styles. Moving a theme rule below its style would let the theme override the
// source.
v2irizoz::Connection ToConnection(const velagraph::Edge& e, const r2ezeziv::Theme* theme) {
  using internal::BoolOf;
  using internal::FloatOf;
  using internal::IntOf;
  const velagraph::Attributes& a = e.attributes();
  const velagraph::Style& st = a.style;
  v2irizoz::Connection c;
  c.src_arrow = "none";
  c.dst_arrow = "none";
  c.opacity = 1;
  c.stroke_dash = 0;
  c.stroke_width = 2;
  c.border_radius = 10;
  c.italic = true;
  c.font_family = "DEFAULT";
  c.id = e.AbsID();
  c.classes = a.classes();
  c.z_index = e.z_index;
  v2irizoz::MText text = e.Text();
  connection_detail::ExportEnd(e.src_arrow, e.src_arrowhead(), c.src_arrow, c.src_label);
  connection_detail::ExportEnd(e.dst_arrow, e.dst_arrowhead(), c.dst_arrow, c.dst_label);
  const r2ezeziv::SpecialRules* rules = theme != nullptr ? &theme->special_rules : nullptr;
  if (rules != nullptr && rules->no_corner_radius) c.border_radius = 0;
  if (st.border_radius) c.border_radius = FloatOf(*st.border_radius);
  if (st.opacity) c.opacity = FloatOf(*st.opacity);
  if (st.stroke_dash) c.stroke_dash = FloatOf(*st.stroke_dash);
  // The default stroke depends on the dash, so the dash must be final here: 0 gives "B1", 3 gives
  // "B2". A stroke named by the source replaces either.
  c.stroke = c.stroke_dash == 0 ? "B1" : "B2";
  if (st.stroke) c.stroke = st.stroke->value;
  if (st.stroke_width) {
    c.stroke_width = IntOf(*st.stroke_width);
    c.stroke_width_offset = st.stroke_width->tween_offset;
  }
  if (st.fill) c.fill = st.fill->value;
  c.font_size = text.font_size;
  if (st.font_size) c.font_size = IntOf(*st.font_size);
  if (st.animated) c.animated = BoolOf(st.animated);
  if (a.tooltip) c.tooltip = a.tooltip->value;
  if (a.icon) {
    c.icon = a.icon.ToOptional();
    c.icon_position = a.icon_position ? velagraph::LabelPositionName(a.icon_position->value)
                                      : std::string_view("INSIDE_MIDDLE_CENTER");
  }
  if (a.icon_style->border_radius) c.icon_border_radius = FloatOf(*a.icon_style->border_radius);
  // A flag that is present but unreadable counts as false, so it turns off the italic default of
  // true.
  if (st.italic) c.italic = BoolOf(st.italic);
  // Picked from the settled italic flag, hence after it and before the source's font colour.
  c.color = v2irizoz::MText::GetColor(c.italic);
  if (st.font_color) c.color = st.font_color->value;
  if (st.bold) c.bold = BoolOf(st.bold);
  if (st.underline) c.underline = BoolOf(st.underline);
  if (rules != nullptr && rules->mono) c.font_family = "mono";
  if (st.font) c.font_family = st.font->value;
  if (a.link) c.link = a.link->value;
  c.label = text.text;
  c.label_width = text.dimensions.width;
  c.label_height = text.dimensions.height;
  c.language = a.language();
  if (e.label_position()) c.label_position = *e.label_position();
  if (e.label_percentage) c.label_percentage = geo::RoundFloat32(*e.label_percentage);
  c.route.reserve(e.route().size());
  for (const geo::PointRef& p : e.route()) {
    // New points are built, so the cut values never reach the graph's own route: an x of 10.98765
    // is cut to 10.987 and then rounded to single precision.
    c.route.push_back(geo::NewPoint(connection_detail::RouteCoordinate(p->x),
                                    connection_detail::RouteCoordinate(p->y)));
  }
  c.is_curve = e.is_curve;
  c.src = e.src()->AbsID();
  c.dst = e.dst()->AbsID();
  // These rules run after the styles, so each asks whether the source gave the style, not what c
  // holds. A source dash of "0" therefore stays 0, while an edge with no dash style gets 5.
  if (rules != nullptr && rules->c4) {
    if (!st.stroke_dash) c.stroke_dash = 5;
    if (!st.stroke) c.stroke = "AA4";
    if (!st.font_color) c.color = "N2";
  }
  return c;
}

}  // namespace vela::velaexporter
