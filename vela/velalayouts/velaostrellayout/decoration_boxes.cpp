/*
 * Works out the boxes one engine node covers once drawn. The engine's shape type is first turned
 * into the type the renderer would use; a shape of that type, laid over the truncated body, then
 * supplies the inner box that inside captions and icons are placed in. The node is only read, and
 * the result keeps a borrowed pointer to it, so the node must outlive the result.
 */
#include <cmath>
#include <string>

#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velalayouts/velaostrellayout/decoration_boxes_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

namespace vela::velaostrellayout {
namespace decoration_boxes_detail {

// The shape type the renderer draws for an engine shape type: through the
// target diagram's keyword and back; a type either table lacks is a Square.
std::string RenderedShapeType(const std::string& type) {
  const auto& to_keyword = v2irizoz::OutlineTypeToKeyword();
  auto keyword = to_keyword.find(type);
  if (keyword == to_keyword.end()) return std::string(shape::kSquareType);
  const auto& to_type = v2irizoz::KeywordToOutlineType();
  auto back = to_type.find(keyword->second);
  return back == to_type.end() ? std::string(shape::kSquareType) : back->second;
}

geo::Box Placed(const geo::PointRef& corner, double width, double height) {
  geo::Box box;
  box.top_left = corner;
  box.width = width;
  box.height = height;
  return box;
}

}  // namespace decoration_boxes_detail

NodeDecorationBoxes RenderedDecorationBoxes(const layoutgraph::Node& node) {
  NodeDecorationBoxes drawn;
  drawn.node = &node;
  // Truncation goes toward zero, unlike floor: a corner at -3.7 becomes -3, and a width of 40.9
  // becomes 40.
  double x = node.IsPlaced() ? std::trunc(node.Corner().x) : 0;
  double y = node.IsPlaced() ? std::trunc(node.Corner().y) : 0;
  drawn.body = decoration_boxes_detail::Placed(geo::NewPoint(x, y), std::trunc(node.box.width),
                                               std::trunc(node.box.height));
  geo::BoxRef body = geo::NewBox(geo::NewPoint(x, y), drawn.body.width, drawn.body.height);
  shape::Shape outline =
      shape::NewShape(decoration_boxes_detail::RenderedShapeType(node.shape.GetType()), body);
  geo::BoxRef inner = outline.GetInnerBox();
  if (node.label != nullptr && !node.label->Text().empty()) {
    label::Position p = node.label->position;
    // Outside and border captions hang on the body. Other positions use the inner box, or the body
    // when the shape has none.
    const geo::Box& reference =
        label::IsOutside(p) || label::IsBorder(p) || inner == nullptr ? *body : *inner;
    double w = std::trunc(node.label->width);
    double h = std::trunc(node.label->height);
    drawn.caption = decoration_boxes_detail::Placed(
        label::GetPointOnBox(p, reference, kDecorationGap, w, h), w, h);
  }
  // An image node gets no icon box here even if it has an icon, so an empty icon does not prove
  // that the node lacks one.
  if (node.icon && node.shape_type != nodeshape::Kind::kImage) {
    label::Position p = node.icon->position;
    const geo::Box& reference = label::IsOutside(p) || inner == nullptr ? *body : *inner;
    // The icon is square and its side depends on the chosen reference box, so the reference must
    // be settled before size and corner.
    double side = static_cast<double>(v2irizoz::GetIconSize(reference, p));
    drawn.icon = decoration_boxes_detail::Placed(
        label::GetPointOnBox(p, reference, kDecorationGap, side, side), side, side);
  }
  return drawn;
}

}  // namespace vela::velaostrellayout
