// Linear glob matching of names (see pattern.h).
#include "vela/velair/pattern.h"

#include <memory_resource>

#include "vela/velair/velair.h"

namespace vela::velair {

template <typename Pieces>
bool MatchPattern(std::string_view name, const Pieces& pattern) {
  // An empty pattern matches any name.
  if (pattern.empty()) return true;
  std::string folded = FoldString(name);
  std::string_view rest = folded;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != "*") {
      std::string piece = FoldString(pattern[i]);
      if (rest.substr(0, piece.size()) != piece) return false;
      rest.remove_prefix(piece.size());
      continue;
    }
    if (i + 1 == pattern.size()) return true;
    std::string next = FoldString(pattern[i + 1]);
    // The last literal must end the name, so it is tested there and not at its first occurrence:
    // for a*b and "abcb" the rest is "bcb", and taking its first b would leave "cb" unmatched.
    if (i + 2 == pattern.size()) {
      return rest.size() >= next.size() && rest.substr(rest.size() - next.size()) == next;
    }
    size_t at = rest.find(next);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + next.size());
    ++i;  // the literal after the star is consumed
  }
  return rest.empty();
}

// The template's body is here and not in the header, so each list type that callers pass needs its
// own instantiation in this place.
template bool MatchPattern(std::string_view, const std::vector<std::string>&);
template bool MatchPattern(std::string_view, const velaast::List<std::string>&);

bool MatchPatternPieces(std::string_view name, const std::vector<std::string>& pattern) {
  return MatchPattern(name, pattern);
}

}  // namespace vela::velair
