// Class stylesheets: style elements holding rules whose selectors are lists
// of single class selectors and whose blocks are plain declarations.
#include <algorithm>
#include <string>

#include "base/text/quote.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {
namespace {

// Returns the first index at or after position that holds no space, or text.size() when only
// spaces remain. The poll at the end also runs when nothing was skipped, so each call checks the
// context at least once and can fail for that reason alone.
base::Result<size_t> SkipStylesheetSpace(const base::Context& ctx, std::string_view text,
                                         size_t position) {
  size_t skipped = 0;
  while (position < text.size() && IsSvgSpace(text[position])) {
    ++position;
    if (++skipped % kPollBytes == 0) TRY(Poll(ctx));
  }
  TRY(Poll(ctx));
  return position;
}

// A class name starts with an ASCII letter or underscore. Digits and hyphens are allowed only from
// the second character on, so ".a-1" passes while ".1a" and ".-a" are refused.
bool IsClassStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsClassChar(char c) { return IsClassStart(c) || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

// Appends the parsed rules to stylesheet_rules_ in the order the walk meets them, and lists each
// rule's index in rules_by_class_ under the classes it selects. The first failure ends the walk,
// but rules from earlier style elements are already stored by then.
base::Result<void> SvgImporter::CompileStylesheets(SvgElement* root) {
  return WalkElements(root, [&](SvgElement* element, SvgElement*) -> base::Result<void> {
    if (element->name != "style") return {};
    TRY(ValidateStyleElement(element));
    std::vector<StylesheetRule> rules = TRY(ParseStylesheet(element->text.str()));
    for (StylesheetRule& rule : rules) {
      for (const std::string& c : rule.classes) {
        std::vector<size_t>& indexes = rules_by_class_[c];
        // A class repeated within one selector list must not list the rule twice. Indexes only
        // grow, so looking at the last entry is enough: for ".a,.b,.a" as rule 3, the second ".a"
        // finds 3 at the back and adds nothing.
        if (indexes.empty() || indexes.back() != stylesheet_rules_.size()) {
          indexes.push_back(stylesheet_rules_.size());
        }
      }
      // Must come after the class loop, which uses the size before this push as the rule's index.
      stylesheet_rules_.push_back(std::move(rule));
    }
    return {};
  });
}

// Accepts no attribute except type, whose value must be text/css in any letter case after
// trimming. A missing type is accepted too.
base::Result<void> SvgImporter::ValidateStyleElement(const SvgElement* element) {
  for (const auto& [name, value] : element->attrs) {
    TRY(PollContext());
    if (name != "type") {
      return Errorf("element <style> has unsupported attribute %s", QuotedXmlName(name));
    }
  }
  if (!element->children.empty()) return Errorf("element <style> cannot contain child elements");
  if (const std::string_view* type = element->Attr("type")) {
    std::string_view t = TRY(TrimSvgSpace(ctx_, *type));
    if (!EqualFoldAscii(t, "text/css")) return Errorf("element <style> has unsupported type");
  }
  return {};
}

// Splits the text into selector and block pairs. Empty or blank text gives an empty list, and the
// first malformed rule fails the whole stylesheet.
base::Result<std::vector<StylesheetRule>> SvgImporter::ParseStylesheet(std::string_view text) {
  // Runs over the whole text before any rule is parsed, so a comment marker is refused wherever it
  // stands, even inside a value. Writing i + 1 < size rather than i < size - 1 keeps empty text
  // from wrapping around.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (i % kPollBytes == 0) TRY(PollContext());
    if ((text[i] == '/' && text[i + 1] == '*') || (text[i] == '*' && text[i + 1] == '/')) {
      return Errorf("CSS comments in <style> are unsupported");
    }
  }
  std::vector<StylesheetRule> rules;
  size_t pos = 0;
  while (true) {
    pos = TRY(SkipStylesheetSpace(ctx_, text, pos));
    if (pos >= text.size()) return rules;
    if (text[pos] == '}') return Errorf("malformed stylesheet: unexpected closing brace");
    // Searching for both braces finds whichever comes first, so a stray closing brace is caught
    // before it can become part of the selector.
    size_t open = text.find_first_of("{}", pos);
    if (open == std::string_view::npos) {
      return Errorf("malformed stylesheet: missing declaration block");
    }
    if (text[open] == '}') return Errorf("malformed stylesheet selector");
    std::string_view selector = TRY(TrimSvgSpace(ctx_, text.substr(pos, open - pos)));
    StylesheetRule rule;
    size_t start = 0;
    // An empty piece is not skipped: ".a," yields ".a" and then an empty string, which
    // SimpleClassSelector refuses.
    while (true) {
      size_t comma = selector.find(',', start);
      std::string_view piece = selector.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      std::string_view trimmed = TRY(TrimSvgSpace(ctx_, piece));
      rule.classes.push_back(TRY(SimpleClassSelector(trimmed)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    size_t close = text.find_first_of("{}", open + 1);
    if (close == std::string_view::npos) {
      return Errorf("malformed stylesheet: unterminated declaration block");
    }
    if (text[close] == '{') return Errorf("malformed stylesheet declaration block");
    // For ".a{fill:red}" open is 2 and close is 11, so the block starts at 3 and has 11 - 2 - 1 =
    // 8 characters.
    rule.declarations = TRY(StylesheetDeclarations(text.substr(open + 1, close - open - 1)));
    rules.push_back(std::move(rule));
    pos = close + 1;
  }
}

// Returns the class name without its dot. The caller trims first, so a space still inside the
// selector, as in ".a .b", fails the character check.
base::Result<std::string> SvgImporter::SimpleClassSelector(std::string_view selector) {
  if (selector.starts_with("@")) return Errorf("CSS at-rules in <style> are unsupported");
  // The size test comes first because it guards the reads of characters 0 and 1.
  if (selector.size() < 2 || selector[0] != '.' || !IsClassStart(selector[1])) {
    return Errorf("unsupported stylesheet selector");
  }
  for (size_t i = 2; i < selector.size(); ++i) {
    if (i % kPollBytes == 0) TRY(PollContext());
    if (!IsClassChar(selector[i])) return Errorf("unsupported stylesheet selector");
  }
  TRY(PollContext());
  return std::string(selector.substr(1));
}

// Turns a block into a map from property to value. A repeated property keeps its last value, so
// "fill:red;fill:blue" gives blue, and empty segments between semicolons are ignored.
base::Result<std::map<std::string, std::string>> SvgImporter::StylesheetDeclarations(
    std::string_view block) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  // The bound includes block.size() because start is one past the last semicolon. For "fill:red;"
  // it reaches 9, the size, and the extra round sees an empty segment; without a final semicolon
  // it reaches size + 1 and the loop ends.
  while (start <= block.size()) {
    TRY(PollContext());
    size_t end = block.find(';', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view segment = TRY(TrimSvgSpace(ctx_, block.substr(start, end - start)));
    start = end + 1;
    if (segment.empty()) continue;
    std::string name;
    std::string_view value;
    if (!SplitDeclaration(ctx_, segment, &name, &value)) {
      // SplitDeclaration takes the context but reports only true or false, so polling here lets a
      // context failure be returned as itself and not as a malformed declaration.
      TRY(PollContext());
      return Errorf("malformed stylesheet declaration");
    }
    // Tested before the general property check so that transform gets a message naming the
    // attribute to use.
    if (name == "transform") {
      return Errorf("unsupported stylesheet transform; use the transform presentation attribute");
    }
    if (!IsRecognisedProperty(name)) {
      return Errorf("unsupported stylesheet property %s", base::Quote(name));
    }
    // Any exclamation mark in the value is refused, not just the full !important.
    if (value.find('!') != std::string_view::npos) {
      return Errorf("unsupported !important in <style>");
    }
    out[name] = std::string(value);
  }
  TRY(PollContext());
  return out;
}

// Splits the class attribute at spaces and keeps the first occurrence of each token, so "a b a"
// adds a and then b. An element without the attribute is left unchanged.
base::Result<void> SvgImporter::ClassTokens(SvgElement* element) {
  const std::string_view* value = element->Attr("class");
  if (value == nullptr) return {};
  std::string_view v = *value;
  size_t i = 0;
  while (i < v.size()) {
    if (i % kPollBytes == 0) TRY(PollContext());
    if (IsSvgSpace(v[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < v.size() && !IsSvgSpace(v[i])) ++i;
    std::string token(v.substr(start, i - start));
    // Tokens are few per element: a search of the list keeps them distinct.
    if (std::find(element->classes.begin(), element->classes.end(), token) ==
        element->classes.end()) {
      element->classes.push_back(std::move(token));
    }
  }
  return PollContext();
}

}  // namespace vela::velasvgimport
