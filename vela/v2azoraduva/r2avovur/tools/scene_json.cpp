/*
 * Turns a JSON scene description into a document with its render settings. LoadScene reads a file
 * and hands its text and directory to ParseSceneIn, which checks size and nesting, parses the JSON
 * and then converts the node tree, the assets and the settings in that order. ParseNode recurses
 * through children and masks, and through ParsePaint into pattern tiles, passing a depth that
 * bounds the recursion. The small value parsers return the first error found, and TRY carries it
 * up to the caller. SceneOptions finally converts the parsed scene into options for the renderer.
 */
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/format/format.h"
#include "base/text/base64.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/r2avovur/animation.h"

namespace vela::r2avovur::tools {
namespace {

using nlohmann::json;
using namespace velaodara;

base::Error Bad(std::string_view what) { return base::Errorf("scene json: %s", what); }

// Accepts JSON numbers only, so a numeric string is refused. Callers rely on null failing too: a
// lookup that defaults to json() makes the field required, while one that defaults to json(0) or
// json(1) makes it optional.
base::Result<double> Number(const json& j, std::string_view what) {
  if (!j.is_number()) return Bad(base::Sprintf("%s must be a number", what));
  return j.get<double>();
}

// The length must match exactly, which lets callers index the result up to n - 1 without a check
// of their own. A missing list arrives as null and fails the array test.
base::Result<std::vector<double>> Numbers(const json& j, size_t n, std::string_view what) {
  if (!j.is_array() || j.size() != n) {
    return Bad(base::Sprintf("%s must be a list of %d numbers", what, n));
  }
  std::vector<double> out;
  for (const json& v : j) out.push_back(TRY(Number(v, what)));
  return out;
}

// The range test has to come before the casts, because converting a double outside uint8_t's range
// is undefined. Fractions are cut off, not rounded: 127.9 becomes 127.
base::Result<Color> ParseColor(const json& j) {
  std::vector<double> c = TRY(Numbers(j, 4, "colour"));
  for (double v : c) {
    if (v < 0 || v > 255) return Bad("colour channels must lie in [0, 255]");
  }
  return Color{static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]),
               static_cast<uint8_t>(c[3])};
}

// Declared early because patterns and nodes are mutually recursive: ParsePaint calls ParseNode for
// a tile's content, and ParseNode calls ParsePaint for fills.
base::Result<NodePtr> ParseNode(const json& j, int depth);

base::Result<Matrix> ParseMatrix(const json& j, std::string_view what) {
  std::vector<double> m = TRY(Numbers(j, 6, what));
  return Matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
}

// Keeps the stops in the order given, without sorting by offset. A gradient with no "stops" key
// yields an empty list, not an error.
base::Result<std::vector<GradientStop>> ParseStops(const json& g) {
  std::vector<GradientStop> stops;
  for (const json& s : g.value("stops", json::array())) {
    if (!s.is_array() || s.size() != 2) return Bad("a stop must be [offset, colour]");
    stops.push_back({TRY(Number(s.at(0), "stop offset")), TRY(ParseColor(s.at(1)))});
  }
  return stops;
}

base::Result<SpreadMethod> ParseSpread(const json& g) {
  std::string spread = g.value("spread", "pad");
  if (spread == "pad") return SpreadMethod::kSpreadPad;
  if (spread == "reflect") return SpreadMethod::kSpreadReflect;
  if (spread == "repeat") return SpreadMethod::kSpreadRepeat;
  return Bad(base::Sprintf("unknown spread %s", base::Quote(spread)));
}

// Only the exact name objectBoundingBox selects the box; other strings mean user space. This
// differs from ParseSpread, which refuses unknown names.
PaintUnits ParseUnits(const json& g) {
  return g.value("units", "userSpaceOnUse") == "objectBoundingBox"
             ? PaintUnits::kUnitsObjectBoundingBox
             : PaintUnits::kUnitsUserSpaceOnUse;
}

// Chooses the paint by JSON shape: null gives a default Paint, an array a solid colour and an
// object a gradient or pattern. If an object holds several of the keys, linear wins over radial
// and radial over pattern. The depth matters only to patterns, which can contain nodes.
base::Result<Paint> ParsePaint(const json& j, int depth) {
  if (j.is_null()) return Paint();
  if (j.is_array()) return Paint(SolidPaint{TRY(ParseColor(j))});
  if (j.is_object() && j.contains("linear")) {
    const json& g = j["linear"];
    LinearGradient lg;
    std::vector<double> p = TRY(Numbers(g.value("points", json()), 4, "linear points"));
    lg.start = {p[0], p[1]};
    lg.end = {p[2], p[3]};
    lg.units = ParseUnits(g);
    lg.spread = TRY(ParseSpread(g));
    if (g.contains("transform")) lg.transform = TRY(ParseMatrix(g["transform"], "transform"));
    lg.stops = TRY(ParseStops(g));
    return Paint(lg);
  }
  if (j.is_object() && j.contains("radial")) {
    const json& g = j["radial"];
    RadialGradient rg;
    std::vector<double> c = TRY(Numbers(g.value("center", json()), 2, "radial center"));
    rg.center = {c[0], c[1]};
    rg.radius = TRY(Number(g.value("r", json()), "radial r"));
    // The focal point falls back to the center, already validated above: center [50, 50] with no
    // "focal" gives focal (50, 50).
    std::vector<double> f = TRY(Numbers(g.value("focal", g.value("center", json())), 2, "focal"));
    rg.focal = {f[0], f[1]};
    rg.focal_radius = TRY(Number(g.value("fr", json(0)), "radial fr"));
    rg.units = ParseUnits(g);
    rg.spread = TRY(ParseSpread(g));
    if (g.contains("transform")) rg.transform = TRY(ParseMatrix(g["transform"], "transform"));
    rg.stops = TRY(ParseStops(g));
    return Paint(rg);
  }
  if (j.is_object() && j.contains("pattern")) {
    const json& g = j["pattern"];
    PatternPaint pp;
    std::vector<double> t = TRY(Numbers(g.value("tile", json()), 4, "pattern tile"));
    pp.tile = {t[0], t[1], t[2], t[3]};
    pp.units = PaintUnits::kUnitsUserSpaceOnUse;
    if (g.contains("transform")) pp.transform = TRY(ParseMatrix(g["transform"], "transform"));
    // A pattern's content counts as one level below the node that uses it, so patterns nested
    // inside patterns also reach the depth limit. Without "root" the tile gets an empty node.
    pp.root = TRY(ParseNode(g.value("root", json::object()), depth + 1));
    return Paint(pp);
  }
  return Bad("paint must be a colour or {\"linear\" | \"radial\" | \"pattern\": ...}");
}

// Null, which is also what callers pass for a missing stroke, gives an empty pointer. An empty
// object does create a stroke, of width 1 with a default Paint, because "paint" itself falls back
// to null.
base::Result<StrokePtr> ParseStroke(const json& j, int depth) {
  if (j.is_null()) return StrokePtr();
  if (!j.is_object()) return Bad("stroke must be an object");
  auto s = std::make_shared<Stroke>();
  s->paint = TRY(ParsePaint(j.value("paint", json()), depth));
  s->width = TRY(Number(j.value("width", json(1)), "stroke width"));
  std::string cap = j.value("cap", "butt"), join = j.value("join", "miter");
  // Names other than round and square give a butt cap; the join below falls back to miter in the
  // same way.
  s->cap = cap == "round"    ? LineCap::kCapRound
           : cap == "square" ? LineCap::kCapSquare
                             : LineCap::kCapButt;
  s->join = join == "round"   ? LineJoin::kJoinRound
            : join == "bevel" ? LineJoin::kJoinBevel
                              : LineJoin::kJoinMiter;
  s->miter_limit = TRY(Number(j.value("miterLimit", json(0)), "miter limit"));
  for (const json& d : j.value("dashes", json::array()))
    s->dashes.push_back(TRY(Number(d, "dash")));
  s->dash_offset = TRY(Number(j.value("dashOffset", json(0)), "dash offset"));
  return StrokePtr(s);
}

// Each command is an array with its letter first, such as ["L", 10, 20]. Its numbers are all
// converted before the letter is examined, so a non-numeric coordinate is reported ahead of an
// unknown command.
base::Result<PathCommands> ParseCommands(const json& d) {
  if (!d.is_array()) return Bad("path d must be a list of commands");
  PathCommands out;
  for (const json& c : d) {
    if (!c.is_array() || c.empty() || !c[0].is_string()) return Bad("bad path command");
    std::string op = c[0];
    std::vector<double> v;
    for (size_t i = 1; i < c.size(); i++) v.push_back(TRY(Number(c[i], "path coordinate")));
    // Must run before v is indexed in each branch below. The count is exact, so surplus numbers
    // are an error as well: ["L", 1, 2, 3] is refused.
    auto need = [&](size_t n) -> base::Result<void> {
      if (v.size() != n) return Bad(base::Sprintf("path command %s takes %d numbers", op, n));
      return base::Ok();
    };
    if (op == "M") {
      TRY(need(2));
      out.push_back(MoveTo({v[0], v[1]}));
    } else if (op == "L") {
      TRY(need(2));
      out.push_back(LineTo({v[0], v[1]}));
    } else if (op == "Q") {
      TRY(need(4));
      out.push_back(QuadraticTo({v[0], v[1]}, {v[2], v[3]}));
    } else if (op == "C") {
      TRY(need(6));
      out.push_back(CubicTo({v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}));
    } else if (op == "A") {
      TRY(need(7));
      // The third number is given in degrees and converted to radians, so 90 becomes kPi / 2. The
      // fourth and fifth are flags, where any non-zero number means true.
      out.push_back(ArcTo(v[0], v[1], v[2] * kPi / 180, v[3] != 0, v[4] != 0, {v[5], v[6]}));
    } else if (op == "Z") {
      TRY(need(0));
      out.push_back(velaodara::ClosePath());
    } else {
      return Bad(base::Sprintf("unknown path command %s", base::Quote(op)));
    }
  }
  return out;
}

// duration_cast truncates toward zero, so a fraction finer than one TimeSpan tick is lost.
TimeSpan Seconds(double v) {
  return std::chrono::duration_cast<TimeSpan>(std::chrono::duration<double>(v));
}

// The property decides the value kind once for the whole track, and each keyframe's value is then
// read as that kind: a number for opacity, a six-number matrix for transform, a colour for fill.
// Delay defaults to 0 and duration to 1 second. Keyframes keep their listed order.
base::Result<Track> ParseTrack(const json& a) {
  Track t;
  std::string property = a.value("property", "");
  AnimationValueKind kind;
  if (property == "opacity") {
    t.property = AnimationProperty::kAnimateOpacity;
    kind = AnimationValueKind::kValueNumber;
  } else if (property == "transform") {
    t.property = AnimationProperty::kAnimateTransform;
    kind = AnimationValueKind::kValueTransform;
  } else if (property == "fill") {
    t.property = AnimationProperty::kAnimateFillColor;
    kind = AnimationValueKind::kValueColor;
  } else {
    return Bad(base::Sprintf("unknown animation property %s", base::Quote(property)));
  }
  t.delay = Seconds(TRY(Number(a.value("delay", json(0)), "delay")));
  t.duration = Seconds(TRY(Number(a.value("duration", json(1)), "duration")));
  t.repeat = a.value("repeat", false);
  for (const json& k : a.value("keyframes", json::array())) {
    if (!k.is_array() || k.size() < 2) return Bad("a keyframe must be [offset, value, easing?]");
    Keyframe key;
    key.offset = TRY(Number(k[0], "keyframe offset"));
    key.value.kind = kind;
    if (kind == AnimationValueKind::kValueNumber) key.value.number = TRY(Number(k[1], "value"));
    if (kind == AnimationValueKind::kValueTransform)
      key.value.transform = TRY(ParseMatrix(k[1], "value"));
    if (kind == AnimationValueKind::kValueColor) key.value.color = TRY(ParseColor(k[1]));
    if (k.size() > 2) {
      // An array holds the four cubic-bezier numbers and a string names a step easing. With no
      // third element the keyframe keeps its default easing.
      const json& e = k[2];
      if (e.is_array()) {
        std::vector<double> c = TRY(Numbers(e, 4, "cubic-bezier easing"));
        key.easing = {EasingKind::kEaseCubicBezier, c[0], c[1], c[2], c[3]};
      } else if (e == "step-start") {
        key.easing.kind = EasingKind::kEaseStepStart;
      } else if (e == "step-end") {
        key.easing.kind = EasingKind::kEaseStepEnd;
      }
    }
    t.keyframes.push_back(key);
  }
  return t;
}

// "align": "none" or "xMinYMin".."xMaxYMax" (or the number 0..9),
// "fit": "meet" or "slice" (or 0, 1).
base::Result<AspectRatio> ParseAspect(const json& j) {
  // The position in this table is cast straight to AspectAlign, so the order must match the enum's
  // values: xMidYMid is found at index 5 and becomes AspectAlign 5.
  static const char* const kAligns[] = {"none",     "xMinYMin", "xMidYMin", "xMaxYMin", "xMinYMid",
                                        "xMidYMid", "xMaxYMid", "xMinYMax", "xMidYMax", "xMaxYMax"};
  AspectRatio aspect;
  if (auto a = j.find("align"); a != j.end()) {
    if (a->is_number_integer()) {
      aspect.align = static_cast<AspectAlign>(a->get<int>());
    } else {
      // A value that is neither integer nor string becomes an empty name, which is not in the
      // table and so ends in the error below.
      std::string name = a->is_string() ? a->get<std::string>() : "";
      auto it = std::find(std::begin(kAligns), std::end(kAligns), name);
      if (it == std::end(kAligns)) return Bad("unknown image align");
      aspect.align = static_cast<AspectAlign>(it - std::begin(kAligns));
    }
  }
  // "meet" assigns nothing and so yields the fit that AspectRatio starts with, as does leaving the
  // key out.
  if (auto f = j.find("fit"); f != j.end()) {
    if (f->is_number_integer()) {
      aspect.fit = static_cast<AspectFit>(f->get<int>());
    } else if (*f == "slice") {
      aspect.fit = AspectFit::kFitSlice;
    } else if (*f != "meet") {
      return Bad("unknown image fit");
    }
  }
  return aspect;
}

// Inline base64 data takes precedence over "file" when both are given.
base::Result<std::vector<uint8_t>> ReadAssetBytes(const json& a, const std::string& dir) {
  std::string bytes;
  if (a.contains("base64")) {
    bytes = TRY(base::DecodeBase64(a.value("base64", "")));
  } else {
    std::string path = a.value("file", "");
    // dir is joined without a separator, so it must be empty or end in a slash: "scenes/" and
    // "a.png" give "scenes/a.png". Absolute paths ignore it.
    if (!path.empty() && path[0] != '/') path = dir + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Bad("cannot open asset file " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
  }
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// "assets": {"id": {"raster": {"mime": ..., "file" or "base64": ...,
// "width": w, "height": h, "decodedBytes": n}}, "id2": {"vector":
// {"viewBox": [x, y, w, h], "root": node}}}. Relative files are read from
// `dir`.
base::Result<void> ParseAssets(const json& j, Document& doc, const std::string& dir) {
  // Each key becomes an asset ID in doc. Entries are stored as they are read, so an error can
  // leave doc partly filled; ParseSceneIn drops the whole scene in that case.
  if (!j.is_object()) return Bad("assets must be an object");
  for (const auto& [id, a] : j.items()) {
    if (a.contains("raster")) {
      const json& r = a["raster"];
      RasterAsset raster;
      raster.mime_type = r.value("mime", "image/png");
      raster.data = TRY(ReadAssetBytes(r, dir));
      // The sizes are taken from the JSON as stated, 0 when absent, and are not derived from the
      // image bytes.
      raster.pixel_width = static_cast<int64_t>(TRY(Number(r.value("width", json(0)), "width")));
      raster.pixel_height = static_cast<int64_t>(TRY(Number(r.value("height", json(0)), "height")));
      raster.decoded_bytes =
          static_cast<int64_t>(TRY(Number(r.value("decodedBytes", json(0)), "decodedBytes")));
      doc.assets[id] = std::move(raster);
    } else if (a.contains("font")) {
      const json& f = a["font"];
      FontAsset font;
      font.mime_type = f.value("mime", "font/ttf");
      font.data = TRY(ReadAssetBytes(f, dir));
      font.face_index = static_cast<uint16_t>(TRY(Number(f.value("face", json(0)), "face")));
      doc.assets[id] = std::move(font);
    } else if (a.contains("vector")) {
      const json& v = a["vector"];
      std::vector<double> vb = TRY(Numbers(v.value("viewBox", json()), 4, "vector viewBox"));
      // Starts at depth 2, as if the asset hung directly under the scene's root, which has depth
      // 1.
      VectorAsset vector{.view_box = {vb[0], vb[1], vb[2], vb[3]},
                         .root = TRY(ParseNode(v.value("root", json::object()), 2))};
      doc.assets[id] = std::move(vector);
    } else {
      return Bad("an asset must be {\"raster\": ...}, {\"font\": ...} or {\"vector\": ...}");
    }
  }
  return {};
}

// Builds one node and, through recursion, everything below it. At most one primitive is read, the
// first found in the order rect, ellipse, path, text, image; a node with none of them can still
// carry children. Clip, mask, filters and animations apply whichever primitive was chosen.
base::Result<NodePtr> ParseNode(const json& j, int depth) {
  // Depth kMaxSceneDepth itself is allowed. Children, mask roots and pattern roots each add one,
  // so every recursive path meets this test.
  if (depth > kMaxSceneDepth) return Bad("nodes nest too deeply");
  if (!j.is_object()) return Bad("node must be an object");
  NodePtr node = NewNode(j.value("id", ""), {});
  // contains has to come first, here and for the keys below: operator[] on a const json with a
  // missing key is undefined behaviour.
  if (j.contains("transform")) node->SetTransform(TRY(ParseMatrix(j["transform"], "transform")));
  node->opacity = TRY(Number(j.value("opacity", json(1)), "opacity"));
  if (j.contains("rect")) {
    const json& r = j["rect"];
    std::vector<double> b = TRY(Numbers(r.value("box", json()), 4, "rect box"));
    // ry falls back to rx, and rx to 0, so "rx": 4 alone gives both radii 4. The ellipse below
    // follows the same rule.
    Rect rect{.box = {b[0], b[1], b[2], b[3]},
              .radius_x = TRY(Number(r.value("rx", json(0)), "rx")),
              .radius_y = TRY(Number(r.value("ry", r.value("rx", json(0))), "ry"))};
    rect.fill = TRY(ParsePaint(r.value("fill", json()), depth));
    rect.stroke = TRY(ParseStroke(r.value("stroke", json()), depth));
    node->primitive = rect;
  } else if (j.contains("ellipse")) {
    const json& e = j["ellipse"];
    std::vector<double> c = TRY(Numbers(e.value("center", json()), 2, "ellipse center"));
    Ellipse ellipse{.center = {c[0], c[1]},
                    .radius_x = TRY(Number(e.value("rx", json(0)), "rx")),
                    .radius_y = TRY(Number(e.value("ry", e.value("rx", json(0))), "ry"))};
    ellipse.fill = TRY(ParsePaint(e.value("fill", json()), depth));
    ellipse.stroke = TRY(ParseStroke(e.value("stroke", json()), depth));
    node->primitive = ellipse;
  } else if (j.contains("path")) {
    const json& p = j["path"];
    Path path;
    path.commands = TRY(ParseCommands(p.value("d", json::array())));
    if (p.value("fillRule", "nonzero") == "evenodd") path.fill_rule = FillRule::kFillEvenOdd;
    path.fill = TRY(ParsePaint(p.value("fill", json()), depth));
    path.stroke = TRY(ParseStroke(p.value("stroke", json()), depth));
    node->primitive = path;
  } else if (j.contains("text")) {
    const json& t = j["text"];
    TextRun run;
    run.text = t.value("text", "");
    std::vector<double> o = TRY(Numbers(t.value("origin", json::array({0, 0})), 2, "text origin"));
    run.origin = {o[0], o[1]};
    std::string anchor = t.value("anchor", "start");
    if (anchor == "middle") run.anchor = TextAnchor::kAnchorMiddle;
    if (anchor == "end") run.anchor = TextAnchor::kAnchorEnd;
    run.font.asset = t.value("font", "");
    run.font.family = t.value("family", "");
    run.font.size = TRY(Number(t.value("size", json(16)), "text size"));
    for (const json& f : t.value("fallbacks", json::array())) {
      // A non-string entry becomes an empty ID instead of being dropped, so the entries after it
      // keep their positions.
      run.fallbacks.push_back(f.is_string() ? f.get<std::string>() : "");
    }
    // Text without "fill" is opaque black, whereas a shape without one gets a default Paint. An
    // explicit null still gives text the default Paint.
    run.fill = TRY(ParsePaint(t.value("fill", json::array({0, 0, 0, 255})), depth));
    run.stroke = TRY(ParseStroke(t.value("stroke", json()), depth));
    run.underline = t.value("underline", false);
    if (t.contains("underlineProgress")) {
      run.underline_progress = TRY(Number(t["underlineProgress"], "underlineProgress"));
    }
    run.strike = t.value("strike", false);
    node->primitive = std::move(run);
  } else if (j.contains("image")) {
    const json& im = j["image"];
    std::vector<double> b = TRY(Numbers(im.value("box", json()), 4, "image box"));
    Image image{.asset = im.value("asset", ""), .box = {b[0], b[1], b[2], b[3]}};
    image.aspect = TRY(ParseAspect(im));
    node->primitive = image;
  }
  if (j.contains("blend")) {
    static const std::map<std::string, BlendMode> kModes = {
        {"normal", BlendMode::kBlendNormal},   {"multiply", BlendMode::kBlendMultiply},
        {"darken", BlendMode::kBlendDarken},   {"color-burn", BlendMode::kBlendColorBurn},
        {"overlay", BlendMode::kBlendOverlay}, {"lighten", BlendMode::kBlendLighten}};
    // Only the names in the table are accepted. Without a "blend" key this block is skipped and
    // the node keeps its default mode.
    auto mode = kModes.find(j.value("blend", ""));
    if (mode == kModes.end()) return Bad("unknown blend mode");
    node->blend = mode->second;
  }
  if (j.contains("clip")) {
    const json& c = j["clip"];
    auto clip = std::make_shared<Clip>();
    clip->path.commands = TRY(ParseCommands(c.value("d", json::array())));
    if (c.value("fillRule", "nonzero") == "evenodd") clip->path.fill_rule = FillRule::kFillEvenOdd;
    if (c.contains("transform")) clip->transform = TRY(ParseMatrix(c["transform"], "transform"));
    node->SetClip(clip);
  }
  if (j.contains("mask")) {
    const json& m = j["mask"];
    auto mask = std::make_shared<Mask>();
    mask->type =
        m.value("type", "alpha") == "luminance" ? MaskType::kMaskLuminance : MaskType::kMaskAlpha;
    // The mask's content is a node tree of its own, charged one level deeper than the masked node.
    mask->root = TRY(ParseNode(m.value("root", json::object()), depth + 1));
    if (m.contains("transform")) mask->transform = TRY(ParseMatrix(m["transform"], "transform"));
    node->SetMask(mask);
  }
  // Filters are appended in list order. An entry with both keys counts as a blur, since that is
  // tested first.
  for (const json& f : j.value("filters", json::array())) {
    if (f.contains("blur")) {
      const json& b = f["blur"];
      std::vector<double> sigma = TRY(Numbers(b.value("sigma", json()), 2, "blur sigma"));
      node->MutableFilters().push_back(GaussianBlur{
          .linear_rgb = b.value("linearRGB", false), .sigma_x = sigma[0], .sigma_y = sigma[1]});
    } else if (f.contains("shadow")) {
      const json& d = f["shadow"];
      std::vector<double> off = TRY(Numbers(d.value("offset", json()), 2, "shadow offset"));
      std::vector<double> sigma = TRY(Numbers(d.value("sigma", json()), 2, "shadow sigma"));
      node->MutableFilters().push_back(
          DropShadow{.offset_x = off[0],
                     .offset_y = off[1],
                     .sigma_x = sigma[0],
                     .sigma_y = sigma[1],
                     .color = TRY(ParseColor(d.value("color", json())))});
    } else {
      return Bad("a filter must be {\"blur\": ...} or {\"shadow\": ...}");
    }
  }
  for (const json& a : j.value("animations", json::array())) {
    node->MutableAnimations().push_back(TRY(ParseTrack(a)));
  }
  // find gives access to the list in place, where value() would copy the whole subtree again at
  // each level of the tree.
  if (auto children = j.find("children"); children != j.end()) {
    if (!children->is_array()) return Bad("children must be a list");
    for (const json& c : *children) node->children.push_back(TRY(ParseNode(c, depth + 1)));
  }
  return node;
}

// Refuses text whose arrays and objects nest deeper than kMaxJsonDepth before
// any value is built, so neither the JSON reader nor the node walk meets a
// deep tree. Strings are skipped, escapes included.
base::Result<void> CheckJsonDepth(std::string_view text) {
  // Counts open brackets in a single pass without recursion. Whether brackets match is left to
  // json::parse, which runs afterwards.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped byte, so the quote in \" does not end the string and brackets
        // after it are still ignored.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Incremented before the comparison, so exactly kMaxJsonDepth open levels pass and the next
      // bracket fails. The reported byte offset counts from 0.
      if (++depth > kMaxJsonDepth) {
        return Bad(base::Sprintf("nesting deeper than %d levels at byte %d", kMaxJsonDepth, i));
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}

}  // namespace

// With an empty directory, relative asset files resolve against the process's working directory.
base::Result<Scene> ParseScene(std::string_view text) { return ParseSceneIn(text, ""); }

// The order of the first steps matters: the size limit bounds the depth scan, and the depth scan
// must finish before json::parse builds a tree. Of the scene's keys only "viewBox" is required; a
// missing root becomes an empty node.
base::Result<Scene> ParseSceneIn(std::string_view text, const std::string& dir) {
  if (text.size() > kMaxSceneBytes) return Bad("scene is too large");
  TRY(CheckJsonDepth(text));
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    // The reader's text names the line, column and token it stopped at,
    // after a bracketed exception id that means nothing to a reader.
    std::string_view what = e.what();
    // Drops the prefix through "] ", so "[json.exception.parse_error.101] parse error" becomes
    // "parse error". Text without that form is kept whole. The view points into e, so it must be
    // used inside this handler.
    if (size_t end = what.find("] "); what.starts_with('[') && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    return Bad(what);
  }
  if (!j.is_object()) return Bad("the scene must be a JSON object");
  std::vector<double> vb = TRY(Numbers(j.value("viewBox", json()), 4, "viewBox"));
  // A named constant lets the conditional below yield a reference; a temporary there would force a
  // copy of the whole root tree.
  static const json kEmptyRoot = json::object();
  auto root_at = j.find("root");
  NodePtr root = TRY(ParseNode(root_at != j.end() ? *root_at : kEmptyRoot, 1));
  Scene scene;
  scene.document = NewDocument({vb[0], vb[1], vb[2], vb[3]}, root);
  if (j.contains("width")) scene.document->logical_width = TRY(Number(j["width"], "width"));
  if (j.contains("height")) scene.document->logical_height = TRY(Number(j["height"], "height"));
  // Can follow the node tree because nodes hold assets by ID only and nothing is looked up during
  // parsing.
  if (j.contains("assets")) TRY(ParseAssets(j["assets"], *scene.document, dir));
  if (j.contains("background")) scene.background = TRY(ParseColor(j["background"]));
  scene.scale = TRY(Number(j.value("scale", json(1)), "scale"));
  scene.time = Seconds(TRY(Number(j.value("time", json(0)), "time")));
  return scene;
}

base::Result<Scene> LoadScene(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("scene json: cannot open %s", path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  size_t slash = path.rfind('/');
  // The slash stays in the directory, as ReadAssetBytes expects: "scenes/a.json" gives "scenes/",
  // and a bare "a.json" gives an empty string.
  return ParseSceneIn(buffer.str(), slash == path.npos ? "" : path.substr(0, slash + 1));
}

// Starts from the visualizer's options for the document and replaces scale, background and time
// with the scene's values.
FrameOptions SceneOptions(const Scene& scene) {
  FrameOptions options = VisualizerOptions(*scene.document);
  options.scale = scene.scale;
  // Clears any background set by VisualizerOptions, so a scene that names none is rendered without
  // one.
  options.background.reset();
  if (scene.background) options.background = FromNRGBA(*scene.background);
  options.time = scene.time;
  return options;
}

}  // namespace vela::r2avovur::tools
