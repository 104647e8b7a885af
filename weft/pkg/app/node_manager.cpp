#include "weft/pkg/app/node_manager.h"

#include <algorithm>

namespace weft::app {

namespace {

constexpr size_t kPreviewBytes = 80;      // longer texts are cut in error tags
constexpr size_t kPreviewKeptBytes = 77;  // followed by "..."

std::string Preview(const std::string& text) {
  if (text.size() <= kPreviewBytes) return text;
  return text.substr(0, kPreviewKeptBytes) + "...";
}

errors::TypeRef TypeOfNode(const UI* node) {
  return node ? node->TypeRef() : errors::TypeRef{"<nil>"};
}

}  // namespace

Context NodeManager::ForNode(Context ctx, const UIPtr& node) const {
  ctx.source_element = node;
  ctx.notify_component_event = [manager = *this](Context& c, UIPtr target, ComponentEvent event) {
    manager.NotifyComponentEvent(target, event, c);
  };
  return ctx;
}

base::Result<UIPtr> NodeManager::Mount(uint64_t depth, const UIPtr& node, Context ctx) const {
  ctx = ForNode(std::move(ctx), node);
  if (depth > kMaxTreeDepth) {
    return errors::New("tree is too deep")
        .WithTag("type", TypeOfNode(node.get()))
        .WithTag("depth", depth)
        .ToError();
  }
  if (node) {
    switch (node->Kind()) {
      case NodeKind::kRaw:
        return MountRawHTML(static_cast<RawNode&>(*node), node);
      case NodeKind::kText:
        return MountText(static_cast<TextNode&>(*node), node);
      case NodeKind::kElement:
        return MountHTML(depth, static_cast<HtmlElement&>(*node), node, ctx);
      case NodeKind::kComponent:
        return MountComponent(depth, static_cast<Composer&>(*node), node, ctx);
      default:
        break;
    }
  }
  return errors::New("unsupported element")
      .WithTag("type", TypeOfNode(node.get()))
      .WithTag("depth", depth)
      .ToError();
}

base::Result<UIPtr> NodeManager::MountText(TextNode& text, const UIPtr& node) const {
  if (text.Mounted()) {
    return errors::New("text is already mounted")
        .WithTag("parent-type", TypeOfNode(text.Parent()))
        .WithTag("preview-value", Preview(text.Text()))
        .ToError();
  }
  text.SetJSValue(Value::Inert());
  return node;
}

base::Result<UIPtr> NodeManager::MountRawHTML(RawNode& raw, const UIPtr& node) const {
  if (raw.Mounted()) {
    return errors::New("raw html is already mounted")
        .WithTag("parent-type", TypeOfNode(raw.Parent()))
        .WithTag("type", raw.TypeRef())
        .WithTag("depth", raw.Depth())
        .WithTag("raw-preview", Preview(raw.Html()))
        .ToError();
  }
  raw.SetJSElement(Value::Inert());
  return node;
}

base::Result<UIPtr> NodeManager::MountHTML(uint64_t depth, HtmlElement& element, const UIPtr& node,
                                           const Context& ctx) const {
  if (element.Mounted()) {
    return errors::New("html element is already mounted")
        .WithTag("parent-type", TypeOfNode(element.Parent()))
        .WithTag("type", element.TypeRef())
        .WithTag("tag", element.Tag())
        .WithTag("depth", element.Depth())
        .ToError();
  }
  // The handle is created from the tag and namespace; inert on the server.
  element.SetJSElement(Value::Inert());
  if (Attributes* attributes = element.Attrs()) {
    for (const auto& [name, value] : attributes->Entries()) {
      SetJSAttribute(element.JSValue(), name,
                     ResolveAttributeURLValue(name, value, [&ctx](std::string_view path) {
                       return ctx.ResolveStaticResource(path);
                     }));
    }
  }
  MountHTMLEventHandlers(element, false);
  element.SetDepth(depth);
  std::vector<UIPtr>& children = element.Children();
  for (size_t i = 0; i < children.size(); ++i) {
    base::Result<UIPtr> mounted = Mount(depth + 1, children[i], ctx);
    if (!mounted.ok()) {
      return errors::New("mounting child failed")
          .WithTag("type", element.TypeRef())
          .WithTag("tag", element.Tag())
          .WithTag("depth", depth)
          .WithTag("index", static_cast<int64_t>(i))
          .Wrap(mounted.error())
          .ToError();
    }
    (*mounted)->SetParent(&element);
    children[i] = *mounted;
    element.JSValue().AppendChild(children[i]->JSValue());
  }
  return node;
}

void NodeManager::MountHTMLEventHandlers(HtmlElement& element, bool emit) const {
  EventHandlers* handlers = element.Events();
  if (handlers == nullptr) return;
  for (auto& [event, record] : handlers->Entries()) {
    record = MountHTMLEventHandler(element, emit, record);
  }
}

EventHandlerRecord NodeManager::MountHTMLEventHandler(HtmlElement& element, bool emit,
                                                      const EventHandlerRecord& record) const {
  std::string event_name = record.dom_event.empty() ? record.event : record.dom_event;
  Value function = Value::InertFunction();
  element.JSValue().AddEventListener(event_name, function);

  EventHandlerRecord mounted;
  mounted.event = record.event;
  mounted.dom_event = event_name;
  mounted.scope = record.scope;
  mounted.passive = record.passive;
  mounted.capture = record.capture;
  mounted.handler = record.handler;
  mounted.js_handler = function;
  mounted.close = [handle = element.JSValue(), event_name, function] {
    handle.RemoveEventListener(event_name, function);
    function.Release();
  };
  if (handler_bridge) {
    HandlerAttribute attribute = handler_bridge(element, record.event, record.handler);
    mounted.attr_name = std::move(attribute.name);
    mounted.attr_value = std::move(attribute.value);
    if (emit && !mounted.attr_name.empty()) {
      EmitAt(element, DiffOp{"attr", {}, mounted.attr_name, mounted.attr_value, ""});
    }
  }
  return mounted;
}

base::Result<UIPtr> NodeManager::MountComponent(uint64_t depth, Composer& component,
                                                const UIPtr& node, const Context& ctx) const {
  if (component.Mounted()) {
    return errors::New("component is already mounted")
        .WithTag("parent-type", TypeOfNode(component.Parent()))
        .WithTag("type", component.TypeRef())
        .WithTag("depth", component.Depth())
        .ToError();
  }
  component.SetRef(&component);
  component.SetDepth(depth);

  // OnInit now; OnPreRender and OnMount when the engine drains its queue.
  if (auto* initializer = dynamic_cast<Initializer*>(&component)) initializer->OnInit();
  if (dynamic_cast<PreRenderer*>(&component) != nullptr) {
    ctx.Dispatch([](Context& c) {
      if (auto* hook = dynamic_cast<PreRenderer*>(c.Src().get())) hook->OnPreRender(c);
    });
  }
  if (dynamic_cast<Mounter*>(&component) != nullptr) {
    ctx.Dispatch([](Context& c) {
      if (auto* hook = dynamic_cast<Mounter*>(c.Src().get())) hook->OnMount(c);
    });
  }

  base::Result<UIPtr> root = RenderComponent(component);
  if (!root.ok()) {
    return errors::New("rendering component failed")
        .WithTag("type", component.TypeRef())
        .WithTag("depth", depth)
        .Wrap(root.error())
        .ToError();
  }
  base::Result<UIPtr> mounted = Mount(depth + 1, *root, ctx);
  if (!mounted.ok()) {
    return errors::New("mounting component root failed")
        .WithTag("type", component.TypeRef())
        .WithTag("depth", depth)
        .Wrap(mounted.error())
        .ToError();
  }
  (*mounted)->SetParent(&component);
  component.SetRoot(*mounted);
  return node;
}

base::Result<UIPtr> NodeManager::RenderComponent(Composer& component) {
  std::vector<UIPtr> nodes = FilterUIElems(NodeList(component.Render()));
  if (nodes.empty()) {
    return errors::New("render method does not returns a text, html element, or component")
        .ToError();
  }
  return nodes.front();
}

Composer* NodeManager::FindComponent(UI* node) {
  for (; node != nullptr; node = node->Parent()) {
    if (node->Kind() == NodeKind::kComponent) return static_cast<Composer*>(node);
  }
  return nullptr;
}

void NodeManager::Dismount(const UIPtr& node) const {
  if (!node) return;
  switch (node->Kind()) {
    case NodeKind::kRaw:
      static_cast<RawNode&>(*node).SetJSElement(Value());
      break;
    case NodeKind::kElement:
      DismountHTML(static_cast<HtmlElement&>(*node));
      break;
    case NodeKind::kComponent:
      DismountComponent(static_cast<Composer&>(*node));
      break;
    default:
      break;  // text nodes keep their handle
  }
}

void NodeManager::DismountHTML(HtmlElement& element) const {
  for (const UIPtr& child : element.Children()) Dismount(child);
  if (EventHandlers* handlers = element.Events()) {
    for (const auto& [event, record] : handlers->Entries()) DismountHTMLEventHandler(record);
  }
  element.SetJSElement(Value());
}

void NodeManager::DismountHTMLEventHandler(const EventHandlerRecord& record) const {
  if (!record.attr_name.empty() && handler_release) {
    handler_release(record.attr_name, record.attr_value);
  }
  if (record.close) record.close();
}

void NodeManager::DismountComponent(Composer& component) const {
  Dismount(component.Root());
  component.SetRef(nullptr);
  if (auto* dismounter = dynamic_cast<Dismounter*>(&component)) dismounter->OnDismount();
}

void NodeManager::NotifyComponentEvent(const UIPtr& node, ComponentEvent event, Context ctx) const {
  if (!node) return;
  ctx = ForNode(std::move(ctx), node);
  if (node->Kind() == NodeKind::kElement) {
    for (const UIPtr& child : static_cast<HtmlElement&>(*node).Children()) {
      NotifyComponentEvent(child, event, ctx);
    }
    return;
  }
  if (node->Kind() != NodeKind::kComponent) return;
  auto& component = static_cast<Composer&>(*node);
  auto queue = [&](auto call) { ctx.Dispatch(call); };
  switch (event) {
    case ComponentEvent::kAppUpdate:
      if (dynamic_cast<AppUpdater*>(&component)) {
        queue([](Context& c) { dynamic_cast<AppUpdater*>(c.Src().get())->OnAppUpdate(c); });
      }
      break;
    case ComponentEvent::kNav:
      if (dynamic_cast<Navigator*>(&component)) {
        queue([](Context& c) { dynamic_cast<Navigator*>(c.Src().get())->OnNav(c); });
      }
      break;
    case ComponentEvent::kAppInstallChange:
      if (dynamic_cast<AppInstaller*>(&component)) {
        queue(
            [](Context& c) { dynamic_cast<AppInstaller*>(c.Src().get())->OnAppInstallChange(c); });
      }
      break;
    case ComponentEvent::kResize:
      if (dynamic_cast<Resizer*>(&component)) {
        queue([](Context& c) { dynamic_cast<Resizer*>(c.Src().get())->OnResize(c); });
      }
      break;
  }
  NotifyComponentEvent(component.Root(), event, ctx);
}

void NodeManager::EmitAt(const UI& target, DiffOp op) const {
  // Paths, the browser's DOM shape and the first-error rule: diff.h.
  if (diff) diff->EmitAt(target, std::move(op));
}

}  // namespace weft::app
