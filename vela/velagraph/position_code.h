#pragma once
// The one-byte codes of label and icon positions that objects and edges
// keep (graph.h, edge.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vela/lib/label/position.h"

namespace vela::velagraph {

// Label and icon positions as objects and edges keep them: a code of one
// byte, kNoPositionCode when absent, a label-position name's index in the
// table of names plus one, or kOtherPositionCode for any other text, which
// the record holds apart. Names, which layouts write for every label, cost
// no allocation.
inline constexpr uint8_t kNoPositionCode = 0;
inline constexpr uint8_t kOtherPositionCode = 0xFF;
uint8_t PositionCode(std::string_view position);
// The code of the name of `position`: the empty name for kUnset and for
// values outside the names, as label::String names them.
inline uint8_t PositionCode(label::Position position) {
  return position >= 1 && position <= label::kUnlockedBottom ? static_cast<uint8_t>(position + 1)
                                                             : 1;
}
// The position that `code` stands for; `other` holds the text of
// kOtherPositionCode (absent when null). The reference stays valid until
// the position is set again.
const std::optional<std::string>& PositionOfCode(uint8_t code,
                                                 const std::optional<std::string>* other);
// The value of the position that `code` stands for: kUnset when absent,
// for the empty name and for any other text, as label::FromString reads
// such texts.
inline label::Position PositionValueOfCode(uint8_t code) {
  return code == kNoPositionCode || code == kOtherPositionCode
             ? label::kUnset
             : static_cast<label::Position>(code - 1);
}

}  // namespace vela::velagraph
