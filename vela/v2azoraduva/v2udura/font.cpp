#include "vela/v2azoraduva/v2udura/font.h"

namespace vela::v2udura {

size_t FontHash::operator()(const Font& font) const {
  size_t h = std::hash<std::string>()(font.family);
  h = h * 31 + std::hash<std::string>()(font.style);
  return h * 31 + std::hash<int64_t>()(font.size);
}

Font MakeFont(std::string_view family, int64_t size, std::string_view style) {
  return Font{std::string(family), std::string(style), size};
}

const std::vector<FontFamily>& BuiltinFontFamilies() {
  static const std::vector<FontFamily> families{
      std::string(kSourceSansPro), std::string(kSourceCodePro), std::string(kHandDrawn)};
  return families;
}

const std::vector<FontStyle>& AllFontStyles() {
  static const std::vector<FontStyle> styles{
      std::string(kFontStyleRegular), std::string(kFontStyleBold), std::string(kFontStyleSemibold),
      std::string(kFontStyleItalic)};
  return styles;
}

const std::map<std::string, FontFamily, std::less<>>& FontKeywords() {
  static const std::map<std::string, FontFamily, std::less<>> keywords{
      {"default", std::string(kSourceSansPro)}, {"mono", std::string(kSourceCodePro)}};
  return keywords;
}

FontByteRegistry& FontBytes() {
  static FontByteRegistry registry = syncmap::New<Font, FontByteArray, FontHash>();
  return registry;
}

}  // namespace vela::v2udura
