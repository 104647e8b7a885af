#include "quoma/tree_hash.h"

#include <gumbo.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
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
using weft::app::RawNode;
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
  // Read as text up to its end tag (textarea): with no content at all it
  // is an element like any other.
  kRcdata = 1u << 16,
  kSelect = 1u << 17,
  kOption = 1u << 18,
};

// Where the parser keeps a select's own elements as written: a select
// holding options, options holding text only, neither anywhere else. Blank
// text between options is kept as blank text nodes, which the counts leave
// out.
bool SelectShapeKept(uint32_t parent, uint32_t child) {
  if (parent & kSelect) return child & kOption;
  if (parent & kOption) return false;
  return !(child & kOption);
}

const std::unordered_map<std::string_view, uint32_t>& TagTable() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, uint32_t>();
    auto mark = [t](std::initializer_list<std::string_view> tags, uint32_t flag) {
      for (std::string_view tag : tags) (*t)[tag] |= flag;
    };
    // Not pre or listing: the parser drops a line feed right after their
    // start tag, which leaves a text non-blank or blank as it was.
    mark({"html",     "head",    "body",     "frameset", "frame",     "template", "script",
          "style",    "title",   "textarea", "xmp",      "plaintext", "noscript", "noembed",
          "noframes", "iframe",  "select",   "option",   "optgroup",  "datalist", "svg",
          "math",     "caption", "colgroup", "col",      "image",     "isindex",  "nobr",
          "ruby",     "rb",      "rt",       "rp",       "rtc"},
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
    mark({"textarea"}, kRcdata);
    mark({"button"}, kButton);
    mark({"select"}, kSelect);
    mark({"option"}, kOption);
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

struct RawSummary;

// One entry of the walk: an element, a text (no element), or one parsed
// top-level node of raw markup, whose counts were taken when it was parsed.
struct Frame {
  const HtmlElement* element;  // null for a text or a raw node
  Scope scope;
  const RawSummary* raw = nullptr;
  size_t raw_top = 0;  // which of the raw markup's top-level nodes
  // The component whose root this element is; its counts are kept with it
  // once the walk is past them.
  const Composer* owner = nullptr;
  size_t end_mark = 0;  // index of the frame that ends the owner's counts
  // Counts an unchanged component kept from an earlier walk.
  const std::vector<uint32_t>* kept = nullptr;
  // For the frame that ends a component's counts: where they start.
  const Composer* ends = nullptr;
  size_t start = 0;
};

// The counts of a component's tree from the last walk that went through it,
// valid while the component has not rendered (nor one inside it) and the
// scope it stands in is the same.
struct ComponentCounts {
  uint64_t renders = 0;
  uint8_t scope = 0;
  std::vector<uint32_t> counts;
};

uint8_t ScopeBits(const Scope& scope) {
  return static_cast<uint8_t>(scope.p + 2 * scope.a + 4 * scope.form + 8 * scope.button);
}

const ComponentCounts* KeptCounts(const Composer* owner, const Scope& scope) {
  const auto* kept = static_cast<const ComponentCounts*>(owner->WalkMemo().get());
  if (kept == nullptr || kept->renders != owner->RenderCount() || kept->scope != ScopeBits(scope)) {
    return nullptr;
  }
  return kept;
}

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

// ---- raw markup ----

// What raw markup is in the DOM, parsed once as a fragment under its
// parent: the counts of its listed top-level nodes, each a run of `counts`
// in pre-order, and whether it starts and ends with text (which would merge
// with a neighbouring text). `kept` is false where the whole page's parse
// could differ from the fragment's (a parse error, special content, nesting
// the parser repairs): the caller then parses the page.
struct RawSummary {
  bool kept = false;
  bool empty = true;  // no nodes at all: the neighbours meet
  bool first_text = false;
  bool last_text = false;
  std::vector<uint32_t> counts;
  std::vector<std::pair<size_t, size_t>> tops;  // [begin, end) in counts
};

// Parsed markup kept for later renders; past this many bytes of keys the
// cache starts over (a page renders the same markup again and again).
constexpr size_t kMaxRawCacheBytes = 4 << 20;
// Larger markup is not parsed here (the page is).
constexpr size_t kMaxRawBytes = 64 << 10;

bool GumboText(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

bool GumboListed(const GumboNode* node) {
  if (GumboText(node)) return !IsBlank(node->v.text.text);
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE ||
         node->type == GUMBO_NODE_COMMENT;
}

// Whether a foreign element (SVG or MathML) ends where its markup says: by
// its own end tag or as a self-closing tag. One closed by an end tag further
// out would end elsewhere in the page.
bool ForeignClosed(const GumboElement& element) {
  if (element.original_end_tag.length > 0) return true;
  std::string_view tag(element.original_tag.data, element.original_tag.length);
  return tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>";
}

// The pre-order counts of a foreign element's subtree (an inline SVG icon,
// say). Inside foreign content the parser builds what the markup says
// wherever it stands; an HTML element inside it (through an integration
// point such as foreignObject, or one breaking out) is parsed by the rules
// of its surroundings, so the fragment may not tell: the page is parsed.
bool SummarizeForeign(const GumboNode* node, std::vector<uint32_t>& out) {
  if (GumboText(node) || node->type == GUMBO_NODE_COMMENT) {
    out.push_back(0);
    return true;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  const GumboElement& element = node->v.element;
  if (element.tag_namespace == GUMBO_NAMESPACE_HTML || !ForeignClosed(element)) return false;
  size_t at = out.size();
  out.push_back(0);
  uint32_t listed = 0;
  for (unsigned i = 0; i < element.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
    if (!GumboListed(child)) continue;
    ++listed;
    if (!SummarizeForeign(child, out)) return false;
  }
  out[at] = listed;
  return true;
}

// The pre-order counts of `node`'s subtree into `out`, checking on the way
// that the full parse keeps each element where the fragment's put it.
bool SummarizeNode(const GumboNode* node, uint32_t parent, const Scope& parent_scope,
                   TagFlags& flags, std::vector<uint32_t>& out) {
  if (GumboText(node) || node->type == GUMBO_NODE_COMMENT) {
    out.push_back(0);
    return true;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  const GumboElement& element = node->v.element;
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML) {
    // A foreign root (svg, math) where a table's structure would not move it.
    if (!TableShapeKept(parent, 0)) return false;
    return SummarizeForeign(node, out);
  }
  const char* name = gumbo_normalized_tagname(element.tag);
  if (name == nullptr || *name == '\0') return false;
  uint32_t tag = flags.Of(name);
  if (!NestingKept(parent, tag, parent_scope)) return false;
  // Every element closed by its own end tag: one the fragment's end closes
  // would, in the page, stay open until its parent's end tag, which the
  // parser may answer by moving things.
  if (!(tag & kVoid) && element.original_end_tag.length == 0) return false;
  Scope scope = parent_scope;
  scope.p = scope.p || (tag & kP);
  scope.a = scope.a || (tag & kA);
  scope.form = scope.form || (tag & kForm);
  scope.button = scope.button || (tag & kButton);
  if (tag & (kTable | kCell)) scope.p = scope.button = false;
  size_t at = out.size();
  out.push_back(0);
  uint32_t listed = 0;
  for (unsigned i = 0; i < element.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
    if (!GumboListed(child)) continue;
    if (GumboText(child) && (tag & (kTable | kRowGroup | kTr))) return false;
    ++listed;
    if (!SummarizeNode(child, tag, scope, flags, out)) return false;
  }
  out[at] = listed;
  return true;
}

RawSummary Summarize(std::string_view markup, std::string_view parent_tag, uint32_t parent,
                     const Scope& scope, TagFlags& flags) {
  RawSummary summary;
  if (markup.size() > kMaxRawBytes || (parent & (kTable | kRowGroup | kTr | kSpecial))) {
    return summary;
  }
  GumboTag context = gumbo_tagn_enum(parent_tag.data(), static_cast<unsigned>(parent_tag.size()));
  if (context == GUMBO_TAG_UNKNOWN) return summary;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = context;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 1;
  GumboOutput* output = gumbo_parse_with_options(&options, markup.data(), markup.size());
  if (output == nullptr) return summary;
  bool kept = output->errors.length == 0 && output->root != nullptr &&
              output->root->type == GUMBO_NODE_ELEMENT;
  if (kept) {
    const GumboVector& children = output->root->v.element.children;
    summary.empty = children.length == 0;
    for (unsigned i = 0; kept && i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (i == 0) summary.first_text = GumboText(child);
      if (i + 1 == children.length) summary.last_text = GumboText(child);
      if (!GumboListed(child)) continue;
      size_t begin = summary.counts.size();
      kept = SummarizeNode(child, parent, scope, flags, summary.counts);
      summary.tops.emplace_back(begin, summary.counts.size());
    }
  }
  gumbo_destroy_output(&options, output);
  summary.kept = kept;
  return summary;
}

// Summaries by parent tag, scope and markup, shared by every page.
class RawCache {
 public:
  static RawCache& Shared() {
    static RawCache* cache = new RawCache();  // never destroyed: pages render until exit
    return *cache;
  }
  std::shared_ptr<const RawSummary> Get(const RawNode& raw, std::string_view parent_tag,
                                        uint32_t parent, const Scope& scope, TagFlags& flags) {
    std::string key;
    key.reserve(parent_tag.size() + raw.Html().size() + 2);
    key += parent_tag;
    key += static_cast<char>('0' + ScopeBits(scope));
    key += '\n';
    key += raw.Html();
    {
      std::lock_guard lock(mu_);
      auto found = summaries_.find(key);
      if (found != summaries_.end()) return found->second;
    }
    auto summary =
        std::make_shared<const RawSummary>(Summarize(raw.Html(), parent_tag, parent, scope, flags));
    std::lock_guard lock(mu_);
    if (bytes_ + key.size() > kMaxRawCacheBytes) {
      summaries_.clear();
      bytes_ = 0;
    }
    bytes_ += key.size();
    summaries_.emplace(std::move(key), summary);
    return summary;
  }

 private:
  std::mutex mu_;                                                                 // a leaf
  std::unordered_map<std::string, std::shared_ptr<const RawSummary>> summaries_;  // guarded by mu_
  size_t bytes_ = 0;                                                              // guarded by mu_
};

// Counts of listed children in pre-order from the root; false where the
// parser would not keep the tree as it is.
bool WalkCounts(const weft::app::UIPtr& root_node, std::vector<uint32_t>& out) {
  TagFlags flags;
  const UI* root = Resolve(root_node.get());
  if (root == nullptr || root->Kind() != NodeKind::kElement) return false;
  const auto* root_element = static_cast<const HtmlElement*>(root);
  // A root the parser would move or drop (a cell outside a table, say).
  if (flags.Of(root_element->Tag()) & (kSpecial | kRowGroup | kTr | kCell | kLi | kDdDt)) {
    return false;
  }
  std::vector<Frame> stack{{root_element, Scope{}}};
  // A listed child: a node of the tree, or a top-level node of raw markup.
  struct Listed {
    const UI* node;
    const RawSummary* raw;
    size_t top;
    const Composer* owner = nullptr;  // the outermost component resolved to `node`
  };
  std::vector<Listed> listed;
  // The raw markup of this walk, kept until it ends.
  std::vector<std::shared_ptr<const RawSummary>> raws;
  while (!stack.empty()) {
    Frame frame = stack.back();
    stack.pop_back();
    if (frame.ends != nullptr) {  // past a component's tree: keep its counts
      auto kept = std::make_shared<ComponentCounts>();
      kept->renders = frame.ends->RenderCount();
      kept->scope = ScopeBits(frame.scope);
      kept->counts.assign(out.begin() + static_cast<std::ptrdiff_t>(frame.start), out.end());
      frame.ends->WalkMemo() = std::move(kept);
      continue;
    }
    if (frame.kept != nullptr) {
      out.insert(out.end(), frame.kept->begin(), frame.kept->end());
      continue;
    }
    if (frame.raw != nullptr) {
      auto [begin, end] = frame.raw->tops[frame.raw_top];
      out.insert(out.end(), frame.raw->counts.begin() + static_cast<std::ptrdiff_t>(begin),
                 frame.raw->counts.begin() + static_cast<std::ptrdiff_t>(end));
      continue;
    }
    if (frame.element == nullptr) {  // a text node
      out.push_back(0);
      continue;
    }
    if (frame.owner != nullptr) stack[frame.end_mark].start = out.size();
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
      const Composer* owner = child_ptr && child_ptr->Kind() == NodeKind::kComponent
                                  ? static_cast<const Composer*>(child_ptr.get())
                                  : nullptr;
      const UI* child = Resolve(child_ptr.get());
      if (child == nullptr) continue;
      NodeKind kind = child->Kind();
      if (kind == NodeKind::kText) {
        // Adjacent texts merge in the parser.
        if (previous_text) return false;
        previous_text = true;
        if (BlankText(static_cast<const TextNode*>(child)->Text())) continue;
        if (tag & (kTable | kRowGroup | kTr)) return false;  // moved out of the table
        if (tag & kSelect) return false;
        listed.push_back({child, nullptr, 0});
        continue;
      }
      if (kind == NodeKind::kRaw) {
        if (tag & (kSelect | kOption)) return false;
        std::shared_ptr<const RawSummary> raw = RawCache::Shared().Get(
            *static_cast<const RawNode*>(child), element.Tag(), tag, scope, flags);
        if (!raw->kept) return false;
        if (raw->empty) continue;  // its neighbours meet as if it were not there
        if (previous_text && raw->first_text) return false;
        previous_text = raw->last_text;
        for (size_t top = 0; top < raw->tops.size(); ++top)
          listed.push_back({child, raw.get(), top});
        raws.push_back(std::move(raw));
        continue;
      }
      previous_text = false;
      if (kind != NodeKind::kElement) return false;
      const auto* child_element = static_cast<const HtmlElement*>(child);
      uint32_t child_tag = flags.Of(child_element->Tag());
      if ((child_tag & kRcdata) && child_element->Children().empty()) child_tag &= ~kSpecial;
      if (!SelectShapeKept(tag, child_tag)) return false;
      // A select and its parts are special only where they stand elsewhere.
      if (child_tag & (kSelect | kOption)) child_tag &= ~kSpecial;
      if (!NestingKept(tag, child_tag, scope)) return false;
      listed.push_back({child, nullptr, 0, owner});
    }
    out.push_back(static_cast<uint32_t>(listed.size()));
    for (size_t i = listed.size(); i-- > 0;) {
      const Listed& child = listed[i];
      if (child.raw != nullptr) {
        stack.push_back({nullptr, scope, child.raw, child.top});
        continue;
      }
      if (child.node->Kind() != NodeKind::kElement) {
        stack.push_back({nullptr, scope});
        continue;
      }
      const auto* child_element = static_cast<const HtmlElement*>(child.node);
      if (child.owner != nullptr) {
        if (const ComponentCounts* kept = KeptCounts(child.owner, scope)) {
          Frame reuse{nullptr, scope};
          reuse.kept = &kept->counts;
          stack.push_back(reuse);
          continue;
        }
        // The frame below the element's ends its tree: the counts between
        // are the component's to keep.
        Frame end{nullptr, scope};
        end.ends = child.owner;
        stack.push_back(end);
        Frame walk{child_element, scope};
        walk.owner = child.owner;
        walk.end_mark = stack.size() - 1;
        stack.push_back(walk);
        continue;
      }
      stack.push_back({child_element, scope});
    }
  }
  return true;
}

}  // namespace
}  // namespace tree_walk

std::optional<std::string> TreeDomCounts(const weft::app::UIPtr& root) {
  std::vector<uint32_t> counts;
  if (!tree_walk::WalkCounts(root, counts)) return std::nullopt;
  tree_walk::TextSink sink;
  for (uint32_t count : counts) sink.Count(count);
  return std::move(sink.out);
}

std::optional<std::string> TreeDomHash(const weft::app::UIPtr& root) {
  std::vector<uint32_t> counts;
  if (!tree_walk::WalkCounts(root, counts)) return std::nullopt;
  tree_walk::HashSink sink;
  for (uint32_t count : counts) sink.Count(count);
  char buffer[9];
  int n = std::snprintf(buffer, sizeof buffer, "%x", sink.hash);
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace quoma
