#include "vela/v2azoraduva/velaodara/font_name.h"

#include <ostream>

namespace vela::velaodara {

FontName::FontName(std::string_view name) : text_(Table().Intern(name)) {}

InternedTexts& FontName::Table() {
  // Never destroyed: names may be copied while the process ends.
  static auto* table = new InternedTexts(kMaxInternedFontNames, kMaxInternedFontNameBytes);
  return *table;
}

std::ostream& operator<<(std::ostream& out, const FontName& name) { return out << name.View(); }

}  // namespace vela::velaodara
