// Markdown to HTML (cmark-gfm) and back into a node tree (gumbo), with the
// small tree functions of the measuring and painting walks.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "base/format/format.h"
#include "base/text/utf8.h"
#include "vela/internal/htmlentity/htmlentity.h"
#include "vela/lib/textmeasure/markdown_internal.h"

namespace vela::textmeasure {

// Fails with the same limits and errors as RenderMarkdownDetailed; the only thing lost is the
// raw_html flag, so a caller that must know about raw HTML needs the detailed call.
base::Result<std::string> RenderMarkdown(std::string_view markdown) {
  RenderedMarkdown rendered = TRY(RenderMarkdownDetailed(markdown));
  return std::move(rendered.html);
}

namespace {
// The most columns of any line that could be a table's delimiter row (only
// pipes, dashes, colons and white space after block quote markers).
int WidestDelimiterRow(std::string_view markdown) {
  // Counts pipes plus one, which can overshoot but not undershoot: "---|---" gives 2, its real
  // width, while "|---|---|" gives 4 for two columns. The column limit is tested against this
  // figure.
  int widest = 0;
  size_t start = 0;
  // The test is <= so that a text ending in a newline still yields its last, empty line; substr
  // accepts a start equal to the size. After the last line start becomes size + 1 and the loop
  // ends.
  while (start <= markdown.size()) {
    size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(start, end - start);
    size_t at = line.find_first_not_of(" \t>");
    if (at != std::string_view::npos) line.remove_prefix(at);
    // A dash is required, so blank lines and lines of bare pipes do not count. '\r' is in the
    // allowed set because lines are cut at '\n' only and CRLF text keeps it.
    if (line.find('-') != std::string_view::npos &&
        line.find_first_not_of(" \t|:-\r") == std::string_view::npos) {
      widest = std::max(widest, static_cast<int>(std::count(line.begin(), line.end(), '|')) + 1);
    }
    start = end + 1;
  }
  return widest;
}
}  // namespace

base::Result<RenderedMarkdown> RenderMarkdownDetailed(std::string_view markdown) {
  if (markdown.size() > kMaxMarkdownBytes) {
    return base::Errorf("Markdown text of %d bytes is longer than the limit of %d bytes",
                        static_cast<int64_t>(markdown.size()),
                        static_cast<int64_t>(kMaxMarkdownBytes));
  }
  // Checked before cmark sees the text, so a too wide table costs one linear scan and no parser
  // has to be released on this path.
  if (int columns = WidestDelimiterRow(markdown); columns > kMaxMarkdownTableColumns) {
    return base::Errorf("Markdown table of %d columns is wider than the limit of %d columns",
                        columns, kMaxMarkdownTableColumns);
  }
  // Extension registration is global to the process, so it runs once even when several threads
  // render at the same time. It must come before the lookups by name below.
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // Raw HTML and every link destination pass unchanged; no tag filter.
  const int options = CMARK_OPT_UNSAFE;
  cmark_parser* parser = cmark_parser_new(options);
  if (parser == nullptr) return base::Errorf("Markdown parser: out of memory");
  // Extensions have to be attached before the text is fed, because block structure such as tables
  // is recognised during feeding. A name that is not found is skipped without an error, and its
  // syntax then renders as ordinary text.
  for (const char* name : {"strikethrough", "table"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  if (document == nullptr) {
    cmark_parser_free(parser);
    return base::Errorf("Markdown renderer: no document");
  }
  // Walks the tree until the first raw HTML node. One is enough to set the flag, which tells the
  // caller that the output may hold markup that came straight from the author of the text.
  bool raw_html = false;
  cmark_iter* iter = cmark_iter_new(document);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node_type type = cmark_node_get_type(cmark_iter_get_node(iter));
    if (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE) {
      raw_html = true;
      break;
    }
  }
  cmark_iter_free(iter);
  // Rendering has to come before both frees: it reads the document, and the extension list it is
  // given belongs to the parser.
  char* html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
  cmark_node_free(document);
  cmark_parser_free(parser);
  if (html == nullptr) return base::Errorf("Markdown renderer: out of memory");
  // SanitizeLinks builds its own string, so the buffer from cmark can be released right after.
  // That buffer comes from cmark's default allocator, hence std::free and not delete.
  RenderedMarkdown out{SanitizeLinks(html), raw_html};
  std::free(html);
  return out;
}

// Copies the markup through and rewrites only the href values: href="?a=1&b=2" becomes
// href="?a=1&amp;b=2". A second pass changes nothing, since "&amp;" is left as it is. The search
// is purely textual and does not check that the match lies inside a tag.
std::string SanitizeLinks(std::string_view html) {
  // Every href="..." value: "&amp;" stays, any other "&" becomes "&amp;".
  std::string out;
  out.reserve(html.size());
  size_t at = 0;
  for (;;) {
    size_t found = html.find("href=\"", at);
    if (found == std::string_view::npos) break;
    size_t value = found + 6;
    size_t close = html.find('"', value);
    // With no closing quote the loop ends before anything of this match is copied; the append
    // after the loop then emits everything from "at" on unchanged.
    if (close == std::string_view::npos) break;
    out.append(html.substr(at, value - at));
    std::string_view v = html.substr(value, close - value);
    for (size_t i = 0; i < v.size(); ++i) {
      // substr clips at the end of the value, so a trailing "&am" does not equal "&amp;" and has
      // its ampersand escaped.
      if (v[i] == '&' && v.substr(i, 5) != "&amp;") {
        out += "&amp;";
      } else {
        out += v[i];
      }
    }
    out += '"';
    at = close + 1;
  }
  out.append(html.substr(at));
  return out;
}

// Returns the first match in source order. A missing attribute and one with an empty value both
// give "", so this call cannot tell them apart.
std::string HtmlNode::Attr(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return v;
  }
  return "";
}

namespace {

// Compares exactly, so the tag must already be lower case. MarkupNestingBound lowers it first, and
// ParseRenderedHtml accepts lower-case names only.
bool IsVoidTag(std::string_view tag) {
  for (std::string_view v : {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                             "meta", "param", "source", "track", "wbr"}) {
    if (tag == v) return true;
  }
  return false;
}

// An upper bound of the element nesting of markup, read before the HTML
// parser sees it (its tree is freed recursively).
int MarkupNestingBound(std::string_view html) {
  int depth = 0;
  int deepest = 0;
  for (size_t i = 0; i + 1 < html.size(); ++i) {
    if (html[i] != '<') continue;
    if (html[i + 1] == '/') {
      // Clamped at zero so that stray end tags cannot push the depth below zero and make later
      // nesting look shallower than it is.
      depth = std::max(depth - 1, 0);
      continue;
    }
    unsigned char c = static_cast<unsigned char>(html[i + 1]);
    // Only a letter after '<' opens an element, which leaves out comments, doctypes and a bare '<'
    // in text.
    if (!std::isalpha(c)) continue;
    size_t end = i + 1;
    while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) ++end;
    std::string tag(html.substr(i + 1, end - i - 1));
    for (char& ch : tag) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t close = html.find('>', end);
    bool self_closed = close != std::string_view::npos && close > 0 && html[close - 1] == '/';
    if (IsVoidTag(tag) || self_closed) continue;
    deepest = std::max(deepest, ++depth);
  }
  return deepest;
}

}  // namespace

base::Result<HtmlTree> ParseHtmlDocument(std::string_view html) {
  // Loose first check: implicit end tags make the bound overshoot.
  if (MarkupNestingBound(html) > 4 * kMaxMarkdownDepth) {
    return base::Errorf("Markdown nests deeper than %d levels", kMaxMarkdownDepth);
  }
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (output == nullptr) return base::Errorf("HTML parser: out of memory");
  HtmlTree tree;
  // The tree owns each node through a unique_ptr, so the raw parent, child and sibling pointers
  // stay valid while the list grows and when the tree is moved out. The index is the node's
  // position in that list, with the document at 0.
  auto make = [&](HtmlNode::Type type) {
    tree.nodes.push_back(std::make_unique<HtmlNode>());
    tree.nodes.back()->type = type;
    tree.nodes.back()->index = tree.nodes.size() - 1;
    return tree.nodes.back().get();
  };
  tree.document = make(HtmlNode::Type::kDocument);
  struct Pending {
    const GumboNode* source;
    HtmlNode* parent;
    int depth;
  };
  // An explicit stack replaces recursion. Children are pushed last to first, so they pop first to
  // last and a node's whole subtree is handled before its next sibling. Nodes are therefore
  // created, and numbered, in document order.
  std::vector<Pending> stack;
  auto push_children = [&](const GumboVector& children, HtmlNode* parent, int depth) {
    for (unsigned i = children.length; i > 0; --i) {
      stack.push_back({static_cast<const GumboNode*>(children.data[i - 1]), parent, depth});
    }
  };
  // Depth starts at 1 for the children of the document, so html is 1, body is 2 and a paragraph
  // directly in the body is 3. ParseRenderedHtml counts the same way for the elements it opens.
  push_children(output->document->v.document.children, tree.document, 1);
  // A flag and not a return, because the gumbo output still has to be destroyed after the loop.
  bool too_deep = false;
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    if (p.depth > kMaxMarkdownDepth) {
      too_deep = true;
      break;
    }
    HtmlNode* node = nullptr;
    const GumboNode* g = p.source;
    switch (g->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        node = make(HtmlNode::Type::kElement);
        const GumboElement& e = g->v.element;
        // Gumbo has no normalized name for a tag it does not know, so the name is cut out of the
        // source text and lowered here. The piece points into the html argument; assign copies it.
        if (e.tag == GUMBO_TAG_UNKNOWN) {
          GumboStringPiece name = e.original_tag;
          gumbo_tag_from_original_text(&name);
          node->data.assign(name.data, name.length);
          for (char& ch : node->data)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        } else {
          node->data = gumbo_normalized_tagname(e.tag);
        }
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
          // Names and values are copied into strings, as the gumbo output that holds them is
          // destroyed before the tree is returned.
          node->attributes.emplace_back(a->name, a->value);
        }
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      // White space between blocks is kept as text nodes, which is why the sibling helpers such as
      // HasPrev and GetNext have to look past blank data.
      case GUMBO_NODE_WHITESPACE:
        node = make(HtmlNode::Type::kText);
        node->data = g->v.text.text;
        break;
      case GUMBO_NODE_COMMENT:
        node = make(HtmlNode::Type::kComment);
        node->data = g->v.text.text;
        break;
      default:
        node = make(HtmlNode::Type::kOther);
        break;
    }
    // Children arrive in order: append at the end of the parent's list.
    node->parent = p.parent;
    node->prev_sibling = p.parent->last_child;
    if (p.parent->last_child != nullptr) {
      p.parent->last_child->next_sibling = node;
    } else {
      p.parent->first_child = node;
    }
    p.parent->last_child = node;
    if (g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE) {
      push_children(g->v.element.children, node, p.depth + 1);
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  if (too_deep) return base::Errorf("Markdown nests deeper than %d levels", kMaxMarkdownDepth);
  return tree;
}

// A strict parser for regular markup: lower-case names, double-quoted attributes, every non-void
// element closed explicitly and in order. Anything else, such as a comment or an unquoted value,
// gives nullopt instead of a guess at HTML's recovery rules. The html, head and body elements are
// supplied here, so the input is read as body content.
std::optional<HtmlTree> ParseRenderedHtml(std::string_view html) {
  HtmlTree tree;
  auto make = [&](HtmlNode::Type type, HtmlNode* parent, std::string data) {
    tree.nodes.push_back(std::make_unique<HtmlNode>());
    HtmlNode* node = tree.nodes.back().get();
    node->type = type;
    node->index = tree.nodes.size() - 1;
    node->data = std::move(data);
    if (parent != nullptr) {
      node->parent = parent;
      node->prev_sibling = parent->last_child;
      if (parent->last_child != nullptr) {
        parent->last_child->next_sibling = node;
      } else {
        parent->first_child = node;
      }
      parent->last_child = node;
    }
    return node;
  };
  tree.document = make(HtmlNode::Type::kDocument, nullptr, "");
  HtmlNode* root = make(HtmlNode::Type::kElement, tree.document, "html");
  make(HtmlNode::Type::kElement, root, "head");
  HtmlNode* body = make(HtmlNode::Type::kElement, root, "body");
  // The stack of open elements. The body sits at the bottom and is not popped: an end tag needs at
  // least two entries, so a stray "</body>" is refused.
  std::vector<HtmlNode*> open{body};
  auto is_name = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  size_t at = 0;
  while (at < html.size()) {
    if (html[at] != '<') {
      size_t end = std::min(html.find('<', at), html.size());
      std::string text = htmlentity::Unescape(std::string(html.substr(at, end - at)));
      HtmlNode* parent = open.back();
      if (parent->last_child != nullptr && parent->last_child->type == HtmlNode::Type::kText) {
        parent->last_child->data += text;
      } else {
        make(HtmlNode::Type::kText, parent, std::move(text));
      }
      at = end;
      continue;
    }
    bool closing = at + 1 < html.size() && html[at + 1] == '/';
    size_t name_start = at + (closing ? 2 : 1);
    size_t name_end = name_start;
    while (name_end < html.size() && is_name(html[name_end])) ++name_end;
    // An empty name covers "<!--", "<!DOCTYPE", upper-case tags and a bare '<'.
    if (name_end == name_start) return std::nullopt;
    std::string name(html.substr(name_start, name_end - name_start));
    size_t pos = name_end;
    if (closing) {
      if (pos >= html.size() || html[pos] != '>') return std::nullopt;
      // The end tag must match the innermost open element, so "<em><strong>x</em></strong>" is
      // refused, not rearranged.
      if (open.size() < 2 || open.back()->data != name) return std::nullopt;
      open.pop_back();
      at = pos + 1;
      continue;
    }
    std::vector<std::pair<std::string, std::string>> attributes;
    bool self_closed = false;
    // Each round skips spaces and reads one key="value" pair. Both exits leave pos on the '>',
    // which the step after the element relies on: for "<br />" the slash is stepped over first.
    // Tabs, newlines and attributes without a value are refused.
    for (;;) {
      while (pos < html.size() && html[pos] == ' ') ++pos;
      if (pos >= html.size()) return std::nullopt;
      if (html[pos] == '>') break;
      if (html.substr(pos, 2) == "/>") {
        self_closed = true;
        ++pos;
        break;
      }
      size_t key_end = pos;
      while (key_end < html.size() && (is_name(html[key_end]) || html[key_end] == '-')) ++key_end;
      if (key_end == pos || html.substr(key_end, 2) != "=\"") return std::nullopt;
      size_t value_end = html.find('"', key_end + 2);
      if (value_end == std::string_view::npos) return std::nullopt;
      std::string key(html.substr(pos, key_end - pos));
      for (const auto& [k, v] : attributes) {
        if (k == key) return std::nullopt;  // the full parser keeps the first
      }
      std::string value(html.substr(key_end + 2, value_end - key_end - 2));
      // Tested before unescaping, so a value with "&lt;" passes and only a literal '<' is refused.
      if (value.find('<') != std::string::npos) return std::nullopt;
      attributes.emplace_back(std::move(key), htmlentity::Unescape(std::move(value)));
      pos = value_end + 1;
    }
    HtmlNode* element = make(HtmlNode::Type::kElement, open.back(), name);
    element->attributes = std::move(attributes);
    if (!self_closed && !IsVoidTag(name)) {
      // With only the body open the size is 1 and the new element has depth 3, the same number
      // ParseHtmlDocument gives it. The test applies only to elements that are about to be opened.
      if (static_cast<int>(open.size()) + 2 > kMaxMarkdownDepth) return std::nullopt;
      open.push_back(element);
    } else if (self_closed && !IsVoidTag(name)) {
      // HTML ignores the slash on a non-void element and leaves it open, so "<div/>" does not mean
      // an empty div and is refused.
      return std::nullopt;
    }
    at = pos + 1;
  }
  if (open.size() != 1) return std::nullopt;
  return tree;
}

namespace {
// Writes one node per line: two spaces per level, the numeric node type, the data, then the
// attributes in stored order. Data is not escaped, so a newline inside a text node shows up as a
// line break in the dump.
void DumpNode(const HtmlNode* node, int depth, std::string& out) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += std::to_string(static_cast<int>(node->type)) + " " + node->data;
  for (const auto& [k, v] : node->attributes) out += " " + k + "=" + v;
  out += "\n";
  for (const HtmlNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
    DumpNode(c, depth + 1, out);
  }
}
}  // namespace

std::string DumpHtmlTree(const HtmlNode* node) {
  std::string out;
  if (node != nullptr) DumpNode(node, 0, out);
  return out;
}

// Searches descendants depth first, in document order, and does not test the node itself. A match
// nested in an earlier child wins over a later direct child.
HtmlNode* FirstElement(HtmlNode* node, std::string_view tag) {
  if (node == nullptr) return nullptr;
  for (HtmlNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
    if (c->IsElement(tag)) return c;
    if (HtmlNode* found = FirstElement(c, tag)) return found;
  }
  return nullptr;
}

bool IsBlank(std::string_view data) { return base::IsBlank(data); }

// For an element the data is its tag name, so any element sibling counts as content, even an empty
// one. Text counts only when it is not blank.
bool HasPrev(const HtmlNode* node) {
  for (const HtmlNode* s = node->prev_sibling; s != nullptr; s = s->prev_sibling) {
    if (!IsBlank(s->data)) return true;
  }
  return false;
}

bool HasNext(const HtmlNode* node) {
  for (const HtmlNode* s = node->next_sibling; s != nullptr; s = s->next_sibling) {
    if (!IsBlank(s->data)) return true;
  }
  return false;
}

// Starts at the node itself, not after it. If everything up to the end is blank, the last sibling
// is returned although it is blank; null comes back only for a null argument.
HtmlNode* GetNext(HtmlNode* node) {
  while (node != nullptr) {
    if (!IsBlank(node->data)) return node;
    if (node->next_sibling == nullptr) return node;
    node = node->next_sibling;
  }
  return nullptr;
}

HtmlNode* GetPrev(HtmlNode* node) {
  while (node != nullptr) {
    if (!IsBlank(node->data)) return node;
    if (node->prev_sibling == nullptr) return node;
    node = node->prev_sibling;
  }
  return nullptr;
}

bool HasAncestorElement(const HtmlNode* node, std::string_view tag) {
  for (const HtmlNode* p = node->parent; p != nullptr; p = p->parent) {
    if (p->IsElement(tag)) return true;
  }
  return false;
}

bool IsMarkdownHeading(std::string_view tag) {
  return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
}

bool HasMarkdownHeadingAncestor(const HtmlNode* node) {
  for (const HtmlNode* p = node->parent; p != nullptr; p = p->parent) {
    if (p->IsElement() && IsMarkdownHeading(p->data)) return true;
  }
  return false;
}

// Grouped by length so that most inline tags are rejected without a string comparison. A new tag
// has to go under the case of its own length or it will not match.
bool IsBlockElement(std::string_view tag) {
  switch (tag.size()) {
    case 1:
      return tag[0] == 'p';
    case 2:
      return tag == "hr" || tag == "li" || tag == "td" || tag == "th" || tag == "ol" ||
             tag == "ul" || tag == "tr" || IsMarkdownHeading(tag);
    case 3:
      return tag == "div" || tag == "pre";
    case 5:
      return tag == "table" || tag == "tbody" || tag == "thead";
    case 10:
      return tag == "blockquote";
    default:
      return false;
  }
}

double HeaderToFontScale(std::string_view tag) {
  if (tag == "h1") return 2.0;
  if (tag == "h2") return 1.5;
  if (tag == "h3") return 1.25;
  if (tag == "h4") return 1.0;
  if (tag == "h5") return 0.875;
  if (tag == "h6") return 0.85;
  return 1.0;
}

// A final newline ends the last line and does not start another: "a\nb" and "a\nb\n" both give 2,
// "\n" gives 1 and empty text gives 0.
int MarkdownPreLineCount(std::string_view text) {
  if (text.empty()) return 0;
  int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  if (text.back() != '\n') ++lines;
  return lines;
}

namespace {
// Joins text in document order without collapsing white space, so pre content keeps its newlines.
// Comments add nothing, and block boundaries add no separator.
void AppendNodeText(const HtmlNode* node, std::string& out) {
  if (node->type == HtmlNode::Type::kText) {
    out += node->data;
    return;
  }
  if (node->IsElement("br")) {
    out += '\n';
    return;
  }
  if (node->type == HtmlNode::Type::kComment) return;
  for (const HtmlNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
    AppendNodeText(c, out);
  }
}
}  // namespace

std::string MarkdownNodeText(const HtmlNode* node) {
  std::string out;
  if (node != nullptr) AppendNodeText(node, out);
  return out;
}

namespace {

// No-break space is not in the set, so it survives as a visible character.
bool IsCollapsibleMarkdownWhitespace(char32_t r) {
  return r == '\t' || r == '\n' || r == '\f' || r == '\r' || r == ' ';
}

struct WhitespaceState {
  // True while no visible character has been seen since the start of the block or the last break;
  // a pending space is then dropped instead of written.
  bool at_start = true;
  // Index of the builder that receives the pending space; -1 for none.
  ptrdiff_t pending_holder = -1;
};

// The new texts are held here and written back at the end of the walk. They are addressed by index
// because adding an entry may move the earlier ones.
struct Builders {
  std::vector<std::pair<HtmlNode*, std::string>> texts;
};

void VisitWhitespace(HtmlNode* node, WhitespaceState& state, Builders& builders);

void VisitChildren(HtmlNode* node, WhitespaceState& state, Builders& builders) {
  for (HtmlNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
    VisitWhitespace(c, state, builders);
  }
}

// Collapses white space across inline elements. For "a <em> b</em>" the space after "a" makes the
// first text the holder, the space before "b" adds nothing, and "b" then flushes one space into
// the holder: "a " and "b". A space still pending when its block ends is not written, which trims
// the end.
void VisitWhitespace(HtmlNode* node, WhitespaceState& state, Builders& builders) {
  if (node->type == HtmlNode::Type::kText) {
    builders.texts.emplace_back(node, std::string());
    size_t mine = builders.texts.size() - 1;
    for (std::string_view rest = node->data; !rest.empty();) {
      base::DecodedRune d = base::DecodeRune(rest);
      std::string_view bytes = rest.substr(0, d.width);
      rest.remove_prefix(d.width);
      if (IsCollapsibleMarkdownWhitespace(d.rune)) {
        if (state.pending_holder < 0) state.pending_holder = static_cast<ptrdiff_t>(mine);
        continue;
      }
      if (state.pending_holder >= 0) {
        if (!state.at_start)
          builders.texts[static_cast<size_t>(state.pending_holder)].second += ' ';
        state.pending_holder = -1;
      }
      // The source bytes are copied, not the decoded rune, so malformed UTF-8 passes through
      // unchanged.
      builders.texts[mine].second.append(bytes);
      state.at_start = false;
    }
    return;
  }
  if (!node->IsElement()) return;
  if (node->data == "br") {
    // White space on either side of a break disappears: the pending space is dropped and the next
    // text counts as a line start.
    state.pending_holder = -1;
    state.at_start = true;
    return;
  }
  if (IsBlockElement(node->data)) {
    state.pending_holder = -1;
    // The text inside pre is not visited, so it gets no entry in the builders and keeps its data.
    // Any other block starts with a state of its own, so spaces do not leak across its edges.
    if (node->data != "pre") {
      WhitespaceState inner;
      VisitChildren(node, inner, builders);
    }
    state.at_start = true;
    return;
  }
  // An image leaves the state alone, so "a <img> b" keeps one space, held by the text before the
  // image.
  if (node->data == "img") return;
  VisitChildren(node, state, builders);
}

}  // namespace

void NormalizeMarkdownWhitespaceTree(HtmlNode* root) {
  if (root == nullptr || root->IsElement("pre")) return;
  WhitespaceState state;
  Builders builders;
  VisitChildren(root, state, builders);
  // Text that was all white space may become empty here. The node stays in the tree, so indices
  // and sibling links do not change.
  for (auto& [node, text] : builders.texts) node->data = std::move(text);
}

}  // namespace vela::textmeasure
