// Inner boxes, inside placements and dimensions to fit of the shape kinds,
// and the constant kind table. Every function reads the shape's box at the
// time of the call and returns new boxes.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "vela/lib/geo/number.h"
#include "vela/lib/shape/kind_internal.h"

namespace vela::shape {
namespace {

using Size = std::pair<double, double>;

// Cloud proportions by width-to-height ratio.
enum class Proportion { kWide, kTall, kEven };

// Each branch's fractions for placement, inner box and size hang on this choice, so those
// functions must reach it with comparable ratios. A 200 by 100 content (2.0) is wide, 100 by 200
// (0.5) is tall and a square is even. A ratio equal to either limit counts as even, and so does
// the NaN of 0/0, because both comparisons fail.
Proportion CloudProportion(double ratio) {
  if (ratio > 1.2472627737226278) return Proportion::kWide;
  if (ratio < 0.8347560975609756) return Proportion::kTall;
  return Proportion::kEven;
}

geo::BoxRef MakeBox(double x, double y, double width, double height) {
  return geo::NewBox(geo::NewPoint(x, y), width, height);
}

// The box's left, top, width and height.
struct Frame {
  double x, y, w, h;
};

// Copies the numbers out, so the arithmetic that follows never writes to the shape's own box. The
// box and its top-left point are dereferenced unchecked and must exist.
Frame FrameOf(const Shape& shape) {
  const geo::Box& box = *shape.GetBox();
  return {box.top_left->x, box.top_left->y, box.width, box.height};
}

constexpr double kPersonSide = 0.2957540263543192;  // a person's side margin, of the width
// PageInnerBox and PageDimensions share both fold constants; changing one use alone would make the
// computed size disagree with the space inside.
constexpr double kPageFoldWidth = 20.8164;
constexpr double kPageFoldHeight = 61.044;

}  // namespace

// The four sizes below take half the extent until a fixed value is reached. Limit and value agree
// at the switch (60 / 2 = 30, 90 / 2 = 45, 48 / 2 = 24), so nothing jumps as a shape grows.
double CalloutTipWidth(double width) { return width < 60 ? width / 2 : 30; }
double CalloutTipHeight(double height) { return height < 90 ? height / 2 : 45; }
double CylinderArcHeight(double height) { return height < 48 ? height / 2 : 24; }
double QueueArcWidth(double width) { return width < 48 ? width / 2 : 24; }

double PackageTabWidth(double width) {
  double tab = width / 2;
  // At 100 the half is already 50, so in effect the upper bound does the work: widths above 300
  // keep a tab of 150.
  if (width >= 100) tab = std::clamp(tab, 50.0, 150.0);
  return tab;
}

// The cap takes over at a height of 275, where a fifth is 55. PackageDimensions relies on both the
// share and the cap.
double PackageTabHeight(double height) { return std::min(55.0, 0.2 * height); }

// Depends on the width alone and comes to 0.396 of it. C4PersonDimensions repeats the same formula
// on its own width, so the two must change together.
double C4PersonHeadHeight(double width) { return 0.22 * width + 0.8 * 0.22 * width; }

// Unlike the sizes above, this one jumps at its limit: a width of 35 gives 17.5, anything wider
// gives 35.
double StepWedgeWidth(double width) { return width <= 35 ? width / 2 : 35; }

namespace kinds {

geo::BoxRef CalloutInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  return MakeBox(f.x, f.y, f.w, f.h - CalloutTipHeight(f.h));
}

geo::BoxRef EllipseInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  // Zero padding yields the bare corner of the inner box. The same inset is then taken off the
  // opposite side, which keeps the box centred: a circle 100 wide at the origin gets the corner
  // (15, 15) from CircleInsidePlacement and so a 70 by 70 box.
  geo::Point p = shape.GetInsidePlacement(f.w, f.h, 0, 0);
  return MakeBox(p.x, p.y, f.w - 2 * (p.x - f.x), f.h - 2 * (p.y - f.y));
}

geo::BoxRef CloudInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  double ratio = shape.InnerBoxAspectRatio();
  // Only the quotient of the two arguments matters to the callee, so a stored ratio is passed as
  // ratio by 1. Zero means no ratio is stored, and the shape's own proportions decide instead.
  if (ratio != 0) return CloudInnerBoxForContent(shape, ratio, 1);
  return CloudInnerBoxForContent(shape, f.w, f.h);
}

geo::BoxRef CylinderInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  double arc = CylinderArcHeight(f.h);
  // Two arc heights are left out at the top and one at the bottom. At a height of 172 the arc is
  // 24, so the inner box starts 48 down and is 100 high; the 72 in CylinderDimensions is these
  // three arcs.
  return MakeBox(f.x, f.y + 2 * arc, f.w, f.h - 3 * arc);
}

geo::BoxRef DiamondInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  return MakeBox(f.x + 0.25 * f.w, f.y + 0.25 * f.h, 0.5 * f.w, 0.5 * f.h);
}

geo::BoxRef DocumentInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  return MakeBox(f.x, f.y, f.w, 14 * f.h / 18.925);
}

geo::BoxRef HexagonInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  return MakeBox(f.x + f.w / 6, f.y + f.h / 6, f.w / 1.5, f.h / 1.5);
}

geo::BoxRef PackageInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  double tab = PackageTabHeight(f.h);
  return MakeBox(f.x, f.y + tab, f.w, f.h - tab);
}

geo::BoxRef PageInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  // A page lower than the fold gives up the fold's width over its whole height; a taller one keeps
  // its full width.
  if (f.h < kPageFoldHeight) return MakeBox(f.x, f.y, f.w - kPageFoldWidth, f.h);
  return MakeBox(f.x, f.y, f.w, f.h);
}

geo::BoxRef ParallelogramInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  return MakeBox(f.x + 26, f.y, f.w - 52, f.h);
}

geo::BoxRef PersonInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  return MakeBox(f.x + kPersonSide * f.w, f.y, f.w - 2 * kPersonSide * f.w, f.h);
}

geo::BoxRef C4PersonInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  double head = C4PersonHeadHeight(f.w);
  // The head is measured from the width but the gaps above and below the content from the height,
  // so both extents affect the inner height.
  return MakeBox(f.x + 0.05 * f.w, f.y + head + 0.03 * f.h, f.w - 2 * 0.05 * f.w,
                 f.h - head - 2 * 0.03 * f.h);
}

geo::BoxRef QueueInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  double arc = QueueArcWidth(f.w);
  // One arc width is left out on the left and two on the right: a queue 172 wide has an arc of 24
  // and leaves 100 for content.
  return MakeBox(f.x + arc, f.y, f.w - 3 * arc, f.h);
}

geo::BoxRef StepInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  return MakeBox(f.x + 35, f.y, f.w - 70, f.h);
}

geo::BoxRef StoredDataInnerBox(const Shape& shape) {
  Frame f = FrameOf(shape);
  return MakeBox(f.x + 15, f.y, f.w - 30, f.h);
}

geo::BoxRef CloudInnerBoxForContent(const Shape& shape, double width, double height) {
  Frame f = FrameOf(shape);
  // With zero padding the placement computes the same ratio as the switch below, so corner and
  // size come from the same proportion. The content's size picks the case only; the box is scaled
  // from the shape. For wide content in a 300 by 100 cloud at the origin, the corner is (26, 41)
  // and the size 245.7 by 54.8.
  geo::Point at = CloudInsidePlacement(shape, width, height, 0, 0);
  switch (CloudProportion(width / height)) {
    case Proportion::kWide:
      return MakeBox(at.x, at.y, 0.819 * f.w, 0.548 * f.h);
    case Proportion::kTall:
      return MakeBox(at.x, at.y, 0.549 * f.w, 0.82 * f.h);
    case Proportion::kEven:
      break;
  }
  return MakeBox(at.x, at.y, 0.663 * f.w, 0.663 * f.h);
}

geo::Point CircleInsidePlacement(const Shape& shape, double, double, double px, double py) {
  Frame f = FrameOf(shape);
  double r = f.w / 2;
  double gap = r - std::numbers::sqrt2 * r * 0.5;  // between the box and the inscribed square
  // Rounding happens before the position is added, so the offset is whole wherever the shape lies.
  // With a width of 100 and px 20, 10 + 14.64 becomes 25. The radius comes from the width for both
  // axes, which presumes equal sides.
  return geo::Point{std::ceil(px / 2 + gap) + f.x, std::ceil(py / 2 + gap) + f.y};
}

geo::Point OvalInsidePlacement(const Shape& shape, double, double, double px, double py) {
  Frame f = FrameOf(shape);
  double rx = f.w / 2;
  double ry = f.h / 2;
  // The angle is that of the box's diagonal, not the content's. OvalDimensions rounds its angle in
  // the same way; without this step a result close to a whole number could be rounded up
  // differently.
  double theta = geo::RoundFloat32(std::atan2(ry, rx));
  double sin_rx = std::sin(theta) * rx;
  double cos_ry = std::cos(theta) * ry;
  double rho = rx * ry / std::sqrt(sin_rx * sin_rx + cos_ry * cos_ry);  // radius on the diagonal
  // Steps back from the centre along the diagonal to the ellipse, with half the padding taken off
  // the radius. For 200 by 100 without padding rho is about 79.06, giving offsets 29.29 and 14.64,
  // rounded up to 30 and 15.
  return geo::Point{std::ceil(rx - std::cos(theta) * (rho - px / 2)) + f.x,
                    std::ceil(ry - std::sin(theta) * (rho - py / 2)) + f.y};
}

geo::Point CloudInsidePlacement(const Shape& shape, double w, double h, double px, double py) {
  Frame f = FrameOf(shape);
  // Padding counts towards the ratio and can change the case: 120 by 100 is even (1.2), but with
  // paddings 40 and 20 it is 160 by 120, which is wide (1.33).
  switch (CloudProportion((w + px) / (h + py))) {
    case Proportion::kWide:
      return geo::Point{std::ceil(0.085 * f.w + px / 2) + f.x,
                        std::ceil(0.409 * f.h + py / 2) + f.y};
    case Proportion::kTall:
      return geo::Point{std::ceil(0.228 * f.w + px / 2) + f.x,
                        std::ceil(0.179 * f.h + py / 2) + f.y};
    case Proportion::kEven:
      break;
  }
  return geo::Point{std::ceil(0.167 * f.w + px / 2) + f.x, std::ceil(0.335 * f.h + py / 2) + f.y};
}

Size CalloutDimensions(double w, double h, double px, double py) {
  double t = h + py;
  // Undoes CalloutTipHeight: below 45 the tip will be half the height, so the height is doubled;
  // from 45 on the tip is a fixed 45. A padded height of 30 gives 60, of which the tip takes 30.
  return {std::ceil(w + px), t < 45 ? std::ceil(2 * t) : std::ceil(t + 45)};
}

Size CircleDimensions(double w, double h, double px, double py) {
  // The diameter is the diagonal of a square on the longer padded side, so 100 by 60 needs 142.
  double d = std::ceil(std::numbers::sqrt2 * std::max(w + px, h + py));
  return {d, d};
}

Size CloudDimensions(double w, double h, double px, double py) {
  double a = w + px;
  double b = h + py;
  // The divisors are the fractions CloudInnerBoxForContent multiplies by; each pair must match for
  // the content to fit.
  switch (CloudProportion(a / b)) {
    case Proportion::kWide:
      return {std::ceil(a / 0.819), std::ceil(b / 0.548)};
    case Proportion::kTall:
      return {std::ceil(a / 0.549), std::ceil(b / 0.82)};
    case Proportion::kEven:
      break;
  }
  return {std::ceil(a / 0.663), std::ceil(b / 0.663)};
}

Size CylinderDimensions(double w, double h, double px, double py) {
  return {std::ceil(w + px), std::ceil(h + py + 72)};
}

Size DiamondDimensions(double w, double h, double px, double py) {
  return {std::ceil(2 * (w + px)), std::ceil(2 * (h + py))};
}

Size DocumentDimensions(double w, double h, double px, double py) {
  return {std::ceil(w + px), std::ceil((h + py) * 18.925 / 14)};
}

Size HexagonDimensions(double w, double h, double px, double py) {
  return {std::ceil(1.5 * (w + px)), std::ceil(1.5 * (h + py))};
}

Size OvalDimensions(double w, double h, double px, double py) {
  double theta = geo::RoundFloat32(std::atan2(h, w));
  // Padding is weighted by the content's diagonal direction, so it counts less than in full on
  // each axis. For 100 by 100 with paddings of 40, 100 + 28.28 times the root of two rounds up to
  // 182. Rounding precedes LimitAR here, whereas the person kinds round after it.
  double width = std::ceil((w + std::cos(theta) * px) * std::numbers::sqrt2);
  double height = std::ceil((h + std::sin(theta) * py) * std::numbers::sqrt2);
  return LimitAR(width, height, 3);
}

Size PackageDimensions(double w, double h, double px, double py) {
  double t = h + py;
  // Dividing by 0.8 finds the tab as a fifth of the final height rather than of the content: 100
  // gives a tab of 25 and a height of 125, whose fifth is again 25.
  return {std::ceil(px + w), std::ceil(t + std::min(0.2 * t / 0.8, 55.0))};
}

Size PageDimensions(double w, double h, double px, double py) {
  double t = h + py;
  double width = t < kPageFoldHeight ? w + px + kPageFoldWidth : w + px;
  // The minimum width is twice the fold's width and the minimum height a third of the fold's
  // height, so tiny content still gets 42 by 21.
  return {std::ceil(std::max(width, 41.6328)), std::ceil(std::max(t, 20.348))};
}

Size ParallelogramDimensions(double w, double h, double px, double py) {
  return {std::ceil(w + px + 52), std::ceil(h + py)};
}

Size PersonDimensions(double w, double h, double px, double py) {
  double a = w + px;
  // The divisor is what remains of the width after both side margins, so the sum equals a /
  // 0.4085: content 100 wide needs about 244.8, with margins of about 72.4 on each side.
  auto [width, height] = LimitAR(a + kPersonSide * a / 0.4084919472913616 * 2, h + py, 1.5);
  return {std::ceil(width), std::ceil(height)};
}

Size C4PersonDimensions(double w, double h, double px, double py) {
  // 0.9 is the share left between the two 5% side margins. A padded content of 90 by 40 gives a =
  // 100 and b = 40 + 39.6 + 6 = 85.6, and the floor of 0.95 a then raises the height to 95 before
  // LimitAR.
  double a = (w + px) / 0.9;
  double head = 0.22 * a;
  double b = h + py + (head + 0.8 * head) + 0.06 * a;
  auto [width, height] = LimitAR(a, std::max(0.95 * a, b), 1.5);
  return {std::ceil(width), std::ceil(height)};
}

Size QueueDimensions(double w, double h, double px, double py) {
  return {std::ceil(w + 72 + px), std::ceil(h + py)};
}

Size RealSquareDimensions(double w, double h, double px, double py) {
  double d = std::ceil(std::max(w + px, h + py));
  return {d, d};
}

Size StepDimensions(double w, double h, double px, double py) {
  return {std::ceil(w + px + 70), std::ceil(h + py)};
}

Size StoredDataDimensions(double w, double h, double px, double py) {
  return {std::ceil(w + px + 30), std::ceil(h + py)};
}

}  // namespace kinds

namespace {

using namespace kinds;
using namespace outlines;

// CircleDimensions multiplies padding by the root of two, so this value adds about 40 to the
// diameter.
constexpr double kCirclePadding = 28.284271247461902;

// The kind table, in lookup order. Fields: type, aspectRatio1, rectangular,
// paddings, then innerBox, innerBoxForContent, insidePlacement,
// dimensionsToFit, path, extraPath, trace, perimeter, perimeter_trace.
const ShapeKind kKinds[] = {
    {"Callout", false, false, 40, 20, CalloutInnerBox, nullptr, nullptr, CalloutDimensions,
     CalloutPath, nullptr, CalloutTrace},
    {"Circle", true, false, kCirclePadding, kCirclePadding, EllipseInnerBox, nullptr,
     CircleInsidePlacement, CircleDimensions, nullptr, nullptr, nullptr, EllipsePerimeter,
     EllipsePerimeterTrace},
    {"Class", false, true, 0, 0},
    {"Cloud", false, false, 40, 20, CloudInnerBox, CloudInnerBoxForContent, CloudInsidePlacement,
     CloudDimensions, CloudPath, nullptr, CloudTrace},
    {"Code", false, true, 0, 0},
    {"Cylinder", false, false, 40, 20, CylinderInnerBox, nullptr, nullptr, CylinderDimensions,
     CylinderPath, CylinderRimPath, CylinderTrace},
    {"Diamond", false, false, 10, 20, DiamondInnerBox, nullptr, nullptr, DiamondDimensions,
     DiamondPath, nullptr, DiamondTrace},
    {"Document", false, false, 40, 29.590488771466315, DocumentInnerBox, nullptr, nullptr,
     DocumentDimensions, DocumentPath, nullptr, DocumentTrace},
    {"Hexagon", false, false, 20, 20, HexagonInnerBox, nullptr, nullptr, HexagonDimensions,
     HexagonPath, nullptr, HexagonTrace},
    {"Image", false, true, 0, 0},
    {"Oval", false, false, 40, 40, EllipseInnerBox, nullptr, OvalInsidePlacement, OvalDimensions,
     nullptr, nullptr, nullptr, EllipsePerimeter, EllipsePerimeterTrace},
    {"Package", false, false, 40, 32, PackageInnerBox, nullptr, nullptr, PackageDimensions,
     PackagePath, nullptr, PackageTrace},
    {"Page", false, false, 40, 60.348, PageInnerBox, nullptr, nullptr, PageDimensions, PagePath,
     PageFoldPath, PageTrace},
    {"Parallelogram", false, false, 40, 40, ParallelogramInnerBox, nullptr, nullptr,
     ParallelogramDimensions, ParallelogramPath, nullptr, ParallelogramTrace},
    {"Person", false, false, 10, 40, PersonInnerBox, nullptr, nullptr, PersonDimensions, PersonPath,
     nullptr, PersonTrace},
    {"C4Person", false, false, 10, 40, C4PersonInnerBox, nullptr, nullptr, C4PersonDimensions,
     C4PersonPath, C4PersonHeadPath, nullptr, C4PersonPerimeter, C4PersonPerimeterTrace},
    {"Queue", false, false, 20, 40, QueueInnerBox, nullptr, nullptr, QueueDimensions, QueuePath,
     QueueRimPath, QueueTrace},
    {"RealSquare", true, true, 40, 40, nullptr, nullptr, nullptr, RealSquareDimensions},
    {"Step", false, false, 10, 75, StepInnerBox, nullptr, nullptr, StepDimensions, StepPath,
     nullptr, StepTrace},
    {"StoredData", false, false, 30, 40, StoredDataInnerBox, nullptr, nullptr, StoredDataDimensions,
     StoredDataPath, nullptr, StoredDataTrace},
    {"Square", false, true, 40, 40},
    {"Table", false, true, 0, 0},
    {"Text", false, true, 0, 0},
};

}  // namespace

// The span views a static array, so it stays valid after the call and callers need not copy the
// records.
std::span<const ShapeKind> Kinds() { return kKinds; }
// This index and the one below are row positions in kKinds; inserting, removing or moving a row
// before them means updating both.
const ShapeKind& SquareKind() { return kKinds[20]; }
const ShapeKind& StepKind() { return kKinds[18]; }

}  // namespace vela::shape
