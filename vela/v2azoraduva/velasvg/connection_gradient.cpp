/*
 * Turns the gradient stroke of a connection into paints for the frames it is drawn in. New writes
 * the base gradient and keeps a matrix that lays the unit square over the connection's bounds;
 * Paint carries that matrix into a given frame and writes one derived element per distinct result.
 * MarkerEndpoints walks the path commands to build frames for the two ends, which Paint can take
 * as its argument. The writer and the definition set are held by pointer, so both must outlive the
 * object.
 */
#include "vela/v2azoraduva/velasvg/connection_gradient.h"

#include <cmath>

#include "base/format/format.h"
#include "vela/lib/svg/markup.h"

namespace vela::velasvg {

base::Result<ConnectionGradient> ConnectionGradient::New(ObjectWriter& writer,
                                                         DefinitionSet& defined,
                                                         const v2irizoz::Connection& c) {
  color::Gradient base = TRY(color::ParseGradient(c.stroke));
  DefineGradient(writer, defined, base);
  geo::Box bounds = v2irizoz::GradientBounds(c);
  // Bounds of 200 by 100 at (10, 20) send (0.5, 0.5) to (110, 70).
  velaodara::Matrix box{bounds.width, 0, 0, bounds.height, bounds.top_left->x, bounds.top_left->y};
  return ConnectionGradient(&writer, &defined, std::move(base), box);
}

std::string MatrixText(const velaodara::Matrix& m) {
  auto F = [](double v) { return svg::FormatFloat(v); };
  return base::Sprintf("matrix(%s %s %s %s %s %s)", F(m.a), F(m.b), F(m.c), F(m.d), F(m.e), F(m.f));
}

std::string ConnectionGradient::Paint(const velaodara::Matrix& matrix) {
  velaodara::Matrix g = matrix.Mul(box_);
  std::string transform = MatrixText(g);
  // The id comes from the base id and the formatted transform, so equal frames share one element
  // and a repeated call writes nothing.
  std::string id = color::UniqueGradientID(base_.id + transform);
  if (!defined_->contains(id)) {
    defined_->insert(id);
    std::vector<svg::Attribute> attributes = {svg::Attr("id", svg::LiteralID(id).String()),
                                              svg::Attr("gradientUnits", "userSpaceOnUse"),
                                              svg::Attr("gradientTransform", transform)};
    for (svg::Attribute& href : svg::HrefAttributes("#" + base_.id)) attributes.push_back(href);
    bool linear = base_.type == "linear";
    if (linear) {
      color::GradientVector v = color::LinearGradientVector(base_.direction).first;
      attributes.push_back(svg::FloatAttr("x1", v.x1));
      attributes.push_back(svg::FloatAttr("y1", v.y1));
      attributes.push_back(svg::FloatAttr("x2", v.x2));
      attributes.push_back(svg::FloatAttr("y2", v.y2));
    } else {
      // A circle in the unit square, which the box stretches into an ellipse.
      attributes.push_back(svg::Attr("cx", "0.5"));
      attributes.push_back(svg::Attr("cy", "0.5"));
      attributes.push_back(svg::Attr("r", "0.5"));
    }
    writer_->Write("<defs>" +
                   svg::EmptyElement(linear ? "linearGradient" : "radialGradient", attributes) +
                   "</defs>");
  }
  return svg::LocalIRI(svg::LiteralID(id));
}

velaodara::Matrix WorldToEndpoint(double x, double y, double angle) {
  // For an end at (10, 5) and an angle of 90 degrees, the world point (10, 7) becomes (2, 0).
  double cos = std::cos(-angle), sin = std::sin(-angle);
  // The shift by (-x, -y), then the rotation by -angle.
  return velaodara::Matrix{cos, sin, -sin, cos, -x * cos + y * sin, -x * sin - y * cos};
}

std::pair<velaodara::Matrix, velaodara::Matrix> MarkerEndpoints(const geo::Point& src_adjustment,
                                                                const geo::Point& dst_adjustment,
                                                                const v2irizoz::Connection& c) {
  geo::Point start, current;
  double first = 0, last = 0;
  bool first_set = false;
  auto step = [&](const geo::Point& p) {
    // A step of no length has no direction, and atan2(0, 0) would give 0. For a cubic whose first
    // control point lies on the start, the first angle thus comes from the second.
    if (!(p.x == current.x) || !(p.y == current.y)) {
      last = std::atan2(p.y - current.y, p.x - current.x);
      if (!first_set) {
        first = last;
        first_set = true;
      }
    }
    current = p;
  };
  v2irizoz::PathCommands(c, src_adjustment, dst_adjustment,
                         [&](const v2irizoz::ConnectionPathCommand& command) {
                           switch (command.kind) {
                             case v2irizoz::ConnectionPathCommand::kMove:
                               start = command.end;
                               current = command.end;
                               break;
                             case v2irizoz::ConnectionPathCommand::kCubic:
                             case v2irizoz::ConnectionPathCommand::kSmooth:
                               step(command.control1);
                               step(command.control2);
                               step(command.end);
                               break;
                             default:
                               step(command.end);
                           }
                           return true;
                         });
  return {WorldToEndpoint(start.x, start.y, first), WorldToEndpoint(current.x, current.y, last)};
}

}  // namespace vela::velasvg
