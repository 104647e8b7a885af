// Boards and shapes: the diagram record, its root and legend, and each
// object's shape with styles applied over the theme's rules.
#include "vela/velaexporter/export.h"

#include "vela/lib/geo/number.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velaast/text.h"
#include "vela/velaexporter/export_internal.h"
#include "vela/velagraph/dimensions.h"

namespace vela::velaexporter {

using velagraph::Graph;
using velagraph::Object;
using velagraph::OptionalScalar;
using velagraph::Scalar;
using velagraph::Style;

namespace internal {

bool BoolOf(const OptionalScalar& value) {
  // The has_value test must come first, as an absent value cannot be dereferenced.
  return value.has_value() && velair::ParseConfigBool(value->value).value_or(false);
}

double FloatOf(const Scalar& value) { return velair::ParseConfigFloat(value.value).value_or(0); }

int64_t IntOf(const Scalar& value) { return velair::ParseConfigInt(value.value).value_or(0); }

}  // namespace internal

namespace export_detail {

using internal::BoolOf;
using internal::FloatOf;
using internal::IntOf;

// Every style the source gave, onto the shape.
void ApplyStyles(v2irizoz::Shape& s, const Object& o) {
  // Writes only the fields whose style is present, so it can run repeatedly over the same shape.
  // ToShape relies on this and calls it both before and after the theme. The animated style is not
  // handled here but by ToShape itself.
  const Style& st = o.attributes().style;
  if (st.opacity) s.opacity = FloatOf(*st.opacity);
  if (st.stroke_dash) s.stroke_dash = FloatOf(*st.stroke_dash);
  if (st.fill) {
    s.fill = st.fill->value;
  } else if (o.attributes().shape.value == "text") {
    s.fill = "transparent";
  }
  if (st.fill_pattern) s.fill_pattern = st.fill_pattern->value;
  if (st.stroke) s.stroke = st.stroke->value;
  if (st.stroke_width) {
    s.stroke_width = IntOf(*st.stroke_width);
    s.stroke_width_offset = st.stroke_width->tween_offset;
  }
  if (st.shadow) s.shadow = BoolOf(st.shadow);
  if (st.three_dee) s.three_dee = BoolOf(st.three_dee);
  if (st.multiple) s.multiple = BoolOf(st.multiple);
  if (st.border_radius) s.border_radius = IntOf(*st.border_radius);
  if (st.font_color) s.color = st.font_color->value;
  if (st.italic) s.italic = BoolOf(st.italic);
  if (st.bold) s.bold = BoolOf(st.bold);
  if (st.underline) s.underline = BoolOf(st.underline);
  if (st.font) s.font_family = st.font->value;
  if (st.double_border) s.double_border = BoolOf(st.double_border);
  if (o.attributes().icon_style->border_radius) {
    s.icon_border_radius = IntOf(*o.attributes().icon_style->border_radius);
  }
}

// The theme's defaults and special rules; a rule fills only what the
// source left unstyled.
void ApplyTheme(v2irizoz::Shape& s, const Object& o, const r2ezeziv::Theme* theme) {
  // Needs the dash already on the shape, which is why ToShape applies the styles once beforehand.
  // This line and the next overwrite any source stroke and fill, and the second style pass puts
  // them back.
  s.stroke = o.GetStroke(s.stroke_dash);
  s.fill = o.GetFill();
  const std::string& shape = o.attributes().shape.value;
  // Placed ahead of the null check so that tables and classes get their accent colours even
  // without a theme.
  if (shape == "sql_table" || shape == "class") {
    s.primary_accent_color = "B2";
    s.secondary_accent_color = "AA2";
    s.neutral_accent_color = "N2";
  }
  if (theme == nullptr) return;
  const r2ezeziv::SpecialRules& rules = theme->special_rules;
  const Style& st = o.attributes().style;
  bool container = !o.children_array().empty();
  int level = o.Level();
  if (rules.outer_container_double_border && level == 1 && container) s.double_border = true;
  // The dots rule shuts out the paper rule: with both set, containers get dots and the other
  // shapes get no pattern here.
  if (rules.container_dots) {
    if (container) s.fill_pattern = "dots";
  } else if (rules.all_paper) {
    s.fill_pattern = "paper";
  }
  if (rules.mono) s.font_family = "mono";
  if (!rules.c4) return;
  bool person = shape == "person" || shape == "c4-person";
  // Tests the source's styles rather than the shape's fields, because the shape already holds the
  // default fill and stroke from the top of this function.
  auto fill_stroke = [&](const char* fill, const char* stroke) {
    if (!st.fill) s.fill = fill;
    if (!st.stroke) s.stroke = stroke;
  };
  if (container) {
    fill_stroke("transparent", "AA2");
    if (!st.stroke_dash) s.stroke_dash = 5;
    if (!st.font_color) s.color = "N1";
  }
  // The tests below leave one palette per leaf: an ordinary one at level 1 gets "B6" on "B5", a
  // deeper one "B4" on "B3". A person takes "B2" on "B1" at any level, and even with children,
  // since its line runs after the container branch.
  if (level == 1 && !container && !person) fill_stroke("B6", "B5");
  if (person) fill_stroke("B2", "B1");
  if (level > 1 && !container && !person) fill_stroke("B4", "B3");
}

// The board's background: N7 under the root's styles, titled by the
// root's source label or the board's name.
v2irizoz::Shape RootShape(const Graph& g) {
  v2irizoz::Shape root;
  root.fill = "N7";
  ApplyStyles(root, *g.root);
  // The test is whether the source wrote a label, not whether it has text, so a label written as
  // empty still wins over the board's name.
  root.label =
      g.root->attributes().label.map_key != nullptr ? g.root->attributes().label.value : g.name;
  return root;
}

}  // namespace export_detail

// Order matters here: defaults, text properties, styles, theme, text colour, styles again, and
// only then the parts that depend on the shape's kind. The first style pass feeds the theme, and
// the second lets the source win over it.
v2irizoz::Shape ToShape(const Object& o, const Graph& g) {
  using export_detail::ApplyStyles;
  const r2ezeziv::Theme* theme = g.theme ? &*g.theme : nullptr;
  v2irizoz::Shape s;
  s.opacity = 1;
  s.stroke_width = 2;
  s.stroke_dash = 0;
  s.bold = true;
  s.font_family = "DEFAULT";
  v2irizoz::SetType(s, o.attributes().shape.value);
  s.id = o.AbsID();
  s.classes = o.attributes().classes();
  s.z_index = o.z_index;
  s.level = o.Level();
  if (o.box() != nullptr) {
    // Without a corner the position keeps its initial value while the size is still taken.
    // Fractions are dropped: 10.9 becomes 10.
    if (o.box()->top_left != nullptr) {
      s.pos = {geo::TruncateToInt64(o.box()->top_left->x),
               geo::TruncateToInt64(o.box()->top_left->y)};
    }
    s.width = geo::TruncateToInt64(o.box()->width);
    s.height = geo::TruncateToInt64(o.box()->height);
  }
  s.language = o.attributes().language();
  v2irizoz::MText text = o.Text();
  s.bold = text.is_bold;
  s.italic = text.is_italic;
  s.font_size = text.font_size;
  const std::string& shape = o.attributes().shape.value;
  bool group = o.IsSequenceDiagramGroup();
  // Set ahead of the style passes, so a stroke width given by the source replaces the 0.
  if (shape == "sequence_diagram") s.stroke_width = 0;
  if (group) {
    s.stroke_width = 0;
    s.blend = true;
  }
  ApplyStyles(s, o);
  export_detail::ApplyTheme(s, o, theme);
  // Replaces any text colour set so far, including the one ApplyTheme gave a container, so the c4
  // choice is made again just below. A source font colour returns with the next pass.
  s.color = v2irizoz::MText::GetColor(s.italic);
  if (theme != nullptr && theme->special_rules.c4 && !o.attributes().style.font_color) {
    s.color = o.children_array().empty() ? "N7" : "N1";
  }
  ApplyStyles(s, o);

  std::string lower = velaast::ToLower(shape);
  if (lower == "class" && o.class_members()) {
    // Assigns only the Class part of the shape, so the id, position and styles set above remain.
    // The sql_table branch works the same way. The font size then drops by 4, for example from 20
    // to 16.
    static_cast<v2irizoz::Class&>(s) = *o.class_members();
    s.font_size -= 4;
  } else if (lower == "cloud" && o.content_aspect_ratio()) {
    s.content_aspect_ratio = o.content_aspect_ratio();
  } else if (lower == "sql_table" && o.sql_table()) {
    static_cast<v2irizoz::SQLTable&>(s) = *o.sql_table();
    s.font_size -= 4;
  }
  s.label = text.text;
  s.label_width = text.dimensions.width;
  s.label_height = text.dimensions.height;
  if (o.label_position()) {
    s.label_position = *o.label_position();
    // Copies the fill after the last style pass, so a group's label gets the final colour. A group
    // without a label position gets no label fill.
    if (group) s.label_fill = s.fill;
  }
  if (o.attributes().tooltip) s.tooltip = o.attributes().tooltip->value;
  if (o.attributes().tooltip_position) s.tooltip_position = o.attributes().tooltip_position->value;
  if (o.attributes().style.animated) s.animated = internal::BoolOf(o.attributes().style.animated);
  if (o.attributes().link) {
    s.link = o.attributes().link->value;
    s.pretty_link = ToPrettyLink(g, s.link);
  }
  s.icon = o.attributes().icon.ToOptional();
  if (o.icon_position()) s.icon_position = *o.icon_position();
  return s;
}

base::Result<v2irizoz::Diagram> Export(const base::Context&, const Graph& g,
                                       const velagraph::FontFamilyOpt& font_family,
                                       const velagraph::FontFamilyOpt& mono_font_family) {
  const r2ezeziv::Theme* theme = g.theme ? &*g.theme : nullptr;
  v2irizoz::Diagram d;
  d.name = g.name;
  d.is_folder_only = g.is_folder_only;
  d.font_family = font_family.value_or(std::string(v2udura::kSourceSansPro));
  // The mono rule wins even over a font family passed in by the caller, while the caller's mono
  // family is kept.
  if (theme != nullptr && theme->special_rules.mono)
    d.font_family = std::string(v2udura::kSourceCodePro);
  d.mono_font_family = mono_font_family.value_or(std::string(v2udura::kSourceCodePro));
  // Both lists are created even for an empty board, so they are present but empty. They follow the
  // graph's own order of objects and edges.
  std::vector<v2irizoz::Shape>& shapes = d.shapes.emplace();
  shapes.reserve(g.objects.size());
  for (const Object* o : g.objects) shapes.push_back(ToShape(*o, g));
  std::vector<v2irizoz::Connection>& connections = d.connections.emplace();
  connections.reserve(g.edges.size());
  for (const velagraph::Edge* e : g.edges) connections.push_back(ToConnection(*e, theme));
  d.root = export_detail::RootShape(g);
  // Legend entries go through the same conversions and the same theme as the board, but land in
  // their own lists. A graph without a legend leaves the field unset.
  if (g.legend != nullptr) {
    v2irizoz::Legend& legend = d.legend.emplace();
    legend.label = g.legend->label;
    for (const Object* o : g.legend->objects) legend.shapes.push_back(ToShape(*o, g));
    for (const velagraph::Edge* e : g.legend->edges) {
      legend.connections.push_back(ToConnection(*e, theme));
    }
  }
  return d;
}

}  // namespace vela::velaexporter
