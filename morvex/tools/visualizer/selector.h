#pragma once
// CSS selectors over a parsed SVG document (pugixml): the forms the restyle
// of machine diagrams needs, type and class selectors, ":contains()", the
// child and descendant combinators and selector lists, parsed from text or
// built from values.
//
//   Selector labels = TRY(Selector::Parse("g > text:contains(\"Ready\")"));
//   Selector rels = Selector::Of({SelectorCompound::Classes("g", {"M_" + id, "F_" + name})});
//   for (pugi::xml_node node : rels.Select(doc)) ...
//
// A name from outside (a machine id, a state name) enters a selector only as
// a value: built with `Of`, or written into text by `String`, which escapes
// identifiers and quotes strings, so no name can change the selector's
// structure. Class values are compared with the class attribute's
// white-space separated tokens exactly; one holding white space matches
// nothing. Element names are compared by their local part.
#include <cstddef>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace morvex::tools::visualizer {

// Longer selector texts are refused.
inline constexpr size_t kMaxSelectorBytes = 64 * 1024;
// Compound selectors in one chain (a > b c has three), and class or
// :contains() parts in one compound.
inline constexpr size_t kMaxSelectorCompounds = 16;
inline constexpr size_t kMaxSelectorParts = 64;
// Chains in one selector list.
inline constexpr size_t kMaxSelectorChains = 256;

// One compound selector: an element name (empty for any) with classes and
// texts that the element's text must contain.
struct SelectorCompound {
  std::string tag;
  std::vector<std::string> classes;
  std::vector<std::string> contains;

  static SelectorCompound Classes(std::string tag, std::vector<std::string> classes);
  bool operator==(const SelectorCompound&) const = default;
};

enum class Combinator { kChild, kDescendant };

// Compounds joined by combinators: combinators[i] joins compounds[i] and
// compounds[i + 1]; the last compound is the element selected.
struct SelectorChain {
  std::vector<SelectorCompound> compounds;
  std::vector<Combinator> combinators;

  // compounds[0] > compounds[1] > ...
  static SelectorChain Children(std::vector<SelectorCompound> compounds);
  bool operator==(const SelectorChain&) const = default;
};

class Selector {
 public:
  Selector() = default;
  static Selector Of(std::vector<SelectorChain> chains);
  // An error names the offset where the text stops being a selector.
  static base::Result<Selector> Parse(std::string_view text);

  // The selector as CSS text that Parse reads back to the same selector.
  std::string String() const;
  bool Matches(const pugi::xml_node& node) const;
  // The matching elements under `root` (itself excluded), in document order,
  // each once.
  std::vector<pugi::xml_node> Select(const pugi::xml_node& root) const;

  const std::vector<SelectorChain>& Chains() const { return chains_; }
  bool operator==(const Selector&) const = default;

 private:
  std::vector<SelectorChain> chains_;
};

// `ident` as a CSS identifier (CSS.escape's rules); `text` as a CSS string.
std::string EscapeCssIdent(std::string_view ident);
std::string QuoteCssString(std::string_view text);
// All the text below `node`, CDATA included, in document order.
std::string NodeText(const pugi::xml_node& node);
// Whether the white-space separated list `classes` holds `name`.
bool HasClassToken(std::string_view classes, std::string_view name);

}  // namespace morvex::tools::visualizer
