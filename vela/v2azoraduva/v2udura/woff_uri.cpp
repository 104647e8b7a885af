#include "vela/v2azoraduva/v2udura/families_internal.h"

namespace vela::v2udura {

void RegisterFullWoffEncoding(Families& families, const Font& font) {
  std::string uri = families.uris.Get(font);
  // The base64 of a TrueType 1.0 sfnt header follows the prefix.
  constexpr std::string_view kTrueTypeURI = "data:application/font-woff;base64,AAEA";
  if (uri.size() > 37 && std::string_view(uri).substr(0, kTrueTypeURI.size()) == kTrueTypeURI) {
    families.full_woff.try_emplace(uri, std::make_shared<OnceURI>());
  }
}

}  // namespace vela::v2udura
