// The render entry: the checks made before drawing, then the document
// pipeline front to back (definitions, objects in drawing order, appendix,
// masks, theme sheet, fonts, pattern overlays, frame).
#include "vela/v2azoraduva/velasvg/render.h"

#include <algorithm>
#include <cmath>

#include "base/format/format.h"
#include "base/sync/shared_cell.h"
#include "base/text/quote.h"
#include "vela/lib/svg/markup.h"
#include "vela/lib/svg/path_tools.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/version/version.h"
#include "vela/r2ezeziv/themable_element.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/v2azoraduva/internal/patternassets/patternassets.h"
#include "vela/v2azoraduva/velasketch/sketch_svg.h"
#include "vela/v2azoraduva/velasvg/drawing.h"
#include "vela/v2azoraduva/velasvg/legend.h"
#include "vela/v2irizoz/crossing.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/v2irizoz/validate.h"

namespace vela::velasvg {
namespace render_detail {

// Turns one board into one SVG string. RenderContext checks the request and hands it to
// RenderValidated, which appends definitions, objects, appendix, legend and masks to a body, then
// builds fonts, styles and frame from the finished body and inserts them in front. That order
// matters: what the upper part contains depends on what the body turned out to use, and the
// frame's size on the legend and border. The stylesheet cell here is the state that renders share;
// each render loads it once and holds its own reference, so a later replacement cannot change a
// text in use.
base::SharedCell<const std::string>& StylesheetCell() {
  static base::SharedCell<const std::string> cell(
      std::make_shared<const std::string>(DefaultStylesheet()));
  return cell;
}

// Returns the first offending link, shapes before connections. Absent lists are skipped, since
// this runs before ValidateRenderTarget.
base::Error ValidateRenderLinks(const v2irizoz::Diagram& diagram) {
  if (diagram.shapes) {
    for (const v2irizoz::Shape& shape : *diagram.shapes) {
      if (textmeasure::IsDangerousLink(shape.link)) {
        return base::Errorf("shape %s uses an unsafe link URL scheme", base::Quote(shape.id));
      }
    }
  }
  if (diagram.connections) {
    for (const v2irizoz::Connection& c : *diagram.connections) {
      if (textmeasure::IsDangerousLink(c.link)) {
        return base::Errorf("connection %s uses an unsafe link URL scheme", base::Quote(c.id));
      }
    }
  }
  return {};
}

// One entry of the drawing order: a shape, or a connection by its index.
struct DiagramObject {
  // Exactly one of the two pointers is set; ZIndex and the sort rely on it. They point into the
  // diagram, which must outlive the list.
  const v2irizoz::Shape* shape = nullptr;
  const v2irizoz::Connection* connection = nullptr;
  // Position in the diagram's connection list, which finds the connection's crossings and end
  // adjustments after sorting; 0 and unused for shapes.
  int64_t index = 0;

  int64_t ZIndex() const { return shape != nullptr ? shape->z_index : connection->z_index; }
};

// Ascending z-index; within one, shapes by level, then connections.
bool SortObjectsLess(const DiagramObject& i, const DiagramObject& j) {
  // For example, at one z-index a level 2 shape, a connection and a level 1 shape come out as
  // level 1, level 2, connection. Two connections compare as equal, so the stable sort keeps their
  // given order.
  if (i.ZIndex() != j.ZIndex()) return i.ZIndex() < j.ZIndex();
  if (i.connection != nullptr) return false;
  if (j.shape != nullptr) return i.shape->level < j.shape->level;
  return true;
}

// Compares without regard to ASCII case and without a copy. The second text must already be
// lowercase: "Paper" matches "paper", but nothing containing a capital matches "Paper".
bool IsLower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Writes the fill-pattern overlay rules and definitions the body uses.
void WriteFillPatternOverlays(std::string& upper, std::string_view body,
                              const v2irizoz::Shape& root, std::string_view diagram_hash) {
  bool opened = false;
  std::string definitions;
  // Every name searched for below ends in "-overlay", so one failed search here saves five passes
  // over a large body.
  bool any_overlay = Contains(body, "-overlay");
  for (std::string_view name : {"none", "dots", "lines", "grain", "paper"}) {
    std::string overlay = base::Sprintf("%s-overlay", name);
    // The root's pattern is tested on its own because the background is rendered apart from the
    // body and would not be found there.
    bool used = (any_overlay && Contains(body, overlay)) || IsLower(root.fill_pattern, name);
    if (!used) continue;
    if (!opened) {
      // The style element opens at the first pattern in use, so a board without patterns gets no
      // empty element.
      upper += "<style type=\"text/css\"><![CDATA[";
      opened = true;
    }
    if (name == "dots") definitions += DotsPattern(diagram_hash);
    if (name == "lines") definitions += LinesPattern(diagram_hash);
    if (name == "grain") {
      definitions += BuiltInPattern(patternassets::GrainPatternSVG(), diagram_hash);
    }
    if (name == "paper") definitions += BuiltInPattern(patternassets::PaperTexture(), diagram_hash);
    // Rule and definition are tied together by the diagram hash, which keeps the ids of different
    // boards in one page apart.
    upper += base::Sprintf("\n.%s-overlay {\n\tfill: url(#%s-%s);\n\tmix-blend-mode: multiply;\n}",
                           name, name, diagram_hash);
  }
  if (opened) upper += "]]></style>";
  // Definitions are collected separately because they cannot go inside the style element that is
  // still open during the loop.
  if (!definitions.empty()) upper += "<defs>" + definitions + "</defs>";
}

bool UsesLinksOrTooltips(const v2irizoz::Diagram& diagram) {
  if (!diagram.shapes) return false;
  for (const v2irizoz::Shape& shape : *diagram.shapes) {
    if (!shape.tooltip.empty() || !shape.link.empty() || !shape.pretty_link.empty()) return true;
  }
  return false;
}

// The box is the final frame, borders included; the outer border's markup stays empty unless the
// root asks for one.
struct Background {
  FrameBox box;
  std::string double_border;
  std::string background;
};

// The background rectangle, and its double border, around the mask box.
base::Result<Background> DrawBackground(const v2irizoz::Shape& root, FrameBox box, int64_t pad,
                                        const r2ezeziv::Theme* inline_theme) {
  // A stroke straddles the edge of its rectangle, so half its width, rounded up, is the room
  // needed on either side. A width of 3 gives 1.5, hence 2.
  double stroke_width = v2irizoz::RenderedStrokeWidth(root);
  double half_ceil = std::ceil(0.5 * stroke_width);
  // Must precede the cast: converting a non-finite double, or one beyond the integer's range, is
  // undefined behavior.
  if (!std::isfinite(half_ceil) || std::fabs(half_ceil) > 1e15) return InvalidPaddingError(pad);
  auto half = static_cast<int64_t>(half_ceil);
  auto grow = [&](int64_t margin) -> base::Result<FrameBox> {
    std::optional<FrameBox> grown = ExpandDimensions(box, margin);
    if (!grown) return InvalidPaddingError(pad);
    return *grown;
  };
  // The first growth moves the rectangle outward so the inner half of its stroke stays off the
  // padded area; the second, after drawing, makes room for the outer half.
  box = TRY(grow(half));
  r2ezeziv::ThemableElement background("rect", inline_theme);
  background.x = static_cast<double>(box.left);
  background.y = static_cast<double>(box.top);
  background.width = static_cast<double>(box.width);
  background.height = static_cast<double>(box.height);
  background.fill = root.fill;
  background.stroke = root.stroke;
  background.fill_pattern = root.fill_pattern;
  background.rx = static_cast<double>(root.border_radius);
  if (root.stroke_dash != 0) {
    auto [dash, gap] = svg::GetStrokeDashAttributes(stroke_width, root.stroke_dash);
    background.stroke_dash_array =
        base::Sprintf("%s, %s", svg::FormatFloat(dash), svg::FormatFloat(gap));
  }
  background.AddAttributes({svg::Attr("stroke-width", svg::FormatFloat(stroke_width))});
  box = TRY(grow(half));
  Background out;
  if (root.double_border) {
    // With a stroke width of 3 the four margins are 2, 2, 7 and 2, so the frame ends 13 units
    // beyond the mask box.
    box = TRY(grow(half + 5));
    // The copy is taken before the fill changes below, so the outer rectangle carries the root's
    // fill and pattern.
    r2ezeziv::ThemableElement outer = background.Copy();
    outer.x = static_cast<double>(box.left);
    outer.y = static_cast<double>(box.top);
    outer.width = static_cast<double>(box.width);
    outer.height = static_cast<double>(box.height);
    // The inner rectangle is painted over the outer one; a solid fill here would hide what the
    // outer one shows inside the border.
    background.fill = "transparent";
    out.double_border = outer.Render();
    box = TRY(grow(half));
  }
  out.background = background.Render();
  out.box = box;
  return out;
}

const v2irizoz::ThemeOverrides* Ptr(const std::optional<v2irizoz::ThemeOverrides>& o) {
  return o ? &*o : nullptr;
}

}  // namespace render_detail

const std::string& DefaultStylesheet() {
  static const std::string kSheet =
      ".shape {\n  shape-rendering: geometricPrecision;\n  stroke-linejoin: round;\n}\n"
      ".connection {\n  stroke-linecap: round;\n  stroke-linejoin: round;\n}\n"
      ".blend {\n  mix-blend-mode: multiply;\n  opacity: 0.5;\n}\n";
  return kSheet;
}

// The caller shares ownership, so the text stays valid even if the sheet is replaced meanwhile.
std::shared_ptr<const std::string> SharedStylesheet() {
  return render_detail::StylesheetCell().load();
}

void SetSharedStylesheet(std::string text) {
  render_detail::StylesheetCell().store(std::make_shared<const std::string>(std::move(text)));
}

// Compares contents, so setting an identical copy of the built-in text still counts as default.
bool UsesDefaultStylesheet() { return *SharedStylesheet() == DefaultStylesheet(); }

MarkdownRenderer NewMarkdownRenderer(const std::optional<v2udura::FontFamily>& family,
                                     const std::optional<v2udura::FontFamily>& mono_family,
                                     const r2ezeziv::Theme* inline_theme) {
  MarkdownRenderer renderer;
  // A family that is present but empty is treated like an absent one and gets the built-in face.
  renderer.family = family && !family->empty() ? *family : std::string(v2udura::kSourceSansPro);
  renderer.mono_family =
      mono_family && !mono_family->empty() ? *mono_family : std::string(v2udura::kSourceCodePro);
  // Kept as a plain pointer: the theme must outlive the renderer. Null means that colors come from
  // the stylesheet.
  renderer.inline_theme = inline_theme;
  return renderer;
}

// Made on first use, so boards that need no measuring never pay for it. The renderer owns the
// ruler and callers only borrow it.
base::Result<textmeasure::Ruler*> MarkdownRenderer::Ruler() {
  if (ruler) return ruler.get();
  // A failure is remembered too, so later calls return the same error without trying again.
  if (ruler_error) return *ruler_error;
  base::Result<std::unique_ptr<textmeasure::Ruler>> made = textmeasure::Ruler::New();
  if (!made.ok()) {
    ruler_error = made.error();
    return made.error();
  }
  ruler = std::move(*made);
  return ruler.get();
}

void DefineGradient(ObjectWriter& writer, DefinitionSet& defined, const color::Gradient& gradient) {
  // Several objects may share a gradient; a second definition would repeat its id in the document.
  if (defined.contains(gradient.id)) return;
  writer.Write("<defs>" + color::GradientToSVG(gradient) + "</defs>");
  defined.insert(gradient.id);
}

namespace render_detail {

base::Result<std::string> RenderValidated(const base::Context& ctx,
                                          const v2irizoz::Diagram& diagram,
                                          const RenderOpts* given) {
  // Checks and options.
  if (base::Error err = ValidateRenderPaints(diagram, given)) return err;
  // Measured from the objects alone; padding, legend and border are added to the box later.
  v2irizoz::IntBounds bounds = v2irizoz::BoundingBox(diagram);
  RenderOpts opts = given != nullptr ? *given : RenderOpts{};
  // The default padding is checked too: a board near the 64-bit limits
  // would otherwise wrap around.
  int64_t pad =
      TRY(ValidatePadding(bounds.x1, bounds.y1, bounds.x2, bounds.y2, opts.pad.value_or(100)));
  bool sketch = opts.sketch.value_or(false);
  int64_t theme_id = opts.theme_id.value_or(0);
  std::optional<int64_t> dark_theme_id = opts.dark_theme_id;
  // Loaded once and used to the end, so the default-sheet decision and the text written out belong
  // to the same sheet.
  std::shared_ptr<const std::string> shared_sheet = SharedStylesheet();
  bool default_sheet = *shared_sheet == DefaultStylesheet();

  // The body and its accounting.
  std::string body;
  SvgUsage usage;
  // Usage is recorded while writing only in the plain case. A fragment embeds no fonts or theme
  // sheet, and a sketch is scanned after it is complete.
  bool tracked = opts.master_id.empty() && !sketch && default_sheet;
  ObjectWriter writer(&body, tracked ? &usage : nullptr, default_sheet);
  // Named empty lists let the references below bind without copying the diagram's lists when those
  // are present.
  const std::vector<v2irizoz::Shape> no_shapes;
  const std::vector<v2irizoz::Connection> no_connections;
  const std::vector<v2irizoz::Shape>& shapes = diagram.shapes ? *diagram.shapes : no_shapes;
  const std::vector<v2irizoz::Connection>& connections =
      diagram.connections ? *diagram.connections : no_connections;
  // A few hundred bytes an object, so that the body seldom moves as it grows.
  body.reserve(std::min<size_t>((shapes.size() + connections.size()) * 512, size_t{64} << 20));
  // The filter is written once for the whole document, and only if some shape casts a shadow.
  if (std::any_of(shapes.begin(), shapes.end(), [](const auto& s) { return s.shadow; })) {
    writer.Write(ShadowFilterDefinition());
  }

  // Gradient definitions, each once.
  DefinitionSet defined;
  auto define = [&](const std::string& paint) {
    if (!color::IsGradient(paint)) return;
    base::Result<color::Gradient> gradient = color::ParseGradient(paint);
    if (gradient.ok()) DefineGradient(writer, defined, *gradient);
  };
  define(diagram.root.fill);
  define(diagram.root.stroke);
  for (const v2irizoz::Shape& shape : shapes) {
    define(shape.fill);
    define(shape.stroke);
    define(shape.color);
  }
  for (const v2irizoz::Connection& c : connections) define(c.fill);
  writer.Finish();

  // The salt goes into the hash, so two copies of one board can be given different ids.
  std::string isolated_hash = TRY(diagram.HashID(opts.salt));
  // A master id replaces the hash in classes and styles, while mask ids keep the board's own hash.
  // Boards drawn under one master id thus do not share a mask id on that account.
  std::string diagram_hash = opts.master_id.empty() ? isolated_hash : opts.master_id;
  v2irizoz::ShapeMap shape_index = v2irizoz::IndexShapes(diagram);
  std::vector<DiagramObject> objects;
  objects.reserve(shapes.size() + connections.size());
  for (const v2irizoz::Shape& shape : shapes) objects.push_back(DiagramObject{&shape, nullptr, 0});
  for (size_t i = 0; i < connections.size(); ++i) {
    objects.push_back(DiagramObject{nullptr, &connections[i], static_cast<int64_t>(i)});
  }

  // Themes: with a dark theme, colours come from the sheet only.
  r2ezeziv::Theme light = z2udaduzudizeza::Find(theme_id);
  // Overrides must be applied before the theme is copied into the list, or the visibility test
  // would judge the unmodified colors.
  light.ApplyOverrides(Ptr(opts.theme_overrides));
  std::vector<r2ezeziv::Theme> themes = {light};
  const r2ezeziv::Theme* inline_theme = &light;
  if (dark_theme_id) {
    r2ezeziv::Theme dark = z2udaduzudizeza::Find(*dark_theme_id);
    dark.ApplyOverrides(Ptr(opts.dark_theme_overrides));
    themes.push_back(dark);
    // A color written inline could follow only one of the two themes.
    inline_theme = nullptr;
  }
  auto visible = r2ezeziv::PaintVisibleIn(themes);
  if (base::Error err = ctx.Err()) return err;
  // End shapes are looked up once for the crossings and the drawing.
  v2irizoz::EndAdjustments ends = v2irizoz::AllArrowheadAdjustments(connections, shape_index);
  std::vector<std::vector<v2irizoz::ConnectionGap>> crossings =
      v2irizoz::ConnectionCrossingsWithEnds(connections, ends, sketch, visible);
  // Stability matters: shapes of one level, and connections of one z-index, have no order of their
  // own and keep the diagram's. SVG paints later elements over earlier ones, so this order is also
  // the stacking.
  std::stable_sort(objects.begin(), objects.end(), SortObjectsLess);

  // Objects in drawing order.
  std::string appendix;
  MarkdownRenderer markdown =
      NewMarkdownRenderer(diagram.font_family, diagram.mono_font_family, inline_theme);
  DrawState state{&writer,      &appendix, diagram_hash, isolated_hash, sketch,
                  inline_theme, &defined,  &shape_index, &markdown};
  std::vector<std::string> label_masks;
  for (const DiagramObject& object : objects) {
    if (base::Error err = ctx.Err()) return err;
    std::string mask;
    if (object.connection != nullptr) {
      std::string crossing_id;
      // Only a connection with gaps gets a mask id; for others the empty id tells DrawConnection
      // that there is none.
      if (!crossings[static_cast<size_t>(object.index)].empty()) {
        crossing_id = CrossingMaskID(isolated_hash, object.index);
      }
      mask = TRY(DrawConnection(state, crossing_id, *object.connection,
                                ends[static_cast<size_t>(object.index)]));
    } else {
      mask = TRY(DrawShape(state, *object.shape));
    }
    // Label masks are held back because the mask element can be written only once the final box is
    // known.
    if (!mask.empty()) label_masks.push_back(std::move(mask));
    writer.Finish();
  }
  // Collected while drawing and written after the last object, so it lies above them all.
  writer.Write(appendix);
  if (HasLegend(diagram)) {
    std::string legend;
    if (base::Error err =
            RenderLegend(legend, diagram, diagram_hash, inline_theme, markdown.Ruler()))
      return err;
    writer.Write(legend);
  }
  writer.Finish();

  // The box, grown for the legend, and the masks.
  FrameBox box{bounds.x1 - pad, bounds.y1 - pad, bounds.x2 - bounds.x1 + 2 * pad,
               bounds.y2 - bounds.y1 + 2 * pad};
  // The mask, the background and the frame all take their size from this box, so the legend has to
  // be fitted first.
  if (HasLegend(diagram)) {
    if (base::Result<textmeasure::Ruler*> ruler = markdown.Ruler(); ruler.ok()) {
      LegendMeasure measure = MeasureLegend(*diagram.legend, **ruler);
      box = FitLegend(box, pad, bounds.x1, bounds.y1, bounds.x2, bounds.y2,
                      LegendBoxHeight(*diagram.legend, measure), measure.label_width);
      // Starts from the box the first fit returned, so both heights, that of the legend box and
      // that of the measured content plus 20, have their say.
      box = FitLegend(box, pad, bounds.x1, bounds.y1, bounds.x2, bounds.y2, measure.height + 20,
                      measure.label_width);
    }
  }
  // A negative padding can use up the whole board: a width of 200 with padding -150 gives 200 -
  // 300 = -100.
  if (box.width < 0 || box.height < 0) return InvalidPaddingError(pad);
  svg::ID isolated_id = svg::LiteralID(isolated_hash);
  // The mask is written when something may refer to it: a connection, a replaced stylesheet, or a
  // reference found in the body.
  if (!default_sheet || !connections.empty() || Contains(body, svg::LocalIRI(isolated_id))) {
    body += svg::OpenElement(
        "mask", {svg::Attr("id", isolated_hash), svg::Attr("maskUnits", "userSpaceOnUse"),
                 svg::IntAttr("x", box.left), svg::IntAttr("y", box.top),
                 svg::IntAttr("width", box.width), svg::IntAttr("height", box.height)});
    // White lets everything through, so the whole box starts visible; the label masks follow it in
    // order to paint over it.
    body += svg::CompactEmptyElement(
        "rect",
        {svg::IntAttr("x", box.left), svg::IntAttr("y", box.top), svg::IntAttr("width", box.width),
         svg::IntAttr("height", box.height), svg::Attr("fill", "white")});
    for (const std::string& mask : label_masks) body += mask;
    body += svg::CloseElement("mask");
  }
  WriteCrossingMasks(body, isolated_hash, crossings, box);
  std::string theme_sheet;
  if (opts.master_id.empty()) {
    theme_sheet = TRY(ThemeCSS(diagram_hash, theme_id, dark_theme_id, Ptr(opts.theme_overrides),
                               Ptr(opts.dark_theme_overrides)));
  }
  Background background = TRY(DrawBackground(diagram.root, box, pad, inline_theme));
  // From here on the box includes the border. The masks above keep the smaller one, as they apply
  // to the contents and not to the background.
  box = background.box;
  if (base::Error err = ctx.Err()) return err;

  // Fonts, theme sheet and overlays above the body.
  std::string upper;
  // FontTriggers keeps a view of the body, so the body must not change while this block runs.
  if (opts.master_id.empty()) {
    // The body is complete: its trigger texts are found once for both.
    FontTriggers triggers(body);
    std::optional<ScanResult> used =
        sketch ? CollectFontCorporaAndClasses(body, default_sheet, triggers)
               : writer.TakeMetadata(triggers);
    std::optional<FontCorpora> corpora;
    std::optional<ClassSet> classes;
    // Without a scan result both values stay empty, and pruning falls back to reading the body
    // itself.
    if (used) {
      corpora = std::move(used->corpora);
      classes = std::move(used->classes);
    }
    // One shape with a tooltip or link is enough to drop the per-face texts; EmbedFonts then has
    // the full corpus to go by.
    if (UsesLinksOrTooltips(diagram)) corpora.reset();
    std::string corpus;
    // Text that Markdown rendering generated is not part of the diagram, so it is added to the
    // corpus separately.
    diagram.AppendCorpus(corpus);
    corpus += markdown.GeneratedCorpus();
    EmbedFonts(upper, diagram_hash, body, diagram.font_family, diagram.mono_font_family,
               std::move(corpus), std::move(corpora), triggers);
    // The background's markup is passed along in both cases, because its classes are not in the
    // body and their rules would otherwise be pruned.
    std::string pruned =
        classes
            ? PruneThemeCSSWithClasses(theme_sheet, &*classes,
                                       {background.background, background.double_border},
                                       default_sheet)
            : PruneThemeCSS(theme_sheet, {body, background.background, background.double_border},
                            default_sheet);
    upper +=
        base::Sprintf("<style type=\"text/css\"><![CDATA[%s%s]]></style>", *shared_sheet, pruned);
    // The streak patterns that the overlay rules just written refer to.
    if (sketch) {
      if (default_sheet) {
        velasketch::DefineSharedFillPatterns(upper, diagram_hash);
      } else {
        velasketch::DefineFillPatterns(upper, diagram_hash);
      }
    }
  }
  // Runs for fragments too: their overlay rules depend on their own body.
  WriteFillPatternOverlays(upper, body, diagram.root, diagram_hash);

  // The frame.
  std::string scaled = TRY(svg::ScaledDimensions(box.width, box.height, opts.scale));
  // These defaults describe a fragment: a plain group with no declaration and no outer element. A
  // standalone document overwrites them below.
  std::string xml_declaration, outer_open, outer_close, tag = "g", id_class;
  if (opts.master_id.empty()) {
    std::string version = opts.omit_version.value_or(false)
                              ? std::string()
                              : base::Sprintf("data-vela-version=\"%s\"", version::Version());
    std::string alignment = opts.center.value_or(false) ? "xMidYMid" : "xMinYMin";
    // The outer view starts at 0 0 and the inner element shifts the board into it. A 200 by 100
    // board at the origin, padding 100 and no border, gives "0 0 400 300" outside and "-100 -100
    // 400 300" inside.
    outer_open = base::Sprintf(
        "<svg xmlns=\"%s\" xmlns:xlink=\"%s\" %s preserveAspectRatio=\"%s meet\" viewBox=\"0 0 "
        "%d %d\"%s>",
        "http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink", version, alignment, box.width,
        box.height, scaled);
    if (!opts.no_xml_tag.value_or(false)) {
      xml_declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    }
    outer_close = "</svg>";
    tag = "svg";
    id_class = "vela-svg";
  }
  // The document in the body's buffer: it is by far the largest part.
  std::string head =
      base::Sprintf("%s%s<%s class=\"%s %s\" width=\"%d\" height=\"%d\" viewBox=\"%d %d %d %d\">",
                    xml_declaration, outer_open, tag, diagram_hash, id_class, box.width, box.height,
                    box.left, box.top, box.width, box.height);
  // The body's spare room, reserved when drawing began, takes the rest.
  head += background.double_border;
  // The outer border is already in the head, so the background is painted over it, and the body
  // over both.
  head += background.background;
  head += upper;
  // A single insertion shifts the body once; nothing may use earlier views or offsets into it
  // afterwards.
  body.insert(0, head);
  // Closes the inner element before the outer one; for a fragment the outer close is empty.
  body += "</";
  body += tag;
  body += '>';
  body += outer_close;
  return body;
}

}  // namespace render_detail

base::Result<std::string> RenderContext(const base::Context& ctx, const v2irizoz::Diagram* diagram,
                                        const RenderOpts* opts) {
  if (base::Error err = ctx.Err()) return err;
  // The null check has to stay ahead of the link check, which dereferences the diagram.
  if (diagram == nullptr) return base::Errorf("render target is nil");
  if (base::Error err = render_detail::ValidateRenderLinks(*diagram)) return err;
  if (base::Error err = v2irizoz::ValidateRenderTarget(diagram)) return err;
  // The master id enters ids, class names and CSS rules as it is.
  if (opts != nullptr && !opts->master_id.empty() && !svg::IsID(opts->master_id)) {
    return base::Errorf("invalid MasterID %s", base::Quote(opts->master_id));
  }
  return render_detail::RenderValidated(ctx, *diagram, opts);
}

base::Result<std::string> Render(const v2irizoz::Diagram* diagram, const RenderOpts* opts) {
  return RenderContext(base::Context(), diagram, opts);
}

}  // namespace vela::velasvg
