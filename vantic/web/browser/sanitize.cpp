#include "vantic/web/browser/sanitize.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/text/html_escape.h"

namespace vantic::web::browser {

namespace sanitize_detail {

// Elements kept with their allowed attributes.
bool Kept(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_I:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_U:
    case GUMBO_TAG_S:
    case GUMBO_TAG_DEL:
    case GUMBO_TAG_INS:
    case GUMBO_TAG_MARK:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
      return true;
    default:
      return false;
  }
}

// Elements dropped with everything inside: their content is code, styling
// or another document, never text for the reader.
bool DroppedWhole(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_BASE:
      return true;
    default:
      return false;
  }
}

bool Void(GumboTag tag) { return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR; }

// Whether a link target is http(s) or mailto. Browsers skip leading blanks
// and control characters and tabs or line breaks inside a scheme, so the
// scheme is read the same way before it is judged.
bool SafeLink(std::string_view url) {
  std::string scheme;
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20) {
      if (scheme.empty() || c == '\t' || c == '\n' || c == '\r') continue;
      return false;
    }
    if (c == ':') break;
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return false;
    scheme += static_cast<char>(std::tolower(u));
    if (scheme.size() > 16) return false;
  }
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// No class: the page's own style sheets give class names layout (a drawer
// or modal is fixed above the page), which a message must not borrow to
// cover the page.
bool KeptAttribute(GumboTag tag, std::string_view name) {
  if (name == "title") return true;
  if (tag == GUMBO_TAG_A) return name == "href";
  if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) return name == "colspan" || name == "rowspan";
  if (tag == GUMBO_TAG_OL) return name == "start";
  return false;
}

// One step of the writer: a node to write at a nesting depth, or (without
// a node) the closing tag of a kept element.
struct WriteStep {
  const GumboNode* node;
  const char* close;
  int depth;
};

void PushChildren(const GumboVector& children, int depth, std::vector<WriteStep>& stack) {
  for (unsigned i = children.length; i-- > 0;) {
    stack.push_back({static_cast<const GumboNode*>(children.data[i]), nullptr, depth});
  }
}

// The tag of a kept element and its allowed attributes.
void WriteOpenTag(const GumboElement& element, const char* name, std::string& out) {
  out += '<';
  out += name;
  bool link = false;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    std::string_view attribute_name = attribute->name;
    if (!KeptAttribute(element.tag, attribute_name)) continue;
    if (attribute_name == "href") {
      if (!SafeLink(attribute->value)) continue;
      link = true;
    }
    out += ' ';
    out += attribute_name;
    out += "=\"";
    base::AppendEscapedHtml(out, attribute->value);
    out += '"';
  }
  if (link) out += " target=\"_blank\" rel=\"noopener noreferrer\"";
  out += '>';
}

// Writes the nodes in document order on a stack of its own: the parser
// nests as deep as the tag limit lets it, deeper than a thread's stack
// could follow.
void WriteNodes(const GumboVector& roots, std::string& out) {
  std::vector<WriteStep> stack;
  PushChildren(roots, 0, stack);
  while (!stack.empty()) {
    WriteStep step = stack.back();
    stack.pop_back();
    if (step.node == nullptr) {
      out += "</";
      out += step.close;
      out += '>';
      continue;
    }
    const GumboNode* node = step.node;
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        base::AppendEscapedHtml(out, node->v.text.text);
        continue;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
      default:  // comments and the document node
        continue;
    }
    const GumboElement& element = node->v.element;
    if (DroppedWhole(element.tag)) continue;
    if (!Kept(element.tag) || step.depth >= kMaxSanitizeDepth) {
      PushChildren(element.children, step.depth, stack);
      continue;
    }
    const char* name = gumbo_normalized_tagname(element.tag);
    WriteOpenTag(element, name, out);
    if (Void(element.tag)) continue;
    stack.push_back({nullptr, name, step.depth});
    PushChildren(element.children, step.depth + 1, stack);
  }
}

// Whether every element and attribute under `roots` is one SanitizeHtml
// keeps; on a stack of its own, as the writer.
bool Passive(const GumboVector& roots) {
  std::vector<const GumboNode*> stack;
  for (unsigned i = 0; i < roots.length; ++i) {
    stack.push_back(static_cast<const GumboNode*>(roots.data[i]));
  }
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    if (!Kept(element.tag)) return false;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      std::string_view name = attribute->name;
      if (element.tag == GUMBO_TAG_A && (name == "target" || name == "rel")) continue;
      if (!KeptAttribute(element.tag, name)) return false;
      if (name == "href" && !SafeLink(attribute->value)) return false;
    }
    for (unsigned i = 0; i < element.children.length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i]));
    }
  }
  return true;
}

GumboOptions FragmentOptions() {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  return options;
}

}  // namespace sanitize_detail

bool OnlyPassiveHtml(std::string_view html) {
  using namespace sanitize_detail;
  std::string input(html);
  GumboOptions options = FragmentOptions();
  GumboOutput* output = gumbo_parse_with_options(&options, input.data(), input.size());
  if (output == nullptr) return false;
  bool passive = true;
  const GumboNode* root = output->root;
  if (root->type == GUMBO_NODE_ELEMENT) passive = Passive(root->v.element.children);
  gumbo_destroy_output(&options, output);
  return passive;
}

namespace sanitize_detail {

bool TooManyTags(std::string_view html) {
  return static_cast<size_t>(std::count(html.begin(), html.end(), '<')) > kMaxSanitizeTags;
}

// SanitizeHtml once the input passed the tag limit.
std::string SanitizeParsed(std::string_view html) {
  std::string input(html);
  GumboOptions options = FragmentOptions();
  GumboOutput* output = gumbo_parse_with_options(&options, input.data(), input.size());
  std::string out;
  if (output != nullptr) {
    // A fragment parse puts the nodes under one html element.
    const GumboNode* root = output->root;
    if (root->type == GUMBO_NODE_ELEMENT) WriteNodes(root->v.element.children, out);
    gumbo_destroy_output(&options, output);
  }
  return out;
}

std::string WithBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "<br/>";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace sanitize_detail

std::string SanitizeHtml(std::string_view html) {
  using namespace sanitize_detail;
  if (TooManyTags(html)) return base::EscapeHtml(html);
  return SanitizeParsed(html);
}

std::string SanitizeMessage(std::string_view text) {
  using namespace sanitize_detail;
  // The limit is on the message's own tags: breaks add no nesting.
  if (TooManyTags(text)) return WithBreaks(base::EscapeHtml(text));
  return SanitizeParsed(WithBreaks(text));
}

}  // namespace vantic::web::browser
