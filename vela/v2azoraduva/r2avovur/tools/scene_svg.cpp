/*
 * Turns a parsed scene into one SVG string by walking its node tree once. SceneToSvg sets up a
 * shared SvgWriter and the view matrix, then NodeToSvg recurses, writing a group per node into an
 * output string passed down the calls. Gradients, patterns, filters, clips and masks go to the
 * writer's defs instead, and the helper that adds one hands back an id or attribute that points to
 * it. Patterns, masks and vector assets hold nodes of their own, so their helpers call back into
 * NodeToSvg. The defs are complete only after the walk, so the document is assembled last.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/format/format.h"
#include "base/text/base64.h"
#include "vela/v2azoraduva/r2avovur/animation.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

// Scenes written as SVG, for comparison with another renderer.
namespace vela::r2avovur::tools {
namespace scene_svg_detail {  // this file's helpers; a unity batch keeps them apart

using namespace velaodara;

std::string Num(double v) { return base::FormatFloat(v); }

// State of one SceneToSvg call, passed by reference through the whole recursion. Nested content
// must use the same writer, or ids would repeat and its definitions would be lost.
struct SvgWriter {
  // Finished definitions, side by side. A definition's content is built in a local string first,
  // so whatever that content defines is appended before it and not in the middle of it.
  std::string defs;
  // One counter serves all prefixes, so ids differ by number whatever their letter: g0, p1, f2.
  int next_id = 0;
  TimeSpan time{0};
  SvgBlur blur = SvgBlur::kBoxPasses;
  // In device pixels; FrameRegion maps this rectangle back into a node's user space.
  double frame_width = 0, frame_height = 0;
  const Document* doc = nullptr;  // for the assets images name

  std::string NewId(std::string_view prefix) { return base::Sprintf("%s%d", prefix, next_id++); }
};

// SVG lists a matrix by columns: x' = a x + c y + e and y' = b x + d y + f. The fields go out in
// that order unchanged.
std::string MatrixAttribute(const Matrix& m) {
  return base::Sprintf("matrix(%s %s %s %s %s %s)", Num(m.a), Num(m.b), Num(m.c), Num(m.d),
                       Num(m.e), Num(m.f));
}

// Alpha is written apart from the colour, as a fraction: alpha 51 gives a stop-opacity of 0.2.
std::string StopsToSvg(const std::vector<GradientStop>& stops) {
  std::string out;
  for (const GradientStop& s : stops) {
    out += base::Sprintf("<stop offset=\"%s\" stop-color=\"rgb(%d,%d,%d)\" stop-opacity=\"%s\"/>",
                         Num(s.offset), s.color.r, s.color.g, s.color.b, Num(s.color.a / 255.0));
  }
  return out;
}

const char* SpreadName(SpreadMethod s) {
  return s == SpreadMethod::kSpreadReflect  ? "reflect"
         : s == SpreadMethod::kSpreadRepeat ? "repeat"
                                            : "pad";
}

const char* UnitsName(PaintUnits u) {
  return u == PaintUnits::kUnitsObjectBoundingBox ? "objectBoundingBox" : "userSpaceOnUse";
}

// Declared early because PaintAttributes draws pattern tiles through it, while it in turn calls
// PaintAttributes.
void NodeToSvg(const Node& node, const Matrix& parent, SvgWriter& w, std::string& out);

// fill="rgb(..)" fill-opacity="..", a url(#...) paint server, or none.
std::string PaintAttributes(std::string_view attribute, const Paint& paint, const Matrix& ctm,
                            SvgWriter& w) {
  // A solid colour is written inline and needs no definition.
  if (const auto* solid = std::get_if<SolidPaint>(&paint)) {
    const Color& c = solid->color;
    return base::Sprintf(" %s=\"rgb(%d,%d,%d)\" %s-opacity=\"%s\"", attribute, c.r, c.g, c.b,
                         attribute, Num(c.a / 255.0));
  }
  // Each use adds a definition of its own; a gradient that serves as both fill and stroke is
  // written twice under two ids.
  if (const auto* g = PaintIf<LinearGradient>(paint)) {
    std::string id = w.NewId("g");
    w.defs += base::Sprintf(
        "<linearGradient id=\"%s\" gradientUnits=\"%s\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" "
        "spreadMethod=\"%s\" gradientTransform=\"%s\">%s</linearGradient>",
        id, UnitsName(g->units), Num(g->start.x), Num(g->start.y), Num(g->end.x), Num(g->end.y),
        SpreadName(g->spread), MatrixAttribute(g->transform), StopsToSvg(g->stops));
    return base::Sprintf(" %s=\"url(#%s)\"", attribute, id);
  }
  if (const auto* g = PaintIf<RadialGradient>(paint)) {
    std::string id = w.NewId("g");
    w.defs += base::Sprintf(
        "<radialGradient id=\"%s\" gradientUnits=\"%s\" cx=\"%s\" cy=\"%s\" r=\"%s\" fx=\"%s\" "
        "fy=\"%s\" fr=\"%s\" spreadMethod=\"%s\" gradientTransform=\"%s\">%s</radialGradient>",
        id, UnitsName(g->units), Num(g->center.x), Num(g->center.y), Num(g->radius),
        Num(g->focal.x), Num(g->focal.y), Num(g->focal_radius), SpreadName(g->spread),
        MatrixAttribute(g->transform), StopsToSvg(g->stops));
    return base::Sprintf(" %s=\"url(#%s)\"", attribute, id);
  }
  if (const auto* p = PaintIf<PatternPaint>(paint)) {
    std::string id = w.NewId("p");
    std::string content;
    // Without a viewBox the content's origin is the tile's corner, as in
    // the renderer.
    if (p->root) NodeToSvg(*p->root, Translate(p->tile.x, p->tile.y), w, content);
    w.defs += base::Sprintf(
        "<pattern id=\"%s\" patternUnits=\"userSpaceOnUse\" x=\"%s\" y=\"%s\" width=\"%s\" "
        "height=\"%s\" patternTransform=\"%s\">%s</pattern>",
        id, Num(p->tile.x), Num(p->tile.y), Num(p->tile.width), Num(p->tile.height),
        MatrixAttribute(p->transform), content);
    return base::Sprintf(" %s=\"url(#%s)\"", attribute, id);
  }
  (void)ctm;
  // Written out rather than left off, because SVG fills a shape black when it has no fill
  // attribute.
  return base::Sprintf(" %s=\"none\"", attribute);
}

std::string StrokeAttributes(const StrokePtr& stroke, const Matrix& ctm, SvgWriter& w) {
  if (!stroke) return " stroke=\"none\"";
  std::string out = PaintAttributes("stroke", stroke->paint, ctm, w);
  out += base::Sprintf(" stroke-width=\"%s\"", Num(stroke->width));
  // Both tables are indexed by the enum's numeric value, so their order must follow the enums. The
  // modulo keeps a larger value inside the table.
  static const char* kCaps[] = {"butt", "round", "square"};
  static const char* kJoins[] = {"miter", "round", "bevel"};
  out += base::Sprintf(" stroke-linecap=\"%s\" stroke-linejoin=\"%s\"",
                       kCaps[static_cast<int>(stroke->cap) % 3],
                       kJoins[static_cast<int>(stroke->join) % 3]);
  // A limit of 0 counts as unset and becomes 4, which is SVG's own default.
  out += base::Sprintf(" stroke-miterlimit=\"%s\"",
                       Num(stroke->miter_limit == 0 ? 4 : stroke->miter_limit));
  // Lengths are joined with commas, so dashes of 4 and 2 give "4,2". The offset has no effect
  // without dashes and is written only with them.
  if (!stroke->dashes.empty()) {
    std::string dashes;
    for (double d : stroke->dashes) dashes += (dashes.empty() ? "" : ",") + Num(d);
    out += base::Sprintf(" stroke-dasharray=\"%s\" stroke-dashoffset=\"%s\"", dashes,
                         Num(stroke->dash_offset));
  }
  return out;
}

// Capital letters make all coordinates absolute. The end point is in p1 for moves, lines and arcs,
// in p2 for quadratics and in p3 for cubics, with the control points before it.
std::string PathData(const PathCommands& commands) {
  std::string d;
  for (const PathCommand& c : commands) {
    switch (c.kind) {
      case PathCommandKind::kPathMove:
        d += base::Sprintf("M%s %s ", Num(c.p1.x), Num(c.p1.y));
        break;
      case PathCommandKind::kPathLine:
        d += base::Sprintf("L%s %s ", Num(c.p1.x), Num(c.p1.y));
        break;
      case PathCommandKind::kPathQuadratic:
        d += base::Sprintf("Q%s %s %s %s ", Num(c.p1.x), Num(c.p1.y), Num(c.p2.x), Num(c.p2.y));
        break;
      case PathCommandKind::kPathCubic:
        d += base::Sprintf("C%s %s %s %s %s %s ", Num(c.p1.x), Num(c.p1.y), Num(c.p2.x),
                           Num(c.p2.y), Num(c.p3.x), Num(c.p3.y));
        break;
      // The rotation is held in radians while SVG wants degrees, so kPi / 4 is written as 45. The
      // two flags must be 0 or 1.
      case PathCommandKind::kPathArc:
        d += base::Sprintf("A%s %s %s %d %d %s %s ", Num(c.radius_x), Num(c.radius_y),
                           Num(c.rotation * 180 / kPi), c.large_arc ? 1 : 0, c.sweep ? 1 : 0,
                           Num(c.p1.x), Num(c.p1.y));
        break;
      default:
        d += "Z ";
    }
  }
  return d;
}

// The frame rectangle in the user space of `ctm`: a region that covers
// every device pixel.
std::string FrameRegion(const Matrix& ctm, const SvgWriter& w) {
  // The four device corners are mapped back through the inverse and boxed, which also covers a
  // rotated frame. With a plain scale of 2 and a 200 by 120 frame the corners span 100 by 60, and
  // the margin of one unit per side gives x -1, y -1, width 102, height 62.
  base::Result<Matrix> inv = ctm.Inverse();
  Bounds b;
  if (inv.ok()) {
    for (Point p : {Point{0, 0}, Point{w.frame_width, 0}, Point{0, w.frame_height},
                    Point{w.frame_width, w.frame_height}}) {
      b = b.Include(inv->Point(p));
    }
  }
  // A matrix without an inverse adds no corner, so the bounds stay invalid and a very large fixed
  // region is used.
  if (!b.valid) return "x=\"-1e6\" y=\"-1e6\" width=\"2e6\" height=\"2e6\"";
  return base::Sprintf("x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"", Num(b.min.x - 1),
                       Num(b.min.y - 1), Num(b.max.x - b.min.x + 2), Num(b.max.y - b.min.y + 2));
}

// Box passes of one axis as feConvolveMatrix primitives, radii as the
// renderer splits a support of ceil(3 sigma).
std::string BoxPassesSvg(double device_sigma_x, double device_sigma_y, const std::string& in,
                         const std::string& space, SvgWriter& w, std::string* result) {
  auto support = [](double s) {
    return s == 0 ? int64_t{0} : static_cast<int64_t>(std::ceil(3 * s));
  };
  // Shares the support out over three radii, the remainder going to the first ones, so they always
  // add up to it. A sigma of 2.5 has support ceil(7.5) = 8, which splits into 3, 3, 2 and gives
  // kernels 7, 7 and 5 pixels wide.
  auto split = [](int64_t s) {
    std::array<int64_t, 3> r{s / 3, s / 3, s / 3};
    for (int64_t k = 0; k < s % 3; k++) r[static_cast<size_t>(k)]++;
    return r;
  };
  std::array<int64_t, 3> h = split(support(device_sigma_x)), v = split(support(device_sigma_y));
  // The input name is copied before anything else happens, since FiltersToSvg passes the same
  // string as both input and result. The result is assigned only at the end.
  std::string out, current = in;
  // Adds one pass that reads the latest result and becomes the latest itself. A radius of 0 would
  // change nothing, so it adds no primitive and the chain stays linked; if all radii are 0 the
  // caller gets its input name back.
  auto pass = [&](int64_t r, bool horizontal) {
    if (r == 0) return;
    std::string ones;
    // Equal weights with the divisor equal to their count make a plain average: radius 2 gives
    // five ones divided by 5.
    for (int64_t i = 0; i < 2 * r + 1; i++) ones += i ? " 1" : "1";
    std::string id = w.NewId("r");
    // Edge mode none counts pixels beyond the edge as transparent, and preserveAlpha false blurs
    // alpha along with the colour.
    out += base::Sprintf(
        "<feConvolveMatrix in=\"%s\" result=\"%s\" order=\"%d %d\" kernelMatrix=\"%s\" "
        "divisor=\"%d\" edgeMode=\"none\" preserveAlpha=\"false\" "
        "color-interpolation-filters=\"%s\"/>",
        current, id, horizontal ? 2 * r + 1 : 1, horizontal ? 1 : 2 * r + 1, ones, 2 * r + 1,
        space);
    current = id;
  };
  for (size_t k = 0; k < 3; k++) {
    pass(h[k], true);
    pass(v[k], false);
  }
  *result = current;
  return out;
}

// Chains the filters in list order: each reads the result named by current and then puts its own
// name there.
std::string FiltersToSvg(const std::vector<Filter>& filters, const Matrix& ctm, SvgWriter& w) {
  std::string id = w.NewId("f");
  std::string body, current = "SourceGraphic";
  for (const Filter& f : filters) {
    if (const auto* b = std::get_if<GaussianBlur>(&f)) {
      // The sigmas seen in device pixels, taken from the matrix rows. Under a quarter turn (a 0, b
      // 1, c -1, d 0) a sigma of 3 by 0 becomes 0 by 3; under a scale of 2, 1.5 becomes 3.
      double sx = std::hypot(ctm.a * b->sigma_x, ctm.c * b->sigma_y);
      double sy = std::hypot(ctm.b * b->sigma_x, ctm.d * b->sigma_y);
      std::string space = b->linear_rgb ? "linearRGB" : "sRGB";
      if (sx == 0 && sy == 0) continue;
      // feGaussianBlur gets the node's own sigmas, because the SVG renderer applies the transform
      // to them. The box passes work with pixel radii and so take the device sigmas.
      if (w.blur == SvgBlur::kGaussian) {
        std::string r = w.NewId("r");
        body += base::Sprintf(
            "<feGaussianBlur in=\"%s\" result=\"%s\" stdDeviation=\"%s %s\" "
            "color-interpolation-filters=\"%s\"/>",
            current, r, Num(b->sigma_x), Num(b->sigma_y), space);
        current = r;
      } else {
        body += BoxPassesSvg(sx, sy, current, space, w, &current);
      }
    } else {
      const auto& d = std::get<DropShadow>(f);
      if (d.color.a == 0) continue;
      double sx = std::hypot(ctm.a * d.sigma_x, ctm.c * d.sigma_y);
      double sy = std::hypot(ctm.b * d.sigma_x, ctm.d * d.sigma_y);
      // Slope 0 turns red, green and blue to black and leaves alpha alone, which gives the
      // silhouette of the input. Black is the same in sRGB and linear RGB, so no colour space has
      // to be named.
      std::string alpha = w.NewId("r");
      body += base::Sprintf(
          "<feComponentTransfer in=\"%s\" result=\"%s\"><feFuncR type=\"linear\" slope=\"0\"/>"
          "<feFuncG type=\"linear\" slope=\"0\"/><feFuncB type=\"linear\" slope=\"0\"/>"
          "</feComponentTransfer>",
          current, alpha);
      std::string blurred = alpha;
      if (sx != 0 || sy != 0) {
        if (w.blur == SvgBlur::kGaussian) {
          blurred = w.NewId("r");
          body += base::Sprintf(
              "<feGaussianBlur in=\"%s\" result=\"%s\" stdDeviation=\"%s %s\" "
              "color-interpolation-filters=\"sRGB\"/>",
              alpha, blurred, Num(d.sigma_x), Num(d.sigma_y));
        } else {
          body += BoxPassesSvg(sx, sy, alpha, "sRGB", w, &blurred);
        }
      }
      // The silhouette is moved, a flood of the shadow's colour is cut to its alpha, and the merge
      // puts the shadow first so that the input lies on top. The merged result becomes the input
      // of the next filter, which therefore treats shadow and graphic as one.
      std::string moved = w.NewId("r"), flood = w.NewId("r"), shadow = w.NewId("r"),
                  merged = w.NewId("r");
      body += base::Sprintf(
          "<feOffset in=\"%s\" result=\"%s\" dx=\"%s\" dy=\"%s\"/>"
          "<feFlood result=\"%s\" flood-color=\"rgb(%d,%d,%d)\" flood-opacity=\"%s\" "
          "color-interpolation-filters=\"sRGB\"/>"
          "<feComposite in=\"%s\" in2=\"%s\" operator=\"in\" result=\"%s\" "
          "color-interpolation-filters=\"sRGB\"/>"
          "<feMerge result=\"%s\" color-interpolation-filters=\"sRGB\"><feMergeNode in=\"%s\"/>"
          "<feMergeNode in=\"%s\"/></feMerge>",
          blurred, moved, Num(d.offset_x), Num(d.offset_y), flood, d.color.r, d.color.g, d.color.b,
          Num(d.color.a / 255.0), flood, moved, shadow, merged, shadow, current);
      current = merged;
    }
  }
  w.defs += base::Sprintf("<filter id=\"%s\" filterUnits=\"userSpaceOnUse\" %s>%s</filter>", id,
                          FrameRegion(ctm, w), body);
  return id;
}

// Returns CSS blend names; a mode not listed falls back to normal.
const char* BlendName(BlendMode b) {
  switch (b) {
    case BlendMode::kBlendMultiply:
      return "multiply";
    case BlendMode::kBlendDarken:
      return "darken";
    case BlendMode::kBlendColorBurn:
      return "color-burn";
    case BlendMode::kBlendOverlay:
      return "overlay";
    case BlendMode::kBlendLighten:
      return "lighten";
    default:
      return "normal";
  }
}

// The table follows the enum's numeric order with 0 as none, and larger values also read as none.
// Slice is added only when there is an alignment, since none stretches the image anyway; meet is
// SVG's default and is left out.
std::string AspectAttribute(const AspectRatio& a) {
  static const char* const kAligns[] = {"none",     "xMinYMin", "xMidYMin", "xMaxYMin", "xMinYMid",
                                        "xMidYMid", "xMaxYMid", "xMinYMax", "xMidYMax", "xMaxYMax"};
  int align = static_cast<int>(a.align);
  std::string out = align <= 9 ? kAligns[align] : "none";
  if (align != 0 && a.fit == AspectFit::kFitSlice) out += " slice";
  return out;
}

// A raster asset as an <image> with a data URL; a vector asset as a nested
// <svg> cut to the box.
std::string ImageToSvg(const Image& im, const Matrix& ctm, SvgWriter& w) {
  // Without a document, or with an asset id it doesn't hold, nothing is drawn and the node's group
  // simply has no image.
  if (w.doc == nullptr) return {};
  auto it = w.doc->assets.find(im.asset);
  if (it == w.doc->assets.end()) return {};
  const Box& b = im.box;
  std::string place =
      base::Sprintf("x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" preserveAspectRatio=\"%s\"",
                    Num(b.x), Num(b.y), Num(b.width), Num(b.height), AspectAttribute(im.aspect));
  if (const auto* r = std::get_if<RasterAsset>(&it->second)) {
    // A view of the asset's bytes for the encoder, not a copy; it must not outlive the asset.
    std::string_view bytes(reinterpret_cast<const char*>(r->data.data()), r->data.size());
    return base::Sprintf("<image %s href=\"data:%s;base64,%s\"/>", place, r->mime_type,
                         base::EncodeBase64(bytes));
  }
  if (const auto* v = std::get_if<VectorAsset>(&it->second)) {
    const Box& vb = v->view_box;
    std::string content;
    if (v->root) {
      // The nested svg element does this view box mapping itself, so the matrix isn't written. It
      // only enters the ctm, so that blur radii and frame regions inside the asset come out at the
      // right scale.
      Matrix n = AspectRatioMatrix(vb, b, im.aspect.align, im.aspect.fit).value_or(Identity());
      NodeToSvg(*v->root, ctm.Mul(n), w, content);
    }
    return base::Sprintf("<svg %s viewBox=\"%s %s %s %s\" overflow=\"hidden\">%s</svg>", place,
                         Num(vb.x), Num(vb.y), Num(vb.width), Num(vb.height), content);
  }
  return {};
}

// Works on a copy of the node with its animated values put in, then writes a group holding the
// primitive and the children. The parent matrix maps the enclosing user space to device pixels.
void NodeToSvg(const Node& source, const Matrix& parent, SvgWriter& w, std::string& out) {
  // Animated values as they stand at the scene's time.
  Node node = source;
  // Tracks are applied in order, so the later of two on the same property wins. A track that gives
  // no value leaves the node's static one in place.
  for (const Track& t : source.Animations()) {
    base::Result<AnimationValue> v = AnimationValueAt(base::Background(), t, w.time);
    if (!v.ok()) continue;
    if (t.property == AnimationProperty::kAnimateOpacity) node.opacity = v->number;
    if (t.property == AnimationProperty::kAnimateTransform) node.SetTransform(v->transform);
    if (t.property == AnimationProperty::kAnimateFillColor) {
      // Any earlier fill, a gradient included, is replaced by the solid colour. A text run is
      // reached through its holder and needs its own branch; primitives without a fill member are
      // left alone.
      std::visit(
          [&](auto& p) {
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, TextRunHolder>) {
              p.Mutable().fill = SolidPaint{v->color};
            } else if constexpr (requires { p.fill; }) {
              p.fill = SolidPaint{v->color};
            }
          },
          node.primitive);
    }
  }
  // Read after the animation loop, so an animated transform reaches both the attribute and the
  // ctm.
  const Matrix& m = node.Transform();
  // Only the node's own matrix is written, because nested groups already multiply in SVG. The
  // product is kept for filter sigmas and frame regions.
  Matrix ctm = parent.Mul(m);
  // The order in which these attributes are added doesn't matter: SVG applies the filter first,
  // then clipping, masking and opacity.
  std::string attributes = base::Sprintf(" transform=\"%s\"", MatrixAttribute(m));
  if (node.opacity != 1) attributes += base::Sprintf(" opacity=\"%s\"", Num(node.opacity));
  if (node.blend != BlendMode::kBlendNormal)
    attributes += base::Sprintf(" style=\"mix-blend-mode:%s\"", BlendName(node.blend));
  if (!node.Filters().empty())
    attributes += base::Sprintf(" filter=\"url(#%s)\"", FiltersToSvg(node.Filters(), ctm, w));
  if (node.Clip()) {
    std::string id = w.NewId("c");
    w.defs += base::Sprintf(
        "<clipPath id=\"%s\" clipPathUnits=\"userSpaceOnUse\"><path d=\"%s\" clip-rule=\"%s\" "
        "transform=\"%s\"/></clipPath>",
        id, PathData(node.Clip()->path.commands),
        node.Clip()->path.fill_rule == FillRule::kFillEvenOdd ? "evenodd" : "nonzero",
        MatrixAttribute(node.Clip()->transform));
    attributes += base::Sprintf(" clip-path=\"url(#%s)\"", id);
  }
  // A mask without a root is ignored and leaves the node unmasked.
  if (node.Mask() && node.Mask()->root) {
    std::string id = w.NewId("m"), content;
    // The mask's transform goes into the ctm here and onto the group around the content below; the
    // two must stay the same.
    NodeToSvg(*node.Mask()->root, ctm.Mul(node.Mask()->transform), w, content);
    // The region is given explicitly because SVG's default one is tied to the element's bounding
    // box and could cut the mask short.
    w.defs += base::Sprintf(
        "<mask id=\"%s\" maskUnits=\"userSpaceOnUse\" maskContentUnits=\"userSpaceOnUse\" %s "
        "style=\"mask-type:%s\"><g transform=\"%s\">%s</g></mask>",
        id, FrameRegion(ctm, w),
        node.Mask()->type == MaskType::kMaskLuminance ? "luminance" : "alpha",
        MatrixAttribute(node.Mask()->transform), content);
    attributes += base::Sprintf(" mask=\"url(#%s)\"", id);
  }
  // The effects sit on the group and so act on the primitive and its children together.
  out += "<g" + attributes + ">";
  if (const auto* r = std::get_if<Rect>(&node.primitive)) {
    out += base::Sprintf("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" rx=\"%s\" ry=\"%s\"",
                         Num(r->box.x), Num(r->box.y), Num(r->box.width), Num(r->box.height),
                         Num(r->radius_x), Num(r->radius_y));
    out += PaintAttributes("fill", r->fill, ctm, w) + StrokeAttributes(r->stroke, ctm, w) + "/>";
  } else if (const auto* e = std::get_if<Ellipse>(&node.primitive)) {
    out += base::Sprintf("<ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\"", Num(e->center.x),
                         Num(e->center.y), Num(e->radius_x), Num(e->radius_y));
    out += PaintAttributes("fill", e->fill, ctm, w) + StrokeAttributes(e->stroke, ctm, w) + "/>";
  } else if (const auto* p = std::get_if<Path>(&node.primitive)) {
    out += base::Sprintf("<path d=\"%s\" fill-rule=\"%s\"", PathData(p->commands),
                         p->fill_rule == FillRule::kFillEvenOdd ? "evenodd" : "nonzero");
    out += PaintAttributes("fill", p->fill, ctm, w) + StrokeAttributes(p->stroke, ctm, w) + "/>";
  } else if (const auto* im = std::get_if<Image>(&node.primitive)) {
    out += ImageToSvg(*im, ctm, w);
  } else if (const TextRun* t = TextRunIf(node.primitive)) {
    // The text as the SVG renderer lays it out with the named family: for a
    // look, not for pixel comparison.
    static const char* const kAnchors[] = {"start", "middle", "end"};
    // In element text these two characters would start a tag or an entity. Other bytes are copied
    // as they are, which keeps multi-byte UTF-8 characters whole.
    std::string escaped;
    for (char c : t->text) {
      if (c == '<')
        escaped += "&lt;";
      else if (c == '&')
        escaped += "&amp;";
      else
        escaped += c;
    }
    // An anchor value above 2 is read as end. The decoration strings carry their own leading
    // space, so an empty one leaves the tag well formed.
    out += base::Sprintf(
        "<text x=\"%s\" y=\"%s\" font-size=\"%s\" font-family=\"%s\" "
        "text-anchor=\"%s\"%s%s%s>%s</text>",
        Num(t->origin.x), Num(t->origin.y), Num(t->font.size), t->font.family,
        kAnchors[std::min<int>(2, static_cast<int>(t->anchor))],
        t->underline && t->strike ? " text-decoration=\"underline line-through\""
        : t->underline            ? " text-decoration=\"underline\""
        : t->strike               ? " text-decoration=\"line-through\""
                                  : "",
        PaintAttributes("fill", t->fill, ctm, w), StrokeAttributes(t->stroke, ctm, w), escaped);
  }
  // Children follow the primitive in list order, so they are painted over it and later ones over
  // earlier ones. Null entries are skipped.
  for (const NodePtr& child : node.children) {
    if (child) NodeToSvg(*child, ctm, w, out);
  }
  out += "</g>";
}

}  // namespace scene_svg_detail

using namespace scene_svg_detail;

// The scene must hold a document, as the pointer is dereferenced at once; the document's root may
// be null.
std::string SceneToSvg(const Scene& scene, SvgBlur blur) {
  const Document& doc = *scene.document;
  // Frame sizes are rounded up to whole pixels: a logical width of 100.2 at scale 2 gives 201.
  double w = std::ceil(doc.logical_width * scene.scale);
  double h = std::ceil(doc.logical_height * scene.scale);
  SvgWriter writer;
  writer.time = scene.time;
  writer.blur = blur;
  writer.frame_width = w;
  writer.frame_height = h;
  writer.doc = &doc;
  const Box& vb = doc.view_box;
  // Maps the view box onto the frame, each axis on its own. With a view box from x 10, width 100,
  // and a frame 200 wide, a is 2 and e is -20, so 10 lands on 0 and 110 on 200.
  Matrix view{w / vb.width, 0, 0, h / vb.height, -vb.x * w / vb.width, -vb.y * h / vb.height};
  std::string body;
  // The rectangle covers the view box, which fills the frame, and comes first so that everything
  // else is painted over it.
  if (scene.background) {
    const Color& c = *scene.background;
    body += base::Sprintf(
        "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"rgb(%d,%d,%d)\" "
        "fill-opacity=\"%s\"/>",
        Num(vb.x), Num(vb.y), Num(vb.width), Num(vb.height), c.r, c.g, c.b, Num(c.a / 255.0));
  }
  // Must run before the string below is built, as this walk is what fills the writer's defs.
  if (doc.root) NodeToSvg(*doc.root, view, writer, body);
  // With preserveAspectRatio none the SVG renderer stretches each axis separately, just as the
  // view matrix does; otherwise the rounded frame size could leave a margin.
  return base::Sprintf(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%s\" height=\"%s\" viewBox=\"%s %s %s "
      "%s\" preserveAspectRatio=\"none\"><defs>%s</defs>%s</svg>\n",
      Num(w), Num(h), Num(vb.x), Num(vb.y), Num(vb.width), Num(vb.height), writer.defs, body);
}

}  // namespace vela::r2avovur::tools
