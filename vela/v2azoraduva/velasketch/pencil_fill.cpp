/*
 * Turns a shape's fill transition into a paper colour, an ink colour and slanted quadrilaterals,
 * and picks the single colours used where no strokes are drawn. SamplePencilFill first settles the
 * direction and the two finished ends, then asks SampleBand for one band after another until it
 * meets one that has not started. The results depend on the arguments alone, so equal progress
 * gives equal geometry.
 */
#include "vela/v2azoraduva/velasketch/pencil_fill.h"

#include <algorithm>
#include <cmath>

#include "vela/lib/color/color.h"
#include "vela/lib/label/position.h"

namespace vela::velasketch {
namespace pencil_fill_detail {  // this file's helpers; a unity batch keeps them apart

bool IsClearPaint(std::string_view paint) {
  auto equal_fold = [&](std::string_view word) {
    // Both ranges are compared to their ends, so a longer or shorter string fails; only paint is
    // lowered, so the words must be lower case.
    return std::equal(paint.begin(), paint.end(), word.begin(), word.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  };
  return equal_fold("transparent") || equal_fold("none");
}

// Band i of n at shading progress p: none once the band has not started.
std::optional<PencilBand> SampleBand(int i, int n, double p, double width, double height,
                                     double step, double half) {
  // Starts spread from 0 to 0.7 and a band takes 0.2, so the last is complete at 0.9; max avoids
  // dividing by zero for a single band.
  double start = 0.7 * i / std::max(n - 1, 1);
  double q = std::clamp((p - start) / 0.2, 0.0, 1.0);
  if (q == 0) return std::nullopt;
  double c = (i + 0.5) * step;
  // The band follows x + y = c: with width 100 and c = 130 it meets the right edge at y = 30, and
  // the extra step carries it past the box.
  double top = std::max(0.0, c - width) - step;
  double bottom = std::min(c, height) + step;
  bool even = i % 2 == 0;
  double y1 = even ? top : bottom;
  double end = even ? bottom : top;
  double y2 = y1 + (end - y1) * q;
  if (even) {
    return PencilBand{
        {{c - y1 - half, y1}, {c - y1 + half, y1}, {c - y2 + half, y2}, {c - y2 - half, y2}}};
  }
  // An odd band grows upwards, so y2 lies above y1; this corner order keeps the clockwise winding
  // of the even bands, and overlaps within one path stay filled under the nonzero rule.
  return PencilBand{
      {{c - y2 + half, y2}, {c - y1 + half, y1}, {c - y1 - half, y1}, {c - y2 - half, y2}}};
}

}  // namespace pencil_fill_detail

std::optional<PencilFill> SamplePencilFill(const v2irizoz::Shape& shape) {
  using namespace pencil_fill_detail;
  if (!shape.sketch_fill_transition || shape.width <= 0 || shape.height <= 0) return std::nullopt;
  const v2irizoz::SketchFillTransition& transition = *shape.sketch_fill_transition;
  PencilFill fill{.paper = transition.from, .ink = transition.to};
  double p = transition.progress;
  // A fade to clear runs the shading backwards: progress 0.25 becomes p = 0.75, with the old
  // colour as ink.
  if (IsClearPaint(transition.to)) {
    fill.paper = transition.to;
    fill.ink = transition.from;
    p = 1 - p;
  }
  if (p <= 0) return fill;
  if (p >= 1) {
    fill.paper = fill.ink;
    return fill;
  }
  const double width = static_cast<double>(shape.width);
  const double height = static_cast<double>(shape.height);
  const double span = width + height;
  // A 100 by 60 shape has span 160, hence 20 bands of step 8.
  const int n = static_cast<int>(std::min<double>(kMaxPencilBands, std::ceil(0.125 * span)));
  const double step = span / n;
  const double t = std::max(0.0, (p - 0.72) / 0.28);
  const double s = t * t * (3 - 2 * t);
  fill.graphite_opacity = (1 - s) * 0.18;
  // The half width grows from 0.19 to 0.51 of a step, so neighbouring bands close their gaps at
  // the end.
  const double half = (0.19 + 0.32 * s) * step;
  for (int i = 0; i < n; ++i) {
    std::optional<PencilBand> band = SampleBand(i, n, p, width, height, step, half);
    // Starts rise with i, so no later band has begun either.
    if (!band) break;
    fill.bands.push_back(*band);
  }
  return fill;
}

std::string TexturePaint(std::string_view fill, const v2irizoz::Shape& shape) {
  if (!shape.sketch_fill_transition) return std::string(fill);
  const v2irizoz::SketchFillTransition& transition = *shape.sketch_fill_transition;
  if (transition.progress == 0) return transition.from;
  if (transition.progress == 1) return transition.to;
  auto [from, from_ok] = color::ParseRGBA(transition.from);
  auto [to, to_ok] = color::ParseRGBA(transition.to);
  if (from_ok && to_ok) return color::InterpolateHex(from, to, transition.progress);
  return transition.progress < 0.5 ? transition.from : transition.to;
}

std::string MarkdownBackground(bool sketch, const v2irizoz::Shape& shape) {
  if (!sketch || !shape.sketch_fill_transition) return shape.fill;
  double p = shape.sketch_fill_transition->progress;
  label::Position position = label::FromString(shape.label_position);
  if (p > 0 && p < 1 && !label::IsOutside(position) && !label::IsBorder(position)) return "";
  return TexturePaint(shape.fill, shape);
}

}  // namespace vela::velasketch
