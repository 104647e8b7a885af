#pragma once
// Cutting text at a separator, as Go's strings.Split does.
//
//   std::vector<std::string_view> fields = base::Split("1:2:", ':');  // {"1", "2", ""}
//   for (std::string_view line : base::Split(text, '\n')) { ... }
#include <string_view>
#include <vector>

namespace base {

// The pieces of `text` between occurrences of `separator`, empty pieces
// included: n separators give n + 1 pieces, so empty text gives one empty
// piece. The pieces point into `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator);

}  // namespace base
