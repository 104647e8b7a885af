#include "quoma/tree_hash.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quoma/wire.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/html_element.h"

namespace quoma {
// A namespace of its own: the names below are common, and unity builds put
// several files in one unit.
namespace tree_walk {
namespace {

using weft::app::Composer;
using weft::app::HtmlElement;
using weft::app::NodeKind;
using weft::app::TextNode;
using weft::app::UI;

// What the walk needs to know of a tag, looked up once per element.
enum TagFlag : uint32_t {
  // Content read in a mode of its own, or moved or dropped wherever it stands.
  kSpecial = 1u << 0,
  kVoid = 1u << 1,
  kClosesP = 1u << 2,  // a start tag that closes an open p element
  kTable = 1u << 3,
  kRowGroup = 1u << 4,  // thead, tbody, tfoot
  kTr = 1u << 5,
  kCell = 1u << 6,  // td, th
  kHeading = 1u << 7,
  kListParent = 1u << 8,  // ul, ol, menu
  kLi = 1u << 9,
  kDdDt = 1u << 10,
  kDl = 1u << 11,
  kP = 1u << 12,
  kA = 1u << 13,
  kForm = 1u << 14,
  kButton = 1u << 15,
};

const std::unordered_map<std::string_view, uint32_t>& TagTable() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, uint32_t>();
    auto mark = [t](std::initializer_list<std::string_view> tags, uint32_t flag) {
      for (std::string_view tag : tags) (*t)[tag] |= flag;
    };
    mark({"html",     "head",    "body",     "frameset", "frame",    "template", "script",
          "style",    "title",   "textarea", "pre",      "listing",  "xmp",      "plaintext",
          "noscript", "noembed", "noframes", "iframe",   "select",   "option",   "optgroup",
          "datalist", "svg",     "math",     "caption",  "colgroup", "col",      "image",
          "isindex",  "nobr",    "ruby",     "rb",       "rt",       "rp",       "rtc"},
         kSpecial);
    mark({"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
          "source", "track", "wbr", "keygen"},
         kVoid);
    mark({"address", "article", "aside",   "blockquote", "center",     "details", "dialog",
          "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",  "footer",
          "form",    "h1",      "h2",      "h3",         "h4",         "h5",      "h6",
          "header",  "hgroup",  "hr",      "main",       "menu",       "nav",     "ol",
          "p",       "pre",     "section", "summary",    "table",      "ul",      "li",
          "dd",      "dt",      "xmp",     "plaintext",  "listing",    "search"},
         kClosesP);
    mark({"table"}, kTable);
    mark({"thead", "tbody", "tfoot"}, kRowGroup);
    mark({"tr"}, kTr);
    mark({"td", "th"}, kCell);
    mark({"h1", "h2", "h3", "h4", "h5", "h6"}, kHeading);
    mark({"ul", "ol", "menu"}, kListParent);
    mark({"li"}, kLi);
    mark({"dd", "dt"}, kDdDt);
    mark({"dl"}, kDl);
    mark({"p"}, kP);
    mark({"a"}, kA);
    mark({"form"}, kForm);
    mark({"button"}, kButton);
    return t;
  }();
  return *table;
}

// The flags of a tag; consecutive elements mostly share theirs (cells of a
// row, rows of a table), so the last answer is kept.
class TagFlags {
 public:
  uint32_t Of(std::string_view tag) {
    if (tag == last_) return last_flags_;
    auto it = table_.find(tag);
    last_ = tag;
    last_flags_ = it == table_.end() ? 0 : it->second;
    return last_flags_;
  }

 private:
  const std::unordered_map<std::string_view, uint32_t>& table_ = TagTable();
  std::string_view last_;
  uint32_t last_flags_ = 0;
};

// What a child list entry stands for in the DOM: an element, a text, or
// nothing (a component without a root).
const UI* Resolve(const UI* node) {
  for (int guard = 0; node != nullptr && node->Kind() == NodeKind::kComponent; ++guard) {
    if (guard > 1 << 16) return nullptr;
    node = static_cast<const Composer*>(node)->Root().get();
  }
  return node;
}

// Table structure the parser keeps as written.
bool TableShapeKept(uint32_t parent, uint32_t child) {
  if (parent & kTable) return child & kRowGroup;
  if (parent & kRowGroup) return child & kTr;
  if (parent & kTr) return child & kCell;
  return !(child & (kRowGroup | kTr | kCell));
}

// Open elements the parser treats specially when they nest.
struct Scope {
  bool p = false, a = false, form = false, button = false;
};

struct Frame {
  const HtmlElement* element;  // null for a text node
  Scope scope;
};

// Whether the parser keeps `child` where it stands under `parent`.
bool NestingKept(uint32_t parent, uint32_t child, const Scope& scope) {
  if (!TableShapeKept(parent, child)) return false;
  if (scope.p && (child & kClosesP)) return false;
  if (child & kSpecial) return false;
  if (((child & kA) && scope.a) || ((child & kForm) && scope.form) ||
      ((child & kButton) && scope.button)) {
    return false;
  }
  if ((child & kLi) && !(parent & kListParent)) return false;
  if ((child & kDdDt) && !(parent & kDl)) return false;
  if ((child & kHeading) && (parent & kHeading)) return false;
  return true;
}

// The joined counts as text (for tests).
struct TextSink {
  std::string out;
  void Count(size_t n) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
};

// FNV-1a of the joined counts, without building them.
struct HashSink {
  uint32_t hash = 2166136261u;
  bool first = true;
  void Byte(unsigned char byte) {
    hash ^= byte;
    hash *= 16777619u;
  }
  void Count(size_t n) {
    if (!first) Byte(',');
    first = false;
    char digits[20];
    int len = 0;
    do {
      digits[len++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (len > 0) Byte(static_cast<unsigned char>(digits[--len]));
  }
};

// Whether the text is blank; most texts start with a visible ASCII character.
bool BlankText(const std::string& text) {
  if (!text.empty()) {
    unsigned char first = static_cast<unsigned char>(text[0]);
    if (first > 0x20 && first < 0x80) return false;
  }
  return IsBlank(text);
}

// Counts of listed children in pre-order from the root; false where the
// parser would not keep the tree as it is.
template <class Sink>
bool WalkCounts(const weft::app::UIPtr& root_node, Sink& sink) {
  TagFlags flags;
  const UI* root = Resolve(root_node.get());
  if (root == nullptr || root->Kind() != NodeKind::kElement) return false;
  const auto* root_element = static_cast<const HtmlElement*>(root);
  // A root the parser would move or drop (a cell outside a table, say).
  if (flags.Of(root_element->Tag()) & (kSpecial | kRowGroup | kTr | kCell | kLi | kDdDt)) {
    return false;
  }
  std::vector<Frame> stack{{root_element, Scope{}}};
  std::vector<const UI*> listed;
  while (!stack.empty()) {
    Frame frame = stack.back();
    stack.pop_back();
    if (frame.element == nullptr) {  // a text node
      sink.Count(0);
      continue;
    }
    const HtmlElement& element = *frame.element;
    uint32_t tag = flags.Of(element.Tag());
    if (!element.XMLNamespace().empty()) return false;
    if (((tag & kVoid) != 0) != element.SelfClosing()) return false;
    if (element.SelfClosing() && !element.Children().empty()) return false;
    Scope scope = frame.scope;
    scope.p = scope.p || (tag & kP);
    scope.a = scope.a || (tag & kA);
    scope.form = scope.form || (tag & kForm);
    scope.button = scope.button || (tag & kButton);
    // A table starts a new scope for paragraphs and buttons.
    if (tag & (kTable | kCell)) scope.p = scope.button = false;
    listed.clear();
    bool previous_text = false;
    for (const weft::app::UIPtr& child_ptr : element.Children()) {
      const UI* child = Resolve(child_ptr.get());
      if (child == nullptr) continue;
      NodeKind kind = child->Kind();
      if (kind == NodeKind::kText) {
        // Adjacent texts merge in the parser.
        if (previous_text) return false;
        previous_text = true;
        if (BlankText(static_cast<const TextNode*>(child)->Text())) continue;
        if (tag & (kTable | kRowGroup | kTr)) return false;  // moved out of the table
        listed.push_back(child);
        continue;
      }
      previous_text = false;
      if (kind != NodeKind::kElement) return false;  // raw markup
      const auto* child_element = static_cast<const HtmlElement*>(child);
      if (!NestingKept(tag, flags.Of(child_element->Tag()), scope)) return false;
      listed.push_back(child);
    }
    sink.Count(listed.size());
    for (size_t i = listed.size(); i-- > 0;) {
      const UI* child = listed[i];
      stack.push_back(
          {child->Kind() == NodeKind::kElement ? static_cast<const HtmlElement*>(child) : nullptr,
           scope});
    }
  }
  return true;
}

}  // namespace
}  // namespace tree_walk

std::optional<std::string> TreeDomCounts(const weft::app::UIPtr& root) {
  tree_walk::TextSink sink;
  if (!tree_walk::WalkCounts(root, sink)) return std::nullopt;
  return std::move(sink.out);
}

std::optional<std::string> TreeDomHash(const weft::app::UIPtr& root) {
  tree_walk::HashSink sink;
  if (!tree_walk::WalkCounts(root, sink)) return std::nullopt;
  char buffer[9];
  int n = std::snprintf(buffer, sizeof buffer, "%x", sink.hash);
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace quoma
