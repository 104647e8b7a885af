// Error constructors, clips and small path helpers shared by every part of
// the builder.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"

namespace vela::velaodarabuild {

// Supplies the texts, outlines, paths and ids that scene nodes are made from, and settles the
// order in which a diagram's objects are drawn. Labels made from a kind and a quoted id go into
// the error constructors, so messages name the object at fault in one form. The clip functions
// differ only in the outline they pass to ClipOf, while ScenePath and PolygonPath attach fill and
// stroke to commands or points. DrawingOrder gathers shapes and connections into one list and
// sorts it with DrawsBefore.
std::string Quote(std::string_view text) { return base::Quote(text); }
namespace common_detail {
// `kind`, a space and the quoted id, written into one string.
std::string KindLabel(std::string_view kind, std::string_view id) {
  std::string out;
  // The 3 covers the space and the two quote marks. An id that needs escapes comes out longer, and
  // the string then grows as usual.
  out.reserve(kind.size() + id.size() + 3);
  out.append(kind);
  out += ' ';
  base::AppendQuoted(out, id);
  return out;
}
}  // namespace common_detail

std::string ShapeLabel(const v2irizoz::Shape& shape) {
  return common_detail::KindLabel("shape", shape.id);
}
std::string ConnectionLabel(const v2irizoz::Connection& connection) {
  return common_detail::KindLabel("connection", connection.id);
}

// Only the field name is quoted here. The label arrives already formed, so "shape "a"", "width"
// and "must be finite" give: scene: shape "a" field "width" must be finite.
base::Error InvalidField(std::string_view label, std::string_view field, std::string_view reason) {
  return base::Errorf("scene: %s field %s %s", label, base::Quote(field), reason);
}

base::Error Unsupported(std::string_view label, std::string_view feature) {
  return base::Errorf("scene: %s uses unsupported %s", label, feature);
}

namespace {
std::shared_ptr<velaodara::Clip> ClipOf(velaodara::PathCommands commands) {
  auto clip = std::make_shared<velaodara::Clip>();
  clip->path.commands = std::move(commands);
  return clip;
}
}  // namespace

std::shared_ptr<velaodara::Clip> BoxClip(double x, double y, double width, double height) {
  using namespace velaodara;
  double right = x + width, bottom = y + height;
  return ClipOf({MoveTo({x, y}), LineTo({right, y}), LineTo({right, bottom}), LineTo({x, bottom}),
                 ClosePath()});
}

// Runs clockwise from the top edge, with a quarter arc at each corner. The radius must not exceed
// half of either side, or the straight edges would run backwards; ClampBorderRadius gives such a
// value. A 100 by 40 box at the origin with r 10 has its top edge from x 10 to x 90.
std::shared_ptr<velaodara::Clip> RoundedBoxClip(double x, double y, double width, double height,
                                                double r) {
  using namespace velaodara;
  double right = x + width, bottom = y + height;
  return ClipOf({MoveTo({x + r, y}), LineTo({right - r, y}),
                 ArcTo(r, r, 0, false, true, {right, y + r}), LineTo({right, bottom - r}),
                 ArcTo(r, r, 0, false, true, {right - r, bottom}), LineTo({x + r, bottom}),
                 ArcTo(r, r, 0, false, true, {x, bottom - r}), LineTo({x, y + r}),
                 ArcTo(r, r, 0, false, true, {x + r, y}), ClosePath()});
}

// The corners are cubics, not arcs: the first control point sits on the curve's start and the
// second on the box corner itself. With r 8 and the box at the origin, the top-left curve runs
// from (0,8) to (8,0) and passes (1,4) halfway, so it is not symmetric and differs from
// RoundedBoxClip. Some lines have zero length because they end where the pen already is.
std::shared_ptr<velaodara::Clip> ImageShapeClip(double x, double y, double width, double height,
                                                double r) {
  using namespace velaodara;
  double right = x + width, bottom = y + height;
  return ClipOf({MoveTo({x, y + r}), LineTo({x, y + r}), CubicTo({x, y + r}, {x, y}, {x + r, y}),
                 LineTo({right - r, y}), LineTo({right - r, y}),
                 CubicTo({right - r, y}, {right, y}, {right, y + r}), LineTo({right, bottom - r}),
                 CubicTo({right, bottom - r}, {right, bottom}, {right - r, bottom}),
                 LineTo({x + r, bottom}), CubicTo({x + r, bottom}, {x, bottom}, {x, bottom - r}),
                 LineTo({x, y + r}), ClosePath()});
}

double ClampBorderRadius(double radius, double width, double height) {
  // The inner minimum is half the shorter side, and the outer maximum turns a negative radius or
  // size into 0. A radius of 30 on a 100 by 40 box becomes min(30, 20) = 20.
  return std::max(0.0, std::min(radius, std::min(width * 0.5, height * 0.5)));
}

base::Result<velaodara::Path> ScenePath(const std::vector<svg::PathCommand>& commands, Paint fill,
                                        StrokePtr stroke) {
  velaodara::Path path;
  path.commands.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    const svg::PathCommand& c = commands[i];
    switch (c.kind) {
      case svg::PathCommandKind::kMoveTo:
        path.commands.push_back(velaodara::MoveTo({c.end.x, c.end.y}));
        break;
      case svg::PathCommandKind::kLineTo:
        path.commands.push_back(velaodara::LineTo({c.end.x, c.end.y}));
        break;
      case svg::PathCommandKind::kCubicTo:
        path.commands.push_back(velaodara::CubicTo(
            {c.control1.x, c.control1.y}, {c.control2.x, c.control2.y}, {c.end.x, c.end.y}));
        break;
      case svg::PathCommandKind::kClose:
        path.commands.push_back(velaodara::ClosePath());
        break;
      default:
        // A command kind with no case above fails the whole path rather than being skipped, since
        // a gap would join the wrong points. The index tells which command it was.
        return base::Errorf("unknown typed command %d at index %d", static_cast<int>(c.kind),
                            static_cast<int64_t>(i));
    }
  }
  path.fill_rule = velaodara::FillRule::kFillNonZero;
  path.fill = std::move(fill);
  path.stroke = std::move(stroke);
  return path;
}

velaodara::Path PolygonPath(const std::vector<velaodara::Point>& points, Paint fill,
                            StrokePtr stroke) {
  velaodara::Path path;
  path.fill = std::move(fill);
  path.stroke = std::move(stroke);
  // With no points the path still carries its paints but has no commands, which also keeps
  // points[0] below from being read.
  if (points.empty()) return path;
  path.commands.push_back(velaodara::MoveTo(points[0]));
  for (size_t i = 1; i < points.size(); ++i) path.commands.push_back(velaodara::LineTo(points[i]));
  path.commands.push_back(velaodara::ClosePath());
  return path;
}

NodePtr PrimitiveNode(std::string_view id, velaodara::Primitive primitive) {
  return velaodara::NewNode(id, std::move(primitive));
}

// Measures the parts first, then copies them one after another into a single buffer. The text is
// copied, so the parts need not outlive the call, and no terminating zero is written.
void JoinedID::Join(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  char* at = inline_;
  // A text of exactly kInlineBytes still fits inline. In the inline case data_ points into this
  // object, so a plain member-by-member copy would refer to the source object's buffer.
  if (size > kInlineBytes) {
    heap_ = std::make_unique_for_overwrite<char[]>(size);
    at = heap_.get();
  }
  data_ = at;
  size_ = size;
  for (std::string_view part : parts) at = std::copy(part.begin(), part.end(), at);
}

JoinedID::JoinedID(std::string_view prefix, std::string_view part, int64_t index) {
  // The longest int64_t takes 20 characters, 19 digits and a minus sign, so the conversion cannot
  // run out of room and its error code needs no check.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, index);
  Join({prefix, part, std::string_view(digits, static_cast<size_t>(end.ptr - digits))});
}

JoinedID::JoinedID(std::string_view prefix, std::string_view suffix) { Join({prefix, suffix}); }

JoinedID::JoinedID(std::string_view first, std::string_view second, std::string_view third) {
  Join({first, second, third});
}

ShapeSubject::ShapeSubject(const v2irizoz::Shape& shape) {
  const std::string_view id = shape.id;
  // Plain means printable ASCII with no quote or backslash. Bytes from 0x80 up fail whether char
  // is signed or not: they are either negative or above 0x7E.
  const bool plain = std::all_of(
      id.begin(), id.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
  if (plain) {
    // A plain id needs no escaping, so it is joined between literal quote marks; other ids go
    // through the quoting in ShapeLabel.
    joined_.emplace("shape \"", id, "\"");
  } else {
    quoted_ = ShapeLabel(shape);
  }
}

NodePtr ClipMotionNode(NodePtr node, const std::optional<v2irizoz::MotionClip>& clip) {
  if (!clip) return node;
  // The clip goes on a new outer group, so it is not moved by the node's own transform and does
  // not replace a clip the node already has.
  NodePtr group = velaodara::NewNode();
  group->SetClip(BoxClip(static_cast<double>(clip->x), static_cast<double>(clip->y),
                         static_cast<double>(clip->width), static_cast<double>(clip->height)));
  group->children.push_back(std::move(node));
  return group;
}

// Compares z first. At equal z, two shapes compare by level, then by order; two connections
// compare by order; and a shape comes before a connection. For example, at one z, shapes of level
// 2 and level 1 followed by a connection are drawn as level 1, level 2, connection.
bool DrawsBefore(const DiagramObject& a, const DiagramObject& b) {
  if (a.z != b.z) return a.z < b.z;
  if (a.shape_object && b.shape_object && a.level != b.level) return a.level < b.level;
  if (a.shape_object == b.shape_object) return a.order < b.order;
  return a.shape_object;
}

// The entries hold pointers into the diagram, so it must outlive the result and its shape and
// connection lists must not be resized meanwhile.
std::vector<DiagramObject> DrawingOrder(const v2irizoz::Diagram& diagram) {
  std::vector<DiagramObject> objects;
  // The counter runs on from shapes to connections, so no two entries share an order and
  // DrawsBefore never leaves a tie.
  int64_t order = 0;
  if (diagram.shapes) {
    for (const v2irizoz::Shape& s : *diagram.shapes) {
      objects.push_back({&s, nullptr, s.z_index, s.level, true, order++});
    }
  }
  if (diagram.connections) {
    for (const v2irizoz::Connection& c : *diagram.connections) {
      objects.push_back({nullptr, &c, c.z_index, 0, false, order++});
    }
  }
  std::stable_sort(objects.begin(), objects.end(), DrawsBefore);
  return objects;
}

}  // namespace vela::velaodarabuild
