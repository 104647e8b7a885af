#include "weft/pkg/app/node_updater.h"

#include <typeinfo>
#include <vector>

#include "weft/pkg/app/diff.h"
#include "weft/pkg/errors/errors.h"

namespace weft::app {

namespace {

// Preview of a raw node's markup in error tags.
std::string Preview(const std::string& text) {
  constexpr size_t kMaxPreview = 80;
  if (text.size() <= kMaxPreview) return text;
  return text.substr(0, kMaxPreview - 3) + "...";
}

void EmitAt(const NodeManager& nodes, const UI& target, DiffOp op, const UI* inserted = nullptr) {
  if (nodes.diff) nodes.diff->EmitAt(target, std::move(op), inserted);
}

UrlResolver ResolverOf(const Context& ctx) {
  return [&ctx](std::string_view path) { return ctx.ResolveStaticResource(path); };
}

errors::Error ElementError(std::string message, const HtmlElement& element, size_t index) {
  return errors::New(std::move(message))
      .WithTag("type", element.TypeRef())
      .WithTag("tag", element.Tag())
      .WithTag("depth", element.Depth())
      .WithTag("index", static_cast<int64_t>(index));
}

void UpdateText(const NodeManager& nodes, TextNode& old_text, const TextNode& new_text) {
  if (old_text.Text() == new_text.Text()) return;
  old_text.SetText(new_text.Text());
  EmitAt(nodes, old_text, DiffOp{"text", {}, "", new_text.Text(), ""});
}

void UpdateHTMLAttributes(const NodeManager& nodes, HtmlElement& element, const Attributes* fresh,
                          const Context& ctx) {
  Attributes& current = *element.Attrs();
  static const Attributes::Map kNone;
  const Attributes::Map& wanted = fresh ? fresh->Entries() : kNone;
  // Attributes the new render lacks.
  for (auto it = current.Entries().begin(); it != current.Entries().end();) {
    if (wanted.find(it->first) != wanted.end()) {
      ++it;
      continue;
    }
    std::string name = it->first;
    it = current.Entries().erase(it);
    element.JSValue().Call("removeAttribute", name);
    EmitAt(nodes, element, DiffOp{"rmattr", {}, name, "", ""});
  }
  // New and changed values; an absent attribute counts as empty.
  for (const auto& [name, value] : wanted) {
    const std::string* old_value = current.Find(name);
    if ((old_value ? *old_value : std::string()) == value) continue;
    current.Entries()[name] = value;
    std::string resolved = ResolveAttributeURLValue(name, value, ResolverOf(ctx));
    SetJSAttribute(element.JSValue(), name, resolved);
    EmitAt(nodes, element, DiffOp{"attr", {}, name, resolved, ""});
  }
}

void UpdateHTMLEventHandlers(const NodeManager& nodes, HtmlElement& element,
                             const EventHandlers* fresh) {
  EventHandlers::Map& current = element.Events()->Entries();
  static const EventHandlers::Map kNone;
  const EventHandlers::Map& wanted = fresh ? fresh->Entries() : kNone;
  for (auto it = current.begin(); it != current.end();) {
    if (wanted.find(it->first) != wanted.end()) {
      ++it;
      continue;
    }
    if (!it->second.attr_name.empty()) {
      EmitAt(nodes, element, DiffOp{"rmattr", {}, it->second.attr_name, "", ""});
    }
    nodes.DismountHTMLEventHandler(it->second);
    it = current.erase(it);
  }
  for (const auto& [event, record] : wanted) {
    auto existing = current.find(event);
    if (existing != current.end()) {
      if (existing->second.Equal(record)) continue;  // same code and options: keep it
      if (!existing->second.attr_name.empty()) {
        EmitAt(nodes, element, DiffOp{"rmattr", {}, existing->second.attr_name, "", ""});
      }
      nodes.DismountHTMLEventHandler(existing->second);
    }
    current[event] = nodes.MountHTMLEventHandler(element, true, record);
  }
}

base::Result<UIPtr> UpdateHTML(const NodeManager& nodes, const UIPtr& old_node, HtmlElement& fresh,
                               const Context& ctx) {
  auto& element = static_cast<HtmlElement&>(*old_node);

  // 1. Attributes.
  if (element.Attrs() != nullptr) {
    UpdateHTMLAttributes(nodes, element, fresh.Attrs(), ctx);
  } else if (fresh.Attrs() != nullptr && fresh.Attrs()->size() > 0) {
    element.SetAttrs(fresh.TakeAttrs());
    for (const auto& [name, value] : element.Attrs()->Entries()) {
      std::string resolved = ResolveAttributeURLValue(name, value, ResolverOf(ctx));
      SetJSAttribute(element.JSValue(), name, resolved);
      EmitAt(nodes, element, DiffOp{"attr", {}, name, resolved, ""});
    }
  }

  // 2. Event handlers.
  if (element.Events() != nullptr) {
    UpdateHTMLEventHandlers(nodes, element, fresh.Events());
  } else if (fresh.Events() != nullptr && fresh.Events()->size() > 0) {
    element.SetEvents(fresh.TakeEvents());
    nodes.MountHTMLEventHandlers(element, true);
  }

  // 3. Children present in both, by position. The list is rebuilt in a
  // local and stored at the end, so a failure leaves the mounted list as it
  // was (with the changes made in place before it).
  std::vector<UIPtr> children = element.Children();
  const std::vector<UIPtr>& wanted = fresh.Children();
  size_t shared = std::min(children.size(), wanted.size());
  for (size_t i = 0; i < shared; ++i) {
    const UIPtr& old_child = children[i];
    const UIPtr& new_child = wanted[i];
    if (CanUpdate(old_child, new_child)) {
      base::Result<UIPtr> kept = UpdateNode(nodes, old_child, new_child, ctx);
      if (!kept.ok())
        return ElementError("updating child failed", element, i).Wrap(kept.error()).ToError();
      children[i] = *kept;
      continue;
    }
    base::Result<UIPtr> mounted = nodes.Mount(element.Depth() + 1, new_child, ctx);
    if (!mounted.ok()) {
      return ElementError("mounting child failed", element, i).Wrap(mounted.error()).ToError();
    }
    if (nodes.diff) {
      nodes.diff->EmitAtChild(element, i,
                              DiffOp{"replace", {}, "", "", PatchHTML(nodes, *mounted, ctx)},
                              mounted->get());
    }
    UIPtr replaced = old_child;
    (*mounted)->SetParent(&element);
    children[i] = *mounted;
    nodes.Dismount(replaced);
  }

  // 4. Surplus old children, from the last one down.
  for (size_t i = children.size(); i > wanted.size(); --i) {
    if (nodes.diff) nodes.diff->EmitAtChild(element, i - 1, DiffOp{"remove", {}, "", "", ""});
    UIPtr removed = std::move(children[i - 1]);
    children.pop_back();
    nodes.Dismount(removed);
  }

  // 5. Surplus new children, appended in order.
  for (size_t i = children.size(); i < wanted.size(); ++i) {
    base::Result<UIPtr> mounted = nodes.Mount(element.Depth() + 1, wanted[i], ctx);
    if (!mounted.ok()) {
      return ElementError("mounting child failed", element, i).Wrap(mounted.error()).ToError();
    }
    EmitAt(nodes, element, DiffOp{"append", {}, "", "", PatchHTML(nodes, *mounted, ctx)},
           mounted->get());
    (*mounted)->SetParent(&element);
    children.push_back(*mounted);
  }

  // 6. The resulting list.
  element.SetChildren(std::move(children));
  return old_node;
}

base::Result<UIPtr> UpdateRawHTML(const NodeManager& nodes, const UIPtr& old_node,
                                  const UIPtr& new_node, const Context& ctx) {
  auto& old_raw = static_cast<RawNode&>(*old_node);
  auto& new_raw = static_cast<RawNode&>(*new_node);
  if (old_raw.Html() == new_raw.Html()) return old_node;
  base::Result<UIPtr> mounted = nodes.Mount(old_raw.Depth(), new_node, ctx);
  if (!mounted.ok()) {
    return errors::New("mounting updated raw html failed")
        .WithTag("type", old_raw.TypeRef())
        .WithTag("depth", old_raw.Depth())
        .WithTag("raw-preview", Preview(old_raw.Html()))
        .Wrap(mounted.error())
        .ToError();
  }
  EmitAt(nodes, old_raw, DiffOp{"replace", {}, "", "", new_raw.Html()}, mounted->get());
  (*mounted)->SetParent(old_raw.Parent());
  nodes.Dismount(old_node);
  return *mounted;
}

base::Result<UIPtr> UpdateComponent(const NodeManager& nodes, const UIPtr& old_node,
                                    const UIPtr& new_node, Context& ctx) {
  auto& component = static_cast<Composer&>(*old_node);
  if (!component.UpdateFieldsFrom(static_cast<const Composer&>(*new_node))) return old_node;
  if (auto* updater = dynamic_cast<Updater*>(&component)) updater->OnUpdate(ctx);
  if (ctx.remove_component_update) ctx.remove_component_update(&component);
  return UpdateComponentRoot(nodes, old_node, ctx);
}

}  // namespace

bool CanUpdate(const UIPtr& old_node, const UIPtr& new_node) {
  if (!old_node || !new_node) return !old_node && !new_node;
  if (old_node->Kind() != new_node->Kind()) return false;
  switch (old_node->Kind()) {
    case NodeKind::kElement: {
      const auto& a = static_cast<const HtmlElement&>(*old_node);
      const auto& b = static_cast<const HtmlElement&>(*new_node);
      if (&a.ElementType() != &b.ElementType() &&
          a.ElementType().record != b.ElementType().record) {
        return false;
      }
      return !a.ElementType().generic || a.Tag() == b.Tag();
    }
    case NodeKind::kComponent: {
      if (typeid(*old_node) != typeid(*new_node)) return false;
      const auto* a = dynamic_cast<const DismountEnforcer*>(old_node.get());
      const auto* b = dynamic_cast<const DismountEnforcer*>(new_node.get());
      return a == nullptr || b == nullptr || a->CompoID() == b->CompoID();
    }
    default:
      return true;
  }
}

base::Result<UIPtr> UpdateNode(const NodeManager& nodes, const UIPtr& old_node,
                               const UIPtr& new_node, Context ctx) {
  if (!old_node || !old_node->Mounted()) {
    return errors::New("element not mounted")
        .WithTag("type", old_node ? old_node->TypeRef() : errors::TypeRef{"<nil>"})
        .ToError();
  }
  ctx = nodes.ForNode(std::move(ctx), old_node);
  switch (old_node->Kind()) {
    case NodeKind::kRaw:
      return UpdateRawHTML(nodes, old_node, new_node, ctx);
    case NodeKind::kText:
      UpdateText(nodes, static_cast<TextNode&>(*old_node), static_cast<const TextNode&>(*new_node));
      return old_node;
    case NodeKind::kElement:
      return UpdateHTML(nodes, old_node, static_cast<HtmlElement&>(*new_node), ctx);
    case NodeKind::kComponent:
      return UpdateComponent(nodes, old_node, new_node, ctx);
    default:
      return errors::New("unsupported element").WithTag("type", old_node->TypeRef()).ToError();
  }
}

base::Result<UIPtr> UpdateComponentRoot(const NodeManager& nodes, const UIPtr& node, Context ctx) {
  ctx = nodes.ForNode(std::move(ctx), node);
  auto& component = static_cast<Composer&>(*node);
  auto failure = [&](std::string message) {
    return errors::New(std::move(message))
        .WithTag("type", component.TypeRef())
        .WithTag("depth", component.Depth());
  };
  UIPtr current = component.Root();
  base::Result<UIPtr> rendered = NodeManager::RenderComponent(component);
  if (!rendered.ok()) return failure("rendering component failed").Wrap(rendered.error()).ToError();
  if (CanUpdate(current, *rendered)) {
    base::Result<UIPtr> kept = UpdateNode(nodes, current, *rendered, ctx);
    if (!kept.ok()) return failure("updating component root failed").Wrap(kept.error()).ToError();
    (*kept)->SetParent(&component);
    component.SetRoot(*kept);
    return node;
  }
  base::Result<UIPtr> mounted = nodes.Mount(component.Depth() + 1, *rendered, ctx);
  if (!mounted.ok())
    return failure("mounting component root failed").Wrap(mounted.error()).ToError();
  if (current) {
    EmitAt(nodes, *current, DiffOp{"replace", {}, "", "", PatchHTML(nodes, *mounted, ctx)},
           mounted->get());
  }
  (*mounted)->SetParent(&component);
  component.SetRoot(*mounted);
  if (current) nodes.Dismount(current);
  return node;
}

std::string PatchHTML(const NodeManager& nodes, const UIPtr& node, const Context& ctx) {
  std::string out;
  if (!node) return out;
  if (node->Kind() == NodeKind::kRaw) return static_cast<const RawNode&>(*node).Html();
  if (node->Kind() == NodeKind::kText) {
    AppendEscapedHtml(out, static_cast<const TextNode&>(*node).Text());
    return out;
  }
  nodes.Encode(out, node, ctx);
  return out;
}

}  // namespace weft::app
