/*
 * Parses a small subset of CSS selectors, matches them against pugixml elements and prints them
 * back as text. Reader turns text into chains of compounds joined by combinators; Selector holds
 * those chains, whether parsed or built directly from values, and a node matches when any one
 * chain does. Matching starts at the rightmost compound and climbs through parents, while Select
 * walks the tree in document order and tests each element. A chain must have one combinator fewer
 * than it has compounds, since matching and printing index them together.
 */
#include "morvex/tools/visualizer/selector.h"

#include <cstdint>
#include <unordered_set>
#include <utility>

#include "base/format/format.h"

namespace morvex::tools::visualizer {
namespace selector_detail {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as name characters, so multi-byte UTF-8 names pass through byte by byte
// without being decoded. The cast is needed where char is signed.
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '-'; }

void AppendUtf8(std::string& out, uint32_t code) {
  // Zero, surrogates and values past the Unicode range have no valid encoding here and become
  // U+FFFD.
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // For example 0xE9 gives C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AppendHexEscape(std::string& out, unsigned char c) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += '\\';
  if (c >= 16) out += kDigits[c >> 4];
  out += kDigits[c & 15];
  // The space ends the escape. Without it a following hex digit would be read as part of the code:
  // "1a" must become "\31 a", not "\31a".
  out += ' ';
}

// A recursive-descent reader of the selector subset; `at` is a byte offset.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  base::Result<std::vector<SelectorChain>> List() {
    std::vector<SelectorChain> chains;
    for (;;) {
      SkipSpace();
      // Checked before parsing another entry, so a list of exactly the limit is accepted.
      if (chains.size() == kMaxSelectorChains)
        return Fail("more selectors in the list than the limit");
      chains.push_back(TRY(Chain()));
      SkipSpace();
      if (AtEnd()) return chains;
      if (Peek() != ',') return Fail("unexpected character");
      // After a comma another selector is required: "g," fails in Compound with "expected a
      // selector", as does empty text.
      ++at_;
    }
  }

 private:
  base::Result<SelectorChain> Chain() {
    SelectorChain chain;
    chain.compounds.push_back(TRY(Compound()));
    for (;;) {
      // Whitespace is a descendant combinator only when another compound follows. In "g > path"
      // the spaces merely surround '>', and in "g , path" or at the end of the text they mean
      // nothing.
      bool spaced = SkipSpace();
      Combinator combinator = Combinator::kDescendant;
      if (!AtEnd() && Peek() == '>') {
        ++at_;
        SkipSpace();
        combinator = Combinator::kChild;
      } else if (!spaced || AtEnd() || Peek() == ',') {
        return chain;
      }
      if (chain.compounds.size() == kMaxSelectorCompounds)
        return Fail("more compound selectors than the limit");
      chain.combinators.push_back(combinator);
      chain.compounds.push_back(TRY(Compound()));
    }
  }

  base::Result<SelectorCompound> Compound() {
    SelectorCompound compound;
    // Tracks whether anything was read, so that "> path" is refused rather than taken as a
    // compound matching every element.
    bool any = false;
    // '*' leaves the tag empty, which CompoundMatches takes as any tag.
    if (!AtEnd() && Peek() == '*') {
      ++at_;
      any = true;
    } else if (StartsIdent()) {
      compound.tag = TRY(Ident());
      any = true;
    }
    for (;;) {
      if (AtEnd()) break;
      if (compound.classes.size() + compound.contains.size() == kMaxSelectorParts) {
        return Fail("more parts in a compound selector than the limit");
      }
      if (Peek() == '.') {
        ++at_;
        if (!StartsIdent()) return Fail("expected a class name");
        compound.classes.push_back(TRY(Ident()));
      } else if (Peek() == ':') {
        ++at_;
        if (!StartsIdent()) return Fail("expected a pseudo-class");
        std::string name = TRY(Ident());
        // :contains is the one pseudo-class understood, spelled in lower case. Its argument may be
        // a quoted string or a bare identifier.
        if (name != "contains" || AtEnd() || Peek() != '(') return Fail("unsupported pseudo-class");
        ++at_;
        SkipSpace();
        if (AtEnd()) return Fail("unterminated :contains()");
        if (Peek() == '"' || Peek() == '\'') {
          compound.contains.push_back(TRY(String()));
        } else if (StartsIdent()) {
          compound.contains.push_back(TRY(Ident()));
        } else {
          return Fail("expected a string in :contains()");
        }
        SkipSpace();
        if (AtEnd() || Peek() != ')') return Fail("expected ) after :contains(");
        ++at_;
      } else {
        break;
      }
      any = true;
    }
    if (!any) return Fail("expected a selector");
    return compound;
  }

  // A backslash before a line break or at the end of the text starts no escape. Escape relies on
  // this for the byte it reads after the backslash.
  bool StartsEscape(size_t at) const {
    return at + 1 < text_.size() && text_[at] == '\\' && text_[at + 1] != '\n' &&
           text_[at + 1] != '\r' && text_[at + 1] != '\f';
  }
  // Looks ahead without consuming. "-a" and "--" start an identifier, "-1" does not.
  bool StartsIdent() const {
    size_t at = at_;
    if (at < text_.size() && text_[at] == '-') {
      ++at;
      if (at < text_.size() && text_[at] == '-') return true;
    }
    return at < text_.size() && (IsNameStart(text_[at]) || StartsEscape(at));
  }

  // Callers check StartsIdent first, because this loop would itself accept a leading digit.
  // Escapes are decoded, so "a\.b" yields the name "a.b".
  base::Result<std::string> Ident() {
    std::string out;
    while (!AtEnd()) {
      if (IsNameChar(Peek())) {
        out += text_[at_++];
      } else if (StartsEscape(at_)) {
        Escape(out);
      } else if (Peek() == '\\') {
        return Fail("bad escape");
      } else {
        break;
      }
    }
    return out;
  }

  // At a backslash that starts an escape; appends what it stands for.
  void Escape(std::string& out) {
    ++at_;
    if (IsHex(Peek())) {
      uint32_t code = 0;
      // Six digits at most, so the code fits in 32 bits; AppendUtf8 deals with values that are out
      // of range.
      for (int digits = 0; digits < 6 && !AtEnd() && IsHex(Peek()); ++digits) {
        char c = text_[at_++];
        // Setting bit 0x20 turns an upper-case letter into lower case, so 'A' and 'a' both give
        // 10.
        code = code * 16 + static_cast<uint32_t>(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      // One whitespace character after the digits belongs to the escape, with CR LF counting as
      // one. Further spaces stay and may act as a combinator.
      if (!AtEnd() && Peek() == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
        at_ += 2;
      } else if (!AtEnd() && IsSpace(Peek())) {
        ++at_;
      }
      AppendUtf8(out, code);
      return;
    }
    if (text_[at_] == '\0') {  // CSS reads a NUL as U+FFFD
      ++at_;
      out += "\xEF\xBF\xBD";
      return;
    }
    out += text_[at_++];  // a byte of a longer UTF-8 sequence carries on as name bytes
  }

  base::Result<std::string> String() {
    // Called at the opening quote. Only the same kind of quote closes the string, so the other
    // kind can appear inside unescaped.
    char quote = text_[at_++];
    std::string out;
    for (;;) {
      if (AtEnd()) return Fail("unterminated string");
      char c = Peek();
      if (c == quote) {
        ++at_;
        return out;
      }
      if (c == '\n' || c == '\r' || c == '\f') return Fail("line break in a string");
      if (c == '\0') {  // CSS reads a NUL as U+FFFD
        out += "\xEF\xBF\xBD";
        ++at_;
        continue;
      }
      if (c != '\\') {
        out += c;
        ++at_;
        continue;
      }
      if (at_ + 1 >= text_.size()) return Fail("unterminated string");
      char next = text_[at_ + 1];
      // An escaped line break continues the string on the next line and adds nothing to the value.
      // CR LF takes three bytes with its backslash.
      if (next == '\n' || next == '\f') {
        at_ += 2;
      } else if (next == '\r') {
        at_ += (at_ + 2 < text_.size() && text_[at_ + 2] == '\n') ? 3 : 2;
      } else {
        Escape(out);
      }
    }
  }

  bool SkipSpace() {
    size_t start = at_;
    while (!AtEnd() && IsSpace(Peek())) ++at_;
    return at_ > start;
  }
  bool AtEnd() const { return at_ >= text_.size(); }
  char Peek() const { return text_[at_]; }
  base::Error Fail(std::string_view why) const {
    return base::Errorf("selector at offset %d: %s", at_, why);
  }

  // A view, so the text must outlive the reader; the parsed names are copies.
  std::string_view text_;
  size_t at_ = 0;
};

// Drops a namespace prefix, so the tag "g" also matches an element written as "svg:g".
std::string_view LocalName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Every condition of the compound must hold. The text test comes last because it walks the whole
// subtree of the node.
bool CompoundMatches(const SelectorCompound& compound, const pugi::xml_node& node) {
  if (node.type() != pugi::node_element) return false;
  if (!compound.tag.empty() && LocalName(node.name()) != compound.tag) return false;
  if (!compound.classes.empty()) {
    // A missing attribute reads as an empty string in pugixml, so such an element fails any class
    // test.
    const char* classes = node.attribute("class").value();
    for (const std::string& name : compound.classes) {
      if (!HasClassToken(classes, name)) return false;
    }
  }
  if (!compound.contains.empty()) {
    std::string text = NodeText(node);
    for (const std::string& part : compound.contains) {
      if (text.find(part) == std::string::npos) return false;
    }
  }
  return true;
}

// Pairs (element, compound index) already known not to match the chain's
// left part; they keep descendant combinators from trying an ancestor twice.
using FailedSet = std::unordered_set<uint64_t>;

uint64_t FailedKey(const pugi::xml_node& node, size_t index) {
  // The index occupies the low five bits, below the shifted pointer, so keys stay distinct for
  // indexes under 32.
  return (reinterpret_cast<uintptr_t>(node.internal_object()) << 5) ^ index;
}

// Tests the compound at `index` on `node`, then recurses leftwards for the rest. A descendant
// combinator may have to try several ancestors: for "a > b c", a near b whose parent is not a
// fails, and the climb goes on to an outer b. The document node is not an element, so climbing
// ends there.
bool MatchFrom(const SelectorChain& chain, size_t index, const pugi::xml_node& node,
               FailedSet& failed) {
  if (!CompoundMatches(chain.compounds[index], node)) return false;
  if (index == 0) return true;
  pugi::xml_node up = node.parent();
  if (chain.combinators[index - 1] == Combinator::kChild) {
    return up.type() == pugi::node_element && MatchFrom(chain, index - 1, up, failed);
  }
  for (; up.type() == pugi::node_element; up = up.parent()) {
    uint64_t key = FailedKey(up, index - 1);
    if (failed.count(key) != 0) continue;
    if (MatchFrom(chain, index - 1, up, failed)) return true;
    failed.insert(key);
  }
  return false;
}

bool ChainMatches(const SelectorChain& chain, const pugi::xml_node& node) {
  // An empty chain matches nothing; the check also keeps size() - 1 from wrapping around.
  if (chain.compounds.empty()) return false;
  // The set lives for one node and one chain, since a key does not record which chain it belongs
  // to.
  FailedSet failed;
  return MatchFrom(chain, chain.compounds.size() - 1, node, failed);
}

// The next node after `node` in document order below `root`, or none.
pugi::xml_node NextInTree(const pugi::xml_node& root, pugi::xml_node node) {
  if (pugi::xml_node child = node.first_child()) return child;
  // Climbing stops at `root`, so the walk never reaches root's own siblings.
  while (node && node != root) {
    if (pugi::xml_node sibling = node.next_sibling()) return sibling;
    node = node.parent();
  }
  return pugi::xml_node();
}

}  // namespace selector_detail

// Names are stored as given, without parsing: a dot or space in one is part of the value and
// cannot add a class or combinator.
SelectorCompound SelectorCompound::Classes(std::string tag, std::vector<std::string> classes) {
  using namespace selector_detail;
  return SelectorCompound{std::move(tag), std::move(classes), {}};
}

SelectorChain SelectorChain::Children(std::vector<SelectorCompound> compounds) {
  using namespace selector_detail;
  SelectorChain chain;
  // Sized before `compounds` is moved from. An empty list gets zero combinators instead of a
  // wrapped count.
  chain.combinators.assign(compounds.empty() ? 0 : compounds.size() - 1, Combinator::kChild);
  chain.compounds = std::move(compounds);
  return chain;
}

// Takes the chains as they are; the limits that Reader enforces are not applied here.
Selector Selector::Of(std::vector<SelectorChain> chains) {
  using namespace selector_detail;
  Selector selector;
  selector.chains_ = std::move(chains);
  return selector;
}

base::Result<Selector> Selector::Parse(std::string_view text) {
  using namespace selector_detail;
  if (text.size() > kMaxSelectorBytes)
    return base::Errorf("selector: %d bytes, more than the limit", text.size());
  Reader reader(text);
  return Of(TRY(reader.List()));
}

std::string Selector::String() const {
  using namespace selector_detail;
  std::string out;
  for (size_t c = 0; c < chains_.size(); ++c) {
    if (c > 0) out += ", ";
    const SelectorChain& chain = chains_[c];
    for (size_t i = 0; i < chain.compounds.size(); ++i) {
      if (i > 0) out += chain.combinators[i - 1] == Combinator::kChild ? " > " : " ";
      const SelectorCompound& compound = chain.compounds[i];
      if (!compound.tag.empty()) {
        out += EscapeCssIdent(compound.tag);
      } else if (compound.classes.empty() && compound.contains.empty()) {
        // A compound with no conditions has to be written as '*', since Parse refuses an empty
        // one.
        out += '*';
      }
      for (const std::string& name : compound.classes) out += "." + EscapeCssIdent(name);
      for (const std::string& part : compound.contains)
        out += ":contains(" + QuoteCssString(part) + ")";
    }
  }
  return out;
}

bool Selector::Matches(const pugi::xml_node& node) const {
  using namespace selector_detail;
  for (const SelectorChain& chain : chains_) {
    if (ChainMatches(chain, node)) return true;
  }
  return false;
}

// Returns matches in document order, each once even if several chains match it. `root` itself is
// not tested, but compounds further left may be met by root or by elements above it.
std::vector<pugi::xml_node> Selector::Select(const pugi::xml_node& root) const {
  using namespace selector_detail;
  std::vector<pugi::xml_node> found;
  if (chains_.empty()) return found;
  for (pugi::xml_node node = root.first_child(); node; node = NextInTree(root, node)) {
    if (node.type() == pugi::node_element && Matches(node)) found.push_back(node);
  }
  return found;
}

// Writes a name so that Reader gets it back as one identifier: "1a" becomes "\31 a", "-" becomes
// "\-" and "a.b" becomes "a\.b". A NUL turns into U+FFFD, and an empty name gives empty text.
std::string EscapeCssIdent(std::string_view ident) {
  using namespace selector_detail;
  std::string out;
  for (size_t i = 0; i < ident.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(ident[i]);
    if (c == 0) {
      out += "\xEF\xBF\xBD";
    } else if (c < 0x20 || c == 0x7F || (i == 0 && IsDigit(c)) ||
               (i == 1 && IsDigit(c) && ident[0] == '-')) {
      AppendHexEscape(out, c);
    } else if (i == 0 && c == '-' && ident.size() == 1) {
      out += "\\-";
    } else if (c >= 0x80 || IsNameChar(static_cast<char>(c))) {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string QuoteCssString(std::string_view text) {
  using namespace selector_detail;
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == 0) {
      out += "\xEF\xBF\xBD";
    } else if (c < 0x20 || c == 0x7F) {
      // A raw line break would end the string with an error in Reader, so a newline is written as
      // "\a ".
      AppendHexEscape(out, c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// Joins the text of the whole subtree with no separator or trimming: a label "A" followed by a
// tspan "B" reads as "AB". Comments are ignored.
std::string NodeText(const pugi::xml_node& node) {
  using namespace selector_detail;
  std::string out;
  for (pugi::xml_node at = node.first_child(); at; at = NextInTree(node, at)) {
    if (at.type() == pugi::node_pcdata || at.type() == pugi::node_cdata) out += at.value();
  }
  return out;
}

bool HasClassToken(std::string_view classes, std::string_view name) {
  using namespace selector_detail;
  // An empty name, or one containing whitespace, can never be a single token, so it matches
  // nothing.
  if (name.empty()) return false;
  for (char c : name) {
    if (IsSpace(c)) return false;
  }
  size_t i = 0;
  while (i < classes.size()) {
    while (i < classes.size() && IsSpace(classes[i])) ++i;
    size_t start = i;
    while (i < classes.size() && !IsSpace(classes[i])) ++i;
    // Compares whole tokens, case included: "state-zoom" does not count as "state", nor "F_AB" as
    // "F_A".
    if (i > start && classes.substr(start, i - start) == name) return true;
  }
  return false;
}

}  // namespace morvex::tools::visualizer
