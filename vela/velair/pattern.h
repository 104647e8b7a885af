#pragma once
// Glob pattern matching of names: a pattern is the list of pieces the parser
// made of an unquoted string ("*" pieces and literal pieces). Matching is
// whole-name, ignores case and never backtracks: each star is followed by a
// literal piece, so its leftmost occurrence is always the right choice.
#include <string>
#include <string_view>
#include <vector>

namespace vela::velair {

template <typename Pieces>
bool MatchPattern(std::string_view name, const Pieces& pattern);

bool MatchPatternPieces(std::string_view name, const std::vector<std::string>& pattern);

// Which multi-level glob a pattern is: 0 for a single-level one, 2 for
// `**`, 3 for `***`.
template <typename Pieces>
int MultiGlobLevel(const Pieces& pattern) {
  if (pattern.size() == 3 && pattern[0] == "*" && pattern[1].empty() && pattern[2] == "*") return 2;
  if (pattern.size() == 5 && pattern[0] == "*" && pattern[1].empty() && pattern[2] == "*" &&
      pattern[3].empty() && pattern[4] == "*") {
    return 3;
  }
  return 0;
}

}  // namespace vela::velair
