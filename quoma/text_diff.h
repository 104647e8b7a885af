#pragma once
// The text diff of two page texts, as operations the browser client replays
// (positions in UTF-16 code units of the previous text).
//
//   std::vector<quoma::TextDiffOp> ops = quoma::DiffTexts(old_html, new_html);
//   // ApplyTextDiff(old_html, ops) == new_html
//
// Myers' O(ND) difference on code points, in linear space (the middle-snake
// bisection). Texts with many lines are first compared line by line, and
// only the changed line blocks character by character. Past the time budget
// the remaining blocks are given as one delete and one insert: the result
// stays correct, only longer than minimal.
#include <chrono>
#include <string_view>
#include <vector>

#include "quoma/wire.h"

namespace quoma {

// How long one page diff may take before it settles for a longer result.
inline constexpr std::chrono::milliseconds kTextDiffBudget{100};

// Both texts must be valid UTF-8 (invalid bytes are read as U+FFFD).
std::vector<TextDiffOp> DiffTexts(std::string_view previous, std::string_view next,
                                  std::chrono::nanoseconds budget = kTextDiffBudget);

}  // namespace quoma
