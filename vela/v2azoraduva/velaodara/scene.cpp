#include "vela/v2azoraduva/velaodara/scene.h"

#include <cmath>

namespace vela::velaodara {

std::shared_ptr<Document> NewDocument(Box view_box, NodePtr root) {
  auto doc = std::make_shared<Document>();
  doc->view_box = view_box;
  doc->logical_width = view_box.width;
  doc->logical_height = view_box.height;
  doc->root = std::move(root);
  return doc;
}

NodePtr NewNode(Primitive primitive) {
  auto node = std::make_shared<Node>();
  node->primitive = std::move(primitive);
  return node;
}

PathCommand MoveTo(Point p) { return {.kind = PathCommandKind::kPathMove, .p1 = p}; }
PathCommand LineTo(Point p) { return {.kind = PathCommandKind::kPathLine, .p1 = p}; }
PathCommand QuadraticTo(Point control, Point end) {
  return {.kind = PathCommandKind::kPathQuadratic, .p1 = control, .p2 = end};
}
PathCommand CubicTo(Point control1, Point control2, Point end) {
  return {.kind = PathCommandKind::kPathCubic, .p1 = control1, .p2 = control2, .p3 = end};
}
PathCommand ArcTo(double radius_x, double radius_y, double rotation, bool large_arc, bool sweep,
                  Point end) {
  return {.kind = PathCommandKind::kPathArc,
          .p1 = end,
          .radius_x = radius_x,
          .radius_y = radius_y,
          .rotation = rotation,
          .large_arc = large_arc,
          .sweep = sweep};
}
PathCommand ClosePath() { return {.kind = PathCommandKind::kPathClose}; }

AnimationValue NumberValue(double v) {
  AnimationValue out;
  out.kind = AnimationValueKind::kValueNumber;
  out.number = v;
  return out;
}
AnimationValue TransformValue(Matrix m) {
  AnimationValue out;
  out.kind = AnimationValueKind::kValueTransform;
  out.transform = m;
  return out;
}
AnimationValue ColorValue(Color c) {
  AnimationValue out;
  out.kind = AnimationValueKind::kValueColor;
  out.color = c;
  return out;
}
AnimationValue ShadowValue(DropShadow s) {
  AnimationValue out;
  out.kind = AnimationValueKind::kValueShadow;
  out.shadow = s;
  return out;
}

double UnderlineFraction(bool underline, std::optional<double> progress) {
  if (progress) {
    double p = *progress;
    if (std::isnan(p)) return p;
    return std::min(1.0, std::max(0.0, p));
  }
  return underline ? 1 : 0;
}

}  // namespace vela::velaodara
