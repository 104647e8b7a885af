#pragma once
// Shared pieces of the SVG renderer's files: the face table, the object
// writer's usage record, the font scan and embedding, the theme sheet and
// its pruning, paint checks and the document frame arithmetic.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vela/r2ezeziv/theme.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velasvg {

// The eight font faces in face-number order.
inline constexpr std::array<std::string_view, 8> kFontFaceClasses = {
    "text",      "text-semibold",      "text-bold",      "text-italic",
    "text-mono", "text-mono-semibold", "text-mono-bold", "text-mono-italic"};
// The face number of a face class, -1 for any other text.
int FaceNumber(std::string_view class_name);

// Face class to the text that face draws; only faces with text.
using FontCorpora = std::map<std::string, std::string, std::less<>>;
using ClassSet = std::set<std::string, std::less<>>;

struct ScanResult {
  FontCorpora corpora;
  std::optional<ClassSet> classes;  // none: class tracking is unsafe
};

namespace font_embed_detail {
struct TriggerIndex;
}  // namespace font_embed_detail

// The trigger texts of the font style block that a document holds: those
// of the regular face and of the other rules when made, the other faces'
// once asked for (only rules without the faces' corpora need them).
class FontTriggers {
 public:
  explicit FontTriggers(std::string_view document);
  void FindFaceTriggers();
  bool Any(const std::vector<std::string_view>& triggers) const;

 private:
  void Find(const font_embed_detail::TriggerIndex& index);

  std::string_view document_;
  bool faces_found_ = false;
  std::set<std::string_view> found_;
};

// Theme and face accounting of an SVG fragment written without it; none
// when the fragment cannot be read safely.
std::optional<ScanResult> ScanFontCorporaAndClasses(std::string_view fragment,
                                                    bool default_stylesheet);
std::optional<ScanResult> CollectFontCorporaAndClasses(std::string_view document,
                                                       bool default_stylesheet);
// The same with the document's triggers already found.
std::optional<ScanResult> CollectFontCorporaAndClasses(std::string_view document,
                                                       bool default_stylesheet,
                                                       const FontTriggers& triggers);
bool RegularFaceTriggered(const FontCorpora& corpora, std::string_view document);
bool RegularFaceTriggered(const FontCorpora& corpora, const FontTriggers& triggers);
bool FontCorpusStyleSafe(std::string_view style);
std::optional<FontCorpora> RestrictFontCorpora(std::optional<FontCorpora> corpora,
                                               std::string_view corpus);
void EmbedFonts(std::string& out, std::string_view diagram_hash, std::string_view document,
                const std::optional<v2udura::FontFamily>& sans,
                const std::optional<v2udura::FontFamily>& mono, std::string corpus,
                std::optional<FontCorpora> corpora);
// The same with the document's triggers already found (the other faces'
// are looked for when needed).
void EmbedFonts(std::string& out, std::string_view diagram_hash, std::string_view document,
                const std::optional<v2udura::FontFamily>& sans,
                const std::optional<v2udura::FontFamily>& mono, std::string corpus,
                std::optional<FontCorpora> corpora, FontTriggers& triggers);

// Theme sheet.
bool IsPaletteClass(std::string_view class_name);
bool IsThemeClass(std::string_view class_name);
std::string BlendMode(std::string_view luminance_category);
base::Result<std::string> ThemeCSS(std::string_view diagram_hash, std::optional<int64_t> light_id,
                                   std::optional<int64_t> dark_id,
                                   const v2irizoz::ThemeOverrides* light_overrides,
                                   const v2irizoz::ThemeOverrides* dark_overrides);
base::Result<std::string> SingleThemeRulesets(std::string_view diagram_hash, int64_t theme_id,
                                              const v2irizoz::ThemeOverrides* overrides);
// The sheet without the theme rules of classes the texts do not use; whole
// when a text cannot be read safely. `keep` (may be null) is extended.
std::string PruneThemeCSSWithClasses(const std::string& sheet, ClassSet* keep,
                                     const std::vector<std::string_view>& texts,
                                     bool default_stylesheet);
std::string PruneThemeCSS(const std::string& sheet, const std::vector<std::string_view>& texts,
                          bool default_stylesheet);
std::string PruneThemeRules(const std::string& sheet, const ClassSet& keep);
struct ThemeRule {
  size_t start = 0;
  std::string class_name;
  bool removable = false;
};
ThemeRule ThemeRuleSelector(std::string_view sheet, size_t brace);

// Paint checks.
base::Error ValidateRenderPaints(const v2irizoz::Diagram& diagram, const RenderOpts* opts);
base::Error ValidatePaint(std::string_view paint, std::string_view description);
base::Error ValidateFillPattern(std::string_view name, std::string_view description);
base::Error ValidateThemeOverrides(const v2irizoz::ThemeOverrides* overrides,
                                   std::string_view description);
// The eighteen override fields with their names, in palette order.
std::vector<std::pair<std::string_view, const std::optional<std::string>*>> OverrideFields(
    const v2irizoz::ThemeOverrides& overrides);

// Frame arithmetic.
std::pair<int64_t, bool> CheckedIntAdd(int64_t a, int64_t b);
std::pair<int64_t, bool> CheckedIntSub(int64_t a, int64_t b);
base::Error InvalidPaddingError(int64_t padding);
base::Result<int64_t> ValidatePadding(int64_t tl_x, int64_t tl_y, int64_t br_x, int64_t br_y,
                                      int64_t padding);
struct FrameBox {
  int64_t left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const FrameBox&, const FrameBox&) = default;
};
std::optional<FrameBox> ExpandDimensions(const FrameBox& box, int64_t margin);
// FNV-1a 32 of the text and a fixed suffix, in decimal: short ids.
std::string Hash(std::string_view text);
std::string CrossingMaskID(std::string_view isolated_hash, int64_t index);
bool HasLegend(const v2irizoz::Diagram& diagram);
std::string ShadowFilterDefinition();
std::string DotsPattern(std::string_view diagram_hash);
std::string LinesPattern(std::string_view diagram_hash);
// A built-in pattern template (grain, paper) with every "%[1]s" taken by
// the diagram hash.
std::string BuiltInPattern(std::string_view pattern_template, std::string_view diagram_hash);
// Whether `needle` occurs in a large text; skips ahead by the needle's
// length, where a plain find stops at every match of its first byte.
bool Contains(std::string_view text, std::string_view needle);
// A byte's rank from the rarest in our documents (0: not ranked, rare) to
// the most common; searches look for a text's rarest byte first.
size_t ByteCommonness(unsigned char c);
// Code text inside code blocks: XML escapes, blanks and tabs as &#160;.
std::string EscapeCodeText(std::string_view text);

}  // namespace vela::velasvg
