/*
 * Answers questions about orientations by switching on the code or comparing it, without any
 * state. Side membership is worked out through bit masks: Groups turns an orientation into the
 * sides it touches, and SameSide intersects two such masks. The switches have a default branch
 * because a code outside the eight named directions can reach them.
 */
#include "vela/lib/geo/orientation.h"

namespace vela::geo {
namespace {

// Distinct powers of two, so that a corner can carry two sides in one mask and a bitwise AND finds
// the shared ones.
enum SideGroup : unsigned { kTopGroup = 1, kBottomGroup = 2, kLeftGroup = 4, kRightGroup = 8 };

unsigned Groups(Orientation orientation) {
  switch (orientation) {
    case Orientation::kTopLeft:
      return kTopGroup | kLeftGroup;
    case Orientation::kTopRight:
      return kTopGroup | kRightGroup;
    case Orientation::kBottomLeft:
      return kBottomGroup | kLeftGroup;
    case Orientation::kBottomRight:
      return kBottomGroup | kRightGroup;
    case Orientation::kTop:
      return kTopGroup;
    case Orientation::kRight:
      return kRightGroup;
    case Orientation::kBottom:
      return kBottomGroup;
    case Orientation::kLeft:
      return kLeftGroup;
    default:
      // An empty mask shares no bit with another, so kNone is not on the same side even as itself.
      return 0;
  }
}

}  // namespace

std::string_view ToString(Orientation orientation) {
  switch (orientation) {
    case Orientation::kTopLeft:
      return "TopLeft";
    case Orientation::kTopRight:
      return "TopRight";
    case Orientation::kBottomLeft:
      return "BottomLeft";
    case Orientation::kBottomRight:
      return "BottomRight";
    case Orientation::kTop:
      return "Top";
    case Orientation::kRight:
      return "Right";
    case Orientation::kBottom:
      return "Bottom";
    case Orientation::kLeft:
      return "Left";
    default:
      return "";
  }
}

// A corner flips on both axes, a side on its one axis, so applying this twice gives back the
// starting value.
Orientation GetOpposite(Orientation orientation) {
  switch (orientation) {
    case Orientation::kTopLeft:
      return Orientation::kBottomRight;
    case Orientation::kTopRight:
      return Orientation::kBottomLeft;
    case Orientation::kBottomLeft:
      return Orientation::kTopRight;
    case Orientation::kBottomRight:
      return Orientation::kTopLeft;
    case Orientation::kTop:
      return Orientation::kBottom;
    case Orientation::kRight:
      return Orientation::kLeft;
    case Orientation::kBottom:
      return Orientation::kTop;
    case Orientation::kLeft:
      return Orientation::kRight;
    default:
      return orientation;
  }
}

bool IsDiagonal(Orientation orientation) {
  // Relies on the four corners holding the lowest codes, 0 to 3; renumbering or inserting values
  // in the enum would break this test.
  return static_cast<uint8_t>(orientation) <= static_cast<uint8_t>(Orientation::kBottomRight);
}

// True for the two plain sides; a corner such as kTopLeft is neither horizontal nor vertical.
bool IsHorizontal(Orientation orientation) {
  return orientation == Orientation::kLeft || orientation == Orientation::kRight;
}

bool IsVertical(Orientation orientation) {
  return orientation == Orientation::kTop || orientation == Orientation::kBottom;
}

// TopLeft is 1 | 4 = 5 and Left is 4, which share bit 4; TopLeft and BottomRight are 5 and 10,
// which share none.
bool SameSide(Orientation a, Orientation b) { return (Groups(a) & Groups(b)) != 0; }

}  // namespace vela::geo
