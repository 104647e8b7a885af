// HTML encoding of UI trees: indented two spaces per element level,
// attributes in byte order with handler attributes last. The same tree
// encodes to the same bytes every time (apart from what an event bridge
// adds).
#include <map>

#include "weft/pkg/app/node_manager.h"

namespace weft::app {

namespace {

void AppendIndent(std::string& out, uint64_t depth) { out.append(2 * depth, ' '); }

void AppendAttribute(std::string& out, const std::string& name, const std::string& value,
                     const Context& ctx) {
  if (value.empty() && (name == "id" || name == "class" || name == "title")) return;
  out += ' ';
  out += name;
  if (value.empty() || value == "true") return;
  out += "=\"";
  if (name == "src" || name == "cite" || name == "data" || name == "href" || name == "srcset") {
    AppendEscapedHtml(out, ResolveAttributeURLValue(name, value, [&ctx](std::string_view path) {
                        return ctx.ResolveStaticResource(path);
                      }));
  } else {
    AppendEscapedHtml(out, value);  // no other name holds a URL
  }
  out += '"';
}

}  // namespace

void AppendEscapedHtml(std::string& out, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* replacement = nullptr;
    switch (text[i]) {
      case '&':
        replacement = "&amp;";
        break;
      case '\'':
        replacement = "&#39;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        replacement = "&#34;";
        break;
      default:
        continue;
    }
    out.append(text.data() + start, i - start);
    out += replacement;
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

void NodeManager::Encode(std::string& out, const UIPtr& node, const Context& ctx) const {
  EncodeAt(out, 0, node, ctx);
}

void NodeManager::EncodeAt(std::string& out, uint64_t depth, const UIPtr& node,
                           const Context& ctx) const {
  if (!node || depth > kMaxTreeDepth) return;
  switch (node->Kind()) {
    case NodeKind::kRaw: {
      const std::string& html = static_cast<const RawNode&>(*node).Html();
      if (html.empty()) return;
      AppendIndent(out, depth);
      out += html;
      return;
    }
    case NodeKind::kText: {
      const std::string& text = static_cast<const TextNode&>(*node).Text();
      if (text.empty()) return;
      AppendIndent(out, depth);
      AppendEscapedHtml(out, text);
      return;
    }
    case NodeKind::kElement:
      EncodeHTML(out, depth, static_cast<HtmlElement&>(*node), ctx);
      return;
    case NodeKind::kComponent:
      EncodeComponent(out, depth, static_cast<Composer&>(*node), ctx);
      return;
    default:
      return;
  }
}

void NodeManager::EncodeComponent(std::string& out, uint64_t depth, Composer& component,
                                  const Context& ctx) const {
  if (component.Root()) {
    EncodeAt(out, depth, component.Root(), ctx);
    return;
  }
  // Never mounted: render on the spot; no hook runs, nothing is mounted.
  base::Result<UIPtr> root = RenderComponent(component);
  if (root.ok()) EncodeAt(out, depth, *root, ctx);
}

void NodeManager::EncodeHTML(std::string& out, uint64_t depth, HtmlElement& element,
                             const Context& ctx) const {
  // The bridge runs first so that attributes it sets appear in this tag.
  if (event_bridge && element.Events()) {
    for (const auto& [event, record] : element.Events()->Entries()) {
      event_bridge(element, event, record.handler);
    }
  }

  AppendIndent(out, depth);
  out += '<';
  out += element.Tag();
  if (const Attributes* attributes = element.Attrs()) {
    for (const auto& [name, value] : attributes->Entries()) {
      AppendAttribute(out, name, value, ctx);
    }
  }
  if (const EventHandlers* handlers = element.Events()) {
    std::map<std::string_view, std::string_view> handler_attributes;
    for (const auto& [event, record] : handlers->Entries()) {
      if (!record.attr_name.empty()) handler_attributes[record.attr_name] = record.attr_value;
    }
    for (const auto& [name, value] : handler_attributes) {
      out += ' ';
      out += name;
      out += "=\"";
      AppendEscapedHtml(out, value);
      out += '"';
    }
  }
  out += '>';
  if (element.SelfClosing()) return;

  const std::vector<UIPtr>& children = element.Children();
  if (children.size() == 1 && children[0] && children[0]->Kind() == NodeKind::kText) {
    AppendEscapedHtml(out, static_cast<const TextNode&>(*children[0]).Text());
  } else if (children.size() == 1) {
    out += '\n';
    EncodeAt(out, depth + 1, children[0], ctx);
    out += '\n';
    AppendIndent(out, depth);
  } else if (children.size() > 1) {
    out += '\n';
    for (const UIPtr& child : children) {
      EncodeAt(out, depth + 1, child, ctx);
      out += '\n';
    }
    AppendIndent(out, depth);
  }
  out += "</";
  out += element.Tag();
  out += '>';
}

}  // namespace weft::app
