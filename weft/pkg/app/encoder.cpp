// HTML encoding of UI trees: indented two spaces per element level,
// attributes in byte order with handler attributes last. The same tree
// encodes to the same bytes every time (apart from what an event bridge
// adds).
#include <map>

#include "weft/pkg/app/node_manager.h"

namespace weft::app {

namespace {

// Steps the encoder's stack starts with: enough for common pages.
constexpr size_t kEncodeStackReserve = 64;

void AppendIndent(std::string& out, uint64_t depth) { out.append(2 * depth, ' '); }

void AppendAttribute(std::string& out, const std::string& name, const std::string& value,
                     const Context& ctx) {
  if (value.empty() && (name == "id" || name == "class" || name == "title")) return;
  // Off is the boolean attribute's absence.
  if (IsFalseBooleanAttribute(name, value)) return;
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

base::Result<void> NodeManager::Encode(std::string& out, const UIPtr& node,
                                       const Context& ctx) const {
  return EncodeAt(out, 0, node, ctx);
}

// The encoder keeps its own stack of what is left to write: nodes, and the
// newlines and closing tags that follow them.
struct NodeManager::EncodeStep {
  enum Kind { kNode, kNewline, kClose, kNewlineAndClose } kind;
  // The node; for the closing steps, its element. The tree holds it, or
  // the walk's list of roots rendered on the spot.
  UI* node;
  uint64_t depth = 0;
};

base::Result<void> NodeManager::EncodeAt(std::string& out, uint64_t depth, const UIPtr& node,
                                         const Context& ctx) const {
  uint64_t cut_at = 0;          // the first level left out; 0 when none
  std::vector<UIPtr> rendered;  // roots of never-mounted components
  std::vector<EncodeStep> stack;
  stack.reserve(kEncodeStackReserve);
  stack.push_back(EncodeStep{EncodeStep::kNode, node.get(), depth});
  while (!stack.empty()) {
    EncodeStep step = stack.back();
    stack.pop_back();
    switch (step.kind) {
      case EncodeStep::kNewline:
        out += '\n';
        continue;
      case EncodeStep::kNewlineAndClose:
        out += '\n';
        [[fallthrough]];
      case EncodeStep::kClose:
        AppendIndent(out, step.depth);
        out += "</";
        out += static_cast<const HtmlElement&>(*step.node).Tag();
        out += '>';
        continue;
      case EncodeStep::kNode:
        break;
    }
    if (!step.node) continue;
    if (step.depth > kMaxEncodeDepth) {
      if (cut_at == 0) cut_at = step.depth;
      continue;
    }
    switch (step.node->Kind()) {
      case NodeKind::kRaw: {
        const std::string& html = static_cast<const RawNode&>(*step.node).Html();
        if (html.empty()) break;
        AppendIndent(out, step.depth);
        out += html;
        break;
      }
      case NodeKind::kText: {
        const std::string& text = static_cast<const TextNode&>(*step.node).Text();
        if (text.empty()) break;
        AppendIndent(out, step.depth);
        AppendEscapedHtml(out, text);
        break;
      }
      case NodeKind::kElement:
        EncodeHTML(out, step, stack, ctx);
        break;
      case NodeKind::kComponent: {
        auto& component = static_cast<Composer&>(*step.node);
        if (component.Root()) {
          stack.push_back(EncodeStep{EncodeStep::kNode, component.Root().get(), step.depth});
          break;
        }
        // Never mounted: render on the spot; no hook runs, nothing is mounted.
        base::Result<UIPtr> root = RenderComponent(component);
        if (root.ok()) {
          rendered.push_back(*root);
          stack.push_back(EncodeStep{EncodeStep::kNode, root->get(), step.depth});
        }
        break;
      }
      default:
        break;
    }
  }
  if (cut_at != 0) {
    return errors::New("tree is too deep to encode")
        .WithTag("depth", cut_at)
        .WithTag("limit", kMaxEncodeDepth)
        .ToError();
  }
  return base::Ok();
}

void NodeManager::EncodeHTML(std::string& out, const EncodeStep& step,
                             std::vector<EncodeStep>& stack, const Context& ctx) const {
  auto& element = static_cast<HtmlElement&>(*step.node);
  const uint64_t depth = step.depth;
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

  // What follows the children is pushed first: the stack runs backwards.
  const std::vector<UIPtr>& children = element.Children();
  if (children.size() == 1 && children[0] && children[0]->Kind() == NodeKind::kText) {
    AppendEscapedHtml(out, static_cast<const TextNode&>(*children[0]).Text());
  } else if (children.size() == 1) {
    out += '\n';
    stack.push_back(EncodeStep{EncodeStep::kNewlineAndClose, step.node, depth});
    stack.push_back(EncodeStep{EncodeStep::kNode, children[0].get(), depth + 1});
    return;
  } else if (children.size() > 1) {
    out += '\n';
    stack.push_back(EncodeStep{EncodeStep::kClose, step.node, depth});
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(EncodeStep{EncodeStep::kNewline, nullptr, 0});
      stack.push_back(EncodeStep{EncodeStep::kNode, child->get(), depth + 1});
    }
    return;
  }
  out += "</";
  out += element.Tag();
  out += '>';
}

}  // namespace weft::app
