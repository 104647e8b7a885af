#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/format/format.h"
#include "base/text/quote.h"

namespace vela::r2avovur::tools {
namespace {

using nlohmann::json;
using namespace velaodara;

base::Error Bad(std::string_view what) { return base::Errorf("scene json: %s", what); }

base::Result<double> Number(const json& j, std::string_view what) {
  if (!j.is_number()) return Bad(base::Sprintf("%s must be a number", what));
  return j.get<double>();
}

base::Result<std::vector<double>> Numbers(const json& j, size_t n, std::string_view what) {
  if (!j.is_array() || j.size() != n) {
    return Bad(base::Sprintf("%s must be a list of %d numbers", what, n));
  }
  std::vector<double> out;
  for (const json& v : j) out.push_back(TRY(Number(v, what)));
  return out;
}

base::Result<Color> ParseColor(const json& j) {
  std::vector<double> c = TRY(Numbers(j, 4, "colour"));
  for (double v : c) {
    if (v < 0 || v > 255) return Bad("colour channels must lie in [0, 255]");
  }
  return Color{static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]),
               static_cast<uint8_t>(c[3])};
}

base::Result<Paint> ParsePaint(const json& j) {
  if (j.is_null()) return Paint();
  if (j.is_array()) return Paint(SolidPaint{TRY(ParseColor(j))});
  if (j.is_object() && j.contains("linear")) {
    const json& g = j["linear"];
    LinearGradient lg;
    std::vector<double> p = TRY(Numbers(g.value("points", json()), 4, "linear points"));
    lg.start = {p[0], p[1]};
    lg.end = {p[2], p[3]};
    lg.units = PaintUnits::kUnitsUserSpaceOnUse;
    for (const json& s : g.value("stops", json::array())) {
      lg.stops.push_back({TRY(Number(s.at(0), "stop offset")), TRY(ParseColor(s.at(1)))});
    }
    return Paint(lg);
  }
  return Bad("paint must be a colour or {\"linear\": ...}");
}

base::Result<StrokePtr> ParseStroke(const json& j) {
  if (j.is_null()) return StrokePtr();
  if (!j.is_object()) return Bad("stroke must be an object");
  auto s = std::make_shared<Stroke>();
  s->paint = TRY(ParsePaint(j.value("paint", json())));
  s->width = TRY(Number(j.value("width", json(1)), "stroke width"));
  std::string cap = j.value("cap", "butt"), join = j.value("join", "miter");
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

base::Result<std::vector<PathCommand>> ParseCommands(const json& d) {
  if (!d.is_array()) return Bad("path d must be a list of commands");
  std::vector<PathCommand> out;
  for (const json& c : d) {
    if (!c.is_array() || c.empty() || !c[0].is_string()) return Bad("bad path command");
    std::string op = c[0];
    std::vector<double> v;
    for (size_t i = 1; i < c.size(); i++) v.push_back(TRY(Number(c[i], "path coordinate")));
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

base::Result<NodePtr> ParseNode(const json& j, int depth) {
  if (depth > kMaxSceneDepth) return Bad("nodes nest too deeply");
  if (!j.is_object()) return Bad("node must be an object");
  NodePtr node = NewNode();
  node->id = j.value("id", "");
  if (j.contains("transform")) {
    std::vector<double> m = TRY(Numbers(j["transform"], 6, "transform"));
    node->transform = {m[0], m[1], m[2], m[3], m[4], m[5]};
  }
  node->opacity = TRY(Number(j.value("opacity", json(1)), "opacity"));
  if (j.contains("rect")) {
    const json& r = j["rect"];
    std::vector<double> b = TRY(Numbers(r.value("box", json()), 4, "rect box"));
    Rect rect{.box = {b[0], b[1], b[2], b[3]},
              .radius_x = TRY(Number(r.value("rx", json(0)), "rx")),
              .radius_y = TRY(Number(r.value("ry", r.value("rx", json(0))), "ry"))};
    rect.fill = TRY(ParsePaint(r.value("fill", json())));
    rect.stroke = TRY(ParseStroke(r.value("stroke", json())));
    node->primitive = rect;
  } else if (j.contains("ellipse")) {
    const json& e = j["ellipse"];
    std::vector<double> c = TRY(Numbers(e.value("center", json()), 2, "ellipse center"));
    Ellipse ellipse{.center = {c[0], c[1]},
                    .radius_x = TRY(Number(e.value("rx", json(0)), "rx")),
                    .radius_y = TRY(Number(e.value("ry", e.value("rx", json(0))), "ry"))};
    ellipse.fill = TRY(ParsePaint(e.value("fill", json())));
    ellipse.stroke = TRY(ParseStroke(e.value("stroke", json())));
    node->primitive = ellipse;
  } else if (j.contains("path")) {
    const json& p = j["path"];
    Path path;
    path.commands = TRY(ParseCommands(p.value("d", json::array())));
    if (p.value("fillRule", "nonzero") == "evenodd") path.fill_rule = FillRule::kFillEvenOdd;
    path.fill = TRY(ParsePaint(p.value("fill", json())));
    path.stroke = TRY(ParseStroke(p.value("stroke", json())));
    node->primitive = path;
  }
  if (auto children = j.find("children"); children != j.end()) {
    if (!children->is_array()) return Bad("children must be a list");
    for (const json& c : *children) node->children.push_back(TRY(ParseNode(c, depth + 1)));
  }
  return node;
}

// ---- SVG ----

std::string Num(double v) { return base::FormatFloat(v); }

// fill="rgb(..)" fill-opacity="..", or none.
std::string PaintAttributes(std::string_view attribute, const Paint& paint) {
  if (const auto* solid = std::get_if<SolidPaint>(&paint)) {
    const Color& c = solid->color;
    return base::Sprintf(" %s=\"rgb(%d,%d,%d)\" %s-opacity=\"%s\"", attribute, c.r, c.g, c.b,
                         attribute, Num(c.a / 255.0));
  }
  return base::Sprintf(" %s=\"none\"", attribute);
}

std::string StrokeAttributes(const StrokePtr& stroke) {
  if (!stroke) return " stroke=\"none\"";
  std::string out = PaintAttributes("stroke", stroke->paint);
  out += base::Sprintf(" stroke-width=\"%s\"", Num(stroke->width));
  static const char* kCaps[] = {"butt", "round", "square"};
  static const char* kJoins[] = {"miter", "round", "bevel"};
  out += base::Sprintf(" stroke-linecap=\"%s\" stroke-linejoin=\"%s\"",
                       kCaps[static_cast<int>(stroke->cap) % 3],
                       kJoins[static_cast<int>(stroke->join) % 3]);
  out += base::Sprintf(" stroke-miterlimit=\"%s\"",
                       Num(stroke->miter_limit == 0 ? 4 : stroke->miter_limit));
  if (!stroke->dashes.empty()) {
    std::string dashes;
    for (double d : stroke->dashes) dashes += (dashes.empty() ? "" : ",") + Num(d);
    out += base::Sprintf(" stroke-dasharray=\"%s\" stroke-dashoffset=\"%s\"", dashes,
                         Num(stroke->dash_offset));
  }
  return out;
}

void NodeToSvg(const Node& node, std::string& out) {
  const Matrix& m = node.transform;
  out += base::Sprintf("<g transform=\"matrix(%s %s %s %s %s %s)\">", Num(m.a), Num(m.b), Num(m.c),
                       Num(m.d), Num(m.e), Num(m.f));
  if (const auto* r = std::get_if<Rect>(&node.primitive)) {
    out += base::Sprintf("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" rx=\"%s\" ry=\"%s\"",
                         Num(r->box.x), Num(r->box.y), Num(r->box.width), Num(r->box.height),
                         Num(r->radius_x), Num(r->radius_y));
    out += PaintAttributes("fill", r->fill) + StrokeAttributes(r->stroke) + "/>";
  } else if (const auto* e = std::get_if<Ellipse>(&node.primitive)) {
    out += base::Sprintf("<ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\"", Num(e->center.x),
                         Num(e->center.y), Num(e->radius_x), Num(e->radius_y));
    out += PaintAttributes("fill", e->fill) + StrokeAttributes(e->stroke) + "/>";
  } else if (const auto* p = std::get_if<Path>(&node.primitive)) {
    std::string d;
    for (const PathCommand& c : p->commands) {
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
        case PathCommandKind::kPathArc:
          d += base::Sprintf("A%s %s %s %d %d %s %s ", Num(c.radius_x), Num(c.radius_y),
                             Num(c.rotation * 180 / kPi), c.large_arc ? 1 : 0, c.sweep ? 1 : 0,
                             Num(c.p1.x), Num(c.p1.y));
          break;
        default:
          d += "Z ";
      }
    }
    out += base::Sprintf("<path d=\"%s\" fill-rule=\"%s\"", d,
                         p->fill_rule == FillRule::kFillEvenOdd ? "evenodd" : "nonzero");
    out += PaintAttributes("fill", p->fill) + StrokeAttributes(p->stroke) + "/>";
  }
  for (const NodePtr& child : node.children) {
    if (child) NodeToSvg(*child, out);
  }
  out += "</g>";
}

// Refuses text whose arrays and objects nest deeper than kMaxJsonDepth before
// any value is built, so neither the JSON reader nor the node walk meets a
// deep tree. Strings are skipped, escapes included.
base::Result<void> CheckJsonDepth(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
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

base::Result<Scene> ParseScene(std::string_view text) {
  if (text.size() > kMaxSceneBytes) return Bad("scene is too large");
  TRY(CheckJsonDepth(text));
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    // The reader's text names the line, column and token it stopped at,
    // after a bracketed exception id that means nothing to a reader.
    std::string_view what = e.what();
    if (size_t end = what.find("] "); what.starts_with('[') && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    return Bad(what);
  }
  if (!j.is_object()) return Bad("the scene must be a JSON object");
  std::vector<double> vb = TRY(Numbers(j.value("viewBox", json()), 4, "viewBox"));
  static const json kEmptyRoot = json::object();
  auto root_at = j.find("root");
  NodePtr root = TRY(ParseNode(root_at != j.end() ? *root_at : kEmptyRoot, 1));
  Scene scene;
  scene.document = NewDocument({vb[0], vb[1], vb[2], vb[3]}, root);
  if (j.contains("width")) scene.document->logical_width = TRY(Number(j["width"], "width"));
  if (j.contains("height")) scene.document->logical_height = TRY(Number(j["height"], "height"));
  if (j.contains("background")) scene.background = TRY(ParseColor(j["background"]));
  scene.scale = TRY(Number(j.value("scale", json(1)), "scale"));
  return scene;
}

base::Result<Scene> LoadScene(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("scene json: cannot open %s", path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return ParseScene(buffer.str());
}

std::string SceneToSvg(const Scene& scene) {
  const Document& doc = *scene.document;
  double w = std::ceil(doc.logical_width * scene.scale);
  double h = std::ceil(doc.logical_height * scene.scale);
  std::string out = base::Sprintf(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%s\" height=\"%s\" viewBox=\"%s %s %s "
      "%s\" "
      "preserveAspectRatio=\"none\">",
      Num(w), Num(h), Num(doc.view_box.x), Num(doc.view_box.y), Num(doc.view_box.width),
      Num(doc.view_box.height));
  if (scene.background) {
    const Color& c = *scene.background;
    out += base::Sprintf(
        "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"rgb(%d,%d,%d)\" "
        "fill-opacity=\"%s\"/>",
        Num(doc.view_box.x), Num(doc.view_box.y), Num(doc.view_box.width), Num(doc.view_box.height),
        c.r, c.g, c.b, Num(c.a / 255.0));
  }
  if (doc.root) NodeToSvg(*doc.root, out);
  out += "</svg>\n";
  return out;
}

}  // namespace vela::r2avovur::tools
