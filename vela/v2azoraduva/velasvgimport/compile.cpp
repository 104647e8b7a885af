// Compilation of the element tree, pass by pass, before anything is drawn;
// the use graph and style tree checks; the two ways nodes and primitives are
// made.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/text/quote.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {

namespace {

using AttributeSet = std::unordered_set<std::string_view>;

// Each element's own attributes; built once, never changed.
const std::unordered_map<std::string_view, AttributeSet>& ElementTable() {
  // Allocated once and not freed, so it stays valid even while other static objects are being
  // destroyed. A missing row means the element is unknown; an empty set means it is known but has
  // no attributes of its own.
  static const auto* table = new std::unordered_map<std::string_view, AttributeSet>{
      {"svg", {"width", "height", "viewBox", "preserveAspectRatio", "version", "x", "y"}},
      {"g", {}},
      {"defs", {}},
      {"style", {"type"}},
      {"title", {"id"}},
      {"desc", {"id"}},
      {"metadata", {"id"}},
      {"dc:title", {}},
      {"rdf:RDF", {}},
      {"cc:Work", {}},
      {"dc:format", {}},
      {"dc:type", {}},
      {"sodipodi:namedview",
       {"id", "pagecolor", "bordercolor", "borderopacity", "objecttolerance", "gridtolerance",
        "guidetolerance", "fit-margin-bottom", "fit-margin-left", "fit-margin-right",
        "fit-margin-top", "showgrid"}},
      {"path", {"d"}},
      {"rect", {"x", "y", "width", "height", "rx", "ry"}},
      {"circle", {"cx", "cy", "r"}},
      {"ellipse", {"cx", "cy", "rx", "ry"}},
      {"line", {"x1", "y1", "x2", "y2"}},
      {"polyline", {"points"}},
      {"polygon", {"points"}},
      {"image", {"x", "y", "width", "height", "href", "preserveAspectRatio", "overflow"}},
      {"text", {"x", "y"}},
      {"tspan", {"x", "y"}},
      {"use", {"href", "x", "y", "overflow"}},
      {"clipPath", {"id", "clipPathUnits"}},
      {"mask", {"maskUnits", "maskContentUnits", "x", "y", "width", "height", "mask-type"}},
      {"filter",
       {"id", "x", "y", "width", "height", "filterUnits", "primitiveUnits",
        "color-interpolation-filters"}},
      {"feGaussianBlur", {"stdDeviation", "in", "color-interpolation-filters"}},
      {"linearGradient",
       {"id", "x1", "y1", "x2", "y2", "gradientUnits", "gradientTransform", "spreadMethod"}},
      {"radialGradient",
       {"id", "cx", "cy", "r", "fx", "fy", "fr", "gradientUnits", "gradientTransform",
        "spreadMethod"}},
      {"stop", {"offset", "class", "style", "stop-color", "stop-opacity"}},
  };
  return *table;
}

bool IsCommonAttribute(std::string_view name) {
  return name == "id" || name == "class" || name == "style" || IsRecognisedProperty(name);
}

// Elements whose children are not restricted by the compile pass. In others, just the
// non-rendering elements may appear as children.
bool IsContainer(std::string_view name) {
  return name == "svg" || name == "g" || name == "defs" || name == "clipPath" || name == "mask" ||
         name == "text";
}

// Elements that ValidateStyleTree skips, with the exception of mask.
bool IsResourceKind(std::string_view name) {
  return name == "linearGradient" || name == "radialGradient" || name == "stop" ||
         name == "filter" || name == "feGaussianBlur" || name == "clipPath" || name == "mask";
}

}  // namespace

// The order matters. Tree checks come first because later passes rely on the shapes they ensure,
// stylesheets come before the elements that look up their declarations, and the use graph is
// checked before clips are compiled, since that step follows use chains and needs them to be free
// of cycles. The first error ends the whole run.
base::Result<void> SvgImporter::Compile(SvgElement* root) {
  TRY(ValidateNonRenderingTree(root));
  TRY(ValidateGradientTree(root));
  TRY(ValidateClipTree(root));
  TRY(CompileStylesheets(root));
  TRY(WalkElements(root,
                   [&](SvgElement* element, SvgElement*) { return CompileElement(element); }));
  TRY(CompileGradientResources(root));
  TRY(ValidateStylesheetRules());
  TRY(ValidateUseGraph(root));
  TRY(ValidateStyleTree(root));
  TRY(CompileClipPathResources(root));
  return {};
}

// Checks one element's attributes, then resolves its declarations, transform, viewport and
// geometry. Gradient and filter elements branch off to their own compilers before the attribute
// check, while masks leave near the end, once declarations and transform are set.
base::Result<void> SvgImporter::CompileElement(SvgElement* element) {
  const std::string& name = element->name;
  auto row = ElementTable().find(name);
  if (row == ElementTable().end()) return Errorf("unknown element <%s>", DisplayXmlName(name));
  if (name == "linearGradient" || name == "radialGradient" || name == "stop") {
    return CompileGradientElement(element);
  }
  if (name == "filter" || name == "feGaussianBlur") return CompileFilterElement(element);
  bool non_rendering = IsNonRenderingElement(name);
  for (const auto& [attribute, value] : element->attrs) {
    TRY(PollContext());
    // Style and non-rendering elements are limited to their own row: class on a title is refused,
    // and id passes there because the row lists it.
    bool common = IsCommonAttribute(attribute) && name != "style" && !non_rendering;
    if (!common && !row->second.contains(attribute)) {
      return Errorf("element <%s> has unsupported attribute %s", name, QuotedXmlName(attribute));
    }
  }
  // Set before the early returns below, so that elements leaving there still have a defined
  // transform.
  element->transform = vo::Identity();
  if (non_rendering) return {};
  if (!IsContainer(name)) {
    for (const SvgElement* child : element->children) {
      // A title inside a rect is accepted, while a g inside a rect is refused.
      if (!IsNonRenderingElement(child->name)) {
        return Errorf("element <%s> cannot contain child elements", name);
      }
    }
  }
  // The attributes are checked by now, and the stylesheet passes in Compile deal with the rest.
  if (name == "style") return {};
  if (name == "svg") {
    if (element->is_root) {
      TRY(ValidateRootBoilerplate(element));
    } else if (element->Attr("version") != nullptr) {
      return Errorf("nested <svg> version is unsupported");
    }
  }
  // Called for its error alone; the tokens themselves are not used here.
  TRY(ClassTokens(element));
  element->declarations = TRY(SharedDeclarationsFor(element));
  TRY(ValidateRegularDeclarations(element));
  auto transform = element->declarations.find("transform");
  // An empty value and "none" count as no transform, so an svg element may carry them although it
  // may not carry a real one.
  bool declared = transform != element->declarations.end() && !transform->second.empty() &&
                  !EqualFoldAscii(transform->second, "none");
  if (name == "svg" && declared) {
    if (element->is_root) {
      return Errorf(
          "root <svg> transform is unsupported because its outer transform order and "
          "origin cannot be represented");
    }
    return Errorf("nested <svg> transform is unsupported");
  }
  if (declared) {
    // The limit covers the whole document, so the parser is given what earlier elements left over:
    // with a limit of 100 and 98 used, this element may use 2. Testing for zero first keeps the
    // parser from being handed an empty budget.
    int64_t remaining = limits_.max_transform_functions - parsed_transform_funcs_;
    if (remaining <= 0) {
      return Errorf("transform function count exceeds limit %d", limits_.max_transform_functions);
    }
    ParsedTransform parsed = TRY(ParseTransformWithCount(ctx_, source_, transform->second,
                                                         limits_.max_attribute_bytes, remaining));
    element->transform = parsed.matrix;
    parsed_transform_funcs_ += parsed.count;
  }
  if (name == "svg" && !element->is_root) {
    if (element->declarations.contains("clip-path")) {
      return Errorf(
          "nested <svg> clip-path is unsupported because the viewport clip is already "
          "active");
    }
    double x = 0, y = 0;
    // Nested svg elements keep their viewport and its x and y apart from the transform, which
    // stays identity because a declared one was refused above.
    SvgViewport viewport = TRY(NestedViewport(element, &x, &y));
    element->Res().viewport = std::make_shared<const SvgViewport>(viewport);
    element->Res().viewport_x = x;
    element->Res().viewport_y = y;
  }
  if (name == "mask") return CompileMask(element);
  // Stored before CompileUse runs, and not reached by masks, which returned on the line before.
  element->geometry = std::make_unique<SvgGeometry>(TRY(CompileGeometry(element)));
  if (name == "use") TRY(CompileUse(element));
  return {};
}

// Nodes are charged here, so making one elsewhere would bypass the limit. The test precedes the
// increment: with a limit of 3, three nodes succeed and the fourth fails.
base::Result<vo::NodePtr> SvgImporter::NewNode(vo::Primitive primitive) {
  if (emitted_elements_ >= limits_.max_elements) {
    return Errorf("emitted element count exceeds limit %d", limits_.max_elements);
  }
  ++emitted_elements_;
  auto node = std::make_shared<vo::Node>();
  node->primitive = std::move(primitive);
  return node;
}

// Returns one shared stroke for equal solid strokes. Other paints get their own object, as the key
// is built from a solid colour.
vo::StrokePtr SharedStrokes::Share(vo::Stroke stroke) {
  const auto* solid = std::get_if<vo::SolidPaint>(&stroke.paint);
  if (solid == nullptr) return std::make_shared<const vo::Stroke>(std::move(stroke));
  // Built while the stroke is still intact, because it is moved away below. Strokes with equal
  // keys are treated as identical, so the key has to tell apart whatever affects drawing.
  std::string key = vo::SolidStrokeKey(solid->color, stroke);
  if (auto it = strokes_.find(key); it != strokes_.end()) return it->second;
  auto shared = std::make_shared<const vo::Stroke>(std::move(stroke));
  // Once the table is full, new strokes are still returned but not remembered, which bounds its
  // memory; those already stored keep being shared.
  if (strokes_.size() < kMaxSharedStrokes) strokes_.emplace(std::move(key), shared);
  return shared;
}

// The scene primitive of a compiled geometry under a computed style.
base::Result<BuiltPrimitive> BuildPrimitive(SvgGeometry& g, const base::Context& ctx,
                                            const SvgStyle& style, SharedStrokes* strokes,
                                            bool consume) {
  // Returned with no primitive when there is nothing to draw: a hidden element, neither fill nor
  // stroke, or a shape without extent. That is a success, not an error.
  BuiltPrimitive out;
  if (!style.visible) return out;
  if (g.kind == SvgGeometryKind::kExternalImage) {
    return base::Error::New("external image references are forbidden");
  }
  if (g.kind == SvgGeometryKind::kImage) {
    out.primitive = vo::Image{g.asset, g.box, g.aspect};
    return out;
  }
  vo::Paint fill = TRY(ResolvePaint(ctx, style.fill, style.fill_opacity, style));
  vo::Paint stroke_paint = TRY(ResolvePaint(ctx, style.stroke, style.stroke_opacity, style));
  vo::StrokePtr stroke;
  // Written as greater than zero, so a NaN width also gives no stroke.
  if (!std::holds_alternative<std::monostate>(stroke_paint) && style.stroke_width > 0) {
    vo::Stroke s;
    s.paint = std::move(stroke_paint);
    s.width = style.stroke_width;
    s.cap = style.line_cap;
    s.join = style.line_join;
    s.miter_limit = style.miter_limit;
    if (style.dashes) s.dashes = *style.dashes;
    s.dash_offset = style.dash_offset;
    stroke = strokes != nullptr ? strokes->Share(std::move(s))
                                : std::make_shared<const vo::Stroke>(std::move(s));
  }
  // Dropped after it has been resolved, so a paint that fails to resolve is still reported for
  // such a shape.
  if (g.force_no_fill) fill = vo::Paint();
  bool has_fill = !std::holds_alternative<std::monostate>(fill);
  if (!has_fill && stroke == nullptr) return out;
  switch (g.kind) {
    case SvgGeometryKind::kRect:
      // A zero width or height drops the rectangle even when it has a stroke. The ellipse below
      // does the same for a zero radius.
      if (g.box.width != 0 && g.box.height != 0) {
        out.primitive = vo::Rect{g.box, g.radius_x, g.radius_y, std::move(fill), stroke};
      }
      break;
    case SvgGeometryKind::kEllipse:
      if (g.radius_x != 0 && g.radius_y != 0) {
        out.primitive = vo::Ellipse{g.center, g.radius_x, g.radius_y, std::move(fill), stroke};
      }
      break;
    case SvgGeometryKind::kPath:
      if (!g.commands.empty()) {
        // Counted before the commands may be moved out, since a moved-from vector has no
        // dependable size.
        out.commands = static_cast<int64_t>(g.commands.size());
        // Consuming moves the commands out of the geometry and saves a copy, so it suits the last
        // use of that geometry; otherwise it is left intact for further instances.
        if (consume) {
          out.primitive = vo::Path{std::move(g.commands), style.fill_rule, std::move(fill), stroke};
        } else {
          out.primitive = vo::Path{g.commands, style.fill_rule, std::move(fill), stroke};
        }
      }
      break;
    default:
      break;
  }
  return out;
}

// Walks children and use targets depth first with an explicit stack, so deep input cannot exhaust
// the call stack. Colour 0 is unseen, 1 is on the current path and 2 is finished. A g with id "a"
// that contains a use of "#a" is reached again while it is still 1, which is a cycle.
base::Result<void> SvgImporter::ValidateUseGraph(SvgElement* root) {
  std::unordered_map<const SvgElement*, int> colour;
  colour.reserve(static_cast<size_t>(parsed_elements_));
  std::vector<const SvgElement*> finished;
  // A use has one edge more than it has children: the last index leads to its target.
  auto edges = [&](const SvgElement* e) { return e->children.size() + (e->name == "use" ? 1 : 0); };
  auto edge = [&](const SvgElement* e, size_t i) -> const SvgElement* {
    if (i < e->children.size()) return e->children[i];
    return elements_by_id_.at(e->Res().href);
  };
  std::vector<std::pair<const SvgElement*, size_t>> stack{{root, 0}};
  colour[root] = 1;
  while (!stack.empty()) {
    TRY(PollContext());
    // These refer into the top of the stack, so they must not be used after the pop or after the
    // push at the end of the loop, which may reallocate it.
    auto& [element, next] = stack.back();
    if (next == edges(element)) {
      colour[element] = 2;
      finished.push_back(element);
      stack.pop_back();
      continue;
    }
    const SvgElement* reached = edge(element, next++);
    // A first visit inserts the entry with value 0, so neither test below applies and the element
    // is entered.
    int& c = colour[reached];
    if (c == 1) return Errorf("local <use> reference cycle detected");
    if (c == 2) continue;
    c = 1;
    stack.emplace_back(reached, 0);
  }
  // Elements finish after everything they reach, so the depths needed are already known when read.
  // If a use refers to a g holding another use of a rect, the rect has 0, the inner use 1, the g 1
  // and the outer use 2.
  std::unordered_map<const SvgElement*, int64_t> depth;
  depth.reserve(finished.size());
  for (const SvgElement* element : finished) {
    int64_t d = 0;
    if (element->name == "use") {
      d = depth[elements_by_id_.at(element->Res().href)] + 1;
    } else {
      for (const SvgElement* child : element->children) d = std::max(d, depth[child]);
    }
    if (d > limits_.max_use_depth) {
      return Errorf("local <use> expansion depth exceeds limit %d", limits_.max_use_depth);
    }
    depth[element] = d;
  }
  return {};
}

// Computes styles from the root down to find errors before drawing; the styles are passed to
// children and then discarded. A use's target is checked where it stands in the tree, not again
// under the use.
base::Result<void> SvgImporter::ValidateStyleTree(SvgElement* root) {
  SvgStyle initial = InitialStyle(current_color_);
  std::vector<std::pair<SvgElement*, SvgStyle>> stack;
  stack.emplace_back(root, initial);
  while (!stack.empty()) {
    TRY(PollContext());
    // Moved out before the pop, which destroys the stack entry.
    auto [element, parent] = std::move(stack.back());
    stack.pop_back();
    // Resources are styled by their own checks; masks are styled here.
    if (IsNonRenderingElement(element->name) ||
        (IsResourceKind(element->name) && element->name != "mask")) {
      continue;
    }
    SvgStyle style = TRY(ComputeStyle(element, parent));
    TRY(ValidateDegenerateStrokeCaps(element, style));
    if (element->name == "text" && OnFrozenMathJaxRoute(element)) {
      TRY(ValidateFrozenMathJaxTextStyle(element, style));
    }
    // Pushed in reverse so that the first child is popped first and the earliest error in document
    // order is the one reported.
    for (size_t i = element->children.size(); i > 0; --i) {
      stack.emplace_back(element->children[i - 1], style);
    }
  }
  return {};
}

// Refuses an open subpath with no extent when the cap is round or square, because such a cap would
// paint a mark at that point. With a round cap, "M 5 5 L 5 5" is refused while "M 5 5 L 6 5" and
// the closed "M 5 5 Z" pass.
base::Result<void> SvgImporter::ValidateDegenerateStrokeCaps(const SvgElement* element,
                                                             const SvgStyle& style) {
  const SvgGeometry& g = element->Geometry();
  if (g.kind != SvgGeometryKind::kPath || style.line_cap == vo::LineCap::kCapButt ||
      !(style.stroke_width > 0) || style.stroke == nullptr) {
    return {};
  }
  vo::Point current, start;
  // State of the current subpath: whether one has started, whether it has moved away from a point,
  // and whether it was closed.
  bool begun = false, length = false, closed = false;
  auto refuse = [&]() {
    return Errorf(
        "element <%s> has a zero-length open stroked subpath with unsupported round or "
        "square linecap",
        element->name);
  };
  for (size_t i = 0; i < g.commands.size(); ++i) {
    if (i % kPollEntries == 0) TRY(PollContext());
    const vo::PathCommand& c = g.commands[i];
    switch (c.kind) {
      case vo::PathCommandKind::kPathMove:
        // A subpath is judged when the next one starts. The last has no successor and is judged
        // after the loop.
        if (begun && !length && !closed) return refuse();
        start = current = c.p1;
        length = closed = false;
        begun = true;
        break;
      case vo::PathCommandKind::kPathLine:
      case vo::PathCommandKind::kPathArc:
        length = length || current != c.p1;
        current = c.p1;
        break;
      case vo::PathCommandKind::kPathQuadratic:
        length = length || current != c.p1 || current != c.p2;
        current = c.p2;
        break;
      case vo::PathCommandKind::kPathCubic:
        // A curve may end where it began and still have length, so the control points count too:
        // from (0,0) through (1,1) and (1,0) back to (0,0) is not degenerate.
        length = length || current != c.p1 || current != c.p2 || current != c.p3;
        current = c.p3;
        break;
      case vo::PathCommandKind::kPathClose:
        length = length || current != start;
        closed = true;
        // Closing returns the current point to the start of the subpath, so commands that follow
        // without a move are measured from there.
        current = start;
        break;
    }
  }
  if (begun && !length && !closed) return refuse();
  return {};
}

}  // namespace vela::velasvgimport
