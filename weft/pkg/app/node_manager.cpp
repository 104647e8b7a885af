/*
 * Mounts, dismounts and notifies UI trees, using explicit stacks instead of recursion. Mounting
 * sets up a node before its children, then hands each finished node back to its parent, so links
 * are made from the leaves upward. Rendering happens on the way down: a component yields its root,
 * which the same walk mounts next. Dismounting runs the other way, children first, and undoes the
 * listeners and handler attributes that mounting set up. The methods are const and change the
 * nodes they are given; the manager's own hooks and diff sink are optional and tested before use.
 */
#include "weft/pkg/app/node_manager.h"

#include <algorithm>

namespace weft::app {

namespace {

// Entries the walks' own stacks start with: enough for common subtrees.
constexpr size_t kWalkStackReserve = 32;
constexpr size_t kPreviewBytes = 80;      // longer texts are cut in error tags
// 77 kept bytes plus the three dots make 80, so a cut preview is no longer than the longest uncut
// one: 81 bytes come out as 80.
constexpr size_t kPreviewKeptBytes = 77;  // followed by "..."

std::string Preview(const std::string& text) {
  if (text.size() <= kPreviewBytes) return text;
  return text.substr(0, kPreviewKeptBytes) + "...";
}

// Accepts null because error tags ask for the type of parents and children that may not be there.
errors::TypeRef TypeOfNode(const UI* node) {
  return node ? node->TypeRef() : errors::TypeRef{"<nil>"};
}

}  // namespace

// The lambda holds a copy of the manager, so it does not depend on the lifetime of this object;
// hooks assigned to the original later are not seen by it.
Context NodeManager::ForNode(Context ctx, const UIPtr& node) const {
  ctx.source_element = node;
  ctx.notify_component_event = [manager = *this](Context& c, UIPtr target, ComponentEvent event) {
    manager.NotifyComponentEvent(target, event, c);
  };
  return ctx;
}

// An element or component whose children (or root) are being mounted.
struct NodeManager::MountFrame {
  UIPtr node;
  uint64_t depth = 0;
  size_t next = 0;  // an element's next child; for a component, 1 once its root started
  UIPtr root;       // a component's rendered root
};

// Example: a div holding a text and a component that renders a p, mounted at depth 1. The div is
// begun at 1 and the text mounted at 2 and attached. The component begins at 2 and its p at 3;
// then the p becomes the component's root, the component becomes the div's child 1, and the div is
// returned.
base::Result<UIPtr> NodeManager::Mount(uint64_t depth, const UIPtr& node, Context ctx) const {
  // The walk keeps its own stack, so the thread's stack does not limit the
  // depth; kMaxTreeDepth does.
  std::vector<MountFrame> stack;
  stack.reserve(kWalkStackReserve);
  UIPtr next = node;
  uint64_t next_depth = depth;
  // ForNode gives every node the same context but for its source element,
  // so one context serves the walk.
  Context node_ctx = ForNode(std::move(ctx), node);
  while (true) {
    node_ctx.source_element = next;
    // The limit itself is still allowed: depth 1024 mounts, 1025 fails. The test comes before the
    // node is touched.
    if (next_depth > kMaxTreeDepth) {
      // One short error: the levels above add nothing to "where".
      return errors::New("tree is too deep")
          .WithTag("type", TypeOfNode(next.get()))
          .WithTag("depth", next_depth)
          .WithTag("limit", kMaxTreeDepth)
          .ToError();
    }
    base::Result<UIPtr> result = next;
    bool descended = false;
    // A null node has no kind to ask for, so it borrows one without a case here and ends in the
    // default branch, tagged "<nil>".
    switch (next ? next->Kind() : NodeKind::kCondition) {
      case NodeKind::kRaw:
        result = MountRawHTML(static_cast<RawNode&>(*next), next);
        break;
      case NodeKind::kText:
        result = MountText(static_cast<TextNode&>(*next), next);
        break;
      case NodeKind::kElement: {
        base::Result<void> begun =
            BeginHTML(next_depth, static_cast<HtmlElement&>(*next), node_ctx);
        if (!begun.ok()) {
          result = begun.error();
        } else {
          // Pushed only once the element itself has begun, so its own failure is wrapped by the
          // frames above it and not by itself.
          stack.push_back(MountFrame{next, next_depth, 0, nullptr});
          descended = true;
        }
        break;
      }
      case NodeKind::kComponent: {
        base::Result<UIPtr> root =
            BeginComponent(next_depth, static_cast<Composer&>(*next), node_ctx);
        if (!root.ok()) {
          result = root.error();
        } else {
          // The frame keeps the rendered root alive until it is mounted; the component receives it
          // through SetRoot only then.
          stack.push_back(MountFrame{next, next_depth, 0, *root});
          descended = true;
        }
        break;
      }
      default:
        result = errors::New("unsupported element")
                     .WithTag("type", TypeOfNode(next.get()))
                     .WithTag("depth", next_depth)
                     .ToError();
        break;
    }

    // Hands finished nodes to their parents until one has more to mount.
    while (true) {
      if (!descended) {
        // The frames still on the stack are exactly the ancestors of the failed node, which is
        // what the wrapping needs.
        if (!result.ok()) return WrapMountFailure(stack, result.error());
        if (stack.empty()) return *result;
        MountFrame& parent = stack.back();
        if (parent.node->Kind() == NodeKind::kElement) {
          auto& element = static_cast<HtmlElement&>(*parent.node);
          (*result)->SetParent(&element);
          element.Children()[parent.next] = *result;
          element.JSValue().AppendChild((*result)->JSValue());
          // Advanced only after the child is attached, so on a failure `next` is still the index
          // of the child that failed.
          ++parent.next;
        } else {
          auto& component = static_cast<Composer&>(*parent.node);
          (*result)->SetParent(&component);
          component.SetRoot(*result);
        }
      }
      // From here on `result` holds a finished node, so later passes of this loop must deliver it.
      // The stack is not empty: a frame was just pushed, or the empty case has returned above.
      descended = false;
      MountFrame& top = stack.back();
      if (top.node->Kind() == NodeKind::kElement) {
        const std::vector<UIPtr>& children = static_cast<HtmlElement&>(*top.node).Children();
        if (top.next < children.size()) {
          next = children[top.next];
          break;
        }
      } else if (top.next == 0) {
        // Marks the root as started. When it comes back mounted, this branch is skipped and the
        // component counts as finished.
        top.next = 1;
        next = top.root;
        break;
      }
      // The finished node becomes the result that the next pass gives to its own parent, or
      // returns if no frame is left.
      result = top.node;
      stack.pop_back();
    }
    // The inner loop breaks only with the parent of `next` on top of the stack, so its depth plus
    // one is the child's.
    next_depth = stack.back().depth + 1;
  }
}

base::Error NodeManager::WrapMountFailure(const std::vector<MountFrame>& stack, base::Error err) {
  // Goes from the innermost frame outward, so the outermost ancestor ends up as the outermost
  // error. A failure in a div's second child is tagged with index 1.
  for (auto frame = stack.rbegin(); frame != stack.rend(); ++frame) {
    if (frame->node->Kind() == NodeKind::kElement) {
      const auto& element = static_cast<const HtmlElement&>(*frame->node);
      err = errors::New("mounting child failed")
                .WithTag("type", element.TypeRef())
                .WithTag("tag", element.Tag())
                .WithTag("depth", frame->depth)
                .WithTag("index", static_cast<int64_t>(frame->next))
                .Wrap(err)
                .ToError();
    } else {
      err = errors::New("mounting component root failed")
                .WithTag("type", frame->node->TypeRef())
                .WithTag("depth", frame->depth)
                .Wrap(err)
                .ToError();
    }
  }
  return err;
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

base::Result<void> NodeManager::BeginHTML(uint64_t depth, HtmlElement& element,
                                          const Context& ctx) const {
  // Tested before anything changes, so an element rejected here keeps the handle and listeners it
  // has.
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
      // Only the handle gets the resolved URL. The stored entry stays as rendered, because the
      // updater compares it with the next render's unresolved value; storing the resolved one
      // would make an unchanged attribute look changed.
      SetJSAttribute(element.JSValue(), name,
                     ResolveAttributeURLValue(name, value, [&ctx](std::string_view path) {
                       return ctx.ResolveStaticResource(path);
                     }));
    }
  }
  // No operation is emitted for each handler while mounting; the updater passes true when it adds
  // handlers to an element that is already mounted.
  MountHTMLEventHandlers(element, false);
  // The updater mounts later children at this depth plus one.
  element.SetDepth(depth);
  return base::Ok();
}

void NodeManager::MountHTMLEventHandlers(HtmlElement& element, bool emit) const {
  EventHandlers* handlers = element.Events();
  if (handlers == nullptr) return;
  for (auto& [event, record] : handlers->Entries()) {
    // Replaces the value under an existing key, so the iteration stays valid.
    record = MountHTMLEventHandler(element, emit, record);
  }
}

EventHandlerRecord NodeManager::MountHTMLEventHandler(HtmlElement& element, bool emit,
                                                      const EventHandlerRecord& record) const {
  // A record without a DOM event name listens under its own: event "click" with an empty dom_event
  // gives "click".
  std::string event_name = record.dom_event.empty() ? record.event : record.dom_event;
  Value function = Value::InertFunction();
  element.JSValue().AddEventListener(event_name, function);

  // Built as a new record because the source may belong to a fresh render, which is only read
  // here.
  EventHandlerRecord mounted;
  mounted.event = record.event;
  mounted.dom_event = event_name;
  mounted.scope = record.scope;
  mounted.passive = record.passive;
  mounted.capture = record.capture;
  mounted.handler = record.handler;
  mounted.js_handler = function;
  // Captures copies, so the closure outlives this call and removes the same name and function that
  // were added. The function is released only after it has been unregistered.
  mounted.close = [handle = element.JSValue(), event_name, function] {
    handle.RemoveEventListener(event_name, function);
    function.Release();
  };
  // Without a bridge the attribute name stays empty, which later also keeps dismounting from
  // calling the release hook.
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

base::Result<UIPtr> NodeManager::BeginComponent(uint64_t depth, Composer& component,
                                                const Context& ctx) const {
  if (component.Mounted()) {
    return errors::New("component is already mounted")
        .WithTag("parent-type", TypeOfNode(component.Parent()))
        .WithTag("type", component.TypeRef())
        .WithTag("depth", component.Depth())
        .ToError();
  }
  // Reference and depth are set before OnInit and Render run, so both can rely on them.
  component.SetRef(&component);
  component.SetDepth(depth);

  // OnInit now; OnPreRender and OnMount when the engine drains its queue.
  if (auto* initializer = dynamic_cast<Initializer*>(&component)) initializer->OnInit();
  // The queued calls capture nothing and find the component through c.Src(), so `ctx` must already
  // name it as source; Mount sets that before each node. They are queued before the root is
  // mounted, hence ahead of those of nested components.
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
  return *root;
}

base::Result<UIPtr> NodeManager::RenderComponent(Composer& component) {
  // The component and every one around it now hold a tree that may differ.
  component.CountRender();
  // Matters mostly for updates: Mount links a node to its parent only once its subtree is done, so
  // a newly created component has no ancestors to count yet.
  for (UI* node = component.Parent(); node != nullptr; node = node->Parent()) {
    if (node->Kind() == NodeKind::kComponent) static_cast<Composer*>(node)->CountRender();
  }
  std::vector<UIPtr> nodes = FilterUIElems(NodeList(component.Render()));
  if (nodes.empty()) {
    return errors::New("render method does not returns a text, html element, or component")
        .ToError();
  }
  // Only the first node is used: a render that yields two drops the second.
  return nodes.front();
}

Composer* NodeManager::FindComponent(UI* node) {
  for (; node != nullptr; node = node->Parent()) {
    if (node->Kind() == NodeKind::kComponent) return static_cast<Composer*>(node);
  }
  return nullptr;
}

void NodeManager::Dismount(const UIPtr& node) const {
  // Children before their parent, without recursion: a node is visited
  // twice, first to queue its children, then to take down its own part.
  std::vector<std::pair<UIPtr, bool>> stack;
  stack.reserve(kWalkStackReserve);
  if (node) stack.emplace_back(node, false);
  while (!stack.empty()) {
    auto [current, children_done] = std::move(stack.back());
    stack.pop_back();
    NodeKind kind = current->Kind();
    if (!children_done && (kind == NodeKind::kElement || kind == NodeKind::kComponent)) {
      // Pushed below its children, so it is popped again after them. An element with children a
      // and b is taken down as a, b, element.
      stack.emplace_back(current, true);
      if (kind == NodeKind::kElement) {
        const std::vector<UIPtr>& children = static_cast<HtmlElement&>(*current).Children();
        // Pushed in reverse, so that the first child is popped first.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
          if (*child) stack.emplace_back(*child, false);
        }
      } else if (const UIPtr& root = static_cast<Composer&>(*current).Root()) {
        stack.emplace_back(root, false);
      }
      continue;
    }
    switch (kind) {
      case NodeKind::kRaw:
        static_cast<RawNode&>(*current).SetJSElement(Value());
        break;
      case NodeKind::kElement:
        DismountHTML(static_cast<HtmlElement&>(*current));
        break;
      case NodeKind::kComponent:
        DismountComponent(static_cast<Composer&>(*current));
        break;
      default:
        break;  // text nodes keep their handle
    }
  }
}

// The element's own part; its children are already dismounted.
void NodeManager::DismountHTML(HtmlElement& element) const {
  // Each record's close has its own copy of the handle and does not read the element's.
  if (EventHandlers* handlers = element.Events()) {
    for (const auto& [event, record] : handlers->Entries()) DismountHTMLEventHandler(record);
  }
  element.SetJSElement(Value());
}

void NodeManager::DismountHTMLEventHandler(const EventHandlerRecord& record) const {
  // An attribute is handed back only if the bridge gave one. The updater also comes through here
  // when it drops or replaces a single handler.
  if (!record.attr_name.empty() && handler_release) {
    handler_release(record.attr_name, record.attr_value);
  }
  if (record.close) record.close();
}

// The component's own part; its root is already dismounted.
void NodeManager::DismountComponent(Composer& component) const {
  component.SetRef(nullptr);
  // Called directly, not queued, and after the hooks of components nested below, as their subtrees
  // are already down.
  if (auto* dismounter = dynamic_cast<Dismounter*>(&component)) dismounter->OnDismount();
}

void NodeManager::NotifyComponentEvent(const UIPtr& node, ComponentEvent event, Context ctx) const {
  // Parents first, children in order; the walk keeps its own stack.
  std::vector<UIPtr> stack;
  stack.reserve(kWalkStackReserve);
  if (node) stack.push_back(node);
  while (!stack.empty()) {
    UIPtr current = std::move(stack.back());
    stack.pop_back();
    if (current->Kind() == NodeKind::kElement) {
      const std::vector<UIPtr>& children = static_cast<HtmlElement&>(*current).Children();
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        if (*child) stack.push_back(*child);
      }
      continue;
    }
    if (current->Kind() != NodeKind::kComponent) continue;
    auto& component = static_cast<Composer&>(*current);
    // Each component needs a context of its own, since the queued hook finds its target through
    // the context's source.
    Context node_ctx = ForNode(ctx, current);
    auto queue = [&](auto call) { node_ctx.Dispatch(call); };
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
          queue([](Context& c) {
            dynamic_cast<AppInstaller*>(c.Src().get())->OnAppInstallChange(c);
          });
        }
        break;
      case ComponentEvent::kResize:
        if (dynamic_cast<Resizer*>(&component)) {
          queue([](Context& c) { dynamic_cast<Resizer*>(c.Src().get())->OnResize(c); });
        }
        break;
    }
    // Pushed after the component's own hook is queued, which keeps parents first. It lands on top
    // of the stack, so the whole subtree is visited before the next sibling.
    if (component.Root()) stack.push_back(component.Root());
  }
}

void NodeManager::EmitAt(const UI& target, DiffOp op) const {
  // Paths, the browser's DOM shape and the first-error rule: diff.h.
  if (diff) diff->EmitAt(target, std::move(op));
}

}  // namespace weft::app
