#include "quoma/tree_hash.h"

#include <array>
#include <string_view>
#include <vector>

#include "quoma/wire.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/html_element.h"

namespace quoma {
namespace {

using weft::app::Composer;
using weft::app::HtmlElement;
using weft::app::NodeKind;
using weft::app::TextNode;
using weft::app::UI;

bool OneOf(std::string_view tag, std::initializer_list<std::string_view> tags) {
  for (std::string_view t : tags) {
    if (tag == t) return true;
  }
  return false;
}

// Elements whose content the parser reads in a mode of its own, or that it
// moves or drops wherever they stand.
bool SpecialParsing(std::string_view tag) {
  return OneOf(tag,
               {"html",     "head",    "body",     "frameset", "frame",    "template", "script",
                "style",    "title",   "textarea", "pre",      "listing",  "xmp",      "plaintext",
                "noscript", "noembed", "noframes", "iframe",   "select",   "option",   "optgroup",
                "datalist", "svg",     "math",     "caption",  "colgroup", "col",      "image",
                "isindex",  "nobr",    "ruby",     "rb",       "rt",       "rp",       "rtc"});
}

bool VoidTag(std::string_view tag) {
  return OneOf(tag, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                     "param", "source", "track", "wbr", "keygen"});
}

// Start tags that close an open p element.
bool ClosesP(std::string_view tag) {
  return OneOf(tag,
               {"address", "article", "aside",   "blockquote", "center",     "details", "dialog",
                "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",  "footer",
                "form",    "h1",      "h2",      "h3",         "h4",         "h5",      "h6",
                "header",  "hgroup",  "hr",      "main",       "menu",       "nav",     "ol",
                "p",       "pre",     "section", "summary",    "table",      "ul",      "li",
                "dd",      "dt",      "xmp",     "plaintext",  "listing",    "search"});
}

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
bool TableShapeKept(std::string_view parent, std::string_view child) {
  if (parent == "table") return OneOf(child, {"thead", "tbody", "tfoot"});
  if (OneOf(parent, {"thead", "tbody", "tfoot"})) return child == "tr";
  if (parent == "tr") return OneOf(child, {"td", "th"});
  return !OneOf(child, {"thead", "tbody", "tfoot", "tr", "td", "th"});
}

bool InTableSection(std::string_view tag) {
  return OneOf(tag, {"table", "thead", "tbody", "tfoot", "tr"});
}

bool Heading(std::string_view tag) { return OneOf(tag, {"h1", "h2", "h3", "h4", "h5", "h6"}); }

// Open elements the parser treats specially when they nest.
struct Scope {
  bool p = false, a = false, form = false, button = false;
};

struct Frame {
  const HtmlElement* element;  // null for a text node
  Scope scope;
};

// Whether the parser keeps `child` where it stands under `parent`.
bool NestingKept(std::string_view parent, std::string_view child, const Scope& scope) {
  if (!TableShapeKept(parent, child)) return false;
  if (scope.p && ClosesP(child)) return false;
  if (SpecialParsing(child)) return false;
  if ((child == "a" && scope.a) || (child == "form" && scope.form) ||
      (child == "button" && scope.button)) {
    return false;
  }
  if (child == "li" && !OneOf(parent, {"ul", "ol", "menu"})) return false;
  if ((child == "dd" || child == "dt") && parent != "dl") return false;
  if (Heading(child) && Heading(parent)) return false;
  return true;
}

}  // namespace

std::optional<std::string> TreeDomCounts(const weft::app::UIPtr& root_node) {
  const UI* root = Resolve(root_node.get());
  if (root == nullptr || root->Kind() != NodeKind::kElement) return std::nullopt;
  const auto* root_element = static_cast<const HtmlElement*>(root);
  // A root the parser would move or drop (a cell outside a table, say).
  if (SpecialParsing(root_element->Tag()) ||
      OneOf(root_element->Tag(), {"thead", "tbody", "tfoot", "tr", "td", "th", "li", "dd", "dt"})) {
    return std::nullopt;
  }
  std::string out;
  std::vector<Frame> stack{{root_element, Scope{}}};
  std::vector<const UI*> listed;
  while (!stack.empty()) {
    Frame frame = stack.back();
    stack.pop_back();
    if (frame.element == nullptr) {  // a text node
      out += out.empty() ? "0" : ",0";
      continue;
    }
    const HtmlElement& element = *frame.element;
    std::string_view tag = element.Tag();
    if (!element.XMLNamespace().empty()) return std::nullopt;
    if (VoidTag(tag) != element.SelfClosing()) return std::nullopt;
    if (element.SelfClosing() && !element.Children().empty()) return std::nullopt;
    Scope scope = frame.scope;
    scope.p = scope.p || tag == "p";
    scope.a = scope.a || tag == "a";
    scope.form = scope.form || tag == "form";
    scope.button = scope.button || tag == "button";
    // A table starts a new scope for paragraphs and buttons.
    if (tag == "table" || tag == "td" || tag == "th") scope.p = scope.button = false;
    listed.clear();
    bool previous_text = false;
    for (const weft::app::UIPtr& child_ptr : element.Children()) {
      const UI* child = Resolve(child_ptr.get());
      if (child == nullptr) continue;
      if (child->Kind() == NodeKind::kText) {
        // Adjacent texts merge in the parser.
        if (previous_text) return std::nullopt;
        previous_text = true;
        const std::string& text = static_cast<const TextNode*>(child)->Text();
        if (IsBlank(text)) continue;
        if (InTableSection(tag)) return std::nullopt;  // moved out of the table
        listed.push_back(child);
        continue;
      }
      previous_text = false;
      if (child->Kind() != NodeKind::kElement) return std::nullopt;  // raw markup
      const auto* child_element = static_cast<const HtmlElement*>(child);
      std::string_view child_tag = child_element->Tag();
      if (!NestingKept(tag, child_tag, scope)) return std::nullopt;
      listed.push_back(child);
    }
    out += out.empty() ? "" : ",";
    out += std::to_string(listed.size());
    for (size_t i = listed.size(); i-- > 0;) {
      const UI* child = listed[i];
      stack.push_back(
          {child->Kind() == NodeKind::kElement ? static_cast<const HtmlElement*>(child) : nullptr,
           scope});
    }
  }
  return out;
}

std::optional<std::string> TreeDomHash(const weft::app::UIPtr& root) {
  std::optional<std::string> counts = TreeDomCounts(root);
  if (!counts) return std::nullopt;
  return HtmlHash(*counts);
}

}  // namespace quoma
