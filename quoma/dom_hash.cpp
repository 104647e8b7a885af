// The DOM structure hash of a page, from the tree an HTML parser builds the
// way browsers do (gumbo).
#include <gumbo.h>

#include <string>
#include <vector>

#include "quoma/wire.h"

namespace quoma {
namespace {

bool IsTextNode(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

bool IsBlankNode(const GumboNode* node) { return IsTextNode(node) && IsBlank(node->v.text.text); }

const GumboVector* ChildrenOf(const GumboNode* node) {
  // A template's content lives in a fragment of its own in browsers: the
  // element itself has no child nodes.
  if (node->type == GUMBO_NODE_ELEMENT) return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

// The first element in document order with the attribute; iterative, so a
// deeply nested page cannot exhaust the stack.
const GumboNode* FindRoot(const GumboNode* document) {
  std::vector<const GumboNode*> stack{document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_ELEMENT &&
        gumbo_get_attribute(&node->v.element.attributes, "data-quoma-root") != nullptr) {
      return node;
    }
    const GumboVector* children = ChildrenOf(node);
    if (children == nullptr) continue;
    for (unsigned i = children->length; i-- > 0;) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  return nullptr;
}

std::string Counts(const GumboNode* root) {
  std::string out;
  std::vector<const GumboNode*> stack{root};
  std::vector<const GumboNode*> listed;
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    listed.clear();
    if (const GumboVector* children = ChildrenOf(node)) {
      for (unsigned i = 0; i < children->length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i]);
        if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE ||
            child->type == GUMBO_NODE_COMMENT || (IsTextNode(child) && !IsBlankNode(child))) {
          listed.push_back(child);
        }
      }
    }
    if (!out.empty()) out += ',';
    out += std::to_string(listed.size());
    for (size_t i = listed.size(); i-- > 0;) stack.push_back(listed[i]);
  }
  return out;
}

}  // namespace

std::string DomCountsHtml(std::string_view page_html) {
  GumboOutput* output =
      gumbo_parse_with_options(&kGumboDefaultOptions, page_html.data(), page_html.size());
  if (output == nullptr) return "";
  std::string counts;
  if (const GumboNode* root = FindRoot(output->document)) counts = Counts(root);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return counts;
}

std::string DomHashHtml(std::string_view page_html) {
  std::string counts = DomCountsHtml(page_html);
  return counts.empty() ? std::string() : HtmlHash(counts);
}

}  // namespace quoma
