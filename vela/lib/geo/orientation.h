#pragma once
// Where one thing lies relative to another: four corners, four sides, and
// kNone for two coincident points (see geo.h for conventions).
#include <cstdint>
#include <string_view>

namespace vela::geo {

// The codes are part of the data model (0 to 7 in this order, 8 for none);
// values above 8 may occur and have an empty text form.
enum class Orientation : uint8_t {
  kTopLeft = 0,
  kTopRight = 1,
  kBottomLeft = 2,
  kBottomRight = 3,
  kTop = 4,
  kRight = 5,
  kBottom = 6,
  kLeft = 7,
  kNone = 8,
};

// "TopLeft", "TopRight", ...; empty for every value above 7.
std::string_view ToString(Orientation orientation);
// The orientation on the far side; values above 7 come back unchanged.
Orientation GetOpposite(Orientation orientation);
bool IsDiagonal(Orientation orientation);
bool IsHorizontal(Orientation orientation);
bool IsVertical(Orientation orientation);
// Whether both belong to one of the side groups top {TopLeft, Top, TopRight},
// bottom, left {Left, TopLeft, BottomLeft} and right. A corner belongs to two
// groups; kNone to none.
bool SameSide(Orientation a, Orientation b);

}  // namespace vela::geo
