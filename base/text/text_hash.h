#pragma once
// A hash for tables keyed by std::string that are looked up by a
// std::string_view (or a literal) without building a string.
//
//   base::TextMap<int> counts;
//   ++counts[std::string(name)];
//   auto it = counts.find(std::string_view(line).substr(0, 4));  // no copy
//
// Other table types take base::TextHash with std::equal_to<> the same way.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace base {

// Hashes a text as std::hash<std::string> does, whatever holds it.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

}  // namespace base
