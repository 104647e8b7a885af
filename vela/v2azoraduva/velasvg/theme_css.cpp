// The theme stylesheet: one rule per palette class for the light theme and,
// under the dark colour-scheme preference, the dark one; and its pruning to
// the classes a document uses.
#include <algorithm>

#include "base/format/format.h"
#include "base/text/trim.h"
#include "vela/lib/color/color.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"
#include "vela/v2azoraduva/velasvg/xml_scan.h"

namespace vela::velasvg {
namespace theme_css_detail {

// The order is tied to the colour array in PaletteColor, which is matched by index; moving a code
// here without moving its colour there gives classes the wrong colours. It is also the order in
// which the property rules are written.
constexpr std::array<std::string_view, 18> kPaletteCodes = {
    "N1", "N2", "N3", "N4", "N5",  "N6",  "N7",  "B1",  "B2",
    "B3", "B4", "B5", "B6", "AA2", "AA4", "AA5", "AB4", "AB5"};
// The same 18 codes in the order in which the overlay rules are written. Lookups go by code, so
// this order affects only the text of the sheet.
constexpr std::array<std::string_view, 18> kOverlayCodes = {
    "B1",  "B2",  "B3", "B4", "B5", "B6", "AA2", "AA4", "AA5",
    "AB4", "AB5", "N1", "N2", "N3", "N4", "N5",  "N6",  "N7"};
// No entry is the beginning of another, so a class name matches at most one and the first match
// settles it.
constexpr std::array<std::string_view, 5> kPalettePrefixes = {
    "fill-", "stroke-", "background-color-", "color-", "sketch-overlay-"};

// Folds ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A text shorter than the prefix is safe to pass: substr clamps the length and the comparison then
// fails.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Characters that may form a class name here. Dots, spaces and braces are excluded, which is what
// stops the backward walks in ThemeRuleSelector.
bool ThemeRuleWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool ThemeRuleWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Collects the theme classes of the texts; refuses whatever could change
// classes or run script, so the sheet is then kept whole.
class ClassCollector : public XMLTokenSink {
 public:
  // The set belongs to the caller and must outlive the collector. Classes added before a refusal
  // stay in it.
  explicit ClassCollector(ClassSet& keep) : keep_(keep) {}

  // Returning false refuses the whole text. Element and attribute names are compared without their
  // namespace prefix, so xlink:href is handled like href.
  bool Start(std::string_view, std::string_view local,
             const std::vector<XMLAttribute>& attributes) override {
    if (Lower(local) == "script") return false;
    for (const XMLAttribute& attribute : attributes) {
      std::string name = Lower(attribute.local);
      if (StartsWith(name, "on")) return false;
      std::string_view trimmed = base::TrimSpace(attribute.value);
      // An animation of the class attribute can apply a class that appears in no class attribute,
      // so the collected set would be incomplete.
      if (name == "attributename" && Lower(trimmed) == "class") return false;
      if (name == "href") {
        // Content pulled in from another document may use classes that are not in this text; a
        // target starting with # stays inside the document.
        if (Lower(local) == "use" && !StartsWith(trimmed, "#")) return false;
        if (StartsWith(Lower(trimmed), "javascript:")) return false;
      }
      if (attribute.local == "class") AddClasses(attribute.value);
    }
    return true;
  }
  bool End() override { return true; }
  bool CharacterData(std::string_view) override { return true; }

 private:
  // Splits on runs of whitespace: "fill-N1  text " gives fill-N1, which is kept, then text, which
  // is not a theme class, then an empty part from the trailing space, which is skipped.
  void AddClasses(std::string_view value) {
    size_t at = 0;
    while (at < value.size()) {
      while (at < value.size() && ThemeRuleWhitespace(value[at])) ++at;
      size_t end = at;
      while (end < value.size() && !ThemeRuleWhitespace(value[end])) ++end;
      std::string_view part = value.substr(at, end - at);
      if (!part.empty() && IsThemeClass(part)) keep_.emplace(part);
      at = end;
    }
  }

  ClassSet& keep_;
};

// The result refers into the given palette, so it is valid only as long as that palette. An
// unknown code yields a static empty string, which keeps the returned reference valid.
const std::string& PaletteColor(const r2ezeziv::ColorPalette& palette, std::string_view code) {
  const r2ezeziv::Neutral& n = palette.neutrals;
  const std::array<const std::string*, 18> colors = {
      &n.n1,       &n.n2,        &n.n3,        &n.n4,        &n.n5,        &n.n6,
      &n.n7,       &palette.b1,  &palette.b2,  &palette.b3,  &palette.b4,  &palette.b5,
      &palette.b6, &palette.aa2, &palette.aa4, &palette.aa5, &palette.ab4, &palette.ab5};
  for (size_t i = 0; i < kPaletteCodes.size(); ++i) {
    if (kPaletteCodes[i] == code) return *colors[i];
  }
  static const std::string kNone;
  return kNone;
}

}  // namespace theme_css_detail

// Matching is case-sensitive and the remainder must be a theme colour: fill-N1 passes, while
// fill-N8 and a bare prefix do not.
bool IsPaletteClass(std::string_view class_name) {
  for (std::string_view prefix : theme_css_detail::kPalettePrefixes) {
    if (theme_css_detail::StartsWith(class_name, prefix)) {
      return color::IsThemeColor(class_name.substr(prefix.size()));
    }
  }
  return false;
}

bool IsThemeClass(std::string_view class_name) {
  return class_name == "md" || class_name == "light-code" || class_name == "dark-code" ||
         IsPaletteClass(class_name);
}

std::string BlendMode(std::string_view category) {
  if (category == "bright") return "darken";
  if (category == "normal") return "color-burn";
  if (category == "dark") return "overlay";
  // Covers "darker" and also any category not listed above.
  return "lighten";
}

// Both override sets are checked before anything is built, so a bad dark override fails the call
// even when no dark theme is requested. A missing light number means theme 0; a missing dark
// number means no media block. The dark rules come last because their selectors equal the light
// ones, and at equal specificity the later rule wins.
base::Result<std::string> ThemeCSS(std::string_view diagram_hash, std::optional<int64_t> light_id,
                                   std::optional<int64_t> dark_id,
                                   const v2irizoz::ThemeOverrides* light_overrides,
                                   const v2irizoz::ThemeOverrides* dark_overrides) {
  if (base::Error err = ValidateThemeOverrides(light_overrides, "theme override")) return err;
  if (base::Error err = ValidateThemeOverrides(dark_overrides, "dark theme override")) return err;
  std::string sheet = TRY(SingleThemeRulesets(diagram_hash, light_id.value_or(0), light_overrides));
  if (!dark_id) return sheet;
  std::string dark = TRY(SingleThemeRulesets(diagram_hash, *dark_id, dark_overrides));
  sheet += base::Sprintf("@media screen and (prefers-color-scheme:dark){%s}", dark);
  return sheet;
}

// Does not validate the overrides; ThemeCSS does that first. The step that can fail here is the
// brightness category of a colour, which an empty or unreadable colour does not have.
base::Result<std::string> SingleThemeRulesets(std::string_view diagram_hash, int64_t theme_id,
                                              const v2irizoz::ThemeOverrides* overrides) {
  using namespace theme_css_detail;
  r2ezeziv::Theme theme = z2udaduzudizeza::Find(theme_id);
  theme.ApplyOverrides(overrides);
  const r2ezeziv::ColorPalette& palette = theme.colors;
  // The explicit return type hands back a reference into the local theme instead of copying a
  // string for each lookup.
  auto color = [&](std::string_view code) -> const std::string& {
    return PaletteColor(palette, code);
  };
  std::string out;
  for (std::string_view property : {"fill", "stroke", "background-color", "color"}) {
    for (std::string_view code : kPaletteCodes) {
      out += base::Sprintf("\n\t\t.%s .%s-%s{%s:%s;}", diagram_hash, property, code, property,
                           color(code));
    }
  }
  out += base::Sprintf(".appendix text.text{fill:%s}", color("N1"));
  out += base::Sprintf(
      ".md{--color-fg-default:%s;--color-fg-muted:%s;--color-fg-subtle:%s;--color-canvas-default:"
      "%s;--color-canvas-subtle:%s;--color-border-default:%s;--color-border-muted:%s;--color-"
      "neutral-muted:%s;--color-accent-fg:%s;--color-accent-emphasis:%s;--color-attention-subtle:"
      "%s;--color-danger-fg:%s;}",
      color("N1"), color("N2"), color("N3"), color("N7"), color("N6"), color("B1"), color("B2"),
      color("N6"), color("B2"), color("B2"), color("N2"), "red");
  for (std::string_view code : kOverlayCodes) {
    // The category is computed from the final colour, after overrides, and selects both the streak
    // pattern and the blend mode. For hash vela-1 and a "darker" colour the fill points at
    // streaks-darker-vela-1 and blends with lighten.
    std::string category = TRY(color::LuminanceCategory(color(code)));
    out += base::Sprintf(".sketch-overlay-%s{fill:url(#streaks-%s-%s);mix-blend-mode:%s}", code,
                         category, diagram_hash, BlendMode(category));
  }
  // The requested number decides, so a dark number outside the catalogue
  // still shows the dark code blocks.
  if (theme_id >= 200 && theme_id <= 299) {
    out += ".light-code{display: none}.dark-code{display: block}";
  } else {
    out += ".light-code{display: block}.dark-code{display: none}";
  }
  return out;
}

// Adds the classes found to the caller's set when one is given, otherwise to a local one. If any
// text is refused the full sheet is returned, but the caller's set keeps what was gathered up to
// then.
std::string PruneThemeCSSWithClasses(const std::string& sheet, ClassSet* keep,
                                     const std::vector<std::string_view>& texts,
                                     bool default_stylesheet) {
  if (sheet.empty()) return sheet;
  ClassSet local;
  ClassSet& set = keep != nullptr ? *keep : local;
  set.emplace("stroke-B2");
  // With a stylesheet other than the default, the markdown and code rules are kept whether or not
  // the texts use them.
  if (!default_stylesheet) {
    set.emplace("md");
    set.emplace("light-code");
    set.emplace("dark-code");
  }
  for (std::string_view text : texts) {
    theme_css_detail::ClassCollector collector(set);
    if (!ScanXMLFragment(text, collector)) return sheet;
  }
  return PruneThemeRules(sheet, set);
}

std::string PruneThemeCSS(const std::string& sheet, const std::vector<std::string_view>& texts,
                          bool default_stylesheet) {
  return PruneThemeCSSWithClasses(sheet, nullptr, texts, default_stylesheet);
}

// Two positions move through the sheet: scan is where the search for the next brace resumes, and
// copied is the end of the text already copied or dropped. With ".md{a}.appendix x{b}" and nothing
// to keep, the first rule spans 0 to 6, so copied becomes 6 and the tail ".appendix x{b}" is
// appended at the end.
std::string PruneThemeRules(const std::string& sheet, const ClassSet& keep) {
  size_t scan = 0;
  size_t copied = 0;
  std::string out;
  bool removed = false;
  while (true) {
    size_t brace = sheet.find('{', scan);
    if (brace == std::string::npos) break;
    ThemeRule rule = ThemeRuleSelector(sheet, brace);
    scan = brace + 1;
    // Only the brace is passed, not the block, so rules nested in a media block are still visited.
    if (!rule.removable) continue;
    size_t next = sheet.find_first_of("{}", scan);
    if (next == std::string::npos) break;
    // A block containing another block is not a plain rule; it stays, and its inner brace is
    // examined on the next round.
    if (sheet[next] == '{') continue;
    scan = next + 1;
    if (keep.contains(rule.class_name)) continue;
    // The cut also takes the whitespace before the rule, but never goes back past text that is
    // already handled.
    size_t cut = rule.start;
    while (cut > copied && theme_css_detail::ThemeRuleWhitespace(sheet[cut - 1])) --cut;
    if (!removed) {
      out.reserve(sheet.size());
      removed = true;
    }
    out.append(sheet, copied, cut - copied);
    copied = scan;
  }
  if (!removed) return sheet;
  // Appends everything after the last removed rule, including the closing brace of a media block.
  out.append(sheet, copied, std::string::npos);
  return out;
}

// Reads backwards from the opening brace and returns an empty, non-removable rule for any selector
// it does not recognise, so unfamiliar rules stay in the sheet. In "x .a .fill-N1{" the brace is
// at 13, the class name starts at 6 and the ancestor's dot is at 2, which becomes the start.
ThemeRule ThemeRuleSelector(std::string_view sheet, size_t brace) {
  using namespace theme_css_detail;
  size_t i = brace;
  while (i > 0 && ThemeRuleWord(sheet[i - 1])) --i;
  if (i == 0 || sheet[i - 1] != '.') return {};
  std::string class_name(sheet.substr(i, brace - i));
  size_t start = i - 1;
  if (class_name == "md" || class_name == "dark-code" || class_name == "light-code") {
    return ThemeRule{start, class_name, true};
  }
  std::string_view code;
  // 15 is the length of the prefix. Overlay rules are written without an ancestor class, so their
  // start stays at their own dot.
  if (class_name.size() >= 15 && StartsWith(class_name, "sketch-overlay-")) {
    code = std::string_view(class_name).substr(15);
  } else {
    bool matched = false;
    for (std::string_view prefix : {"fill-", "stroke-", "background-color-", "color-"}) {
      if (StartsWith(class_name, prefix)) {
        code = std::string_view(class_name).substr(prefix.size());
        matched = true;
        break;
      }
    }
    if (!matched) return {};
    // The rule must sit under an ancestor class: ".hash .fill-N1".
    if (i < 3 || sheet[i - 2] != ' ') return {};
    size_t end = i - 2;
    size_t j = end;
    while (j > 0 && ThemeRuleWord(sheet[j - 1])) --j;
    if (j == end || j == 0 || sheet[j - 1] != '.') return {};
    // Moves the start to the ancestor's dot; cutting from the inner class would leave a stray
    // ancestor selector that attaches to the next rule.
    start = j - 1;
  }
  if (code.empty()) return {};
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {};
  }
  // The character test lets through codes such as N8 that are not in the palette; this check
  // rejects them.
  if (!IsPaletteClass(class_name)) return {};
  return ThemeRule{start, class_name, true};
}

}  // namespace vela::velasvg
