/*
 * Builds the matrix that fits a source box into a destination box, either stretching each axis or
 * scaling uniformly and placing the leftover space by alignment.
 */
#include "base/format/format.h"
#include "vela/v2azoraduva/velaodara/geometry.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velaodara {

void AspectAlignmentFractions(AspectAlign align, double* fx, double* fy) {
  // Values 1 to 9 form a 3 by 3 grid, row by row: 6 gives fx = 1, fy = 0.5.
  int v = static_cast<int>(align);
  *fx = (v == 2 || v == 5 || v == 8) ? 0.5 : (v == 3 || v == 6 || v == 9) ? 1 : 0;
  *fy = (v >= 4 && v <= 6) ? 0.5 : (v >= 7 && v <= 9) ? 1 : 0;
}

base::Result<Matrix> AspectRatioMatrix(const Box& source, const Box& destination, AspectAlign align,
                                       AspectFit fit) {
  if (!ValidateBox(source).ok() || source.width == 0 || source.height == 0) {
    return base::Error::New(
        "velaodara: aspect-ratio source box must have finite positive dimensions");
  }
  if (!ValidateBox(destination).ok()) {
    return base::Error::New(
        "velaodara: aspect-ratio destination box must have finite non-negative dimensions");
  }
  if (static_cast<int>(align) > 9 || static_cast<int>(fit) > 1) {
    return base::Errorf("velaodara: invalid aspect-ratio policy align=%d fit=%d",
                        static_cast<int>(align), static_cast<int>(fit));
  }
  double sx = destination.width / source.width, sy = destination.height / source.height;
  // Finite sizes can still overflow when divided by a tiny source.
  if (!Finite(sx) || !Finite(sy)) {
    return base::Error::New("velaodara: aspect-ratio scale is non-finite");
  }
  Matrix m;
  if (align == AspectAlign::kAlignNone) {
    m = {sx, 0, 0, sy, destination.x - source.x * sx, destination.y - source.y * sy};
  } else {
    // Source 100x50 into 200x200: meet takes 2 and leaves 100 of height to share out; slice takes
    // 4 and overflows the width by 200, so a centred x starts at -100.
    double s = fit == AspectFit::kFitMeet ? Min(sx, sy) : Max(sx, sy);
    double fx, fy;
    AspectAlignmentFractions(align, &fx, &fy);
    double x = destination.x + (destination.width - source.width * s) * fx;
    double y = destination.y + (destination.height - source.height * s) * fy;
    // Subtracting the scaled source origin lands the source's corner on (x, y).
    m = {s, 0, 0, s, x - source.x * s, y - source.y * s};
  }
  if (!m.IsFinite()) return base::Error::New("velaodara: aspect-ratio transform is non-finite");
  return m;
}

}  // namespace vela::velaodara
