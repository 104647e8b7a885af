// One SVG holding every shape kind on a 200 x 120 box, each with the point
// traced from outside towards its centre drawn as a dot. The document goes
// through the validating writer, must pass xmllint and render with
// rsvg-convert, and every traced point must lie on its outline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/testing/run_program.h"
#include "vela/internal/geomath/geomath.h"
#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/ellipse.h"
#include "vela/lib/geo/segment.h"
#include "vela/lib/shape/kind_internal.h"
#include "vela/lib/shape/shape.h"
#include "vela/lib/svg/markup.h"

namespace vela::shape {
namespace {

// The sides differ on purpose: kinds that look alike on a square box, such as a circle and an
// oval, are tested here with two unequal radii, 100 and 60.
constexpr double kWidth = 200;
constexpr double kHeight = 120;
constexpr int kColumns = 5;
// Distance between the left sides of two neighbouring boxes; rows lie 0.7 of it, 196, apart. A box
// 200 wide leaves a gap of 80, so an approach line starting 60 to the left of one shape still
// begins 20 clear of the shape before it.
constexpr double kCell = 280;

// Traced points are whole-number roundings of exact crossings, so each
// coordinate lies within 0.5 of a point of the outline: the distance here is
// the larger of the two axis distances to the nearest sampled outline point.
constexpr int kSamples = 20000;

double AxisDistance(const geo::Point& q, const geo::Point& p) {
  return std::max(std::fabs(q.x - p.x), std::fabs(q.y - p.y));
}

// Walks the parameter t from 0 to 1 in 20001 samples, both ends included, and keeps the nearest. A
// minimum over samples cannot fall below the true distance, so sampling can make the check
// stricter but cannot let a stray point pass.
double DistanceToPiece(geo::Intersectable& piece, const geo::Point& p) {
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= kSamples; ++i) {
    double t = static_cast<double>(i) / kSamples;
    geo::Point q;
    if (auto* segment = dynamic_cast<geo::Segment*>(&piece)) {
      q = *segment->start->Interpolate(*segment->end, t);
    } else if (auto* curve = dynamic_cast<geo::BezierCurve*>(&piece)) {
      q = *curve->At(t);
    } else if (auto* ellipse = dynamic_cast<geo::Ellipse*>(&piece)) {
      // Here t is a fraction of the full turn: t = 0.25 gives the point ry below the centre, as y
      // grows downwards in SVG.
      q = geo::Point{ellipse->center->x + ellipse->rx * std::cos(2 * M_PI * t),
                     ellipse->center->y + ellipse->ry * std::sin(2 * M_PI * t)};
    }
    best = std::min(best, AxisDistance(q, p));
  }
  return best;
}

// Rectangular kinds need their sides added from the box: the perimeter of a plain square is empty,
// and without the four segments the result would stay infinite and fail the comparison.
double DistanceToOutline(const Shape& shape, const geo::Point& p) {
  geo::Intersectables pieces = shape.Perimeter();
  if (shape.IsRectangular()) {
    const geo::Box& b = *shape.GetBox();
    // Corners go round the box in order, so that joining each to the next gives sides and not
    // diagonals; the remainder in the loop joins corner 3 back to corner 0.
    geo::PointRef corners[4] = {geo::NewPoint(b.top_left->x, b.top_left->y),
                                geo::NewPoint(b.top_left->x + b.width, b.top_left->y),
                                geo::NewPoint(b.top_left->x + b.width, b.top_left->y + b.height),
                                geo::NewPoint(b.top_left->x, b.top_left->y + b.height)};
    for (int i = 0; i < 4; ++i) {
      pieces.push_back(std::make_shared<geo::Segment>(corners[i], corners[(i + 1) % 4]));
    }
  }
  double best = std::numeric_limits<double>::infinity();
  for (const auto& piece : pieces) best = std::min(best, DistanceToPiece(*piece, p));
  return best;
}

std::string Num(double v) { return svg::FormatFloat(v); }

bool RunCommand(const std::vector<std::string>& argv) { return base::RunProgram(argv).status == 0; }

TEST(AllShapesSvg, EveryKindTracedAndRendered) {
  std::string body;
  int index = 0;
  for (const ShapeKind& kind : Kinds()) {
    double x = 40 + (index % kColumns) * kCell;
    // The division is between integers and yields the row. Index 7 falls in column 2 of row 1,
    // which puts its box at (600, 236).
    double y = 40 + (index / kColumns) * kCell * 0.7;
    ++index;
    geo::BoxRef box = geo::NewBox(geo::NewPoint(x, y), kWidth, kHeight);
    Shape shape = NewShape(kind.type, box);

    // The approach: from the upper left, slightly off the diagonal, towards
    // the centre.
    geo::Point center{x + kWidth / 2, y + kHeight / 2};
    // Relative to the box, the line runs from (-60, -20) to (100, 60), a slope of 0.5 against the
    // diagonal's 0.6. It therefore meets the left side 10 below the top corner and avoids the
    // corner itself.
    geo::Point previous{x - 60, y - 20};
    geomath::Crossing hit = geomath::FirstBoxIntersection(x, y, kWidth, kHeight, previous.x,
                                                          previous.y, center.x, center.y);
    // Fatal, because the coordinates of the hit feed the tracing on the next line.
    ASSERT_TRUE(hit.found) << kind.type;
    // Tracing starts from the crossing with the box and takes the outside point as well, which
    // gives the direction of the approach. The result may lie inside the box, where the drawn
    // outline is.
    geo::PointRef traced = TraceToShapeBorder(shape, geo::NewPoint(hit.x, hit.y), previous);
    // The extra 1e-3 leaves room for the gaps between samples and for floating-point error on top
    // of the rounding limit of 0.5.
    EXPECT_LE(DistanceToOutline(shape, *traced), 0.5 + 1e-3)
        << kind.type << " " << traced->ToString();

    body +=
        svg::OpenElement("g", {svg::Attr("class", "shape"),
                               svg::Attr("id", svg::ScopedID("shape-", kind.type, "").String())});
    // Path data decides how a kind is drawn. Kinds without any fall through to an ellipse for
    // circle and oval, or to a plain rectangle, both built from the same box that was traced.
    std::vector<std::string> paths = shape.GetSVGPathData();
    if (!paths.empty()) {
      for (const std::string& d : paths) {
        body += svg::EmptyElement(
            "path", {svg::Attr("d", d), svg::Attr("fill", "none"), svg::Attr("stroke", "#333")});
      }
    } else if (kind.type == kCircleType || kind.type == kOvalType) {
      body += svg::EmptyElement(
          "ellipse", {svg::FloatAttr("cx", center.x), svg::FloatAttr("cy", center.y),
                      svg::FloatAttr("rx", kWidth / 2), svg::FloatAttr("ry", kHeight / 2),
                      svg::Attr("fill", "none"), svg::Attr("stroke", "#333")});
    } else {
      body += svg::EmptyElement(
          "rect", {svg::FloatAttr("x", x), svg::FloatAttr("y", y), svg::FloatAttr("width", kWidth),
                   svg::FloatAttr("height", kHeight), svg::Attr("fill", "none"),
                   svg::Attr("stroke", "#333")});
    }
    // The line ends at the traced point and not at the centre, so a wrong trace shows up in the
    // picture as a dot away from the outline.
    body += svg::EmptyElement("line",
                              {svg::FloatAttr("x1", previous.x), svg::FloatAttr("y1", previous.y),
                               svg::FloatAttr("x2", traced->x), svg::FloatAttr("y2", traced->y),
                               svg::Attr("stroke", "#aaa")});
    body += svg::EmptyElement("circle",
                              {svg::FloatAttr("cx", traced->x), svg::FloatAttr("cy", traced->y),
                               svg::FloatAttr("r", 4), svg::Attr("fill", "#d22")});
    body += svg::OpenElement("text", {svg::FloatAttr("x", x), svg::FloatAttr("y", y + kHeight + 24),
                                      svg::Attr("font-size", "16")});
    body += svg::Text(kind.type).Value();
    body += svg::CloseElement("text");
    body += svg::CloseElement("g");
  }
  double total_width = 40 + kColumns * kCell;
  // Needs the final count, which is why the body is built before the opening tag. With 23 shapes,
  // 23 / 5 + 1 gives 5 rows and a height of 1020.
  double total_height = 40 + (index / kColumns + 1) * kCell * 0.7;
  // The white background comes before the body because SVG paints in document order; placed later
  // it would cover the shapes.
  std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
      svg::OpenElement(
          "svg", {svg::Attr("xmlns", "http://www.w3.org/2000/svg"),
                  svg::FloatAttr("width", total_width), svg::FloatAttr("height", total_height),
                  svg::Attr("viewBox", "0 0 " + Num(total_width) + " " + Num(total_height))}) +
      svg::EmptyElement("rect", {svg::Attr("width", "100%"), svg::Attr("height", "100%"),
                                 svg::Attr("fill", "white")}) +
      body + svg::CloseElement("svg") + "\n";
  // Ties the picture to the size of the kind table: adding or removing a kind means changing this
  // number.
  EXPECT_EQ(index, 23);

  std::filesystem::path directory = testing::TempDir();
  std::filesystem::path svg_path = directory / "vela_all_shapes.svg";
  std::filesystem::path png_path = directory / "vela_all_shapes.png";
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before the two programs read it.
  std::ofstream(svg_path) << document;
  EXPECT_TRUE(RunCommand({"xmllint", "--noout", svg_path.string()}));
  // Removes the picture of an earlier run, which could otherwise satisfy the size check below.
  // Removing a file that does not exist is no error.
  std::filesystem::remove(png_path);
  // Fatal, since asking for the size of a missing file throws.
  ASSERT_TRUE(RunCommand({"rsvg-convert", "-o", png_path.string(), svg_path.string()}));
  EXPECT_GT(std::filesystem::file_size(png_path), 1000u);
}

}  // namespace
}  // namespace vela::shape
