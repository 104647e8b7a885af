/*
 * Answers questions about a shape by going to its entry in the kind table: where the entry has a
 * function it is called, and where it is null a general rule or an empty answer takes over.
 * NewShape finds the entry by name, and the constructors tie it to the caller's box. Edge clipping
 * stretches the approach line through the shape, collects its crossings with the outline, and
 * rounds the one nearest the border point. The grid helpers add corrections for a few kinds on top
 * of these calls.
 */
#include "vela/lib/shape/shape.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "vela/lib/geo/number.h"
#include "vela/lib/geo/segment.h"
#include "vela/lib/shape/kind_internal.h"

namespace vela::shape {

bool Shape::AspectRatio1() const { return kind_->aspect_ratio1; }

bool Shape::IsRectangular() const { return kind_->rectangular; }

std::pair<double, double> Shape::GetDefaultPadding() const {
  return {kind_->padding_x, kind_->padding_y};
}

std::pair<double, double> Shape::GetDimensionsToFit(double width, double height, double padding_x,
                                                    double padding_y) const {
  if (kind_->dimensions_to_fit != nullptr) {
    return kind_->dimensions_to_fit(width, height, padding_x, padding_y);
  }
  // Rounded up so that the content always fits: 100.2 with padding 40 gives 141.
  return {std::ceil(width + padding_x), std::ceil(height + padding_y)};
}

geo::BoxRef Shape::GetInnerBox() const {
  if (kind_->inner_box != nullptr) return kind_->inner_box(*this);
  return box_;
}

geo::BoxRef Shape::GetInnerBoxForContent(double width, double height) const {
  if (kind_->inner_box_for_content != nullptr) {
    return kind_->inner_box_for_content(*this, width, height);
  }
  return nullptr;
}

geo::Point Shape::GetInsidePlacement(double width, double height, double padding_x,
                                     double padding_y) const {
  if (kind_->inside_placement != nullptr) {
    return kind_->inside_placement(*this, width, height, padding_x, padding_y);
  }
  geo::BoxRef inner = GetInnerBox();
  // The padding is the total for both sides, as GetDimensionsToFit adds it once, so half of it
  // goes before the content: padding 40 shifts it by 20.
  return geo::Point{inner->top_left->x + padding_x / 2, inner->top_left->y + padding_y / 2};
}

std::vector<std::string> Shape::GetSVGPathData() const {
  std::vector<std::string> paths;
  if (kind_->path == nullptr) return paths;
  paths.push_back(kind_->path(*box_).PathData());
  if (kind_->extra_path != nullptr) paths.push_back(kind_->extra_path(*box_).PathData());
  return paths;
}

geo::Intersectables Shape::Perimeter() const {
  // The kind's own function comes before its path because a path may be only part of the outline;
  // C4PersonPerimeter, for one, adds the head.
  if (kind_->perimeter != nullptr) return kind_->perimeter(*this);
  if (kind_->path != nullptr) return kind_->path(*box_).path;
  return {};
}

bool Shape::IsPathShape() const { return kind_->path != nullptr; }

PathCommandLists Shape::GetPathCommands() const {
  PathCommandLists lists;
  if (kind_->path == nullptr) return lists;
  lists.push_back(kind_->path(*box_).PathCommands());
  if (kind_->extra_path != nullptr) lists.push_back(kind_->extra_path(*box_).PathCommands());
  return lists;
}

// The result tells TraceToShapeBorderPoint whether it still has to run the kind's perimeter_trace.
bool Shape::TraceBorder(BorderTracer& tracer) const {
  if (kind_->trace == nullptr) return false;
  kind_->trace(*box_, tracer);
  return true;
}

namespace shape_detail {  // this file's helpers; a unity batch keeps them apart

// The kinds' names, for GetType's readers, beside the table they name.
struct KindNames {
  const ShapeKind* first;    // the table's first kind
  const std::string* names;  // in table order
};

// Made on first use and never destroyed, so a shape read by a thread still
// running at exit keeps its name.
[[gnu::noinline]] KindNames MakeKindNames() {
  std::span<const ShapeKind> kinds = Kinds();
  auto* names = new std::string[kinds.size()];
  for (size_t i = 0; i < kinds.size(); ++i) names[i] = std::string(kinds[i].type);
  return KindNames{kinds.data(), names};
}

// Every shape made asks this: after the first call, one load and a check.
inline const std::string* KindName(const ShapeKind& kind) {
  static const KindNames table = MakeKindNames();
  // The pointer difference is the kind's index, which holds only for entries of the Kinds() table
  // itself. StepKind() and SquareKind() must therefore refer into that table; a copy of an entry
  // would pick a wrong name.
  return table.names + (&kind - table.first);
}

}  // namespace shape_detail

Shape::Shape(const ShapeKind* kind, geo::BoxRef box)
    : kind_(kind),
      type_(base::KnownName::Shared(shape_detail::KindName(*kind))),
      box_(std::move(box)) {}

// Behaves as a Square but does not answer to that name: made as "Blob", Is("Blob") is true and
// Is(kSquareType) is false.
Shape::Shape(std::string_view type, geo::BoxRef box)
    : kind_(&SquareKind()), type_(base::KnownName::Own(type)), box_(std::move(box)) {}

Shape NewShape(std::string_view type, geo::BoxRef box) {
  for (const ShapeKind& kind : Kinds()) {
    if (kind.type == type) return Shape(&kind, std::move(box));
  }
  return Shape(type, std::move(box));
}

Shape NewStep(geo::BoxRef box) { return Shape(&StepKind(), std::move(box)); }

Shape NewSquare(geo::BoxRef box) { return Shape(&SquareKind(), std::move(box)); }

std::optional<PathCommandLists> GetPathCommands(const Shape& shape) {
  if (!shape.IsPathShape()) return std::nullopt;
  return shape.GetPathCommands();
}

// At most one side changes. With max_ratio 3, 300 by 50 becomes 300 by 100, while 100 by 50 stays.
// A max_ratio below 1 could not be met by both sides.
std::pair<double, double> LimitAR(double width, double height, double max_ratio) {
  if (width > max_ratio * height) {
    height = geo::RoundHalfAway(width / max_ratio);
  } else if (height > max_ratio * width) {
    width = geo::RoundHalfAway(height / max_ratio);
  }
  return {width, height};
}

namespace {
// Share of a Person's box height above its content area: the head.
constexpr double kPersonHeadShare = 0.10335917312661498;
constexpr double kPersonBodyShare = 0.896640826873385;  // 1 - kPersonHeadShare
}  // namespace

geo::BoxRef GridContentBox(const Shape& shape) {
  geo::BoxRef inner = shape.GetInnerBox();
  if (shape.Is(kPersonType)) {
    // The head is a share of the whole box, not of the inner one: a box 200 high gives about
    // 20.67. The inner box is then changed in place, so a Person's inner box has to be separate
    // from the shape's own.
    double head = kPersonHeadShare * shape.GetBox()->height;
    inner->top_left->y += head;
    inner->height -= head;
  }
  return inner;
}

std::pair<double, double> GridDimensionsToFit(const Shape& shape, double width, double height,
                                              double padding_x, double padding_y) {
  if (shape.Is(kPersonType)) {
    // Dividing by the body's share leaves the full content height once the head is taken off: 180
    // plus padding 20 gives about 223.05, of which the head takes 23.05. The padding is already
    // inside, so it is cleared to avoid counting it twice.
    height = (height + padding_y) / kPersonBodyShare;
    padding_y = 0;
  }
  return shape.GetDimensionsToFit(width, height, padding_x, padding_y);
}

geo::Spacing ReserveGridPadding(std::string_view type, double content_height,
                                const geo::Spacing& padding) {
  geo::Spacing out = padding;
  if (type == kPageType) {
    // Applies only when the top padding is less than 20.348, the depth of Page's corner, and the
    // total height is at least three times that. With content 100 and paddings of 10, the right
    // one becomes 20.8164.
    if (content_height + out.top + out.bottom >= 61.044 && out.top < 20.348) {
      out.right = std::max(out.right, 20.8164);
    }
  } else if (type == kCloudType) {
    out.top = std::max(out.top, 2.0);
    out.bottom = std::max(out.bottom, 2.0);
    out.left = std::max(out.left, 2.0);
    out.right = std::max(out.right, 2.0);
  }
  return out;
}

std::pair<double, double> FitC4PersonBody(double width, double height, double content_height) {
  // The last candidate keeps the height near 1.5 times the width: 0.94 * 1.5 - 0.396 = 1.014. For
  // width 100, height 80 and content 200 it gives 198, and the height below becomes 297. The width
  // must be rounded first, since the height is built on it.
  double fitted_width = std::ceil(std::max({width, height / 1.5, content_height / 1.014}));
  double fitted_height = std::ceil(
      std::max({0.95 * fitted_width, height, (content_height + 0.396 * fitted_width) / 0.94}));
  return {fitted_width, fitted_height};
}

namespace {

// The approach line from the previous point, stretched by the box's size past
// the border point so that it reaches through the whole shape. The arithmetic
// is that of Vector::AddLength, without allocating.
geo::Point ApproachEnd(const geo::Box& box, const geo::Point& border_point,
                       const geo::Point& previous_point) {
  // An exactly vertical approach has to cross the height, others use the width. From (0, 50)
  // through (100, 50) on a box 200 wide, the line ends at (300, 50).
  double size = previous_point.x == border_point.x ? box.height : box.width;
  double vx = border_point.x - previous_point.x;
  double vy = border_point.y - previous_point.y;
  double length = std::sqrt(0 + vx * vx + vy * vy);
  double inverse = 1 / length;
  double stretch = length + size;
  return geo::Point{previous_point.x + vx * inverse * stretch,
                    previous_point.y + vy * inverse * stretch};
}

// Rounds the answer to single precision in place (the caller's border point
// when it is the answer), then to whole numbers.
geo::Point RoundAnswer(geo::Point& answer) {
  // Order matters: 2.4999999999 becomes 2.5 in single precision and then 3, where rounding
  // directly would give 2.
  answer.TruncateFloat32();
  return geo::Point{geo::RoundHalfAway(answer.x), geo::RoundHalfAway(answer.y)};
}

}  // namespace

geo::Point TraceWithPerimeter(const Shape& shape, geo::Point& border_point,
                              const geo::Point& previous_point) {
  geo::Point far = ApproachEnd(*shape.GetBox(), border_point, previous_point);
  geo::Segment approach(geo::NewPoint(previous_point.x, previous_point.y),
                        geo::NewPoint(far.x, far.y));
  // Stays on the caller's point when nothing is crossed, so RoundAnswer then alters that point. A
  // crossing is copied into nearest first, which leaves both the caller's point and the outline's
  // alone.
  geo::Point* answer = &border_point;
  geo::Point nearest;
  double best = std::numeric_limits<double>::infinity();
  for (const auto& piece : shape.Perimeter()) {
    for (const geo::PointRef& crossing : piece->Intersections(approach)) {
      double d = geo::EuclideanDistance(border_point.x, border_point.y, crossing->x, crossing->y);
      // The line may cross the outline going in and coming out; distance from the border point
      // picks the near side. On a tie the first crossing stays.
      if (d < best) {
        best = d;
        nearest = *crossing;
        answer = &nearest;
      }
    }
  }
  return RoundAnswer(*answer);
}

geo::Point TraceToShapeBorderPoint(const Shape& shape, geo::Point& border_point,
                                   const geo::Point& previous_point) {
  if (shape.Is("") || shape.IsRectangular()) return border_point;
  const ShapeKind& kind = *shape.kind_;
  if (kind.trace == nullptr && kind.perimeter_trace == nullptr) {
    return TraceWithPerimeter(shape, border_point, previous_point);
  }
  // The kind's outline routine, or the allocation-free equivalent of
  // intersecting its perimeter piece by piece.
  const geo::Box& box = *shape.GetBox();
  BorderTracer tracer(previous_point, ApproachEnd(box, border_point, previous_point), border_point);
  // The check above ensures that one of the two routines exists, so perimeter_trace is not null
  // when TraceBorder returns false.
  if (!shape.TraceBorder(tracer)) kind.perimeter_trace(box, tracer);
  if (!tracer.Found()) return RoundAnswer(border_point);
  geo::Point closest = tracer.Closest();
  return RoundAnswer(closest);
}

geo::PointRef TraceToShapeBorder(const Shape& shape, const geo::PointRef& border_point,
                                 const geo::Point& previous_point) {
  // Tested here as well because this version hands back the caller's own reference, while the
  // value version could only give a copy.
  if (shape.Is("") || shape.IsRectangular()) return border_point;
  geo::Point answer = TraceToShapeBorderPoint(shape, *border_point, previous_point);
  return geo::NewPoint(answer.x, answer.y);
}

}  // namespace vela::shape
