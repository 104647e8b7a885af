#pragma once
// Helpers shared by the files of this package; never included elsewhere.
#include <string>
#include <string_view>

namespace vela::velagraph::internal {

// The text in upper, lower or title case ("uppercase", "lowercase",
// anything else), by the Unicode rules.
std::string CasedText(std::string_view text, std::string_view how);

// The keyword lower-cased (ASCII quickly, anything else by the Unicode
// rules of the syntax package).
std::string LowerKeyword(std::string_view keyword);

// The outline type name of a shape keyword (compared lower-cased); empty
// for an unknown keyword.
std::string OutlineType(std::string_view shape_keyword);

}  // namespace vela::velagraph::internal
