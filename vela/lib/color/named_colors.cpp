/*
 * Answers whether a text is a CSS colour name and which RGB value a keyword has. Values come
 * straight from the base library's table, while membership goes through a hash table of indexes
 * into the name list. List and table are built once, on first use, and must stay unchanged, since
 * the slots refer to list positions.
 */
#include "vela/lib/color/named_colors.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/text/css_colors.h"

namespace vela::color {

namespace named_colors_detail {

// Every style colour is checked against the names: a small open-addressing
// table (linear probing) answers with one or two comparisons where a
// search of the sorted list takes eight.
constexpr size_t kSlotCount = 512;  // a power of two, over three per name
// Below every list index, so it cannot be mistaken for one.
constexpr int16_t kFree = -1;

uint32_t NameHash(std::string_view name) {
  uint32_t h = 2166136261u;  // FNV-1a
  // The cast gives bytes above 127 the same hash whether char is signed or not.
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

struct NameTable {
  std::array<int16_t, kSlotCount> slots;  // index into NamedColorList, or kFree
  size_t longest = 0;
};

const NameTable& Names() {
  static const NameTable table = [] {
    NameTable t;
    t.slots.fill(kFree);
    const std::vector<std::string>& names = NamedColorList();
    for (size_t i = 0; i < names.size(); ++i) {
      size_t at = NameHash(names[i]) & (kSlotCount - 1);
      while (t.slots[at] != kFree) at = (at + 1) & (kSlotCount - 1);
      t.slots[at] = static_cast<int16_t>(i);
      if (names[i].size() > t.longest) t.longest = names[i].size();
    }
    return t;
  }();
  return table;
}

}  // namespace named_colors_detail

std::optional<uint32_t> NamedColorRGB(std::string_view lower_name) {
  return base::CssColorRgb(lower_name);
}

const std::vector<std::string>& NamedColorList() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out{"currentcolor", "transparent"};
    for (const base::CssColorName& entry : base::CssColorNames()) out.emplace_back(entry.name);
    return out;
  }();
  return names;
}

bool IsNamedColor(std::string_view lower_name) {
  using named_colors_detail::kSlotCount;
  const named_colors_detail::NameTable& table = named_colors_detail::Names();
  // Refuses long texts before any hashing.
  if (lower_name.size() > table.longest) return false;
  const std::vector<std::string>& names = NamedColorList();
  // The probe has no bound of its own: it ends at a match or a free slot, and 150 names in 512
  // slots leave free ones.
  for (size_t at = named_colors_detail::NameHash(lower_name) & (kSlotCount - 1);;
       at = (at + 1) & (kSlotCount - 1)) {
    int16_t index = table.slots[at];
    if (index == named_colors_detail::kFree) return false;
    if (names[static_cast<size_t>(index)] == lower_name) return true;
  }
}

bool IsNamedColorAnyCase(std::string_view name) {
  char lower[kLongestColorName];
  // Must precede the copy, because the buffer holds exactly kLongestColorName bytes.
  if (name.size() > kLongestColorName) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return IsNamedColor(std::string_view(lower, name.size()));
}

}  // namespace vela::color
