#pragma once
// Label and icon positions: where a label or an icon sits relative to a
// shape's box (outside, inside, centred on the border) or along a
// connection's route (above, on or below the line, at a quarter, half or
// three quarters of its length, or at a free fraction). Diagram records keep
// positions as their names; this converts names and values and places a
// label of a given size.
//
//   label::Position p = label::FromString("OUTSIDE_TOP_CENTER");
//   geo::PointRef top_left = label::GetPointOnBox(p, box, 5, 30, 12);
//
// Every operation is a pure function.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/geo/route.h"
#include "vela/lib/geo/spacing.h"

namespace vela::label {

// 0 is unset; 1 to 36 are the named values below; others are outside the
// enumeration.
using Position = int8_t;

inline constexpr Position kUnset = 0;
inline constexpr Position kOutsideTopLeft = 1;
inline constexpr Position kOutsideTopCenter = 2;
inline constexpr Position kOutsideTopRight = 3;
inline constexpr Position kOutsideLeftTop = 4;
inline constexpr Position kOutsideLeftMiddle = 5;
inline constexpr Position kOutsideLeftBottom = 6;
inline constexpr Position kOutsideRightTop = 7;
inline constexpr Position kOutsideRightMiddle = 8;
inline constexpr Position kOutsideRightBottom = 9;
inline constexpr Position kOutsideBottomLeft = 10;
inline constexpr Position kOutsideBottomCenter = 11;
inline constexpr Position kOutsideBottomRight = 12;
inline constexpr Position kInsideTopLeft = 13;
inline constexpr Position kInsideTopCenter = 14;
inline constexpr Position kInsideTopRight = 15;
inline constexpr Position kInsideMiddleLeft = 16;
inline constexpr Position kInsideMiddleCenter = 17;
inline constexpr Position kInsideMiddleRight = 18;
inline constexpr Position kInsideBottomLeft = 19;
inline constexpr Position kInsideBottomCenter = 20;
inline constexpr Position kInsideBottomRight = 21;
inline constexpr Position kBorderTopLeft = 22;
inline constexpr Position kBorderTopCenter = 23;
inline constexpr Position kBorderTopRight = 24;
inline constexpr Position kBorderLeftTop = 25;
inline constexpr Position kBorderLeftMiddle = 26;
inline constexpr Position kBorderLeftBottom = 27;
inline constexpr Position kBorderRightTop = 28;
inline constexpr Position kBorderRightMiddle = 29;
inline constexpr Position kBorderRightBottom = 30;
inline constexpr Position kBorderBottomLeft = 31;
inline constexpr Position kBorderBottomCenter = 32;
inline constexpr Position kBorderBottomRight = 33;
inline constexpr Position kUnlockedTop = 34;
inline constexpr Position kUnlockedMiddle = 35;
inline constexpr Position kUnlockedBottom = 36;

// The value named exactly by the text (case-sensitive, untrimmed); 0 else.
Position FromString(std::string_view name);
// The name of 1 to 36; empty for every other value.
std::string_view String(Position p);

bool IsShapePosition(Position p);  // 1-33
bool IsEdgePosition(Position p);   // 1-3, 10-12, 16-18, 34-36
bool IsOutside(Position p);        // 1-12
bool IsUnlocked(Position p);       // 34-36
bool IsBorder(Position p);         // 22-33
bool IsOnEdge(Position p);         // 16-18, 35

// Horizontal and vertical roles swapped; values outside 1-33 unchanged.
Position Transposed(Position p);
// Point reflection through the box centre; 0 outside 1-36.
Position Mirrored(Position p);

// For border values, raises the side the label straddles to at least half
// the label's extent across it; other values leave the spacing alone.
void ReserveBorderHalf(Position p, geo::Spacing& spacing, double width, double height);

// The top-left corner of a width x height rectangle at this position on the
// box; unset, unlocked and out-of-range values give the box's top-left.
geo::PointRef GetPointOnBox(Position p, const geo::Box& box, double padding, double width,
                            double height);
// The same point as a value.
geo::Point PointOnBox(Position p, const geo::Box& box, double padding, double width, double height);

// The top-left corner of a width x height label at this position on the
// route, snapped to whole numbers, and the index of its anchor's segment;
// none and -1 for values that are not route positions. The route has at
// least two points and no zero-length segment.
std::pair<geo::PointRef, int> GetPointOnRoute(Position p, const geo::Route& route,
                                              double stroke_width, double label_fraction,
                                              double width, double height);
// The same point as a value.
std::pair<std::optional<geo::Point>, int> PointOnRoute(Position p, const geo::Route& route,
                                                       double stroke_width, double label_fraction,
                                                       double width, double height);

}  // namespace vela::label
