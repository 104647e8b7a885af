/*
 * Holds the snap points that stay the same fractions whatever the box's size, and picks the set
 * for a kind. Each set is four spans over constant arrays at namespace scope, so a returned
 * pointer stays valid for the whole run. Within a side, points run left to right or top to bottom;
 * that order matters, since port numbers follow the lists through top, left, bottom and right.
 */
#include "vela/velalayouts/velaostrellayout/internal/nodeshape/snap_points.h"

namespace vela::nodeshape {
namespace {

using geo::RelativePoint;

constexpr RelativePoint kSquareTop[] = {{0.25, 0}, {0.5, 0}, {0.75, 0}};
constexpr RelativePoint kSquareLeft[] = {{0, 0.25}, {0, 0.5}, {0, 0.75}};
constexpr RelativePoint kSquareBottom[] = {{0.25, 1}, {0.5, 1}, {0.75, 1}};
constexpr RelativePoint kSquareRight[] = {{1, 0.25}, {1, 0.5}, {1, 0.75}};

// The quarter points lie on the curve: an ellipse filling the unit box has y = 0.5 - sqrt(0.25 -
// 0.0625) = 0.06699 at x = 0.25, cut to 0.066. The far side uses 1 - 0.066 = 0.934.
constexpr RelativePoint kOvalTop[] = {{0.25, 0.066}, {0.5, 0}, {0.75, 0.066}};
constexpr RelativePoint kOvalLeft[] = {{0.066, 0.25}, {0, 0.5}, {0.066, 0.75}};
constexpr RelativePoint kOvalBottom[] = {{0.25, 0.934}, {0.5, 1}, {0.75, 0.934}};
constexpr RelativePoint kOvalRight[] = {{0.934, 0.25}, {1, 0.5}, {0.934, 0.75}};

constexpr RelativePoint kHexagonLeft[] = {{0.125, 0.25}, {0, 0.5}, {0.125, 0.75}};
constexpr RelativePoint kHexagonRight[] = {{0.875, 0.25}, {1, 0.5}, {0.875, 0.75}};

// Side lists may differ in length: three points on top and two on the left put the first bottom
// port at 5.
constexpr RelativePoint kCloudTop[] = {{0.16, 0.368}, {0.378, 0.155}, {0.815, 0.328}};
constexpr RelativePoint kCloudLeft[] = {{0, 0.7}, {0.066, 0.935}};
constexpr RelativePoint kCloudRight[] = {{1, 0.7}, {0.95, 0.89}};

constexpr RelativePoint kDiamondTop[] = {{0.5, 0}};
constexpr RelativePoint kDiamondLeft[] = {{0, 0.5}};
constexpr RelativePoint kDiamondBottom[] = {{0.5, 1}};
constexpr RelativePoint kDiamondRight[] = {{1, 0.5}};

constexpr RelativePoint kPersonTop[] = {{0.21, 0.122}, {0.5, 0}, {0.79, 0.122}};
constexpr RelativePoint kPersonLeft[] = {{0.135, 0.35}, {0.08, 0.75}};
constexpr RelativePoint kPersonBottom[] = {{0.25, 0.985}, {0.5, 1}, {0.75, 0.985}};
constexpr RelativePoint kPersonRight[] = {{0.865, 0.35}, {0.92, 0.75}};

constexpr RelativePoint kC4PersonTop[] = {{0.5, 0}};
constexpr RelativePoint kC4PersonLeft[] = {{0, 0.45}, {0, 0.65}, {0, 0.85}};
constexpr RelativePoint kC4PersonRight[] = {{1, 0.45}, {1, 0.65}, {1, 0.85}};

// Initialisation is positional in the order top, left, bottom, right; swapped lists would still
// compile, as all four have the same type.
constexpr SnapPoints kSquare{kSquareTop, kSquareLeft, kSquareBottom, kSquareRight};
constexpr SnapPoints kOval{kOvalTop, kOvalLeft, kOvalBottom, kOvalRight};
constexpr SnapPoints kHexagon{kSquareTop, kHexagonLeft, kSquareBottom, kHexagonRight};
constexpr SnapPoints kCloud{kCloudTop, kCloudLeft, kSquareBottom, kCloudRight};
constexpr SnapPoints kDiamond{kDiamondTop, kDiamondLeft, kDiamondBottom, kDiamondRight};
constexpr SnapPoints kPerson{kPersonTop, kPersonLeft, kPersonBottom, kPersonRight};
constexpr SnapPoints kC4Person{kC4PersonTop, kC4PersonLeft, kSquareBottom, kC4PersonRight};

}  // namespace

// A kind added to the enumeration but not here falls to the default and counts as one with
// computed points.
const SnapPoints* FixedSnapPoints(Kind kind) {
  switch (kind) {
    case Kind::kSquare:
    case Kind::kRealSquare:
    case Kind::kPage:
    case Kind::kCircle:
    case Kind::kClass:
    case Kind::kText:
    case Kind::kCode:
    case Kind::kImage:
      return &kSquare;
    case Kind::kOval:
      return &kOval;
    case Kind::kHexagon:
      return &kHexagon;
    case Kind::kCloud:
      return &kCloud;
    case Kind::kDiamond:
      return &kDiamond;
    case Kind::kPerson:
      return &kPerson;
    case Kind::kC4Person:
      return &kC4Person;
    default:
      return nullptr;
  }
}

}  // namespace vela::nodeshape
