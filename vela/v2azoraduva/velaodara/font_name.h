#pragma once
// The family or style name of a text run's font, such as "SourceSansPro" or
// "bold": one word that copies and compares as a pointer does, with the name
// read through View. Names are interned in one process-wide table, so every
// run of a board shares the few names it uses; the table is bounded
// (kMaxInternedFontNames names of at most kMaxInternedFontNameBytes bytes,
// since names can come from input), and a name it cannot take is held as a
// counted copy that reads, compares and orders as the interned one would.
//
//   velaodara::FontName family = "SourceSansPro";
//   std::string_view text = family;          // valid while a name holds it
//   if (family == run.font.family) { ... }   // one word when both are interned
//
// Names may be made, copied and dropped on any thread.
#include <compare>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "vela/v2azoraduva/velaodara/asset_id.h"

namespace vela::velaodara {

// Past these, names are counted copies: a board names a handful of fonts,
// and the table must not grow without end on names that input makes up.
inline constexpr size_t kMaxInternedFontNames = 4096;
inline constexpr size_t kMaxInternedFontNameBytes = 256;

class FontName {
 public:
  FontName() noexcept = default;
  // Implicit, as a std::string is made from its text; the empty text is the
  // empty name.
  FontName(std::string_view name);                                         // NOLINT: implicit
  FontName(const std::string& name) : FontName(std::string_view(name)) {}  // NOLINT: implicit
  FontName(const char* name) : FontName(std::string_view(name)) {}         // NOLINT: implicit

  // The process's table of names (never destroyed).
  static InternedTexts& Table();

  bool empty() const noexcept { return text_.empty(); }
  size_t size() const noexcept { return text_.size(); }
  std::string_view View() const noexcept { return text_.View(); }
  operator std::string_view() const noexcept { return text_.View(); }  // NOLINT: implicit
  std::string str() const { return text_.str(); }

  friend bool operator==(const FontName& a, const FontName& b) noexcept {
    return a.text_ == b.text_;
  }
  friend std::strong_ordering operator<=>(const FontName& a, const FontName& b) noexcept {
    return a.text_ <=> b.text_;
  }
  // Against a plain text, which is read as it is and never interned, so a
  // lookup by a name from input takes no place in the table. Ordered maps
  // of names take std::less<> to look up by text this way. The const char*
  // and std::string forms keep these from being ambiguous with making a
  // FontName of the text.
  friend bool operator==(const FontName& a, std::string_view b) noexcept { return a.View() == b; }
  friend bool operator==(const FontName& a, const char* b) noexcept {
    return a.View() == std::string_view(b);
  }
  friend bool operator==(const FontName& a, const std::string& b) noexcept {
    return a.View() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const FontName& a, std::string_view b) noexcept {
    return a.View() <=> b;
  }
  friend std::strong_ordering operator<=>(const FontName& a, const char* b) noexcept {
    return a.View() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const FontName& a, const std::string& b) noexcept {
    return a.View() <=> std::string_view(b);
  }

  // The system's formatter prints, spaces and names it as its text.
  using FormatsAsString = void;

 private:
  AssetID text_;  // interned in Table(), or a counted copy past its bound
};

std::ostream& operator<<(std::ostream& out, const FontName& name);

}  // namespace vela::velaodara

template <>
struct std::hash<vela::velaodara::FontName> {
  size_t operator()(const vela::velaodara::FontName& name) const noexcept {
    return std::hash<std::string_view>()(name.View());
  }
};
