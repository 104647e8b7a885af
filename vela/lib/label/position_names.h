#pragma once
// The names of the label and icon positions, indexed by position value (0,
// unset, has the empty name). Header-only, so the syntax tree package can
// name positions without linking the placement code.
//
//   std::string_view name = label::kPositionNames[17];  // "INSIDE_MIDDLE_CENTER"
#include <array>
#include <string_view>

namespace vela::label {

inline constexpr std::array<std::string_view, 37> kPositionNames = {
    "",
    "OUTSIDE_TOP_LEFT",
    "OUTSIDE_TOP_CENTER",
    "OUTSIDE_TOP_RIGHT",
    "OUTSIDE_LEFT_TOP",
    "OUTSIDE_LEFT_MIDDLE",
    "OUTSIDE_LEFT_BOTTOM",
    "OUTSIDE_RIGHT_TOP",
    "OUTSIDE_RIGHT_MIDDLE",
    "OUTSIDE_RIGHT_BOTTOM",
    "OUTSIDE_BOTTOM_LEFT",
    "OUTSIDE_BOTTOM_CENTER",
    "OUTSIDE_BOTTOM_RIGHT",
    "INSIDE_TOP_LEFT",
    "INSIDE_TOP_CENTER",
    "INSIDE_TOP_RIGHT",
    "INSIDE_MIDDLE_LEFT",
    "INSIDE_MIDDLE_CENTER",
    "INSIDE_MIDDLE_RIGHT",
    "INSIDE_BOTTOM_LEFT",
    "INSIDE_BOTTOM_CENTER",
    "INSIDE_BOTTOM_RIGHT",
    "BORDER_TOP_LEFT",
    "BORDER_TOP_CENTER",
    "BORDER_TOP_RIGHT",
    "BORDER_LEFT_TOP",
    "BORDER_LEFT_MIDDLE",
    "BORDER_LEFT_BOTTOM",
    "BORDER_RIGHT_TOP",
    "BORDER_RIGHT_MIDDLE",
    "BORDER_RIGHT_BOTTOM",
    "BORDER_BOTTOM_LEFT",
    "BORDER_BOTTOM_CENTER",
    "BORDER_BOTTOM_RIGHT",
    "UNLOCKED_TOP",
    "UNLOCKED_MIDDLE",
    "UNLOCKED_BOTTOM",
};

}  // namespace vela::label
